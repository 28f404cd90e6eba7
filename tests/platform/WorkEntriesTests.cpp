// The work entries that commands leave behind when they are killed: the names of
// each kind, and the removal that spares what a live process holds and what is
// not a work entry at all.
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/SaveTemporaries.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"
#include "support/LockHolder.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
namespace wp = kovani::platform;
using kovani::test::LockHolderProcess;
using kovani::test::TempFolder;
using kovani::test::writeFile;

const std::string hex32 = "0123456789abcdef0123456789abcdef";

// The export roots' names, as the commands that make them say them.
bool isKitExportRootName(std::string_view name)
{
    return wp::isPrefixAndHexName(name, "quibbleton-kit-export-", 32);
}

bool isSoundExportRootName(std::string_view name)
{
    return wp::isPrefixAndHexName(name, "kovani-sound-export-", 32);
}

const wp::WorkEntryNames exportRoots[] = {
    {isKitExportRootName, "the temporary folder of an export that ended before it finished"},
    {isSoundExportRootName, "the temporary folder of an export that ended before it finished"}};

TEST(WorkEntries, EachCommandsNamesAreTold)
{
    using Test = bool (*)(std::string_view);
    struct Case
    {
        Test test;
        std::string name;
        bool expected;
    };
    const Case cases[] = {
        {wp::isKitSaveWorkName, ".kovani-kit-save-" + hex32, true},
        {wp::isKitSaveWorkName, ".kovani-kit-save-" + hex32.substr(1), false},
        {wp::isKitSaveWorkName, ".kovani-kit-save-0123456789ABCDEF0123456789ABCDEF", false},
        {wp::isKitSaveWorkName, "kovani-kit-save-" + hex32, false},
        {wp::isShareWorkName, ".Rock shared.sharing-1a2b3c4d", true},
        {wp::isShareWorkName, ".Rock shared.sharing-1a2b3c4", false},
        {wp::isShareWorkName, "Rock shared.sharing-1a2b3c4d", false},
        {wp::isShareWorkName, ".Rock shared.sharing-1a2b3c4g", false},
        {wp::isKitArchiveTemporaryName, "Rock_temp1a2b3c4d.kit-zip", true},
        {wp::isKitArchiveTemporaryName, "Rock_temp7f.kit-zip", true},
        {wp::isKitArchiveTemporaryName, "Rock_temp.kit-zip", false},
        {wp::isKitArchiveTemporaryName, "Rock_tempo.kit-zip", false},
        {wp::isKitArchiveTemporaryName, "Rock_temp1a2b3c4d5.kit-zip", false},
        {wp::isKitArchiveTemporaryName, "Rock_temp1a2b3c4d.zip", false},
        {wp::isSoundArchivePartialName, ".Snare.sound-zip.4242.partial", true},
        {wp::isSoundArchivePartialName, ".Snare.sound-zip.partial", false},
        {wp::isSoundArchivePartialName, ".Snare.sound-zip.42a.partial", false},
        {wp::isSoundArchivePartialName, ".Snare.sound-zip.4242-3.partial", true},
        {wp::isSoundArchivePartialName, ".Snare.sound-zip.4242-.partial", false},
        {wp::isSoundArchivePartialName, ".Snare.sound-zip.-3.partial", false},
        {wp::isSoundArchivePartialName, "Snare.sound-zip.4242.partial", false},
        {wp::isKitConversionWorkName, ".kit-conversion-" + hex32, true},
        {wp::isKitConversionWorkName, ".kit-conversion-backup", false},
        {wp::isWorkEntryName, ".Untitled Kit.k-studio-kit.tmp-0123456789ab", true},
        {wp::isWorkEntryName, ".Snare.sound-zip.4242.partial", true},
        {wp::isWorkEntryName, "Rock_temp1a2b3c4d.kit-zip", true},
        {wp::isCaptureWorkName, ".capture-tmp", true},
        {wp::isCaptureWorkName, ".capture-tmp-12", true},
        {wp::isCaptureWorkName, ".capture-tmp-", false},
        {wp::isCaptureWorkName, ".capture-tmp-2b", false},
        {wp::isCaptureWorkName, "capture-tmp", false},
        {wp::isWorkEntryName, ".capture-tmp-2", true},
        {wp::isWorkEntryName, ".Kick.k-studio.new-Ab12Cd", true},
        {wp::isWorkEntryName, ".Kick.k-studio.new-Ab12C", false},
        {wp::isWorkEntryName, "kick.wav", false},
        {wp::isWorkEntryName, "quibbleton-kit-export-" + hex32, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.test(c.name), c.expected) << c.name;
}

// Killed commands' entries go; an entry a live process holds, a link, a user's
// file of another name and whatever a link inside a stale folder points to stay.
TEST(WorkEntries, StaleEntriesGoAndHeldOnesStay)
{
    TempFolder folder;
    const auto stale = folder / (".kovani-kit-save-" + hex32);
    writeFile(stale / "Rock" / "kick.wav", "audio");
    writeFile(folder / "outside" / "keep.txt", "the user's");
    fs::create_symlink(folder / "outside" / "keep.txt", stale / "link.txt");
    fs::create_directory_symlink(folder / "outside", stale / "linked-folder");

    const auto held = folder / (".kovani-kit-save-" + std::string(32, 'a'));
    writeFile(held / "Rock.k-studio-kit", "{}");
    LockHolderProcess holder;
    ASSERT_EQ(holder.start(LOCK_HOLDER_PATH, held, "claim"), "locked");

    const auto linked = folder / (".kovani-kit-save-" + std::string(32, 'b'));
    fs::create_directory_symlink(folder / "outside", linked);
    const auto usersOwn = folder / ".kovani-kit-save-notes";
    writeFile(usersOwn / "notes.txt", "the user's");
    const auto otherKind = folder / "Rock_temp1a2b3c4d.kit-zip";
    writeFile(otherKind, "PK");

    wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::folder, wp::isKitSaveWorkName);
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    EXPECT_TRUE(fs::exists(held / "Rock.k-studio-kit")) << "a live save's folder was removed";
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::exists(usersOwn / "notes.txt"));
    EXPECT_TRUE(fs::exists(otherKind));
    EXPECT_EQ(kovani::test::readFile(folder / "outside" / "keep.txt"), "the user's");

    holder.kill();
    wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::folder, wp::isKitSaveWorkName);
    EXPECT_FALSE(fs::exists(held)) << "the lock dies with its process";
    EXPECT_TRUE(kovani::test::logContains("Removed " + held.string() + ": the work folder of a kit save"))
        << "a removal is not in the log";

    wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::folder, wp::isKitArchiveTemporaryName);
    EXPECT_TRUE(fs::exists(otherKind)) << "a file is no work folder";
    wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::file, wp::isKitArchiveTemporaryName);
    EXPECT_FALSE(fs::exists(otherKind));
}

