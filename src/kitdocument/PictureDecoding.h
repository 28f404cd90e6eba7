#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <juce_graphics/juce_graphics.h>

// Every picture the application decodes from outside data goes through here:
// the size is read from the file's header first, so a small hostile file that
// claims a huge canvas is refused before any pixel memory is taken, and the pixels
// are decoded by codecs that survive damaged and truncated files.
namespace kovani
{
inline constexpr std::int64_t maxPicturePixels = 50'000'000;
inline constexpr std::uintmax_t maxPictureFileBytes = 256u * 1024u * 1024u;

struct PictureSize
{
    int width = 0;
    int height = 0;
};

// Width and height from a PNG, JPEG or GIF header; empty for anything else or a
// header too short to tell.
std::optional<PictureSize> readPictureSize(const void* data, std::size_t size);

// Decodes PNG, JPEG or GIF bytes. A null image for data that is not such a
// picture; a picture beyond maxPicturePixels is refused with a sentence in
// refusal (when given) and a null image.
juce::Image decodePicture(const void* data, std::size_t size, std::string* refusal = nullptr);

// The same for a file: only a regular file of at most maxPictureFileBytes is
// read (a FIFO or a device never blocks or floods the reader).
juce::Image decodePictureFile(const std::filesystem::path& file, std::string* refusal = nullptr);
} // namespace kovani
