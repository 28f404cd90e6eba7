// A kit capture of 16 rows (16 velocities each, two buses of the test
// instrument, offline) started from the kit capture screen's Start button,
// against the bulk runner alone capturing the same kit on a session of its own
// (goal 1.05 or less). Each side in the same run, alternated, as medians and
// ranges with the load average. The screen side counts from the click to the
// run's end as the screen shows it: checks, progress lines, status and summary.
#include "KitCaptureRunBench.h"

#include "SixteenRowKit.h"
#include "Turns.h"
#include "TestInstrumentLoader.h"
#include "platform/Display.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "platform/gui/X11Display.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include <cstdio>
#include <cstdlib>

using namespace kovani::pluginhost;
namespace kb = kovani::bench;

namespace
{
int turnsWanted()
{
    return kovani::bench::roundsWanted(5);
}

// The shared kit with 16 velocities per row, the unused buses switched off and every
// row's controller at 127.
BulkCaptureConfiguration kitConfiguration(const juce::AudioPluginInstance& plugin)
{
    auto configuration = kb::sixteenRowKit(plugin);
    for (std::size_t i = 2; i < configuration.mapping.outputs.size(); ++i)
        configuration.mapping.outputs[i].enabled = false;
    configuration.settings.lowestVelocity = 112;
    configuration.settings.maximumCaptureSeconds = 5.0;
    for (auto& instrument : configuration.instruments)
        instrument.controllerValue = 127;
    return configuration;
}

void pumpUntil(const std::function<bool()>& done)
{
    while (!done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// Every sound folder of a run, so that each run starts from the empty kit.
void clearSounds(const juce::File& kitFolder)
{
    for (const auto& entry : juce::RangedDirectoryIterator(kitFolder, false, "*", juce::File::findDirectories))
        entry.getFile().deleteRecursively();
}

std::unique_ptr<juce::AudioPluginInstance> instrument()
{
    juce::String error;
    auto instance = kovani::test::createTestInstrument({}, 44100.0, 512, error);
    if (instance == nullptr)
        std::printf("kit capture run: no test instrument: %s\n", error.toRawUTF8());
    return instance;
}
} // namespace

void benchKitCaptureRun(const juce::File& folder)
{
    // The run's summary box is a window: without a window manager it needs the atoms made first.
    if (!kovani::platform::hasDisplay())
    {
        std::printf("kit capture run: needs a display; run it under xvfb-run.\n");
        return;
    }
    kovani::platform::prepareX11Display();
    juce::AudioDeviceManager screenDevice;
    juce::AudioDeviceManager runnerDevice;
    for (auto* manager : {&screenDevice, &runnerDevice})
        if (const auto error =
                kovani::platform::openVirtualAudioDevice(*manager, kovani::platform::VirtualAudioPacing::ownThread);
            error.isNotEmpty())
        {
            std::printf("kit capture run: no audio device: %s\n", error.toRawUTF8());
            return;
        }
    const auto kitFolder = folder.getChildFile("Run Kit");
    kitFolder.createDirectory();
    const auto kitFile = kitFolder.getChildFile("Run Kit.k-studio-kit");
    kitFile.replaceWithText(R"({"name":"Run Kit","instruments":[]})");

    // The screen, hosting an instance as its plug-in load does, with the 16 rows applied.
    std::size_t screenSounds = 0;
    BulkPluginCaptureComponent screen(
        screenDevice, kitFile, std::make_shared<PluginCatalog>(), kovani::test::findTestInstrument(),
        [&](auto&&...)
        {
            ++screenSounds;
            return juce::Result::ok();
        },
        [] {}, BulkCapturePresetStore(folder.getChildFile("presets"), {}), nullptr);
    screen.setSize(1400, 900);
    pumpUntil([&] { return !screen.pluginLoading; });
    if (screen.session.getPluginInstance() == nullptr)
    {
        std::printf("kit capture run: %s\n", screen.statusLabel.getText().toRawUTF8());
        return;
    }
    auto configuration = kitConfiguration(*screen.session.getPluginInstance());
    auto applied = configuration;
    screen.applyConfiguration(applied);

    HostedPluginSession session(runnerDevice);
    auto runnerInstance = instrument();
    if (runnerInstance == nullptr || session.hostPlugin(runnerInstance).isNotEmpty())
        return;
    std::size_t runnerSounds = 0;
    bool complete = false;

    const auto turns = kb::takeTurns(
        turnsWanted(),
        [&]
        {
            clearSounds(kitFolder);
            screenSounds = 0;
            screen.summaryBox.close();
            const auto seconds = kb::secondsOf(
                [&]
                {
                    // What the button's click runs.
                    screen.startButton.onClick();
                    pumpUntil([&] { return !screen.isBusy(); });
                });
            if (screenSounds != 16)
                std::printf("  the screen's run added %zu sounds: %s\n", screenSounds,
                            screen.statusLabel.getText().toRawUTF8());
            return seconds;
        },
        [&]
        {
            clearSounds(kitFolder);
            runnerSounds = 0;
            complete = false;
            BulkPluginCaptureRunner runner(session);
            BulkPluginCaptureRunner::Callbacks callbacks;
            callbacks.commitSound = [&](const juce::File&, const BulkCaptureInstrument&)
            {
                ++runnerSounds;
                return juce::Result::ok();
            };
            callbacks.completion = [&](const BulkPluginCaptureRunner::Completion&) { complete = true; };
            return kb::secondsOf(
                [&]
                {
                    const auto started = runner.start(configuration, kitFolder, callbacks, {});
                    if (started.failed())
                    {
                        std::printf("  the runner refused: %s\n", started.getErrorMessage().toRawUTF8());
                        return;
                    }
                    pumpUntil([&] { return complete; });
                });
        });
    std::printf("%s\n", kb::compare("kit capture of 16 rows from the screen's Start button", turns,
                                    "the bulk runner alone", "1.05 or less")
                            .c_str());
    screen.summaryBox.close();
    clearSounds(kitFolder);
}
