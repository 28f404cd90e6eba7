/*
 * Reads small fields of an open audio file at given positions and words the error for a chunk that
 * claims more than the file holds.
 */
#include "sound/ChunkFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

// Keeps only a reference to the file, which must outlive this object.
ChunkFile::ChunkFile(const OpenedAudioFile& file)
    : path(file.getFullPathName().toStdString()),
      size(static_cast<std::uint64_t>(std::max<juce::int64>(0, file.getSize()))), in(file)
{
}

bool ChunkFile::read(std::uint64_t position, char* destination, std::size_t count)
{
    // A short read counts as failure, and a position too large for a signed offset is refused
    // before the cast.
    return position <= static_cast<std::uint64_t>(INT64_MAX) &&
           in.read(static_cast<std::int64_t>(position), destination, count) == static_cast<std::int64_t>(count);
}

std::string printableChunkId(std::string_view id)
{
    std::string text(id);
    // Bytes from 0x80 up become '?' whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7e).
    for (auto& c : text)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return text;
}

namespace
{
bool isNameOfLetters(std::string_view id)
{
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ' '; });
}
} // namespace

std::string overlongChunkText(ChunkFile& file, std::uint64_t position, std::string_view id, std::uint64_t claimed)
{
    // After an unpadded chunk the walk lands one byte late and sees "ata" plus a size byte; four
    // bytes from position - 1 give "data".
    std::array<char, 4> before{};
    if (position > 0 && !isNameOfLetters(id) && file.read(position - 1, before.data(), before.size()) &&
        isNameOfLetters(std::string_view(before.data(), before.size())))
        return fmt::format("a chunk of odd size before its \"{}\" chunk lacks its pad byte, so that chunk is read "
                           "one byte late.",
                           std::string_view(before.data(), before.size()));
    const auto body = position + 8;
    return fmt::format("its \"{}\" chunk claims {} bytes, but only {} bytes of the file follow it.",
                       printableChunkId(id), claimed, file.holds(body, 0) ? file.size - body : 0);
}
