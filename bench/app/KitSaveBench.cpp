// Save Kit As through the main window's command (the save dialog confirmed, the
// background save, the new kit opened) against `cp -r` of the same kit folder on
// the same disk, in the same run. The kit: 2 GB in 10,000 files (100 sound
// projects of 99 WAV files each, and the kit file). KOVANI_BENCH_SMALL=1 (or
// --small) builds a tenth of it. Needs an X display (run under xvfb-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "AppBenchSetup.h"
#include "Turns.h"
#include "app/KitSavePanel.h"
#include "kitdocument/BenchKitFolder.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/Display.h"
#include "platform/gui/X11Display.h"

namespace fs = std::filesystem;

namespace
{
void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
}

// Save Kit As through the command: the dialog opens, the name is confirmed, and
// the time runs until the saved kit is open.
double saveKitAsThroughTheCommand(MainComponent& main, const fs::path& outFolder, const std::string& name)
{
    bool finished = false;
    bool saved = false;
    const auto start = Clock::now();
    main.saveKitButtonClicked(
        true,
        [&](bool ok)
        {
            saved = ok;
            finished = true;
        },
        true);
    auto* dialog = main.openDialog.getComponent();
    auto* panel =
        dialog != nullptr ? dynamic_cast<kovani::studio::KitSavePanel*>(dialog->getContentComponent()) : nullptr;
    if (panel == nullptr)
    {
        throw std::runtime_error("the save dialog did not open");
    }
    panel->parentFolder = juce::File(outFolder.string());
    panel->nameEditor.setText(name, juce::dontSendNotification);
    panel->confirm();
    pumpUntil([&] { return finished; });
    const auto elapsed = secondsSince(start);
    if (!saved)
    {
        throw std::runtime_error("the save failed");
    }
    return elapsed;
}

double copyWithCp(const fs::path& from, const fs::path& to)
{
    const auto start = Clock::now();
    const auto command = fmt::format("cp -r '{}' '{}'", from.string(), to.string());
    if (std::system(command.c_str()) != 0)
    {
        throw std::runtime_error("cp failed");
    }
    return secondsSince(start);
}
} // namespace

int main(int argc, char** argv)
{
    bool small = false;
    for (int i = 1; i < argc; ++i)
        small = small || std::strcmp(argv[i], "--small") == 0;
    if (const char* value = std::getenv("KOVANI_BENCH_SMALL"); value != nullptr && std::strcmp(value, "1") == 0)
        small = true;
    if (!kovani::platform::hasDisplay())
    {
        std::fprintf(stderr, "kitsave_bench needs an X display: run it under xvfb-run\n");
        return 2;
    }

    const auto root = prepareAppBench("kitsave-bench");
    fs::create_directories(root / "out");
    int result = 0;
    try
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const int sounds = small ? 10 : 100;
        const int wavsPerSound = 99;
        const std::size_t wavBytes = 2'000'000'000 / (100 * 99);
        const auto source = root / "Rock";
        const auto kitFile = kovani::bench::writeBenchKit(source, sounds, wavsPerSound, wavBytes);
        const auto [files, bytes] = kovani::bench::countTree(source);

        auto& settings = Settings::getInstance();
        std::ofstream(settings.configPath) << "{}";
        auto main = std::make_shared<MainComponent>();
        main->setSize(1400, 900);
        main->addToDesktop(0);
        main->setVisible(true);
        main->loadKit(kitFile);
        if (main->currentKitPath != kitFile)
        {
            std::fprintf(stderr, "the kit did not open\n");
            result = 1;
        }
        ::sync();

        // An untimed copy first warms the page cache for every run after it.
        copyWithCp(source, root / "out" / "warm");
        fs::remove_all(root / "out" / "warm");

        std::vector<double> cpTimes, commandTimes, ratios;
        const int rounds = result == 0 ? 5 : 0;
        for (int round = 0; round < rounds; ++round)
        {
            double cpTime = 0, commandTime = 0;
            for (int step = 0; step < 2; ++step)
            {
                ::sync(); // no run pays for the writeback of the one before
                if ((step + round) % 2 == 0)
                {
                    cpTime = copyWithCp(source, root / "out" / "cp-Rock");
                    fs::remove_all(root / "out" / "cp-Rock");
                }
                else
                {
                    commandTime = saveKitAsThroughTheCommand(*main, root / "out", "Rock Copy");
                    main->loadKit(kitFile); // the working kit again, then the copy goes
                    fs::remove_all(root / "out" / "Rock Copy");
                }
            }
            cpTimes.push_back(cpTime);
            commandTimes.push_back(commandTime);
            ratios.push_back(commandTime / cpTime);
            fmt::print("round {}: cp -r {:.3f} s, Save Kit As {:.3f} s, ratio {:.2f}\n", round + 1, cpTime, commandTime,
                       commandTime / cpTime);
        }
        const double ratio = ratios.empty() ? 0.0 : median(ratios);
        const kovani::bench::Turns turns{commandTimes, cpTimes};
        fmt::print("{}\n", kovani::bench::compare(fmt::format("Save Kit As of a kit of {} files, {:.2f} GB, through "
                                                              "the command",
                                                              files, static_cast<double>(bytes) / 1e9),
                                                  turns, "cp -r", "1.30 or less", 1.0, "s", 3));
        fmt::print("ratio (median of the rounds) {:.2f} (limit 1.30) {}\n", ratio, ratio <= 1.3 ? "within" : "OVER");
        main.reset();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        result = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
