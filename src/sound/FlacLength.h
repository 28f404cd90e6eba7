#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>

// Where a FLAC file's stream information gives the total of its frames, and the total
// it claims. The framework's reader takes the claim as the length of the audio and reads
// silence where the file ends sooner: an 8 KB file can claim a 1 GiB track.
struct FlacClaimedLength
{
    std::int64_t offset = 0; // of the 5 bytes holding the total's 36 bits
    std::uint64_t frames = 0;
};

// The claim of a FLAC file when it is more than the file could hold as ordinary audio
// (more than 16 samples a byte), so that the file is decoded to learn its real length.
// Nothing for another file, or a believable claim.
std::optional<FlacClaimedLength> findUnbelievableFlacLength(const juce::File& file);

// The file as the framework's FLAC reader is to see it: without a claimed total of
// frames, which it then counts by decoding the whole file.
std::unique_ptr<juce::InputStream> hideFlacLength(std::unique_ptr<juce::InputStream> file,
                                                  const FlacClaimedLength& claim);

// After such a reader has counted the frames: the length is what the file decodes to,
// or the claim when that is shorter, as the reader would have read it.
void keepDecodedFlacLength(juce::AudioFormatReader& reader, const FlacClaimedLength& claim);
