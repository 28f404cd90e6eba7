/*
 * Reads a picture's width and height straight from its header bytes and turns the bytes into an
 * image only when those numbers pass. A file goes through a size-limited read, then joins the path
 * for bytes in memory: PNG, GIF and JPEG headers are tried in turn, the pixel count is checked,
 * and the platform decoder runs last. The two decoding functions report failure as a null image,
 * and the refusal text is written only when a size limit is exceeded. No state is kept between
 * calls.
 */
#include "kitdocument/PictureDecoding.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/FileRead.h"
#include "platform/graphics/PictureLoader.h"

namespace kovani
{
namespace
{
std::uint32_t bigEndian32(const unsigned char* p)
{
    // The casts come before the shifts because a byte promotes to int, where a first byte of 0x80
    // or more shifted by 24 would not fit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int bigEndian16(const unsigned char* p)
{
    return (p[0] << 8) | p[1];
}

int littleEndian16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

std::optional<PictureSize> pngSize(const unsigned char* p, std::size_t size)
{
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 of
    // chunk type, then 4 each for width and height.
    if (size < 24 || std::memcmp(p, signature, sizeof signature) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const auto width = bigEndian32(p + 16);
    const auto height = bigEndian32(p + 20);
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return PictureSize{0x7fffffff, 0x7fffffff};
    return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<PictureSize> gifSize(const unsigned char* p, std::size_t size)
{
    if (size < 10 || (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0))
        return std::nullopt;
    return PictureSize{littleEndian16(p + 6), littleEndian16(p + 8)};
}

bool isStartOfFrame(unsigned char marker)
{
    // 0xc4, 0xc8 and 0xcc lie in the same range but are not frame headers, so they carry no
    // picture size.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<PictureSize> jpegSize(const unsigned char* p, std::size_t size)
{
    if (size < 4 || p[0] != 0xff || p[1] != 0xd8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= size)
    {
        if (p[at] != 0xff)
            return std::nullopt;
        const auto marker = p[at + 1];
        if (marker == 0xff)
        {
            ++at; // fill byte
            continue;
        }
        // These markers stand alone without a length field, so only their own two bytes are
        // skipped.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            at += 2;
            continue;
        }
        const auto length = static_cast<std::size_t>(bigEndian16(p + at + 2));
        // The length counts its own two bytes but not the marker's, so a segment at 2 with length
        // 16 leads to 20.
        if (length < 2)
            return std::nullopt;
        if (isStartOfFrame(marker))
        {
            // The width, stored after the height, ends at byte at + 8.
            if (at + 9 > size)
                return std::nullopt;
            return PictureSize{bigEndian16(p + at + 7), bigEndian16(p + at + 5)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}
} // namespace

std::optional<PictureSize> readPictureSize(const void* data, std::size_t size)
{
    if (data == nullptr)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (auto found = pngSize(bytes, size))
        return found;
    if (auto found = gifSize(bytes, size))
        return found;
    return jpegSize(bytes, size);
}

juce::Image decodePicture(const void* data, std::size_t size, std::string* refusal)
{
    const auto pictureSize = readPictureSize(data, size);
    if (!pictureSize)
        return {};
    // Multiplied in 64 bits, since 50000 x 50000 already overflows int. 8000 x 6000 gives
    // 48,000,000 and passes; 10000 x 6000 gives 60,000,000 and is refused.
    const auto pixels = std::int64_t(pictureSize->width) * std::int64_t(pictureSize->height);
    if (pixels > maxPicturePixels)
    {
        if (refusal != nullptr)
            *refusal = fmt::format("The picture is {} x {} pixels; pictures of at most {} megapixels can be used.",
                                   pictureSize->width, pictureSize->height, maxPicturePixels / 1'000'000);
        return {};
    }
    // A zero side gives a product of 0, which passes the limit above.
    if (pictureSize->width <= 0 || pictureSize->height <= 0)
        return {};

    // Not JUCE's loaders: they crash on some truncated pictures.
    return platform::decodePictureBytes(data, size, maxPicturePixels);
}

juce::Image decodePictureFile(const std::filesystem::path& file, std::string* refusal)
{
    // Opened without blocking and checked on the open file: a FIFO or a device is refused at once.
    const auto content = platform::readRegularFile(file, maxPictureFileBytes);
    if (content.problem == platform::FileReadProblem::tooLarge)
    {
        if (refusal != nullptr)
            *refusal = fmt::format("The picture file is larger than {} MB.", maxPictureFileBytes / (1024 * 1024));
        return {};
    }
    if (content.problem != platform::FileReadProblem::none || content.bytes.empty())
        return {};
    return decodePicture(content.bytes.data(), content.bytes.size(), refusal);
}
} // namespace kovani
