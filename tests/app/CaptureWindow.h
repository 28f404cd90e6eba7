#pragma once
// The main window at 1920×1080 on the virtual output device with the test
// instrument in the plug-in list cache, and the steps by which a user reaches
// the single-sound capture screen through it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "common/CancellationToken.h"
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/engine/PluginListCache.h"
#include "sound/SoundFixtures.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

namespace capturewindow
{
using namespace kovani::test;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline juce::DialogWindow* shownDialog(const juce::String& title, std::chrono::milliseconds wait = 20s)
{
    return shownOnDesktop<juce::DialogWindow>([&](juce::DialogWindow& dialog) { return dialog.getName() == title; },
                                              wait);
}

inline juce::FileChooserDialogBox* shownFileChooser(std::chrono::milliseconds wait = 20s)
{
    return shownOnDesktop<juce::FileChooserDialogBox>({}, wait);
}

// A click whose work has started when it returns, before anything posted runs: a short
// detection or run may already be over after a pause.
inline void press(juce::Component& component)
{
    clickAt(component, component.getLocalBounds().getCentre());
}

inline void click(juce::Component& component)
{
    press(component);
    pumpMessagesFor(30ms);
}

// Counts what the window's peer paints: it lies on top of the main component and takes no clicks.
struct PaintCounter : juce::Component
{
    PaintCounter() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// Holds a capture's clean-up of what killed captures left at its first entry, on its job
// thread, until the clean-up is cancelled; says when the clean-up got there.
struct HeldCleanUp
{
    std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);

    std::function<void(const kovani::studio::CancellationToken&)> hook() const
    {
        return [reached = reached](const kovani::studio::CancellationToken& token)
        {
            reached->store(true);
            while (!token.isCancelled())
                std::this_thread::sleep_for(1ms);
        };
    }
};

// While the window's message loop runs: it paints what is asked, and its File menu opens.
inline void expectTheWindowWorks(MainComponent& main)
{
    PaintCounter counter;
    main.addAndMakeVisible(counter);
    counter.setBounds(0, 0, 4, 4);
    const int before = counter.paints;
    counter.repaint();
    EXPECT_TRUE(pumpMessagesUntil([&] { return counter.paints > before; }, 10s)) << "the window did not paint";
    // The File menu opens, a window of its own on the desktop.
    auto* top = main.getTopLevelComponent();
    main.menuBar.showMenu(0);
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* shown = desktop.getComponent(i);
                    shown != top && shown->isShowing() && dynamic_cast<juce::ResizableWindow*>(shown) == nullptr)
                    return true;
            return false;
        }))
        << "the File menu did not open";
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessagesFor(50ms);
    main.removeChildComponent(&counter);
}

// Settings on the virtual output device (moreSettings: further members, each with
// its leading comma), and the test instrument in the plug-in list cache of the
// default plug-in host folder.
inline void useVirtualDeviceAndTestInstrument(const std::string& moreSettings = {})
{
    auto& settings = Settings::getInstance();
    writeFile(settings.configPath, std::string(R"({"audioDeviceOut": ")") +
                                       kovani::platform::VirtualAudioDeviceType::deviceName + "\"" + moreSettings +
                                       "}");
    loadSettingsAndOpenAudioDevice(settings);
    juce::KnownPluginList list;
    list.addType(findTestInstrument());
    const auto files = preparePluginListCacheFiles({});
    saveKnownPluginList(*openPluginListCache(files.settingsFile), list);
}

// Picks the test instrument in an open plug-in chooser and opens it, as a user does.
inline void pickTestInstrument(juce::DialogWindow& dialog)
{
    auto* browser = findBelow<PluginSelectionComponent>(dialog);
    ASSERT_NE(browser, nullptr);
    auto& table = browser->getListComponent()->getTableListBox();
    ASSERT_TRUE(pumpMessagesUntil([&] { return table.getNumRows() == 1; }));
    pumpMessagesFor(100ms);
    clickAt(table, table.getRowPosition(0, true).getCentre());
    ASSERT_TRUE(pumpMessagesUntil([&] { return browser->getOpenButton().isEnabled(); }));
    click(browser->getOpenButton());
}

// Opens an empty kit saved in folder, then its kit capture screen through the capture
// command and the chooser with the test instrument. False when a step does not come.
inline bool openKitCaptureOnEmptyKit(MainComponent& main, const fs::path& folder)
{
    const auto kit = folder / "Studio Kit" / "Studio Kit.k-studio-kit";
    writeFile(kit, R"({"name": "Studio Kit", "instruments": []})");
    main.openKitDocument(kit);
    main.menuItemSelected(20, 1);
    auto* dialog = shownDialog("Capture kit: choose an instrument plug-in");
    if (dialog == nullptr)
        return false;
    pickTestInstrument(*dialog);
    return pumpMessagesUntil([&] { return main.bulkPluginCaptureView != nullptr; });
}

// The main window at 1920×1080 on the virtual output device, with the test
// instrument in the plug-in list cache of the default plug-in host folder.
class CaptureWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        useVirtualDeviceAndTestInstrument(R"(, "lastSoundFolder": ")" + folder.path().string() + "\"");
        main = std::make_shared<MainComponent>();
        main->setSize(1920, 1080);
        main->addToDesktop(0);
        main->setVisible(true);
        main->newButtonClicked();
    }

    void TearDown() override
    {
        main->closeCaptureViews();
        main->messageBox.close();
        main->promptBox.close();
        main->removeFromDesktop();
        main.reset();
        Settings::getInstance().deviceManager->closeAudioDevice();
        pumpMessagesFor(50ms);
    }

    void captureCommand() { main->menuItemSelected(20, 1); }

    // The sound saved as "drum" through the save chooser that the capture command opens.
    void saveThroughCapture()
    {
        captureCommand();
        auto* chooser = shownFileChooser();
        ASSERT_NE(chooser, nullptr);
        findBelow<juce::TextEditor>(*chooser)->setText("drum", true);
        auto* save = findButton(*chooser, "Save");
        ASSERT_TRUE(pumpMessagesUntil([&] { return save->isEnabled(); }));
        click(*save);
    }

    // Picks the test instrument for the single-sound capture screen.
    void chooseInstrument(juce::DialogWindow& dialog)
    {
        pickTestInstrument(dialog);
        ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView != nullptr; }));
    }

    std::pair<juce::String, juce::String> shownMessage()
    {
        pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }, 20s);
        auto* window = main->messageBox.getWindow();
        if (window == nullptr)
            return {};
        std::pair<juce::String, juce::String> shown{window->getName(), main->messageBox.getMessage()};
        main->messageBox.close();
        return shown;
    }

    fs::path soundFile() const { return folder / "drum.k-studio"; }

    TempFolder folder;
    std::shared_ptr<MainComponent> main;
};

} // namespace capturewindow
