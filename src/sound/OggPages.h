#pragma once

#include <ogg/ogg.h>

#include <juce_core/juce_core.h>

// The pages of an Ogg stream in the order the decoder reads them from its start. They are
// found as the decoder finds them, by libogg's sync: a page counts only when its checksum
// holds, its body is skipped whole, and past a damaged page the search goes on from the
// byte after its "OggS". So the bytes of a page inside another page's body are no page,
// unless the page around them is damaged.
class OggPages
{
public:
    // Reads the stream from its start.
    explicit OggPages(juce::InputStream& stream);
    ~OggPages();
    OggPages(const OggPages&) = delete;
    OggPages& operator=(const OggPages&) = delete;

    // The next page, valid until the next call; false at the end of the stream.
    bool next(ogg_page& page);

    // Whether bytes that begin no page (a damaged page, bytes between pages) were skipped
    // after a page: the decoder drops them, a gap in what it decodes. Bytes before the
    // first page (a WAV file's header) are none.
    bool skippedAfterAPage() const { return gap; }

private:
    juce::InputStream& stream;
    ogg_sync_state sync{};
    bool paged = false;
    bool gap = false;
};
