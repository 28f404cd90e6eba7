// Takes whose length or sample depth the framework's readers would get wrong (noise,
// silence, an empty track), through every way a take comes in: each is refused with a
// sentence naming it, or loads the audio it holds.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/SoundFixtures.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::intakesOf;
using kovani::test::TempFolder;
namespace fs = std::filesystem;

namespace
{
struct Case
{
    std::string file;
    std::string error; // after the path; empty when the take loads
    std::size_t frames = 0;
};

// The take copied from the hostile fixtures' folder into the test's, through every way in.
void expectEveryWayIn(const TempFolder& folder, const std::string& kind, const Case& c)
{
    SCOPED_TRACE(c.file);
    const auto take = folder / c.file;
    fs::copy_file(kovani::test::hostileFixture(kind + c.file), take);
    for (const auto& [way, intake] : intakesOf(take))
    {
        SCOPED_TRACE(way);
        EXPECT_EQ(intake.error, c.error.empty() ? "" : take.string() + c.error);
        if (c.error.empty() && intake.error.empty())
        {
            ASSERT_FALSE(intake.audio.empty());
            EXPECT_EQ(intake.audio.front().size(), c.frames);
        }
    }
}
} // namespace

// The decoder finds frames its own way: past an ID3v2 tag by the tag's size, past any
// number of metadata blocks, by its search for a frame's sync wherever the frames are
// numbered or begin. Frames of 16 bits under a stream information of 4 played as
// full-scale noise; frames of the stream's own depth load.
TEST(HostileLengths, FlacFramesOfAnotherDepthAreRefusedWhereverTheDecoderFindsThem)
{
    TempFolder folder;
    const std::string depths =
        " is damaged: its frames hold 16-bit samples, but its stream information gives 4 bits per sample.";
    const std::vector<Case> cases{
        {"flac-id3-holds-fake-flac-si16-real-si4-frames16.flac", depths},
        {"flac-si4-stray-byte-frames16-numbered-from-1.flac", depths},
        {"flac-si4-frame0-then-16bit-out-of-sequence.flac", depths},
        {"flac-si4-frame0-then-16bit-all-numbered-0.flac", depths},
        {"flac-si4-frame0-then-16bit-variable-blocks.flac", depths},
        {"flac-si4-4097-padding-blocks-frames16.flac", depths},
        // Inside another frame's samples: a seek of a long take's reader may land on it.
        {"flac-si4-16bit-frame-inside-a-frame.flac", depths},
        {"flac-si16-4097-padding-blocks.flac", "", 768},
        {"flac-si4-frames-of-the-stream-depth.flac", "", 384},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, "flac/", c);
}

// A padding block claiming 16 MB in a file of 8 KB loaded as the stream information's
// 22,050 frames of silence; of two stream information blocks the reader kept the second,
// whose 2^35 frames it cut to 32 bits.
TEST(HostileLengths, FlacMetadataTheReaderWouldMisreadIsRefused)
{
    TempFolder folder;
    const std::vector<Case> cases{
        {"flac-padding-length-past-eof.flac", " is damaged: its metadata runs past the end of the file."},
        {"flac-second-streaminfo-2^35.flac",
         " is damaged: it holds 2 stream information blocks, where a FLAC file has one."},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, "flac/", c);
}

// The reader takes an RF64 file's audio size from its "ds64" chunk alone: 0, or 2^64 - 1,
// there made a track of no frames, where the "data" chunk gives its own size.
TEST(HostileLengths, AnRf64WhoseDs64GivesNoSizeReadsTheSizeOfItsDataChunk)
{
    TempFolder folder;
    expectEveryWayIn(folder, "chunks/", {"rf64-ds64-data-0-32bit-ok.wav", "", 4410});

    auto bytes = kovani::test::readFile(kovani::test::hostileFixture("chunks/rf64-ds64-data-0-32bit-ok.wav"));
    // The ds64 chunk's audio size follows its RIFF size, 28 bytes into the file.
    ASSERT_EQ(bytes.substr(12, 4), "ds64");
    const auto allOnes = folder / "rf64-ds64-data-all-ones.wav";
    kovani::test::writeFile(allOnes, bytes.replace(28, 8, std::string(8, '\xff')));
    const auto right = folder / "rf64-ds64-data-right.wav";
    kovani::test::writeFile(right, bytes.replace(28, 8, std::string("\x74\x22\0\0\0\0\0\0", 8)));
    const auto expected = intakesOf(right);
    const auto got = intakesOf(allOnes);
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE(got[i].first);
        EXPECT_EQ(got[i].second.error, "");
        ASSERT_EQ(expected[i].second.audio.front().size(), 4410u);
        EXPECT_EQ(got[i].second.audio, expected[i].second.audio);
    }
}

// A file of no audio loaded as an empty long take with no word, and Add Track of
// individual files refused it as "Cut 0 is outside the audio buffer".
TEST(HostileLengths, AFileWithNoAudioIsRefusedAsSuchInEveryWayIn)
{
    TempFolder folder;
    const juce::AudioBuffer<float> nothing(1, 0);
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    kovani::test::writeWav(folder / "empty.wav", nothing);
    kovani::test::writeAudio(flac, folder / "empty.flac", nothing, 44100.0, 16);
    kovani::test::writeAudio(aiff, folder / "empty.aiff", nothing, 44100.0, 16);
    for (const std::string name : {"empty.wav", "empty.flac", "empty.aiff"})
    {
        SCOPED_TRACE(name);
        const auto take = folder / name;
        for (const auto& [way, intake] : intakesOf(take))
            EXPECT_EQ(intake.error, take.string() + " holds no audio: there is no sound in it to import.") << way;
    }
}
