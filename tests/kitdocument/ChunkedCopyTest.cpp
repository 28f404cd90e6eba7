/*
 * Copies real files through copyFileInChunks and checks the result byte for byte, along with the
 * calls made to the chunk hook. writePattern makes a source of a wanted size and sameContent
 * compares it with the copy, both working a megabyte at a time so that sources larger than the
 * request limit never sit in memory whole. One test counts the hook calls, the other throws from
 * the hook.
 */
#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kitdocument/ChunkedCopy.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kitdocument::CopyFailure;
using kitdocument::CopyHooks;
using kitdocument::kernelCopyRequestLimit;

// One random block of 1 MiB is repeated until the size is reached, and the last write is cut to
// what remains. Size 0 skips the loop but still leaves an empty file, because opening the stream
// creates it.
void writePattern(const fs::path& path, std::uintmax_t size)
{
    // Seeding with the size gives the same bytes on each run.
    std::mt19937 random(static_cast<unsigned>(size));
    std::string block(1 << 20, '\0');
    for (auto& c : block)
        c = static_cast<char>(random());
    std::ofstream out(path, std::ios::binary);
    for (std::uintmax_t written = 0; written < size; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), size - written)));
}

bool sameContent(const fs::path& a, const fs::path& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    for (;;)
    {
        // A short read at the end still sets gcount, and the read after it gives 0, which ends the
        // loop. Files of different length differ in gcount at some step.
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
        if (first.gcount() == 0)
            return true;
    }
}
} // namespace

// A file up to the limit is one kernel request; a larger one is copied in requests of
// the limit, with the chunk hook (where saving checks for cancellation) between them.
TEST(ChunkedCopy, WholeFileRequestsWithHooksBetweenLargePieces)
{
    kovani::test::TempFolder temp;
    const std::uintmax_t limit = kernelCopyRequestLimit;
    struct Case
    {
        std::uintmax_t size;
        std::size_t chunks;
    };
    // With 2 * limit + 5 bytes the requests are limit, limit and 5, so the hook runs three times;
    // an empty file needs no request and no hook call.
    for (const auto& [size, chunks] : std::vector<Case>{{0, 0}, {10 << 20, 1}, {limit, 1}, {2 * limit + 5, 3}})
    {
        const auto source = temp / "source.bin";
        const auto copy = temp / "copy.bin";
        writePattern(source, size);
        // The second pass copies onto the file left by the first, so this also covers a
        // destination that already exists.
        for (const bool sizeKnown : {true, false})
        {
            SCOPED_TRACE(std::to_string(size) + (sizeKnown ? " known" : " unknown"));
            std::vector<std::size_t> seen;
            CopyHooks hooks;
            hooks.chunk = [&](std::size_t count) { seen.push_back(count); };
            if (sizeKnown)
                hooks.knownSize = size;
            std::vector<char> buffer(65536);
            ASSERT_EQ(kitdocument::copyFileInChunks(source.string(), copy.string(), buffer, hooks), CopyFailure::none);
            EXPECT_EQ(seen.size(), chunks);
            for (const auto count : seen)
                EXPECT_LE(count, limit);
            EXPECT_EQ(fs::file_size(copy), size);
            EXPECT_TRUE(sameContent(source, copy));
        }
    }
}

TEST(ChunkedCopy, AHookThatThrowsStopsALargeFileWithinIt)
{
    kovani::test::TempFolder temp;
    const auto source = temp / "big.bin";
    writePattern(source, 2 * kernelCopyRequestLimit + 1);
    CopyHooks hooks;
    hooks.chunk = [](std::size_t) { throw std::runtime_error("cancelled"); };
    std::vector<char> buffer(65536);
    EXPECT_THROW(kitdocument::copyFileInChunks(source.string(), (temp / "copy.bin").string(), buffer, hooks),
                 std::runtime_error);
    // The hook throws at its first call, so at most one request has been written. The partial copy
    // stays on disk; file_size would throw if it were gone.
    EXPECT_LE(fs::file_size(temp / "copy.bin"), kernelCopyRequestLimit);
}
