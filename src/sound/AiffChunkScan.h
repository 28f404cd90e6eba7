#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "sound/OpenedAudioFile.h"
#include "sound/PatchedInputStream.h"
#include "sound/PlainSampleLayout.h"

// Most chunks of an AIFF file the framework's reader may walk: a real file has a handful,
// while a few megabytes of zero bytes inside the "FORM" read as millions of empty chunks.
inline constexpr int maxAiffChunks = 4096;
// The sample rates an AIFF file may give: the reader takes any from 0 to a billion.
inline constexpr unsigned minAiffSampleRate = 1000;
inline constexpr unsigned maxAiffSampleRate = 1000000;

// What the framework's AIFF reader would make of a file's chunks, found before it runs.
// The reader divides by a frame size of 0 bits, loops for ever on a frame larger than its
// buffer, leaves the samples of a depth it does not know uninitialised, turns markers and
// comments into strings by the tens of thousands, allocates what an "INST" chunk claims
// and copies the rest of the file for a "cate" chunk of size 0. The application uses
// none of that metadata.
struct AiffChunkScan
{
    // Empty when the file may be read: the reader walks at most maxAiffChunks chunks, its
    // "COMM" chunk gives at most maxTrackChannels, a depth the reader reads and a sample
    // rate within the bounds above, and audio claimed has its "SSND" chunk. Else a sentence naming the file. Audio
    // claimed beyond the end is left to audioFileBoundsProblem.
    std::string problem;
    // File offsets of the names of the chunks the reader is not to see: every "MARK",
    // "COMT", "INST", "basc" and "cate" chunk it would parse.
    std::vector<std::int64_t> hiddenChunks;
    // Bytes the reader is to see otherwise: the frame count of "COMM" as sox counts the
    // frames (settled from what "SSND" holds).
    std::vector<BytePatch> patches;
    // Where the reader is to find the samples, and how they are stored, as its "COMM" and
    // "SSND" chunks give them; unset without an "SSND" chunk.
    std::optional<PlainSampleLayout> layout;
};

// Nothing to refuse or hide when the file is no AIFF or AIFF-C the framework reads.
AiffChunkScan scanAiffChunks(const OpenedAudioFile& file);
