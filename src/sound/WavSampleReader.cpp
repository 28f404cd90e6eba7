#include "sound/WavSampleReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sound/CheckedSampleReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// The framework converts integer samples to float by this factor (2^-31 exactly).
constexpr float integerScale = 1.0f / static_cast<float>(0x7fffffff);
// Bytes read and converted at a time: large enough that the reads cost little, small
// enough to stay in the cache between the read and the conversion.
constexpr std::size_t blockBytes = std::size_t{384} << 10;
// Reads of at least this many samples bypass the cache with their stores.
constexpr std::int64_t streamedSamples = std::int64_t{1} << 18;
// A header with more chunks than this before its end is not a plain WAV.
constexpr int mostChunks = 4096;

std::uint32_t uint32At(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t uint16At(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool isChunk(const unsigned char* bytes, const char* name)
{
    return std::memcmp(bytes, name, 4) == 0;
}

// Reads up to count bytes at offset; fewer only at the end of the file.
std::size_t readAt(const OpenedAudioFile& file, void* destination, std::size_t count, std::int64_t offset)
{
    const auto got = file.read(offset, destination, count);
    if (got < 0)
        file.throwFailure();
    return static_cast<std::size_t>(got);
}

// The sample encodings of the WAVE_FORMAT_EXTENSIBLE header, as GUIDs in file order.
constexpr std::array<unsigned char, 16> pcmSubFormat{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                     0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::array<unsigned char, 16> floatSubFormat{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

std::uint32_t bitsAt(const unsigned char* sample)
{
    std::uint32_t bits = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&bits, sample, 4); // a block has spare bytes after its last sample
    else
        bits = uint32At(sample);
    return bits;
}

// One sample as the framework turns it into a float: the integer in the top bits of an
// int, converted and scaled; float samples keep their bits. Function objects, so that
// each conversion loop is compiled with its own decoding inline.
template <int Bytes> struct DecodeInteger
{
    float operator()(const unsigned char* sample) const
    {
        return static_cast<float>(static_cast<std::int32_t>(bitsAt(sample) << (8 * (4 - Bytes)))) * integerScale;
    }
};

struct DecodeFloat
{
    float operator()(const unsigned char* sample) const { return std::bit_cast<float>(bitsAt(sample)); }
};

// Decodes frames samples, stride bytes apart, into out. With stream, whole groups of
// four go straight to memory: a long file's audio is far more than the cache holds, and
// a plain store would first read in each line it overwrites. The values are the same.
template <typename Decode>
void decodeSamples(const unsigned char* in, int stride, float* out, int frames, bool stream, Decode decode)
{
    int i = 0;
#if defined(__SSE2__)
    if (stream)
    {
        for (; i < frames && (reinterpret_cast<std::uintptr_t>(out + i) & 15u) != 0; ++i)
            out[i] = decode(in + i * stride);
        for (; i + 4 <= frames; i += 4)
        {
            const unsigned char* sample = in + i * stride;
            _mm_stream_ps(out + i, _mm_setr_ps(decode(sample), decode(sample + stride), decode(sample + 2 * stride),
                                               decode(sample + 3 * stride)));
        }
    }
#endif
    for (; i < frames; ++i)
        out[i] = decode(in + i * stride);
}

template <typename Decode>
void deinterleave(const unsigned char* bytes, int channels, int sampleBytes, float* const* destination, int offset,
                  int frames, bool stream, Decode decode)
{
    const int frameBytes = channels * sampleBytes;
    for (int ch = 0; ch < channels; ++ch)
        decodeSamples(bytes + ch * sampleBytes, frameBytes, destination[ch] + offset, frames, stream, decode);
}
} // namespace

std::unique_ptr<WavSampleReader> WavSampleReader::open(const juce::File& file, const juce::AudioFormatReader& framework)
{
    if (framework.getFormatName() != "WAV file")
        return nullptr;
    return open(std::make_shared<const OpenedAudioFile>(file), framework);
}

std::unique_ptr<WavSampleReader> WavSampleReader::open(std::shared_ptr<const OpenedAudioFile> file,
                                                       const juce::AudioFormatReader& framework)
{
    if (framework.getFormatName() != "WAV file")
        return nullptr;
    if (file == nullptr || !file->isOpen())
        return nullptr;
    // A checked reader of the file says where its samples are: the header is not read again.
    if (const auto* checked = dynamic_cast<const CheckedSampleReader*>(&framework);
        checked != nullptr && checked->opened() == file)
        return open(std::move(file), checked->layout());
    const OpenedAudioFile& descriptor = *file;
    const std::int64_t fileSize = file->getSize();

    // The chunks are walked as the framework's reader walks them; anything unusual
    // (RF64, a second format or data chunk, an empty or cut-off chunk) is left to it.
    std::array<unsigned char, 12> riff{};
    if (fileSize < 12 || readAt(descriptor, riff.data(), riff.size(), 0) != riff.size() ||
        !isChunk(riff.data(), "RIFF") || !isChunk(riff.data() + 8, "WAVE"))
        return nullptr;
    const std::int64_t end = std::int64_t{uint32At(riff.data() + 4)} + 8;

    bool haveFormat = false;
    bool haveData = false;
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    bool floatSamples = false;
    std::int64_t dataStart = 0;
    std::int64_t dataBytes = 0;
    std::int64_t position = 12;
    for (int chunk = 0; position < end && position < fileSize; ++chunk)
    {
        std::array<unsigned char, 8> header{};
        if (chunk == mostChunks || readAt(descriptor, header.data(), header.size(), position) != header.size())
            return nullptr;
        const std::uint32_t length = uint32At(header.data() + 4);
        if (length == 0)
            return nullptr;
        const std::int64_t body = position + 8;
        if (isChunk(header.data(), "fmt "))
        {
            std::array<unsigned char, 40> format{};
            if (haveFormat || haveData || length < 16 ||
                readAt(descriptor, format.data(), format.size(), body) < std::min<std::size_t>(length, 40))
                return nullptr;
            haveFormat = true;
            formatTag = uint16At(format.data());
            channels = uint16At(format.data() + 2);
            sampleRate = static_cast<std::int32_t>(uint32At(format.data() + 4));
            bits = uint16At(format.data() + 14);
            if (formatTag == 3)
            {
                floatSamples = true;
            }
            else if (formatTag == 0xfffe)
            {
                if (length < 40)
                    return nullptr;
                if (std::equal(pcmSubFormat.begin(), pcmSubFormat.end(), format.begin() + 24))
                    floatSamples = false;
                else if (std::equal(floatSubFormat.begin(), floatSubFormat.end(), format.begin() + 24))
                    floatSamples = true;
                else
                    return nullptr;
            }
            else if (formatTag != 1)
            {
                return nullptr;
            }
        }
        else if (isChunk(header.data(), "data"))
        {
            if (!haveFormat || haveData)
                return nullptr;
            haveData = true;
            dataStart = body;
            dataBytes = length;
        }
        position = body + length + (length & 1);
    }
    if (!haveData || channels < 1)
        return nullptr;

    Encoding encoding;
    if (floatSamples && bits == 32)
        encoding = Encoding::float32;
    else if (!floatSamples && bits == 16)
        encoding = Encoding::int16;
    else if (!floatSamples && bits == 24)
        encoding = Encoding::int24;
    else if (!floatSamples && bits == 32)
        encoding = Encoding::int32;
    else
        return nullptr;

    const std::int64_t frameBytes = std::int64_t{channels} * (bits / 8);
    const std::int64_t frames = dataBytes / frameBytes;
    if (framework.numChannels != static_cast<unsigned>(channels) ||
        framework.bitsPerSample != static_cast<unsigned>(bits) || framework.usesFloatingPointData != floatSamples ||
        framework.sampleRate != static_cast<double>(sampleRate) || framework.lengthInSamples != frames)
        return nullptr;

    return std::unique_ptr<WavSampleReader>(
        new WavSampleReader(std::move(file), encoding, channels, frames, dataStart, dataBytes));
}

std::unique_ptr<WavSampleReader> WavSampleReader::open(std::shared_ptr<const OpenedAudioFile> file,
                                                       const PlainSampleLayout& layout)
{
    if (!layout.littleEndian || layout.channels < 1 || layout.frames < 0)
        return nullptr;
    Encoding encoding;
    if (layout.floatingPoint && layout.bits == 32)
        encoding = Encoding::float32;
    else if (!layout.floatingPoint && layout.bits == 16)
        encoding = Encoding::int16;
    else if (!layout.floatingPoint && layout.bits == 24)
        encoding = Encoding::int24;
    else if (!layout.floatingPoint && layout.bits == 32)
        encoding = Encoding::int32;
    else
        return nullptr;
    return std::unique_ptr<WavSampleReader>(new WavSampleReader(std::move(file), encoding,
                                                                static_cast<int>(layout.channels), layout.frames,
                                                                layout.dataStart, layout.frames * layout.frameBytes()));
}

WavSampleReader::WavSampleReader(std::shared_ptr<const OpenedAudioFile> opened, Encoding sampleEncoding, int channels,
                                 std::int64_t frames, std::int64_t start, std::int64_t bytes)
    : file(std::move(opened)), encoding(sampleEncoding), channelCount(channels),
      bytesPerSample(sampleEncoding == Encoding::int16   ? 2
                     : sampleEncoding == Encoding::int24 ? 3
                                                         : 4),
      frameCount(frames), dataStart(start), dataBytes(bytes)
{
}

void WavSampleReader::read(float* const* destination, std::int64_t first, int count) const
{
    if (count <= 0)
        return;
    const int frameBytes = channelCount * bytesPerSample;
    const int blockFrames = std::max(1, static_cast<int>(blockBytes / static_cast<std::size_t>(frameBytes)));
    // Four spare bytes: a sample is decoded with one four-byte load. Not cleared: every
    // byte is read or set before it is decoded.
    const auto blockSize =
        static_cast<std::size_t>(std::min(blockFrames, count)) * static_cast<std::size_t>(frameBytes) + 4;
    const std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
    // A short read is read back soon from the cache; a long one could not stay in it.
    const bool stream = static_cast<std::int64_t>(count) * channelCount >= streamedSamples;

    for (int done = 0; done < count;)
    {
        const int frames = std::min(blockFrames, count - done);
        const std::int64_t frame = first + done;
        std::size_t got = 0;
        // Frames outside the file's are silence.
        if (frame >= 0 && frame < frameCount)
        {
            const auto inFile = static_cast<std::size_t>(std::min<std::int64_t>(frames, frameCount - frame)) *
                                static_cast<std::size_t>(frameBytes);
            got = readAt(*file, block.get(), inFile, dataStart + frame * frameBytes);
        }
        std::fill(block.get() + got, block.get() + blockSize, 0);

        switch (encoding)
        {
        case Encoding::int16:
            deinterleave(block.get(), channelCount, 2, destination, done, frames, stream, DecodeInteger<2>{});
            break;
        case Encoding::int24:
            deinterleave(block.get(), channelCount, 3, destination, done, frames, stream, DecodeInteger<3>{});
            break;
        case Encoding::int32:
            deinterleave(block.get(), channelCount, 4, destination, done, frames, stream, DecodeInteger<4>{});
            break;
        case Encoding::float32:
            deinterleave(block.get(), channelCount, 4, destination, done, frames, stream, DecodeFloat{});
            break;
        }
        done += frames;
    }
#if defined(__SSE2__)
    // The streamed stores are seen by whoever reads the audio after this thread is done.
    if (stream)
        _mm_sfence();
#endif
}
