#include "sound/FlacReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "sound/OpenedAudioFile.h"

namespace
{
// "fLaC" and a stream information block holding these fields, the last of the metadata.
std::vector<unsigned char> headOf(const FLAC__StreamMetadata_StreamInfo& information)
{
    std::vector<unsigned char> head{'f', 'L', 'a', 'C', 0x80, 0, 0, FLAC__STREAM_METADATA_STREAMINFO_LENGTH};
    const auto put = [&head](std::uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            head.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(information.min_blocksize, 2);
    put(information.max_blocksize, 2);
    put(information.min_framesize, 3);
    put(information.max_framesize, 3);
    put(std::uint64_t{information.sample_rate} << 44 | std::uint64_t{information.channels - 1} << 41 |
            std::uint64_t{information.bits_per_sample - 1} << 36 | (information.total_samples & 0xfffffffffULL),
        8);
    head.insert(head.end(), std::begin(information.md5sum), std::end(information.md5sum));
    return head;
}

std::string channelsText(unsigned channels)
{
    return fmt::format("{} channel{}", channels, channels == 1 ? "" : "s");
}
} // namespace

struct FlacReaderCallbacks
{
    static FlacReader& readerOf(void* data) { return *static_cast<FlacReader*>(data); }

    static std::int64_t lengthOf(FlacReader& reader)
    {
        return static_cast<std::int64_t>(reader.head.size()) +
               std::max<std::int64_t>(0, reader.file->getTotalLength() - reader.facts.framesStart);
    }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                              void* data)
    {
        auto& reader = readerOf(data);
        const auto wanted = std::min<std::size_t>(*bytes, 1 << 20);
        std::size_t done = 0;
        const auto headSize = static_cast<std::int64_t>(reader.head.size());
        if (reader.position < headSize)
        {
            done = std::min(wanted, static_cast<std::size_t>(headSize - reader.position));
            std::memcpy(buffer, reader.head.data() + reader.position, done);
            reader.position += static_cast<std::int64_t>(done);
        }
        if (done < wanted && reader.file->setPosition(reader.facts.framesStart + reader.position - headSize))
        {
            const auto got = reader.file->read(buffer + done, static_cast<int>(wanted - done));
            if (got > 0)
            {
                done += static_cast<std::size_t>(got);
                reader.position += got;
            }
        }
        *bytes = done;
        return done == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 position, void* data)
    {
        auto& reader = readerOf(data);
        reader.position =
            std::min(static_cast<std::int64_t>(std::min<FLAC__uint64>(position, INT64_MAX)), lengthOf(reader));
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* position, void* data)
    {
        *position = static_cast<FLAC__uint64>(readerOf(data).position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = static_cast<FLAC__uint64>(lengthOf(readerOf(data)));
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* data)
    {
        auto& reader = readerOf(data);
        return reader.position >= lengthOf(reader);
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data)
    {
        auto& reader = readerOf(data);
        // Nothing of a frame unlike the stream is kept: the decoder stops, and the read throws.
        reader.problem = reader.frameProblem(frame->header);
        if (!reader.problem.empty())
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const auto count = static_cast<int>(frame->header.blocksize);
        const auto shift = 32 - frame->header.bits_per_sample;
        for (std::size_t ch = 0; ch < reader.reservoir.size(); ++ch)
        {
            auto& samples = reader.reservoir[ch];
            if (samples.size() < static_cast<std::size_t>(count))
                samples.resize(static_cast<std::size_t>(count));
            const auto* source = buffer[ch];
            for (int i = 0; i < count; ++i)
                samples[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::uint32_t>(source[i]) << shift);
        }
        reader.reservoirStart = reader.nextSample;
        reader.reservoirLength = count;
        reader.nextSample += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

    // A damaged frame is searched past, or read as silence where its checksum fails.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

FlacReader::FlacReader(std::unique_ptr<juce::InputStream> input, const FlacStreamFacts& checked)
    : juce::AudioFormatReader(nullptr, "FLAC file"), file(std::move(input)), facts(checked),
      head(headOf(checked.information))
{
    const auto& information = facts.information;
    sampleRate = information.sample_rate;
    bitsPerSample = information.bits_per_sample;
    numChannels = information.channels;
    lengthInSamples = static_cast<juce::int64>(information.total_samples);
    usesFloatingPointData = false;
    reservoir.resize(numChannels);

    using C = FlacReaderCallbacks;
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        throw std::bad_alloc();
    if (FLAC__stream_decoder_init_stream(decoder, C::read, C::seek, C::tell, C::length, C::atEnd, C::write, C::metadata,
                                         C::error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_metadata(decoder))
    {
        FLAC__stream_decoder_delete(decoder);
        throw std::bad_alloc();
    }
}

FlacReader::~FlacReader()
{
    FLAC__stream_decoder_delete(decoder);
}

std::string FlacReader::frameProblem(const FLAC__FrameHeader& header) const
{
    const auto& information = facts.information;
    if (header.channels != information.channels)
        return fmt::format("{} is damaged: its frames hold audio of {}, but its stream information gives {}.",
                           facts.path, channelsText(header.channels), channelsText(information.channels));
    if (header.sample_rate != information.sample_rate)
        return fmt::format("{} is damaged: its frames are sampled at {} Hz, but its stream information gives {} Hz.",
                           facts.path, header.sample_rate, information.sample_rate);
    if (header.bits_per_sample != information.bits_per_sample)
        return fmt::format(
            "{} is damaged: its frames hold {}-bit samples, but its stream information gives {} bits per sample.",
            facts.path, header.bits_per_sample, information.bits_per_sample);
    return {};
}

void FlacReader::throwOnProblem() const
{
    if (!problem.empty())
        throw std::runtime_error(problem);
}

bool FlacReader::decodeNext()
{
    const auto before = nextSample;
    while (nextSample == before)
    {
        const auto state = FLAC__stream_decoder_get_state(decoder);
        if (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME)
            return false;
        if (!FLAC__stream_decoder_process_single(decoder))
            return false;
    }
    return true;
}

bool FlacReader::seekTo(std::int64_t sample)
{
    reservoirLength = 0;
    nextSample = sample;
    if (FLAC__stream_decoder_seek_absolute(decoder, static_cast<FLAC__uint64>(sample)) && reservoirLength > 0)
        return true;
    // No frame holds the sample: the decoder is set to search again from wherever it is,
    // and the next read seeks anew.
    if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(decoder);
    nextSample = -1;
    return false;
}

bool FlacReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                             juce::int64 startSampleInFile, int numSamples)
{
    throwOnProblem();
    // Reading on from the last frame costs less than a seek, within a few frames.
    const std::int64_t readOn = 4 * static_cast<std::int64_t>(std::max(facts.information.max_blocksize, 4096u));
    while (numSamples > 0 && startSampleInFile < lengthInSamples)
    {
        const auto end = reservoirStart + reservoirLength;
        if (startSampleInFile >= reservoirStart && startSampleInFile < end)
        {
            const auto count = static_cast<int>(
                std::min<std::int64_t>({numSamples, end - startSampleInFile, lengthInSamples - startSampleInFile}));
            const auto from = static_cast<std::size_t>(startSampleInFile - reservoirStart);
            for (int ch = 0; ch < numDestChannels && ch < static_cast<int>(numChannels); ++ch)
                if (destChannels[ch] != nullptr)
                    std::memcpy(destChannels[ch] + startOffsetInDestBuffer,
                                reservoir[static_cast<std::size_t>(ch)].data() + from,
                                static_cast<std::size_t>(count) * sizeof(int));
            startSampleInFile += count;
            startOffsetInDestBuffer += count;
            numSamples -= count;
            continue;
        }
        const bool onward =
            nextSample >= 0 && startSampleInFile >= nextSample && startSampleInFile - nextSample < readOn;
        const bool decoded = onward ? decodeNext() : seekTo(startSampleInFile);
        throwOnProblem();
        if (!decoded)
            break;
    }
    throwOnFailedRead(*file);
    // Past the frames the file holds, silence.
    for (int ch = 0; ch < numDestChannels && numSamples > 0; ++ch)
        if (destChannels[ch] != nullptr)
            std::memset(destChannels[ch] + startOffsetInDestBuffer, 0,
                        static_cast<std::size_t>(numSamples) * sizeof(int));
    return true;
}

std::int64_t FlacReader::countFrames(std::int64_t most)
{
    // Each frame read whole, its checksum too, without working out its samples.
    std::int64_t counted = 0;
    while (counted <= most && FLAC__stream_decoder_skip_single_frame(decoder) &&
           FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
    {
        FLAC__FrameHeader header{};
        header.channels = FLAC__stream_decoder_get_channels(decoder);
        header.sample_rate = FLAC__stream_decoder_get_sample_rate(decoder);
        header.bits_per_sample = FLAC__stream_decoder_get_bits_per_sample(decoder);
        problem = frameProblem(header);
        throwOnProblem();
        counted += FLAC__stream_decoder_get_blocksize(decoder);
    }
    return counted;
}
