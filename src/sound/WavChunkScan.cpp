#include "sound/WavChunkScan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "sound/AudioFileBounds.h"
#include "sound/ChunkFile.h"

namespace
{
std::uint32_t littleEndian(const char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

std::uint64_t littleEndian64(const char* bytes)
{
    return std::uint64_t{littleEndian(bytes, 4)} | std::uint64_t{littleEndian(bytes + 4, 4)} << 32;
}

std::vector<std::uint8_t> littleEndianBytes(std::uint64_t value, int count = 8)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

// The sizes a writer that cannot seek back (sox to a pipe, a streaming recorder) leaves in
// a "data" chunk: its audio runs to the end of the file.
bool isPlaceholderSize(std::uint64_t size)
{
    return size == 0xffffffff || size == 0x7ffff000;
}

// The chunks the framework's reader copies into memory whole and turns into strings or XML.
bool isCopiedMetadata(std::string_view id)
{
    return id == "bext" || id == "smpl" || id == "inst" || id == "INST" || id == "cue " || id == "LIST" ||
           id == "Trkn" || id == "iXML" || id == "axml";
}

// The reader stops at an empty chunk of any name but these.
bool isReadByName(std::string_view id)
{
    return isCopiedMetadata(id) || id == "fmt " || id == "data" || id == "acid";
}

// Whether the framework's reader keeps within a "LIST" chunk of labels ("adtl"),
// given the chunk's bytes. It walks the entries to the chunk's padded end; the text
// of a "labl" or "note" entry shorter than 4 bytes, or of an "ltxt" entry shorter than
// 20, is read up to the end of the file, the text of an entry running past the chunk
// is read past it, and an entry header cut by the end of the file is read for ever.
bool labelsStayInTheirChunk(std::string_view list)
{
    const std::size_t paddedEnd = list.size() + (list.size() & 1);
    for (std::size_t at = 4; at < paddedEnd;)
    {
        if (list.size() < 8 || at > list.size() - 8)
            return false;
        const auto id = list.substr(at, 4);
        const std::uint64_t length = littleEndian(list.data() + at + 4, 4);
        const std::size_t fields = id == "labl" || id == "note" ? 4 : id == "ltxt" ? 20 : 0;
        if (fields > 0 && (length < fields || length > list.size() - at - 8))
            return false;
        // Other entries are skipped unread, by a size the reader pads in 32 bits (0xFFFFFFFF
        // pads to 0) and adds to its 64-bit position: every entry moves on by 8 bytes at least.
        at += 8 + std::size_t{static_cast<std::uint32_t>(length + (length & 1))};
    }
    return true;
}

// At most how many entries the framework's reader turns one by one into text for a
// chunk of this size: cue points and loops take 24 bytes each, labels 12 at least, and
// each information item 8 at least.
std::uint64_t entriesAtMost(std::string_view id, std::string_view listType, std::uint64_t size)
{
    if (id == "cue " || id == "smpl")
        return size / 24;
    if (id == "LIST" && listType == "adtl")
        return size / 12;
    if (id == "LIST" && (listType == "INFO" || listType == "info"))
        return size / 8;
    return 0;
}

bool isOggTag(std::uint32_t tag)
{
    return tag == 0x674f || tag == 0x6750 || tag == 0x6751 || tag == 0x676f || tag == 0x6770 || tag == 0x6771;
}

// How the samples of a WAV format the reader does not decode are stored.
std::string encodingOf(std::uint32_t tag)
{
    switch (tag)
    {
    case 0x0002: return "is compressed as Microsoft ADPCM";
    case 0x0006: return "is compressed as A-law";
    case 0x0007: return "is compressed as µ-law";
    case 0x0011: return "is compressed as IMA ADPCM";
    case 0x0031: return "is compressed as GSM 6.10";
    case 0x0050: return "is compressed as MPEG audio";
    case 0x0055: return "is compressed as MP3";
    default: return fmt::format("holds audio of WAV format 0x{:04X}, which Studio does not know", tag);
    }
}

// What keeps the reader from the samples of a "fmt " chunk: it reads the fields whatever
// the chunk's size says, and declines a format it does not decode with no word of why.
std::string formatProblem(ChunkFile& file, std::uint64_t body, std::uint64_t size)
{
    if (size < 16)
        return fmt::format("{} is damaged: its \"fmt \" chunk holds {} bytes, too few for the 16 bytes of its fields.",
                           file.path, size);
    std::array<char, 16> format{};
    if (!file.read(body, format.data(), format.size()))
        return {};
    const auto tag = littleEndian(format.data(), 2);
    const auto channels = littleEndian(format.data() + 2, 2);
    const auto bits = littleEndian(format.data() + 14, 2);
    if (channels > maxTrackChannels)
        return fmt::format("{} has {} audio channels; a track can have at most {}.", file.path, channels,
                           maxTrackChannels);
    // Beyond 64 bits the reader divides the byte rate by the sample rate, both as the
    // file gives them: -2^31 by -1 kills the process.
    if (bits > 64)
        return unreadWavDepthProblem(file.path, bits, tag == 3);
    if (isOggTag(tag))
        return {}; // the reader hands the file to the Ogg Vorbis reader
    auto kind = tag;
    if (tag == 0xfffe)
    {
        if (size < 40)
            return fmt::format("{} is damaged: its \"fmt \" chunk holds {} bytes, too few for the 40 bytes of an "
                               "extensible format.",
                               file.path, size);
        // The sub-format's identifier begins with the tag of the plain format.
        std::array<char, 4> subFormat{};
        if (!file.read(body + 24, subFormat.data(), subFormat.size()))
            return {};
        kind = littleEndian(subFormat.data(), 4);
    }
    if (kind != 1 && kind != 3)
        return unreadEncodingProblem(file.path, encodingOf(kind));
    if (bits > 32)
        return unreadWavDepthProblem(file.path, bits, kind == 3);
    return {};
}

// What the reader is given of a file's metadata so far.
struct CopiedMetadata
{
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};

// Checks one chunk the framework's reader reads by name; adds it to hiddenChunks when
// the reader is to go without it, else to copied. False when the file is refused.
bool checkMetadataChunk(ChunkFile& file, std::string_view id, std::uint64_t position, std::uint64_t size,
                        CopiedMetadata& copied, WavChunkScan& scan)
{
    if (!isCopiedMetadata(id))
        return true;
    if (size > maxWavMetadataBytes)
    {
        scan.problem = fmt::format("{} has a \"{}\" chunk of {} bytes; a take's metadata may hold at most {} MB.",
                                   file.path, id, size, maxWavMetadataBytes / (1024 * 1024));
        return false;
    }
    const bool xml = id == "iXML" || id == "axml";
    bool hide = xml && size > 0;
    std::array<char, 4> type{};
    const bool listed = id == "LIST" && size >= 4 && file.read(position + 8, type.data(), type.size());
    const std::string_view listType = listed ? std::string_view(type.data(), type.size()) : std::string_view();
    if (listType == "adtl")
    {
        std::string list(size, '\0');
        hide = !file.read(position + 8, list.data(), list.size()) || !labelsStayInTheirChunk(list);
    }
    // Many entries cost the reader seconds; the application needs none of them.
    const auto entries = entriesAtMost(id, listType, size);
    if (copied.entries + entries > maxWavMetadataEntries)
        hide = true;
    if (hide)
    {
        scan.hiddenChunks.push_back(static_cast<std::int64_t>(position));
        return true;
    }
    copied.entries += entries;
    // Many chunks under the cap would cost as much as one over it.
    copied.bytes += size;
    if (copied.bytes > maxWavMetadataBytes)
    {
        scan.problem =
            fmt::format("{} has {} bytes of metadata in its chunks; a take's metadata may hold at most {} MB.",
                        file.path, copied.bytes, maxWavMetadataBytes / (1024 * 1024));
        return false;
    }
    return true;
}

// The samples as the reader takes them from a "fmt " chunk it decodes (the last it reads);
// its floating-point flag, once set, stays.
// decoded is whether it decodes them at all.
void readFormat(ChunkFile& file, std::uint64_t body, std::uint64_t size, PlainSampleLayout& layout, bool& decoded)
{
    const auto format = file.bytesAt<16>(body);
    const auto tag = littleEndian(format.data(), 2);
    layout.channels = littleEndian(format.data() + 2, 2);
    layout.sampleRate = static_cast<std::int32_t>(littleEndian(format.data() + 4, 4));
    layout.bits = littleEndian(format.data() + 14, 2);
    layout.littleEndian = true;
    layout.unsignedBytes = true;
    decoded = true;
    if (tag == 3)
        layout.floatingPoint = true;
    if (tag != 0xfffe)
        return;
    // The reader decodes the sub-formats it knows by their whole identifier.
    static constexpr std::array<unsigned char, 16> pcm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    static constexpr std::array<unsigned char, 16> ambisonic{0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                             0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};
    static constexpr std::array<unsigned char, 16> floatingPoint{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                                 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    const auto subFormat = file.bytesAt<16>(body + 24);
    const auto is = [&](const std::array<unsigned char, 16>& known)
    { return size >= 40 && std::memcmp(subFormat.data(), known.data(), known.size()) == 0; };
    if (is(floatingPoint))
        layout.floatingPoint = true;
    else if (!is(pcm) && !is(ambisonic))
        decoded = false;
}
} // namespace

WavChunkScan scanWavChunks(const OpenedAudioFile& file)
{
    WavChunkScan scan;
    ChunkFile reader(file);
    std::array<char, 12> riff{};
    if (!reader.read(0, riff.data(), riff.size()) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return scan;
    const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0;
    if (!rf64 && std::memcmp(riff.data(), "RIFF", 4) != 0)
        return scan; // the framework reads no other kind as WAV
    const auto fileSize = reader.size;
    // Where the framework stops reading chunks: the end the RIFF header gives (or, for
    // RF64, the "ds64" chunk), or the end of the file when that comes first.
    std::uint64_t end = rf64 ? 0 : std::uint64_t{littleEndian(riff.data() + 4, 4)} + 8;
    // The reader takes the ds64 sizes as signed: a data size of 2^63 or more is no size,
    // and it skips the "data" chunk by its own 32-bit size to the chunks behind it.
    std::int64_t rf64DataSize = 0;
    std::uint64_t rf64DataSizeOffset = 0;
    CopiedMetadata copied;
    // The samples as the chunks read so far give them.
    PlainSampleLayout samples;
    bool decoded = false;
    std::uint64_t position = riff.size();
    int chunks = 0;
    bool audioFound = false;
    bool formatSeen = false;
    bool audioAfterFormat = false;
    for (bool first = true; (first && rf64) || (position < end && position + 8 <= fileSize); first = false)
    {
        if (++chunks > maxWavChunks)
        {
            scan.problem = fmt::format("{} is damaged: it has more than {} chunks.", reader.path, maxWavChunks);
            return scan;
        }
        std::array<char, 8> header{};
        if (!reader.read(position, header.data(), header.size()))
            return scan;
        const std::string_view id(header.data(), 4);
        std::uint64_t size = littleEndian(header.data() + 4, 4);
        const auto body = position + header.size();
        // sox reads the first "fmt " chunk and the first "data" chunk after it, where the
        // reader would take the last of each: those after are hidden from it.
        if ((id == "fmt " && formatSeen) || (id == "data" && audioAfterFormat))
        {
            if (size > fileSize - body && !audioFound)
            {
                scan.problem =
                    fmt::format("{} is damaged: {}", reader.path, overlongChunkText(reader, position, id, size));
                return scan;
            }
            scan.hiddenChunks.push_back(static_cast<std::int64_t>(position));
            // Read as "JUNK": the reader stops at one of no size, or at the end of the file.
            if (size == 0 || size > fileSize - body)
                return scan;
            position = body + size + (size & 1);
            continue;
        }
        if (id == "data")
        {
            audioAfterFormat = formatSeen;
            if (rf64 && rf64DataSize > 0)
            {
                // The reader adds the size and its padding to the position in signed 64 bits.
                if (static_cast<std::uint64_t>(rf64DataSize) >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - body - 1)
                {
                    scan.problem = fmt::format("{} is damaged: its \"ds64\" chunk gives an audio size of {} bytes, "
                                               "but the file holds only {} bytes.",
                                               reader.path, rf64DataSize, fileSize);
                    return scan;
                }
                size = static_cast<std::uint64_t>(rf64DataSize);
            }
            else if (rf64 && size != 0xffffffff && scan.patches.empty())
            {
                scan.patches.push_back({static_cast<std::int64_t>(rf64DataSizeOffset), std::vector<std::uint8_t>(8, 0),
                                        littleEndianBytes(size)});
            }
            // The reader takes the size the ds64 chunk gives, as patched.
            std::int64_t dataBytes = static_cast<std::int64_t>(size);
            if (rf64 && rf64DataSize <= 0)
                dataBytes = scan.patches.empty()
                                ? rf64DataSize
                                : static_cast<std::int64_t>(
                                      littleEndian64(reinterpret_cast<const char*>(scan.patches.front().value.data())));
            // A placeholder size, or one running past the end by less than the file holds
            // (the file cut within its last frames): the audio runs to the end of the file,
            // whole frames only, as sox reads it. The reader is given that size.
            if (!rf64 && size > fileSize - body &&
                (isPlaceholderSize(size) ||
                 (samples.frameBytes() > 0 &&
                  size / static_cast<std::uint64_t>(samples.frameBytes()) * samples.frameBytes() <= fileSize)))
            {
                size = fileSize - body;
                dataBytes = static_cast<std::int64_t>(size);
                scan.patches.push_back({static_cast<std::int64_t>(position + 4), std::vector<std::uint8_t>(4, 0),
                                        littleEndianBytes(size, 4)});
            }
            samples.dataStart = static_cast<std::int64_t>(body);
            samples.frames = decoded && samples.frameBytes() > 0 ? dataBytes / samples.frameBytes() : 0;
            scan.layout = samples;
            // Audio claimed beyond the end is reported with the samples' own bounds.
            if (size > fileSize - body)
                return scan;
            audioFound = true;
        }
        else if (size > fileSize - body && audioFound && !isReadByName(id) && id != "ds64")
        {
            // The reader skips a chunk it does not read to the end of the file and stops
            // there, its audio read, as after a "data" chunk of odd size without its pad byte.
            return scan;
        }
        else if (size > fileSize - body)
        {
            scan.problem = fmt::format("{} is damaged: {}", reader.path, overlongChunkText(reader, position, id, size));
            return scan;
        }
        if (!checkMetadataChunk(reader, id, position, size, copied, scan))
            return scan;
        if (id == "ds64" && rf64 && first)
        {
            std::array<char, 16> sizes{};
            if (size < 28 || !reader.read(body, sizes.data(), sizes.size()))
                return scan;
            end = littleEndian64(sizes.data()) + 8;
            rf64DataSize = static_cast<std::int64_t>(littleEndian64(sizes.data() + 8));
            rf64DataSizeOffset = body + 8;
        }
        else if (first && rf64)
        {
            return scan; // the framework reads no RF64 without its "ds64" chunk
        }
        else if (id == "fmt ")
        {
            scan.problem = formatProblem(reader, body, size);
            scan.oggVorbis = isOggTag(littleEndian(reader.bytesAt<2>(body).data(), 2));
            // The framework hands the file to its Ogg reader at the first such chunk.
            if (!scan.problem.empty() || scan.oggVorbis)
                return scan;
            readFormat(reader, body, size, samples, decoded);
            formatSeen = true;
            if (scan.layout.has_value())
            {
                // A format after the audio changes all but its length.
                const auto frames = scan.layout->frames;
                const auto start = scan.layout->dataStart;
                scan.layout = samples;
                scan.layout->frames = frames;
                scan.layout->dataStart = start;
            }
        }
        else if (size == 0 && !isReadByName(id))
        {
            return scan; // the framework reads no further
        }
        position = body + size + (size & 1);
    }
    return scan;
}
