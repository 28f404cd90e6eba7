/*
 * Opens the capture screen on a temporary empty kit with a virtual audio device, and takes it down
 * again in a fixed order. The callbacks given to the screen record what it hands over, so tests
 * can inspect the results. The waiting methods pump messages until a condition holds or time runs
 * out.
 */
#include "KitCaptureScreenFixture.h"

#include <gtest/gtest.h>

#include "fixtures/instrument/TestInstrumentLoader.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "support/TempFolder.h"
#include "support/MessageLoop.h"

namespace kovani::test
{
using namespace pluginhost;

KitCaptureScreen::KitCaptureScreen(int width, int height,
                                   const std::function<void(pluginhost::BulkPluginCaptureComponent&)>& beforeShown)
{
    const juce::File root(folder.path().string());
    kitFile = root.getChildFile("Kit/Kit.k-studio-kit");
    writeFile(folder / "Kit" / "Kit.k-studio-kit", R"({"name": "Kit", "instruments": []})");
    // An empty string means the device opened without an error.
    EXPECT_EQ(platform::openVirtualAudioDevice(deviceManager, platform::VirtualAudioPacing::ownThread, 44100.0, 512),
              "");
    catalog = std::make_shared<PluginCatalog>();
    // The three lists grow together, so one index describes one delivery.
    auto addSounds = [this](const juce::File& sound, const BulkCaptureInstrument& row,
                            const std::vector<CapturedControllerSound>& group)
    {
        addedSounds.push_back(sound);
        addedRows.push_back(row);
        addedGroups.push_back(group);
        return juce::Result::ok();
    };
    screen = std::make_unique<BulkPluginCaptureComponent>(
        deviceManager, kitFile, catalog, findTestInstrument(), addSounds, [this] { ++closeCalls; },
        BulkCapturePresetStore(root.getChildFile("user"), {root.getChildFile("factory")}), nullptr);
    // An empty std::function would throw when called.
    if (beforeShown != nullptr)
        beforeShown(*screen);
    shown = std::make_unique<ShownComponent>(*screen, width, height);
}

KitCaptureScreen::~KitCaptureScreen()
{
    // The window goes before the screen it refers to, and the device closes after both. The last
    // pump lets messages still queued run.
    shown.reset();
    screen.reset();
    deviceManager.closeAudioDevice();
    pumpMessagesFor(std::chrono::milliseconds(20));
}

bool KitCaptureScreen::waitUntilLoaded()
{
    // Also true after a failed load.
    return pumpMessagesUntil([this] { return !screen->pluginLoading; });
}

bool KitCaptureScreen::waitUntilIdle(std::chrono::milliseconds timeout)
{
    return pumpMessagesUntil([this] { return !screen->isBusy(); }, timeout);
}

void KitCaptureScreen::applyRows(std::vector<BulkCaptureInstrument> rows)
{
    // Keeps the current settings and mapping, replacing the rows alone.
    auto configuration = screen->collectConfiguration();
    configuration.instruments = std::move(rows);
    screen->applyConfiguration(configuration);
}
} // namespace kovani::test
