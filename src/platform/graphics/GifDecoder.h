#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kovani::platform
{
// The first frame of a GIF as straight 8-bit RGBA rows. Every read is bounds
// checked: JUCE's GIF loader reads before its buffer on ordinary files.
struct RgbaPicture
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A frame of more than maxPixels gives nothing.
std::optional<RgbaPicture> decodeGif(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels);
} // namespace kovani::platform
