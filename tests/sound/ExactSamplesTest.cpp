#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/DrumImporter.h"
#include "sound/LayerFileWriters.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using Channels = std::vector<std::vector<int>>; // plain 24-bit integers per channel

// Every 24-bit value class that matters: the extremes, values at and above half scale
// (where scaling by INT_MAX loses a step) and ties for 16-bit rounding.
Channels noise(int channels, int length, unsigned seed, int range, bool extremes)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-range, range - 1);
    Channels data(static_cast<std::size_t>(channels));
    for (auto& channel : data)
    {
        if (extremes)
            channel = {0x7FFFFF, -0x800000, 0x400000, 0x400001, -0x400000, 0x7FFF80, 0x180, -0x180, 0x80, -0x80, 1, -1};
        while (static_cast<int>(channel.size()) < length)
            channel.push_back(value(random));
    }
    return data;
}

void writeIntegerWav(const fs::path& path, const Channels& data)
{
    fs::create_directories(path.parent_path());
    auto stream = juce::File(juce::String(path.string())).createOutputStream();
    ASSERT_NE(stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.release(), 48000.0, static_cast<unsigned>(data.size()), 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    std::vector<std::vector<int>> shifted;
    std::vector<const int*> pointers;
    for (const auto& channel : data)
    {
        shifted.emplace_back();
        for (const int value : channel)
            shifted.back().push_back(static_cast<int>(static_cast<unsigned>(value) << 8));
    }
    for (const auto& channel : shifted)
        pointers.push_back(channel.data());
    pointers.push_back(nullptr);
    ASSERT_TRUE(writer->write(pointers.data(), static_cast<int>(data.front().size())));
}

// The file's samples as plain integers of its own bit depth.
Channels readIntegers(const fs::path& path, int& bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(juce::String(path.string()))));
    if (reader == nullptr)
        return {};
    bits = static_cast<int>(reader->bitsPerSample);
    const int length = static_cast<int>(reader->lengthInSamples);
    Channels data(reader->numChannels, std::vector<int>(static_cast<std::size_t>(length)));
    std::vector<int*> pointers;
    for (auto& channel : data)
        pointers.push_back(channel.data());
    reader->read(pointers.data(), static_cast<int>(pointers.size()), 0, length, false);
    for (auto& channel : data)
        for (auto& value : channel)
            value >>= 32 - bits;
    return data;
}

// A hit's 24-bit samples as a layer file of the given depth holds them: as floats, the
// last fadeLength of them scaled by a gain that falls by 1/fadeLength a frame in single
// precision, then rounded to nearest (ties to even) and clipped.
std::vector<int> exportedHit(const std::vector<int>& source, int fadeLength, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<int> result;
    float gain = 1.0f;
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        float value = static_cast<float>(source[i]) / 8388608.0f;
        if (static_cast<int>(source.size() - i) <= fadeLength)
        {
            value *= gain;
            gain -= 1.0f / static_cast<float>(fadeLength);
        }
        const double rounded = std::nearbyint(static_cast<double>(value) * scale);
        result.push_back(static_cast<int>(std::clamp(rounded, -scale, scale - 1.0)));
    }
    return result;
}
} // namespace

TEST(ExactSamples, FloatsBecomeRoundedClippedIntegers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value;
        int bits;
        int expected;
    };
    const std::vector<Case> cases{
        {0.5f, 24, 0x400000},
        {1.0f - 1.0f / 8388608.0f, 24, 0x7FFFFF},
        {1.0f, 24, 0x7FFFFF},
        {1.5f, 24, 0x7FFFFF},
        {-1.0f, 24, -0x800000},
        {-3.0f, 24, -0x800000},
        {nan, 24, 0},
        {1.0f, 16, 32767},
        {-1.0f, 16, -32768},
        {0.5f / 32768.0f, 16, 0},  // a tie goes to the even neighbour
        {1.5f / 32768.0f, 16, 2},  // and so does this one
        {0.75f / 32768.0f, 16, 1}, // rounded, not floored
        {-0.75f / 32768.0f, 16, -1},
        {0.25f / 32768.0f, 16, 0},
    };
    for (const auto& c : cases)
    {
        int converted = 0;
        convertToIntegerSamples(&c.value, &converted, 1, c.bits);
        EXPECT_EQ(converted >> (32 - c.bits), c.expected) << c.value << " at " << c.bits << " bits";
        EXPECT_EQ(converted & ((1 << (32 - c.bits)) - 1), 0);
    }
}

