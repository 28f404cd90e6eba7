/*
 * Passes reads on to another stream and rewrites the bytes that fall inside a patch, relying on
 * patches sorted and apart since construction.
 */
#include "sound/PatchedInputStream.h"

#include <algorithm>
#include <stdexcept>

PatchedInputStream::PatchedInputStream(std::unique_ptr<juce::InputStream> stream, std::vector<BytePatch> bytePatches)
    : source(std::move(stream)), patches(std::move(bytePatches))
{
    std::sort(patches.begin(), patches.end(),
              [](const BytePatch& a, const BytePatch& b) { return a.offset < b.offset; });
    // Apart, their ends are in order too: a read finds its first patch by halving.
    for (std::size_t i = 1; i < patches.size(); ++i)
        if (patches[i].offset < endOf(patches[i - 1]))
            throw std::invalid_argument("Byte patches of a stream must not overlap");
}

int PatchedInputStream::read(void* destination, int count)
{
    const std::int64_t start = source->getPosition();
    const int got = source->read(destination, count);
    const std::int64_t end = start + std::max(0, got);
    auto* bytes = static_cast<std::uint8_t*>(destination);
    // The first patch that ends after start; those before it cannot touch this read.
    auto patch =
        std::partition_point(patches.begin(), patches.end(), [start](const BytePatch& p) { return endOf(p) <= start; });
    for (; patch != patches.end() && patch->offset < end; ++patch)
        for (auto at = std::max(patch->offset, start); at < std::min(endOf(*patch), end); ++at)
        {
            // The patch may begin before the read: with offset 10, four bytes and a read from 12,
            // the loop starts at 12, so i is 2 and the byte changed is bytes[0].
            const auto i = static_cast<std::size_t>(at - patch->offset);
            bytes[at - start] = static_cast<std::uint8_t>((bytes[at - start] & patch->keep[i]) | patch->value[i]);
        }
    return got;
}
