#pragma once

#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

// The process-wide hit-detection threshold in dBFS, shared by every row. The
// sound-properties panel sets it through setHitDetectThresholdDb; the rows read it
// on the message thread.
inline float hitDetectThresholdDb = -50.0f;
// Counts the changes of hitDetectThresholdDb to a different value.
inline int hitDetectGeneration = 0;

// Keeps the threshold within -100..0 dB; a different value advances the generation.
void setHitDetectThresholdDb(float decibels);

// Onsets found in one track by a block-peak gate: a block louder than the threshold
// after more than 220 quieter blocks (about 221 ms). They are stepping stones for
// the cursor, not cuts. Computed lazily and kept until the track or the threshold
// changes.
class CalculatedHits
{
public:
    // A new track: the next update detects again.
    void setBuffer(std::shared_ptr<juce::AudioBuffer<float>> newBuffer, double newSampleRate);

    // Brings hits up to date with the track and the threshold.
    void update();

    // Index of the last hit at or before sample, -1 when none.
    int indexAtOrBefore(int sample) const;

    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0.0;
    std::vector<int> hits;
    std::vector<float> envelope;
    int blockSize = 0;
    float peak = 0.0f;
    int currentIndex = -1;
    int generation = -1;
    bool dirty = true;

    static constexpr int quietBlocksBeforeHit = 220;
    static constexpr float silenceFloor = 0.0017782794f; // -55 dBFS

    static int blockSizeFor(double sampleRate);

private:
    void measureEnvelope();

    // Level in dB of each envelope entry; kept with the envelope so that a new
    // threshold costs one pass of comparisons.
    std::vector<float> levels;
};
