#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <sys/stat.h>

#include "ScreenFixture.h"
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "pluginhost/engine/PluginListCache.h"
#include "pluginhost/engine/PluginScanChild.h"
#include "pluginhost/engine/PluginListCacheCheck.h"
#include "pluginhost/screens/PluginSelectionComponent.h"
#include "support/ChildProcesses.h"
#include "support/ComponentSearch.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
// A plug-in folder holding a copy of the test instrument and a bundle whose library is garbage.
juce::File pluginFolder(const test::TempFolder& temp)
{
    const auto folder = juce::File(temp.path().string()).getChildFile("plugins");
    const auto bundle = test::testInstrumentBundle();
    bundle.copyDirectoryTo(folder.getChildFile(bundle.getFileName()));
    test::writeFile((temp.path() / "plugins" / "Broken.vst3" / "Contents" / "x86_64-linux" / "Broken.so"),
                    "this is not a shared library");
    return folder;
}

// Scans through the scan-process fixture: this test program is not the app.
PluginScanOptions scanChild(std::chrono::milliseconds timeLimit = defaultPluginScanTimeLimit)
{
    return {juce::File(PLUGIN_SCAN_CHILD_PATH), timeLimit};
}

juce::File hostFolder(const test::TempFolder& temp)
{
    return juce::File(temp.path().string()).getChildFile("plugin-host");
}

// Remembers the folder to scan, as a previous scan would have.
void rememberScanFolder(const juce::File& host, const juce::File& plugins)
{
    const auto files = preparePluginListCacheFiles(host);
    auto cache = openPluginListCache(files.settingsFile);
    cache->setValue("lastPluginScanPath_VST3", plugins.getFullPathName());
    cache->saveIfNeeded();
}

juce::String cacheText(const juce::File& host)
{
    return host.getChildFile("scan-paths.settings").loadFileAsString();
}

struct Chosen
{
    int calls = 0;
    juce::PluginDescription description;
    std::shared_ptr<PluginCatalog> catalog;
};

PluginSelectionComponent::ChosenCallback recordInto(Chosen& chosen)
{
    return [&chosen](std::shared_ptr<PluginCatalog> catalog, juce::PluginDescription description)
    {
        ++chosen.calls;
        chosen.catalog = std::move(catalog);
        chosen.description = std::move(description);
    };
}

juce::PluginDescription madeUp(const juce::String& name, const juce::String& manufacturer, bool instrument = true)
{
    juce::PluginDescription description;
    description.name = name;
    description.descriptiveName = name;
    description.pluginFormatName = "VST3";
    description.manufacturerName = manufacturer;
    description.version = "1.0";
    description.fileOrIdentifier = "/plugins/" + name + ".vst3";
    description.uniqueId = description.deprecatedUid = name.hashCode();
    description.isInstrument = instrument;
    return description;
}

// A made-up plug-in whose bundle folder is there, outside the folders a scan searches:
// a rescan keeps what is there and drops only what is gone.
juce::PluginDescription madeUpIn(const juce::File& folder, const juce::String& name, const juce::String& manufacturer,
                                 bool instrument = true)
{
    auto description = madeUp(name, manufacturer, instrument);
    const auto bundle = folder.getChildFile(name + ".vst3");
    bundle.createDirectory();
    description.fileOrIdentifier = bundle.getFullPathName();
    return description;
}

// Writes a cache holding the descriptions, as an earlier browser left it.
void writeCache(const juce::File& host, const std::vector<juce::PluginDescription>& descriptions)
{
    juce::KnownPluginList list;
    for (const auto& description : descriptions)
        list.addType(description);
    const auto files = preparePluginListCacheFiles(host);
    auto cache = openPluginListCache(files.settingsFile);
    saveKnownPluginList(*cache, list);
}

// The centre of a row of the browser's table, in the table's coordinates.
juce::Point<int> rowCentre(juce::TableListBox& table, int row)
{
    return table.getRowPosition(row, true).getCentre();
}

// Clicks the item of the popup menu that is showing with the text, or its first item
// when no text is given; false when it has none.
bool clickMenuItem(const juce::String& text = {})
{
    juce::Component* menu = nullptr;
    if (!test::pumpMessagesUntil([&] { return (menu = test::findDesktopWindow("menu")) != nullptr; }, 20s))
        return false;
    test::pumpMessagesFor(400ms); // a menu ignores clicks that come right after it opened
    for (auto* item : menu->getChildren())
    {
        const bool wanted = text.isEmpty() ? item->isVisible() && item->getHeight() > 0
                                           : item->getAccessibilityHandler() != nullptr &&
                                                 item->getAccessibilityHandler()->getTitle() == text;
        if (wanted)
        {
            test::clickAt(*menu, item->getBounds().getCentre());
            return true;
        }
    }
    return false;
}