// A command holds its entry from creation on; a cleaner that took the lock first
// removes the entry, and the command's claim then fails instead of writing into
// a folder that is gone.
TEST(WorkEntries, AClaimedEntryStaysAndALostOneIsNoticed)
{
    TempFolder folder;
    const auto entry = folder / (".kit-conversion-" + hex32);
    wp::WorkEntryLock lock;
    wp::createLockedFolder(entry, lock);
    EXPECT_TRUE(lock.names(entry));
    EXPECT_FALSE(wp::removeStaleWorkEntry(entry, wp::WorkEntryKind::folder))
        << "the lock holds also inside one process";
    EXPECT_TRUE(fs::is_directory(entry));
    EXPECT_THROW(wp::createLockedFolder(entry, lock), fs::filesystem_error) << "an existing folder is not taken";

    lock.release();
    EXPECT_TRUE(wp::removeStaleWorkEntry(entry, wp::WorkEntryKind::folder));
    EXPECT_FALSE(lock.claim(entry));
    EXPECT_FALSE(lock.isHeld());
}

// Start-up clears the export roots of killed runs from the temporary folder and
// nothing else there.
TEST(WorkEntries, StartUpClearsOnlyStaleTemporaryRoots)
{
    TempFolder temporary;
    const auto kitRoot = temporary / ("quibbleton-kit-export-" + hex32);
    const auto soundRoot = temporary / ("kovani-sound-export-" + hex32);
    writeFile(kitRoot / "Rock" / "all.preset.json", "{}");
    writeFile(soundRoot / "Snare" / "track-1-Snare.flac", "fLaC");
    const auto liveRoot = temporary / ("kovani-sound-export-" + std::string(32, 'c'));
    fs::create_directory(liveRoot);
    LockHolderProcess holder;
    ASSERT_EQ(holder.start(LOCK_HOLDER_PATH, liveRoot, "claim"), "locked");
    const auto foreign = temporary / ("kovani-kit-save-" + hex32);
    fs::create_directory(foreign);

    wp::removeStaleTemporaryRoots(temporary.path(), exportRoots);
    EXPECT_FALSE(fs::exists(kitRoot));
    EXPECT_FALSE(fs::exists(soundRoot));
    EXPECT_TRUE(fs::exists(liveRoot));
    EXPECT_TRUE(fs::exists(foreign));
}

