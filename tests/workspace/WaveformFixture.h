#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"
#include "workspace/WaveformComponent.h"

namespace kovani::test
{
// Rows of waveforms in a real window over a sound imported from WAV files written
// here: stereo takes of 3 s at 44.1 kHz with hits every 0.5 s from 0.5 s, cut at
// those hits. A row is 882 pixels wide, so one pixel is exactly 150 samples.
class WaveformRows : public testing::Test
{
protected:
    static constexpr double rate = 44100.0;
    static constexpr int length = 132300;
    static constexpr int width = 882;
    static constexpr int rowHeight = 120;
    static constexpr int samplesPerPixel = 150;
    static const std::vector<int> hitStarts;

    void TearDown() override;

    // Imports trackCount takes (the second one quieter, like a second microphone) and
    // shows one row per track, every row listening to every other.
    void load(int trackCount, bool individualWavFirstRow = false);

    // Gives the row the keyboard focus for good: the rows' own focus timers stop.
    void focus(std::size_t index);
    WaveformComponent& row(std::size_t index) { return *rows[index]; }
    Track& trackOf(std::size_t index) { return *(*sound->tracks)[index]; }
    // How many recalculations reached the listeners since load (or the last reset).
    int recalculations() const;
    void resetRecalculations() { recorder.events.clear(); }

    static int xOf(int sample) { return sample / samplesPerPixel; }
    static juce::Point<int> at(int sample) { return {xOf(sample), rowHeight / 2}; }

    TempFolder folder;
    std::shared_ptr<DrumImporter> sound;
    RecordingListener recorder;
    juce::Component window;
    std::vector<std::unique_ptr<WaveformComponent>> rows;
};
} // namespace kovani::test
