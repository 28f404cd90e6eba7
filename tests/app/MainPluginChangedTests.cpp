// A plug-in whose file changed after the scan, opened from the plug-in list in the
// main window: both capture screens say what became of the file, name it, point to
// the rescan and keep Start disabled.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "CaptureWindow.h"
#include "pluginhost/engine/PluginScanReport.h"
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
        plugins().deleteRecursively();
        bundle = plugins().getChildFile(original.getFileName());
        ASSERT_TRUE(original.copyDirectoryTo(bundle));
        const auto scan = scanPluginInChildProcess({juce::File(PLUGIN_SCAN_CHILD_PATH)}, "VST3",
                                                   bundle.getFullPathName(), [] { return false; });
        ASSERT_EQ(scan.outcome, PluginScanOutcome::scanned);
        ASSERT_EQ(scan.descriptions.size(), 1);
        juce::KnownPluginList list;
        list.addType(scan.descriptions.getFirst());
        auto cache = openPluginListCache(preparePluginListCacheFiles({}).settingsFile);
        saveKnownPluginList(*cache, list);
        // The folder a scan searched last: the scan menu's folder window offers it.
        cache->setValue("lastPluginScanPath_VST3", plugins().getFullPathName());
        cache->saveIfNeeded();
    }

    juce::File plugins() const { return juce::File(folder.path().string()).getChildFile("plugins"); }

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

// The rescan the capture screens advise, done as they say: in the plug-in chooser of the
// main window, the scan button, its menu, the folder window. The list then holds what is
// there now: a gone plug-in leaves it, a moved one is listed under its new name alone, a
// broken one leaves it for the failed list, whose own rescan the menu then offers.
class RescanInTheChooser : public PluginChangedAfterTheScan
{
public:
    void SetUp() override
    {
        PluginChangedAfterTheScan::SetUp();
        // This test program is no scanner: the chooser scans through the project's scan program.
        main->pluginScanOptions.scannerExecutable = juce::File(PLUGIN_SCAN_CHILD_PATH);
    }

    PluginSelectionComponent* openChooser(const TempFolder& kitFolder)
    {
        const auto kit = kitFolder.path() / "Studio Kit" / "Studio Kit.k-studio-kit";
        writeFile(kit, R"({"name": "Studio Kit", "instruments": []})");
        main->openKitDocument(kit);
        main->menuItemSelected(20, 1);
        dialog = shownDialog("Capture kit: choose an instrument plug-in");
        return dialog != nullptr ? findBelow<PluginSelectionComponent>(*dialog) : nullptr;
    }

    // Opens the scan menu with a click on the scan button and picks its item by keys:
    // down as often as asked, then Return.
    void pickFromScanMenu(PluginSelectionComponent& browser, int downs)
    {
        auto& button = browser.getListComponent()->getOptionsButton();
        ASSERT_TRUE(pumpMessagesUntil([&] { return button.isEnabled(); }));
        clickAt(button, button.getLocalBounds().getCentre());
        ASSERT_NE(shownOnDesktop<juce::Component>([](juce::Component& shown) { return shown.getName() == "menu"; }),
                  nullptr);
        for (int i = 0; i < downs; ++i)
            ASSERT_TRUE(pressKey(*dialog, juce::KeyPress(juce::KeyPress::downKey)));
        ASSERT_TRUE(pressKey(*dialog, juce::KeyPress(juce::KeyPress::returnKey)));
    }

    // Presses Scan in the framework's folder window, which offers the folder scanned last.
    void confirmScanFolder()
    {
        juce::AlertWindow* folders = nullptr;
        ASSERT_TRUE(pumpMessagesUntil(
            [&]
            {
                folders = shownOnDesktop<juce::AlertWindow>(
                    [](juce::AlertWindow& alert) { return findButton(alert, "Scan") != nullptr; }, 0ms);
                return folders != nullptr;
            }));
        click(*findButton(*folders, "Scan"));
    }

    // Waits for the scan's end and its report, and closes the report; its text.
    juce::String takeReport(PluginSelectionComponent& browser)
    {
        pumpMessagesUntil([&] { return browser.getListComponent()->isScanning(); }, 5s);
        if (!pumpMessagesUntil(
                [&]
                {
                    return !browser.getListComponent()->isScanning() && !browser.isReportingScan() &&
                           browser.getScanReport().getWindow() != nullptr;
                },
                60s))
            return "no report";
        const auto text = browser.getScanReport().getMessage();
        click(*findButton(*browser.getScanReport().getWindow(), "OK"));
        return text;
    }

    juce::StringArray cachedFiles() const
    {
        juce::StringArray files;
        for (const auto& type : readPluginListCache(preparePluginListCacheFiles({}).settingsFile).entries.types)
            files.add(type.fileOrIdentifier);
        return files;
    }

    // A path inside the test's folder where nothing is.
    fs::path nowhere() const { return folder / "nowhere"; }

    juce::Component::SafePointer<juce::DialogWindow> dialog;
};

