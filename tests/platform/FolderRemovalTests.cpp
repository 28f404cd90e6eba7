// A stale work entry is removed through the descriptors it was checked on: a link
// swapped in later leads nowhere, a removal that cannot finish leaves the entry marked
// and says why, and two cleaners at once finish each other's work without a false alarm.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/FolderRemoval.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"
#include "support/BoundByPermissions.h"
#include "support/Errors.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
namespace wp = kovani::platform;
using kovani::test::entryCount;
using kovani::test::logContains;
using kovani::test::LogRecorder;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

const std::string hex32 = "0123456789abcdef0123456789abcdef";

// A sound export's temporary folder, as its command names it and says why it goes.
bool isExportRootName(std::string_view name)
{
    return wp::isPrefixAndHexName(name, "kovani-sound-export-", 32);
}
constexpr std::string_view exportRootReason = "the temporary folder of an export that ended before it finished";

// The caller's marker: what tells its folders for leftovers, and goes last.
const std::string marker = ".kovani-unfinished-capture";

wp::RemovalOptions markedLast()
{
    wp::RemovalOptions options;
    options.lastName = marker;
    return options;
}

bool isPadName(std::string_view name)
{
    return name.starts_with("Pad ");
}

// A stale capture folder as a killed capture leaves it: its marker, a sound and the
// working folder of its takes.
void writeCaptureFolder(const fs::path& folder, int takes = 5)
{
    writeFile(folder / marker, "");
    writeFile(folder / "Kick.k-studio", "{}");
    for (int take = 0; take < takes; ++take)
        writeFile(folder / ".capture-tmp" / "01-Main" / ("00" + std::to_string(take) + "-v127.wav"), "RIFF");
}

// Another local user swaps the checked entry for a link to the victim's folder right
// after the check (the hook runs while the entry's lock is held, just before the
// removal): whatever the swap, the victim's files stay and nothing is said removed.
TEST(FolderRemoval, ALinkSwappedInAfterTheCheckLeadsNowhere)
{
    enum class Swap
    {
        linkToVictim,
        folderHoldingALinkToVictim
    };
    for (const auto swap : {Swap::linkToVictim, Swap::folderHoldingALinkToVictim})
    {
        SCOPED_TRACE(swap == Swap::linkToVictim ? "a link to the victim's folder" : "a folder holding such a link");
        TempFolder folder;
        const auto victim = folder / "victim";
        for (int i = 0; i < 5; ++i)
            writeFile(victim / "Snare" / ("song-" + std::to_string(i) + ".wav"), "the user's");
        const auto root = folder / ("kovani-sound-export-" + hex32);
        writeFile(root / "Snare" / "track-1-Snare.flac", "fLaC");
        writeFile(root / "Snare" / "Snare.preset.json", "{}");

        wp::removeStaleWorkEntries(
            folder.path(), wp::WorkEntryKind::folder, isExportRootName,
            [&](const fs::path& entry)
            {
                fs::rename(entry, folder / "moved-away");
                if (swap == Swap::linkToVictim)
                {
                    fs::create_directory_symlink(victim, entry);
                    return wp::StaleEntryVerdict::remove;
                }
                fs::create_directory(entry);
                fs::create_directory_symlink(victim / "Snare", entry / "Snare");
                return wp::StaleEntryVerdict::remove;
            },
            exportRootReason);

        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(readFile(victim / "Snare" / ("song-" + std::to_string(i) + ".wav")), "the user's");
        EXPECT_FALSE(logContains("Removed " + root.string())) << "what took the checked entry's name is not it";
        EXPECT_TRUE(logContains("Could not remove all of " + root.string() +
                                " (the temporary folder of an export that ended before it finished): it was moved "
                                "or replaced while it was being removed."));
    }
}

