/*
 * Decodes FLAC audio through libFLAC and hands it to JUCE as 32-bit integer samples. The decoder
 * pulls bytes through FlacReaderCallbacks, which present a rebuilt header followed by the file's
 * frames, and pushes decoded frames back through write into place. readSamples copies from the
 * frames of the last decoder call, and moves the decoder with decodeNext or seekTo when they do
 * not cover the wanted sample. These methods and the callbacks share the reader's members without
 * a lock, so calls on one reader must not overlap.
 */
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
    // The marker, a four-byte block header and 34 bytes of fields make 42 in all. The top bit of
    // 0x80 marks the last block, so frames are looked for straight after it.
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
    // The eight bytes pack 20 bits of rate, 3 of channels less one, 5 of depth less one and 36 of
    // total. Channels and depth must be at least 1, or the subtraction wraps into the bits above.
    // Stereo at 16 bits stores 1 and 15.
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
        // The cap keeps the count within the int that the stream's read takes.
        const auto wanted = std::min<std::size_t>(*bytes, 1 << 20);
        std::size_t done = 0;
        const auto headSize = static_cast<std::int64_t>(reader.head.size());
        if (reader.position < headSize)
        {
            done = std::min(wanted, static_cast<std::size_t>(headSize - reader.position));
            std::memcpy(buffer, reader.head.data() + reader.position, done);
            reader.position += static_cast<std::int64_t>(done);
        }
        // Positions past the head map onto the file: with a head of 42 bytes and framesStart at
        // 8192, position 50 is file byte 8200. A request that spans the head's end is filled from
        // both.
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
        // The inner limit keeps the cast from turning a huge position negative; the outer one
        // stops at the end of the stream.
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
        const auto& header = frame->header;
        // A header numbered by frame is turned into samples: frame 3 with blocks of 4096 starts at
        // 12288.
        const auto start = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                               ? static_cast<std::int64_t>(header.number.sample_number)
                               : std::int64_t{header.number.frame_number} * header.blocksize;
        reader.place(start, static_cast<int>(header.blocksize), header.bits_per_sample, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

    // A damaged frame is searched past, or read as silence where its checksum fails.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

// The decoder calls back into this object during construction, so file, facts and head must be set
// before it starts. It is left ready for the first frame, which countFrames relies on.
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
        // The destructor does not run when a constructor throws, so the decoder is freed here.
        FLAC__stream_decoder_delete(decoder);
        throw std::bad_alloc();
    }
}

FlacReader::~FlacReader()
{
    FLAC__stream_decoder_delete(decoder);
}

// Gives the first mismatch in the order channels, rate, depth. place runs only after this has
// found none, because it indexes the decoder's buffers by the stream's channel count, not the
// frame's.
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
    // A read the system refused ends the decoder's stream as the end of the file would:
    // it is said before anything is made of that end.
    throwOnFailedRead(*file);
    if (!problem.empty())
        throw std::runtime_error(problem);
}

void FlacReader::place(std::int64_t start, int count, unsigned bits, const FLAC__int32* const buffer[])
{
    reach = std::max(reach, start + count);
    // A frame past the length holds nothing a read asks for; the count needs its end only.
    if (start >= lengthInSamples)
        return;
    // Samples move to the top of 32 bits: at 16 bits the shift is 16 and a sample of 1 becomes
    // 65536. The shift is done unsigned so that negative values keep their bit pattern.
    const auto shift = 32 - bits;
    std::uint32_t any = 0;
    for (std::size_t ch = 0; ch < reservoir.size(); ++ch)
    {
        auto& samples = reservoir[ch];
        if (samples.size() < held + static_cast<std::size_t>(count))
            samples.resize(held + static_cast<std::size_t>(count));
        const auto* source = buffer[ch];
        for (int i = 0; i < count; ++i)
        {
            const auto sample = static_cast<std::uint32_t>(source[i]);
            any |= sample;
            samples[held + static_cast<std::size_t>(i)] = static_cast<int>(sample << shift);
        }
    }
    // The silence the decoder gives for dozens of lost frames in one call takes no room.
    const bool silent = any == 0;
    placed.push_back({start, count, held, silent});
    // Leaving held where it is lets the next frame overwrite the zeros just written.
    if (!silent)
        held += static_cast<std::size_t>(count);
}

// Sets passedFrom and reach both to from, so lostUntil reports nothing lost until the decoder has
// given a frame. A stored problem is not cleared, and runTarget is left to seekTo.
void FlacReader::beginRun(std::int64_t from)
{
    placed.clear();
    held = 0;
    runStart = from;
    passedFrom = from;
    reach = from;
    ended = false;
}

// The write callback fills placed and moves reach during the call. passedFrom keeps the old reach,
// so the two bound what this call covered.
void FlacReader::decodeNext()
{
    placed.clear();
    held = 0;
    passedFrom = reach;
    const auto state = FLAC__stream_decoder_get_state(decoder);
    // The decoder is called only from a state in which it can look for a frame. The state is asked
    // again afterwards, since a call that meets the end of the stream can still return true.
    ended = (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME) ||
            !FLAC__stream_decoder_process_single(decoder) ||
            FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
}

// The seek passes the frame holding from through write, cut so that it starts at from itself.
// Success needs a placed frame too, as place keeps none that begins at or past the length.
bool FlacReader::seekRun(std::int64_t from)
{
    beginRun(from);
    const bool found = FLAC__stream_decoder_seek_absolute(decoder, static_cast<FLAC__uint64>(from)) != 0;
    throwOnProblem();
    // A failed seek leaves the decoder unable to go on until it is flushed, and seekTo may try
    // again further back.
    if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(decoder);
    return found && !placed.empty();
}

