#pragma once

#include <cstddef>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

namespace kovani::platform
{
// Decodes PNG, JPEG or GIF bytes with codecs that survive damaged data: JUCE's own
// PNG and JPEG loaders crash on some truncated files and its GIF loader reads before
// its buffer. A null image for anything damaged, truncated or unknown, and for a
// frame of more than maxPixels, refused before its pixels are allocated.
juce::Image decodePictureBytes(const void* data, std::size_t size, std::int64_t maxPixels);
} // namespace kovani::platform
