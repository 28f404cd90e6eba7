#include "sound/OggWalk.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "sound/OggChain.h"
#include "sound/OggGap.h"

namespace
{
constexpr int readBytes = 1 << 16;
constexpr int vorbisHeaders = 3;
// The longest stream a last page may claim: a track counts its frames in an int.
constexpr std::int64_t mostClaimedFrames = (std::int64_t{1} << 31) - 1;
// Frames between the pages a walk may begin at.
constexpr std::int64_t resumeFrames = std::int64_t{1} << 18;
// Audio held after a loss for a position to place it: past two positions or this much,
// it goes on where the loss leaves it.
constexpr std::int64_t mostHeldFrames = std::int64_t{1} << 18;
constexpr std::size_t mostHeldPackets = 1 << 12;

// How far the position lies after from, as far as 64 bits go.
std::int64_t framesAfter(std::int64_t position, std::int64_t from)
{
    std::int64_t frames = 0;
    return __builtin_sub_overflow(position, from, &frames) ? std::numeric_limits<std::int64_t>::max() : frames;
}

std::int64_t sequenceOf(const ogg_page& page)
{
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(ogg_page_pageno(&page)));
}

std::string packetBytes(const ogg_packet& packet)
{
    return {reinterpret_cast<const char*>(packet.packet), static_cast<std::size_t>(std::max<long>(0, packet.bytes))};
}
} // namespace

struct OggWalk::Sync
{
    Sync() { ogg_sync_init(&state); }
    ~Sync() { ogg_sync_clear(&state); }
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
    ogg_sync_state state{};
};

