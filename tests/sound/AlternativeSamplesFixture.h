/*
 * Builds two-track sounds whose levels can be worked out by hand, since each hit is a block of
 * constant amplitude. makeSound writes the blocks to WAV files and imports them with one list of
 * cuts for both tracks. The layers that result can be read back and compared bit by bit.
 */
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// A buffer of constant blocks: each hit holds its amplitude for blockLength samples.
inline juce::AudioBuffer<float> blocks(int channels, const std::vector<float>& amplitudes, int spacing, int blockLength)
{
    // Each amplitude gets a slot of spacing samples, so three at 10000 make 30000. blockLength
    // must not exceed spacing, or the last fill runs past the buffer.
    juce::AudioBuffer<float> buffer(channels, spacing * static_cast<int>(amplitudes.size()));
    buffer.clear();
    for (std::size_t i = 0; i < amplitudes.size(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch, static_cast<int>(i) * spacing), amplitudes[i],
                                              blockLength);
    return buffer;
}

inline std::vector<Track::Chop> cutsEvery(int spacing, int count)
{
    // Only start is set, and the other fields keep their defaults: spacing 10000 and count 3 give
    // starts 0, 10000 and 20000.
    std::vector<Track::Chop> cuts(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        cuts[static_cast<std::size_t>(i)].start = i * spacing;
    return cuts;
}

// A layer's samples on one channel, in one vector.
inline std::vector<float> samplesOf(const HitLayer& layer, int channel)
{
    std::vector<float> samples(static_cast<std::size_t>(layer.getNumSamples()));
    layer.copyTo(channel, 0, layer.getNumSamples(), samples.data());
    return samples;
}

// True when both layers hold the same bits on every channel.
inline bool sameSamples(const HitLayer& a, const HitLayer& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
    {
        const auto first = samplesOf(a, ch);
        const auto second = samplesOf(b, ch);
        // Comparing bytes tells 0.0f from -0.0f, which == would not. The size check above keeps
        // both reads in bounds.
        if (std::memcmp(first.data(), second.data(), sizeof(float) * first.size()) != 0)
            return false;
    }
    return true;
}
} // namespace kovani::test

// Sounds of two long-WAV tracks for the recalculation tests.
class AlternativeSamples : public testing::Test
{
protected:
    // Two long-WAV tracks, hits of constant amplitude every 10000 samples.
    std::shared_ptr<DrumImporter> makeSound(bool notify, const std::vector<float>& amplitudes,
                                            std::vector<Track::Chop> cuts = {})
    {
        kovani::test::writeWav(folder / "close.wav", kovani::test::blocks(1, amplitudes, 10000, 4000), 44100.0, 32);
        // The second track is stereo at half the amplitude, so the ratios between its hits equal
        // those of the first.
        std::vector<float> room;
        for (const float a : amplitudes)
            room.push_back(a * 0.5f);
        kovani::test::writeWav(folder / "room.wav", kovani::test::blocks(2, room, 10000, 4000), 44100.0, 32);
        auto sound = std::make_shared<DrumImporter>(notify);
        if (cuts.empty())
            cuts = kovani::test::cutsEvery(10000, static_cast<int>(amplitudes.size()));
        sound->addTrack(kovani::test::fileUrls({folder / "close.wav"}), DrumImporter::TrackImportMode::longWav, cuts);
        sound->addTrack(kovani::test::fileUrls({folder / "room.wav"}), DrumImporter::TrackImportMode::longWav, cuts);
        return sound;
    }

    // Two makeSound calls in one test write to the same two paths in this folder.
    kovani::test::TempFolder folder;
};
