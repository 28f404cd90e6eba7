#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/FlacWalk.h"
#include "sound/OpenedAudioFile.h"

// A FLAC file's claims of its total of frames: the framework's reader takes the last
// one as the length of the audio and reads silence where the file ends sooner, so an
// 8 KB file can claim a 1 GiB track.
struct FlacClaimedLength
{
    // Where each stream information block holds the 5 bytes of its total's 36 bits.
    std::vector<std::int64_t> offsets;
    std::uint64_t frames = 0; // the last claim, the one the reader keeps
};

// The claims of a FLAC stream when one is more than the file could hold as ordinary audio
// (more than 16 samples a byte) or than the reader keeps (2^32 frames or more), so that
// the file is decoded to learn its real length. Nothing for a believable claim.
std::optional<FlacClaimedLength> findUnbelievableFlacLength(const FlacWalk& walk);

// The file as the framework's FLAC reader is to see it: without claimed totals of
// frames, which it then counts by decoding the whole file.
std::unique_ptr<juce::InputStream> hideFlacLength(std::unique_ptr<juce::InputStream> file,
                                                  const FlacClaimedLength& claim);

// Once the framework's FLAC reader is made from the file, through hideFlacLength when
// there is a claim: its length becomes what the file decodes to, or the claim when that
// is shorter, as the reader would have read it. Without a claim the scan found, a length
// more than the file could hold is refused: a sentence naming the file, else empty.
std::string settleFlacLength(juce::AudioFormatReader& reader, const std::optional<FlacClaimedLength>& claim,
                             const OpenedAudioFile& file);