// A block is converted four samples at a time: every kind of value, at every place in
// the block, comes out as when it is converted on its own.
TEST(ExactSamples, ABlockIsConvertedAsEachSampleAlone)
{
    std::vector<float> values{0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              2.0f,
                              -2.0f,
                              0.999999f,
                              1.0e-40f,
                              -1.0e-40f,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max()};
    for (const int bits : {16, 24})
        for (int step = -4; step <= 4; ++step)
        {
            // Ties and their neighbours around a few integer values.
            const float unit = std::ldexp(1.0f, 1 - bits);
            for (const float base : {0.0f, 1.0f, 2.0f, 1000.0f, -3.0f})
                values.push_back((base + 0.5f + static_cast<float>(step) * 0.25f) * unit);
        }
    std::mt19937 random(11);
    std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
    for (int i = 0; i < 4000; ++i)
        values.push_back(wide(random));

    for (const int bits : {16, 24})
        for (std::size_t offset = 0; offset < 4; ++offset)
        {
            const int count = static_cast<int>(values.size() - offset);
            std::vector<int> block(values.size());
            convertToIntegerSamples(values.data() + offset, block.data(), count, bits);
            for (int i = 0; i < count; ++i)
            {
                int alone = 0;
                convertToIntegerSamples(values.data() + offset + i, &alone, 1, bits);
                ASSERT_EQ(block[static_cast<std::size_t>(i)], alone)
                    << values[offset + static_cast<std::size_t>(i)] << " at " << bits << " bits";
            }
        }
}

// A 24-bit recording exported without fade comes out bit for bit in 24-bit layers,
// and rounded to nearest in 16-bit ones; with a fade, the faded frames are the source
// scaled by the fade's gains and rounded the same way.
TEST(ExactSamples, ExportedLayersHoldTheSourceSamples)
{
    kovani::test::TempFolder folder;
    const auto loud = noise(2, 3000, 1, 0x800000, true);
    const auto quiet = noise(2, 2000, 2, 0x100000, false);
    writeIntegerWav(folder / "sources" / "hit-1.wav", loud);
    writeIntegerWav(folder / "sources" / "hit-2.wav", quiet);

    for (const int fadeMs : {0, 20})
        for (const auto& [type, extension, bits] : std::vector<std::tuple<std::string, std::string, int>>{
                 {"wav24bit", ".wav", 24}, {"flac24bit", ".flac", 24}, {"flac16bit", ".flac", 16}})
        {
            SCOPED_TRACE(testing::Message() << type << ", fade " << fadeMs << " ms");
            const auto exportFolder = fmt::format("{}-fade-{}", type, fadeMs);
            auto sound = std::make_shared<DrumImporter>(false);
            sound->addTrack(
                kovani::test::fileUrls({folder / "sources" / "hit-1.wav", folder / "sources" / "hit-2.wav"}),
                DrumImporter::TrackImportMode::individualWavs, {});
            sound->name = "Noise";
            sound->projectFolder = folder.path().string();
            sound->exportFolderName = exportFolder;
            sound->sampleFadeOutMs = fadeMs;
            sound->fileExportType = type;
            double progress = 0.0;
            ASSERT_EQ(sound->exportToFile(progress, false, {}), 2);

            int fileBits = 0;
            const auto layer = readIntegers(folder / exportFolder / "render" / ("track-1-hit-" + extension), fileBits);
            ASSERT_EQ(fileBits, bits);
            ASSERT_EQ(layer.size(), 2u);
            for (std::size_t ch = 0; ch < layer.size(); ++ch)
            {
                // The quieter hit comes first in the layer file.
                const int fadeLength = 48 * fadeMs;
                auto expected = exportedHit(quiet[ch], fadeLength, bits);
                const auto second = exportedHit(loud[ch], fadeLength, bits);
                expected.insert(expected.end(), second.begin(), second.end());
                ASSERT_EQ(layer[ch].size(), expected.size());
                std::size_t differing = 0;
                for (std::size_t i = 0; i < expected.size(); ++i)
                    differing += layer[ch][i] != expected[i] ? 1 : 0;
                EXPECT_EQ(differing, 0u) << "channel " << ch << ": " << layer[ch][0] << " " << expected[0];
            }
        }
}