// An export root lies in the shared temporary folder: it is made under a name nobody
// had (a link there is not followed, nor taken over) and only its owner can reach in.
TEST(WorkEntries, AnExportRootIsMadeForItsOwnerOnly)
{
    TempFolder temporary;
    const auto root = temporary / ("kovani-sound-export-" + hex32);
    wp::WorkEntryLock lock;
    wp::createLockedFolder(root, lock, fs::perms::owner_all);
    EXPECT_TRUE(lock.names(root));
    EXPECT_EQ(fs::symlink_status(root).permissions(), fs::perms::owner_all);

    const auto taken = temporary / ("quibbleton-kit-export-" + hex32);
    fs::create_directory_symlink(temporary / "elsewhere", taken);
    wp::WorkEntryLock other;
    EXPECT_THROW(wp::createLockedFolder(taken, other, fs::perms::owner_all), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(temporary / "elsewhere"));
    EXPECT_FALSE(other.isHeld());
}

// A root of the application's name that another user made in the shared temporary
// folder is not the application's work: it stays, whatever its lock.
TEST(WorkEntries, AnotherUsersTemporaryRootStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns";
    TempFolder temporary;
    const auto othersRoot = temporary / ("kovani-sound-export-" + hex32);
    writeFile(othersRoot / "Snare" / "track-1-Snare.flac", "fLaC");
    ASSERT_EQ(::lchown(othersRoot.c_str(), 65534, 65534), 0);
    const auto ownRoot = temporary / ("quibbleton-kit-export-" + hex32);
    writeFile(ownRoot / "Rock" / "all.preset.json", "{}");

    wp::removeStaleTemporaryRoots(temporary.path(), exportRoots);
    EXPECT_TRUE(fs::exists(othersRoot / "Snare" / "track-1-Snare.flac"));
    EXPECT_FALSE(fs::exists(ownRoot));
}

// Every removal says in the log what went and why; a reason the caller gives wins.
TEST(WorkEntries, EachRemovalIsLoggedWithItsPathAndReason)
{
    TempFolder folder;
    const auto saveTemporary = folder / ".Rock-1.json.tmp-0123456789ab";
    const auto capture = folder / ".capture-tmp";
    const auto other = folder / ".kovani-kit-save-notes";
    writeFile(saveTemporary, "{\"half");
    {
        // Marked, as a save marks its temporary.
        const int fd = ::open(saveTemporary.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE(wp::markSaveTemporary(fd));
        ::close(fd);
    }
    writeFile(capture / "01-Main" / "001-v127.wav", "RIFF");
    writeFile(other / "notes.txt", "x");

    wp::removeStaleSaveTemporariesIn(folder.path());
    wp::removeStaleWorkEntries(folder.path(), wp::WorkEntryKind::folder, wp::isCaptureWorkName);
    wp::removeStaleWorkEntries(
        folder.path(), wp::WorkEntryKind::folder,
        [](std::string_view name) { return name == ".kovani-kit-save-notes"; }, {}, "a reason of the caller's");
    EXPECT_FALSE(fs::exists(saveTemporary));
    EXPECT_TRUE(kovani::test::logContains("Removed " + saveTemporary.string() + ": the temporary of a save"));
    EXPECT_TRUE(kovani::test::logContains("Removed " + capture.string() + ": the working folder of a capture"));
    EXPECT_TRUE(kovani::test::logContains("Removed " + other.string() + ": a reason of the caller's."));
}
// A removal cut short (a kill, a full disk) must leave a folder the next clean-up still
// knows for the app's own: the marker the caller names goes after everything else.
TEST(WorkEntries, AFolderLosesItsMarkerLast)
{
    TempFolder folder;
    const auto capture = folder / "Pad 1";
    for (int i = 0; i < 64; ++i)
        writeFile(capture / ("take-" + std::to_string(i) + ".wav"), "audio");
    writeFile(capture / "001-Kick" / "001-v127.wav", "audio");
    const std::string marker = ".kovani-unfinished-capture";
    writeFile(capture / marker, "");

    // The kernel reports each name removed from the folder, in order.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, capture.c_str(), IN_DELETE), 0);

    wp::RemovalOptions options;
    options.lastName = marker;
    ASSERT_TRUE(wp::removeStaleWorkEntry(capture, wp::WorkEntryKind::folder, {}, "a test", options));

    std::vector<std::string> removed;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_DELETE) != 0 && event->len > 0)
                removed.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    ASSERT_EQ(removed.size(), 66u);
    EXPECT_EQ(removed.back(), marker);
    EXPECT_FALSE(fs::exists(capture));
}
} // namespace
