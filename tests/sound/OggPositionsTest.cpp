// Ogg Vorbis takes whose page positions, sequence numbers or flags lie, or whose pages
// are cut up so that pages end only packets begun on earlier ones: each loads as sox
// decodes it or its undamaged twin, a lost page's audio as silence in its own place only.
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include "sound/CheckedAudioFile.h"
#include "sound/OggTakes.h"
#include "sound/OggWalk.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

using kovani::test::Audio;
using kovani::test::compare;
using kovani::test::granuleOf;
using kovani::test::joined;
using kovani::test::load;
using kovani::test::soxDecode;
using kovani::test::soxNoise;
using kovani::test::TempFolder;
namespace fs = std::filesystem;

namespace
{
// The page with its position, sequence number or flags set, its checksum made anew.
std::string withGranule(std::string page, std::int64_t granule)
{
    std::memcpy(page.data() + 6, &granule, sizeof(granule));
    return kovani::test::withOggChecksum(page);
}

std::string withSequence(std::string page, std::uint32_t sequence)
{
    std::memcpy(page.data() + 18, &sequence, sizeof(sequence));
    return kovani::test::withOggChecksum(page);
}

std::string withFlags(std::string page, char flags)
{
    page[5] = static_cast<char>(page[5] | flags);
    return kovani::test::withOggChecksum(page);
}

// The page failing its checksum.
std::string damaged(std::string page)
{
    page[page.size() / 2] = static_cast<char>(page[page.size() / 2] ^ 0x55);
    return page;
}

// The reads a take is given in: whole, in blocks, and from its end back, each read then
// beginning anew from a page noted before it.
const std::vector<int> blocks{1 << 22, 4096, -(1 << 16)};

// Loads the take in every way of reading it: as long as expected, never other samples,
// silent for at most so many samples.
void expectLoadsAs(const fs::path& take, const Audio& expected, std::size_t mostSilent)
{
    for (const int block : blocks)
    {
        SCOPED_TRACE(block);
        const auto got = load(take, block);
        ASSERT_EQ(got.problem, "");
        ASSERT_EQ(got.audio.size(), expected.size());
        EXPECT_EQ(got.audio.front().size(), expected.front().size());
        const auto counts = compare(got.audio, expected);
        EXPECT_EQ(counts.wrong, 0u);
        EXPECT_LE(counts.silent, mostSilent);
    }
}
} // namespace

// After a lost page the next page's position was believed whatever it said: moved on by
// 2^24 frames it made 6 minutes of silence of a 30-second take, pointing back it laid the
// rest over audio already placed, -1 placed it early, and 2^40 refused the take as too
// long. Such a position is believed only as far as the lost page could have held audio:
// a page lying alone is passed over for the next one's, and where every later position
// lies the take goes on where the loss leaves it, as sox decodes it.
TEST(OggPositions, APositionAfterALostPageIsBelievedOnlyAsFarAsTheLostPageReaches)
{
    TempFolder folder;
    const auto whole = soxNoise(folder, 2, 30.0);
    kovani::test::writeFile(folder / "whole.ogg", whole);
    const auto twin = soxDecode(folder / "whole.ogg", 2);
    ASSERT_EQ(twin.front().size(), 1'323'000u);
    const auto pages = kovani::test::oggPagesOf(whole);
    const auto audio = kovani::test::audioPages(pages);
    ASSERT_GT(audio.size(), 20u);
    const auto lost = audio[9];
    const auto lostFrames = static_cast<std::size_t>(granuleOf(pages[lost]) - granuleOf(pages[lost - 1]));
    // The lost page's audio and a long block either side, which the decoder laps with it.
    const auto lostSilence = 2 * (lostFrames + 2 * 2048);
    // What sox laps after a loss with the audio before it loads silent: one long block.
    const auto lappedSilence = 2u * 2048;

    struct Case
    {
        std::string name;
        // Changes the pages after the lost one.
        std::function<void(std::vector<std::string>&)> change;
        // Whether what sox decodes of the take with the page lost alone is expected (sox skips
        // a loss), not the twin: sox itself cuts a take whose last position went back.
        bool asSox = false;
    };
    const auto next = lost + 1;
    const auto nextAt = [&](std::int64_t granule)
    { return [=](std::vector<std::string>& changed) { changed[next] = withGranule(changed[next], granule); }; };
    const auto laterMovedBy = [&](std::int64_t frames)
    {
        return [=](std::vector<std::string>& changed)
        {
            for (auto page = next; page < changed.size(); ++page)
                changed[page] = withGranule(changed[page], granuleOf(changed[page]) + frames);
        };
    };
    const auto toPage3 = granuleOf(pages[audio[2]]) - granuleOf(pages[next]);
    const std::vector<Case> cases{
        {"lost-alone", [](std::vector<std::string>&) {}},
        {"next-back-to-page-3", nextAt(granuleOf(pages[audio[2]]))},
        {"next-at-minus-1", nextAt(-1)},
        {"next-at-minus-2", nextAt(-2)},
        {"next-at-2^40", nextAt(std::int64_t{1} << 40)},
        {"next-at-2^63-1", nextAt(std::numeric_limits<std::int64_t>::max())},
        {"later-moved-by-2^24", laterMovedBy(std::int64_t{1} << 24), true},
        {"later-moved-back-to-page-3", laterMovedBy(toPage3), true},
    };
    auto lostAlone = pages;
    lostAlone[lost] = damaged(lostAlone[lost]);
    kovani::test::writeFile(folder / "lost-alone.ogg", joined(lostAlone));
    const auto skipped = soxDecode(folder / "lost-alone.ogg", 2);
    ASSERT_EQ(skipped.front().size(), twin.front().size() - lostFrames);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto changed = pages;
        changed[lost] = damaged(changed[lost]);
        c.change(changed);
        const auto take = folder / (c.name + ".ogg");
        kovani::test::writeFile(take, joined(changed));
        if (!c.asSox)
        {
            expectLoadsAs(take, twin, lostSilence);
            continue;
        }
        expectLoadsAs(take, skipped, lappedSilence);
    }
}