// The windows titled as a scan report that are showing.
int scanReportsShowing()
{
    int showing = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i)->getName() == "Scan complete" && desktop.getComponent(i)->isShowing())
            ++showing;
    return showing;
}

// Waits for the framework's scan-folder window and presses its Scan button.
bool clickScanInFolderWindow()
{
    juce::Component* folders = nullptr;
    if (!test::pumpMessagesUntil(
            [&]
            {
                auto& desktop = juce::Desktop::getInstance();
                for (int i = 0; i < desktop.getNumComponents(); ++i)
                    if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
                        if (test::findButton(*alert, "Scan") != nullptr)
                            folders = alert;
                return folders != nullptr;
            },
            20s))
        return false;
    test::clickCentre(*test::findButton(*folders, "Scan"));
    return true;
}

// Starts a scan of the remembered folder as a user does: scan button, menu, folder window.
void startScan(PluginSelectionComponent& browser)
{
    auto* list = browser.getListComponent();
    test::clickCentre(list->getOptionsButton());
    ASSERT_TRUE(clickMenuItem());
    ASSERT_TRUE(clickScanInFolderWindow());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return list->isScanning(); }, 20s));
}

// Waits until the scan has ended and the browser has put up its report, if it has one.
bool waitForScanEnd(PluginSelectionComponent& browser, std::chrono::milliseconds limit = 60s)
{
    return test::pumpMessagesUntil(
        [&] { return !browser.getListComponent()->isScanning() && !browser.isReportingScan(); }, limit);
}

// Closes the browser's report of a finished scan, once it shows; false when none came.
bool closeScanReport(PluginSelectionComponent& browser, const juce::String& snapshotName = {})
{
    if (!waitForScanEnd(browser, 20s))
        return false;
    auto* report = browser.getScanReport().getWindow();
    if (report == nullptr)
        return false;
    if (snapshotName.isNotEmpty())
        test::writeSnapshot(*report, snapshotName);
    test::clickCentre(*test::findButton(*report, "OK"));
    return true;
}

// Closes the browser's report of a finished scan if it has one.
void dismissScanReport(PluginSelectionComponent& browser)
{
    waitForScanEnd(browser, 20s);
    if (auto* report = browser.getScanReport().getWindow())
        test::clickCentre(*test::findButton(*report, "OK"));
}

// Scans through the scan button's menu and the framework's folder window, and waits for the end.
void scanThroughTheMenu(PluginSelectionComponent& browser)
{
    ASSERT_NO_FATAL_FAILURE(startScan(browser));
    ASSERT_TRUE(waitForScanEnd(browser));
    dismissScanReport(browser);
}

// The test instrument's switches for everything created in the scope, scan processes included.
struct InstrumentSwitches
{
    explicit InstrumentSwitches(const char* switches) { ::setenv("KOVANI_TEST_INSTRUMENT", switches, 1); }
    ~InstrumentSwitches() { ::unsetenv("KOVANI_TEST_INSTRUMENT"); }
};
} // namespace

TEST(PluginBrowser, ScansAFolderWithABrokenBundleAndHandsOverTheChosenInstrument)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);

    Chosen chosen;
    PluginSelectionComponent browser(recordInto(chosen), host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    auto& table = list->getTableListBox();
    EXPECT_EQ(table.getNumRows(), 0);
    EXPECT_FALSE(browser.getOpenButton().isEnabled());
    EXPECT_EQ(list->getOptionsButton().getButtonText(), "Scan plug-ins...");

    // Scan button, its menu, then the framework's folder window.
    ASSERT_NO_FATAL_FAILURE(startScan(browser));
    browser.updateControls();
    if (list->isScanning())
        EXPECT_FALSE(list->getOptionsButton().isEnabled()); // scanning blocks the controls
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !list->isScanning(); }, 60s));

    // The broken bundle is reported; the instrument is listed and cached.
    ASSERT_TRUE(waitForScanEnd(browser, 20s));
    EXPECT_TRUE(browser.getScanReport().getMessage().contains("no plug-in could be loaded from them.\n\n" +
                                                              plugins.getChildFile("Broken.vst3").getFullPathName()))
        << browser.getScanReport().getMessage();
    EXPECT_TRUE(closeScanReport(browser));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return table.getNumRows() == 1; }, 20s));
    EXPECT_TRUE(cacheText(host).contains("KovaniTestInstrument"));
    EXPECT_FALSE(cacheText(host).contains("BLACKLISTED"));

    test::pumpMessagesFor(200ms);
    test::clickAt(table, rowCentre(table, 0));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return browser.getOpenButton().isEnabled(); }, 20s));
    test::writeSnapshot(browser, "plugin-browser");
    test::clickCentre(browser.getOpenButton());
    test::clickCentre(browser.getOpenButton()); // the second press finds the hand-over under way
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return chosen.calls > 0; }, 20s));
    test::pumpMessagesFor(100ms);
    EXPECT_EQ(chosen.calls, 1);
    EXPECT_EQ(chosen.description.name, "KovaniTestInstrument");
    EXPECT_EQ(chosen.catalog, browser.getCatalog());
    EXPECT_FALSE(browser.getOpenButton().isEnabled());
}

