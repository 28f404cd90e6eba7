#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "sound/DrumImporter.h"

// Long multitrack takes of a drum with hits at a fixed spacing, for the sound benchmarks.
struct DrumTakes
{
    int tracks = 8;
    int channels = 2;
    double rate = 48000.0;
    double seconds = 20.0;
    int spacing = 36000; // 0.75 s between hits: about 400 hits in 5 minutes
    int sampleFadeOutMs = 20;
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
    std::vector<Track::Chop> cuts;
};

// Writes one 24-bit WAV per track into wavFolder and fills files and cuts. Each hit
// decays from one of twenty levels 1.5 dB apart; shape(i, channel) is its waveform.
void writeDrumTakes(DrumTakes& takes, const std::filesystem::path& wavFolder,
                    const std::function<float(int sample, int channel)>& shape);

// Takes "--full" (or KOVANI_BENCH_FULL) off the command line: five-minute takes
// instead of twenty seconds. Returns the remaining arguments.
std::vector<char*> applyFullSizeSwitch(DrumTakes& takes, int argc, char** argv);

// A sound of one long-WAV track per written take, cut at the hits.
std::shared_ptr<DrumImporter> importDrumTakes(const DrumTakes& takes);

// Wall time of the work in seconds.
double secondsOf(const std::function<void()>& work);