// One link of a chain: the streams whose first pages come together, of which the first
// Vorbis one is decoded, and where its frames go.
struct OggWalk::Link
{
    Link()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~Link()
    {
        if (decoderReady)
        {
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        if (packetsReady)
            ogg_stream_clear(&packets);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    std::unordered_set<long> serials;
    bool pastFirstPages = false;
    bool hasVorbis = false;
    long serial = 0;
    bool packetsReady = false;
    ogg_stream_state packets{};
    vorbis_info info{};
    vorbis_comment comment{};
    int headers = 0;
    std::array<std::string, 3> headerBytes;
    bool decoderReady = false;
    vorbis_dsp_state dsp{};
    vorbis_block block{};

    // The position of the stream's first frame, once a page gave one.
    std::optional<std::int64_t> start;
    // Whether the frames decoded follow on from the last placed without a loss between.
    bool anchored = false;
    std::int64_t running = 0;
    // The end of what was placed, from the link's start.
    std::int64_t end = 0;
    long previousBlock = 0;
    // The packets of the page at hand and the frames each gives, -1 for no audio.
    std::vector<ogg_packet> packetsOfPage;
    std::vector<int> frames;
    // The positions of the stream's last page and the highest before it, of the pages
    // whose positions were believed.
    std::int64_t last = -1;
    std::int64_t highestBefore = -1;
    bool disbelieved = false;
    // Once a page flagged the end of the stream, the pages after it go on with no frame
    // past the position each gives, as the reference decoder ends the stream at its last
    // page's.
    bool pastAnEnd = false;

    // The sequence number of the stream's next page (-1 before its first), and the bytes
    // skipped since its last.
    std::int64_t nextSequence = -1;
    std::int64_t skipped = 0;
    // Audio lost and not yet followed by a position that places what comes after it.
    std::optional<OggGap> gap;
    // The audio packets after a loss, held until a position places them: their bytes, the
    // frames each gives, whether it ends the stream's page, and the block of the first.
    std::vector<std::string> heldBytes;
    std::vector<int> heldFrames;
    std::vector<bool> heldEnds;
    std::int64_t heldTotal = 0;
    int heldPositions = 0;
    long heldFirstBlock = 0;
    std::vector<ogg_packet> settled;
    // Frames a loss left silent that a page coming late may still fill.
    std::int64_t unfilledFrom = 0;
    std::int64_t unfilledTo = 0;
};

OggWalk::OggWalk(juce::InputStream& source, std::string named, std::int64_t most)
    : stream(source), path(std::move(named)), mostSamples(most), result(std::make_shared<OggWalked>()),
      sync(std::make_unique<Sync>())
{
    stream.setPosition(0);
}

OggWalk::OggWalk(juce::InputStream& source, std::shared_ptr<const OggWalked> walked, Place placed)
    : stream(source), checked(std::move(walked)), place(std::move(placed)), result(std::make_shared<OggWalked>()),
      sync(std::make_unique<Sync>())
{
    result->kind = checked->kind;
    mostSamples = checked->frames * std::max(1, checked->kind.channels);
    stream.setPosition(0);
}

OggWalk::OggWalk(juce::InputStream& source, std::shared_ptr<const OggWalked> walked, Place placed,
                 const OggResume& from)
    : OggWalk(source, std::move(walked), std::move(placed))
{
    if (from.stream < 0 || from.stream >= static_cast<int>(checked->headers.size()))
    {
        stop({});
        return;
    }
    stream.setPosition(from.byte);
    consumed = from.byte;
    offset = from.offset;
    links = vorbisStreams = from.stream + 1;
    beginLink();
    links = vorbisStreams;
    auto& l = *link;
    l.pastFirstPages = true;
    l.serials.insert(from.serial);
    l.hasVorbis = true;
    l.serial = from.serial;
    ogg_stream_init(&l.packets, static_cast<int>(from.serial));
    // The page begun at is the first: its sequence number is no loss.
    ogg_stream_reset(&l.packets);
    l.packetsReady = true;
    for (const auto& header : checked->headers[static_cast<std::size_t>(from.stream)])
    {
        ogg_packet packet{};
        packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(header.data()));
        packet.bytes = static_cast<long>(header.size());
        packet.b_o_s = l.headers == 0 ? 1 : 0;
        if (vorbis_synthesis_headerin(&l.info, &l.comment, &packet) != 0)
        {
            stop({});
            return;
        }
        ++l.headers;
    }
    l.start = from.start;
    if (!setUpDecoder())
        stop({});
}

OggWalk::~OggWalk() = default;

void OggWalk::walkAll()
{
    while (step())
    {
    }
}

bool OggWalk::step()
{
    if (finished)
        return false;
    ogg_page page{};
    if (!nextPage(&page))
    {
        endLink();
        finished = true;
        return false;
    }
    const auto byte = consumed - (page.header_len + page.body_len);
    takePage(&page);
    if (!finished && link != nullptr && link->hasVorbis && ogg_page_serialno(&page) == link->serial &&
        !ogg_page_bos(&page) && !ogg_page_eos(&page))
        noteResume(byte, ogg_page_granulepos(&page), ogg_page_packets(&page) > (ogg_page_continued(&page) ? 1 : 0));
    return !finished;
}

bool OggWalk::nextPage(void* into)
{
    auto* page = static_cast<ogg_page*>(into);
    skippedBytes = 0;
    for (;;)
    {
        const long found = ogg_sync_pageseek(&sync->state, page);
        consumed += std::abs(found);
        if (found > 0)
            return true;
        if (found < 0)
        {
            skippedBytes -= found; // bytes that begin no page, skipped
            continue;
        }
        char* buffer = ogg_sync_buffer(&sync->state, readBytes);
        const int got = buffer == nullptr ? 0 : stream.read(buffer, readBytes);
        if (got <= 0)
            return false;
        ogg_sync_wrote(&sync->state, got);
    }
}

void OggWalk::stop(std::string sentence)
{
    problemText = std::move(sentence);
    finished = true;
}

void OggWalk::beginLink()
{
    link = std::make_unique<Link>();
    ++links;
}

void OggWalk::takePage(void* from)
{
    auto* page = static_cast<ogg_page*>(from);
    const long serial = ogg_page_serialno(page);
    if (ogg_page_bos(page))
    {
        if (link == nullptr || link->pastFirstPages || link->serials.contains(serial))
        {
            endLink();
            if (finished)
                return;
            beginLink();
        }
        link->serials.insert(serial);
        if (link->hasVorbis)
            return;
        ogg_stream_init(&link->packets, static_cast<int>(serial));
        // Sequence numbers may begin anywhere: a loss is a gap in them.
        ogg_stream_reset(&link->packets);
        link->packetsReady = true;
        ogg_stream_pagein(&link->packets, page);
        ogg_packet packet{};
        if (ogg_stream_packetout(&link->packets, &packet) != 1 || !vorbis_synthesis_idheader(&packet))
        {
            ogg_stream_clear(&link->packets);
            link->packetsReady = false;
            return;
        }
        link->hasVorbis = true;
        link->serial = serial;
        if (++vorbisStreams > maxChainedOggStreams)
            return stop(fmt::format("{} chains more than {} Ogg Vorbis streams; Studio reads a chain of at most {}.",
                                    path, maxChainedOggStreams, maxChainedOggStreams));
        if (checked != nullptr && vorbisStreams > static_cast<int>(checked->headers.size()))
            return stop({}); // a stream the first walk never saw
        // The identification header, then any other on the page.
        ogg_stream_reset_serialno(&link->packets, static_cast<int>(serial));
        ogg_stream_pagein(&link->packets, page);
        link->nextSequence = (sequenceOf(*page) + 1) & 0xffffffff;
        takeHeaders();
        return;
    }
    if (link == nullptr)
        return;
    link->pastFirstPages = true;
    link->skipped += skippedBytes;
    if (!link->hasVorbis || serial != link->serial)
        return;
    auto& l = *link;
    const auto lostBytes = std::exchange(l.skipped, 0);
    const auto sequence = sequenceOf(*page);
    const auto missingPages = l.nextSequence < 0 ? 0 : (sequence - l.nextSequence) & 0xffffffff;
    l.nextSequence = (sequence + 1) & 0xffffffff;
    // The positions of pages after the last are those a decoder searching back from the end
    // of the file would take; one not believed after a loss counts for nothing.
    const auto highestBefore = l.highestBefore;
    const auto last = l.last;
    l.highestBefore = std::max(l.highestBefore, l.last);
    l.last = ogg_page_granulepos(page);
    ogg_stream_pagein(&l.packets, page);
    if (link->headers < vorbisHeaders && !takeHeaders())
        return;
    auto& packets = l.packetsOfPage;
    packets.clear();
    ogg_packet packet{};
    for (int got = 0; (got = ogg_stream_packetout(&l.packets, &packet)) != 0 && !finished;)
    {
        if (got > 0)
        {
            packets.push_back(packet);
            continue;
        }
        result->lostPages = true;
        loseAudio(missingPages, lostBytes);
        packets.clear();
    }
    if (finished)
        return;
    l.disbelieved = false;
    takeAudio(ogg_page_granulepos(page));
    if (l.disbelieved)
    {
        l.highestBefore = highestBefore;
        l.last = last;
    }
    l.pastAnEnd = l.pastAnEnd || ogg_page_eos(page) != 0;
}

bool OggWalk::takeHeaders()
{
    auto& l = *link;
    const auto damaged = [&]
    {
        if (checked != nullptr)
            return stop({});
        if (vorbisStreams == 1)
            return stop(fmt::format("{} is damaged: its Ogg Vorbis pages cannot be read.", path));
        stop(fmt::format("{} is damaged: the headers of Ogg stream {} in it cannot be read.", path, links));
    };
    ogg_packet packet{};
    while (l.headers < vorbisHeaders)
    {
        const int got = ogg_stream_packetout(&l.packets, &packet);
        if (got == 0)
            return false;
        if (got < 0)
        {
            damaged();
            return false;
        }
        auto bytes = packetBytes(packet);
        if (checked != nullptr)
        {
            // Decoded with the headers the first walk read: the file's must be those.
            const auto& kept = checked->headers[static_cast<std::size_t>(vorbisStreams - 1)][l.headers];
            if (bytes != kept)
            {
                damaged();
                return false;
            }
            packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(kept.data()));
        }
        if (vorbis_synthesis_headerin(&l.info, &l.comment, &packet) != 0)
        {
            damaged();
            return false;
        }
        l.headerBytes[static_cast<std::size_t>(l.headers)] = std::move(bytes);
        ++l.headers;
    }
    const OggKind kind{l.info.channels, l.info.rate};
    if (vorbisStreams == 1 && checked == nullptr)
        result->kind = kind;
    else if (!(kind == result->kind))
    {
        if (checked != nullptr)
            stop({});
        else
            stop(oggKindsProblem(juce::File(path), result->kind.channels, result->kind.rate, vorbisStreams,
                                 kind.channels, kind.rate));
        return false;
    }
    if (checked == nullptr)
        result->headers.push_back(l.headerBytes);
    if (!setUpDecoder())
    {
        stop({});
        return false;
    }
    return true;
}

