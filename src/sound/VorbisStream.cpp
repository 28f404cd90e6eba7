/*
 * Adapts a juce::InputStream to vorbisfile's C callbacks, which get the stream back as an untyped
 * source pointer.
 */
#include "sound/VorbisStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace
{
std::size_t readStream(void* destination, std::size_t size, std::size_t count, void* source)
{
    const auto wanted = static_cast<int>(std::min<std::size_t>(size * count, INT32_MAX));
    // A negative result counts as 0 bytes; the division gives whole items, as fread does.
    return static_cast<std::size_t>(std::max(0, static_cast<juce::InputStream*>(source)->read(destination, wanted))) /
           size;
}

int seekStream(void* source, ogg_int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*>(source);
    if (whence == SEEK_CUR)
        offset += stream->getPosition();
    else if (whence == SEEK_END)
        offset += stream->getTotalLength();
    stream->setPosition(offset);
    return 0;
}

long tellStream(void* source)
{
    return static_cast<long>(static_cast<juce::InputStream*>(source)->getPosition());
}
} // namespace

ov_callbacks inputStreamCallbacks()
{
    // Without a close callback the decoder leaves the stream for its owner to close.
    return {readStream, seekStream, nullptr, tellStream};
}
