// The kit sound preview from the click to the first audio: a sound of 8 layers
// (tracks) x 8 round-robin hits, loaded on the job thread and played through the
// project's virtual audio device, pumped block by block as a sound card would.
// The floor is reading the same 64 WAV files into memory in the same run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "AppBenchSetup.h"
#include "Turns.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/audio/VirtualAudioDevice.h"

namespace fs = std::filesystem;

namespace
{
// Writes half a second of mono, 24-bit sound at 48 kHz: 24000 x 3 = 72,000 bytes of audio, so the
// 64 files hold about 4.6 MB. The tone halves in level every 2000 samples, and its very first
// sample is zero because the sine starts there.
void writeHit(const fs::path& file, float peak)
{
    juce::AudioBuffer<float> audio(1, 24000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample(
            0, i, peak * std::pow(0.5f, static_cast<float>(i) / 2000.0f) * std::sin(0.05f * static_cast<float>(i)));
    fs::create_directories(file.parent_path());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(juce::File(file.string()));
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), 48000.0, 1, 24, {}, 0));
    // The writer owns the stream from its creation, so the unique_ptr must let go or the stream
    // would be deleted twice. The writer's end at the close of the function completes the WAV
    // header.
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Besides building the project, this appends the path of every WAV to the caller's list, which is
// what the reading floor goes through: the floor and the preview share the same files.
fs::path makeSound(const fs::path& folder, std::vector<fs::path>& wavs)
{
    DrumImporter sound(false);
    for (int layer = 0; layer < 8; ++layer)
    {
        juce::Array<juce::URL> files;
        for (int hit = 0; hit < 8; ++hit)
        {
            const auto file = folder / fmt::format("layer{}", layer) / fmt::format("hit{}.wav", hit);
            // Hits of a layer differ slightly in peak, from 0.8 for hit 0 down to 0.786 for hit 7,
            // so the files are not identical.
            writeHit(file, 0.8f - 0.002f * static_cast<float>(hit));
            wavs.push_back(file);
            files.add(juce::URL(juce::File(file.string())));
        }
        // One call per layer, with its eight files together, makes the eight hits one track; a
        // call per file would change the shape of the sound.
        sound.addTrack(files, DrumImporter::TrackImportMode::individualWavs, {});
    }
    sound.name = "Bench";
    sound.projectFolder = folder.string();
    sound.projectPath = (folder / "Bench.k-studio").string();
    if (!sound.save())
        std::fprintf(stderr, "could not save the bench sound\n");
    return folder / "Bench.k-studio";
}
} // namespace

