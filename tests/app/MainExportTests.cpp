// Export Kit, Export Sound and Export Selection through the real main window:
// command keys, JUCE's own file chooser, the overwrite questions, and the
// archives on disk read back with a zip reader.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/ExportWindow.h"
#include "app/KitExportDialogs.h"
#include "app/Settings.h"
#include "support/Archives.h"
#include "support/MessageLoop.h"
#include "log/Log.h"
#include "support/ComponentSearch.h"
#include "support/LogLines.h"
#include "support/RealInput.h"
#include "support/ScopedEnvironment.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"
#include "studio/crash/CrashReportNotifier.h"
#include "app/GuiAppApplication.h"

namespace
{
using namespace kovani::test;
namespace fs = std::filesystem;

// `unzip -t` checks every entry's CRC, as another program opening the archive would.
bool unzipAccepts(const fs::path& archive)
{
    const auto command = "unzip -tq '" + archive.string() + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The window the desktop shows beside the main window: an open menu.
juce::Component* shownBeside(const juce::Component& window)
{
    auto& desktop = juce::Desktop::getInstance();
    juce::Component* found = nullptr;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* shown = desktop.getComponent(i); shown != &window && shown->isShowing())
            found = shown;
    return found;
}

using ExportCommands = ExportWindow;

TEST_F(ExportCommands, ExportKitWritesTheArchiveAndAsksBeforeReplacingIt)
{
    openKit({{"Kick", "kick-in"}, {"Snare", "snare-top-dyn"}, {"Hat", "cymbals-hihat"}});
    pressCommand('e');
    auto* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), juce::String::fromUTF8("Export kit \u2014 choose where to save"));
    writeSnapshot(*chooser, "export-kit-chooser");
    saveInChooserAs("Rock Live.zip");

    const auto archive = kitFolder() / "Rock Live.kit-zip";
    ASSERT_EQ(boxTitle(), "Kit exported");
    EXPECT_EQ(boxText(),
              "Saved to:\n" + juce::String(archive.string()) + "\n\n3 of 3 sounds exported. 6 samples were produced.");
    writeSnapshot(*main().messageBox.getWindow(), "export-kit-result");
    pressBoxButton("OK");
    EXPECT_FALSE(fs::exists(kitFolder() / "Rock Live.zip"));
    const auto content = zipContent(archive);
    for (const auto* name :
         {"all.preset.json", "default.mix.json", "default.map.json", "Kick/Kick.preset.json", "Hat/Hat.preset.json"})
        EXPECT_EQ(content.count(name), 1u) << name;
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_TRUE(exportRootsLeft().empty());

    // The same name again: the question names the archive; Cancel keeps it.
    const auto before = fs::last_write_time(archive);
    pressCommand('e');
    saveInChooserAs("Rock Live");
    ASSERT_EQ(boxTitle(), "Overwrite kit archive?");
    EXPECT_TRUE(boxText().contains(juce::String(archive.string())));
    writeSnapshot(*main().messageBox.getWindow(), "export-kit-overwrite");
    pressBoxButton("Cancel");
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(main().busy);
    EXPECT_EQ(fs::last_write_time(archive), before);

    pressCommand('e');
    saveInChooserAs("Rock Live.kit-zip");
    ASSERT_EQ(boxTitle(), "Overwrite kit archive?");
    pressBoxButton("Overwrite");
    ASSERT_EQ(boxTitle(), "Kit exported");
    EXPECT_NE(fs::last_write_time(archive), before);
    EXPECT_TRUE(unzipAccepts(archive));
}

