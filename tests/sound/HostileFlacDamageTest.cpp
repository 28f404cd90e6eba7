// FLAC takes with a damaged, lost or misplaced frame, and takes that end before the length
// their stream information claims: each loads as the flac tool decodes it reading past
// damage (`flac -d -F`), a lost frame silent in its own place only, or is refused with a
// sentence naming the take and what it holds. Never is silence appended or spread past
// the damage.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"
#include "sound/FlacBytes.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

using kovani::test::differences;
using kovani::test::flacToolDecode;
using kovani::test::intakesOf;
using kovani::test::TempFolder;
namespace fs = std::filesystem;
using namespace kovani::test::flac;

namespace
{
constexpr unsigned block = 4096;
constexpr unsigned channels = 2;
constexpr std::int64_t thirtySeconds = 30 * 44100;

// Sample i of channel ch of a take: loud everywhere, so that silence shows.
std::int16_t sampleAt(unsigned ch, std::int64_t i)
{
    const auto value = static_cast<int>((i * 7919 + ch * 104729) % 20000);
    return static_cast<std::int16_t>(value < 10000 ? value + 1000 : 9000 - value);
}

// The frames of a stereo take of length frames in blocks of 4,096, its samples stored as
// they are: as many bytes as an encoder gives noise, so the claimed length is believed.
std::vector<std::string> takeFrames(std::int64_t length)
{
    std::vector<std::string> frames;
    for (std::int64_t first = 0; first < length; first += block)
    {
        const auto size = static_cast<unsigned>(std::min<std::int64_t>(block, length - first));
        frames.push_back(verbatimFrame({static_cast<std::uint64_t>(first / block), size, channels},
                                       [first](unsigned ch, unsigned i) { return sampleAt(ch, first + i); }));
    }
    return frames;
}

std::string takeBytes(std::uint64_t total, const std::vector<std::string>& frames)
{
    std::string bytes = streamInformation({44100, channels, total, block});
    for (const auto& frame : frames)
        bytes += frame;
    return bytes;
}

// Frame k with a frame header whose CRC-8 does not hold: the decoder cannot read it.
std::string withBrokenHeader(std::string frame, std::uint64_t k)
{
    frame[4 + codedNumber(k).size() + 2] ^= 0x55;
    return frame;
}

struct Case
{
    std::string name;
    std::string bytes;
};
} // namespace

