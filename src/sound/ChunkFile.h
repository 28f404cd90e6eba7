#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <juce_core/juce_core.h>

#include "sound/OpenedAudioFile.h"

// A file read field by field as a framework reader walks its chunks: unbuffered, so that
// every field is one small read, as in that reader.
class ChunkFile
{
public:
    explicit ChunkFile(const OpenedAudioFile& file);

    // False when the file ends before count bytes at position.
    bool read(std::uint64_t position, char* destination, std::size_t count);

    // The bytes at position, or zeros when the file ends before them, as a reader's
    // stream gives a field it cannot read whole.
    template <std::size_t count> std::array<char, count> bytesAt(std::uint64_t position)
    {
        std::array<char, count> bytes{};
        if (!holds(position, count) || !read(position, bytes.data(), count))
            bytes.fill(0);
        return bytes;
    }

    bool holds(std::uint64_t position, std::uint64_t count) const
    {
        return position <= size && count <= size - position;
    }

    const std::string path;
    std::uint64_t size = 0;

private:
    const OpenedAudioFile& in;
};

// A chunk name as text: bytes that are not printable ASCII show as '?'.
std::string printableChunkId(std::string_view id);

// The words for a chunk claiming more than the file holds: its name and claim, or, when
// its name is a name read one byte late (a chunk of odd size before it left out its pad
// byte), that.
std::string overlongChunkText(ChunkFile& file, std::uint64_t position, std::string_view id, std::uint64_t claimed);
