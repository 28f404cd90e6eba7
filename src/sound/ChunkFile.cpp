#include "sound/ChunkFile.h"

#include <algorithm>

ChunkFile::ChunkFile(const juce::File& file) : path(file.getFullPathName().toStdString())
{
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(path, std::ios::binary);
    size = static_cast<std::uint64_t>(std::max<juce::int64>(0, file.getSize()));
}

bool ChunkFile::read(std::uint64_t position, char* destination, std::size_t count)
{
    in.clear();
    return static_cast<bool>(in.seekg(static_cast<std::streamoff>(position)) &&
                             in.read(destination, static_cast<std::streamsize>(count)));
}

std::string printableChunkId(std::string_view id)
{
    std::string text(id);
    for (auto& c : text)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return text;
}
