#include "platform/ExclusivePublish.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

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