bool OggWalk::setUpDecoder()
{
    auto& l = *link;
    if (checked == nullptr)
        return true;
    if (vorbis_synthesis_init(&l.dsp, &l.info) != 0)
        return false;
    vorbis_block_init(&l.dsp, &l.block);
    l.decoderReady = true;
    return true;
}

void OggWalk::noteResume(std::int64_t byte, std::int64_t granule, bool endsAPacketOfItsOwn)
{
    // A first walk notes a page whose frames follow on from the last placed, as the
    // position it gives would place them after a fresh start. Frames a loss left silent
    // are filled no more past it: a walk begun there knows of no loss before.
    auto& l = *link;
    if (checked != nullptr || !l.anchored || !l.start.has_value() || granule < 0 || l.headers < vorbisHeaders ||
        !endsAPacketOfItsOwn || l.running < l.end || l.pastAnEnd)
        return;
    const auto position = offset + l.running;
    auto& resumes = result->resumes;
    if (!resumes.empty() && position - resumes.back().position < resumeFrames)
        return;
    resumes.push_back({byte, position, vorbisStreams - 1, l.serial, offset, granule - l.running});
    l.unfilledFrom = l.unfilledTo = 0;
}

void OggWalk::takeAudio(std::int64_t granule)
{
    auto& l = *link;
    // The frames each packet gives: none for the first after a fresh start, then a quarter
    // of each of two blocks.
    std::int64_t total = 0;
    l.frames.clear();
    for (auto& packet : l.packetsOfPage)
    {
        const long block = vorbis_packet_blocksize(&l.info, &packet);
        if (block <= 0)
        {
            l.frames.push_back(-1); // no audio packet: the decoder skips it
            continue;
        }
        l.frames.push_back(l.previousBlock > 0 ? static_cast<int>(l.previousBlock / 4 + block / 4) : 0);
        l.previousBlock = block;
        total += l.frames.back();
    }
    // A page of no audio (the last of the headers) places nothing and gives no position.
    if (std::all_of(l.frames.begin(), l.frames.end(), [](int frames) { return frames < 0; }))
        return;
    if (l.gap.has_value())
        return holdAfterLoss(granule);
    // Where the last frame of the stream lies, when this page ends it.
    std::optional<std::int64_t> end;
    if (!l.anchored)
    {
        // After a fresh start the page's position places its frames.
        if (granule < 0)
        {
            if (!l.start.has_value())
                l.start = 0;
        }
        else if (!l.start.has_value())
        {
            // The first position of the stream: a page that ends before its frames do cuts the
            // stream's first frames, or its last when it is the last page.
            const bool last = !l.packetsOfPage.empty() && l.packetsOfPage.back().e_o_s != 0;
            const auto extra = std::max<std::int64_t>(0, total - granule);
            l.start = granule - (total - extra);
            l.running = last ? 0 : -extra;
            if (last)
                end = granule - *l.start;
        }
        else
            l.running = framesAfter(framesAfter(granule, *l.start), total);
        l.anchored = true;
    }
    else if (granule >= 0 && l.start.has_value())
        end = framesAfter(granule, *l.start);
    placePackets(end);
}

