#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <juce_graphics/juce_graphics.h>

namespace kovani::platform
{
// Larger pictures are refused before their pixels are allocated.
inline constexpr std::uint32_t maxPictureSide = 8192;
inline constexpr std::uintmax_t maxPictureFileBytes = 64 * 1024 * 1024;

// Decodes a PNG, JPEG or GIF picture. A damaged, truncated or oversized one gives a
// null image: JUCE's own PNG and JPEG loaders crash on some damaged files and its GIF
// loader reads outside its buffer, so this is
// the loader for every picture the app shows (kit pictures, instrument pictures).
juce::Image decodePicture(const void* data, std::size_t size);

// The same for a regular file of at most maxPictureFileBytes.
juce::Image loadPicture(const std::filesystem::path& file);
} // namespace kovani::platform