// The cached plug-ins are kept apart from the framework's list until a scan:
// the scan then sees them, adds what it finds, and the cache holds all of them.
TEST(PluginBrowser, AScanAddsToTheCachedPluginsWithoutLosingAny)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto host = hostFolder(temp);
    const auto elsewhere = juce::File(temp.path().string()).getChildFile("elsewhere");
    writeCache(host, {madeUpIn(elsewhere, "Zulu Perc", "Zeta"), madeUpIn(elsewhere, "Alpha Drums", "Zeta"),
                      madeUpIn(elsewhere, "Mid Verb", "Mid", false)});
    rememberScanFolder(host, plugins);

    Chosen chosen;
    PluginSelectionComponent browser(recordInto(chosen), host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    auto& table = list->getTableListBox();
    ASSERT_EQ(table.getNumRows(), 2);
    EXPECT_FALSE(browser.getCatalog()->isFrameworkListFilled());

    ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(browser));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return table.getNumRows() == 3; }, 20s));
    EXPECT_TRUE(browser.getCatalog()->isFrameworkListFilled());

    // Sorted by name, as the header says; the effect is known but not shown.
    juce::StringArray names;
    for (int row = 0; row < table.getNumRows(); ++row)
        names.add(browser.getCatalog()->instrumentPlugins()[row].name);
    EXPECT_EQ(names, (juce::StringArray{"Alpha Drums", "KovaniTestInstrument", "Zulu Perc"}));
    EXPECT_EQ(browser.getCatalog()->entries().types.size(), 4);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return cacheText(host).contains("KovaniTestInstrument"); }, 20s));
    for (const auto* name : {"Zulu Perc", "Alpha Drums", "Mid Verb"})
        EXPECT_TRUE(cacheText(host).contains(name)) << name;
}

TEST(PluginBrowser, SelectionFollowsThePluginAcrossResortsAndTheCacheKeepsTheOrder)
{
    test::TempFolder temp;
    const auto host = hostFolder(temp);
    writeCache(host, {madeUp("Alpha Drums", "Zeta"), madeUp("Beta Kit", "Alpha Audio"),
                      madeUp("Gamma Reverb", "Mid", false), madeUp("Delta Toms", "Mid")});

    Chosen chosen;
    PluginSelectionComponent browser(recordInto(chosen), host);
    test::ShownComponent shown(browser, 760, 480);
    auto& table = browser.getListComponent()->getTableListBox();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return table.getNumRows() == 3; }, 20s)); // the effect is not listed

    // Pick "Beta Kit" by name, then sort by manufacturer: it moves to the top and stays chosen.
    test::pumpMessagesFor(200ms);
    test::clickAt(table, rowCentre(table, 1));
    auto& header = table.getHeader();
    const auto manufacturer = header.getColumnPosition(header.getIndexOfColumnId(4, true));
    test::shortClickAt(header, manufacturer.getCentre());
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&] { return cacheText(host).indexOf("Beta Kit") < cacheText(host).indexOf("Alpha Drums"); }, 20s))
        << cacheText(host);
    test::pumpMessagesFor(100ms);
    EXPECT_EQ(table.getSelectedRow(), 0);
    EXPECT_TRUE(browser.getOpenButton().isEnabled());
    test::clickCentre(browser.getOpenButton());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return chosen.calls == 1; }, 20s));
    EXPECT_EQ(chosen.description.name, "Beta Kit");
}