// The crash notice of an earlier session is ready while the File menu is open: it
// waits, Export Kit clicked in the menu opens its chooser, and the notice comes after.
TEST_F(ExportCommands, ExportKitChosenWhileTheCrashNoticeIsReadyIsNotLost)
{
    openKit({{"Kick", "kick-in"}});
    window->toFront(true);
    ASSERT_TRUE(waitUntilFocused(*window));
    main().menuBar.showMenu(0);
    juce::Component::SafePointer<juce::Component> menu;
    ASSERT_TRUE(pumpMessagesUntil([&] { return (menu = shownBeside(*window)) != nullptr; }));

    std::atomic<int> runs{0};
    kovani::studio::crash::CrashReportNotifier notifier(*window,
                                                        [&]
                                                        {
                                                            ++runs;
                                                            kovani::studio::crash::PendingReports ready;
                                                            ready.reports.add("/tmp/report.zip");
                                                            return ready;
                                                        });
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return runs > 0 && (notifier.getAlertWindow() != nullptr || notifier.getTimerInterval() == 250); }));
    EXPECT_EQ(notifier.getAlertWindow(), nullptr) << "the notice waits for the open menu";

    int position = 0;
    for (juce::PopupMenu::MenuItemIterator items(main().getMenuForIndex(0, "File")); items.next(); ++position)
        if (items.getItem().itemID == 1006)
            break;
    ASSERT_NE(menu.getComponent(), nullptr) << "the menu is still open";
    ASSERT_LT(position, menu->getNumChildComponents());
    auto* exportKit = menu->getChildComponent(position);
    shortClickAt(*menu, menu->getLocalPoint(exportKit, exportKit->getLocalBounds().getCentre()));
    auto* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), juce::String::fromUTF8("Export kit \u2014 choose where to save"));
    chooser->exitModalState(0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }));
    EXPECT_EQ(notifier.getAlertWindow()->getName(), "Previous session report ready");
}

// The notice is ready while the File menu is open, and its timer ticks in the moment
// between the menu closing on Load Kit and the command opening its chooser: it waits
// for the chooser, and comes once the chooser has closed.
TEST_F(ExportCommands, LoadKitChosenAsTheCrashNoticeTicksOpensItsChooserFirst)
{
    openKit({{"Kick", "kick-in"}});
    window->toFront(true);
    ASSERT_TRUE(waitUntilFocused(*window));
    auto& bar = main().menuBar;
    shortClickAt(bar, {10, bar.getHeight() / 2}); // "File", the bar's first menu, as a user opens it
    juce::Component::SafePointer<juce::Component> menu;
    ASSERT_TRUE(pumpMessagesUntil([&] { return (menu = shownBeside(*window)) != nullptr; }));

    auto notifier = GuiAppApplication::makeCrashReportNotifier(*window,
                                                               []
                                                               {
                                                                   kovani::studio::crash::PendingReports ready;
                                                                   ready.reports.add("/tmp/report.zip");
                                                                   return ready;
                                                               });
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return notifier->getAlertWindow() != nullptr || notifier->getTimerInterval() == 250; }));
    ASSERT_EQ(notifier->getAlertWindow(), nullptr) << "the notice waits for the open menu";

    int position = 0;
    for (juce::PopupMenu::MenuItemIterator items(main().getMenuForIndex(0, "File")); items.next(); ++position)
        if (items.getItem().itemID == 1001)
            break;
    ASSERT_NE(menu.getComponent(), nullptr) << "the menu is still open";
    ASSERT_LT(position, menu->getNumChildComponents());
    pumpMessagesFor(std::chrono::milliseconds(400)); // a menu ignores clicks that come right after it opened
    auto* loadKit = menu->getChildComponent(position);
    shortClickAt(*menu, menu->getLocalPoint(loadKit, loadKit->getLocalBounds().getCentre()));
    // The menu has closed; its command comes in a message of its own, after this tick.
    juce::MessageManager::callAsync([&notifier] { notifier->tickNow(); });

    auto* chooser = openChooser();
    ASSERT_NE(chooser, nullptr) << "Load Kit went on";
    EXPECT_EQ(chooser->getName(), "Choose a kit to open...");
    EXPECT_EQ(notifier->getAlertWindow(), nullptr) << "the notice broke in before the command's chooser";
    chooser->exitModalState(0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier->getAlertWindow() != nullptr; }));
    EXPECT_EQ(notifier->getAlertWindow()->getName(), "Previous session report ready");
}

