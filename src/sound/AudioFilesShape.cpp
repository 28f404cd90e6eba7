/*
 * Tells which of the two track layouts a JSON list of audio files uses. The first entry sets the
 * kind, and the first later entry that breaks it throws.
 */
#include "sound/AudioFilesShape.h"

#include <stdexcept>

namespace kitdocument
{
int classifyAudioFiles(const rapidjson::Value& audioFiles)
{
    if (!audioFiles.IsArray())
        throw std::invalid_argument("audioFiles must be an array");
    // Must come before the look at audioFiles[0], which an empty array does not have.
    if (audioFiles.Empty())
        return 0;

    if (audioFiles[0].IsArray())
    {
        for (const auto& entry : audioFiles.GetArray())
        {
            if (!entry.IsArray())
                throw std::invalid_argument("audioFiles cannot mix individual-WAV and long-WAV tracks");
            // Tracks may differ in their number of files, as in [["a.wav", "b.wav"], ["c.wav"]],
            // but none may have zero.
            if (entry.Empty())
                throw std::invalid_argument("an individual-WAV track must contain at least one file");
            for (const auto& file : entry.GetArray())
                if (!file.IsString())
                    throw std::invalid_argument("individual-WAV track entries must be filenames");
        }
        return 2;
    }

    // Starts again at the first entry, which so far is only known not to be an array: it may be a
    // number or null.
    for (const auto& entry : audioFiles.GetArray())
    {
        if (entry.IsArray())
            throw std::invalid_argument("audioFiles cannot mix individual-WAV and long-WAV tracks");
        if (!entry.IsString())
            throw std::invalid_argument("long-WAV track entries must be filenames");
    }
    return 1;
}
} // namespace kitdocument
