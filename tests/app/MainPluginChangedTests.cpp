// A plug-in whose file changed after the scan, opened from the plug-in list in the
// main window: both capture screens say what became of the file, name it, point to
// the rescan and keep Start disabled.
#include <gtest/gtest.h>

#include "CaptureWindow.h"
#include "pluginhost/engine/ChildProcessPluginScanner.h"
#include "support/Snapshot.h"

namespace mainpluginchanged
{
using namespace capturewindow;

const juce::String rescanAdvice = " Go back, and in the instrument plug-in list choose \"Scan for new or updated "
                                  "VST3 plug-ins\" from the \"Scan plug-ins...\" menu to bring the list up to date.";

class PluginChangedAfterTheScan : public CaptureWindow
{
public:
    void SetUp() override
    {
        CaptureWindow::SetUp();
        scanCopiedInstrument();
    }

    // The test instrument's bundle copied into the test's folder and scanned there in a
    // scan process, as the browser scans: this process never loads the copy. The plug-in
    // list then holds the copy alone.
    void scanCopiedInstrument()
    {
        const auto original = testInstrumentBundle();
        bundle = juce::File(folder.path().string()).getChildFile("plugins").getChildFile(original.getFileName());
        ASSERT_TRUE(original.copyDirectoryTo(bundle));
        const auto scan = scanPluginInChildProcess({juce::File(PLUGIN_SCAN_CHILD_PATH)}, "VST3",
                                                   bundle.getFullPathName(), [] { return false; });
        ASSERT_EQ(scan.outcome, PluginScanOutcome::scanned);
        ASSERT_EQ(scan.descriptions.size(), 1);
        juce::KnownPluginList list;
        list.addType(scan.descriptions.getFirst());
        saveKnownPluginList(*openPluginListCache(preparePluginListCacheFiles({}).settingsFile), list);
    }

    juce::File library() const
    {
        return bundle.getChildFile("Contents/x86_64-linux").getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    }

    juce::File bundle;
};

struct Change
{
    const char* what;
    std::function<void(PluginChangedAfterTheScan&)> apply;
    juce::String (*sentence)(const juce::File& bundle);
};

const Change changes[] = {
    {"removed", [](PluginChangedAfterTheScan& test) { ASSERT_TRUE(test.bundle.deleteRecursively()); },
     [](const juce::File& bundle) { return bundle.getFullPathName() + " is no longer there."; }},
    {"its library replaced by random bytes",
     [](PluginChangedAfterTheScan& test)
     {
         juce::MemoryBlock noise(64 * 1024);
         juce::Random random(58);
         random.fillBitsRandomly(noise.getData(), noise.getSize());
         ASSERT_TRUE(test.library().replaceWithData(noise.getData(), noise.getSize()));
     },
     [](const juce::File& bundle)
     { return bundle.getFullPathName() + " is not a plug-in Studio can load (Unable to load VST-3 plug-in file)."; }},
};

TEST_F(PluginChangedAfterTheScan, TheSoundCaptureScreenSaysWhatBecameOfTheFileAndKeepsStartDisabled)
{
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        if (!bundle.isDirectory())
            ASSERT_NO_FATAL_FAILURE(scanCopiedInstrument());
        ASSERT_NO_FATAL_FAILURE(change.apply(*this));
        if (main->pluginCaptureTarget() == 2)
            saveThroughCapture();
        else
            captureCommand();
        auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
        ASSERT_NE(dialog, nullptr);
        chooseInstrument(*dialog);
        auto* screen = main->pluginCaptureView.get();
        ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->loadingPlugin; }));
        pumpMessagesFor(50ms);
        EXPECT_EQ(screen->getStatusText(),
                  "Could not load KovaniTestInstrument: " + change.sentence(bundle) + rescanAdvice);
        EXPECT_FALSE(screen->isHosted());
        EXPECT_FALSE(screen->startSweepButton.isEnabled());
        EXPECT_TRUE(screen->backButton.isEnabled());
        writeSnapshot(*main,
                      juce::String("plugin-changed-sound-capture-") + (change.what[0] == 'r' ? "removed" : "noise"));
        click(*findById<juce::TextButton>(*screen, "capture-back"));
        ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView == nullptr; }));
    }
}

TEST_F(PluginChangedAfterTheScan, TheKitCaptureScreenSaysWhatBecameOfTheFileAndKeepsStartDisabled)
{
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        if (!bundle.isDirectory())
            ASSERT_NO_FATAL_FAILURE(scanCopiedInstrument());
        ASSERT_NO_FATAL_FAILURE(change.apply(*this));
        TempFolder kitFolder;
        ASSERT_TRUE(openKitCaptureOnEmptyKit(*main, kitFolder.path()));
        auto* screen = main->bulkPluginCaptureView.get();
        ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }));
        pumpMessagesFor(50ms);
        EXPECT_EQ(screen->statusLabel.getText(),
                  "Could not load KovaniTestInstrument: " + change.sentence(bundle) + rescanAdvice);
        EXPECT_EQ(screen->session.getPluginInstance(), nullptr);
        EXPECT_FALSE(screen->startButton.isEnabled());
        // The whole sentence shows: the status line grows to hold it.
        EXPECT_GE(screen->statusLabel.getHeight(),
                  capturetable::wrappedLabelHeight(screen->statusLabel, screen->statusLabel.getWidth(), 42));
        writeSnapshot(*main,
                      juce::String("plugin-changed-kit-capture-") + (change.what[0] == 'r' ? "removed" : "noise"));
        main->closeCaptureViews();
        pumpMessagesFor(50ms);
    }
}
} // namespace mainpluginchanged
