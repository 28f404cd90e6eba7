// Both capture screens on a fresh profile, where no audio output device is
// open: what they say, once, about live audio and the way out, what Audition
// and Learn say meanwhile, and live audio resuming on the open screen once the
// user picks an output in File > Audio.
#include <gtest/gtest.h>

#include "CaptureWindow.h"
#include "support/Snapshot.h"

namespace maincapturelive
{
using namespace kovani::test;
using namespace capturewindow;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const juce::String advice = "Choose one in File > Audio and press Apply to keep it.";
const juce::String inactive =
    "Live plug-in audio is inactive: No Studio audio output device is active. Choose one in File > Audio and press "
    "Apply to keep it.";

int occurrences(const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int from = text.indexOf(part); from >= 0; from = text.indexOf(from + 1, part))
        ++count;
    return count;
}

// A first start: settings without a device, the test instrument in the plug-in list cache.
class FreshProfileCapture : public testing::Test
{
protected:
    void SetUp() override
    {
        auto& settings = Settings::getInstance();
        settings.deviceManager->closeAudioDevice();
        // An earlier test's Apply stored a device in the singleton.
        settings.audioDeviceOut.clear();
        settings.audioDeviceIn.clear();
        writeFile(settings.configPath, R"({"lastSoundFolder": ")" + folder.path().string() + "\"}");
        loadSettingsAndOpenAudioDevice(settings);
        ASSERT_EQ(settings.deviceManager->getCurrentAudioDevice(), nullptr);
        juce::KnownPluginList list;
        list.addType(findTestInstrument());
        const auto files = preparePluginListCacheFiles({});
        saveKnownPluginList(*openPluginListCache(files.settingsFile), list);

        main = std::make_shared<MainComponent>();
        main->setSize(1920, 1080);
        main->addToDesktop(0);
        main->setVisible(true);
    }

    void TearDown() override
    {
        if (auto* dialog = shownDialog("Audio Settings", 0ms))
            delete dialog;
        if (main == nullptr)
            return;
        main->closeCaptureViews();
        main->messageBox.close();
        main->removeFromDesktop();
        main.reset();
        Settings::getInstance().deviceManager->closeAudioDevice();
        pumpMessagesFor(50ms);
    }

    // File > Audio, and Apply on the output the dialog opens.
    void chooseOutputInAudioSettings()
    {
        main->menuItemSelected(1015, 0);
        auto* dialog = shownDialog("Audio Settings");
        ASSERT_NE(dialog, nullptr);
        auto* apply = findById<juce::TextButton>(*dialog, "applySettings");
        ASSERT_NE(apply, nullptr);
        click(*apply);
        ASSERT_TRUE(pumpMessagesUntil([] { return shownDialog("Audio Settings", 0ms) == nullptr; }));
        EXPECT_NE(Settings::getInstance().deviceManager->getCurrentAudioDevice(), nullptr);
    }

    TempFolder folder;
    std::shared_ptr<MainComponent> main;
};

TEST_F(FreshProfileCapture, TheKitScreenNamesTheWayOutAndPlaysOnceAnOutputIsChosen)
{
    ASSERT_TRUE(openKitCaptureOnEmptyKit(*main, folder.path()));
    auto& screen = *main->bulkPluginCaptureView;
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen.pluginLoading && screen.statusLabel.getText() == inactive; }))
        << screen.statusLabel.getText();
    writeSnapshot(*main, "kit-capture-no-output-device");

    // The row's play button says the same.
    ASSERT_FALSE(screen.noteTable.rows.empty());
    click(screen.noteTable.rows[0]->auditionButton);
    EXPECT_EQ(screen.statusLabel.getText(), "Cannot audition: No Studio audio output device is active. " + advice);

    chooseOutputInAudioSettings();
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen.statusLabel.getText() == "Live plug-in audio resumed."; }))
        << screen.statusLabel.getText();
    click(screen.noteTable.rows[0]->auditionButton);
    EXPECT_TRUE(screen.statusLabel.getText().startsWith("Auditioning MIDI note")) << screen.statusLabel.getText();
}

TEST_F(FreshProfileCapture, TheSoundScreenSaysItOnceAndLearnSaysAtOnceWhyNoEditorClickCounts)
{
    main->newButtonClicked();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureTarget() == 2; }));
    main->menuItemSelected(20, 1);
    auto* chooser = shownFileChooser();
    ASSERT_NE(chooser, nullptr);
    findBelow<juce::TextEditor>(*chooser)->setText("drum", true);
    auto* save = findButton(*chooser, "Save");
    ASSERT_TRUE(pumpMessagesUntil([&] { return save->isEnabled(); }));
    click(*save);
    auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    pickTestInstrument(*dialog);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView != nullptr; }));
    auto& screen = *main->pluginCaptureView;
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen.isHosted() && !screen.loadingPlugin; }, 20s));
    if (auto* window = screen.getEditorWindow().getWindow())
        window->setTopLeftPosition(1400, 760);

    // The loaded text names the way out, and the timer does not say it again.
    pumpMessagesFor(300ms);
    EXPECT_TRUE(screen.getStatusText().startsWith("Loaded KovaniTestInstrument.")) << screen.getStatusText();
    EXPECT_TRUE(
        screen.getStatusText().endsWith(" Live audio is inactive: No Studio audio output device is active. " + advice))
        << screen.getStatusText();
    EXPECT_EQ(occurrences(screen.getStatusText(), advice), 1);

    click(screen.auditionButton);
    EXPECT_EQ(screen.getStatusText(), "Cannot audition the note: No Studio audio output device is active. " + advice);

    // Learn says at once that an editor click cannot count; a MIDI input still can.
    click(screen.learnButton);
    EXPECT_TRUE(screen.noteLearning);
    EXPECT_EQ(screen.getStatusText(), inactive + " Until it plays, a click in the plug-in editor reports no note: "
                                                 "play the note on an enabled MIDI input, or choose it in the list.");
    writeSnapshot(*main, "plugin-capture-learn-without-output");
    // No note came: the plug-in is not blamed.
    screen.learnDeadline = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen.noteLearning; }, 20s));
    EXPECT_EQ(screen.getStatusText(), "No MIDI note was received. " + inactive);

    chooseOutputInAudioSettings();
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen.getStatusText() == "Live plug-in audio resumed."; }))
        << screen.getStatusText();
    EXPECT_TRUE(screen.isLive());
    click(screen.learnButton);
    EXPECT_TRUE(screen.getStatusText().startsWith("Learning: click a drum in the plug-in editor"))
        << screen.getStatusText();
    click(screen.learnButton);
    click(screen.auditionButton);
    EXPECT_TRUE(screen.getStatusText().startsWith("Auditioning MIDI note")) << screen.getStatusText();
}
} // namespace maincapturelive
