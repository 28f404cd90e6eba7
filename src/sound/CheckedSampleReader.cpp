/*
 * Serves sample ranges of a WAV or AIFF file straight from its open bytes, trusting the checked
 * layout instead of the header. The constructor copies that layout into the fields callers of a
 * JUCE reader consult. readSamples cuts the request to the take's length, turns frame numbers into
 * byte positions and reads block by block; convert then spreads each interleaved block over the
 * destination channels. Both use the same layout, so its frame size, depth and byte order must
 * agree with the data.
 */
#include "sound/CheckedSampleReader.h"

#include <algorithm>
#include <vector>

namespace
{
// Bytes read at a time.
constexpr std::int64_t blockBytes = 256 * 1024;
} // namespace

// The base gets a null stream because all reading goes through file, whose shared ownership keeps
// the open file alive as long as this reader.
CheckedSampleReader::CheckedSampleReader(std::shared_ptr<const OpenedAudioFile> opened, const PlainSampleLayout& layout,
                                         const juce::String& formatName)
    : juce::AudioFormatReader(nullptr, formatName), file(std::move(opened)), checked(layout)
{
    sampleRate = layout.sampleRate;
    bitsPerSample = layout.bits;
    lengthInSamples = layout.frames;
    numChannels = layout.channels;
    // Callers look at this flag to know whether the int buffers hold floats or full-scale
    // integers, so it must agree with the case convert picks.
    usesFloatingPointData = layout.floatingPoint;
}

bool CheckedSampleReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    // Also lowers numSamples, passed by reference, to what is left: with 1000 frames, 200 asked
    // for at 900 become 100, and at 1100 become -100, which the next check catches.
    clearSamplesBeyondAvailableLength(destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                      numSamples, lengthInSamples);
    const auto frameBytes = checked.frameBytes();
    if (numSamples <= 0 || frameBytes <= 0 || startSampleInFile < 0)
        return true;
    // At least one frame, so the loop advances even if a frame is larger than a block; 6-byte
    // frames give 43690 per block.
    const int framesPerBlock = static_cast<int>(std::max<std::int64_t>(1, blockBytes / frameBytes));
    std::vector<char> block(static_cast<std::size_t>(std::min(framesPerBlock, numSamples) * frameBytes));
    for (int done = 0; done < numSamples;)
    {
        const int frames = std::min(framesPerBlock, numSamples - done);
        const auto wanted = static_cast<std::size_t>(frames * frameBytes);
        const auto got = file->read(checked.dataStart + (startSampleInFile + done) * frameBytes, block.data(), wanted);
        // A read the system refused, or of a file no longer as checked, gives no samples: a
        // false result would leave the integers unconverted, to be taken for floats.
        if (got < 0)
            file->throwFailure();
        // What the file does not hold is silence.
        std::fill(block.begin() + got, block.begin() + static_cast<std::ptrdiff_t>(wanted), 0);
        convert(destSamples, numDestChannels, startOffsetInDestBuffer + done, block.data(), frames);
        done += frames;
    }
    return true;
}

// Integers land left-justified in 32 bits, so a 16-bit 1 becomes 65536. Null destination channels
// are skipped, and those beyond the file's channels are cleared.
void CheckedSampleReader::convert(int* const* dest, int destChannels, int offset, const char* bytes, int frames) const
{
    using namespace juce;
    const auto channels = static_cast<int>(checked.channels);
    // The conversions of the framework's own WAV and AIFF readers.
    const auto read = [&](auto helper) { decltype(helper)::read(dest, offset, destChannels, bytes, channels, frames); };
    if (checked.littleEndian)
        switch (checked.bits)
        {
        // Unsigned bytes have their midpoint at 128, signed ones at 0; the wrong helper would
        // shift the wave by half its range.
        case 8:
            if (checked.unsignedBytes)
                read(ReadHelper<AudioData::Int32, AudioData::UInt8, AudioData::LittleEndian>{});
            else
                read(ReadHelper<AudioData::Int32, AudioData::Int8, AudioData::LittleEndian>{});
            break;
        case 16: read(ReadHelper<AudioData::Int32, AudioData::Int16, AudioData::LittleEndian>{}); break;
        case 24: read(ReadHelper<AudioData::Int32, AudioData::Int24, AudioData::LittleEndian>{}); break;
        case 32:
            if (checked.floatingPoint)
                read(ReadHelper<AudioData::Float32, AudioData::Float32, AudioData::LittleEndian>{});
            else
                read(ReadHelper<AudioData::Int32, AudioData::Int32, AudioData::LittleEndian>{});
            break;
        default: break;
        }
    else
        switch (checked.bits)
        {
        case 8:
            if (checked.unsignedBytes)
                read(ReadHelper<AudioData::Int32, AudioData::UInt8, AudioData::BigEndian>{});
            else
                read(ReadHelper<AudioData::Int32, AudioData::Int8, AudioData::BigEndian>{});
            break;
        case 16: read(ReadHelper<AudioData::Int32, AudioData::Int16, AudioData::BigEndian>{}); break;
        case 24: read(ReadHelper<AudioData::Int32, AudioData::Int24, AudioData::BigEndian>{}); break;
        case 32:
            if (checked.floatingPoint)
                read(ReadHelper<AudioData::Float32, AudioData::Float32, AudioData::BigEndian>{});
            else
                read(ReadHelper<AudioData::Int32, AudioData::Int32, AudioData::BigEndian>{});
            break;
        default: break;
        }
}
