// Export of a long-WAV sound to ".sound-zip" with 24-bit WAV and with FLAC layers,
// against sox writing the same layer audio plus zip of the result. The default run is
// short; --full (or KOVANI_BENCH_FULL=1) uses 8 stereo tracks of 5 minutes at 48 kHz,
// 24-bit, about 400 hits.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "DrumTakes.h"
#include "common/Parallel.h"
#include "sound/DrumImporter.h"

namespace
{
namespace fs = std::filesystem;

struct Format
{
    const char* type;
    const char* extension;
    std::vector<std::string> soxOptions; // output options for the same bit depth and compression
};

// The export's FLAC writer asks for quality option 0, which leaves libFLAC at its
// default compression level 5: sox gets the same level.
const std::vector<Format> formats{
    {"wav24bit", ".wav", {"-b", "24"}},
    {"flac24bit", ".flac", {"-b", "24", "-C", "5"}},
    {"flac16bit", ".flac", {"-b", "16", "-C", "5"}},
};

DrumTakes setup;
std::shared_ptr<DrumImporter> sound;
std::map<std::string, double> exportSeconds;
std::map<std::string, double> toolSeconds;
std::map<std::string, std::uintmax_t> archiveBytes;

void writeTakes()
{
    setup.folder = fs::temp_directory_path() / fmt::format("kovani-bench-export-{}", ::getpid());
    writeDrumTakes(setup, setup.folder / "takes",
                   [](int i, int channel) { return std::sin(0.05f * static_cast<float>(i * (channel + 1))); });
}

std::shared_ptr<DrumImporter> importSound()
{
    auto imported = importDrumTakes(setup);
    imported->name = "Bench Kick";
    imported->projectFolder = setup.folder.string();
    return imported;
}

int exportSound(const Format& format, const fs::path& exportFolder, bool pack)
{
    sound->fileExportType = format.type;
    sound->exportFolderName = exportFolder.string();
    double progress = 0.0;
    return sound->exportToFile(progress, pack, {});
}

void run(const std::vector<std::string>& arguments, const fs::path& workingFolder)
{
    std::string command = "cd '" + workingFolder.string() + "' &&";
    for (const auto& argument : arguments)
        command += " '" + argument + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// The layer audio of an unpacked export as raw interleaved floats, sox's input.
std::vector<fs::path> rawLayers(const Format& format)
{
    const auto unpacked = setup.folder / "unpacked" / format.type;
    exportSound(format, unpacked, false);
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::vector<fs::path> raw;
    for (const auto& entry : fs::directory_iterator(unpacked / "render"))
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            manager.createReaderFor(juce::File(juce::String(entry.path().string()))));
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels),
                                       static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        std::vector<float> interleaved(static_cast<std::size_t>(audio.getNumChannels() * audio.getNumSamples()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                interleaved[static_cast<std::size_t>(i * audio.getNumChannels() + ch)] = audio.getSample(ch, i);
        auto path = setup.folder / "raw" / format.type / entry.path().filename();
        path.replace_extension(fmt::format(".{}ch.f32", audio.getNumChannels()));
        fs::create_directories(path.parent_path());
        juce::File(juce::String(path.string())).replaceWithData(interleaved.data(), interleaved.size() * sizeof(float));
        raw.push_back(path);
    }
    fs::copy_file(unpacked / "Bench Kick.preset.json", setup.folder / "raw" / format.type / "Bench Kick.preset.json",
                  fs::copy_options::overwrite_existing);
    return raw;
}

// sox writes each layer file from the raw audio, zip packs them with the preset file.
void soxAndZip(const Format& format, const std::vector<fs::path>& raw, const fs::path& out)
{
    fs::remove_all(out);
    fs::create_directories(out / "render");
    for (const auto& input : raw)
    {
        const auto name = input.stem().stem().string() + format.extension;
        const int channels = input.stem().extension() == ".1ch" ? 1 : 2;
        std::vector<std::string> arguments{
            "sox",         "-t", "f32", "-r", fmt::format("{:.0f}", setup.rate), "-c", std::to_string(channels),
            input.string()};
        arguments.insert(arguments.end(), format.soxOptions.begin(), format.soxOptions.end());
        arguments.push_back((out / "render" / name).string());
        run(arguments, out);
    }
    fs::copy_file(raw.front().parent_path() / "Bench Kick.preset.json", out / "Bench Kick.preset.json");
    run({"zip", "-9", "-q", "-r", "../tools.zip", "."}, out);
}

void BM_Export(benchmark::State& state, const Format* format)
{
    double total = 0.0;
    int hits = 0;
    const auto exportFolder = setup.folder / "packed" / format->type;
    fs::create_directories(exportFolder.parent_path());
    for (auto _ : state)
    {
        const double seconds = secondsOf([&] { hits = exportSound(*format, exportFolder, true); });
        state.SetIterationTime(seconds);
        total += seconds;
    }
    exportSeconds[format->type] = total / static_cast<double>(state.iterations());
    archiveBytes[format->type] = fs::file_size(fs::path(exportFolder).replace_extension(".sound-zip"));
    state.counters["hits"] = hits;
}

void BM_SoxAndZip(benchmark::State& state, const Format* format)
{
    const auto raw = rawLayers(*format);
    const auto out = setup.folder / "tools" / format->type;
    double total = 0.0;
    for (auto _ : state)
    {
        fs::remove(setup.folder / "tools" / "tools.zip");
        const double seconds = secondsOf([&] { soxAndZip(*format, raw, out); });
        state.SetIterationTime(seconds);
        total += seconds;
    }
    toolSeconds[format->type] = total / static_cast<double>(state.iterations());
}
} // namespace

int main(int argc, char** argv)
{
    auto args = applyFullSizeSwitch(setup, argc, argv);
    const bool full = setup.seconds >= 300.0;
    spdlog::set_level(spdlog::level::err);

    try
    {
        writeTakes();
        sound = importSound();
        std::cout << fmt::format("sound: {} stereo tracks x {:.0f} s at {:.0f} Hz, 24-bit, {} hits per track\n",
                                 setup.tracks, setup.seconds, setup.rate, setup.cuts.size());

        int count = static_cast<int>(args.size());
        benchmark::Initialize(&count, args.data());
        for (const auto& format : formats)
        {
            benchmark::RegisterBenchmark(fmt::format("Export/{}", format.type).c_str(), BM_Export, &format)
                ->UseManualTime()
                ->Iterations(full ? 1 : 2)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(fmt::format("SoxAndZip/{}", format.type).c_str(), BM_SoxAndZip, &format)
                ->UseManualTime()
                ->Iterations(full ? 1 : 2)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RunSpecifiedBenchmarks();

        for (const auto& format : formats)
        {
            if (exportSeconds.count(format.type) == 0 || toolSeconds.count(format.type) == 0)
                continue;
            std::cout << fmt::format("{} on {} cores: export to .sound-zip {:.3f} s ({:.1f} MiB), sox + zip {:.3f} s, "
                                     "ratio {:.2f} (goal 0.5 or less on 4 cores, 1.0 or less on 1 core)\n",
                                     format.type, usableCoreCount(), exportSeconds[format.type],
                                     static_cast<double>(archiveBytes[format.type]) / (1024.0 * 1024.0),
                                     toolSeconds[format.type], exportSeconds[format.type] / toolSeconds[format.type]);
        }
    }
    catch (const std::exception& error)
    {
        std::cerr << "export benchmark failed: " << error.what() << "\n";
        sound.reset();
        fs::remove_all(setup.folder);
        return 1;
    }

    sound.reset();
    fs::remove_all(setup.folder);
    benchmark::Shutdown();
    return 0;
}
