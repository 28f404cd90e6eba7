#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

// The channels and rate of a Vorbis stream.
struct OggKind
{
    int channels = 0;
    long rate = 0;
    bool operator==(const OggKind&) const = default;
};

// A page a walk may begin at, decoding afresh: every frame from position on is placed as
// a walk from the start places it.
struct OggResume
{
    // Where the page begins in the file, and where its last frame ends in the take.
    std::int64_t byte = 0;
    std::int64_t position = 0;
    // The stream of the chain (counted among Vorbis streams from 0), its serial number,
    // where it begins in the take and the position its first frame has.
    int stream = 0;
    long serial = 0;
    std::int64_t offset = 0;
    std::int64_t start = 0;
};

// What a first walk of an Ogg Vorbis take read: the three header packets of each stream
// of its chain, in order, the frames the walk placed, whether pages were lost, and pages to
// begin at every few seconds of audio. A later walk decodes with these headers, never with
// those it meets in the file.
struct OggWalked
{
    std::vector<std::array<std::string, 3>> headers;
    OggKind kind;
    std::int64_t frames = 0;
    bool lostPages = false;
    std::vector<OggResume> resumes;
};

// Walks the pages of an Ogg Vorbis take in order from its start (bytes before its first
// page, a WAV file's header, are skipped), once. Each packet of audio is placed in the
// take as the stream's own positions say, counted from its first page: in order from one
// page to the next, and after a page that is lost (damaged, or missing by its sequence
// number) by the next position that what was lost could have led to (OggGap), which
// leaves silence in place; past a position beyond that, the frames go on where the lost
// audio leaves them, as the reference decoder gives them. An end-of-stream flag on a page
// followed by more of the stream ends nothing, as for that decoder. The streams of a chain
// follow each other. Where the decoder would trim the first or last frames of a stream by
// its positions, the walk trims them too, so that it gives what the Vorbis library's own
// reader gives.
class OggWalk
{
public:
    // Where a stretch of frames goes in the take; pcm holds count frames of every channel,
    // or is null when the walk only counts.
    using Place = std::function<void(std::int64_t position, float* const* pcm, int count)>;

    // A first walk: counts the frames without decoding them and keeps every stream's
    // headers. Past mostSamples samples of all channels it stops with a sentence naming
    // path, as it does when a stream is of another kind than the first, or its headers or
    // positions cannot be believed.
    OggWalk(juce::InputStream& stream, std::string path, std::int64_t mostSamples);
    // A walk that decodes, with the headers a first walk kept: it stops at a stream it did
    // not see, and places nothing past the frames it counted.
    OggWalk(juce::InputStream& stream, std::shared_ptr<const OggWalked> walked, Place place);
    // The same from one of the pages the first walk gave to begin at.
    OggWalk(juce::InputStream& stream, std::shared_ptr<const OggWalked> walked, Place place, const OggResume& from);
    ~OggWalk();

    OggWalk(const OggWalk&) = delete;
    OggWalk& operator=(const OggWalk&) = delete;

    // Walks on by one page; false at the end of the stream, or once it stopped.
    bool step();
    // Walks to the end of the stream.
    void walkAll();

    // Empty unless the walk stopped on what it could not believe.
    const std::string& problem() const { return problemText; }
    // What the walk read so far; frames is the end of what it placed.
    std::shared_ptr<OggWalked> walked() const { return result; }

private:
    struct Link;

    bool nextPage(void* page);
    void takePage(void* page);
    void beginLink();
    void endLink();
    bool takeHeaders();
    bool setUpDecoder();
    // A page the first walk may note to begin at: packets of its own must end on it, as the
    // packet a walk begun there decodes first gives no audio.
    void noteResume(std::int64_t byte, std::int64_t granule, bool endsAPacketOfItsOwn);
    // The packets of a page, which ends at the position.
    void takeAudio(std::int64_t granule);
    // The packets of the page at hand, from the running count on; the last one of a stream
    // ends at end.
    void placePackets(std::optional<std::int64_t> end);
    // A loss of audio before the packets of the page at hand, with the pages the sequence
    // numbers miss and the bytes skipped since the last page.
    void loseAudio(std::int64_t missingPages, std::int64_t lostBytes);
    // After a loss: the page's packets are held until a position after it is believed.
    void holdAfterLoss(std::int64_t granule);
    bool believed(std::int64_t position) const;
    // Places the held packets from the position, or where the loss leaves them.
    void settleHeld(std::optional<std::int64_t> at, std::int64_t granule);
    // count frames from the position on, of which the decoder gave the first available.
    void placeAt(std::int64_t position, float* const* pcm, int count, int available);
    void stop(std::string sentence);

    juce::InputStream& stream;
    std::string path;
    std::int64_t mostSamples = 0;
    // Null for a first walk.
    std::shared_ptr<const OggWalked> checked;
    Place place;
    std::shared_ptr<OggWalked> result;
    struct Sync;
    std::unique_ptr<Sync> sync;
    std::unique_ptr<Link> link;
    // Where the current stream of the chain begins in the take, and how many streams began.
    std::int64_t offset = 0;
    int links = 0;
    // Vorbis streams, counted apart: a link may hold other streams.
    int vorbisStreams = 0;
    bool finished = false;
    std::string problemText;
    // The bytes the pages and what lies between them took, up to the next page.
    std::int64_t consumed = 0;
    // The bytes skipped before the page at hand: no page began there.
    std::int64_t skippedBytes = 0;
};
