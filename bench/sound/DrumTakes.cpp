/*
 * Synthesizes the drum recordings that benchmarks import, and times work on them. The size switch
 * has to run before the writer, which derives the take length from the seconds; the writer then
 * fills the cuts and file paths that the importer reads. Both lists are appended to, so a struct
 * should be written once.
 */
#include "DrumTakes.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <juce_audio_formats/juce_audio_formats.h>

void writeDrumTakes(DrumTakes& takes, const std::filesystem::path& wavFolder,
                    const std::function<float(int sample, int channel)>& shape)
{
    std::filesystem::create_directories(wavFolder);
    const int length = static_cast<int>(takes.seconds * takes.rate);
    // A hit gets a cut only if its whole spacing fits: 20 s at 48 kHz is 960000 samples, giving 26
    // cuts and 24000 silent samples at the end.
    for (int position = 0; position + takes.spacing <= length; position += takes.spacing)
    {
        Track::Chop cut;
        cut.start = position;
        takes.cuts.push_back(cut);
    }

    juce::AudioBuffer<float> audio(takes.channels, length);
    // Halves the level every 2400 samples, 50 ms at 48 kHz.
    const float decay = std::pow(0.5f, 1.0f / 2400.0f);
    for (int t = 0; t < takes.tracks; ++t)
    {
        audio.clear();
        const float trackGain = 1.0f / static_cast<float>(1 + t);
        for (std::size_t h = 0; h < takes.cuts.size(); ++h)
        {
            const float peak = 0.9f * trackGain * std::pow(10.0f, -1.5f * static_cast<float>(h % 20) / 20.0f);
            for (int ch = 0; ch < takes.channels; ++ch)
            {
                float* data = audio.getWritePointer(ch, takes.cuts[h].start);
                float value = peak;
                // The last 2000 samples before the next hit stay silent; a spacing of 2000 or less
                // would write no sound.
                for (int i = 0; i < takes.spacing - 2000; ++i, value *= decay)
                    data[i] = value * shape(i, ch);
            }
        }
        const auto path = wavFolder / fmt::format("track-{}.wav", t + 1);
        auto stream = juce::File(juce::String(path.string())).createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.release(), takes.rate, static_cast<unsigned>(takes.channels), 24, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, length);
        takes.files.push_back(path);
    }
}

std::vector<char*> applyFullSizeSwitch(DrumTakes& takes, int argc, char** argv)
{
    std::vector<char*> remaining;
    // Only presence counts, so even an empty variable selects the long takes.
    bool full = std::getenv("KOVANI_BENCH_FULL") != nullptr;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--full") == 0)
            full = true;
        else
            remaining.push_back(argv[i]);
    }
    if (full)
        takes.seconds = 300.0;
    return remaining;
}

std::shared_ptr<DrumImporter> importDrumTakes(const DrumTakes& takes)
{
    auto sound = std::make_shared<DrumImporter>(false);
    sound->sampleFadeOutMs = takes.sampleFadeOutMs;
    for (const auto& path : takes.files)
        sound->addTrack(juce::Array<juce::URL>{juce::URL(juce::File(juce::String(path.string())))},
                        DrumImporter::TrackImportMode::longWav, takes.cuts);
    return sound;
}

double secondsOf(const std::function<void()>& work)
{
    // The steady clock keeps system time adjustments out of the result.
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