// Steps back in doubling distances until a seek succeeds. With blocks of 4096, sample 100000 is
// tried from 95904, 91808, 83616 and so on down to 0. The wanted sample itself may still lie ahead
// on return; readSamples then decodes on to it.
void FlacReader::seekTo(std::int64_t sample)
{
    runTarget = sample;
    // From a frame or more before the sample, the decoder reads the frames around a lost one
    // as it does reading on: the seek lands in a frame that is whole. Where none before the
    // sample can be found, the frames are read from the first on.
    const auto step = static_cast<std::int64_t>(std::max(facts.information.max_blocksize, 16u));
    for (auto back = step;; back *= 2)
    {
        const auto from = std::max<std::int64_t>(0, sample - back);
        // The decoder gives the silence for frames lost after the one sought by the length
        // it gave of that one: the run begins at its first sample, as reading on would.
        if (seekRun(from))
        {
            // reach is the end of the frame found, and the decoder still gives its uncut block
            // size. A seek to 5000 in blocks of 4096 ends at 8192, so the frame starts at 4096 and
            // is sought again from there; should that fail, the first seek is repeated.
            const auto frameStart = reach - static_cast<std::int64_t>(FLAC__stream_decoder_get_blocksize(decoder));
            if (frameStart < 0 || frameStart >= from || seekRun(frameStart) || seekRun(from))
                return;
        }
        if (from == 0)
            break;
    }
    // The reset returns the decoder to the start of the head, which it must read again before it
    // can give frames.
    beginRun(0);
    ended = !FLAC__stream_decoder_reset(decoder) || !FLAC__stream_decoder_process_until_end_of_metadata(decoder);
}

const FlacReader::Placed* FlacReader::frameHolding(std::int64_t sample) const
{
    for (const auto& frame : placed)
        if (sample >= frame.start && sample - frame.start < frame.length)
            return &frame;
    return nullptr;
}

std::int64_t FlacReader::lostUntil(std::int64_t sample) const
{
    if (sample < passedFrom || sample >= reach)
        return sample;
    // After a call that moved reach from 8192 to 20480 but gave just the frame at 16384, sample
    // 9000 is lost until 16384.
    auto end = reach;
    for (const auto& frame : placed)
        if (frame.start > sample)
            end = std::min(end, frame.start);
    return end;
}

// Each turn of the loop either copies from what the last decoder call left, or moves the decoder
// and looks again, so a request across several frames takes several turns.
bool FlacReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                             juce::int64 startSampleInFile, int numSamples)
{
    throwOnProblem();
    // Reading on from the last frame costs less than a seek, within a few frames.
    const std::int64_t readOn = 4 * static_cast<std::int64_t>(std::max(facts.information.max_blocksize, 4096u));
    const auto fill = [&](const Placed* frame, int count)
    {
        for (int ch = 0; ch < numDestChannels && ch < static_cast<int>(numChannels); ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;
            if (frame == nullptr || frame->silent)
                std::memset(destChannels[ch] + startOffsetInDestBuffer, 0,
                            static_cast<std::size_t>(count) * sizeof(int));
            else
                std::memcpy(destChannels[ch] + startOffsetInDestBuffer,
                            reservoir[static_cast<std::size_t>(ch)].data() + frame->offset +
                                static_cast<std::size_t>(startSampleInFile - frame->start),
                            static_cast<std::size_t>(count) * sizeof(int));
        }
    };
    while (numSamples > 0 && startSampleInFile < lengthInSamples)
    {
        const auto* frame = frameHolding(startSampleInFile);
        const auto end = frame != nullptr ? frame->start + frame->length : lostUntil(startSampleInFile);
        if (end > startSampleInFile)
        {
            // A frame, or a stretch no frame was given for: silence in its own place.
            const auto count = static_cast<int>(
                std::min<std::int64_t>({numSamples, end - startSampleInFile, lengthInSamples - startSampleInFile}));
            fill(frame, count);
            startSampleInFile += count;
            startOffsetInDestBuffer += count;
            numSamples -= count;
            continue;
        }
        if (startSampleInFile >= runStart && startSampleInFile >= reach && ended)
            throw std::runtime_error(fmt::format("{} is damaged: its stream information claims {} frames of audio, "
                                                 "but the file holds only {}.",
                                                 facts.path, lengthInSamples, reach));
        // With blocks of 4096 the decoder reads on over gaps below 16384 samples. runTarget covers
        // a seekTo that had to start further back than that: without it the loop would seek to the
        // same place again and again.
        const bool onward = startSampleInFile >= runStart && startSampleInFile >= reach &&
                            (startSampleInFile - reach < readOn || startSampleInFile <= runTarget);
        if (onward)
            decodeNext();
        else
            seekTo(startSampleInFile);
        throwOnProblem();
    }
    // Past the length, silence.
    for (int ch = 0; ch < numDestChannels && numSamples > 0; ++ch)
        if (destChannels[ch] != nullptr)
            std::memset(destChannels[ch] + startOffsetInDestBuffer, 0,
                        static_cast<std::size_t>(numSamples) * sizeof(int));
    return true;
}

// Needs reach and the decoder at the start, as the constructor leaves them. The result may pass
// most by what the last call gave: with most at 10000 and blocks of 4096, it stops at 12288.
std::int64_t FlacReader::countFrames(std::int64_t most)
{
    // Every frame decoded and placed, as a read places it: a call giving the frames around
    // a lost one counts them all.
    while (reach <= most && !ended)
    {
        decodeNext();
        throwOnProblem();
    }
    return reach;
}
