/*
 * Checks that a file lock keeps out a second holder, in this process or another, and that cleaning
 * up lock files spares the held ones. Each test declares its temporary folder first, so the folder
 * is destroyed after the locks made in it. For a second process, a helper program is started on
 * the same path and its first printed line says how its attempt went. A test reads that line
 * before it goes on, or the two processes would race for the lock.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include "platform/FileLock.h"
#include "platform/LocksFolder.h"
#include "support/TempFolder.h"

namespace
{
using kovani::platform::FileLock;
using kovani::test::TempFolder;

// Runs the lock_holder fixture: a second process using the same lock.
class LockHolder
{
public:
    LockHolder(const std::filesystem::path& file, const char* mode)
    {
        process.start(juce::StringArray{LOCK_HOLDER_PATH, file.string(), mode, "20"});
    }
    ~LockHolder() { process.kill(); }

    // The first line the fixture prints.
    juce::String firstLine()
    {
        // Each read takes one byte and waits for the helper, so returning also means that the
        // helper has reported. If its output ends without a newline, the text so far is returned,
        // possibly empty.
        juce::String text;
        char c = 0;
        while (process.readProcessOutput(&c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }

    juce::ChildProcess process;
};

TEST(FileLock, TwoLocksInOneProcessConflict)
{
    TempFolder folder;
    // Classic fcntl record locks belong to the process, so a lock built on them alone would let
    // the second object in.
    FileLock first(folder / "draft.lock");
    FileLock second(folder / "draft.lock");

    EXPECT_TRUE(first.tryLock());
    EXPECT_TRUE(first.isLocked());
    EXPECT_FALSE(second.tryLock());
    first.unlock();
    EXPECT_TRUE(second.tryLock());
}

TEST(FileLock, ALockFileThatCannotBeOpenedIsNotHeld)
{
    TempFolder folder;
    FileLock lock(folder / "missing-folder" / "draft.lock");
    EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.isLocked());
}

// A link where a lock file belongs is never followed: it is replaced by a lock file of
// its own and its target is never created; anything else but a regular file is refused.
TEST(FileLock, ALinkOrOtherEntryAtTheLockPathIsNeverFollowed)
{
    TempFolder folder;
    const auto target = folder / "elsewhere" / "created-through-the-link";
    // The target's folder has to exist: only then would an open that followed the link be able to
    // create the target and be caught below.
    std::filesystem::create_directories(target.parent_path());
    const auto linked = folder / "KovaniStudio-draft-linked";
    std::filesystem::create_symlink(target, linked);

    FileLock lock(linked);
    EXPECT_TRUE(lock.tryLock());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target))) << "the link was followed";
    // symlink_status looks at the entry itself; a plain status would also accept a link that leads
    // to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(linked)));

    const auto pipe = folder / "KovaniStudio-draft-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const auto directory = folder / "KovaniStudio-draft-folder";
    std::filesystem::create_directory(directory);
    for (const auto& path : {pipe, directory})
    {
        FileLock refused(path);
        EXPECT_FALSE(refused.tryLock()) << path;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

TEST(FileLock, AnotherProcessHoldingTheLockKeepsUsOut)
{
    TempFolder folder;
    const auto file = folder / "session.lock";
    LockHolder holder(file, "hold");
    ASSERT_EQ(holder.firstLine(), "locked");

    FileLock lock(file);
    EXPECT_FALSE(lock.tryLock());

    // The kill only sends a signal, and the lock is held until the process has ended, so the test
    // waits up to 5000 ms before it tries.
    holder.process.kill();
    holder.process.waitForProcessToFinish(5000);
    EXPECT_TRUE(lock.tryLock()) << "the lock dies with its process";
}

TEST(FileLock, AnotherProcessCannotTakeOurLock)
{
    TempFolder folder;
    const auto file = folder / "session.lock";
    FileLock lock(file);
    ASSERT_TRUE(lock.tryLock());

    {
        // The inner scope ends this helper before our lock is released, so the "acquired" below
        // comes from a fresh attempt.
        LockHolder other(file, "try");
        EXPECT_EQ(other.firstLine(), "busy");
    }
    lock.unlock();
    LockHolder after(file, "try");
    EXPECT_EQ(after.firstLine(), "acquired");
}
} // namespace

namespace
{
// Lock files nobody holds go; a held one stays until its holder lets it go, and a
// locker that lost its file to the clean-up locks a new one.
TEST(FileLock, UnheldLockFilesAreRemovedWhileHeldOnesStay)
{
    namespace fs = std::filesystem;
    TempFolder folder;
    for (const char* name : {"KovaniStudio-kit-0123456789abcdef", "KovaniStudio-draft-a"})
        kovani::test::writeFile(folder / name, "");
    // Nobody holds this file either; it stays because its name does not pass the filter given to
    // the clean-up.
    kovani::test::writeFile(folder / "notes.txt", "the user's");
    const auto heldFile = folder / "KovaniStudio-draft-b";
    LockHolder other(heldFile, "hold");
    ASSERT_EQ(other.firstLine(), "locked");
    FileLock own(folder / "KovaniStudio-draft-c");
    ASSERT_TRUE(own.tryLock());

    const kovani::platform::LocksFolder locks(folder.path());
    const auto isLockName = [](std::string_view name) { return name.starts_with("KovaniStudio-"); };
    locks.removeUnheld(isLockName);
    EXPECT_FALSE(fs::exists(folder / "KovaniStudio-kit-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(folder / "KovaniStudio-draft-a"));
    EXPECT_TRUE(fs::exists(heldFile)) << "another process's lock file was removed";
    EXPECT_TRUE(fs::exists(folder / "KovaniStudio-draft-c"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));

    EXPECT_TRUE(own.unlockAndRemove());
    EXPECT_FALSE(fs::exists(folder / "KovaniStudio-draft-c"));
    EXPECT_TRUE(own.tryLock()) << "a new lock file is made";
    other.process.kill();
    other.process.waitForProcessToFinish(5000);
    // The same call that spared this file above now removes it, since its holder has ended.
    locks.removeUnheld(isLockName);
    EXPECT_FALSE(fs::exists(heldFile));
}
} // namespace
