/*
 * Checks two ways of reading a whole file under a byte limit: by path, where links are followed,
 * and by name inside an open folder, where they are refused. Both report a problem value instead
 * of content for a file that is missing, too large or not regular. The second way works in two
 * steps, opening and then reading into the caller's buffer, so the tests can look at the opened
 * file's status and change the folder in between.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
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
    // This pipe has no writer, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    // The device behind this link never runs out of bytes, so it has to be refused by its type:
    // reading on to the end would not finish.
    fs::create_symlink("/dev/zero", folder / "zero.json");
    fs::create_symlink(folder / "kit.json", folder / "link.json");

    struct Case
    {
        const char* name;
        FileReadProblem problem;
        std::string bytes;
    };
    // The limit is inclusive: with 100 passed below, the file of 100 bytes is read whole and the
    // one of 101 is too large. On a problem the bytes are empty, with no partial content.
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
    // 2 shifted left by 30 is 2147483648 bytes. Growing the file this way adds a hole that reads
    // as zeros, so the test itself writes just two bytes.
    fs::resize_file(folder / "huge.json", std::uintmax_t{2} << 30);
    const auto content = readRegularFile(folder / "huge.json", kovani::platform::maxDocumentBytes);
    EXPECT_EQ(content.problem, FileReadProblem::tooLarge);
    EXPECT_EQ(
        kovani::platform::describeFileReadProblem(content.problem, "huge.json", kovani::platform::maxDocumentBytes),
        "huge.json is larger than 64 MB.");
}

// A file opened by name in an open folder: a link is refused rather than followed, and
// one buffer serves file after file, each read whole and only its own bytes kept.
TEST(OpenedFile, ReadsRegularFilesByNameWithoutFollowingLinks)
{
    TempFolder folder;
    kovani::test::writeFile(folder / "kit.json", "{\"a\": 1}");
    kovani::test::writeFile(folder / "full.json", std::string(100, 'x'));
    kovani::test::writeFile(folder / "over.json", std::string(101, 'x'));
    kovani::test::writeFile(folder / "empty.json", "");
    fs::create_directory(folder / "folder.json");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink(folder / "kit.json", folder / "link.json");
    const kovani::platform::FileDescriptor directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(directory.get(), 0);

    struct Case
    {
        const char* name;
        FileReadProblem problem;
        std::string bytes;
    };
    // Shared by all cases on purpose: the 100 bytes of full.json come first, so the 8 bytes of
    // kit.json after them show that old content is cut off. The failing cases must leave it empty
    // too.
    std::string buffer;
    for (const auto& c : {
             Case{"full.json", FileReadProblem::none, std::string(100, 'x')},
             Case{"kit.json", FileReadProblem::none, "{\"a\": 1}"},
             Case{"empty.json", FileReadProblem::none, ""},
             Case{"over.json", FileReadProblem::tooLarge, ""},
             Case{"link.json", FileReadProblem::cannotOpen, ""},
             Case{"missing.json", FileReadProblem::cannotOpen, ""},
             Case{"folder.json", FileReadProblem::notRegularFile, ""},
             Case{"fifo.json", FileReadProblem::notRegularFile, ""},
         })
    {
        kovani::platform::OpenedFile opened(directory.get(), c.name);
        // The limit is given only to readInto, so for an oversized file the test checks the
        // problem there and not right after opening.
        if (c.problem != FileReadProblem::tooLarge)
            EXPECT_EQ(opened.problem(), c.problem) << c.name;
        EXPECT_EQ(opened.readInto(buffer, 100), c.problem) << c.name;
        EXPECT_EQ(buffer, c.bytes) << c.name;
        if (c.problem == FileReadProblem::none)
            EXPECT_EQ(opened.status().st_size, static_cast<off_t>(c.bytes.size())) << c.name;
    }
}

// The status is the open file's: the file read is the one stamped, even when the name
// is given to another file right after the open.
TEST(OpenedFile, TheStatusIsTheOpenFiles)
{
    TempFolder folder;
    kovani::test::writeFile(folder / "a.json", "first");
    const kovani::platform::FileDescriptor directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    kovani::platform::OpenedFile opened(directory.get(), "a.json");
    // Taken before the rename, while the name still leads to the opened file.
    const auto inode = opened.status().st_ino;
    kovani::test::writeFile(folder / "b.json", "second, longer");
    // The rename replaces the directory entry, and the first file lives on without a name through
    // the open descriptor. Its inode therefore stays in use and cannot be given to the new file,
    // which makes the comparison at the end sound.
    fs::rename(folder / "b.json", folder / "a.json");
    std::string buffer;
    EXPECT_EQ(opened.readInto(buffer, 100), FileReadProblem::none);
    EXPECT_EQ(buffer, "first");
    struct stat now
    {
    };
    ASSERT_EQ(::stat((folder / "a.json").c_str(), &now), 0);
    EXPECT_NE(now.st_ino, inode);
}
} // namespace
