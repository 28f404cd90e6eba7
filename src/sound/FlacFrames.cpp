#include "sound/FlacFrames.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace
{
// Metadata blocks followed at most, as in the length scan.
constexpr int mostMetadataBlocks = 4096;
// How many frames a damaged one may hide from the walk before the next it follows.
constexpr std::uint64_t mostSkippedFrames = 64;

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

struct FrameHeader
{
    bool variableBlocks = false;
    std::uint64_t number = 0; // the frame's number, or its first sample's with variable blocks
    std::uint32_t blockSize = 0;
    unsigned bits = 0; // 0 where the header leaves the depth to the stream information
    bool knownBits = true;
};

// The frame header at bytes, checked by its checksum; nothing when there is none.
std::optional<FrameHeader> frameHeaderAt(const unsigned char* bytes, std::size_t available)
{
    if (available < 6 || bytes[0] != 0xff || (bytes[1] & 0xfe) != 0xf8 || (bytes[3] & 1) != 0)
        return std::nullopt;
    const unsigned blockCode = bytes[2] >> 4;
    const unsigned rateCode = bytes[2] & 0x0f;
    const unsigned sizeCode = (bytes[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || (bytes[3] >> 4) > 10)
        return std::nullopt;
    FrameHeader header;
    header.variableBlocks = (bytes[1] & 1) != 0;
    // The number, coded as UTF-8 is, in up to 7 bytes.
    std::size_t at = 4;
    const unsigned first = bytes[at++];
    int following = 0;
    if (first < 0x80)
        header.number = first;
    else if ((first & 0xe0) == 0xc0)
        header.number = first & 0x1f, following = 1;
    else if ((first & 0xf0) == 0xe0)
        header.number = first & 0x0f, following = 2;
    else if ((first & 0xf8) == 0xf0)
        header.number = first & 0x07, following = 3;
    else if ((first & 0xfc) == 0xf8)
        header.number = first & 0x03, following = 4;
    else if ((first & 0xfe) == 0xfc)
        header.number = first & 0x01, following = 5;
    else if (first == 0xfe)
        following = 6;
    else
        return std::nullopt;
    const std::size_t extra = (blockCode == 6   ? 1
                               : blockCode == 7 ? 2
                                                : 0) +
                              (rateCode == 12                     ? 1
                               : rateCode == 13 || rateCode == 14 ? 2
                                                                  : 0);
    if (available < at + static_cast<std::size_t>(following) + extra + 1)
        return std::nullopt;
    for (int i = 0; i < following; ++i, ++at)
    {
        if ((bytes[at] & 0xc0) != 0x80)
            return std::nullopt;
        header.number = header.number << 6 | (bytes[at] & 0x3f);
    }
    if (blockCode == 1)
        header.blockSize = 192;
    else if (blockCode <= 5)
        header.blockSize = 576u << (blockCode - 2);
    else if (blockCode == 6)
        header.blockSize = bytes[at] + 1u;
    else if (blockCode == 7)
        header.blockSize = (bytes[at] << 8 | bytes[at + 1]) + 1u;
    else
        header.blockSize = 256u << (blockCode - 8);
    at += extra;
    if (crc8(bytes, at) != bytes[at])
        return std::nullopt;
    constexpr std::array<unsigned, 8> depths{0, 8, 12, 0, 16, 20, 24, 0};
    header.bits = depths[sizeCode];
    header.knownBits = sizeCode != 3 && sizeCode != 7;
    return header;
}

// The file read a block at a time, in order or by jumps: a file mapped into memory would
// kill the process if another program shortened it meanwhile.
class Window
{
public:
    // The length is taken once: the stream asks the file system at each call.
    explicit Window(const OpenedAudioFile& file) : in(file), length(in.openedOk() ? in.getTotalLength() : 0) {}

    bool opened() { return in.openedOk(); }
    std::int64_t size() const { return length; }

    // The bytes from position on, as many as are at hand (at least longest, unless the
    // file ends sooner); count says how many.
    const unsigned char* at(std::int64_t position, std::size_t& count)
    {
        const auto end = start + static_cast<std::int64_t>(filled);
        if (position < start || position > end || (end - position < longest && end < size()))
        {
            start = position;
            filled = 0;
            if (in.setPosition(position))
                filled = static_cast<std::size_t>(std::max(0, in.read(buffer.data(), static_cast<int>(buffer.size()))));
        }
        count = static_cast<std::size_t>(start + static_cast<std::int64_t>(filled) - position);
        return buffer.data() + (position - start);
    }

    // The longest frame header, and more than any field read at once.
    static constexpr std::int64_t longest = 32;

private:
    AudioFileStream in;
    std::int64_t length;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 20);
    std::int64_t start = 0;
    std::size_t filled = 0;
};

// Where the frames begin and the depth the stream information gives; nothing when the
// metadata cannot be followed.
struct StreamStart
{
    std::int64_t frames = 0;
    unsigned bits = 0;
};

// The first place from position on where the bytes begin with text; -1 when none does.
std::int64_t find(Window& file, std::int64_t position, std::string_view text)
{
    for (std::size_t count = 0;; position += static_cast<std::int64_t>(count - text.size() + 1))
    {
        const auto* bytes = file.at(position, count);
        if (count < text.size())
            return -1;
        const std::string_view window(reinterpret_cast<const char*>(bytes), count);
        if (const auto found = window.find(text); found != std::string_view::npos)
            return position + static_cast<std::int64_t>(found);
    }
}

std::optional<StreamStart> streamStart(Window& file)
{
    // The decoder skips ID3v2 tags and anything else before the stream marker.
    const auto marker = find(file, 0, "fLaC");
    if (marker < 0)
        return std::nullopt;
    std::int64_t position = marker + 4;
    StreamStart start;
    for (int block = 0; block < mostMetadataBlocks; ++block)
    {
        std::size_t count = 0;
        const auto* head = file.at(position, count);
        if (count < 4)
            return std::nullopt;
        const std::int64_t length = std::int64_t{head[1]} << 16 | std::int64_t{head[2]} << 8 | head[3];
        if ((head[0] & 0x7f) == 0 && length >= 18 && count >= 4 + 18)
            start.bits = ((head[4 + 12] & 1u) << 4 | head[4 + 13] >> 4) + 1;
        const bool last = (head[0] & 0x80) != 0;
        position += 4 + length;
        if (last)
        {
            start.frames = position;
            return start.bits == 0 ? std::nullopt : std::optional(start);
        }
    }
    return std::nullopt;
}

// Whether a header found after previous is the frame that follows it, or one of the
// next few when a damaged frame lies between: a chance pattern in the audio is neither.
bool follows(const FrameHeader& next, const FrameHeader& previous)
{
    if (next.variableBlocks != previous.variableBlocks)
        return false;
    const auto step = previous.variableBlocks ? std::uint64_t{previous.blockSize} : 1;
    return next.number >= previous.number + step && next.number <= previous.number + step * mostSkippedFrames;
}
} // namespace

std::string flacFrameDepthProblem(const OpenedAudioFile& file)
{
    Window in(file);
    if (!in.opened())
        return {};
    const auto start = streamStart(in);
    if (!start.has_value())
        return {};
    std::optional<FrameHeader> previous;
    for (std::int64_t at = start->frames; at < in.size();)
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
        const auto header = frameHeaderAt(bytes, count);
        // The first frame is the one the metadata ends at, or the first of the stream.
        const bool first =
            !previous.has_value() && (at == start->frames || (header.has_value() && header->number == 0));
        if (!header.has_value() || (previous.has_value() ? !follows(*header, *previous) : !first))
        {
            ++at;
            continue;
        }
        if (header->knownBits && header->bits != 0 && header->bits != start->bits)
            return fmt::format("{} is damaged: its frames hold {}-bit samples, but its stream information gives {} "
                               "bits per sample.",
                               file.getFullPathName().toStdString(), header->bits, start->bits);
        previous = header;
        at += 6;
    }
    return {};
}
