// The records of the work entries that commands make in the user's folders: a command
// killed at any step leaves nothing there for good, and a clean-up removes nothing but
// the very entry a command made, on file systems without birth times too.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ExclusivePublish.h"
#include "platform/FileIdentity.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"
#include "support/ForeignMount.h"
#include "support/KilledChild.h"
#include "support/ReadOnlyMount.h"
#include "support/TempFolder.h"
#include "support/TrashContents.h"

namespace
{
namespace fs = std::filesystem;
namespace wp = kovani::platform;
using kovani::test::entryCount;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

using kovani::test::Step;
using Work = kovani::test::StepwiseWork;

// Runs the work in a child process that is killed (SIGKILL, as from outside) at the
// work's step-th step, counted from 1; a work with fewer steps is killed once they are
// all done, before anything it made is published or undone. False when the child was
// not killed.
bool killedAtStep(int step, const Work& work)
{
    return kovani::test::killedAtStep(step, work, kovani::test::WhenStepsRunOut::beKilled);
}

const std::string hex32 = "0123456789abcdef0123456789abcdef";

// What the exports and Save As make beside their targets, each made as its command makes it.
struct Made
{
    std::string what;
    std::string name;
    std::function<void(const fs::path& entry, const fs::path& records, const Step& afterStep)> make;
};

// Each is killed at its end at the latest, with what it made still standing.
void makeTemporaryFile(const fs::path& entry, const fs::path& records, const Step& afterStep)
{
    const wp::RecordedTemporaryFile temporary([&](int) { return entry; }, 1, records, afterStep);
    if (temporary.path() != entry)
        std::exit(4);
    ::raise(SIGKILL);
}

void makeWorkFolder(const fs::path& entry, const fs::path& records, const Step& afterStep)
{
    wp::WorkRecord record(records);
    wp::WorkEntryLock lock;
    wp::createRecordedFolder(entry, lock, record, afterStep);
    ::raise(SIGKILL);
}

const Made made[] = {
    {"a kit archive's temporary", "Rock_temp1a2b3c4d.kit-zip", makeTemporaryFile},
    {"a sound archive's temporary", ".Kick.sound-zip.4242.partial", makeTemporaryFile},
    {"a Save As work folder", ".kovani-kit-save-" + hex32, makeWorkFolder},
};

// Whatever step a command is killed at, the next clean-up leaves nothing of it: neither
// its entry nor its record, and the user's files beside it, look-alikes included, stay.
TEST(WorkRecords, ACommandKilledAtAnyStepLeavesNothingForGood)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const std::vector<std::string> usersOwn = {"notes.txt", "Rock_temp2.kit-zip", ".Kick.sound-zip.1.partial",
                                               ".kovani-kit-save-" + hex32.substr(0, 31) + "0"};
    constexpr int steps = 4;
    for (const auto& kind : made)
        for (int step = 1; step <= steps; ++step)
        {
            const auto out = folder / (kind.name + "-" + std::to_string(step));
            for (const auto& name : usersOwn)
                writeFile(out / name, "the user's " + name);
            const auto entry = out / kind.name;
            ASSERT_TRUE(killedAtStep(step, [&](const Step& afterStep) { kind.make(entry, records, afterStep); }))
                << kind.what << ", step " << step;
            if (step > 2)
                EXPECT_TRUE(fs::exists(entry)) << kind.what << " was not made by step " << step;

            wp::removeRecordedLeftovers(records);
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << kind.what << " killed at step " << step;
            EXPECT_EQ(entryCount(records), 0u) << kind.what << " killed at step " << step;
            for (const auto& name : usersOwn)
                EXPECT_EQ(readFile(out / name), "the user's " + name) << name;
            EXPECT_EQ(entryCount(out), usersOwn.size());
        }
}

// A quit stops the clean-up in the middle of a killed Save As's folder: what is left of
// it is still recorded, and the next start finishes it.
TEST(WorkRecords, AStoppedCleanUpIsFinishedLater)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const auto entry = folder / "out" / (".kovani-kit-save-" + hex32);
    fs::create_directories(entry.parent_path());
    ASSERT_TRUE(killedAtStep(99,
                             [&](const Step& afterStep)
                             {
                                 wp::WorkRecord record(records);
                                 wp::WorkEntryLock lock;
                                 wp::createRecordedFolder(entry, lock, record, afterStep);
                                 for (int file = 0; file < 40; ++file)
                                     writeFile(entry / "Sounds" / (std::to_string(file) + ".wav"), "RIFF");
                                 ::raise(SIGKILL);
                             }));
    int asked = 0;
    wp::removeRecordedLeftovers(records, [&] { return ++asked <= 10; });
    EXPECT_GT(asked, 10);
    EXPECT_TRUE(fs::is_directory(entry / "Sounds"));
    EXPECT_EQ(entryCount(records), 1u);

    wp::removeRecordedLeftovers(records);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(entryCount(records), 0u);
}

