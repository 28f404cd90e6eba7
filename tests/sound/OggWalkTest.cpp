// Ogg Vorbis takes whose pages are lost, swapped, placed from another position than 0 or
// followed by other bytes: every frame loads at the place the stream gives it, with the
// samples sox decodes from the stream or from its undamaged twin, and lost pages as silence
// in place.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"
#include "sound/OggTakes.h"
#include "sound/SoundFixtures.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::TempFolder;
namespace fs = std::filesystem;

namespace
{
using kovani::test::Audio;
using kovani::test::audioPages;
using kovani::test::compare;
using kovani::test::granuleOf;
using kovani::test::joined;
using kovani::test::load;
using kovani::test::samplesOf;
using kovani::test::sequenceOf;
using kovani::test::soxDecode;
using kovani::test::soxNoise;

// The stream with every position given after the headers moved on by so many frames.
std::string withPositionsFrom(const std::string& ogg, std::int64_t start)
{
    auto pages = kovani::test::oggPagesOf(ogg);
    for (auto& page : pages)
        if (const auto granule = granuleOf(page); granule > 0)
        {
            const auto moved = granule + start;
            std::memcpy(page.data() + 6, &moved, sizeof(moved));
            page = kovani::test::withOggChecksum(page);
        }
    return joined(pages);
}

// The Ogg stream as the data of a WAV file whose format chunk says Ogg Vorbis, then more chunks.
std::string oggInsideWav(const std::string& ogg, int channels, const std::string& after)
{
    using kovani::test::littleEndian32;
    const auto format = littleEndian32(0x6750 | static_cast<std::uint32_t>(channels) << 16) + littleEndian32(44100) +
                        littleEndian32(44100 * 2u * static_cast<std::uint32_t>(channels)) +
                        littleEndian32(2u * static_cast<std::uint32_t>(channels) | 16u << 16);
    return kovani::test::riffWav(kovani::test::wavChunk("fmt ", format) + kovani::test::wavChunk("data", ogg) + after);
}

// The frames of audio each page ends, by its position: the difference from the last position.
std::int64_t framesOfPage(const std::vector<std::string>& pages, std::size_t page)
{
    return granuleOf(pages[page]) - granuleOf(pages[page - 1]);
}

struct BasicFormats : juce::AudioFormatManager
{
    BasicFormats() { registerBasicFormats(); }
};
} // namespace

// A stream cut from a longer one gives positions that start far from 0: its audio was
// placed by the decoder's count, which includes them, and bytes after its last page made the
// take count as damaged, so most of it loaded as silence. Its positions count from its first
// page, and what follows its last page is no page.
TEST(OggWalk, AStreamLoadsAsSoxDecodesItWhereverItsPositionsStartAndWhateverFollowsIt)
{
    TempFolder folder;
    const auto plain = soxNoise(folder, 2, 30.0);
    const auto moved = withPositionsFrom(plain, 10'000'000);
    const auto tag = "TAG" + std::string(125, ' ');
    struct Take
    {
        std::string name;
        std::string bytes;
        // The Ogg file sox decodes the same audio from.
        std::string twin;
    };
    const std::vector<Take> takes{
        {"plain.ogg", plain, "plain.ogg"},
        {"from-10M.ogg", moved, "from-10M.ogg"},
        {"from-10M-tag.ogg", moved + tag, "from-10M-tag.ogg"},
        {"from-10M-inside.wav",
         oggInsideWav(moved, 2, kovani::test::wavChunk("LIST", "INFOINAM" + kovani::test::littleEndian32(4) + "take")),
         "from-10M.ogg"},
        {"st5-granules-+10M-id3v1-tag-appended.ogg",
         kovani::test::readFile(kovani::test::hostileFixture("ogg/st5-granules-+10M-id3v1-tag-appended.ogg")),
         "st5-granules-+10M-id3v1-tag-appended.ogg"},
    };
    for (const auto& take : takes)
        kovani::test::writeFile(folder / take.name, take.bytes);
    for (const auto& take : takes)
    {
        SCOPED_TRACE(take.name);
        const auto expected = soxDecode(folder / take.twin, 2);
        ASSERT_GT(expected.front().size(), 200000u);
        // Also from the end back: each read then begins anew from a page before it.
        for (const int block : {1 << 22, 4096, -(1 << 16)})
        {
            SCOPED_TRACE(block);
            const auto got = load(folder / take.name, block);
            ASSERT_EQ(got.problem, "");
            ASSERT_EQ(got.audio.size(), 2u);
            EXPECT_EQ(got.audio.front().size(), expected.front().size());
            const auto counts = compare(got.audio, expected);
            EXPECT_EQ(counts.silent, 0u);
            EXPECT_EQ(counts.wrong, 0u);
        }
    }
}

