/*
 * Walks the metadata of a FLAC file with libFLAC's decoder and notes each stream information block
 * it meets. The constructor does the whole walk, and the callbacks record what they find in the
 * FlacWalk. Afterwards frameDepthAt uses the same decoder and stream to test whether a frame
 * begins at a given byte, which moves the stream. flacMetadataProblem turns the result of the walk
 * into a sentence, or an empty string.
 */
#include "sound/FlacWalk.h"

#include <fmt/format.h>

// The callbacks answer as a reader's answer the same decoder.
struct FlacWalkCallbacks
{
    static FlacWalk& walkOf(void* data) { return *static_cast<FlacWalk*>(data); }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                              void* data)
    {
        auto& walk = walkOf(data);
        // A frame tried is over at the first thing amiss: the decoder would search on.
        if (walk.trying && walk.failed)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        // The request is capped to fit the int that read takes, and a negative result counts as no
        // bytes.
        const auto asked = static_cast<int>(std::min<std::size_t>(*bytes, 1 << 20));
        *bytes = static_cast<std::size_t>(std::max(0, walk.stream.read(buffer, asked)));
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 position, void* data)
    {
        walkOf(data).stream.setPosition(static_cast<juce::int64>(position));
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* position, void* data)
    {
        *position = static_cast<FLAC__uint64>(walkOf(data).stream.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = static_cast<FLAC__uint64>(walkOf(data).length);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* data) { return walkOf(data).stream.isExhausted(); }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame*,
                                                const FLAC__int32* const[], void*)
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder* decoder, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& walk = walkOf(data);
        // Called once the block is read: its total began 13 bytes into it.
        FLAC__uint64 end = 0;
        FLAC__stream_decoder_get_decode_position(decoder, &end);
        const auto& info = block->data.stream_info;
        // In a block whose 34 bytes fill 8 to 41, end is 42 and the total begins in byte 21: 42 -
        // 34 + 13. Its top four bits share that byte with the depth.
        walk.informations.push_back({static_cast<std::int64_t>(end) - static_cast<std::int64_t>(block->length) + 13,
                                     info.total_samples, info.channels, info.bits_per_sample, info});
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        // Set during the walk too, but it counts only for a frame being tried: frameDepthAt clears
        // it first.
        walkOf(data).failed = true;
    }
};

FlacWalk::FlacWalk(juce::InputStream& input) : stream(input), length(input.getTotalLength())
{
    using C = FlacWalkCallbacks;
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr || !stream.setPosition(0) ||
        FLAC__stream_decoder_init_stream(decoder, C::read, C::seek, C::tell, C::length, C::atEnd, C::write, C::metadata,
                                         C::error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return;
    FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    // The state tells how the walk ended: searching for a frame means the metadata was read to its
    // end.
    const auto state = FLAC__stream_decoder_get_state(decoder);
    pastTheEnd = state == FLAC__STREAM_DECODER_END_OF_STREAM;
    reached = state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
    FLAC__uint64 position = 0;
    if (reached && FLAC__stream_decoder_get_decode_position(decoder, &position))
        framesStart = static_cast<std::int64_t>(position);
}

FlacWalk::~FlacWalk()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete(decoder);
}

// Gives the depth of the frame at position, or nothing if anything is amiss. The flush drops bytes
// the decoder may hold from elsewhere in the stream, and makes it usable again after a try that
// was aborted.
std::optional<unsigned> FlacWalk::frameDepthAt(std::int64_t position)
{
    if (!reached || !FLAC__stream_decoder_flush(decoder) || !stream.setPosition(position))
        return std::nullopt;
    trying = true;
    failed = false;
    const bool read = FLAC__stream_decoder_skip_single_frame(decoder) != 0;
    trying = false;
    // The sync is at position: a frame read without a word of trouble begins there.
    if (!read || failed || FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
        return std::nullopt;
    return FLAC__stream_decoder_get_bits_per_sample(decoder);
}

std::string flacMetadataProblem(const FlacWalk& walk, const std::string& path)
{
    const auto& informations = walk.streamInformation();
    // No stream information was met, so an empty result does not by itself show a readable stream.
    if (informations.empty())
        return {};
    // Asked before reachedFrames, which fails in this case too, so that the closer sentence is
    // given.
    if (walk.ranPastTheEnd())
        return fmt::format("{} is damaged: its metadata runs past the end of the file.", path);
    if (informations.size() > 1)
        return fmt::format("{} is damaged: it holds {} stream information blocks, where a FLAC file has one.", path,
                           informations.size());
    if (!walk.reachedFrames())
        return fmt::format("{} is damaged: its metadata cannot be read to its end.", path);
    return {};
}