// The cache once a browser was opened and closed: a first start writes the
// empty list, a list the header re-sorts is written in its new order beside the
// remembered scan folder, and the list as the last browser left it stays untouched.
TEST(PluginBrowser, ClosingTheBrowserLeavesTheCacheCompleteAndAnUnchangedOneUntouched)
{
    struct Case
    {
        const char* what;
        std::optional<std::vector<juce::PluginDescription>> cached;
        juce::StringArray fileOrderAfter;
        bool rewritten;
    };
    // Each added plug-in goes first: a list built Zulu, Alpha is stored Alpha, Zulu,
    // sorted, as a browser leaves it.
    const std::vector<Case> cases{
        {"first start", std::nullopt, {}, true},
        {"a list to re-sort",
         std::vector{madeUp("Mid Kit", "Mid"), madeUp("Zulu Perc", "Zeta"), madeUp("Alpha Drums", "Zeta")},
         {"Alpha Drums", "Mid Kit", "Zulu Perc"},
         true},
        {"a sorted list",
         std::vector{madeUp("Zulu Perc", "Zeta"), madeUp("Alpha Drums", "Zeta")},
         {"Alpha Drums", "Zulu Perc"},
         false},
    };
    const juce::Time longAgo(2020, 0, 1, 12, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempFolder temp;
        const auto host = hostFolder(temp);
        const auto settings = host.getChildFile("scan-paths.settings");
        if (c.cached)
        {
            writeCache(host, *c.cached);
            rememberScanFolder(host, juce::File("/plugins"));
            settings.setLastModificationTime(longAgo);
        }
        {
            PluginSelectionComponent browser(nullptr, host);
            test::ShownComponent shown(browser, 760, 480);
            test::pumpMessagesFor(300ms);
        }
        ASSERT_TRUE(settings.existsAsFile());
        EXPECT_EQ(settings.getLastModificationTime() != longAgo, c.rewritten);
        const auto read = readPluginListCache(settings);
        EXPECT_TRUE(read.stored);
        juce::StringArray fileOrder;
        for (int i = read.entries.types.size(); --i >= 0;)
            fileOrder.add(read.entries.types[i].name);
        EXPECT_EQ(fileOrder, c.fileOrderAfter);
        if (c.cached)
            EXPECT_EQ(openPluginListCache(settings)->getValue("lastPluginScanPath_VST3"), "/plugins");
    }
}

TEST(PluginBrowser, DoubleClickAndReturnChooseButNotWithoutAnOwnerOrWithControlHeld)
{
    test::TempFolder temp;
    const auto host = hostFolder(temp);
    writeCache(host, {madeUp("Alpha Drums", "Zeta")});

    PluginSelectionComponent orphan(nullptr, host);
    {
        test::ShownComponent shown(orphan, 760, 480);
        auto& table = orphan.getListComponent()->getTableListBox();
        test::pumpMessagesFor(200ms);
        test::clickAt(table, rowCentre(table, 0));
        test::pumpMessagesFor(150ms);
        EXPECT_FALSE(orphan.getOpenButton().isEnabled());
    }

    Chosen chosen;
    PluginSelectionComponent browser(recordInto(chosen), host);
    test::ShownComponent shown(browser, 760, 480);
    auto& table = browser.getListComponent()->getTableListBox();
    test::pumpMessagesFor(200ms);
    test::clickAt(table, rowCentre(table, 0), juce::ModifierKeys::ctrlModifier);
    test::clickAt(table, rowCentre(table, 0), juce::ModifierKeys::ctrlModifier);
    test::pumpMessagesFor(300ms);
    EXPECT_EQ(chosen.calls, 0);
    test::pumpMessagesFor(600ms);
    test::doubleClickAt(table, rowCentre(table, 0));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return chosen.calls == 1; }, 20s));
    EXPECT_EQ(chosen.description.name, "Alpha Drums");
}

// Runs in a child process: scans the folder with an instrument that ends the process while it is created.
TEST(PluginBrowserChild, ScanThatCrashes)
{
    const char* folder = std::getenv("KOVANI_CRASHING_SCAN_FOLDER");
    if (folder == nullptr)
        GTEST_SKIP() << "runs only as the child of the crashed-scan test";
    const juce::File host(folder);
    juce::KnownPluginList list;
    juce::VST3PluginFormat format;
    juce::PluginDirectoryScanner scanner(list, format,
                                         juce::FileSearchPath(host.getChildFile("plugins").getFullPathName()), true,
                                         host.getChildFile("plugin-host").getChildFile("scan-dead-mans-pedal.txt"));
    juce::String name;
    while (scanner.scanNextFile(true, name))
    {
    }
}

TEST(PluginBrowser, APluginThatKilledTheScanIsBlacklistedAndSkippedNextTime)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto host = hostFolder(temp);
    host.createDirectory();

    juce::ChildProcess child;
    ::setenv("KOVANI_CRASHING_SCAN_FOLDER", temp.path().c_str(), 1);
    ::setenv("KOVANI_TEST_INSTRUMENT", "abort-creation", 1);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE(child.start(juce::StringArray{self, "--gtest_filter=PluginBrowserChild.ScanThatCrashes"}));
    ::unsetenv("KOVANI_CRASHING_SCAN_FOLDER");
    // The child dies on a signal, before gtest can report.
    EXPECT_FALSE(child.readAllProcessOutput().contains("PASSED"));
    const auto marker = host.getChildFile("scan-dead-mans-pedal.txt");
    ASSERT_TRUE(marker.existsAsFile());
    EXPECT_TRUE(marker.loadFileAsString().contains(test::testInstrumentBundle().getFileName()));

    rememberScanFolder(host, plugins);
    {
        Chosen chosen;
        PluginSelectionComponent browser(recordInto(chosen), host, scanChild());
        test::ShownComponent shown(browser, 760, 480);
        EXPECT_FALSE(marker.exists());
        EXPECT_EQ(browser.getCatalog()->getKnownPlugins().getBlacklistedFiles().size(), 1);

        // The next scan, with the instrument still crashing, skips it and the process lives on.
        browser.getListComponent()->scanFor(*browser.getCatalog()->getFormatManager().getFormat(0));
        ASSERT_TRUE(clickScanInFolderWindow());
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return browser.getListComponent()->isScanning(); }, 20s));
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return !browser.getListComponent()->isScanning(); }, 60s));
        EXPECT_EQ(browser.getListComponent()->getTableListBox().getNumRows(), 0);
        dismissScanReport(browser);
        test::pumpMessagesFor(100ms);
    }
    ::unsetenv("KOVANI_TEST_INSTRUMENT");
    EXPECT_TRUE(cacheText(host).contains("BLACKLISTED"));
}