// The descriptor this process has open on a record in the folder: the command's own.
int openRecordIn(const fs::path& records)
{
    for (const auto& link : fs::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        const auto target = fs::read_symlink(link.path(), error);
        if (!error && target.parent_path() == records && target.filename().string().starts_with("work-"))
            return std::stoi(link.path().filename().string());
    }
    return -1;
}

// A record rewritten as its entry is noted is written over in place: a command killed
// as that write starts leaves the record it had, never an empty one, and the clean-up
// still finds its folder.
TEST(WorkRecords, AKillAsARecordIsRewrittenLeavesItWhole)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const auto entry = folder / "out" / (".kovani-kit-save-" + hex32);
    fs::create_directories(entry.parent_path());
    ASSERT_TRUE(kovani::test::killedInChild(
        [&]
        {
            wp::WorkRecord record(records);
            wp::WorkEntryLock lock;
            int steps = 0;
            // After the folder is made: the next write is the record noting it.
            wp::createRecordedFolder(entry, lock, record,
                                     [&]
                                     {
                                         if (++steps == 2)
                                             kovani::test::killOnWriteTo(openRecordIn(records));
                                     });
        }));
    ASSERT_TRUE(fs::is_directory(entry));
    ASSERT_EQ(entryCount(records), 1u);
    EXPECT_GT(fs::file_size(fs::directory_iterator(records)->path()), 0u);

    wp::removeRecordedLeftovers(records);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(entryCount(records), 0u);
}

// A killed Save As's folder on a drive that is away at the clean-up keeps its record, and
// goes once the drive is back; one whose folder the user deleted is done with.
TEST(WorkRecords, ARecordWaitsForItsDriveToReturn)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const auto drive = folder / "drive";
    fs::create_directories(drive);
    const auto outcome = kovani::test::runWithSmallDisk(
        drive, 1 << 20,
        [&]
        {
            const auto entry = drive / "Kits" / (".kovani-kit-save-" + hex32);
            fs::create_directories(entry.parent_path());
            if (!killedAtStep(99, [&](const Step& afterStep) { makeWorkFolder(entry, records, afterStep); }))
                return std::string("not killed");
            std::string seen;
            // Away: another file system is mounted where the drive was.
            if (::mount("away", drive.c_str(), "tmpfs", 0, nullptr) != 0)
                return std::string("cannot hide the drive");
            wp::removeRecordedLeftovers(records);
            seen += "away: " + std::to_string(entryCount(records)) + " record";
            ::umount(drive.c_str());
            seen += fs::is_directory(entry) ? ", back with the folder" : ", back without the folder";
            wp::removeRecordedLeftovers(records);
            seen += fs::exists(entry) ? ", folder stayed" : ", folder gone";
            return seen + ", " + std::to_string(entryCount(records)) + " record";
        });
    if (!outcome)
        GTEST_SKIP() << "this machine lets the tests mount nothing";
    EXPECT_EQ(*outcome, "away: 1 record, back with the folder, folder gone, 0 record");

    const auto deleted = folder / "out" / (".kovani-kit-save-" + hex32);
    fs::create_directories(deleted.parent_path());
    ASSERT_TRUE(killedAtStep(99, [&](const Step& afterStep) { makeWorkFolder(deleted, records, afterStep); }));
    fs::remove_all(folder / "out");
    wp::removeRecordedLeftovers(records);
    EXPECT_EQ(entryCount(records), 0u);
}

