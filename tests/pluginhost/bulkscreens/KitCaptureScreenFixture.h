#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <vector>

#include "../screens/ScreenFixture.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// The kit capture screen for an empty kit and the test instrument, on the
// virtual audio device, shown in a window of its own; presets in temporary folders.
struct KitCaptureScreen
{
    // beforeShown sees the screen between its construction and its first showing.
    explicit KitCaptureScreen(int width = 1400, int height = 900,
                              const std::function<void(pluginhost::BulkPluginCaptureComponent&)>& beforeShown = {});
    ~KitCaptureScreen();

    // Waits until the plug-in is hosted (or failed to load).
    bool waitUntilLoaded();
    // Waits until nothing runs on the screen.
    bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Puts these rows on the screen as a preset would.
    void applyRows(std::vector<pluginhost::BulkCaptureInstrument> rows);

    TempFolder folder;
    juce::File kitFile;
    juce::AudioDeviceManager deviceManager;
    std::shared_ptr<pluginhost::PluginCatalog> catalog;
    std::vector<juce::File> addedSounds;
    std::vector<pluginhost::BulkCaptureInstrument> addedRows;
    std::vector<std::vector<pluginhost::CapturedControllerSound>> addedGroups;
    int closeCalls = 0;
    std::unique_ptr<pluginhost::BulkPluginCaptureComponent> screen;
    std::unique_ptr<ShownComponent> shown;
};
} // namespace kovani::test