// Lost pages (damaged, or missing by their sequence numbers) and pages that come in the
// wrong order: the tail of a damaged take was lost, and audio after a missing page came
// early. Each page's audio loads at its place, the audio lost as silence in place, and the
// take is as long as its undamaged twin.
TEST(OggWalk, LostAndSwappedPagesLeaveSilenceInPlaceAndTheRestAsTheWholeTakeDecodes)
{
    TempFolder folder;
    const auto whole = soxNoise(folder, 2, 10.0);
    kovani::test::writeFile(folder / "whole.ogg", whole);
    const auto expected = soxDecode(folder / "whole.ogg", 2);
    const auto pages = kovani::test::oggPagesOf(whole);
    const auto audio = audioPages(pages);
    ASSERT_GT(audio.size(), 20u);
    const auto middle = audio[audio.size() / 2];

    struct Case
    {
        std::string name;
        // Pages lost or moved; the audio of these may load as silence.
        std::vector<std::size_t> touched;
        std::function<std::vector<std::string>()> pages;
    };
    const auto without = [&](std::vector<std::size_t> lost)
    {
        std::vector<std::string> kept;
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (std::find(lost.begin(), lost.end(), i) == lost.end())
                kept.push_back(pages[i]);
        return kept;
    };
    // The last page, when it follows a lost one, cannot say how many frames its last packet
    // holds past the end: the last two are kept.
    std::vector<std::size_t> everySecond;
    for (std::size_t i = 1; i + 2 < audio.size(); i += 2)
        everySecond.push_back(audio[i]);
    const std::vector<Case> cases{
        {"damaged",
         {middle},
         [&]
         {
             auto damaged = pages;
             damaged[middle][40] = static_cast<char>(damaged[middle][40] ^ 0x55);
             return damaged;
         }},
        {"removed", {middle}, [&] { return without({middle}); }},
        {"three-removed",
         {middle, middle + 1, middle + 2},
         [&] {
             return without({middle, middle + 1, middle + 2});
         }},
        {"swapped",
         {middle, middle + 1},
         [&]
         {
             auto swapped = pages;
             std::swap(swapped[middle], swapped[middle + 1]);
             return swapped;
         }},
        {"every-second-damaged", everySecond,
         [&]
         {
             auto damaged = pages;
             for (const auto page : everySecond)
                 damaged[page][22] = static_cast<char>(damaged[page][22] ^ 0xff);
             return damaged;
         }},
        {"every-second-removed", everySecond, [&] { return without(everySecond); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / (c.name + ".ogg");
        kovani::test::writeFile(take, joined(c.pages()));
        // The audio of the pages touched, and of the packet before and after each, which
        // the decoder laps with them.
        std::int64_t mayBeSilent = 0;
        for (const auto page : c.touched)
            mayBeSilent += framesOfPage(pages, page) + 2 * 2048;
        for (const int block : {1 << 22, 4096, -(1 << 16)})
        {
            SCOPED_TRACE(block);
            const auto got = load(take, block);
            ASSERT_EQ(got.problem, "");
            ASSERT_EQ(got.audio.size(), 2u);
            EXPECT_EQ(got.audio.front().size(), expected.front().size());
            const auto counts = compare(got.audio, expected);
            EXPECT_EQ(counts.wrong, 0u);
            EXPECT_LE(counts.silent, static_cast<std::size_t>(mayBeSilent) * 2);
        }
    }
}

// sox's 60-second take of bursts with its sixth page damaged loaded without its last five
// bursts. It loads as long as its undamaged twin, the lost page's audio silent in place.
TEST(OggWalk, AGatedTakeWithADamagedPageKeepsItsTail)
{
    TempFolder folder;
    fs::copy_file(kovani::test::hostileFixture("ogg/gated60.ogg"), folder / "gated60.ogg");
    fs::copy_file(kovani::test::hostileFixture("ogg/gated60-gap6.ogg"), folder / "gated60-gap6.ogg");
    const auto expected = soxDecode(folder / "gated60.ogg", 1);
    ASSERT_EQ(expected.front().size(), 2'646'000u);
    const auto got = kovani::test::intakeOf(
        [&](DrumImporter& sound) {
            sound.addTrack(kovani::test::fileUrls({folder / "gated60-gap6.ogg"}),
                           DrumImporter::TrackImportMode::longWav, {});
        });
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.audio.size(), 1u);
    EXPECT_EQ(got.audio.front().size(), 2'646'000u);
    const auto counts = compare(got.audio, expected);
    EXPECT_EQ(counts.wrong, 0u);
    // Every burst after the lost page is there: the last ten seconds are the twin's.
    const Audio lastTen{std::vector<float>(got.audio.front().end() - 441000, got.audio.front().end())};
    const Audio twinLastTen{std::vector<float>(expected.front().end() - 441000, expected.front().end())};
    EXPECT_EQ(compare(lastTen, twinLastTen).same, 441000u);
}

// The decoder found a stream's last page by searching back from 64 KiB before the end of the
// file, and could land inside another page's body, on bytes that make a page of the same
// stream: its position gave the length, half the take or twice it. The length is that of the
// pages walked in order.
TEST(OggWalk, TheLengthIsThatOfThePagesInOrderNotOfAPageInsideAnotherPagesBody)
{
    TempFolder folder;
    const auto plain = soxNoise(folder, 2, 4.0);
    kovani::test::writeFile(folder / "plain.ogg", plain);
    const auto expected = soxDecode(folder / "plain.ogg", 2);
    ASSERT_EQ(expected.front().size(), 176'400u);
    const auto pages = kovani::test::oggPagesOf(plain);
    std::uint32_t serial = 0;
    std::memcpy(&serial, pages.back().data() + 14, sizeof(serial));
    for (const std::uint64_t claim : {88'200u, 352'800u})
    {
        SCOPED_TRACE(claim);
        // After the last page, one of the same stream whose packet is no audio; inside its body
        // a page of the stream claiming the length, past where the search back begins.
        const auto inner = kovani::test::oggPage(serial, 3, claim, 0, std::string(200, '\x01'), true);
        auto body = "\x01" + std::string(60'000, '\0') + inner;
        body += std::string(65'000 - body.size(), '\0');
        const auto carrier = kovani::test::oggPage(serial, sequenceOf(pages.back()) + 1,
                                                   static_cast<std::uint64_t>(granuleOf(pages.back())), 0, body, true);
        const auto take = folder / fmt::format("claims-{}.ogg", claim);
        kovani::test::writeFile(take, plain + carrier + std::string(2000, '\0'));
        for (const int block : {1 << 22, 4096})
        {
            SCOPED_TRACE(block);
            const auto got = load(take, block);
            ASSERT_EQ(got.problem, "");
            ASSERT_EQ(got.audio.size(), 2u);
            EXPECT_EQ(got.audio.front().size(), 176'400u);
            const auto counts = compare(got.audio, expected);
            EXPECT_EQ(counts.silent, 0u);
            EXPECT_EQ(counts.wrong, 0u);
        }
    }
}

// Another program holding the take mapped for writing rewrote a chain of two stereo streams
// as a stereo and a mono one, size and times unchanged: a later reader parsed the new
// headers and read the mono stream past its buffers. Every reader decodes with the headers
// that were checked, and reads nothing of a stream whose headers are not those.
TEST(OggWalk, AChainRewrittenThroughAMappingIsReadOnlyAsChecked)
{
    TempFolder folder;
    const auto first = soxNoise(folder, 2, 1.0);
    const auto stereo = kovani::test::withOggSerial(soxNoise(folder, 2, 1.0), 77);
    const auto mono = kovani::test::withOggSerial(soxNoise(folder, 1, 1.0), 78);
    auto checkedBytes = first + stereo;
    auto changedBytes = first + mono;
    // Of one size: what follows the last page is no page.
    const auto size = std::max(checkedBytes.size(), changedBytes.size()) + 16;
    checkedBytes.resize(size, '\0');
    changedBytes.resize(size, '\0');
    const auto take = folder / "take.ogg";
    kovani::test::writeFile(take, checkedBytes);
    const auto expected = load(take, 1 << 22);
    ASSERT_EQ(expected.problem, "");
    ASSERT_EQ(expected.audio.size(), 2u);

    const int descriptor = ::open(take.c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0);
    auto* mapped = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    // Written once before the take is opened, so that later writes change no time.
    std::memcpy(mapped, checkedBytes.data(), size);
    const auto rewrite = [&] { std::memcpy(mapped, changedBytes.data(), size); };
    const auto restore = [&] { std::memcpy(mapped, checkedBytes.data(), size); };
    const auto refusal = take.string() + " changed while Studio was reading it.";
    const auto expectAsChecked = [&](juce::AudioFormatReader& reader)
    {
        EXPECT_EQ(reader.numChannels, 2u);
        EXPECT_EQ(reader.lengthInSamples, static_cast<juce::int64>(expected.audio.front().size()));
        const auto got = samplesOf(reader, 4096);
        // The first stream is the one checked; of the second nothing but silence.
        const auto counts = compare(got, expected.audio);
        EXPECT_EQ(counts.wrong, 0u);
    };
    BasicFormats formats;
    {
        SCOPED_TRACE("after the check");
        const CheckedAudioFile checked(formats, juce::File(take.string()), {rewrite});
        if (checked.problem.empty())
        {
            ASSERT_NE(checked.reader, nullptr);
            expectAsChecked(*checked.reader);
        }
        else
            EXPECT_EQ(checked.problem, refusal);
    }
    restore();
    {
        SCOPED_TRACE("between readers");
        const CheckedAudioFile checked(formats, juce::File(take.string()));
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        rewrite();
        expectAsChecked(*checked.reader);
        if (const auto another = checked.createAnotherReader(); another != nullptr)
            expectAsChecked(*another);
        const auto change = checked.changeProblem();
        EXPECT_TRUE(change.empty() || change == refusal) << change;
    }
    ::munmap(mapped, size);
    ::close(descriptor);
}