// After a frame it cannot read, the decoder gives two frames at once: the reader kept the
// second, sought back into the lost one, and the rest of the range came out silent (from
// frame 40,960 to 1,048,575, or to the end where the damage opened the second range). It
// loads as the flac tool decodes it: silence where the decoder gives it, nowhere else.
TEST(HostileFlacDamage, ATakeWithADamagedOrLostFrameLoadsAsTheFlacToolDecodesIt)
{
    TempFolder folder;
    const auto frames = takeFrames(thirtySeconds);
    const auto brokenAt = [&](std::uint64_t k)
    {
        auto damaged = frames;
        damaged[k] = withBrokenHeader(damaged[k], k);
        return damaged;
    };
    auto lost10 = frames;
    lost10.erase(lost10.begin() + 10);
    auto lost10to12 = frames;
    lost10to12.erase(lost10to12.begin() + 10, lost10to12.begin() + 13);
    // An encoded take, a byte of frame data changed: its checksum fails, and the decoder
    // searches on for the next frame it can read.
    juce::AudioBuffer<float> noise(2, 3 * 44100);
    juce::Random random(7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(ch, i, (random.nextFloat() - 0.5f) * 0.6f);
    juce::FlacAudioFormat flacFormat;
    kovani::test::writeAudio(flacFormat, folder / "encoded.flac", noise, 44100.0, 16);
    auto encoded = kovani::test::readFile(folder / "encoded.flac");
    encoded[encoded.size() / 3] = static_cast<char>(encoded[encoded.size() / 3] ^ 0x20);
    auto encodedTotal0 = encoded;
    encodedTotal0[8 + 13] = static_cast<char>(encodedTotal0[8 + 13] & 0xf0);
    std::memset(encodedTotal0.data() + 8 + 14, 0, 4);

    const std::vector<Case> cases{
        {"header-10.flac", takeBytes(thirtySeconds, brokenAt(10))},
        // The last frame of the first range, and the first of the second, read by a reader
        // of its own that seeks to it.
        {"header-255.flac", takeBytes(thirtySeconds, brokenAt(255))},
        {"header-256.flac", takeBytes(thirtySeconds, brokenAt(256))},
        {"lost-10.flac", takeBytes(thirtySeconds, lost10)},
        {"lost-10-to-12.flac", takeBytes(thirtySeconds, lost10to12)},
        // The total unknown: the frames the decoder gives are counted, lost ones too.
        {"header-10-total-0.flac", takeBytes(0, brokenAt(10))},
        {"header-256-total-0.flac", takeBytes(0, brokenAt(256))},
        {"encoded-byte-changed.flac", encoded},
        {"encoded-byte-changed-total-0.flac", encodedTotal0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / c.name;
        kovani::test::writeFile(take, c.bytes);
        const auto reference = flacToolDecode(take, channels);
        for (const auto& [way, intake] : intakesOf(take))
        {
            SCOPED_TRACE(way);
            ASSERT_EQ(intake.error, "");
            ASSERT_EQ(intake.audio.size(), channels);
            EXPECT_EQ(intake.audio.front().size(), reference.front().size());
            EXPECT_EQ(differences(intake.audio, reference), "");
        }
    }
}

// A reader read to the end and then from anywhere, as the readers of a long take's ranges
// and a second pass read it: a range beginning in a lost frame, just after one, or in the
// first frames when the first is lost, holds what reading on from the start gives there.
TEST(HostileFlacDamage, AnyRangeOfADamagedTakeHoldsWhatReadingOnGives)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto frames = takeFrames(40 * block);
    for (const std::uint64_t k : {0, 10, 20, 21, 39})
        frames[k] = withBrokenHeader(frames[k], k);
    const auto take = folder / "damaged.flac";
    kovani::test::writeFile(take, takeBytes(0, frames));
    const CheckedAudioFile checked(formats, juce::File(take.string()));
    ASSERT_EQ(checked.problem, "");
    const auto length = static_cast<int>(checked.reader->lengthInSamples);
    juce::AudioBuffer<float> whole(channels, length);
    checked.reader->read(&whole, 0, length, 0, true, true);

    const auto reader = checked.createAnotherReader();
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> range(channels, 5000);
    reader->read(&range, 0, range.getNumSamples(), length - 100, true, true);
    for (const int start :
         {100, 4096, 10 * 4096 + 7, 11 * 4096, 12 * 4096 - 1, 20 * 4096, 22 * 4096 + 3, 0, 38 * 4096, 30 * 4096, 5})
    {
        SCOPED_TRACE(start);
        reader->read(&range, 0, range.getNumSamples(), start, true, true);
        int wrong = 0;
        for (int ch = 0; ch < static_cast<int>(channels); ++ch)
            for (int i = 0; i < range.getNumSamples(); ++i)
                wrong += range.getSample(ch, i) != (start + i < length ? whole.getSample(ch, start + i) : 0.0f);
        EXPECT_EQ(wrong, 0);
    }
}

// Where frames come out of their order or the first is lost, the flac tool writes every
// frame after the previous one it wrote, moving all that follows; the reader places each
// frame by its own first sample: the take keeps its length, every frame it loads is in its
// place, and only the frames the decoder could not give in order are silent.
TEST(HostileFlacDamage, FramesOutOfTheirOrderAreEachLoadedInTheirOwnPlace)
{
    TempFolder folder;
    const auto frames = takeFrames(thirtySeconds);
    auto swapped = frames;
    std::swap(swapped[10], swapped[11]);
    auto firstLost = frames;
    firstLost.erase(firstLost.begin());
    auto firstBroken = frames;
    firstBroken[0] = withBrokenHeader(firstBroken[0], 0);
    struct Placement
    {
        std::string name;
        std::string bytes;
        // The blocks that may be silent: those the decoder gives as silence or out of order.
        std::int64_t firstSilent;
        std::int64_t lastSilent;
    };
    const std::vector<Placement> cases{
        {"swapped-10-11.flac", takeBytes(thirtySeconds, swapped), 10, 12},
        {"swapped-10-11-total-0.flac", takeBytes(0, swapped), 10, 12},
        {"first-lost.flac", takeBytes(thirtySeconds, firstLost), 0, 0},
        {"first-header-broken.flac", takeBytes(thirtySeconds, firstBroken), 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / c.name;
        kovani::test::writeFile(take, c.bytes);
        for (const auto& [way, intake] : intakesOf(take))
        {
            SCOPED_TRACE(way);
            ASSERT_EQ(intake.error, "");
            ASSERT_EQ(intake.audio.size(), channels);
            ASSERT_EQ(intake.audio.front().size(), static_cast<std::size_t>(thirtySeconds));
            std::int64_t misplaced = 0;
            std::int64_t silentOutside = 0;
            for (unsigned ch = 0; ch < channels; ++ch)
                for (std::int64_t i = 0; i < thirtySeconds; ++i)
                {
                    const auto loaded = intake.audio[ch][static_cast<std::size_t>(i)];
                    const auto blockOf = i / block;
                    if (loaded == 0.0f)
                        silentOutside += blockOf < c.firstSilent || blockOf > c.lastSilent;
                    else
                        misplaced += loaded != static_cast<float>(sampleAt(ch, i)) / 32768.0f;
                }
            EXPECT_EQ(misplaced, 0);
            EXPECT_EQ(silentOutside, 0);
        }
    }
}

// A take whose frames end before the length its stream information claims loaded the
// claimed length, the rest silence: half of a 30 s take, a take of a third of what it
// claims, one whose last frame is cut or lost. The flac tool stops on it too ("decoded
// number of samples is smaller than the total number of samples set in the STREAMINFO");
// the take is refused, naming what the file holds: what the flac tool decodes of it.
TEST(HostileFlacDamage, ATakeEndingBeforeItsClaimedLengthIsRefusedNamingWhatItHolds)
{
    TempFolder folder;
    const auto frames = takeFrames(thirtySeconds);
    const auto whole = takeBytes(thirtySeconds, frames);
    const auto threeSeconds = takeFrames(3 * 44100);
    auto lastLost = frames;
    lastLost.pop_back();
    struct Cut
    {
        std::string name;
        std::string bytes;
        std::uint64_t claimed;
        std::size_t holds;
    };
    const std::vector<Cut> cases{
        {"half.flac", whole.substr(0, whole.size() / 2), thirtySeconds, 659456},
        {"claims-3x.flac", takeBytes(3 * 3 * 44100, threeSeconds), 3 * 3 * 44100, 3 * 44100},
        {"last-frame-cut.flac", whole.substr(0, whole.size() - 3), thirtySeconds, 322 * block},
        {"last-frame-lost.flac", takeBytes(thirtySeconds, lastLost), thirtySeconds, 322 * block},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / c.name;
        kovani::test::writeFile(take, c.bytes);
        EXPECT_EQ(flacToolDecode(take, channels).front().size(), c.holds);
        const auto refusal =
            fmt::format("{} is damaged: its stream information claims {} frames of audio, but the file holds only {}.",
                        take.string(), c.claimed, c.holds);
        for (const auto& [way, intake] : intakesOf(take))
            EXPECT_EQ(intake.error, refusal) << way;
    }
}