// A page of a stream's middle flagged as its last cut the take there without a word; sox
// reads on. So does the reader: every frame loads.
TEST(OggPositions, AnEndOfStreamFlagOnAMiddlePageEndsNothing)
{
    TempFolder folder;
    const auto whole = soxNoise(folder, 2, 5.0);
    auto pages = kovani::test::oggPagesOf(whole);
    const auto audio = kovani::test::audioPages(pages);
    ASSERT_GT(audio.size(), 4u);
    pages[audio[1]] = withFlags(pages[audio[1]], 4);
    const auto take = folder / "flagged.ogg";
    kovani::test::writeFile(take, joined(pages));
    const auto expected = soxDecode(take, 2);
    ASSERT_EQ(expected.front().size(), 220'500u);
    expectLoadsAs(take, expected, 0);
}

// Page sequence numbers that did not begin at 0 were taken for a lost page before the
// first, and the take was refused as unreadable, or a chain as "not Vorbis". Sequence
// numbers may begin anywhere; a loss is a gap in them.
TEST(OggPositions, PageSequenceNumbersMayBeginAnywhere)
{
    TempFolder folder;
    const auto numberedFrom = [](const std::string& ogg, std::uint32_t first)
    {
        auto pages = kovani::test::oggPagesOf(ogg);
        for (std::size_t i = 0; i < pages.size(); ++i)
            pages[i] = withSequence(pages[i], first + static_cast<std::uint32_t>(i));
        return joined(pages);
    };
    const auto first = soxNoise(folder, 2, 5.0);
    const auto second = kovani::test::withOggSerial(soxNoise(folder, 2, 1.0), 77);
    kovani::test::writeFile(folder / "whole.ogg", first);
    kovani::test::writeFile(folder / "chain.ogg", first + second);
    const auto whole = soxDecode(folder / "whole.ogg", 2);
    const auto chain = soxDecode(folder / "chain.ogg", 2);
    for (const std::uint32_t from : {1u, 1000u, 0xfffffffeu})
    {
        SCOPED_TRACE(from);
        const auto take = folder / fmt::format("from-{}.ogg", from);
        kovani::test::writeFile(take, numberedFrom(first, from));
        expectLoadsAs(take, whole, 0);
        const auto chained = folder / fmt::format("chain-second-from-{}.ogg", from);
        kovani::test::writeFile(chained, first + numberedFrom(second, from));
        expectLoadsAs(chained, chain, 0);
    }
}

namespace
{
// The packets of an Ogg stream of one serial number, in order.
std::vector<std::string> packetsOf(const std::vector<std::string>& pages)
{
    std::vector<std::string> packets;
    std::string packet;
    for (const auto& page : pages)
    {
        const auto segments = static_cast<std::size_t>(static_cast<unsigned char>(page[26]));
        auto body = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
        {
            const auto length = static_cast<std::size_t>(static_cast<unsigned char>(page[27 + i]));
            packet += page.substr(body, length);
            body += length;
            if (length < 255)
                packets.push_back(std::exchange(packet, {}));
        }
    }
    return packets;
}

// The Vorbis stream with each audio packet made bytes longer (the decoder reads no further
// than its audio) and put in pages of one segment each, so that most pages end only a
// packet begun on an earlier page; every page ending a packet gives its position.
std::string inOneSegmentPages(const std::string& ogg, std::size_t bytes)
{
    const auto pages = kovani::test::oggPagesOf(ogg);
    const auto packets = packetsOf(pages);
    std::uint32_t serial = 0;
    std::memcpy(&serial, pages.front().data() + 14, sizeof(serial));
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    for (int i = 0; i < 3; ++i)
    {
        ogg_packet header{};
        header.packet =
            reinterpret_cast<unsigned char*>(const_cast<char*>(packets[static_cast<std::size_t>(i)].data()));
        header.bytes = static_cast<long>(packets[static_cast<std::size_t>(i)].size());
        header.b_o_s = i == 0 ? 1 : 0;
        EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &header), 0);
    }
    // The headers as they were, on their first two pages.
    auto out = pages[0] + pages[1];
    std::uint32_t sequence = 2;
    std::int64_t granule = 0;
    long previous = 0;
    for (std::size_t p = 3; p < packets.size(); ++p)
    {
        ogg_packet audio{};
        audio.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packets[p].data()));
        audio.bytes = static_cast<long>(packets[p].size());
        const long block = vorbis_packet_blocksize(&info, &audio);
        granule += previous > 0 ? previous / 4 + block / 4 : 0;
        previous = block;
        const bool last = p + 1 == packets.size();
        const auto position = last ? granuleOf(pages.back()) : granule;
        auto padded = packets[p] + std::string(bytes > packets[p].size() ? bytes - packets[p].size() : 0, '\0');
        for (std::size_t at = 0; at <= padded.size(); at += 255)
        {
            const auto segment = padded.substr(at, 255);
            const bool ends = segment.size() < 255;
            const std::uint8_t flags = (at > 0 ? 1 : 0) | (last && ends ? 4 : 0);
            out += kovani::test::oggPage(serial, sequence++, ends ? static_cast<std::uint64_t>(position) : ~0ull, flags,
                                         segment, ends);
            if (ends)
                break;
        }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
} // namespace

