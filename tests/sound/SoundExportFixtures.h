#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/DrumImporter.h"

namespace kovani::test
{
// One hit of constant level on every track, scaled by the track's gain.
struct ExportHit
{
    int length;
    float amplitude;
};

struct ExportTrack
{
    std::string label;
    int channels;
    float gain;
};

// A sound named "Kick" built from one generated WAV per hit and track, exporting to
// folder/Kick, without fade-out so the layer files hold the hits unchanged.
std::shared_ptr<DrumImporter> exportableSound(const std::filesystem::path& folder,
                                              const std::vector<ExportTrack>& tracks,
                                              const std::vector<ExportHit>& hits, double sampleRate = 44100.0);

// A sound project "<folder>/<folder name>.k-studio" named name, built from generated
// WAVs beside it: two hits of about hitLength samples (2 samples when exported),
// one mono track per mixer input; with activeHits false every hit is switched off
// and the export produces none.
std::filesystem::path writeSoundProject(const std::filesystem::path& folder, const std::string& name,
                                        const std::vector<std::string>& mixerInputs, bool activeHits = true,
                                        int hitLength = 400);

// The hits one after another, as a layer file of that track should hold them.
juce::AudioBuffer<float> concatenatedHits(const std::vector<ExportHit>& hits, int channels, float gain);

struct ReadAudio
{
    juce::AudioBuffer<float> audio;
    int bitsPerSample = 0;
    double sampleRate = 0.0;
};

// Reads a WAV or FLAC file (or its bytes) with JUCE's readers; throws when it cannot.
ReadAudio readAudioFile(const std::filesystem::path& file);
ReadAudio readAudioData(const juce::MemoryBlock& data, const std::string& extension);

// The largest sample difference; infinity when the shapes differ.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// File names in the folder, sorted; empty when it does not exist.
std::vector<std::string> fileNamesIn(const std::filesystem::path& folder);

// The export's temporary folders still under the temporary directory.
std::vector<std::string> temporaryExportFolders();
} // namespace kovani::test
