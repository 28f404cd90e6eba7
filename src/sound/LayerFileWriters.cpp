/*
 * Writes layers of float audio as WAV or FLAC files, rounding the samples itself before a JUCE
 * writer gets them. Both formats take the same path: the folder is made ready and an old file
 * removed, then writeLayer opens the stream, has a format-specific callable make the writer, and
 * passes it blocks filled by writeExactSamples. The single-buffer overloads wrap their buffer as
 * one piece and join that path.
 */
#include "sound/LayerFileWriters.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Files.h"
#include "log/Log.h"

namespace
{
constexpr int layerStreamBufferSize = 16384;

std::filesystem::path prepareLayerFile(const RenderDestination& destination, std::filesystem::path fileName,
                                       const char* extension)
{
    const auto file = destination.folder / fileName.replace_extension(extension);
    prepareRenderFolder(destination);

    // symlink_status looks at a link itself, so even a dangling one is found and removed rather
    // than written through. An old file must go because juce::FileOutputStream starts at the end
    // of an existing file and would append.
    if (std::filesystem::exists(std::filesystem::symlink_status(file)))
        std::filesystem::remove(file);
    return file;
}

// Hands the stream to a writer made by makeWriter and writes the audio through it.
// The writers take integers in the top bits of an int and keep the top bitsPerSample
// of them, so the samples reach the file exactly as rounded here.
bool writeExactSamples(juce::AudioFormatWriter& writer, const LayerAudio& audio, int bitsPerSample)
{
    // Large blocks: every write of the writer is a system call of its own.
    constexpr int blockSize = 1 << 16;
    const int channels = audio.channels;
    // Each channel has its own stretch of blockSize ints: in stereo the second begins at 65536.
    std::vector<int> block(static_cast<std::size_t>(channels * blockSize));
    // The additional entry stays null, as the writer takes a null-terminated list of channels.
    std::vector<const int*> pointers(static_cast<std::size_t>(channels) + 1, nullptr);
    for (int ch = 0; ch < channels; ++ch)
        pointers[static_cast<std::size_t>(ch)] = block.data() + ch * blockSize;

    // Carries over from piece to piece so that short ones share a block: pieces of 40000 and 30000
    // frames give one write of 65536 and a last one of 4464.
    int filled = 0;
    for (const auto& piece : audio.pieces)
    {
        // A cleared buffer counts as having no channels, so its frames are written as zeros
        // without being read.
        const int pieceChannels = piece.audio->hasBeenCleared() ? 0 : piece.audio->getNumChannels();
        for (int offset = 0; offset < piece.numSamples;)
        {
            const int count = std::min(blockSize - filled, piece.numSamples - offset);
            for (int ch = 0; ch < channels; ++ch)
            {
                int* destination = block.data() + ch * blockSize + filled;
                if (ch < pieceChannels)
                    convertToIntegerSamples(piece.audio->getReadPointer(ch, piece.offset + offset), destination, count,
                                            bitsPerSample);
                else
                    std::fill(destination, destination + count, 0);
            }
            filled += count;
            offset += count;
            if (filled == blockSize)
            {
                if (!writer.write(pointers.data(), filled))
                    return false;
                filled = 0;
            }
        }
    }
    // Writes the partly filled last block. A layer without frames succeeds without a write.
    return filled == 0 || writer.write(pointers.data(), filled);
}

template <typename MakeWriter>
void writeLayer(const std::filesystem::path& file, const LayerAudio& audio, int bitsPerSample, MakeWriter makeWriter)
{
    auto stream =
        std::make_unique<juce::FileOutputStream>(juce::File(juce::String(file.string())), layerStreamBufferSize);
    // A stream that did not open would swallow every write and the export would look fine.
    if (!stream->openedOk())
        throw std::runtime_error(fmt::format("can't open: {}", file.string()));

    // The stream stays owned here until a writer exists, since a failed createWriterFor leaves it
    // to the caller. Releasing it earlier would leak it on failure, and keeping it later would
    // delete it twice.
    std::unique_ptr<juce::AudioFormatWriter> writer(makeWriter(stream.get()));
    if (writer == nullptr)
    {
        stream.reset();
        throw std::runtime_error("could not create writer");
    }
    stream.release(); // the writer owns and closes it now

    const bool written = writeExactSamples(*writer, audio, bitsPerSample);
    // Destroying the writer completes and closes the file, so this comes before the throw as well
    // as before a normal return.
    writer.reset();
    if (!written)
        throw std::runtime_error(fmt::format("can't write: {}", file.string()));
}
} // namespace

void prepareRenderFolder(const RenderDestination& destination)
{
    // The error_code form doesn't throw: a status that can't be read leads to createFolder just as
    // a missing folder does.
    std::error_code error;
    const auto status = std::filesystem::status(destination.folder, error);
    if (error || status.type() == std::filesystem::file_type::not_found)
    {
        logLine(LogLevel::warn, "this path does not exit: {}, creating it ...", loggedPath(destination.folder));
        createFolder(destination.folder);
    }
}

