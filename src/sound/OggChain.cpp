#include "sound/OggChain.h"

#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <vorbis/codec.h>

#include "sound/OggPages.h"

namespace
{
// A Vorbis stream has three headers: identification, comment and setup.
constexpr int vorbisHeaders = 3;

struct StreamKind
{
    int channels = 0;
    long rate = 0;
    bool operator==(const StreamKind&) const = default;
};

std::string kindText(int channels, long rate)
{
    return fmt::format("{} channel{} at {} Hz", channels, channels == 1 ? "" : "s", rate);
}

// One link of a chain: the streams whose first pages come together, and the headers of
// the first Vorbis stream among them, read as the decoder reads them when it opens the
// file.
class Link
{
public:
    Link()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~Link()
    {
        if (vorbisSerial.has_value())
            ogg_stream_clear(&packets);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Whether a stream of the link begins on this page: false once a page of the link's
    // streams came after their first pages, or when the serial number is taken.
    bool takesFirstPage(ogg_page& page) const { return !pastFirstPages && !serials.contains(ogg_page_serialno(&page)); }

    // A first page of the link's streams: true when it begins the link's Vorbis stream.
    bool addFirstPage(ogg_page& page)
    {
        serials.insert(ogg_page_serialno(&page));
        if (vorbisSerial.has_value())
            return false;
        ogg_stream_init(&packets, ogg_page_serialno(&page));
        // Sequence numbers may begin anywhere: a loss is a gap in them.
        ogg_stream_reset(&packets);
        ogg_stream_pagein(&packets, &page);
        ogg_packet packet{};
        if (ogg_stream_packetout(&packets, &packet) <= 0 || !vorbis_synthesis_idheader(&packet))
        {
            ogg_stream_clear(&packets);
            return false;
        }
        vorbisSerial = ogg_page_serialno(&page);
        takeHeader(packet);
        takeHeaders();
        return true;
    }

    void addPage(ogg_page& page)
    {
        pastFirstPages = true;
        if (!vorbisSerial.has_value() || ogg_page_serialno(&page) != *vorbisSerial || headers == vorbisHeaders)
            return;
        ogg_stream_pagein(&packets, &page);
        takeHeaders();
    }

    bool hasVorbis() const { return vorbisSerial.has_value(); }
    bool headersRead() const { return headers == vorbisHeaders && !damaged; }
    StreamKind kind() const { return {info.channels, info.rate}; }

private:
    void takeHeader(ogg_packet& packet)
    {
        if (damaged || vorbis_synthesis_headerin(&info, &comment, &packet) != 0)
            damaged = true;
        else
            ++headers;
    }

    void takeHeaders()
    {
        ogg_packet packet{};
        while (headers < vorbisHeaders && !damaged)
        {
            const int result = ogg_stream_packetout(&packets, &packet);
            if (result == 0)
                return;
            if (result < 0)
                damaged = true; // a page of the headers is missing
            else
                takeHeader(packet);
        }
    }

    std::unordered_set<long> serials;
    bool pastFirstPages = false;
    std::optional<long> vorbisSerial;
    ogg_stream_state packets{};
    vorbis_info info{};
    vorbis_comment comment{};
    int headers = 0;
    bool damaged = false;
};

// Empty when the decoder reads the link that is number `number` of the chain, else a
// sentence naming the file. The first link's headers are left to the reader, which fails
// without leaving anything behind.
std::string linkProblem(const Link& link, int number, const std::string& path)
{
    if (number == 1)
        return {};
    if (!link.hasVorbis())
        return fmt::format("{} chains an Ogg stream that is not Vorbis after its first (stream {}); Studio reads "
                           "chains of Ogg Vorbis streams only.",
                           path, number);
    if (!link.headersRead())
        return fmt::format("{} is damaged: the headers of Ogg stream {} in it cannot be read.", path, number);
    return {};
}
} // namespace

std::string oggKindsProblem(const juce::File& file, int firstChannels, long firstRate, int stream, int channels,
                            long rate)
{
    return fmt::format("{} chains Ogg Vorbis streams of different kinds (stream 1: {}; stream {}: {}); Studio reads "
                       "chained streams only when all have the same channels and rate.",
                       file.getFullPathName().toStdString(), kindText(firstChannels, firstRate), stream,
                       kindText(channels, rate));
}

std::string oggChainProblem(juce::InputStream& stream, const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    OggPages pages(stream);
    std::unique_ptr<Link> link;
    int links = 0;
    int vorbisStreams = 0;
    std::optional<StreamKind> first;
    ogg_page page{};
    while (pages.next(page))
    {
        if (!ogg_page_bos(&page))
        {
            if (link != nullptr)
                link->addPage(page);
            continue;
        }
        if (link == nullptr || !link->takesFirstPage(page))
        {
            if (link != nullptr)
                if (auto problem = linkProblem(*link, links, path); !problem.empty())
                    return problem;
            link = std::make_unique<Link>();
            ++links;
        }
        if (!link->addFirstPage(page))
            continue;
        if (++vorbisStreams > maxChainedOggStreams)
            return fmt::format("{} chains more than {} Ogg Vorbis streams; Studio reads a chain of at most {}.", path,
                               maxChainedOggStreams, maxChainedOggStreams);
        // An identification header that cannot be read gives no kind: the stream is refused as
        // damaged, or left to the reader when it is the first.
        if (link->kind().channels <= 0)
            continue;
        if (!first.has_value())
            first = link->kind();
        else if (!(link->kind() == *first))
            return oggKindsProblem(file, first->channels, first->rate, vorbisStreams, link->kind().channels,
                                   link->kind().rate);
    }
    return link != nullptr ? linkProblem(*link, links, path) : std::string();
}
