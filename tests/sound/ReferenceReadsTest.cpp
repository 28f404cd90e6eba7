// Takes whose reads the reference decoders settle (sox for WAV and Ogg, `flac -d -F` for
// FLAC), kept as seeds of the sound project fuzzer: each loads, by Add Track and by Load
// Sound, the frames and samples the reference gives, or is refused by a sentence naming it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/OggTakes.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

using kovani::test::Audio;
using kovani::test::TempFolder;
namespace fs = std::filesystem;

namespace
{
// The take a seed holds after its project's text, written to the folder under the name.
fs::path cutTake(const std::string& seed, const fs::path& folder, const std::string& name)
{
    const auto bytes = kovani::test::readFile(fs::path(SEEDS_DIR) / (seed + ".k-studio"));
    const auto extension = fs::path(name).extension().string();
    const auto separator = "\n#a" + extension + "#\n";
    const auto at = bytes.find(separator);
    if (at == std::string::npos)
        throw std::runtime_error("the seed " + seed + " holds no " + extension + " take");
    kovani::test::writeFile(folder / name, bytes.substr(at + separator.size()));
    return folder / name;
}

// What the reference decoder gives of the stereo take.
Audio referenceDecode(const fs::path& take)
{
    return take.extension() == ".flac" ? kovani::test::flacToolDecode(take, 2) : kovani::test::soxDecode(take, 2);
}

// Frames where a lost page was: silence stands there for what the decoder made of the
// packets on either side of the loss (sox overlaps them as if nothing were between).
struct LostPage
{
    std::size_t from = 0;
    std::size_t to = 0;
};

// Lossless takes load sample for sample; Vorbis within a step of sox's 16-bit samples;
// a lost page's frames silent.
void expectSameAudio(const fs::path& take, Audio loaded, const Audio& reference, LostPage lost)
{
    ASSERT_EQ(loaded.size(), reference.size()) << "channels";
    for (std::size_t ch = 0; ch < loaded.size(); ++ch)
        for (auto frame = lost.from; frame < lost.to && frame < loaded[ch].size(); ++frame)
        {
            ASSERT_EQ(loaded[ch][frame], 0.0f) << "the lost page's frame " << frame << " holds audio";
            loaded[ch][frame] = reference[ch][frame];
        }
    EXPECT_EQ(loaded.front().size(), reference.front().size()) << "frames";
    const auto tolerance = take.extension() == ".ogg" ? 1.01f * kovani::test::soxStep : 0.0f;
    EXPECT_EQ(kovani::test::differences(loaded, reference, tolerance), "") << "frames off the reference";
}
} // namespace

TEST(ReferenceReads, EachTakeLoadsAsTheReferenceDecodesItOrIsRefusedByName)
{
    TempFolder folder;
    struct Case
    {
        std::string seed;
        std::string take;
        std::size_t referenceFrames;
        std::string refusal; // after the take's path; none when the take loads
        LostPage lost{};
    };
    const std::vector<Case> cases{
        {"claims-3x-frames-flac", "claims-3x-frames.flac", 132300,
         " is damaged: its stream information claims 396900 frames of audio, but the file holds only 132300."},
        {"st3-4096-flac", "st3-4096.flac", 132300, ""},
        // The flac tool gives blocks 10 and 11 silent.
        {"st3-4096-frame-10-of-33-crc16-bad-flac", "st3-4096-frame-10-of-33-crc16-bad.flac", 132300, ""},
        // Page 10 is lost: sox laps the packets on either side of it, where the loss is
        // silent here; the rest goes on at the counted place, as sox's.
        {"st-gap10-granules-after-shift-plus224-ogg",
         "st-gap10-granules-after-shift-+2^24.ogg",
         1270776,
         "",
         {469568, 470592}},
        {"st30-ogg", "st30.ogg", 1323000, ""},
        {"st5-ogg", "st5.ogg", 220500, ""},
        {"st5-eos-on-page3-then-rest-ogg", "st5-eos-on-page3-then-rest.ogg", 220500, ""},
        {"st5-page-numbers-from-1-ogg", "st5-page-numbers-from-1.ogg", 220500, ""},
        {"wav-sox-piped", "wav-sox-piped.wav", 44100, ""},
        // sox reads the first "data" chunk only.
        {"wav-two-data-chunks", "wav-two-data-chunks.wav", 4410, ""},
    };
    for (const auto& c : cases)
    {
        const auto take = cutTake(c.seed, folder.path(), c.take);
        const auto reference = referenceDecode(take);
        ASSERT_EQ(reference.front().size(), c.referenceFrames) << c.take;
        for (const auto& [way, action] : kovani::test::waysIn(take))
        {
            if (way != "Add Track" && way != "Load Sound")
                continue;
            SCOPED_TRACE(c.take + ", " + way);
            const auto intake = kovani::test::intakeOf(action);
            if (!c.refusal.empty())
            {
                EXPECT_EQ(intake.error, take.string() + c.refusal);
                continue;
            }
            EXPECT_EQ(intake.error, "");
            if (intake.error.empty())
                expectSameAudio(take, intake.audio, reference, c.lost);
        }
    }
}