// What a command publishes carries no token of its record: a user's copy of it with
// its attributes is nothing of the application's.
TEST(WorkRecords, APublishedEntryCarriesNoToken)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const auto tokenOf = [](const fs::path& entry)
    {
        const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
        auto token = fd >= 0 ? wp::workTokenOf(fd) : std::string("cannot open");
        if (fd >= 0)
            ::close(fd);
        return token;
    };
    {
        wp::RecordedTemporaryFile temporary([&](int) { return folder / "Rock_temp1a2b3c4d.kit-zip"; }, 1, records);
        ASSERT_FALSE(tokenOf(temporary.path()).empty()) << "this file system keeps no attributes";
        temporary.unmark();
        fs::rename(temporary.path(), folder / "Rock.kit-zip");
    }
    EXPECT_EQ(tokenOf(folder / "Rock.kit-zip"), "");
    {
        const auto work = folder / (".kovani-kit-save-" + hex32);
        wp::WorkRecord record(records);
        wp::WorkEntryLock lock;
        wp::createRecordedFolder(work, lock, record);
        record.unmark();
        ASSERT_FALSE(wp::publishFolderExclusively(work, folder / "Rock"));
    }
    EXPECT_EQ(tokenOf(folder / "Rock"), "");
    EXPECT_EQ(entryCount(records), 0u);
}

// What another program made at the name first is passed over: the creation fails and
// its record names nothing, so no later clean-up touches it.
TEST(WorkRecords, ANameTakenFirstIsNeverTheCommandsOwn)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const auto theirs = folder / "out" / (".kovani-kit-save-" + hex32);
    fs::create_directories(theirs);
    const auto theirsEmpty = folder / "out" / ".kovani-kit-save-empty";
    fs::create_directories(theirsEmpty);
    writeFile(theirs / "theirs.txt", "another program's");
    for (const auto& taken : {theirs, theirsEmpty})
    {
        ASSERT_TRUE(killedAtStep(99,
                                 [&](const Step& afterStep)
                                 {
                                     wp::WorkRecord record(records);
                                     wp::WorkEntryLock lock;
                                     try
                                     {
                                         wp::createRecordedFolder(taken, lock, record, afterStep);
                                     }
                                     catch (const fs::filesystem_error& failure)
                                     {
                                         if (failure.code() != std::errc::file_exists)
                                             std::exit(5);
                                     }
                                     // Killed with the record still held.
                                     ::raise(SIGKILL);
                                 }));
        wp::removeRecordedLeftovers(records);
        EXPECT_TRUE(fs::is_directory(taken)) << taken;
    }
    EXPECT_EQ(readFile(theirs / "theirs.txt"), "another program's");
    EXPECT_EQ(entryCount(records), 0u);
}

// Where the exclusive rename is missing, a folder is published by claiming its name with
// an empty folder and renaming over it. Killed at each step, the next clean-up removes
// the claim while it is still empty and the command's own, and leaves the published kit.
TEST(WorkRecords, AFolderClaimedForAPublishGoesWhileEmpty)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    const wp::NoReplaceRename noExclusiveRename = [](const char*, const char*) { return EINVAL; };
    constexpr int steps = 5;
    for (int step = 1; step <= steps; ++step)
    {
        const auto out = folder / ("out-" + std::to_string(step));
        const auto work = out / (".kovani-kit-save-" + hex32);
        const auto target = out / "Jazz";
        writeFile(work / "Jazz.k-studio-kit", "{}");
        ASSERT_TRUE(
            killedAtStep(step, [&](const Step& afterStep)
                         { wp::publishFolderExclusively(work, target, records, noExclusiveRename, afterStep); }));
        wp::removeRecordedLeftovers(records);
        const bool moved = step >= 4;
        EXPECT_EQ(fs::exists(target), moved) << "killed at step " << step;
        EXPECT_EQ(readFile((moved ? target : work) / "Jazz.k-studio-kit"), "{}") << "killed at step " << step;
        EXPECT_EQ(entryCount(records), 0u) << "killed at step " << step;
    }

    // Once the user has put something in the claimed folder, or made their own in its
    // place, it is theirs.
    for (const bool replaced : {false, true})
    {
        const auto out = folder / (replaced ? "replaced" : "used");
        const auto work = out / "work";
        const auto target = out / "Jazz";
        writeFile(work / "Jazz.k-studio-kit", "{}");
        ASSERT_TRUE(
            killedAtStep(3, [&](const Step& afterStep)
                         { wp::publishFolderExclusively(work, target, records, noExclusiveRename, afterStep); }));
        ASSERT_TRUE(fs::is_directory(target));
        if (replaced)
        {
            fs::remove(target);
            fs::create_directory(target);
        }
        else
            writeFile(target / "notes.txt", "the user's");
        wp::removeRecordedLeftovers(records);
        EXPECT_TRUE(fs::is_directory(target)) << (replaced ? "replaced" : "used");
        EXPECT_EQ(entryCount(records), 0u);
    }
}

