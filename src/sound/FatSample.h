#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sound/HitLayer.h"

// One hit across all layers of a sound: its audio from every track, with the fade-out.
// The layers are immutable once built, so a recalculation can share the layers of hits
// that did not change instead of making every hit again.
struct FatSample
{
    FatSample() = default;
    FatSample(const FatSample&) = delete;
    FatSample& operator=(const FatSample&) = delete;

    std::vector<std::shared_ptr<const HitLayer>> layers;
    std::vector<std::pair<int, int>> layerRanges; // per layer: (start, end) in its track
    bool active = false;
    int rrShift = 0;
    int start = 0; // start of the hit on the first track; identifies the hit
    double sampleRate = 44100.0;
    std::vector<float> layerLevelsDb;
    std::int64_t longestLayerLength = 0;
    std::size_t levelLayerIndex = 0;

    // The level on the level layer; -100 dB when that layer has none.
    float levelDb() const { return levelLayerIndex < layerLevelsDb.size() ? layerLevelsDb[levelLayerIndex] : -100.0f; }
};

using FatSampleList = std::vector<std::shared_ptr<FatSample>>;
