#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

#include "sound/FlacReader.h"

// The length readers of a FLAC stream keep, or the sentence refusing it.
struct FlacLength
{
    std::int64_t frames = 0;
    std::string problem;
};

// The total the stream information gives, when it is believable for a file of fileSize
// bytes: no more than 16 samples a byte, fewer than 2^32 frames. Otherwise, and when the
// total is 0 (unknown, as a streaming encoder leaves it), the frames the stream decodes to:
// to the end of its last frame as a reader of stream (the file's bytes) places them, the
// silence given for a lost frame counted too, each frame checked as it comes, the count
// stopping once it passes what a track may hold; of a claimed total and a shorter count,
// the count. facts' total is not read.
FlacLength settleFlacLength(const FlacStreamFacts& facts, std::unique_ptr<juce::InputStream> stream,
                            std::int64_t fileSize);