TEST_F(RescanInTheChooser, BringsTheListUpToDateWithTheFiles)
{
    struct Case
    {
        const char* what;
        std::function<void(RescanInTheChooser&)> apply;
        juce::String reported; // what the report says of the bundle
        juce::String listedAs; // the bundle file the list holds afterwards, if any
        bool failed;           // put on the failed list
    };
    const Case cases[] = {
        {"removed",
         [](RescanInTheChooser& test) { ASSERT_TRUE(test.bundle.deleteRecursively()); },
         "These plug-ins were taken off the list: their files are no longer there.",
         {},
         false},
        {"replaced by a link to nothing",
         [](RescanInTheChooser& test)
         {
             ASSERT_TRUE(test.bundle.deleteRecursively());
             fs::create_directory_symlink(test.nowhere(), test.bundle.getFullPathName().toStdString());
         },
         "These plug-ins were taken off the list: their files are no longer there.",
         {},
         false},
        {"its library overwritten with random bytes in place",
         [](RescanInTheChooser& test)
         {
             juce::MemoryBlock noise(64 * 1024);
             juce::Random(58).fillBitsRandomly(noise.getData(), noise.getSize());
             ASSERT_TRUE(test.library().replaceWithData(noise.getData(), noise.getSize()));
         },
         "These plug-ins could not be loaded when they were tested again. They were taken off the list and put on "
         "the list of failed plug-ins, which later scans skip.",
         {},
         true},
        {"moved to another name",
         [](RescanInTheChooser& test)
         {
             // Its library takes the bundle's new name, as a VST3 bundle's must.
             const auto moved = test.plugins().getChildFile("MovedInstrument.vst3");
             const auto library = test.library();
             ASSERT_TRUE(test.bundle.moveFileTo(moved));
             ASSERT_TRUE(moved.getChildFile("Contents/x86_64-linux")
                             .getChildFile(library.getFileName())
                             .moveFileTo(moved.getChildFile("Contents/x86_64-linux/MovedInstrument.so")));
         },
         "These plug-ins are no longer where they were listed from. The scan found them in a new place, and the list "
         "now holds them from there.",
         "MovedInstrument.vst3", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(scanCopiedInstrument());
        // File times come from a clock that may lag behind the one the scan read.
        const auto scanned = juce::Time::currentTimeMillis();
        ASSERT_TRUE(pumpMessagesUntil(
            [&]
            {
                const auto probe = folder / "clock-probe";
                writeFile(probe, "now");
                struct stat entry
                {
                };
                return ::stat(probe.c_str(), &entry) == 0 &&
                       entry.st_mtim.tv_sec * 1000LL + entry.st_mtim.tv_nsec / 1000000 > scanned;
            }));
        ASSERT_NO_FATAL_FAILURE(c.apply(*this));
        const auto gone = bundle.getFullPathName();

        TempFolder kitFolder;
        auto* browser = openChooser(kitFolder);
        ASSERT_NE(browser, nullptr);
        auto& table = browser->getListComponent()->getTableListBox();
        ASSERT_TRUE(pumpMessagesUntil([&] { return table.getNumRows() == 1; }));

        ASSERT_NO_FATAL_FAILURE(pickFromScanMenu(*browser, 1));
        ASSERT_NO_FATAL_FAILURE(confirmScanFolder());
        const auto report = takeReport(*browser);
        // Named with its folder; a moved one with the place it is listed from now.
        const auto named = c.listedAs.isEmpty()
                               ? gone
                               : gone + ", now listed from " + plugins().getChildFile(c.listedAs).getFullPathName();
        EXPECT_TRUE(report.startsWith(c.reported + "\n\n" + named)) << report;

        const auto expected = c.listedAs.isEmpty()
                                  ? juce::StringArray()
                                  : juce::StringArray(plugins().getChildFile(c.listedAs).getFullPathName());
        EXPECT_TRUE(pumpMessagesUntil([&] { return table.getNumRows() == expected.size(); })) << table.getNumRows();
        EXPECT_TRUE(pumpMessagesUntil([&] { return cachedFiles() == expected; })) << cachedFiles().joinIntoString(", ");
        EXPECT_EQ(browser->getCatalog()->blacklist().contains(gone), c.failed);
        writeSnapshot(*dialog, juce::String("plugin-rescan-") + (c.failed               ? "broken"
                                                                 : c.listedAs.isEmpty() ? "gone"
                                                                                        : "moved"));

        if (c.failed)
        {
            // The menu's second item tests the failed file again: still broken, it stays off the list.
            ASSERT_NO_FATAL_FAILURE(pickFromScanMenu(*browser, 2));
            const auto again = takeReport(*browser);
            EXPECT_TRUE(again.startsWith(c.reported)) << again;
            EXPECT_EQ(table.getNumRows(), 0);
            EXPECT_TRUE(browser->getCatalog()->blacklist().contains(gone));
        }
        ASSERT_TRUE(pressKey(*dialog, juce::KeyPress(juce::KeyPress::escapeKey)));
        ASSERT_TRUE(pumpMessagesUntil([&] { return dialog == nullptr || !dialog->isShowing(); }));
    }
}
} // namespace mainpluginchanged
