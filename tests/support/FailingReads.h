#pragma once

#include <cstdint>
#include <filesystem>

namespace kovani::test
{
// Reads of one file that fail as a failing disk fails them. While an object lives, every
// pread, pread64 or read of the file it names (by its device and inode, through any
// descriptor) that reaches byte from or beyond fails with EIO; other files read as ever.
// The executable that links this defines those calls itself, each handing on to the
// system's own. One object at a time.
class FailingReads
{
public:
    FailingReads(const std::filesystem::path& file, std::int64_t from);
    ~FailingReads();
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

    // How many reads have failed since it was made.
    static int failed();
};
} // namespace kovani::test