// Two copies of an instrument that aborts when it is created, and a broken
// bundle: each copy takes only its own scan process down, is blacklisted as a
// crash of the app would have had it, and the scan goes on to the end.
TEST(PluginBrowser, APluginThatAbortsWhileScannedIsBlacklistedAndTheScanGoesOn)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto bundle = test::testInstrumentBundle();
    const auto copy = plugins.getChildFile("more").getChildFile(bundle.getFileName());
    bundle.copyDirectoryTo(copy);
    const auto host = hostFolder(temp);
    writeCache(host, {madeUpIn(juce::File(temp.path().string()).getChildFile("elsewhere"), "Alpha Drums", "Zeta")});
    rememberScanFolder(host, plugins);
    InstrumentSwitches switches("abort-creation");

    Chosen chosen;
    PluginSelectionComponent browser(recordInto(chosen), host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    startScan(browser);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !list->isScanning(); }, 60s));
    EXPECT_TRUE(closeScanReport(browser, "plugin-browser-scan-crashed-plugins"));

    const auto blacklist = browser.getCatalog()->getKnownPlugins().getBlacklistedFiles();
    EXPECT_EQ(blacklist.size(), 2) << blacklist.joinIntoString(", ");
    EXPECT_TRUE(blacklist.contains(plugins.getChildFile(bundle.getFileName()).getFullPathName()));
    EXPECT_TRUE(blacklist.contains(copy.getFullPathName()));
    EXPECT_EQ(list->getTableListBox().getNumRows(), 1); // the cached plug-in stays
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&] { return cacheText(host).contains("BLACKLISTED") && cacheText(host).contains("Alpha Drums"); }, 20s));
    EXPECT_FALSE(host.getChildFile("scan-dead-mans-pedal.txt").loadFileAsString().contains("vst3"));
    EXPECT_TRUE(test::runningChildrenWithArgument(pluginScanSwitch).empty());
}

// A plug-in that hangs while it is created: its process is ended when the time
// limit passes and the file is blacklisted; the scan ends on its own.
TEST(PluginBrowser, APluginThatHangsPastTheTimeLimitIsEndedAndBlacklisted)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);
    InstrumentSwitches switches("block-creation=120");

    PluginSelectionComponent browser(nullptr, host, scanChild(1s));
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    startScan(browser);
    // The child may be ended before the test could see it: what counts is that none
    // is left once the scan is over, and that the file is on the failed list.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !list->isScanning(); }, 60s));
    EXPECT_TRUE(closeScanReport(browser));

    EXPECT_TRUE(test::runningChildrenWithArgument(pluginScanSwitch).empty());
    const auto blacklist = browser.getCatalog()->getKnownPlugins().getBlacklistedFiles();
    EXPECT_EQ(blacklist,
              juce::StringArray(plugins.getChildFile(test::testInstrumentBundle().getFileName()).getFullPathName()));
    EXPECT_EQ(list->getTableListBox().getNumRows(), 0);
}

