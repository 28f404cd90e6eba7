#include "platform/ExclusivePublish.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using kovani::platform::NewFileStatus;
using kovani::platform::writeNewFileExclusively;
using kovani::test::readFile;

TEST(WriteNewFileExclusively, WritesANewFileAndNeverReplacesOne)
{
    kovani::test::TempFolder folder;
    const auto target = folder / "sound.k-studio";
    const auto written = writeNewFileExclusively(target, "first");
    EXPECT_EQ(written.status, NewFileStatus::done);
    EXPECT_EQ(readFile(target), "first");

    // A file that is there by the time of publishing stays as it is.
    const auto refused = writeNewFileExclusively(target, "second");
    EXPECT_EQ(refused.status, NewFileStatus::cannotPublish);
    EXPECT_EQ(refused.error, std::errc::file_exists);
    EXPECT_EQ(readFile(target), "first");
    EXPECT_EQ(kovani::test::entryCount(folder.path()), 1u); // no temporary left behind

    EXPECT_EQ(writeNewFileExclusively(folder / "missing" / "x", "x").status, NewFileStatus::cannotCreate);
}

// New presets, profiles and captured sounds are readable as the umask says, like every
// other file the app writes, not only by their owner.
TEST(WriteNewFileExclusively, TheNewFileFollowsTheUmask)
{
    kovani::test::TempFolder folder;
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}})
    {
        const auto earlier = ::umask(mask);
        const auto target = folder / ("preset-" + std::to_string(mask) + ".json");
        const auto written = writeNewFileExclusively(target, "{}");
        ::umask(earlier);
        ASSERT_EQ(written.status, NewFileStatus::done);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
    }
}

// Temporaries of writes that were killed go with the next write of the same target; a
// live writer's stays, and so do other targets' and names of another shape.
TEST(WriteNewFileExclusively, KilledWritersTemporariesGoAndLiveOnesStay)
{
    namespace fs = std::filesystem;
    kovani::test::TempFolder folder;
    const auto stale = folder / ".Rock.json.new-Ab12Cd";
    const auto held = folder / ".Rock.json.new-Zz9Yy8";
    const auto otherTarget = folder / ".Jazz.json.new-Ab12Cd";
    const auto otherShape = folder / ".Rock.json.new-Ab12C";
    for (const auto& file : {stale, held, otherTarget, otherShape})
        kovani::test::writeFile(file, "{\"partial");
    kovani::test::LockHolderProcess writer;
    ASSERT_EQ(writer.start(LOCK_HOLDER_PATH, held, "claim"), "locked");

    EXPECT_EQ(writeNewFileExclusively(folder / "Rock.json", "{}").status, NewFileStatus::done);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held)) << "a live writer's temporary was removed";
    EXPECT_TRUE(fs::exists(otherTarget));
    EXPECT_TRUE(fs::exists(otherShape));

    // In the application's own folders, every target's.
    writer.kill();
    kovani::platform::removeStaleNewFileTemporaries(folder.path());
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(otherTarget));
    EXPECT_TRUE(fs::exists(otherShape));
    EXPECT_EQ(kovani::test::readFile(folder / "Rock.json"), "{}");
}
