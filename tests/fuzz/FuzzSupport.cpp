/*
 * Gives the harnesses one scratch folder per process and writes their input files. The first call
 * of scratchFolder makes the folder, and later calls return the same path. A folder that cannot be
 * made or a write seen to fail ends in fail, which does not return.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace kovani::fuzz
{
namespace
{
std::filesystem::path makeScratchFolder()
{
    // Memory-backed when the machine has it: the harnesses write files on every input.
    std::string pattern =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm/kovani-fuzz-XXXXXX" : "/tmp/kovani-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, so pattern holds the real
    // path from here on.
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("a scratch folder can be made");
    std::atexit(
        []
        {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
    return pattern;
}
} // namespace

const std::filesystem::path& scratchFolder()
{
    static const auto folder = makeScratchFolder();
    return folder;
}

void writeBytes(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream)
        fail("the scratch file " + file.string() + " can be written");
}

void fail(const std::string& property)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", property.c_str());
    std::fflush(stderr);
    // abort runs no exit handlers, so the scratch folder stays on disk after a broken property.
    std::abort();
}
} // namespace kovani::fuzz