// A plug-in that was only slow once: the report names it with the time limit,
// later scans skip it, and the scan menu tests the failed plug-ins again.
TEST(PluginBrowser, APluginThatRanOutOfTimeIsReportedSkippedAndScannedAgainFromTheMenu)
{
    test::TempFolder temp;
    const auto plugins = juce::File(temp.path().string()).getChildFile("plugins");
    const auto bundle = test::testInstrumentBundle();
    const auto copy = plugins.getChildFile(bundle.getFileName());
    bundle.copyDirectoryTo(copy);
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);
    {
        InstrumentSwitches switches("block-creation=120");
        PluginSelectionComponent browser(nullptr, host, scanChild(1s));
        test::ShownComponent shown(browser, 760, 480);
        ASSERT_NO_FATAL_FAILURE(startScan(browser));
        ASSERT_TRUE(waitForScanEnd(browser));
        const auto report = browser.getScanReport().getMessage();
        EXPECT_TRUE(report.startsWith("These plug-ins ran out of time: testing one plug-in may take at most 1 second."))
            << report;
        EXPECT_TRUE(report.contains("\n\n" + copy.getFullPathName() + "\n\n")) << report;
        EXPECT_TRUE(report.endsWith("choose \"Scan failed VST3 plug-ins again\" from the \"Scan plug-ins...\" menu."))
            << report;
        EXPECT_FALSE(report.containsIgnoreCase("fatal")) << report;
        EXPECT_EQ(scanReportsShowing(), 1) << "the browser's report takes the framework's place";
        EXPECT_TRUE(closeScanReport(browser, "plugin-browser-scan-timed-out"));
        EXPECT_EQ(browser.getCatalog()->getKnownPlugins().getBlacklistedFiles(),
                  juce::StringArray(copy.getFullPathName()));
    }

    // The plug-in is quick now, but a scan of its folder still skips it.
    PluginSelectionComponent browser(nullptr, host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    ASSERT_NO_FATAL_FAILURE(startScan(browser));
    ASSERT_TRUE(waitForScanEnd(browser));
    EXPECT_EQ(browser.getScanReport().getWindow(), nullptr);
    EXPECT_EQ(list->getTableListBox().getNumRows(), 0);
    EXPECT_EQ(browser.getCatalog()->getKnownPlugins().getBlacklistedFiles().size(), 1);

    // The menu's item tests the failed file again, without asking for folders.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return list->getOptionsButton().isEnabled(); }, 20s));
    test::clickCentre(list->getOptionsButton());
    ASSERT_TRUE(clickMenuItem("Scan failed VST3 plug-ins again"));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return list->getTableListBox().getNumRows() == 1; }, 60s));
    ASSERT_TRUE(waitForScanEnd(browser));
    EXPECT_EQ(browser.getScanReport().getWindow(), nullptr);
    EXPECT_TRUE(browser.getCatalog()->getKnownPlugins().getBlacklistedFiles().isEmpty());
    EXPECT_TRUE(test::pumpMessagesUntil(
        [&] { return cacheText(host).contains("KovaniTestInstrument") && !cacheText(host).contains("BLACKLISTED"); },
        20s));
}

// Cancel while a plug-in hangs in its constructor: the scan ends at once, its
// process is gone and nothing is blamed on the plug-in.
TEST(PluginBrowser, CancelWhileAPluginHangsEndsTheScanProcessAtOnce)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);
    InstrumentSwitches switches("block-creation=120");

    PluginSelectionComponent browser(nullptr, host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    startScan(browser);
    std::vector<pid_t> children;
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&] { return !(children = test::runningChildrenWithArgument(pluginScanSwitch)).empty(); }, 20s));
    auto* progress = test::findDesktopWindow("Scanning instrument plug-ins...");
    ASSERT_NE(progress, nullptr);
    test::writeSnapshot(*progress, "plugin-browser-scan-hanging-plugin");
    test::clickCentre(*test::findButton(*progress, "Cancel"));

    // Far less than the plug-in blocks for: the process was ended, not waited for.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !list->isScanning(); }, 20s));
    for (const auto pid : children)
        EXPECT_FALSE(test::processExists(pid));
    EXPECT_TRUE(test::runningChildrenWithArgument(pluginScanSwitch).empty());
    test::pumpMessagesFor(200ms);
    dismissScanReport(browser);
    EXPECT_TRUE(browser.getCatalog()->getKnownPlugins().getBlacklistedFiles().isEmpty());
    EXPECT_FALSE(host.getChildFile("scan-dead-mans-pedal.txt").loadFileAsString().contains("vst3"));
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return list->getOptionsButton().isEnabled(); }, 20s))
        << "the browser is usable again; scanning " << list->isScanning() << ", modal "
        << juce::Component::getNumCurrentlyModalComponents();
}

// The report after a Cancel says so in its title and its first words, and names the
// plug-in the scan was testing: the one that hung is the likely reason for the Cancel.
TEST(PluginBrowser, TheReportOfACancelledScanSaysItWasCancelledAndWhile)
{
    test::TempFolder temp;
    const auto plugins = juce::File(temp.path().string()).getChildFile("plugins");
    const auto bundle = test::testInstrumentBundle();
    bundle.copyDirectoryTo(plugins.getChildFile(bundle.getFileName()));
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);
    InstrumentSwitches switches("block-creation=120");

    PluginSelectionComponent browser(nullptr, host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    ASSERT_NO_FATAL_FAILURE(startScan(browser));
    ASSERT_TRUE(
        test::pumpMessagesUntil([&] { return !test::runningChildrenWithArgument(pluginScanSwitch).empty(); }, 20s));
    auto* progress = test::findDesktopWindow("Scanning instrument plug-ins...");
    ASSERT_NE(progress, nullptr);
    test::clickCentre(*test::findButton(*progress, "Cancel"));

    ASSERT_TRUE(waitForScanEnd(browser, 20s));
    auto* report = browser.getScanReport().getWindow();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->getName(), "Scan cancelled");
    EXPECT_EQ(browser.getScanReport().getMessage(),
              "The scan was cancelled while it was testing " +
                  plugins.getChildFile(bundle.getFileName()).getFullPathName() +
                  ". That file and the files the scan had not reached are not in the list; scan again to add them.");
    EXPECT_EQ(scanReportsShowing(), 0) << "no report titled as if the scan had completed";
    EXPECT_TRUE(closeScanReport(browser, "plugin-browser-scan-cancelled"));
    EXPECT_TRUE(browser.getCatalog()->getKnownPlugins().getBlacklistedFiles().isEmpty());
}