// At 16 bits, 0.5 becomes 16384 and is stored as 16384 * 65536. 1.0 scales to 32768 and is clipped
// to 32767, while -1.0 fits as -32768. NaN becomes 0.
void convertToIntegerSamples(const float* source, int* destination, int count, int bitsPerSample)
{
    int i = 0;
#if defined(__SSE2__)
    // Up to 24 bits the scaling is exact in float and the bounds are whole numbers a float
    // holds, so four samples at a time come out as the double arithmetic below gives them,
    // rounded in the same (nearest, ties to even) mode.
    if (bitsPerSample >= 2 && bitsPerSample <= 24)
    {
        const float fullScale = std::ldexp(1.0f, bitsPerSample - 1);
        const __m128 scale = _mm_set1_ps(fullScale);
        const __m128 lowest = _mm_set1_ps(-fullScale);
        const __m128 highest = _mm_set1_ps(fullScale - 1.0f);
        const __m128i shift = _mm_cvtsi32_si128(32 - bitsPerSample);
        // Takes whole groups of four; i carries on into the scalar loop, which converts the
        // remaining one to three samples.
        for (; i + 4 <= count; i += 4)
        {
            __m128 scaled = _mm_mul_ps(_mm_loadu_ps(source + i), scale);
            scaled = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled)); // NaN becomes 0
            // NaN must be gone by now: _mm_max_ps returns its second operand for it, which would
            // make it the lowest value.
            scaled = _mm_min_ps(_mm_max_ps(scaled, lowest), highest);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                             _mm_sll_epi32(_mm_cvtps_epi32(scaled), shift));
        }
    }
#endif
    // Double is needed above 24 bits: at 32 bits highest is 2147483647, which a float can't hold.
    const double scale = std::ldexp(1.0, bitsPerSample - 1);
    const double highest = scale - 1.0;
    // Adding and taking away 1.5 * 2^52 rounds a double to the nearest integer, ties to even.
    constexpr double rounding = 6755399441055744.0;
    const int shift = 32 - bitsPerSample;
    for (; i < count; ++i)
    {
        double scaled = static_cast<double>(source[i]) * scale;
        // Written as a negation so that NaN, which fails every comparison, enters this branch too.
        if (!(scaled > -scale))
            scaled = std::isnan(scaled) ? 0.0 : -scale;
        else if (scaled > highest)
            scaled = highest;
        // 2.5 becomes 2 and 3.5 becomes 4, matching the SSE path.
        const auto whole = static_cast<int>((scaled + rounding) - rounding);
        // Shifts as unsigned because a left shift of a negative int was undefined before C++20. At
        // 24 bits, -1 becomes -256.
        destination[i] = static_cast<int>(static_cast<unsigned>(whole) << shift);
    }
}

juce::AudioFormatManager& sharedFlacFormatManager()
{
    static juce::AudioFormatManager manager;
    static std::once_flag filled;
    // Callers arriving together wait until the formats are registered, so none sees a half-filled
    // manager.
    std::call_once(filled,
                   []
                   {
                       if (manager.getNumKnownFormats() == 0)
                           manager.registerBasicFormats();
                   });
    return manager;
}

void writeFlacFile(const RenderDestination& destination, const LayerAudio& audio, std::filesystem::path fileName,
                   int bitsPerSample)
{
    const auto file = prepareLayerFile(destination, std::move(fileName), ".flac");
    auto* format = sharedFlacFormatManager().findFormatForFileExtension(".flac");
    writeLayer(file, audio, bitsPerSample,
               [&](juce::OutputStream* stream) -> juce::AudioFormatWriter*
               {
                   // A null writer makes writeLayer close the stream and throw.
                   if (format == nullptr)
                       return nullptr;
                   return format->createWriterFor(stream, destination.sampleRate, static_cast<unsigned>(audio.channels),
                                                  bitsPerSample, {}, 0);
               });
}

void writeWavFile(const RenderDestination& destination, const LayerAudio& audio, std::filesystem::path fileName)
{
    const auto file = prepareLayerFile(destination, std::move(fileName), ".wav");
    // Outlives the writer, which writeLayer destroys before it returns.
    juce::WavAudioFormat format;
    // This 24 sets the rounding and the one below the bits the writer keeps; they must agree, or
    // samples are cut off after rounding.
    writeLayer(file, audio, 24,
               [&](juce::OutputStream* stream)
               {
                   return format.createWriterFor(stream, destination.sampleRate,
                                                 juce::AudioChannelSet::canonicalChannelSet(audio.channels), 24, {}, 0);
               });
}

void writeFlacFile(const RenderDestination& destination, const juce::AudioBuffer<float>& audio, int numSamples,
                   std::filesystem::path fileName, int bitsPerSample)
{
    // The piece only points to audio, which must outlive the call, and starts at offset 0.
    // numSamples must not exceed the buffer's length.
    writeFlacFile(destination, LayerAudio{audio.getNumChannels(), {{&audio, numSamples}}}, std::move(fileName),
                  bitsPerSample);
}

void writeWavFile(const RenderDestination& destination, const juce::AudioBuffer<float>& audio, int numSamples,
                  std::filesystem::path fileName)
{
    writeWavFile(destination, LayerAudio{audio.getNumChannels(), {{&audio, numSamples}}}, std::move(fileName));
}
