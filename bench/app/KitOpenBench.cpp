// Opening a kit of 100 instruments x 4 articulations, each articulation its own
// sound project, through Load Kit's loadKit to the first painted kit editor.
// The first open completes the kit (names, identities, pictures) and writes it;
// the warm opens read it again. The floor is `cat` reading the kit file and its
// 400 sound projects, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "AppBenchSetup.h"
#include "Turns.h"
#include "app/MainComponent.h"
#include "app/Settings.h"

namespace fs = std::filesystem;

namespace
{
// Together the two counts give 100 x 4 = 400 sound projects, and loadKit's result is checked
// against the first, so changing either changes both the load and the check.
constexpr int instruments = 100;
constexpr int articulations = 4;

// One real sound project of a short take, then copies of it under every
// articulation's name (each names its own take).
void writeSoundProjects(const fs::path& kitFolder)
{
    const auto take = kitFolder / "takes" / "hit.wav";
    fs::create_directories(take.parent_path());
    {
        // This inner block ends the writer's life before addTrack opens the file: the WAV header
        // gets its final length when the writer is destroyed. The buffer is 4800 samples, 0.1 s at
        // 48 kHz.
        juce::AudioBuffer<float> audio(1, 4800);
        // The level halves every 400 samples: 0.8 at sample 0, 0.4 at 400, 0.2 at 800, and close
        // to silence by the end.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(0, i, 0.8f * std::pow(0.5f, static_cast<float>(i) / 400.0f));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(juce::File(take.string()));
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), 48000.0, 1, 24, {}, 0));
        // The writer owns the stream once it is created, so the unique_ptr gives it up here;
        // otherwise both would delete it.
        out.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    DrumImporter sound(false);
    sound.addTrack(juce::Array<juce::URL>{juce::URL(juce::File(take.string()))}, DrumImporter::TrackImportMode::longWav,
                   {});
    sound.name = "hit";
    sound.projectFolder = (kitFolder / "takes").string();
    sound.projectPath = (kitFolder / "takes" / "hit.k-studio").string();
    // Every articulation is a copy of this saved file, so there is nothing to measure without it.
    if (!sound.save())
        std::exit(1);
    for (int i = 0; i < instruments; ++i)
        for (int a = 0; a < articulations; ++a)
        {
            // The numbers are padded as in writeKit's sound paths, e.g. i = 7 and a = 2 give
            // "inst007/art2.k-studio"; the two formats must change together or the kit points at
            // files that are not there.
            const auto project = kitFolder / fmt::format("inst{:03}", i) / fmt::format("art{}.k-studio", a);
            fs::create_directories(project.parent_path());
            // Without an overwrite option the copy throws when the target exists, which holds here
            // because the bench folder is named after the process.
            fs::copy_file(sound.projectPath, project);
        }
}

void writeKit(const fs::path& kitFile)
{
    // The text is joined by hand, with a comma before each element but the first. Sound paths are
    // relative to the kit file's folder.
    std::string text = R"({"name": "Bench", "instruments": [)";
    for (int i = 0; i < instruments; ++i)
    {
        // Doubled braces are fmt's way to write one literal brace; the closing "]}" below does not
        // pass through fmt and is therefore written singly.
        text += fmt::format(R"({}{{"articulations": [)", i == 0 ? "" : ",");
        for (int a = 0; a < articulations; ++a)
            text += fmt::format(R"({}{{"soundPath": "inst{:03}/art{}.k-studio", "color": "", "mapping": ""}})",
                                a == 0 ? "" : ",", i, a);
        text += "]}";
    }
    text += "]}";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // when the function returns.
    std::ofstream(kitFile) << text;
}
} // namespace