// Copies a VST3 bundle under another name, its library renamed with it, as the format looks for it.
juce::File copyBundleAs(const juce::File& bundle, const juce::File& folder, const juce::String& name)
{
    const auto copy = folder.getChildFile(name + ".vst3");
    bundle.copyDirectoryTo(copy);
    for (const auto& library : copy.findChildFiles(juce::File::findFiles, true, "*.so"))
        library.moveFileTo(library.getSiblingFile(name + ".so"));
    return copy;
}

// One instrument from two files, and from two folders under the same file name: the
// rows read alike but for what tells them apart, their file.
TEST(PluginBrowser, PluginsOfTheSameNameFromDifferentFilesShowTheirFile)
{
    test::TempFolder temp;
    const auto plugins = juce::File(temp.path().string()).getChildFile("plugins");
    const auto bundle = test::testInstrumentBundle();
    const auto original = plugins.getChildFile(bundle.getFileName());
    bundle.copyDirectoryTo(original);
    copyBundleAs(bundle, plugins, "Drums Copy");
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);

    PluginSelectionComponent browser(nullptr, host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto& table = browser.getListComponent()->getTableListBox();
    ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(browser));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return table.getNumRows() == 2; }, 20s));
    auto* model = dynamic_cast<PluginSelectionComponent::InstrumentPluginTableModel*>(table.getModel());
    ASSERT_NE(model, nullptr);
    juce::StringArray names;
    for (int row = 0; row < table.getNumRows(); ++row)
        names.add(model->cellText(row, 1));
    names.sort(true);
    EXPECT_EQ(names, (juce::StringArray{"KovaniTestInstrument (Drums Copy.vst3)",
                                        "KovaniTestInstrument (" + bundle.getFileName() + ")"}));
    for (int row = 0; row < table.getNumRows(); ++row)
        EXPECT_TRUE(model->getCellTooltip(row, 1).startsWith(plugins.getFullPathName() + "/"))
            << model->getCellTooltip(row, 1);
    test::writeSnapshot(browser, "plugin-browser-same-name-two-files");

    // The rule on its own: a name no other file shares stays as it is; the same file
    // name in two folders needs the whole path.
    auto alone = madeUp("Alpha Drums", "Zeta");
    auto first = madeUp("Kit", "Zeta");
    auto second = first;
    second.fileOrIdentifier = "/other" + first.fileOrIdentifier;
    EXPECT_EQ(pluginNameCellTexts({alone, first, second}),
              (juce::StringArray{"Alpha Drums", "Kit (" + first.fileOrIdentifier + ")",
                                 "Kit (" + second.fileOrIdentifier + ")"}));
    EXPECT_EQ(pluginNameCellTexts({first, first}), (juce::StringArray{"Kit", "Kit"})) << "one file, one name";
}

namespace
{
// A home folder whose "~/.vst3" holds the test instrument: where a scan looks
// when the cache remembers no folder. HOME is the test's until it ends.
juce::File homeWithInstrument(const test::TempFolder& temp)
{
    const auto home = juce::File(temp.path().string()).getChildFile("home");
    const auto bundle = test::testInstrumentBundle();
    bundle.copyDirectoryTo(home.getChildFile(".vst3").getChildFile(bundle.getFileName()));
    return home;
}
} // namespace