// A page the first walk noted as a place to begin at ended only a packet begun on an earlier
// page: a walk begun there decoded first the packet after, which gives no audio, and 1,024
// frames from the page on loaded silent. Only a page ending a packet of its own is noted.
TEST(OggPositions, APageEndingOnlyAPacketBegunBeforeIsNoPlaceToBeginAt)
{
    TempFolder folder;
    const auto whole = soxNoise(folder, 2, 30.0);
    kovani::test::writeFile(folder / "whole.ogg", whole);
    const auto expected = soxDecode(folder / "whole.ogg", 2);
    const auto take = folder / "one-segment-pages.ogg";
    kovani::test::writeFile(take, inOneSegmentPages(whole, 700));
    ASSERT_EQ(soxDecode(take, 2), expected);
    expectLoadsAs(take, expected, 0);
    // Read by ranges of 2^20 frames, a reader for each, as a long take is added.
    const auto added = kovani::test::intakeOf(
        [&](DrumImporter& sound)
        { sound.addTrack(kovani::test::fileUrls({take}), DrumImporter::TrackImportMode::longWav, {}); });
    ASSERT_EQ(added.error, "");
    ASSERT_EQ(added.audio.size(), 2u);
    EXPECT_EQ(added.audio.front().size(), expected.front().size());
    const auto counts = compare(added.audio, expected);
    EXPECT_EQ(counts.silent, 0u);
    EXPECT_EQ(counts.wrong, 0u);
}

// A walk that decodes with a first walk's count places nothing past it, though the file now
// holds more (it changed since): the last packet's frames past the count were placed.
TEST(OggPositions, AWalkPlacesNothingPastTheFramesTheFirstWalkCounted)
{
    TempFolder folder;
    const auto take = folder / "take.ogg";
    kovani::test::writeFile(take, soxNoise(folder, 2, 2.0));
    juce::FileInputStream stream(juce::File(take.string()));
    ASSERT_TRUE(stream.openedOk());
    OggWalk first(stream, take.string(), std::int64_t{1} << 30);
    first.walkAll();
    ASSERT_EQ(first.problem(), "");
    auto counted = std::make_shared<OggWalked>(*first.walked());
    ASSERT_EQ(counted->frames, 88'200);
    // A count that ends inside a packet.
    counted->frames -= 100;
    std::int64_t end = 0;
    OggWalk again(stream, counted,
                  [&](std::int64_t position, float* const*, int count) { end = std::max(end, position + count); });
    again.walkAll();
    EXPECT_EQ(end, counted->frames);
}
