#include "sound/OggChain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace
{
// A page header: "OggS", version, flags, granule (8), serial (4), sequence (4), checksum
// (4), the number of segments and their sizes.
constexpr std::size_t pageHeaderBytes = 27;
constexpr std::uint8_t firstPageFlag = 0x02;
// The fields of a Vorbis identification header the reader takes: packet type 1,
// "vorbis", the version (4 bytes), the channels (1) and the rate (4, little-endian).
constexpr std::string_view identification("\x01vorbis", 7);
constexpr std::size_t identificationFields = 16;
// What one page can span: its header, 255 segment sizes and 255 segments of 255 bytes.
constexpr std::size_t mostPageBytes = pageHeaderBytes + 255 + 255 * 255;
constexpr std::size_t windowBytes = 1 << 20;

struct StreamKind
{
    int channels = 0;
    std::uint32_t rate = 0;
    bool operator==(const StreamKind&) const = default;
};

std::string kindText(const StreamKind& kind)
{
    return fmt::format("{} channel{} at {} Hz", kind.channels, kind.channels == 1 ? "" : "s", kind.rate);
}

enum class PageStart
{
    other,
    vorbisStream,
    cutHeader, // the first page of a stream too short to hold the fields of its header
};

// What the bytes at a "OggS" begin, given at least what one page can span after it (or
// the rest of the stream).
PageStart readPageStart(std::string_view at, StreamKind& kind)
{
    if (at.size() < pageHeaderBytes || at[4] != 0 || (static_cast<std::uint8_t>(at[5]) & firstPageFlag) == 0)
        return PageStart::other;
    const std::size_t segments = static_cast<std::uint8_t>(at[26]);
    if (at.size() < pageHeaderBytes + segments)
        return PageStart::other;
    std::size_t bodyBytes = 0;
    for (std::size_t i = 0; i < segments; ++i)
        bodyBytes += static_cast<std::uint8_t>(at[pageHeaderBytes + i]);
    const auto body = at.substr(pageHeaderBytes + segments, bodyBytes);
    if (body.size() < bodyBytes)
        return PageStart::other; // cut by the end of the stream: no page
    if (body.size() < identificationFields)
        return body.empty() || body[0] == identification[0] ? PageStart::cutHeader : PageStart::other;
    if (body.substr(0, identification.size()) != identification)
        return PageStart::other;
    kind.channels = static_cast<std::uint8_t>(body[11]);
    kind.rate = 0;
    for (int i = 3; i >= 0; --i)
        kind.rate = (kind.rate << 8) | static_cast<std::uint8_t>(body[12 + static_cast<std::size_t>(i)]);
    return PageStart::vorbisStream;
}
} // namespace

std::string oggChainProblem(juce::InputStream& stream, const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    std::optional<StreamKind> first;
    int streams = 0;
    std::vector<char> window(windowBytes + mostPageBytes);
    // Each window is scanned for the pages that begin in its first windowBytes bytes.
    for (juce::int64 base = 0;; base += static_cast<juce::int64>(windowBytes))
    {
        if (!stream.setPosition(base))
            break;
        const int got = stream.read(window.data(), static_cast<int>(window.size()));
        if (got <= 0)
            break;
        const std::string_view bytes(window.data(), static_cast<std::size_t>(got));
        const auto scanned = std::min(bytes.size(), windowBytes);
        for (auto at = bytes.find("OggS"); at < scanned; at = bytes.find("OggS", at + 1))
        {
            StreamKind kind;
            const auto start = readPageStart(bytes.substr(at), kind);
            if (start == PageStart::cutHeader)
                return fmt::format("{} is damaged: an Ogg stream in it begins without its identification header.",
                                   path);
            if (start != PageStart::vorbisStream)
                continue;
            if (++streams > maxChainedOggStreams)
                return fmt::format("{} chains more than {} Ogg Vorbis streams; Studio reads a chain of at most {}.",
                                   path, maxChainedOggStreams, maxChainedOggStreams);
            if (!first.has_value())
                first = kind;
            else if (!(kind == *first))
                return fmt::format("{} chains Ogg Vorbis streams of different kinds (stream 1: {}; stream {}: {}); "
                                   "Studio reads chained streams only when all have the same channels and rate.",
                                   path, kindText(*first), streams, kindText(kind));
        }
        if (bytes.size() <= windowBytes)
            break;
    }
    return {};
}
