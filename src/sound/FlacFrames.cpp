#include "sound/FlacFrames.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace
{
// Frame headers of another depth tried as frames at most: an encoded take holds none,
// and noise one in tens of megabytes; each try reads at most one frame.
constexpr int mostTriedHeaders = 256;

std::uint8_t crc8(const unsigned char* bytes, std::size_t count)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The depth a frame header at bytes gives, when its checksum holds: 0 where it leaves
// the depth to the stream information. Nothing where no header the decoder could take
// begins; it takes no header this passes over, and judges those it passes itself.
std::optional<unsigned> headerDepthAt(const unsigned char* bytes, std::size_t available)
{
    if (available < 6 || bytes[0] != 0xff || (bytes[1] & 0xfe) != 0xf8 || (bytes[3] & 1) != 0)
        return std::nullopt;
    const unsigned blockCode = bytes[2] >> 4;
    const unsigned rateCode = bytes[2] & 0x0f;
    const unsigned sizeCode = (bytes[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || (bytes[3] >> 4) > 10 || sizeCode == 3)
        return std::nullopt;
    // The frame's or first sample's number, coded as UTF-8 is, in up to 7 bytes.
    const unsigned first = bytes[4];
    int following = 0;
    while (following < 8 && (first & (0x80u >> following)) != 0)
        ++following;
    if (following == 1 || following == 8)
        return std::nullopt;
    following = std::max(0, following - 1);
    const std::size_t extra = (blockCode == 6   ? 1
                               : blockCode == 7 ? 2
                                                : 0) +
                              (rateCode == 12                     ? 1
                               : rateCode == 13 || rateCode == 14 ? 2
                                                                  : 0);
    std::size_t at = 5;
    if (available < at + static_cast<std::size_t>(following) + extra + 1)
        return std::nullopt;
    for (int i = 0; i < following; ++i, ++at)
        if ((bytes[at] & 0xc0) != 0x80)
            return std::nullopt;
    at += extra;
    if (crc8(bytes, at) != bytes[at])
        return std::nullopt;
    constexpr std::array<unsigned, 8> depths{0, 8, 12, 0, 16, 20, 24, 32};
    return depths[sizeCode];
}

// The stream read a block at a time, in order, from where the frames begin.
class Window
{
public:
    explicit Window(juce::InputStream& input) : in(input) {}

    // The bytes from position on, as many as are at hand (at least longest, unless the
    // stream ends sooner); count says how many.
    const unsigned char* at(std::int64_t position, std::size_t& count)
    {
        const auto end = start + static_cast<std::int64_t>(filled);
        if (position < start || position > end || (end - position < longest && filled == buffer.size()))
        {
            start = position;
            filled = 0;
            if (in.setPosition(position))
                filled = static_cast<std::size_t>(std::max(0, in.read(buffer.data(), static_cast<int>(buffer.size()))));
        }
        count = static_cast<std::size_t>(start + static_cast<std::int64_t>(filled) - position);
        return buffer.data() + (position - start);
    }

    // The longest frame header.
    static constexpr std::int64_t longest = 16;

private:
    juce::InputStream& in;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 20);
    std::int64_t start = 0;
    std::size_t filled = 0;
};
} // namespace

std::string flacFrameDepthProblem(FlacWalk& walk, const std::string& path)
{
    const auto& informations = walk.streamInformation();
    if (!walk.reachedFrames() || informations.empty())
        return {};
    const unsigned streamBits = informations.back().bits;
    Window in(walk.stream);
    int tried = 0;
    // Every place the decoder may take a frame from: reading on from the metadata, or
    // searching from wherever a seek lands.
    for (std::int64_t at = walk.firstFrame(); at < walk.streamLength();)
    {
        std::size_t count = 0;
        const auto* bytes = in.at(at, count);
        if (count == 0)
            break;
        const void* found = std::memchr(bytes, 0xff, count);
        if (found == nullptr)
        {
            at += static_cast<std::int64_t>(count);
            continue;
        }
        at += static_cast<const unsigned char*>(found) - bytes;
        bytes = in.at(at, count);
        const auto depth = headerDepthAt(bytes, count);
        if (depth.has_value() && *depth != 0 && *depth != streamBits)
        {
            if (++tried > mostTriedHeaders)
                return fmt::format("{} is damaged: more than {} of its frame headers give another sample size than "
                                   "its stream information.",
                                   path, mostTriedHeaders);
            if (const auto decoded = walk.frameDepthAt(at); decoded.has_value() && *decoded != streamBits)
                return fmt::format("{} is damaged: its frames hold {}-bit samples, but its stream information gives {} "
                                   "bits per sample.",
                                   path, *decoded, streamBits);
        }
        ++at;
    }
    return {};
}
