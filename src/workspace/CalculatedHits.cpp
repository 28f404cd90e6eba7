/*
 * Finds the onsets of a track in two stages that differ in cost. measureEnvelope reads the samples
 * and stores one peak level per block of about a millisecond; update then walks those levels
 * against the shared threshold and fills hits. setBuffer and setHitDetectThresholdDb only make the
 * result stale, so update has to run before hits or indexAtOrBefore is used.
 */
#include "workspace/CalculatedHits.h"

#include <algorithm>
#include <cmath>

void setHitDetectThresholdDb(float decibels)
{
    const float limited = std::clamp(decibels, -100.0f, 0.0f);
    if (limited == hitDetectThresholdDb)
        return;
    hitDetectThresholdDb = limited;
    ++hitDetectGeneration;
}

void CalculatedHits::setBuffer(std::shared_ptr<juce::AudioBuffer<float>> newBuffer, double newSampleRate)
{
    buffer = std::move(newBuffer);
    sampleRate = static_cast<float>(newSampleRate);
    dirty = true;
    currentIndex = -1;
    generation = -1;
}

int CalculatedHits::blockSizeFor(double rate)
{
    const int size = std::min(static_cast<int>(std::lround(rate * 0.001)), 512);
    return size <= 16 ? 16 : size;
}

void CalculatedHits::measureEnvelope()
{
    envelope.clear();
    levels.clear();
    peak = 0.0f;
    const int n = buffer != nullptr ? buffer->getNumSamples() : 0;
    if (buffer == nullptr || sampleRate <= 0.0 || n <= 0)
        return;

    blockSize = blockSizeFor(sampleRate);
    // Entry 0 stays silent and entry i holds the peak of block i - 1: 88 samples in blocks of 44
    // give 132 / 44 = 3 entries.
    const int entries = (n + blockSize) / blockSize;
    envelope.assign(static_cast<std::size_t>(entries), 0.0f);
    if (!buffer->hasBeenCleared())
    {
        for (int channel = 0; channel < buffer->getNumChannels(); ++channel)
        {
            const float* samples = buffer->getReadPointer(channel);
            for (int i = 1; i < entries; ++i)
            {
                const int from = blockSize * (i - 1);
                const int to = std::min(blockSize * i, n);
                const auto range = juce::FloatVectorOperations::findMinAndMax(samples + from, to - from);
                const float magnitude = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
                auto& entry = envelope[static_cast<std::size_t>(i)];
                entry = std::max(entry, magnitude);
            }
        }
    }

    levels.resize(envelope.size());
    for (std::size_t i = 0; i < envelope.size(); ++i)
    {
        auto& entry = envelope[i];
        // Levels are thus either -100 or about -55 and up, so thresholds of -60 and -90 find the
        // same hits.
        if (entry < silenceFloor)
            entry = 0.0f;
        peak = std::max(peak, entry);
        levels[i] = entry > 0.0f ? std::max(20.0f * std::log10(entry), -100.0f) : -100.0f;
    }
}

void CalculatedHits::update()
{
    if (!dirty && generation == hitDetectGeneration)
        return;
    if (dirty)
        measureEnvelope();
    dirty = false;
    generation = hitDetectGeneration;
    hits.clear();
    currentIndex = -1;
    if (peak <= 0.0f)
        return;

    const float threshold = hitDetectThresholdDb;
    int quiet = 0;
    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        const float level = levels[i];
        // A level equal to the threshold is no hit, yet it ends the quiet run. With blocks of 44,
        // entry 300 covers samples 13156 to 13199 and gives a hit at 13200.
        if (quiet > quietBlocksBeforeHit && level > threshold)
            hits.push_back(blockSize * static_cast<int>(i));
        quiet = level < threshold ? quiet + 1 : 0;
    }
}

int CalculatedHits::indexAtOrBefore(int sample) const
{
    // Relies on hits being ascending, as update appends them. With hits at 100 and 500, sample 500
    // gives 1 and sample 99 gives -1.
    const auto after = std::upper_bound(hits.begin(), hits.end(), sample);
    return static_cast<int>(after - hits.begin()) - 1;
}
