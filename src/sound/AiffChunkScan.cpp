#include "sound/AiffChunkScan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "sound/AudioFileBounds.h"
#include "sound/ChunkFile.h"

namespace
{
std::uint32_t bigEndian(const char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// A 16-bit field as the reader takes it: signed, then widened to an unsigned 32 bits.
std::uint32_t widenedShort(const char* bytes)
{
    return static_cast<std::uint32_t>(static_cast<std::int16_t>(bigEndian(bytes, 2)));
}

// The chunks the framework's reader parses into metadata.
bool isParsedMetadata(std::string_view id)
{
    return id == "MARK" || id == "COMT" || id == "INST" || id == "basc" || id == "cate";
}

// What the reader knows once it has walked the chunks.
struct Header
{
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint16_t storedChannels = 0;
    std::uint16_t storedBits = 0;
    std::int64_t frames = 0;
    std::optional<int> bytesPerFrame; // unset (uninitialised in the reader) before a "COMM"
    std::uint32_t sampleRate = 0;
    bool floatingPoint = false; // never cleared by a later "COMM", as in the reader
    bool hasSound = false;
    std::int64_t soundOffset = 0;
    // Where the samples start: after the offset and block size fields of the last "SSND".
    std::int64_t soundStart = 0;
    // The bytes of samples that "SSND" claims, after those fields and the offset.
    std::int64_t soundBytes = 0;
    int commonChunks = 0;
    int soundChunks = 0;
    // Where the frame count of the "COMM" chunk is.
    std::int64_t framesField = 0;
    bool littleEndian = false;
    // The first chunk claiming more than the file holds: the reader skips past the end.
    std::string overlongChunk;
};

std::string depthProblem(const std::string& path, const Header& header)
{
    if (header.floatingPoint)
        return header.bits == 32 ? std::string{}
                                 : fmt::format("{} has floating-point samples of {} bits, a depth Studio cannot read; "
                                               "it reads floating-point AIFF files of 32 bits per sample.",
                                               path, header.storedBits);
    if (header.bits == 8 || header.bits == 16 || header.bits == 24 || header.bits == 32)
        return {};
    return fmt::format("{} has samples of {} bits, a depth Studio cannot read; it reads AIFF files of 8, 16, 24 or 32 "
                       "bits per sample.",
                       path, header.storedBits);
}

std::string rateRange()
{
    return fmt::format("Studio reads audio files of {} to {} Hz.", minAiffSampleRate, maxAiffSampleRate);
}

// The sentence refusing a sample rate the reader stops at, from its 80 bits of extended
// precision: a sign, 15 bits of exponent and 64 of mantissa.
std::string unreadRateProblem(const std::string& path, const unsigned char* rate)
{
    const int exponent = (rate[0] & 0x7f) << 8 | rate[1];
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = mantissa << 8 | rate[i];
    if (exponent == 0x7fff && (mantissa << 1) != 0)
        return fmt::format("{} has a sample rate that is not a number; {}", path, rateRange());
    if (exponent == 0x7fff)
        return fmt::format("{} has an infinite sample rate; {}", path, rateRange());
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63) * ((rate[0] & 0x80) ? -1 : 1);
    return fmt::format("{} has a sample rate of {} Hz; {}", path, value, rateRange());
}

// The sentence refusing an AIFF-C file whose samples the reader does not decode.
std::string unreadCompressionProblem(const std::string& path, std::string_view type)
{
    if (type == "ulaw" || type == "ULAW")
        return unreadEncodingProblem(path, "is compressed as µ-law");
    if (type == "alaw" || type == "ALAW")
        return unreadEncodingProblem(path, "is compressed as A-law");
    if (type == "ima4")
        return unreadEncodingProblem(path, "is compressed as IMA ADPCM");
    if (type == "MAC3" || type == "MAC6")
        return unreadEncodingProblem(path, fmt::format("is compressed as {}", type));
    if (type == "fl64" || type == "FL64")
        return fmt::format("{} has floating-point samples of 64 bits, a depth Studio cannot read; it reads "
                           "floating-point AIFF files of 32 bits per sample.",
                           path);
    return fmt::format("{} stores its samples as \"{}\", which Studio cannot read; an AIFF-C file must store them as "
                       "\"NONE\", \"twos\", \"sowt\" or \"fl32\".",
                       path, printableChunkId(type));
}

// Checks the header the reader would accept. Empty when its samples can be read.
std::string headerProblem(const std::string& path, const Header& header)
{
    if (header.channels > maxTrackChannels)
        return fmt::format("{} has {} audio channels; a track can have at most {}.", path, header.storedChannels,
                           maxTrackChannels);
    if (auto problem = depthProblem(path, header); !problem.empty())
        return problem;
    if (header.sampleRate < minAiffSampleRate || header.sampleRate > maxAiffSampleRate)
        return fmt::format("{} has a sample rate of {} Hz; {}", path, header.sampleRate, rateRange());
    // Without an "SSND" chunk the reader reads from wherever its uninitialised start points.
    if (!header.hasSound && header.frames != 0 && !header.overlongChunk.empty())
        return fmt::format("{} is damaged: {}", path, header.overlongChunk);
    if (!header.hasSound && header.frames != 0)
        return fmt::format("{} is damaged: its header gives {} frames, but it has no \"SSND\" chunk of sound.", path,
                           header.frames);
    if (header.hasSound && header.soundOffset < 0)
        return fmt::format("{} is damaged: its sound starts before its \"SSND\" chunk.", path);
    return {};
}
// sox gives the whole frames the "SSND" chunk holds, within the file, whatever "COMM" says;
// the reader, the fewer of "COMM"'s count and the chunk's size with its fields counted as
// samples. Its "COMM" count is made sox's, unless the chunk claims more than the whole file
// holds, which is refused as such.
void settleSoxLength(Header& header, std::int64_t fileSize, AiffChunkScan& scan)
{
    if (header.commonChunks != 1 || header.soundChunks != 1 || header.soundOffset < 0 ||
        header.bytesPerFrame.value_or(0) <= 0 || header.soundBytes > fileSize)
        return;
    const auto held = std::clamp<std::int64_t>(std::min(header.soundBytes, fileSize - header.soundStart), 0, fileSize);
    const auto frames = held / *header.bytesPerFrame;
    if (frames == header.frames || frames > INT32_MAX)
        return;
    header.frames = frames;
    std::vector<std::uint8_t> count;
    for (int i = 3; i >= 0; --i)
        count.push_back(static_cast<std::uint8_t>(frames >> (8 * i)));
    scan.patches.push_back({header.framesField, std::vector<std::uint8_t>(4, 0), count});
}
} // namespace