void OggWalk::placePackets(std::optional<std::int64_t> end)
{
    auto& l = *link;
    for (std::size_t i = 0; i < l.packetsOfPage.size() && !finished; ++i)
    {
        auto count = l.frames[i];
        if (count < 0)
            continue;
        auto& packet = l.packetsOfPage[i];
        float** pcm = nullptr;
        int available = count;
        if (l.decoderReady)
        {
            // The walk trims by the positions itself, the same whether it decodes or counts.
            auto plain = packet;
            plain.granulepos = -1;
            plain.e_o_s = 0;
            available = 0;
            if (vorbis_synthesis(&l.block, &plain) == 0 && vorbis_synthesis_blockin(&l.dsp, &l.block) == 0)
                available = vorbis_synthesis_pcmout(&l.dsp, &pcm);
        }
        // The last packet of a stream may hold frames past its end.
        if ((packet.e_o_s != 0 || l.pastAnEnd) && end.has_value())
            count = static_cast<int>(std::clamp<std::int64_t>(framesAfter(*end, l.running), 0, count));
        placeAt(l.running, pcm, count, std::min(available, count));
        // Stopped at a position too far to count on from.
        if (finished)
            return;
        l.running += count;
        if (l.decoderReady && available > 0)
            vorbis_synthesis_read(&l.dsp, available);
    }
}

