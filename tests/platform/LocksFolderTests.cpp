// The folder of lock files: used only as the real folder it is, and what stands at a
// lock's name is never taken for another process's lock unless it is a lock file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/LocksFolder.h"
#include "support/BoundByPermissions.h"
#include "support/Errors.h"
#include "support/LockHolder.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::platform::LocksFolder;
using kovani::test::errorOf;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

bool isLockName(std::string_view name)
{
    return name.starts_with("KovaniStudio-draft-") || name.starts_with("KovaniStudio-kit-");
}

// A listening socket at the path: neither a file, a folder nor a pipe.
bool makeSocket(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path))
        return false;
    path.native().copy(address.sun_path, path.native().size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound;
}

// Made for its owner alone when missing; a link (to a folder or to nothing) or a file
// at its path is refused with a sentence that names it, and nothing is made or
// removed through the link.
TEST(LocksFolder, OnlyARealFolderIsUsed)
{
    TempFolder folder;
    const auto made = folder / "appdata" / "locks";
    EXPECT_EQ(LocksFolder(made).getPath(), made);
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(made.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const auto usersFolder = folder / "Documents";
    writeFile(usersFolder / "KovaniStudio-notes.txt", "the user's notes");
    fs::create_directory_symlink(usersFolder, folder / "linked");
    fs::create_directory_symlink(folder / "nowhere", folder / "dangling");
    writeFile(folder / "file", "a file where the folder belongs");

    struct Case
    {
        fs::path path;
        std::string says;
    };
    const std::vector<Case> refused{
        {folder / "linked", "The locks folder " + (folder / "linked").string() + " is a symbolic link"},
        {folder / "dangling", "The locks folder " + (folder / "dangling").string() + " is a symbolic link"},
        {folder / "file", "The locks folder " + (folder / "file").string() + " is not a folder"},
        {folder / "file" / "locks", "The locks folder " + (folder / "file" / "locks").string() + " cannot be used: "},
    };
    for (const auto& refusal : refused)
    {
        const auto error = errorOf([&] { LocksFolder locks(refusal.path); });
        EXPECT_TRUE(error.starts_with(refusal.says)) << error;
        EXPECT_TRUE(error.ends_with(".")) << error;
    }
    EXPECT_EQ(readFile(usersFolder / "KovaniStudio-notes.txt"), "the user's notes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "nowhere"))) << "made through a dangling link";
    EXPECT_EQ(readFile(folder / "file"), "a file where the folder belongs");
}

// An empty folder or a pipe at a lock's name is the app's own leftover: it goes and the
// lock is taken. A folder with something in it or a socket stays, and the refusal
// names it instead of calling it another window's lock.
TEST(LocksFolder, WhatIsNotALockFileIsNeverTakenForAHeldLock)
{
    TempFolder folder;
    const LocksFolder locks(folder / "locks");
    const auto at = [&](const std::string& name) { return locks.getPath() / name; };

    ASSERT_EQ(::mkfifo(at("KovaniStudio-draft-pipe").c_str(), 0644), 0);
    fs::create_directory(at("KovaniStudio-draft-empty"));
    for (const char* name : {"KovaniStudio-draft-pipe", "KovaniStudio-draft-empty"})
    {
        const auto lock = locks.tryLock(name);
        ASSERT_NE(lock, nullptr) << name;
        EXPECT_TRUE(lock->isLocked());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(name)))) << name;
    }
    EXPECT_TRUE(kovani::test::logContains("Removed " + at("KovaniStudio-draft-pipe").string() +
                                          ": a pipe where a lock file belongs."));
    EXPECT_TRUE(kovani::test::logContains("Removed " + at("KovaniStudio-draft-empty").string() +
                                          ": an empty folder where a lock file belongs."));

    writeFile(at("KovaniStudio-draft-full") / "notes.txt", "kept");
    EXPECT_EQ(errorOf([&] { locks.tryLock("KovaniStudio-draft-full"); }),
              "The lock file " + at("KovaniStudio-draft-full").string() +
                  " cannot be made: a folder with something in it is in its place. Move that folder away and try "
                  "again.");
    EXPECT_EQ(readFile(at("KovaniStudio-draft-full") / "notes.txt"), "kept");

    ASSERT_TRUE(makeSocket(at("KovaniStudio-draft-socket")));
    EXPECT_EQ(errorOf([&] { locks.tryLock("KovaniStudio-draft-socket"); }),
              "The lock file " + at("KovaniStudio-draft-socket").string() +
                  " cannot be made: something that is not a file is in its place. Remove it and try again.");
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(at("KovaniStudio-draft-socket"))));
}

// A folder that cannot be written gives no lock at all, which is said as such: it is
// not another window holding it.
TEST(LocksFolder, ALockFileThatCannotBeMadeIsSaid)
{
    TempFolder folder;
    const LocksFolder locks(folder / "locks");
    fs::permissions(locks.getPath(), fs::perms::owner_read | fs::perms::owner_exec);
    kovani::test::OnExit writable([&] { fs::permissions(locks.getPath(), fs::perms::owner_all); });
    std::string error;
    kovani::test::runBoundByPermissions([&] { error = errorOf([&] { locks.tryLock("KovaniStudio-draft-a"); }); });
    EXPECT_EQ(error, "The lock file " + (locks.getPath() / "KovaniStudio-draft-a").string() +
                         " cannot be made: Permission denied.");
}

