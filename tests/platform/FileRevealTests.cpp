/*
 * Checks that revealing a path starts the given opener with the right folder as one untouched
 * argument. A small shell script takes the file manager's place and writes its first argument to a
 * file, which the test polls for, since the script runs as a separate process.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileReveal.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// A stand-in file manager that records its one argument.
fs::path makeRecorder(const TempFolder& folder)
{
    const auto script = folder / "opener.sh";
    // The argument goes to a ".part" file that is then renamed, so once argument.txt exists its
    // content is complete. No newline is added, which lets the tests compare it exactly.
    writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (folder / "argument.txt").string() +
                          ".part\"\n"
                          "mv \"" +
                          (folder / "argument.txt").string() + ".part\" \"" + (folder / "argument.txt").string() +
                          "\"\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

std::string waitForArgument(const TempFolder& folder)
{
    const auto file = folder / "argument.txt";
    // Up to 200 waits of 10 ms, so about two seconds at most.
    for (int i = 0; i < 200 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readFile(file);
}

TEST(RevealInFileManager, PassesAHostileFolderNameAsOneArgument)
{
    TempFolder folder;
    const auto opener = makeRecorder(folder);
    const auto hostile = folder / "Kits \"$(touch pwned)\" ; rm -rf x; 'quoted' `id`";
    fs::create_directories(hostile);

    ASSERT_TRUE(kovani::platform::revealInFileManager(hostile, opener.string()));
    EXPECT_EQ(waitForArgument(folder), hostile.string());
    // Had a shell expanded the name, the touch inside it would have left this file in its working
    // directory, so both the temporary folder and the test's own directory are checked.
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(RevealInFileManager, AFileRevealsTheFolderHoldingIt)
{
    TempFolder folder;
    const auto opener = makeRecorder(folder);
    writeFile(folder / "reports" / "report.zip", "zip");

    ASSERT_TRUE(kovani::platform::revealInFileManager(folder / "reports" / "report.zip", opener.string()));
    EXPECT_EQ(waitForArgument(folder), (folder / "reports").string());
}

TEST(RevealInFileManager, AMissingOpenerIsReported)
{
    TempFolder folder;
    EXPECT_FALSE(kovani::platform::revealInFileManager(folder.path(), (folder / "no-such-opener").string()));
}
} // namespace