// A removal that cannot finish keeps the unfinished-capture marker, and the folder that
// holds it, so that a later clean-up still knows the folder for the application's own;
// the log names the entry, what stayed and why. Permission bits bind the clean-up as
// they bind any user.
TEST(FolderRemoval, AFolderThatCannotGoKeepsItsMarkerAndTheLogSaysWhy)
{
    struct Case
    {
        const char* what;
        // Makes part of the capture folder impossible to remove; returns what stays.
        fs::path (*lock)(const fs::path& capture);
    };
    const Case cases[] = {
        {"its folder lets nothing go",
         [](const fs::path& capture)
         {
             ::chmod(capture.parent_path().c_str(), 0555);
             return capture;
         }},
        {"it lets nothing go",
         [](const fs::path& capture)
         {
             ::chmod(capture.c_str(), 0555);
             return capture;
         }},
        {"a folder in it lets nothing go",
         [](const fs::path& capture)
         {
             ::chmod((capture / ".capture-tmp" / "01-Main").c_str(), 0555);
             return capture / ".capture-tmp" / "01-Main";
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const auto capture = folder / "kit" / "Pad 1";
        writeCaptureFolder(capture);
        const auto stays = c.lock(capture);
        const kovani::test::OnExit unlock(
            [&]
            {
                ::chmod(capture.parent_path().c_str(), 0755);
                ::chmod(capture.c_str(), 0755);
                ::chmod((capture / ".capture-tmp" / "01-Main").c_str(), 0755);
            });

        kovani::test::runBoundByPermissions(
            [&]
            {
                wp::removeStaleWorkEntries(capture.parent_path(), wp::WorkEntryKind::folder, isPadName, {},
                                           "a test of a locked folder", markedLast());
            });

        EXPECT_TRUE(fs::exists(capture / marker)) << "the folder is no longer marked";
        EXPECT_TRUE(fs::exists(stays));
        EXPECT_FALSE(logContains("Removed " + capture.string()));
        EXPECT_TRUE(logContains("[warn]: Could not remove all of " + capture.string() +
                                " (a test of a locked folder): " + stays.string() + " stays: permission denied."));
    }
}

// Nesting far deeper than anything the application makes is not followed to its end:
// the folder stays marked, with a warning, instead of taking a descriptor and a stack
// frame per level.
TEST(FolderRemoval, AHostileNestingStaysMarked)
{
    TempFolder folder;
    const auto capture = folder / "Pad 1";
    writeCaptureFolder(capture);
    int level = ::open(capture.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(level, 0);
    for (int depth = 0; depth < 300; ++depth)
    {
        ASSERT_EQ(::mkdirat(level, "d", 0755), 0);
        const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level);
        ASSERT_GE(next, 0);
        level = next;
    }
    ::close(level);

    EXPECT_FALSE(
        wp::removeStaleWorkEntry(capture, wp::WorkEntryKind::folder, {}, "a test of a deep folder", markedLast()));
    EXPECT_TRUE(fs::exists(capture / marker));
    EXPECT_TRUE(logContains("Could not remove all of " + capture.string() +
                            " (a test of a deep folder): " + capture.string() +
                            "/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"));
    EXPECT_TRUE(logContains(" stays: it lies too deep."));
}

// A removal never reaches into another file system mounted inside the entry, nor into
// a folder mounted there from the same one: the entry stays marked, with a warning.
// Mounting needs a mount namespace of the test's own: the removals run in a child
// process that makes one, so the mounts end with it.
TEST(FolderRemoval, AMountInsideTheEntryIsNeverEntered)
{
    TempFolder folder;
    const auto victim = folder / "victim";
    writeFile(victim / "song.wav", "the user's");
    const auto withFileSystem = folder / "Pad 1";
    const auto withBoundFolder = folder / "Pad 2";
    for (const auto& capture : {withFileSystem, withBoundFolder})
    {
        writeCaptureFolder(capture);
        fs::create_directory(capture / "mounted");
    }

    constexpr int cannotMount = 77;
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (withFileSystem / "mounted").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount(victim.c_str(), (withBoundFolder / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(cannotMount);
        writeFile(withFileSystem / "mounted" / "song.wav", "the user's");
        int failures = 0;
        for (const auto& capture : {withFileSystem, withBoundFolder})
        {
            const bool removed =
                wp::removeStaleWorkEntry(capture, wp::WorkEntryKind::folder, {}, "a test of mounts", markedLast());
            const bool kept = fs::exists(capture / "mounted" / "song.wav") && fs::exists(capture / marker);
            const bool said = logContains((capture / "mounted").string() + " stays: another file system is mounted");
            failures = failures * 10 + (removed ? 1 : !kept ? 2 : !said ? 3 : 0);
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "tens: another file system, ones: a bound folder; "
                                         "1: removed, 2: a mounted file or the marker went, 3: no warning";
    EXPECT_EQ(readFile(victim / "song.wav"), "the user's");
}

// A cleaner that finds its entry removed by another one meanwhile (here: the other
// removes the capture folder that holds it, right after this one checked it) takes it
// for removed, and warns of nothing.
TEST(FolderRemoval, WhatAnotherCleanerRemovedMeanwhileIsNoFailure)
{
    TempFolder folder;
    const auto capture = folder / "Pad 1";
    writeCaptureFolder(capture);
    const LogRecorder log;

    wp::removeStaleWorkEntries(
        capture, wp::WorkEntryKind::folder, wp::isCaptureWorkName,
        [&](const fs::path&)
        {
            EXPECT_TRUE(wp::removeStaleWorkEntry(capture, wp::WorkEntryKind::folder, {}, "the other cleaner"));
            return wp::StaleEntryVerdict::remove;
        },
        "this cleaner");

    EXPECT_FALSE(fs::exists(capture));
    EXPECT_EQ(log.linesWith("Could not remove"), std::vector<std::string>{});
    EXPECT_EQ(log.linesWith("Removed " + capture.string() + ": the other cleaner.").size(), 1u);
}

// Two instances starting together: one removes the stale capture folders while the
// other removes the working folders inside them. Whatever their interleaving, every
// folder goes whole and neither warns.
TEST(FolderRemoval, TwoCleanersAtOnceFinishEachOthersWork)
{
    TempFolder folder;
    constexpr int pads = 200;
    for (int pad = 0; pad < pads; ++pad)
        writeCaptureFolder(folder / ("Pad " + std::to_string(pad)));
    const LogRecorder log;

    std::latch start(2);
    std::thread folders(
        [&]
        {
            start.arrive_and_wait();
            wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::folder, isPadName, {}, "a capture folder");
        });
    std::thread workingFolders(
        [&]
        {
            start.arrive_and_wait();
            std::error_code error;
            for (fs::directory_iterator it(folder.path(), error), end; !error && it != end; it.increment(error))
                wp::removeStaleWorkEntries(it->path(), wp::WorkEntryKind::folder, wp::isCaptureWorkName, {},
                                           "a working folder");
        });
    folders.join();
    workingFolders.join();

    EXPECT_EQ(entryCount(folder.path()), 0u) << "a capture folder stayed";
    EXPECT_EQ(log.linesWith("Could not remove"), std::vector<std::string>{});
}

// A name may hold a newline: the log line of its removal stays one line, and cannot
// pass for a line of its own.
TEST(FolderRemoval, ARemovedPathIsOneLineOfTheLog)
{
    TempFolder folder;
    const std::string name = ".Rock\nRemoved everything: a line of its own.\r\x1b[2K.sharing-1a2b3c4d";
    writeFile(folder / name / "Rock.k-studio-kit", "{}");
    const LogRecorder log;

    wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::folder, wp::isShareWorkName);

    EXPECT_FALSE(fs::exists(folder / name));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Removed " + folder.path().string() +
                                                    "/.Rock\\nRemoved everything: a line of its own.\\r\\x1b[2K"
                                                    ".sharing-1a2b3c4d: the work folder of a share that ended before "
                                                    "it finished."});
}
// The removal by path of what the application made: a link at the path goes itself and
// its target keeps everything, nothing at the path is no failure, and what cannot go is
// a sentence naming it and why.
TEST(FolderRemoval, ARemovalByPathTakesWhatIsThereAndSaysWhatStays)
{
    TempFolder folder;
    writeFile(folder / "victim" / "song.wav", "the user's");
    fs::create_directory_symlink(folder / "victim", folder / "work");
    wp::removeEntry(folder / "work");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "work")));
    EXPECT_EQ(readFile(folder / "victim" / "song.wav"), "the user's");
    EXPECT_NO_THROW(wp::removeEntry(folder / "work"));

    const auto locked = folder / "build" / "sub";
    writeFile(locked / "take.wav", "RIFF");
    ::chmod(locked.c_str(), 0555);
    const kovani::test::OnExit unlock([&] { ::chmod(locked.c_str(), 0755); });
    std::string error;
    kovani::test::runBoundByPermissions([&]
                                        { error = kovani::test::errorOf([&] { wp::removeEntry(folder / "build"); }); });
    EXPECT_EQ(error, "Could not remove all of " + (folder / "build").string() + ": " + locked.string() +
                         " stays: permission denied.");
    EXPECT_TRUE(fs::exists(locked / "take.wav"));
}
} // namespace