// The folder is used through what was opened: a link put at its path afterwards
// leads neither a lock nor the clean-up into the folder it names.
TEST(LocksFolder, ALinkPutInItsPlaceLaterIsNotFollowed)
{
    TempFolder folder;
    const LocksFolder locks(folder / "locks");
    fs::rename(locks.getPath(), folder / "moved");
    const auto usersFolder = folder / "Documents";
    writeFile(usersFolder / "KovaniStudio-draft-mine", "the user's");
    fs::create_directory_symlink(usersFolder, locks.getPath());

    const auto lock = locks.tryLock("KovaniStudio-kit-0123456789abcdef");
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(fs::exists(folder / "moved" / "KovaniStudio-kit-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(usersFolder / "KovaniStudio-kit-0123456789abcdef"));
    locks.removeUnheld(isLockName);
    EXPECT_EQ(readFile(usersFolder / "KovaniStudio-draft-mine"), "the user's");
    EXPECT_TRUE(lock->unlockAndRemove());
    EXPECT_FALSE(fs::exists(folder / "moved" / "KovaniStudio-kit-0123456789abcdef"));
}

// The clean-up takes only names the test passes; of those, lock files nobody holds
// and empty folders or pipes go, while a held lock (in another process), a folder with
// something in it, a socket and a link stay.
TEST(LocksFolder, TheCleanUpRemovesOnlyUnheldEntriesOfLockNames)
{
    TempFolder folder;
    const LocksFolder locks(folder / "locks");
    const auto at = [&](const std::string& name) { return locks.getPath() / name; };
    writeFile(at("KovaniStudio-draft-unheld"), "");
    writeFile(at("KovaniStudio-notes.txt"), "the user's");
    ASSERT_EQ(::mkfifo(at("KovaniStudio-draft-pipe").c_str(), 0644), 0);
    fs::create_directory(at("KovaniStudio-draft-empty"));
    writeFile(at("KovaniStudio-draft-full") / "notes.txt", "kept");
    ASSERT_TRUE(makeSocket(at("KovaniStudio-draft-socket")));
    writeFile(folder / "target", "the link's target");
    fs::create_symlink(folder / "target", at("KovaniStudio-draft-link"));
    kovani::test::LockHolderProcess other;
    ASSERT_EQ(other.start(LOCK_HOLDER_PATH, at("KovaniStudio-kit-held"), "hold"), "locked");

    locks.removeUnheld(isLockName);
    for (const char* gone : {"KovaniStudio-draft-unheld", "KovaniStudio-draft-pipe", "KovaniStudio-draft-empty"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(at(gone)))) << gone;
    for (const char* kept : {"KovaniStudio-notes.txt", "KovaniStudio-draft-full", "KovaniStudio-draft-socket",
                             "KovaniStudio-draft-link", "KovaniStudio-kit-held"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(at(kept)))) << kept;
    EXPECT_EQ(readFile(folder / "target"), "the link's target");
    EXPECT_TRUE(kovani::test::logContains("Kept " + at("KovaniStudio-draft-full").string() +
                                          ": a folder with something in it where a lock file belongs."));
    EXPECT_TRUE(kovani::test::logContains("Kept " + at("KovaniStudio-draft-socket").string() +
                                          ": something that is not a file where a lock file belongs."));

    // The other instance still meets this one on its lock file, and the file goes once it has ended.
    EXPECT_EQ(locks.tryLock("KovaniStudio-kit-held"), nullptr);
    other.kill();
    locks.removeUnheld(isLockName);
    EXPECT_FALSE(fs::exists(at("KovaniStudio-kit-held")));
}

// Two instances meet on the same lock file through the folder: the second process is
// kept out while this one holds it, and takes it once it is let go.
TEST(LocksFolder, TwoProcessesMeetOnTheSameLockFile)
{
    TempFolder folder;
    const LocksFolder locks(folder / "locks");
    const auto lockFile = locks.getPath() / "KovaniStudio-draft-shared";
    auto lock = locks.tryLock("KovaniStudio-draft-shared");
    ASSERT_NE(lock, nullptr);
    {
        kovani::test::LockHolderProcess other;
        EXPECT_EQ(other.start(LOCK_HOLDER_PATH, lockFile, "try"), "busy");
    }
    lock.reset();
    kovani::test::LockHolderProcess holder;
    ASSERT_EQ(holder.start(LOCK_HOLDER_PATH, lockFile, "hold"), "locked");
    EXPECT_EQ(locks.tryLock("KovaniStudio-draft-shared"), nullptr);
    holder.kill();
    EXPECT_NE(locks.tryLock("KovaniStudio-draft-shared"), nullptr);
}
} // namespace