void OggWalk::loseAudio(std::int64_t missingPages, std::int64_t lostBytes)
{
    auto& l = *link;
    // Audio held after an earlier loss goes on where that loss left it.
    if (!l.heldFrames.empty())
        settleHeld(std::nullopt, -1);
    if (finished)
        return;
    if (l.gap.has_value() && !l.anchored)
        l.gap->widen(missingPages, lostBytes);
    else if (l.anchored && l.start.has_value())
        l.gap.emplace(l.running, l.previousBlock, missingPages, lostBytes, vorbis_info_blocksize(&l.info, 1));
    // The decoder starts afresh after the loss.
    if (l.decoderReady)
        vorbis_synthesis_restart(&l.dsp);
    l.previousBlock = 0;
    l.anchored = false;
}

void OggWalk::holdAfterLoss(std::int64_t granule)
{
    auto& l = *link;
    for (std::size_t i = 0; i < l.packetsOfPage.size(); ++i)
    {
        if (l.frames[i] < 0)
            continue;
        if (l.heldFrames.empty())
            l.heldFirstBlock = vorbis_packet_blocksize(&l.info, &l.packetsOfPage[i]);
        l.heldBytes.push_back(packetBytes(l.packetsOfPage[i]));
        l.heldFrames.push_back(l.frames[i]);
        l.heldEnds.push_back(l.packetsOfPage[i].e_o_s != 0);
        l.heldTotal += l.frames[i];
    }
    const bool tooMuch = l.heldTotal >= mostHeldFrames || l.heldFrames.size() >= mostHeldPackets;
    if (granule < 0)
    {
        if (tooMuch)
            settleHeld(std::nullopt, -1);
        return;
    }
    ++l.heldPositions;
    const auto position = framesAfter(framesAfter(granule, *l.start), l.heldTotal);
    if (believed(position))
        return settleHeld(position, granule);
    l.disbelieved = true;
    if (tooMuch || l.heldPositions >= 2)
        settleHeld(std::nullopt, granule);
}

bool OggWalk::believed(std::int64_t position) const
{
    const auto& l = *link;
    // Never over frames placed already, unless into those a loss left silent: a page that
    // comes late.
    if (position >= l.end && l.gap->holds(position, l.heldFirstBlock))
        return true;
    return l.unfilledFrom < l.unfilledTo && position >= l.unfilledFrom && position <= l.unfilledTo - l.heldTotal;
}

