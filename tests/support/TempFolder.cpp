/*
 * Gives tests a temporary folder that lives as long as its object, and helpers to write, mark,
 * read and count files. Writing throws on failure, while reading gives an empty string.
 */
#include "support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "platform/SaveTemporaries.h"

namespace kovani::test
{
TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so pattern holds the
    // real path afterwards.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kovani-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    root = pattern;
}

TempFolder::~TempFolder()
{
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
    // Buffered bytes may reach the file only here, so a full disk can show up as late as this; the
    // check has to follow the close.
    stream.close();
    // A fixture that could not be written fails here, not later as a puzzling parse error.
    if (!stream)
        throw std::runtime_error("cannot write the test file " + path.string() + ": " + std::strerror(errno));
}

void writeSaveTemporary(const std::filesystem::path& path, const std::string& bytes)
{
    writeFile(path, bytes);
    // Opened without O_TRUNC, so the bytes just written stay.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool marked = fd >= 0 && kovani::platform::markSaveTemporary(fd);
    if (fd >= 0)
        ::close(fd);
    if (!marked)
        throw std::runtime_error("cannot mark the test file " + path.string() + ": " + std::strerror(errno));
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

std::size_t entryCount(const std::filesystem::path& folder)
{
    // A missing or unreadable folder throws here and does not count as 0.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}
} // namespace kovani::test