AiffChunkScan scanAiffChunks(const OpenedAudioFile& file)
{
    AiffChunkScan scan;
    ChunkFile in(file);
    const auto form = in.bytesAt<12>(0);
    const std::string_view formType(form.data() + 8, 4);
    if (std::memcmp(form.data(), "FORM", 4) != 0 || (formType != "AIFF" && formType != "AIFC"))
        return scan;
    // The reader takes the length of the "FORM" as signed.
    const std::int64_t end = 8 + std::int64_t{static_cast<std::int32_t>(bigEndian(form.data() + 4, 4))};
    const auto fileSize = static_cast<std::int64_t>(in.size);

    Header header;
    bool hasVersion = false;
    bool hasCommon = false;
    int chunks = 0;
    // The walk of the reader, the hidden chunks read as chunks of no interest to it.
    for (std::int64_t position = 12; position < end;)
    {
        if (++chunks > maxAiffChunks)
        {
            scan.problem = fmt::format("{} is damaged: it has more than {} chunks.", in.path, maxAiffChunks);
            return scan;
        }
        const auto name = in.bytesAt<4>(static_cast<std::uint64_t>(position));
        const std::string_view id(name.data(), name.size());
        if (position + 4 > fileSize)
            break; // no name: the reader stops
        // A field cut by the end of the file reads as zeros, the length as well.
        const std::uint32_t length = bigEndian(in.bytesAt<4>(static_cast<std::uint64_t>(position + 4)).data(), 4);
        const auto body = static_cast<std::uint64_t>(position + 8);
        if (header.overlongChunk.empty() && !in.holds(body, length))
            header.overlongChunk = overlongChunkText(in, static_cast<std::uint64_t>(position), id, length);
        if (id == "FVER")
        {
            hasVersion = true;
            const auto version = bigEndian(in.bytesAt<4>(body).data(), 4);
            if (version != 0 && version != 0xa2805140)
                break;
        }
        else if (id == "COMM")
        {
            // The reader leaves a sample rate it cannot read uninitialised.
            if (!in.holds(body, 18))
            {
                scan.problem =
                    fmt::format("{} is damaged: its \"COMM\" chunk is cut short by the end of the file.", in.path);
                return scan;
            }
            hasCommon = true;
            ++header.commonChunks;
            header.framesField = static_cast<std::int64_t>(body) + 2;
            const auto common = in.bytesAt<18>(body);
            header.storedChannels = static_cast<std::uint16_t>(bigEndian(common.data(), 2));
            header.channels = widenedShort(common.data());
            header.frames = static_cast<std::int32_t>(bigEndian(common.data() + 2, 4));
            header.storedBits = static_cast<std::uint16_t>(bigEndian(common.data() + 6, 2));
            header.bits = widenedShort(common.data() + 6);
            header.bytesPerFrame = static_cast<int>((header.channels * header.bits) >> 3);
            const auto* rate = reinterpret_cast<const unsigned char*>(common.data() + 8);
            // The reader stops at a rate of less than 2 or more than 2^30 Hz, before any "SSND".
            if ((rate[0] & 0x80) != 0 || rate[0] != 0x40 || rate[1] > 0x1c)
            {
                scan.problem = unreadRateProblem(in.path, rate);
                return scan;
            }
            header.sampleRate = bigEndian(common.data() + 10, 4) >> (16414 - bigEndian(common.data() + 8, 2));
            header.littleEndian = false;
            if (length > 18)
            {
                const auto type = in.bytesAt<4>(body + 18);
                const std::string_view compression(type.data(), type.size());
                header.littleEndian = compression == "sowt";
                if (compression == "fl32" || compression == "FL32")
                    header.floatingPoint = true;
                else if (compression != "NONE" && compression != "twos" && compression != "sowt")
                {
                    scan.problem = unreadCompressionProblem(in.path, compression);
                    return scan;
                }
            }
        }
        else if (id == "SSND")
        {
            header.hasSound = true;
            header.soundOffset = static_cast<std::int32_t>(bigEndian(in.bytesAt<4>(body).data(), 4));
            header.soundStart = static_cast<std::int64_t>(body) + 8 + header.soundOffset;
            header.soundBytes = std::int64_t{length} - 8 - header.soundOffset;
            ++header.soundChunks;
            // Before any "COMM" the reader's length is still 0, whatever its frame size.
            header.frames = header.bytesPerFrame.value_or(0) > 0
                                ? std::min<std::int64_t>(header.frames, length / *header.bytesPerFrame)
                                : 0;
        }
        else
        {
            if (isParsedMetadata(id))
                scan.hiddenChunks.push_back(position);
            if ((hasVersion && header.hasSound && hasCommon) || position + 8 >= fileSize)
                break;
        }
        const std::int64_t chunkEnd = position + 8 + length;
        position = chunkEnd + (chunkEnd & 1);
    }

    settleSoxLength(header, fileSize, scan);
    // The reader itself declines a file without channels or sample rate.
    if (header.channels > 0 && header.sampleRate > 0)
        scan.problem = headerProblem(in.path, header);
    if (header.hasSound)
        scan.layout = PlainSampleLayout{header.soundStart,
                                        header.frames,
                                        header.channels,
                                        header.bits,
                                        static_cast<double>(header.sampleRate),
                                        header.floatingPoint,
                                        header.littleEndian,
                                        false};
    return scan;
}