void OggWalk::settleHeld(std::optional<std::int64_t> at, std::int64_t granule)
{
    auto& l = *link;
    const auto gap = *l.gap;
    l.gap.reset();
    if (!at.has_value())
    {
        l.running = gap.counted(l.heldFirstBlock);
        // The positions after are taken as moved as far as this one.
        if (granule >= 0)
            l.start = framesAfter(granule, l.running + l.heldTotal);
    }
    else if (*at >= l.end)
    {
        l.unfilledFrom = std::max(gap.end(), l.end);
        l.unfilledTo = *at;
    }
    else
        l.unfilledFrom = *at + l.heldTotal;
    if (at.has_value())
        l.running = *at;
    l.anchored = true;
    // The held packets as the page at hand's.
    l.packetsOfPage.clear();
    for (std::size_t i = 0; i < l.heldBytes.size(); ++i)
    {
        ogg_packet packet{};
        packet.packet = reinterpret_cast<unsigned char*>(l.heldBytes[i].data());
        packet.bytes = static_cast<long>(l.heldBytes[i].size());
        packet.e_o_s = l.heldEnds[i] ? 1 : 0;
        l.packetsOfPage.push_back(packet);
    }
    l.frames = l.heldFrames;
    std::optional<std::int64_t> end;
    if (granule >= 0)
        end = framesAfter(granule, *l.start);
    placePackets(end);
    l.heldBytes.clear();
    l.heldFrames.clear();
    l.heldEnds.clear();
    l.heldTotal = 0;
    l.heldPositions = 0;
    l.packetsOfPage.clear();
}

void OggWalk::placeAt(std::int64_t position, float* const* pcm, int count, int available)
{
    auto& l = *link;
    if (count <= 0 || (position < 0 && -position >= count))
        return;
    const auto channels = std::max(1, result->kind.channels);
    const auto mostFrames = checked != nullptr ? checked->frames : mostSamples / channels;
    const int skip = position < 0 ? static_cast<int>(-position) : 0;
    available = std::min(available, count);
    if (position > mostFrames - offset - count)
    {
        if (checked == nullptr)
            return stop(fmt::format("{} is too long to import: it decodes to more than {} frames of {} channels, "
                                    "which need more than {} MB of memory.",
                                    path, mostFrames, channels,
                                    mostSamples * static_cast<std::int64_t>(sizeof(float)) / (1024 * 1024)));
        // A file changed since its first walk: nothing past what that walk counted.
        if (position >= mostFrames - offset)
            return stop({});
        count = static_cast<int>(mostFrames - offset - position);
        available = std::min(available, count);
    }
    l.end = std::max(l.end, position + count);
    result->frames = std::max(result->frames, offset + position + count);
    // Frames the decoder did not give are silence.
    if (!place || available <= skip)
        return;
    if (skip == 0)
        return place(offset + position, pcm, available);
    std::vector<float*> from;
    for (int c = 0; c < result->kind.channels && pcm != nullptr; ++c)
        from.push_back(pcm[c] + skip);
    place(offset, pcm != nullptr ? from.data() : nullptr, available - skip);
}

void OggWalk::endLink()
{
    if (link != nullptr && !finished && !link->heldFrames.empty())
        settleHeld(std::nullopt, -1);
    if (link == nullptr || finished)
        return;
    auto& l = *link;
    if (!l.hasVorbis)
    {
        if (checked != nullptr)
            return stop({});
        if (links == 1)
            return stop(fmt::format("{} is damaged: its Ogg Vorbis pages cannot be read.", path));
        return stop(fmt::format("{} chains an Ogg stream that is not Vorbis after its first (stream {}); Studio "
                                "reads chains of Ogg Vorbis streams only.",
                                path, links));
    }
    if (l.headers < vorbisHeaders)
    {
        if (checked != nullptr)
            return stop({});
        if (vorbisStreams == 1)
            return stop(fmt::format("{} is damaged: its Ogg Vorbis pages cannot be read.", path));
        return stop(fmt::format("{} is damaged: the headers of Ogg stream {} in it cannot be read.", path, links));
    }
    if (checked == nullptr && l.last < l.highestBefore)
    {
        if (l.last < 0)
            return stop(fmt::format("{} is damaged: the last page of its Ogg Vorbis stream gives no position, so its "
                                    "length is unknown.",
                                    path));
        return stop(fmt::format("{} is damaged: the last page of its Ogg Vorbis stream gives an earlier position "
                                "than a page before it, so its length is unknown.",
                                path));
    }
    if (checked == nullptr && l.start.has_value() && l.last - *l.start > mostClaimedFrames)
        return stop(fmt::format("{} is damaged: its last Ogg page claims {} frames of audio; Studio reads Ogg Vorbis "
                                "streams of fewer than {} frames.",
                                path, l.last - *l.start, mostClaimedFrames + 1));
    offset += l.end;
    link.reset();
}
