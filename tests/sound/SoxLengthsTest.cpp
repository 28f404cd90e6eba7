// WAV and AIFF takes whose headers a streaming writer left unfinished, that repeat a chunk,
// or whose sizes and counts disagree: each loads the frames sox decodes from it, by every
// way a take comes in.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

using kovani::test::bigEndian;
using kovani::test::littleEndian32;
using kovani::test::TempFolder;
using kovani::test::wavChunk;
namespace fs = std::filesystem;

namespace
{
using Audio = std::vector<std::vector<float>>;

// Frames of 16-bit samples, a different tone on each channel, in the byte order given.
std::string tone(int frames, int channels, int seed, bool bigEndianSamples = false)
{
    std::string bytes;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto sample =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(10000.0 * std::sin((i + seed) * 0.05 * (ch + 1))));
            bytes += bigEndianSamples ? bigEndian(sample, 2)
                                      : std::string{static_cast<char>(sample & 0xff), static_cast<char>(sample >> 8)};
        }
    return bytes;
}

std::string wavFormat(int channels)
{
    const auto frameBytes = static_cast<std::uint32_t>(2 * channels);
    return wavChunk("fmt ", littleEndian32(1 | static_cast<std::uint32_t>(channels) << 16) + littleEndian32(44100) +
                                littleEndian32(44100 * frameBytes) + littleEndian32(frameBytes | 16u << 16));
}

// RIFF of the size given, WAVE and the bytes.
std::string riff(std::uint32_t size, const std::string& chunks)
{
    return "RIFF" + littleEndian32(size) + "WAVE" + chunks;
}

std::string aiffChunk(const std::string& id, const std::string& body, std::uint32_t claimed)
{
    return id + bigEndian(claimed, 4) + body + (body.size() % 2 != 0 ? std::string(1, '\0') : "");
}

// An AIFF of 16-bit stereo at 44100 Hz whose "COMM" gives the frames and whose "SSND" holds
// the sound after offset bytes, claiming its size or the one given.
std::string aiff(std::uint32_t frames, const std::string& sound, std::uint32_t offset = 0,
                 std::optional<std::uint32_t> claimed = {})
{
    const auto rate = bigEndian(16383 + 15, 2) + bigEndian(44100u << 16, 4) + std::string(4, '\0');
    const auto body = bigEndian(offset, 4) + bigEndian(0, 4) + std::string(offset, '\0') + sound;
    const auto chunks = aiffChunk("COMM", bigEndian(2, 2) + bigEndian(frames, 4) + bigEndian(16, 2) + rate, 18) +
                        aiffChunk("SSND", body, claimed.value_or(static_cast<std::uint32_t>(body.size())));
    return "FORM" + bigEndian(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "AIFF" + chunks;
}

// What sox decodes the take to, channel by channel, its 32-bit integers scaled as the
// framework scales them.
Audio soxAudio(const fs::path& take, int channels)
{
    const auto raw = take.string() + ".s32";
    const auto command = fmt::format("sox -V1 '{}' -t s32 '{}'", take.string(), raw);
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("sox could not decode " + take.string());
    const auto bytes = kovani::test::readFile(raw);
    fs::remove(raw);
    Audio audio(static_cast<std::size_t>(channels));
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
    {
        std::int32_t sample = 0;
        std::memcpy(&sample, bytes.data() + at, 4);
        audio[at / 4 % audio.size()].push_back(static_cast<float>(sample) * (1.0f / static_cast<float>(0x7fffffff)));
    }
    return audio;
}
} // namespace

TEST(SoxLengths, EachTakeLoadsTheFramesSoxDecodes)
{
    TempFolder folder;
    const auto audio = tone(1000, 2, 0);
    const auto other = tone(500, 2, 7);
    const auto big = tone(1000, 2, 0, true);
    const auto dataOf = [](const std::string& sound, std::uint32_t claimed)
    { return "data" + littleEndian32(claimed) + sound; };
    struct Case
    {
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        // sox writing to a pipe: it cannot go back to give the sizes.
        {"piped.wav", riff(0x7ffff024, wavFormat(2) + dataOf(audio, 0x7ffff000))},
        {"placeholders-of-all-ones.wav", riff(0xffffffff, wavFormat(2) + dataOf(audio + "\x01", 0xffffffff))},
        {"data-size-of-all-ones.wav",
         riff(static_cast<std::uint32_t>(audio.size() + 28), wavFormat(2) + dataOf(audio, 0xffffffff))},
        {"two-data-chunks.wav",
         kovani::test::riffWav(wavFormat(2) + wavChunk("data", audio) + wavChunk("data", other))},
        {"two-format-chunks.wav", kovani::test::riffWav(wavFormat(2) + wavFormat(1) + wavChunk("data", audio))},
        {"format-after-the-audio-again.wav",
         kovani::test::riffWav(wavFormat(2) + wavChunk("data", audio) + wavFormat(1))},
        {"audio-cut-within-its-last-frame.wav",
         kovani::test::riffWav(wavFormat(2) +
                               dataOf(audio.substr(0, audio.size() - 2), static_cast<std::uint32_t>(audio.size())))},
        {"audio-cut-by-ten-frames.wav",
         kovani::test::riffWav(wavFormat(2) +
                               dataOf(audio.substr(0, audio.size() - 40), static_cast<std::uint32_t>(audio.size())))},
        {"audio-of-odd-size.wav", kovani::test::riffWav(wavFormat(2) + wavChunk("data", audio + "\x05"))},
        {"count-past-sound.aiff", aiff(1200, big)},
        {"count-past-sound-after-an-offset.aiff", aiff(1200, big, 16)},
        {"count-short-of-sound.aiff", aiff(900, big)},
        {"sound-cut-by-the-end.aiff",
         aiff(1000, big.substr(0, big.size() - 20), 0, static_cast<std::uint32_t>(big.size() + 8))},
    };
    for (const auto& [name, bytes] : cases)
    {
        const auto take = folder / name;
        kovani::test::writeFile(take, bytes);
        const auto expected = soxAudio(take, 2);
        ASSERT_GT(expected.front().size(), 0u) << name;
        for (const auto& [way, intake] : kovani::test::intakesOf(take))
        {
            SCOPED_TRACE(name + ", " + way);
            EXPECT_EQ(intake.error, "");
            EXPECT_EQ(intake.audio.empty() ? 0u : intake.audio.front().size(), expected.front().size()) << "frames";
            EXPECT_TRUE(intake.audio == expected) << "the samples differ from sox's";
        }
    }
}

// A "data" size of 0 followed by audio can also be an empty take: it is refused by name.
TEST(SoxLengths, AudioAfterADataSizeOfNothingIsRefusedByName)
{
    TempFolder folder;
    const auto take = folder / "data-size-of-nothing.wav";
    kovani::test::writeFile(take, kovani::test::riffWav(wavFormat(2) + "data" + littleEndian32(0) + tone(1000, 2, 0)));
    for (const auto& [way, intake] : kovani::test::intakesOf(take))
        EXPECT_EQ(intake.error, take.string() + " holds no audio: there is no sound in it to import.") << way;
}
