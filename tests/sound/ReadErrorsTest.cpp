// A take whose reads fail partway, as on a failing disk or a dropped network share: the
// readers of every format took the failure for the end of the file or left the samples
// unconverted, and the import went on with silence or raw integers read as floats. Every
// way in refuses the take, naming it and the system's reason.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"
#include "sound/SoundFixtures.h"
#include "support/FailingReads.h"
#include "support/TempFolder.h"

using kovani::test::FailingReads;
using kovani::test::TempFolder;
namespace fs = std::filesystem;

namespace
{
// Past one range of a long take (2^20 frames), so that each range's reader meets a failure.
constexpr int takeFrames = 1200000;

juce::AudioBuffer<float> quietNoise(int channels, int frames)
{
    juce::AudioBuffer<float> noise(channels, frames);
    juce::Random random(11);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample(ch, i, random.nextFloat() * 0.2f - 0.1f);
    return noise;
}

struct Take
{
    std::string kind;
    fs::path path;
};

// The same audio in every format a take comes in.
std::vector<Take> takesIn(const TempFolder& folder)
{
    const auto audio = quietNoise(1, takeFrames);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    kovani::test::writeAudio(wav, folder / "take.wav", audio, 44100.0, 16);
    kovani::test::writeAudio(aiff, folder / "take.aiff", audio, 44100.0, 16);
    kovani::test::writeAudio(flac, folder / "take.flac", audio, 44100.0, 16);
    kovani::test::writeAudio(ogg, folder / "take.ogg", audio, 44100.0, 16);
    kovani::test::writeFile(folder / "take-inside.wav",
                            kovani::test::oggInsideWav(kovani::test::readFile(folder / "take.ogg"), 1));
    return {{"WAV", folder / "take.wav"},
            {"AIFF", folder / "take.aiff"},
            {"FLAC", folder / "take.flac"},
            {"Ogg Vorbis", folder / "take.ogg"},
            {"Ogg Vorbis in WAV", folder / "take-inside.wav"}};
}

std::string failedReadOf(const fs::path& take)
{
    return "Could not read " + take.string() + ": Input/output error.";
}
} // namespace

// Through Add Track (each range of a long take read on a thread of its own), Add Track of
// individual files, Load Sound and the captured-sound import, with the reads failing near
// the start and near the end of the take.
TEST(ReadErrors, ATakeWhoseReadsFailIsRefusedByEveryWayIn)
{
    TempFolder folder;
    for (const auto& [kind, take] : takesIn(folder))
    {
        const auto size = static_cast<std::int64_t>(fs::file_size(take));
        for (const auto from : {size / 10, size - size / 10})
        {
            FailingReads failing(take, from);
            for (const auto& [way, intake] : kovani::test::intakesOf(take))
            {
                SCOPED_TRACE(kind + " failing from byte " + std::to_string(from) + " of " + std::to_string(size) +
                             ", " + way);
                EXPECT_EQ(intake.error, failedReadOf(take));
                EXPECT_TRUE(intake.audio.empty());
            }
            EXPECT_GT(FailingReads::failed(), 0);
        }
    }
}

// Reads that begin to fail once the checks are done: the first reader, and the reader of a
// later range made before, each refuse to give what they could not read.
TEST(ReadErrors, EachReaderOfACheckedTakeRefusesAFailedRead)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& [kind, take] : takesIn(folder))
    {
        SCOPED_TRACE(kind);
        CheckedAudioFile checked(formats, juce::File(take.string()));
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        const auto later = checked.createAnotherReader();
        ASSERT_NE(later, nullptr);
        FailingReads failing(take, 0);

        const auto errorReading = [](juce::AudioFormatReader& reader, juce::int64 from)
        {
            juce::AudioBuffer<float> audio(1, 1 << 16);
            try
            {
                reader.read(&audio, 0, audio.getNumSamples(), from, true, true);
            }
            catch (const std::exception& e)
            {
                return std::string(e.what());
            }
            return std::string();
        };
        EXPECT_EQ(errorReading(*checked.reader, 0), failedReadOf(take)) << "the first reader";
        EXPECT_EQ(errorReading(*later, takeFrames - (1 << 16)), failedReadOf(take)) << "a later range's reader";
        EXPECT_EQ(checked.changeProblem(), failedReadOf(take));
        // Once a read failed, no reader of another range is made to read on.
        EXPECT_EQ(checked.createAnotherReader(), nullptr);
    }
}