// "Reveal report" where no file manager can be started: the box Help > Show crash reports
// folder gives, naming the folder, in place of nothing at all.
TEST_F(ExportCommands, RevealReportWithoutAFileManagerNamesTheFolder)
{
    const auto reports = temp / "crash" / "Reports";
    fs::create_directories(reports);
    const auto report = reports / "session.zip";
    writeFile(report, "zip");
    // No opener can be found: the desktop has none.
    const auto emptyPath = temp / "no-programs";
    fs::create_directories(emptyPath);
    ScopedEnvironment path("PATH", emptyPath.string());

    auto notifier = GuiAppApplication::makeCrashReportNotifier(*window,
                                                               [&]
                                                               {
                                                                   kovani::studio::crash::PendingReports ready;
                                                                   ready.reports.add(juce::String(report.string()));
                                                                   return ready;
                                                               });
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier->getAlertWindow() != nullptr; }));
    auto* reveal = findButton(*notifier->getAlertWindow(), "Reveal report");
    ASSERT_NE(reveal, nullptr);
    clickAt(*reveal, reveal->getLocalBounds().getCentre());
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE(pumpMessagesUntil([&] { return (box = findWindow<juce::AlertWindow>("Crash reports")) != nullptr; }));
    // The box's text, as the log holds it on one line.
    EXPECT_TRUE(
        logContains("Crash reports: The crash reports folder could not be opened.\\n\\nNo file manager could be "
                    "started.\\n\\nThe folder is:\\n" +
                    loggedPath(reports.string())));
    writeSnapshot(*box, "crash-notice-no-file-manager");
    delete box;
}

TEST_F(ExportCommands, TheResultBoxRevealsTheArchiveOnlyWhenOneWasWritten)
{
    const juce::File archive(juce::String((temp / "Rock.kit-zip").string()));
    std::vector<juce::File> revealed;
    const auto reveal = [&](const juce::File& file) { revealed.push_back(file); };

    kovani::studio::showKitExportResult(main(), main().messageBox, archive, true, "summary", reveal);
    ASSERT_EQ(boxTitle(), "Kit exported");
    pressBoxButton("OK");
    EXPECT_TRUE(revealed.empty());
    kovani::studio::showKitExportResult(main(), main().messageBox, archive, true, "summary", reveal);
    pressBoxButton("Open Containing Folder");
    EXPECT_EQ(revealed, std::vector<juce::File>{archive});

    kovani::studio::showKitExportResult(main(), main().messageBox, archive, false, {}, reveal);
    ASSERT_EQ(boxTitle(), "Kit export failed");
    EXPECT_EQ(boxText(), "No archive was created.\n\nDestination:\n" + archive.getFullPathName());
    EXPECT_EQ(main().messageBox.getWindow()->getNumButtons(), 1);
}

TEST_F(ExportCommands, ExportKitNamesTheSoundThatFailed)
{
    openKit({{"Kick", "kick-in"}, {"Snare", "snare-top-dyn"}});
    // The sound project is broken after the kit was opened.
    writeFile(kitFolder() / "sounds" / "Snare" / "Snare.k-studio", "[1]");
    pressCommand('e');
    saveInChooserAs("Rock");
    ASSERT_EQ(boxTitle(), "Kit export failed");
    EXPECT_TRUE(boxText().startsWith("No archive was created.\n\nDestination:\n" +
                                     juce::String((kitFolder() / "Rock.kit-zip").string()) +
                                     "\n\n1 of 2 sounds exported. 2 samples were produced.\n\nSnare.k-studio: "))
        << boxText();
    EXPECT_FALSE(fs::exists(kitFolder() / "Rock.kit-zip"));
}