// The cache that froze the chooser, the one that crashed the properties file on
// a scan or a save, and the one the reader read past: each opens an empty
// browser at once, is kept aside, and a scan then fills and saves a sound cache.
TEST(PluginBrowser, ABadCacheOpensAnEmptyBrowserThatScansAndSavesAfresh)
{
    const std::vector<std::pair<const char*, std::string>> cases{
        {"plugin-cache-hang-17-bytes", "<PROPERTIES><??>\""},
        {"plugin-cache-properties-strlen-null", "<PROPERTIES><VALUE name=\"a\"><x>t<y><z></"},
        {"plugin-cache-invalid-utf8-overread", "<PROPERTIES>a\xff"},
    };
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    test::OnExit restoreHome([&] { ::setenv("HOME", oldHome.toRawUTF8(), 1); });
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        test::TempFolder temp;
        ::setenv("HOME", homeWithInstrument(temp).getFullPathName().toRawUTF8(), 1);
        const auto host = hostFolder(temp);
        const auto settings = host.getChildFile("scan-paths.settings");
        test::writeFile(temp.path() / "plugin-host" / "scan-paths.settings", bytes);

        {
            PluginSelectionComponent browser(nullptr, host, scanChild());
            test::ShownComponent shown(browser, 760, 480);
            auto& table = browser.getListComponent()->getTableListBox();
            EXPECT_EQ(table.getNumRows(), 0);
            EXPECT_EQ(test::readFile(temp.path() / "plugin-host" / "scan-paths.settings.kept"), bytes);
            EXPECT_TRUE(test::logContains("The plug-in list cache " + settings.getFullPathName().toStdString() +
                                          " cannot be used ("));

            ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(browser));
            ASSERT_TRUE(test::pumpMessagesUntil([&] { return table.getNumRows() == 1; }, 20s));
            ASSERT_TRUE(test::pumpMessagesUntil([&] { return cacheText(host).contains("KovaniTestInstrument"); }, 20s));
            test::writeSnapshot(browser, "plugin-browser-rescanned-after-bad-cache");
        }
        const auto saved = test::readFile(temp.path() / "plugin-host" / "scan-paths.settings");
        EXPECT_EQ(pluginListCacheProblem(saved), "");
        EXPECT_TRUE(cacheText(host).contains("lastPluginScanPath_VST3"));
        EXPECT_EQ(readPluginListCache(settings).entries.types.size(), 1);
        EXPECT_EQ(test::readFile(temp.path() / "plugin-host" / "scan-paths.settings.kept"), bytes);
    }
}

// The list component reads the properties file whenever a scan starts, not only
// one started from the browser's menu: it is built before the component gets it.
TEST(PluginBrowser, AScanStartedWithoutTheMenuSearchesTheRememberedFolder)
{
    test::TempFolder temp;
    const auto plugins = pluginFolder(temp);
    const auto host = hostFolder(temp);
    rememberScanFolder(host, plugins);

    PluginSelectionComponent browser(nullptr, host, scanChild());
    test::ShownComponent shown(browser, 760, 480);
    auto* list = browser.getListComponent();
    browser.getCatalog()->getKnownPlugins();
    list->scanFor(*browser.getCatalog()->getFormatManager().getFormat(0));
    ASSERT_TRUE(clickScanInFolderWindow());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return list->isScanning(); }, 20s));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !list->isScanning(); }, 60s));
    dismissScanReport(browser);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return list->getTableListBox().getNumRows() == 1; }, 20s));
    EXPECT_TRUE(cacheText(host).contains(plugins.getFullPathName()));
}

// An owner (or a plug-in behind it) may throw what is no std::exception: it is
// caught at the posted hand-over, said in the log, and the process goes on.
TEST(PluginBrowser, AnOwnerThatThrowsAnythingIsLoggedAndGoesNoFurther)
{
    test::TempFolder temp;
    const auto host = hostFolder(temp);
    writeCache(host, {madeUp("Alpha Drums", "Zeta")});

    int calls = 0;
    PluginSelectionComponent browser(
        [&calls](std::shared_ptr<PluginCatalog>, juce::PluginDescription)
        {
            ++calls;
            throw 42;
        },
        host);
    test::ShownComponent shown(browser, 760, 480);
    auto& table = browser.getListComponent()->getTableListBox();
    test::pumpMessagesFor(200ms);
    test::clickAt(table, rowCentre(table, 0));
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return browser.getOpenButton().isEnabled(); }, 20s));
    test::clickCentre(browser.getOpenButton());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return calls == 1; }, 20s));
    test::pumpMessagesFor(100ms);
    EXPECT_TRUE(test::logContains("Failed while opening the chosen plug-in: a plug-in or the framework threw "
                                  "something that is not a standard exception."));
}

// A crash marker that is a FIFO would hold the list component's constructor for
// ever, waiting for a writer: the browser opens at once and keeps it aside.
TEST(PluginBrowser, AScanMarkerThatIsNoFileDoesNotHoldUpTheBrowser)
{
    test::TempFolder temp;
    const auto host = hostFolder(temp);
    host.createDirectory();
    const auto marker = host.getChildFile("scan-dead-mans-pedal.txt");
    ASSERT_EQ(::mkfifo(marker.getFullPathName().toRawUTF8(), 0600), 0);

    PluginSelectionComponent browser(nullptr, host);
    test::ShownComponent shown(browser, 760, 480);
    EXPECT_TRUE(browser.getCatalog()->entries().blacklist.isEmpty());
    EXPECT_FALSE(marker.exists());
    EXPECT_TRUE(host.getChildFile("scan-dead-mans-pedal.txt.kept").exists());
}
