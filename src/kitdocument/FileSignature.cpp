#include "kitdocument/FileSignature.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>

namespace kitdocument
{
namespace
{
using Header = std::array<char, 12>;

// The first bytes of an open file, whatever its position; shorter files leave the rest zero.
Header readHeader(int fd)
{
    Header header{};
    std::size_t filled = 0;
    while (filled < header.size())
    {
        const auto count = ::pread(fd, header.data() + filled, header.size() - filled, static_cast<off_t>(filled));
        if (count <= 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    return header;
}

// The first bytes of the file; shorter files leave the rest zero.
Header readHeader(const std::filesystem::path& file)
{
    // Without blocking, and only a regular file: a FIFO named as a picture must not hang the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info
    {
    };
    Header header{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        header = readHeader(fd);
    ::close(fd);
    return header;
}

bool startsWith(const Header& header, std::string_view bytes, std::size_t offset = 0)
{
    return std::string_view(header.data() + offset, bytes.size()) == bytes;
}
} // namespace

bool hasPictureSignature(const std::filesystem::path& file)
{
    const auto header = readHeader(file);
    return startsWith(header, "\x89PNG\r\n\x1a\n") || startsWith(header, "\xFF\xD8\xFF") ||
           startsWith(header, "GIF87a") || startsWith(header, "GIF89a");
}

namespace
{
bool isAudioHeader(const Header& header)
{
    const bool wave = (startsWith(header, "RIFF") || startsWith(header, "RF64") || startsWith(header, "BW64")) &&
                      startsWith(header, "WAVE", 8);
    const bool aiff = startsWith(header, "FORM") && (startsWith(header, "AIFF", 8) || startsWith(header, "AIFC", 8));
    return wave || aiff || startsWith(header, "fLaC") || startsWith(header, "OggS");
}
} // namespace

bool hasAudioSignature(int openFile)
{
    return isAudioHeader(readHeader(openFile));
}
} // namespace kitdocument
