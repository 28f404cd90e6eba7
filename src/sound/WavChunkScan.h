#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "sound/OpenedAudioFile.h"
#include "sound/PatchedInputStream.h"
#include "sound/PlainSampleLayout.h"

// Most bytes the metadata chunks the framework's WAV reader copies into memory may hold,
// one chunk or all of a file's together: no take needs a megabyte of them, whatever the
// length of its audio.
inline constexpr std::uint64_t maxWavMetadataBytes = 1024 * 1024;

// Most entries (cue points, loops, labels, information items) the framework's reader
// may turn one by one into text for a file; a chunk that would take the file beyond
// them is hidden from the reader. Real takes mark a few hundred at most.
inline constexpr std::uint64_t maxWavMetadataEntries = 4096;

// Most chunks of a WAV file the framework's reader may walk: a real take has a handful,
// while a few megabytes of tiny chunks take it many seconds.
inline constexpr int maxWavChunks = 4096;

// What the framework's WAV reader would make of a file's chunks, found before it runs.
// The reader allocates and parses metadata chunks by the size they claim (a 36-byte
// file can ask for 4 GB), turns cue points, loops and labels into strings many times
// their size, parses "iXML" and "axml" chunks with an XML reader that loops for ever
// or overflows the stack on some texts, and reads the text of a malformed label past
// its chunk, up to the end of the file. The application uses none of that metadata.
struct WavChunkScan
{
    // Empty when the file may be read: the reader walks at most maxWavChunks chunks,
    // every chunk it reads lies within the file, the metadata chunks it copies hold at
    // most maxWavMetadataBytes together, an RF64 size keeps its arithmetic in range, and
    // the format chunk holds its fields, at most maxTrackChannels and samples of a kind
    // and depth the reader converts. Else a sentence naming the file.
    // Audio claimed beyond the end is left to audioFileBoundsProblem.
    std::string problem;
    // File offsets of the names of chunks the reader is not to see: it reads the audio
    // without them (every non-empty "iXML" and "axml" chunk, a "LIST" chunk whose labels
    // it would read past the chunk, the chunks of entries beyond maxWavMetadataEntries),
    // or would take them over the ones sox reads (a "fmt " chunk after the first, and a
    // "data" chunk after the first that follows a "fmt ").
    std::vector<std::int64_t> hiddenChunks;
    // Bytes the reader is to see otherwise: an RF64 "ds64" audio size of 0, or of 2^63
    // and more, which the reader takes for no audio, reads as the size the "data" chunk
    // gives itself when that is a size (not 0xFFFFFFFF). A "data" size running past the
    // end of the file reads as the bytes up to that end when it is a streaming writer's
    // placeholder (0xFFFFFFFF, 0x7FFFF000) or claims no more than the whole file holds.
    std::vector<BytePatch> patches;
    // Whether its format chunk says Ogg Vorbis: the reader hands the file to the Ogg Vorbis
    // reader, which sets up every stream it finds in it.
    bool oggVorbis = false;
    // Where the reader is to find the samples, and how they are stored, as the "fmt " and
    // "data" chunks it reads give them; unset without a "data" chunk.
    std::optional<PlainSampleLayout> layout;
};

// Nothing to refuse or hide when the file is no WAV the framework reads.
WavChunkScan scanWavChunks(const OpenedAudioFile& file);