int main()
{
    // This sets the settings folder in the environment, so it comes before Settings is first used.
    const auto root = prepareAppBench("kitpreview-bench");
    juce::ScopedJuceInitialiser_GUI juce;
    {
        auto& settings = Settings::getInstance();
        settings.deviceManager = std::make_unique<juce::AudioDeviceManager>();
        // An empty string means the device opened. With manual pacing the device moves on only
        // when pumpBlock is called, so the loops below decide when audio is played; a block of 256
        // samples is 5.3 ms of sound at 48 kHz.
        if (!kovani::platform::openVirtualAudioDevice(*settings.deviceManager,
                                                      kovani::platform::VirtualAudioPacing::manual, 48000.0, 256)
                 .isEmpty())
            return 1;
        auto* device = kovani::platform::currentVirtualAudioDevice(*settings.deviceManager);

        std::vector<fs::path> wavs;
        // This also creates root/kit, which the kit file's stream below needs. The kit names the
        // sound relative to itself, as "sounds/Bench.k-studio".
        const auto soundFile = makeSound(root / "kit" / "sounds", wavs);
        const auto kitFile = root / "kit" / "Bench.k-studio-kit";
        std::ofstream(kitFile) << R"({"name": "Bench", "instruments": [{"name": "Snare", "image": "none",
            "articulations": [{"soundPath": "sounds/Bench.k-studio", "mapping": ""}]}]})";

        auto main = std::make_shared<MainComponent>();
        main->setSize(1400, 900);
        main->openKitDocument(kitFile);
        auto& kit = main->kitComponent;
        // Index 0 is the kit's one instrument, "Snare"; it is selected before the first preview is
        // asked for.
        kit.selectedInstrument = 0;

        // Click to the first block the device plays with sound in it.
        const auto untilSilent = [&]
        {
            // Pumping lets a preview that still plays run to its end. The audio collected
            // meanwhile is then thrown away, or its tail would count as the first sound of the
            // next click.
            while (main->kitPreviewPlayer->playingRequestId.load() != 0)
                device->pumpBlock(256);
            device->takePlayedAudio();
        };
        const auto untilAudio = [&](Clock::time_point start)
        {
            // Returns milliseconds from the click, or -1.0 when five seconds pass without sound.
            while (msSince(start) < 5000.0)
            {
                // Work posted to the message thread is handled only here, since main itself is
                // that thread. Each pass gives it about a millisecond and then plays one block,
                // which bounds how finely the time is resolved.
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                device->pumpBlock(256);
                const auto played = device->takePlayedAudio();
                // The sample count is tested first because there may be no audio to look at. One
                // sample other than zero in the first channel is enough, so the zero that opens
                // each hit does not hide a block with sound.
                if (played.getNumSamples() > 0 && played.getMagnitude(0, 0, played.getNumSamples()) > 0.0f)
                    return msSince(start);
            }
            return -1.0;
        };

        // The floor: reading the same 64 WAV files into memory.
        const auto readWavs = [&]
        {
            const auto begin = Clock::now();
            for (const auto& wav : wavs)
            {
                std::ifstream in(wav, std::ios::binary);
                const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Keeps the compiler from dropping a read whose data nobody uses.
                benchmark::DoNotOptimize(data.data());
            }
            return msSince(begin);
        };

        // The first click of the session is the one a user meets first: it is kept apart
        // from the runs after it. Previews and floors take turns.
        std::vector<double> cold, warm, floors, loads;
        // Even runs read the floor last and odd runs read it first, so neither side keeps the
        // advantage of its place; each run adds exactly one floor, nine in all.
        for (int run = 0; run < 9; ++run)
        {
            if (run % 2 == 1)
                floors.push_back(readWavs());
            // The cancel comes only before the first of the two previews. The second click follows
            // without one, and that is the whole difference between the "cold" and "warm" lists.
            main->cancelKitPreviewSound();
            untilSilent();
            const auto start = Clock::now();
            main->previewSelectedKitSound();
            cold.push_back(untilAudio(start));
            // The first preview must have faded out here, or its remaining sound would end the
            // second measurement at once.
            untilSilent();
            const auto again = Clock::now();
            main->previewSelectedKitSound();
            warm.push_back(untilAudio(again));
            if (run % 2 == 0)
                floors.push_back(readWavs());

            // A new model each time, so nothing is kept from the load before. The time is taken
            // before the model is destroyed, and its destruction is not counted.
            const auto loadStart = Clock::now();
            DrumImporter sound(false);
            double unread = 0.0;
            sound.loadProject(soundFile, unread, [] { return false; }, {});
            loads.push_back(msSince(loadStart));
        }
        using kovani::bench::describe;
        using kovani::bench::spreadOf;
        // The loop has run nine times, so the front exists and eight later clicks remain for the
        // spread.
        const double firstClick = cold.front();
        const std::vector<double> laterClicks(cold.begin() + 1, cold.end());
        fmt::print("kit preview of a sound of 8 layers x 8 round robins ({}), first audio after the click:\n"
                   "  first click of the session (load + play) {:.1f} ms (goal under 50 ms)\n"
                   "  later first previews (load + play) {}\n"
                   "  cached preview {}\n"
                   "  the sound model's load of the project alone {}\n"
                   "  floor, reading the 64 WAV files {}\n"
                   "  {}\n",
                   soundFile.filename().string(), firstClick, describe(spreadOf(laterClicks), 1.0, "ms", 1),
                   describe(spreadOf(warm), 1.0), describe(spreadOf(loads), 1.0, "ms", 1),
                   describe(spreadOf(floors), 1.0), kovani::bench::loadText());
        // The window goes before JUCE shuts down. The reference to its kit component and the
        // lambdas above use it, so nothing may call them after this.
        main.reset();
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
