/*
 * Turns the bytes of a GIF into one RGBA picture. A cursor over the caller's buffer hands out
 * bytes, words and runs, and answers with nothing once the data runs out, so the decoder checks
 * each result before using it. The decoder walks the blocks in file order, keeping the global
 * palette and the last transparent index seen, until the first image descriptor. That frame's
 * sub-blocks are joined, expanded to palette indexes, put into display order when interlaced, and
 * coloured; later frames are left unread.
 */
#include "platform/graphics/GifDecoder.h"

#include <array>
#include <cstring>

namespace kovani::platform
{
namespace
{
class Bytes
{
public:
    Bytes(const std::uint8_t* dataIn, std::size_t sizeIn) : data(dataIn), size(sizeIn) {}

    // position never passes size, so the subtraction can't wrap, while position + count could for
    // a huge count.
    bool has(std::size_t count) const { return size - position >= count; }
    std::optional<std::uint8_t> byte()
    {
        if (!has(1))
            return std::nullopt;
        return data[position++];
    }
    std::optional<std::uint16_t> word()
    {
        if (!has(2))
            return std::nullopt;
        // Little-endian: the bytes 2C 01 give 0x012C, which is 300.
        const auto value = static_cast<std::uint16_t>(data[position] | (data[position + 1] << 8));
        position += 2;
        return value;
    }
    // The pointer leads into the caller's buffer, not to a copy, and a failed call leaves the
    // position where it was.
    const std::uint8_t* take(std::size_t count)
    {
        if (!has(count))
            return nullptr;
        const auto* start = data + position;
        position += count;
        return start;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

using Palette = std::array<std::uint8_t, 256 * 3>;

// Joins the sub-blocks that follow until the empty one.
bool readSubBlocks(Bytes& in, std::vector<std::uint8_t>* into)
{
    for (;;)
    {
        const auto length = in.byte();
        if (!length)
            return false;
        if (*length == 0)
            return true;
        const auto* block = in.take(*length);
        if (block == nullptr)
            return false;
        if (into != nullptr)
            into->insert(into->end(), block, block + *length);
    }
}

// Variable-length LZW codes, least significant bit first, into palette indexes.
bool decodeLzw(const std::vector<std::uint8_t>& data, int minimumCodeSize, std::size_t wanted,
               std::vector<std::uint8_t>& indexes)
{
    if (minimumCodeSize < 2 || minimumCodeSize > 11)
        return false;
    // For a minimum size of 2, codes 0 to 3 stand for themselves, 4 clears, 5 ends, and the first
    // table entry is 6, with codes 3 bits wide at the start.
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    std::array<std::uint16_t, 4096> prefix{};
    std::array<std::uint8_t, 4096> suffix{};
    std::array<std::uint8_t, 4097> stack{};

    int codeSize = minimumCodeSize + 1;
    int nextCode = endCode + 1;
    int previous = -1;
    std::uint8_t first = 0;
    std::size_t bitPosition = 0;
    const std::size_t totalBits = data.size() * 8;

    // Data that stops in the middle of a code ends the loop without an error, and the indexes
    // decoded so far are kept.
    while (indexes.size() < wanted && bitPosition + static_cast<std::size_t>(codeSize) <= totalBits)
    {
        int code = 0;
        for (int bit = 0; bit < codeSize; ++bit, ++bitPosition)
            code |= ((data[bitPosition / 8] >> (bitPosition % 8)) & 1) << bit;

        if (code == clearCode)
        {
            codeSize = minimumCodeSize + 1;
            nextCode = endCode + 1;
            previous = -1;
            continue;
        }
        if (code == endCode)
            break;
        // The first code after a clear has no predecessor, so it must be a plain index and adds no
        // table entry.
        if (previous < 0)
        {
            if (code >= clearCode)
                return false;
            first = static_cast<std::uint8_t>(code);
            indexes.push_back(first);
            previous = code;
            continue;
        }

        int current = code;
        std::size_t depth = 0;
        // A code equal to nextCode names the entry that this very step will add: the previous
        // string plus that string's own first index. With minimum size 2, the codes 4, 1, 6 give 1
        // and then 1 1. A higher code names nothing and fails the frame.
        if (code >= nextCode)
        {
            if (code != nextCode)
                return false;
            stack[depth++] = first;
            current = previous;
        }
        while (current >= clearCode)
        {
            // One stack slot stays free for the push after the loop. An entry's prefix is lower
            // than the entry itself, so the chain ends at a plain index.
            if (depth >= stack.size() - 1 || current >= nextCode)
                return false;
            stack[depth++] = suffix[static_cast<std::size_t>(current)];
            current = prefix[static_cast<std::size_t>(current)];
        }
        first = static_cast<std::uint8_t>(current);
        stack[depth++] = first;
        while (depth > 0 && indexes.size() < wanted)
            indexes.push_back(stack[--depth]);

        // A full table stays as it is until the next clear code.
        if (nextCode < 4096)
        {
            prefix[static_cast<std::size_t>(nextCode)] = static_cast<std::uint16_t>(previous);
            suffix[static_cast<std::size_t>(nextCode)] = first;
            ++nextCode;
            // The width grows once the next entry no longer fits: 3-bit codes become 4-bit when
            // nextCode reaches 8.
            if (nextCode == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
    }
    return !indexes.empty();
}

// The row in the image where the n-th decoded row of an interlaced frame goes.
std::uint32_t interlacedRow(std::uint32_t n, std::uint32_t height)
{
    const std::uint32_t starts[] = {0, 4, 2, 1};
    const std::uint32_t steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
    {
        // Rows in this pass, rounded up. With height 10 the passes hold 2, 1, 2 and 5 rows, so n =
        // 4 skips three rows and lands on the second row of the third pass, 2 + 1 * 4 = 6.
        const auto rows = height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
        if (n < rows)
            return starts[pass] + n * steps[pass];
        n -= rows;
    }
    // Reached only for n >= height, since the four passes together cover each row once.
    return 0;
}
} // namespace

std::optional<RgbaPicture> decodeGif(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels)
{
    Bytes in(data, size);
    const auto* signature = in.take(6);
    if (signature == nullptr || (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0))
        return std::nullopt;
    const auto screenWidth = in.word();
    const auto screenHeight = in.word();
    const auto flags = in.byte();
    const auto background = in.byte();
    const auto aspect = in.byte();
    if (!screenWidth || !screenHeight || !flags || !background || !aspect)
        return std::nullopt;

    Palette global{};
    if ((*flags & 0x80) != 0)
    {
        // The three low bits give 2 to 256 entries, so the copy can't outgrow the palette, whose
        // entries beyond a short table stay black.
        const std::size_t entries = std::size_t{2} << (*flags & 7);
        const auto* table = in.take(entries * 3);
        if (table == nullptr)
            return std::nullopt;
        std::memcpy(global.data(), table, entries * 3);
    }

    // -1 equals no 8-bit index, so the picture stays opaque unless an extension names a
    // transparent one.
    int transparent = -1;
    for (;;)
    {
        const auto block = in.byte();
        if (!block || *block == 0x3B)
            return std::nullopt;
        if (*block == 0x21)
        {
            const auto label = in.byte();
            if (!label)
                return std::nullopt;
            std::vector<std::uint8_t> extension;
            if (!readSubBlocks(in, &extension))
                return std::nullopt;
            if (*label == 0xF9 && extension.size() >= 4 && (extension[0] & 1) != 0)
                transparent = extension[3];
            continue;
        }
        if (*block != 0x2C)
            return std::nullopt;

        const auto left = in.word();
        const auto top = in.word();
        const auto width = in.word();
        const auto height = in.word();
        const auto imageFlags = in.byte();
        if (!left || !top || !width || !height || !imageFlags)
            return std::nullopt;
        // Both sides are 16-bit, so the 64-bit product can't overflow, and the refusal comes
        // before the pixel buffers are reserved.
        if (*width == 0 || *height == 0 || static_cast<std::int64_t>(*width) * *height > maxPixels)
            return std::nullopt;

        Palette palette = global;
        if ((*imageFlags & 0x80) != 0)
        {
            const std::size_t entries = std::size_t{2} << (*imageFlags & 7);
            const auto* table = in.take(entries * 3);
            if (table == nullptr)
                return std::nullopt;
            std::memcpy(palette.data(), table, entries * 3);
        }
        const auto minimumCodeSize = in.byte();
        std::vector<std::uint8_t> compressed;
        if (!minimumCodeSize || !readSubBlocks(in, &compressed))
            return std::nullopt;

        const std::size_t count = static_cast<std::size_t>(*width) * *height;
        std::vector<std::uint8_t> indexes;
        indexes.reserve(count);
        if (!decodeLzw(compressed, *minimumCodeSize, count, indexes))
            return std::nullopt;
        // A short frame leaves its last pixels at the first colour, as viewers do.
        indexes.resize(count, 0);

        RgbaPicture picture;
        picture.width = *width;
        picture.height = *height;
        picture.pixels.resize(count * 4);
        const bool interlaced = (*imageFlags & 0x40) != 0;
        for (std::uint32_t n = 0; n < picture.height; ++n)
        {
            const auto row = interlaced ? interlacedRow(n, picture.height) : n;
            for (std::uint32_t x = 0; x < picture.width; ++x)
            {
                const auto index = indexes[static_cast<std::size_t>(n) * picture.width + x];
                auto* pixel = picture.pixels.data() + (static_cast<std::size_t>(row) * picture.width + x) * 4;
                std::memcpy(pixel, palette.data() + index * 3, 3);
                pixel[3] = index == transparent ? 0 : 255;
            }
        }
        return picture;
    }
}
} // namespace kovani::platform
