#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileRead.h"
#include "support/TempFolder.h"

namespace
{
using kovani::platform::FileReadProblem;
using kovani::platform::readRegularFile;
using kovani::test::TempFolder;
namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimitAndNeverBlocks)
{
    TempFolder folder;
    kovani::test::writeFile(folder / "kit.json", "{\"a\": 1}");
    kovani::test::writeFile(folder / "full.json", std::string(100, 'x'));
    kovani::test::writeFile(folder / "over.json", std::string(101, 'x'));
    fs::create_directory(folder / "folder.json");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.json");
    fs::create_symlink(folder / "kit.json", folder / "link.json");

    struct Case
    {
        const char* name;
        FileReadProblem problem;
        std::string bytes;
    };
    for (const auto& c : {
             Case{"kit.json", FileReadProblem::none, "{\"a\": 1}"},
             Case{"link.json", FileReadProblem::none, "{\"a\": 1}"},
             Case{"full.json", FileReadProblem::none, std::string(100, 'x')},
             Case{"over.json", FileReadProblem::tooLarge, ""},
             Case{"missing.json", FileReadProblem::cannotOpen, ""},
             Case{"folder.json", FileReadProblem::notRegularFile, ""},
             Case{"fifo.json", FileReadProblem::notRegularFile, ""},
             Case{"zero.json", FileReadProblem::notRegularFile, ""},
         })
    {
        const auto content = readRegularFile(folder / c.name, 100);
        EXPECT_EQ(content.problem, c.problem) << c.name;
        EXPECT_EQ(content.bytes, c.bytes) << c.name;
    }
}

TEST(ReadRegularFile, AHugeFileIsRefusedFromItsSize)
{
    TempFolder folder;
    // Sparse: 2 GiB that would take seconds and all the memory to read.
    kovani::test::writeFile(folder / "huge.json", "{}");
    fs::resize_file(folder / "huge.json", std::uintmax_t{2} << 30);
    const auto content = readRegularFile(folder / "huge.json", kovani::platform::maxDocumentBytes);
    EXPECT_EQ(content.problem, FileReadProblem::tooLarge);
    EXPECT_EQ(
        kovani::platform::describeFileReadProblem(content.problem, "huge.json", kovani::platform::maxDocumentBytes),
        "huge.json is larger than 64 MB.");
}
} // namespace