// Opens the kit's first sound in the sound workspace.
void openFirstSound(ExportWindow& test, MainComponent& main, const fs::path& soundFile)
{
    main.loadChopping(soundFile, true);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return !main.soundLoading && main.importer != nullptr && !main.importer->tracks->empty(); },
        std::chrono::seconds(10)));
    ASSERT_TRUE(main.tracksView.isVisible());
    (void)test;
}

TEST_F(ExportCommands, ExportSoundWritesTheFileAskedAbout)
{
    openKit({{"Kick", "kick-in"}});
    openFirstSound(*this, main(), kitFolder() / "sounds" / "Kick" / "Kick.k-studio");
    const auto out = temp / "out";
    fs::create_directories(out);
    writeFile(out / "Kick.sound-zip", "an older archive");
    Settings::getInstance().lastSoundFolder = out.string();

    // "Kick.soft" is written as "Kick.soft.sound-zip", not over "Kick.sound-zip".
    pressCommand('e');
    auto* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), "Exporting to file ...");
    saveInChooserAs("Kick.soft");
    ASSERT_EQ(boxTitle(), "Export finished");
    // The box says where the archive went, as the kit export's does.
    EXPECT_EQ(boxText(),
              "Saved to:\n" + juce::String((out / "Kick.soft.sound-zip").string()) + "\n\n2 samples were produced. ");
    main().messageBox.close();
    EXPECT_EQ(soundArchivePreset(out / "Kick.soft.sound-zip")["name"].toString(), "Kick.soft");
    EXPECT_EQ(readFile(out / "Kick.sound-zip"), "an older archive");
    EXPECT_TRUE(unzipAccepts(out / "Kick.soft.sound-zip"));

    // "Kick" is "Kick.sound-zip", which exists: the question names it.
    pressCommand('e');
    saveInChooserAs("Kick");
    ASSERT_EQ(boxTitle(), "Overwrite sound archive?");
    EXPECT_TRUE(boxText().contains(juce::String((out / "Kick.sound-zip").string()))) << boxText();
    writeSnapshot(*main().messageBox.getWindow(), "export-sound-overwrite");
    pressBoxButton("Cancel");
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(out / "Kick.sound-zip"), "an older archive");

    pressCommand('e');
    saveInChooserAs("Kick");
    ASSERT_EQ(boxTitle(), "Overwrite sound archive?");
    pressBoxButton("Overwrite");
    ASSERT_EQ(boxTitle(), "Export finished");
    const auto preset = soundArchivePreset(out / "Kick.sound-zip");
    EXPECT_EQ(preset["name"].toString(), "Kick");
    EXPECT_EQ(preset["sounds"][0]["mixerInputs"][0].toString(), "kick-in");
    EXPECT_EQ(Settings::getInstance().lastSoundFolder, out.string());
}

TEST_F(ExportCommands, ExportSoundGoesOnWhenTheFolderCannotBeRemembered)
{
    openKit({{"Kick", "kick-in"}});
    openFirstSound(*this, main(), kitFolder() / "sounds" / "Kick" / "Kick.k-studio");
    const auto out = temp / "out";
    fs::create_directories(out);
    Settings::getInstance().lastSoundFolder = out.string();
    // A configuration path that cannot be read makes saving the settings throw.
    auto& settings = Settings::getInstance();
    const auto configPath = settings.configPath;
    settings.configPath = temp / "unreadable-config";
    fs::create_directories(settings.configPath);

    pressCommand('e');
    saveInChooserAs("Kick");
    const auto title = boxTitle();
    settings.configPath = configPath;
    ASSERT_EQ(title, "Export finished");
    EXPECT_TRUE(boxText().contains("The folder could not be remembered for the next export: ")) << boxText();
    EXPECT_TRUE(fs::exists(out / "Kick.sound-zip"));
}

