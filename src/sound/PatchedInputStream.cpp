#include "sound/PatchedInputStream.h"

#include <algorithm>

PatchedInputStream::PatchedInputStream(std::unique_ptr<juce::InputStream> stream, std::vector<BytePatch> bytePatches)
    : source(std::move(stream)), patches(std::move(bytePatches))
{
}

int PatchedInputStream::read(void* destination, int count)
{
    const std::int64_t start = source->getPosition();
    const int got = source->read(destination, count);
    auto* bytes = static_cast<std::uint8_t*>(destination);
    for (const auto& patch : patches)
    {
        const auto end = patch.offset + static_cast<std::int64_t>(patch.value.size());
        for (auto at = std::max(patch.offset, start); at < std::min<std::int64_t>(end, start + got); ++at)
        {
            const auto i = static_cast<std::size_t>(at - patch.offset);
            bytes[at - start] = static_cast<std::uint8_t>((bytes[at - start] & patch.keep[i]) | patch.value[i]);
        }
    }
    return got;
}