int main()
{
    // The settings folder is put into the environment before JUCE starts and before Settings is
    // first used.
    const auto root = prepareAppBench("kitopen-bench");
    juce::ScopedJuceInitialiser_GUI juce;
    {
        Settings::getInstance().deviceManager = std::make_unique<juce::AudioDeviceManager>();
        const auto kitFolder = root / "kit";
        const auto kitFile = kitFolder / "Bench.k-studio-kit";
        // The sound projects come first because they create the kit folder; the stream in writeKit
        // would not create it.
        writeSoundProjects(kitFolder);
        writeKit(kitFile);

        auto main = std::make_shared<MainComponent>();
        main->setSize(1600, 1024);
        const auto openAndPaint = [&]
        {
            // The clock covers the load and one paint. The snapshot paints the component into an
            // image within the call, so no message loop has to run before the time is taken.
            const auto start = Clock::now();
            main->loadKit(kitFile);
            const auto painted = main->createComponentSnapshot(main->getLocalBounds());
            const auto elapsed = msSince(start);
            // The checks run after the time is taken and so cost nothing in the figure. They stop
            // a kit that failed to load, or loaded with fewer than 100 instruments, from passing
            // as a fast open.
            if (main->currentKitPath != kitFile || !main->kitComponent.isVisible() ||
                main->kitComponent.soundComponents.size() != static_cast<std::size_t>(instruments) ||
                !painted.isValid())
            {
                std::fprintf(stderr, "the kit did not open\n");
                std::exit(1);
            }
            // Milliseconds, whereas secondsOf gives seconds, so the turns below divide by 1e3:
            // 1250 ms becomes 1.25 s.
            return elapsed;
        };
        // Kept out of the turns because this open also writes the kit; cat and the bare loop then
        // read the kit file in its completed form.
        const auto first = openAndPaint();

        const auto catCommand =
            fmt::format("cd '{}' && cat Bench.k-studio-kit inst*/*.k-studio > /dev/null", kitFolder.string());
        const auto cat = [&]
        {
            // A failed cd or cat gives a non-zero status through the "&&", so a floor that read
            // too little is not counted. The time includes starting the shell.
            if (std::system(catCommand.c_str()) != 0)
                throw std::runtime_error("cat failed");
        };
        // The bare loop: the same 401 files read into memory in this process.
        std::vector<fs::path> files{kitFile};
        // The kit file is already in the list and is not added twice: its extension is
        // ".k-studio-kit", not ".k-studio". That makes 1 + 400 files.
        for (const auto& entry : fs::recursive_directory_iterator(kitFolder))
            if (entry.path().extension() == ".k-studio" && entry.path().parent_path().filename() != "takes")
                files.push_back(entry.path());
        const auto readAll = [&]
        {
            std::size_t bytes = 0;
            for (const auto& file : files)
            {
                std::ifstream in(file, std::ios::binary);
                bytes += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).size();
            }
            // Using the byte count also gives the reads a result that matters, so they cannot be
            // dropped as unused.
            if (bytes == 0)
                throw std::runtime_error("nothing read");
        };
        // Opens and cat take turns; the bare loop is printed for reference.
        const auto turns = kovani::bench::takeTurns(
            9, [&] { return openAndPaint() / 1e3; }, [&] { return kovani::bench::secondsOf(cat); });
        // These reads come after the turns, when the same files have already been read many times
        // in this run.
        std::vector<double> reads;
        for (int run = 0; run < 9; ++run)
            reads.push_back(kovani::bench::secondsOf(readAll));
        fmt::print("kit open of {} instruments x {} articulations ({} sound projects) through loadKit to the first "
                   "painted kit editor: first open (completes and writes the kit) {:.1f} ms\n{}\nreading the same "
                   "{} files in a bare loop {}\n",
                   instruments, articulations, instruments * articulations, first,
                   kovani::bench::compare("warm open", turns, "cat of the kit file and its sound projects", "reported"),
                   files.size(), kovani::bench::describe(kovani::bench::spreadOf(reads)));
        // The window has to go while JUCE is still initialised, and before its files are removed.
        main.reset();
    }
    std::error_code ignored;
    // With the error code overload a folder that cannot be removed does not throw and spoil a
    // finished run.
    fs::remove_all(root, ignored);
    return 0;
}