TEST_F(ExportCommands, ExportSelectionGivesEverySoundItsOwnArchive)
{
    openKit({{"Kick", "kick-in", 400, "kickA"}, {"Kick", "kick-out", 400, "kickB"}, {"Snare", "snare-top-dyn"}});

    pressCommand('e', true);
    ASSERT_EQ(boxTitle(), "Cannot export selection");
    EXPECT_EQ(boxText(), "No sounds are selected.");
    main().messageBox.close();

    clickPad(0);
    clickPad(1, true);
    ASSERT_EQ(main().kitComponent.getSelectedInstrumentIndices(), (std::vector<std::size_t>{0, 1}));
    pressCommand('e', true);
    ASSERT_EQ(boxTitle(), "selection export finished");
    // The archives go beside the kit file without a question, so the result says where.
    EXPECT_EQ(boxText(), "Saved to:\n" + juce::String(kitFolder().string()) +
                             "\n\n2 of 2 sounds exported. 4 samples were produced.");
    EXPECT_EQ(main().messageBox.getWindow()->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(soundArchivePreset(kitFolder() / "Kick.sound-zip")["sounds"][0]["mixerInputs"][0].toString(), "kick-in");
    EXPECT_EQ(soundArchivePreset(kitFolder() / "Kick (2).sound-zip")["sounds"][0]["mixerInputs"][0].toString(),
              "kick-out");
    EXPECT_FALSE(fs::exists(kitFolder() / "Snare.sound-zip"));
    EXPECT_TRUE(unzipAccepts(kitFolder() / "Kick (2).sound-zip"));
    EXPECT_FALSE(main().busy);
    main().messageBox.close();

    // Not one sound exported: the result is titled as the failure it is.
    writeFile(kitFolder() / "sounds" / "Snare" / "Snare.k-studio", "not a sound project");
    clickPad(2);
    pressCommand('e', true);
    ASSERT_EQ(boxTitle(), "Selection export failed");
    EXPECT_TRUE(boxText().startsWith("No archive was created.\n\nDestination:\n" + juce::String(kitFolder().string()) +
                                     "\n\n0 of 1 sounds exported. 0 samples were produced.\n\nSnare.k-studio: "))
        << boxText();
    EXPECT_EQ(main().messageBox.getWindow()->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_FALSE(fs::exists(kitFolder() / "Snare.sound-zip"));
}
} // namespace

namespace
{
// The send waits for a draft kit's save, and goes on only when it succeeded
// while the window still exists.
TEST(SaveBeforeKitSend, ADraftKitIsSentOnlyAfterASuccessfulSave)
{
    using Selection = std::optional<std::vector<std::size_t>>;
    struct Case
    {
        bool draft;
        std::optional<bool> saveResult; // empty: the save never completes
        bool ownerGone;
        bool sent;
    };
    const Case cases[] = {
        {false, std::nullopt, false, true}, {true, true, false, true}, {true, false, false, false},
        {true, std::nullopt, false, false}, {true, true, true, false},
    };
    for (const auto& c : cases)
    {
        auto owner = std::make_unique<juce::Component>();
        std::function<void(bool)> pendingSave;
        std::vector<Selection> sent;
        kovani::studio::saveBeforeKitSend(
            *owner, c.draft, Selection{std::vector<std::size_t>{2, 0}},
            [&](std::function<void(bool)> onSaved) { pendingSave = std::move(onSaved); },
            [&](Selection selection) { sent.push_back(std::move(selection)); });
        EXPECT_EQ(pendingSave != nullptr, c.draft);
        if (c.ownerGone)
            owner.reset();
        if (pendingSave && c.saveResult)
            pendingSave(*c.saveResult);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.draft << " " << c.ownerGone;
        if (c.sent)
        {
            EXPECT_EQ(sent.front(), (Selection{std::vector<std::size_t>{2, 0}}));
        }
    }
}
} // namespace
