/*
 * Feeds a JUCE stream to libogg's sync in reads of up to 65536 bytes and hands back one page at a
 * time, noting bytes skipped after a page.
 */
#include "sound/OggPages.h"

namespace
{
constexpr int readBytes = 1 << 16;
}

OggPages::OggPages(juce::InputStream& source) : stream(source)
{
    ogg_sync_init(&sync);
    stream.setPosition(0);
}

OggPages::~OggPages()
{
    ogg_sync_clear(&sync);
}

bool OggPages::next(ogg_page& page)
{
    for (;;)
    {
        const long found = ogg_sync_pageseek(&sync, &page);
        if (found > 0)
        {
            paged = true;
            return true;
        }
        if (found < 0)
        {
            gap = gap || paged;
            continue; // bytes that begin no page, skipped
        }
        // Zero means the sync needs more bytes to complete a page.
        char* buffer = ogg_sync_buffer(&sync, readBytes);
        const int got = buffer == nullptr ? 0 : stream.read(buffer, readBytes);
        if (got <= 0)
            return false;
        ogg_sync_wrote(&sync, got);
    }
}
