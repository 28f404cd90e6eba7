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

#include <fmt/format.h>

#include "AppBenchSetup.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/audio/VirtualAudioDevice.h"

namespace fs = std::filesystem;

namespace
{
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
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

fs::path makeSound(const fs::path& folder, std::vector<fs::path>& wavs)
{
    DrumImporter sound(false);
    for (int layer = 0; layer < 8; ++layer)
    {
        juce::Array<juce::URL> files;
        for (int hit = 0; hit < 8; ++hit)
        {
            const auto file = folder / fmt::format("layer{}", layer) / fmt::format("hit{}.wav", hit);
            writeHit(file, 0.8f - 0.002f * static_cast<float>(hit));
            wavs.push_back(file);
            files.add(juce::URL(juce::File(file.string())));
        }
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
    const auto root = prepareAppBench("kitpreview-bench");
    juce::ScopedJuceInitialiser_GUI juce;
    {
        auto& settings = Settings::getInstance();
        settings.deviceManager = std::make_unique<juce::AudioDeviceManager>();
        if (!kovani::platform::openVirtualAudioDevice(*settings.deviceManager,
                                                      kovani::platform::VirtualAudioPacing::manual, 48000.0, 256)
                 .isEmpty())
            return 1;
        auto* device = kovani::platform::currentVirtualAudioDevice(*settings.deviceManager);

        std::vector<fs::path> wavs;
        const auto soundFile = makeSound(root / "kit" / "sounds", wavs);
        const auto kitFile = root / "kit" / "Bench.k-studio-kit";
        std::ofstream(kitFile) << R"({"name": "Bench", "instruments": [{"name": "Snare", "image": "none",
            "articulations": [{"soundPath": "sounds/Bench.k-studio", "mapping": ""}]}]})";

        auto main = std::make_shared<MainComponent>();
        main->setSize(1400, 900);
        main->openKitDocument(kitFile);
        auto& kit = main->kitComponent;
        kit.selectedInstrument = 0;

        // Click to the first block the device plays with sound in it.
        const auto untilSilent = [&]
        {
            while (main->kitPreviewPlayer->playingRequestId.load() != 0)
                device->pumpBlock(256);
            device->takePlayedAudio();
        };
        const auto untilAudio = [&](Clock::time_point start)
        {
            while (msSince(start) < 5000.0)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                device->pumpBlock(256);
                const auto played = device->takePlayedAudio();
                if (played.getNumSamples() > 0 && played.getMagnitude(0, 0, played.getNumSamples()) > 0.0f)
                    return msSince(start);
            }
            return -1.0;
        };

        std::vector<double> cold, warm;
        for (int run = 0; run < 7; ++run)
        {
            main->cancelKitPreviewSound();
            untilSilent();
            const auto start = Clock::now();
            main->previewSelectedKitSound();
            cold.push_back(untilAudio(start));
            untilSilent();
            const auto again = Clock::now();
            main->previewSelectedKitSound();
            warm.push_back(untilAudio(again));
        }
        std::sort(cold.begin(), cold.end());
        std::sort(warm.begin(), warm.end());

        std::vector<double> floors;
        for (int run = 0; run < 7; ++run)
        {
            const auto start = Clock::now();
            std::size_t bytes = 0;
            for (const auto& wav : wavs)
            {
                std::ifstream in(wav, std::ios::binary);
                const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                bytes += data.size();
            }
            floors.push_back(msSince(start) + 0.0 * static_cast<double>(bytes));
        }
        std::sort(floors.begin(), floors.end());
        std::vector<double> loads;
        for (int run = 0; run < 7; ++run)
        {
            const auto start = Clock::now();
            DrumImporter sound(false);
            double unread = 0.0;
            sound.loadProject(soundFile, unread, [] { return false; }, {});
            loads.push_back(msSince(start));
        }
        std::sort(loads.begin(), loads.end());
        fmt::print(
            "kit preview of a sound of 8 layers x 8 round robins ({}): first audio after the click, first "
            "preview (load + play) median {:.1f} ms, worst {:.1f} ms; cached preview median {:.2f} ms; the sound "
            "model's load of the project alone: median {:.1f} ms; floor (reading the 64 WAV files): {:.2f} ms\n",
            soundFile.filename().string(), cold[cold.size() / 2], cold.back(), warm[warm.size() / 2],
            loads[loads.size() / 2], floors[floors.size() / 2]);
        main.reset();
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
