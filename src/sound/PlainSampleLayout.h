#pragma once

#include <cstdint>

// Where and how a WAV or AIFF file stores its samples, as the chunk checks parsed it.
struct PlainSampleLayout
{
    std::int64_t dataStart = 0;
    std::int64_t frames = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    double sampleRate = 0.0;
    bool floatingPoint = false;
    bool littleEndian = true;
    // 8-bit samples of WAV are unsigned, of AIFF signed.
    bool unsignedBytes = false;

    std::int64_t frameBytes() const { return static_cast<std::int64_t>(channels) * bits / 8; }
};