// On ext4 made with 128-byte inodes no birth time is kept: the user's file made at a
// killed export's temporary name, once that was removed, gets the very inode it had.
// Only the token written into the command's own entry tells them apart. The file system
// is a loop image mounted in a mount namespace of the test's own, in a child process.
TEST(WorkRecords, WithoutBirthTimesAUsersEntryAtAReusedInodeStays)
{
    TempFolder folder;
    const auto image = folder / "small-inodes.img";
    const auto mounted = folder / "mounted";
    const auto records = wp::workRecordsFolder(folder / "app");
    fs::create_directories(mounted);
    const auto command =
        "truncate -s 32M '" + image.string() + "' && mkfs.ext4 -q -F -I 128 '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 cannot make a file system here";

    constexpr int cannotMount = 77;
    const pid_t child = ::fork();
    if (child == 0)
    {
        const auto mount = "mount -o loop '" + image.string() + "' '" + mounted.string() + "' 2>/dev/null";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(mount.c_str()) != 0)
            ::_exit(cannotMount);
        struct statx facts
        {
        };
        writeFile(mounted / "probe", "");
        if (::statx(AT_FDCWD, (mounted / "probe").c_str(), 0, STATX_BTIME, &facts) != 0 ||
            (facts.stx_mask & STATX_BTIME) != 0)
            ::_exit(cannotMount);
        fs::remove(mounted / "probe");

        int failures = 0;
        int bit = 1;
        for (const auto& kind : made)
        {
            const auto usersEntry = mounted / "users" / kind.name;
            const auto leftover = mounted / "left" / kind.name;
            fs::create_directories(usersEntry.parent_path());
            fs::create_directories(leftover.parent_path());
            if (!killedAtStep(99, [&](const Step& afterStep) { kind.make(usersEntry, records, afterStep); }) ||
                !killedAtStep(99, [&](const Step& afterStep) { kind.make(leftover, records, afterStep); }))
                ::_exit(120);
            struct stat before
            {
            };
            struct stat after
            {
            };
            ::lstat(usersEntry.c_str(), &before);
            fs::remove(usersEntry);
            if (S_ISDIR(before.st_mode))
                writeFile(usersEntry / "notes.txt", "the user's");
            else
                writeFile(usersEntry, "the user's");
            ::lstat(usersEntry.c_str(), &after);
            if (after.st_ino != before.st_ino)
                ::_exit(121);
            wp::removeRecordedLeftovers(records);
            const auto usersFile = S_ISDIR(before.st_mode) ? usersEntry / "notes.txt" : usersEntry;
            failures |= (readFile(usersFile) != "the user's" ? bit : 0) | (fs::exists(leftover) ? bit << 1 : 0);
            bit <<= 2;
        }
        ::_exit(failures | (entryCount(records) != 0 ? 64 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "this machine lets the tests mount no loop image without birth times";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "two bits for each of the kit archive, the sound archive and the Save As folder: the first, the user's "
           "entry went; the second, the killed command's own stayed; 64: a record stayed; 120: a command was not "
           "killed; 121: the inode was not used again";
}

// A claim reserved for a folder but killed before its mkdir proves nothing about an empty
// folder the user then makes at that name: it goes to the Trash, never unlinked; one the
// user has put anything in stays.
TEST(WorkRecords, AnEmptyFolderAtAClaimNeverNotedGoesToTheTrash)
{
    TempFolder folder;
    const auto records = wp::workRecordsFolder(folder / "app");
    for (const bool filled : {false, true})
    {
        const auto copy = folder / (filled ? "filled" : "empty") / "Copy";
        fs::create_directories(copy.parent_path());
        ASSERT_TRUE(killedAtStep(99,
                                 [&](const Step&)
                                 {
                                     wp::WorkRecord record(records);
                                     record.reserve(copy, wp::RecordedKind::emptyFolder);
                                     ::raise(SIGKILL);
                                 }));
        fs::create_directory(copy);
        if (filled)
            writeFile(copy / "notes.txt", "the user's");
        wp::removeRecordedLeftovers(records);
        if (filled)
            EXPECT_EQ(readFile(copy / "notes.txt"), "the user's");
        else
            EXPECT_TRUE(fs::is_directory(kovani::test::trashedFrom(copy))) << "the user's empty folder was unlinked";
        EXPECT_EQ(entryCount(records), 0u);
    }
}

// On ext4 without birth times the token is all a record has, and cp -a or rsync -aX copy
// it: a user's copy of a killed run's temporary put back at its name (its inode handed
// out again) goes to the Trash of that mount, never unlinked, a file and a Save As folder
// with the user's notes alike.
TEST(WorkRecords, WithoutBirthTimesAUsersCopyCarryingTheTokenGoesToTheTrash)
{
    TempFolder folder;
    const auto mounted = folder / "mounted";
    const auto records = wp::workRecordsFolder(folder / "app");
    fs::create_directories(mounted);
    const auto outcome = kovani::test::runWithForeignMount(
        mounted, kovani::test::ForeignFileSystem::ext4WithoutBirthTimes,
        [&]
        {
            std::string failures;
            for (const auto& kind : made)
            {
                const auto leftover = mounted / "out" / kind.name;
                const auto backup = mounted / "backup" / kind.name;
                fs::create_directories(leftover.parent_path());
                fs::create_directories(backup.parent_path());
                if (!killedAtStep(99, [&](const Step& afterStep) { kind.make(leftover, records, afterStep); }))
                    return std::string("not killed");
                const bool isFolder = fs::is_directory(leftover);
                if (isFolder)
                    writeFile(leftover / "notes.txt", "the user's");
                else
                    writeFile(leftover, "the user's");
                const auto copy = [](const fs::path& from, const fs::path& to)
                { return std::system(("cp -a '" + from.string() + "' '" + to.string() + "'").c_str()) == 0; };
                if (!copy(leftover, backup))
                    return std::string("cp -a failed");
                fs::remove_all(leftover);
                if (!copy(backup, leftover))
                    return std::string("cp -a failed");
                wp::removeRecordedLeftovers(records);
                const auto trashed = kovani::test::trashedFrom(leftover, mounted / ".Trash-0");
                const auto usersFile = isFolder ? trashed / "notes.txt" : trashed;
                if (trashed.empty() || readFile(usersFile) != "the user's")
                    failures += kind.what + " went not to the Trash; ";
            }
            return failures + (entryCount(records) != 0 ? "a record stayed" : "");
        });
    if (!outcome)
        GTEST_SKIP() << "this machine lets the tests mount no loop image without birth times";
    EXPECT_EQ(*outcome, "");
}

// On a drive with no extended attributes, no O_TMPFILE and no birth time (exFAT through
// FUSE), a command killed at any step leaves nothing for good: what its record names and
// nothing can prove goes to that drive's Trash at the next start.
TEST(WorkRecords, OnExfatAKilledCommandsEntryGoesToTheTrash)
{
    TempFolder folder;
    const auto mounted = folder / "mounted";
    const auto records = wp::workRecordsFolder(folder / "app");
    fs::create_directories(mounted);
    const auto outcome = kovani::test::runWithForeignMount(
        mounted, kovani::test::ForeignFileSystem::exfatThroughFuse,
        [&]
        {
            std::string failures;
            constexpr int steps = 4;
            for (const auto& kind : made)
                for (int step = 1; step <= steps; ++step)
                {
                    const auto entry = mounted / (kind.name + "-" + std::to_string(step)) / kind.name;
                    fs::create_directories(entry.parent_path());
                    writeFile(entry.parent_path() / "notes.txt", "the user's");
                    if (!killedAtStep(step, [&](const Step& afterStep) { kind.make(entry, records, afterStep); }))
                        return std::string("not killed");
                    const bool wasMade = fs::exists(entry);
                    wp::removeRecordedLeftovers(records);
                    const auto where = kind.what + " killed at step " + std::to_string(step);
                    if (fs::exists(entry))
                        failures += where + " stayed; ";
                    if (wasMade && kovani::test::trashedFrom(entry, mounted / ".Trash-0").empty())
                        failures += where + " is not in the Trash; ";
                    if (readFile(entry.parent_path() / "notes.txt") != "the user's")
                        failures += where + ": the user's file went; ";
                    if (entryCount(records) != 0)
                        failures += where + ": its record stayed; ";
                }
            return failures;
        });
    if (!outcome)
        GTEST_SKIP() << "this machine mounts no exFAT through FUSE";
    EXPECT_EQ(*outcome, "");
}
} // namespace
