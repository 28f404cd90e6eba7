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

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "DrumTakes.h"
#include "Turns.h"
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
// default compression level 5: sox gets the same level. The export does not dither
// when it writes fewer bits, so sox does not either (-D).
const std::vector<Format> formats{
    {"wav24bit", ".wav", {"-D", "-b", "24"}},
    {"flac24bit", ".flac", {"-D", "-b", "24", "-C", "5"}},
    {"flac16bit", ".flac", {"-D", "-b", "16", "-C", "5"}},
};

DrumTakes setup;
std::shared_ptr<DrumImporter> sound;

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

// The export and sox + zip of one format take turns.
void compareFormat(const Format& format, int pairs)
{
    const auto raw = rawLayers(format);
    const auto exportFolder = setup.folder / "packed" / format.type;
    fs::create_directories(exportFolder.parent_path());
    const auto tools = setup.folder / "tools" / format.type;
    const auto turns = kovani::bench::takeTimedTurns(
        pairs, [&] { exportSound(format, exportFolder, true); },
        [&]
        {
            fs::remove(setup.folder / "tools" / "tools.zip");
            soxAndZip(format, raw, tools);
        });
    const auto archive = fs::path(exportFolder).replace_extension(".sound-zip");
    std::cout << kovani::bench::compare(
                     fmt::format("{} on {} cores: export to .sound-zip ({:.1f} MiB)", format.type, usableCoreCount(),
                                 static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0)),
                     turns, "sox + zip", "0.5 or less on 4 cores, 1.0 or less on 1 core", 1.0, "s", 3)
              << "\n";
}
} // namespace

int main(int argc, char** argv)
{
    applyFullSizeSwitch(setup, argc, argv);
    const bool full = setup.seconds >= 300.0;
    spdlog::set_level(spdlog::level::err);

    try
    {
        writeTakes();
        sound = importSound();
        std::cout << fmt::format("sound: {} stereo tracks x {:.0f} s at {:.0f} Hz, 24-bit, {} hits per track\n",
                                 setup.tracks, setup.seconds, setup.rate, setup.cuts.size());

        for (const auto& format : formats)
            compareFormat(format, full ? 3 : 4);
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
    return 0;
}
