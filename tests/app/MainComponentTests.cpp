/*
 * Drives the main component, the shortcuts list and the main window with no user present: a test
 * writes state fields such as the busy flag or the progress directly, calls the handler a click,
 * key or timer would reach, then reads back texts, bounds and visibility. Message boxes and
 * dialogs appear through the message loop, so the tests pump it until a window exists or a time
 * limit passes. Component state is built anew in each test, but the settings object is one shared
 * instance, and tests that put a folder in place of its file or create drafts beside it remove
 * those again.
 */
#include <gtest/gtest.h>

#include "app/GuiAppApplication.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "app/ShortcutsComponent.h"
#include "support/ComponentSearch.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"

namespace
{
using kovani::test::pumpMessagesUntil;

// The title of the newest message box, once it is on screen.
juce::String shownBoxTitle(MainComponent& main)
{
    // The result of the wait is dropped on purpose: after 20 seconds without a box the window is
    // still null, the title comes back empty, and the caller's comparison fails instead of the
    // test crashing.
    pumpMessagesUntil([&] { return main.messageBox.getWindow() != nullptr; }, std::chrono::seconds(20));
    auto* window = main.messageBox.getWindow();
    return window != nullptr ? window->getName() : juce::String();
}

// The ids and enabled states of a menu.
std::map<int, bool> itemsOf(const juce::PopupMenu& menu)
{
    std::map<int, bool> items;
    // The iterator stands before the first entry, so next() must run before getItem(). It does not
    // descend into submenus by default. Should two entries share an id, the later one overwrites
    // the earlier in the map.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator && !it.getItem().isSectionHeader)
            items[it.getItem().itemID] = it.getItem().isEnabled;
    return items;
}

TEST(MainComponent, StartsWithOnlyTheMenuBar)
{
    auto main = std::make_shared<MainComponent>();
    EXPECT_EQ(main->getWidth(), 1600);
    EXPECT_EQ(main->getHeight(), 1024);
    EXPECT_TRUE(main->menuBar.isVisible());
    EXPECT_FALSE(main->tracksView.isVisible());
    EXPECT_FALSE(main->kitComponent.isVisible());
    EXPECT_FALSE(main->getProgressBar().isVisible());
    EXPECT_EQ(main->getMenuBarNames(), juce::StringArray({"File", "Track", "Hits", "Cuts", "RoundRobin", "Help"}));
}

TEST(MainComponent, LayoutGivesTheMenuBarAndProgressStripTheirRows)
{
    auto main = std::make_shared<MainComponent>();
    main->setSize(800, 20);
    // With only 20 pixels of height the menu bar gets all of them and nothing is left for the rows
    // below.
    EXPECT_EQ(main->menuBar.getBounds(), juce::Rectangle<int>(0, 0, 800, 20));

    main->showKitEditor(true);
    main->busy = true;
    main->progress = 0.5;
    // The first call ran while the component was idle. This one repeats it with busy and progress
    // set, and the strip has to be visible after it before its bounds mean anything.
    main->showKitEditor(true);
    ASSERT_TRUE(main->getProgressBar().isVisible());
    main->setSize(800, 40);
    // The strip starts at 24, below the menu bar's row, so at height 40 it gets 40 - 24 = 16
    // pixels and the kit editor none.
    EXPECT_EQ(main->getProgressBar().getBounds(), juce::Rectangle<int>(0, 24, 800, 16));
    EXPECT_EQ(main->kitComponent.getHeight(), 0);

    main->setSize(800, 600);
    EXPECT_EQ(main->getProgressBar().getBounds(), juce::Rectangle<int>(0, 580, 800, 20));
    // At full size the strip takes the bottom 20 pixels, from 580. The kit editor fills the rest
    // with a 2 pixel margin: top 24 + 2 = 26, width 800 - 4 = 796, height 580 - 2 - 26 = 552.
    EXPECT_EQ(main->kitComponent.getBounds(), juce::Rectangle<int>(2, 26, 796, 552));
    kovani::test::writeSnapshot(*main, "main-component-kit");
}

TEST(MainComponent, ProgressTextsFollowTheRunningOperation)
{
    struct Case
    {
        const char* operation;
        double progress;
        const char* text;
    };
    // Each operation shows only its own share of the overall progress. The transfer figures fit a
    // share that starts at 0.6 and is 0.4 wide: 0.8 gives 0.2 / 0.4 = 50%. Archiving fits one that
    // starts at 0.9, where 0.95 lands just under one half in floating point and reads 49%, because
    // percentages are cut, not rounded; likewise 0.125 reads 12%. From 0.998 on a transfer reads
    // as finalizing, while 0.9978 still reads 99%.
    const Case cases[] = {
        {"send kit", 0.6, "sending kit to kovani ... 0%"},
        {"send kit", 0.9978, "sending kit to kovani ... 99%"},
        {"send kit", 0.998, "finalizing kit on kovani ... "},
        {"send selection", 0.8, "sending selection to kovani ... 50%"},
        {"send selection", 1.0, "finalizing selection on kovani ... "},
        {"archive", 0.95, "compressing kit ... 49%"},
        {"archive", 1.0, "compressing kit ... 100%"},
        {"save kit", 0.125, "saving kit ... 12%"},
    };
    for (const auto& c : cases)
    {
        // A new component per case keeps the operation flags of one case from choosing the text of
        // the next.
        auto main = std::make_shared<MainComponent>();
        const juce::String operation = c.operation;
        main->busy = true;
        main->sharedProgress = std::make_shared<std::atomic<double>>(c.progress);
        main->sendingToDevice = operation.startsWith("send");
        main->sendingSelection = operation == "send selection";
        main->archivingKit = operation == "archive";
        main->kitSaveRunning = operation == "save kit";
        if (main->sendingToDevice)
            main->kitTransfer = kovani::studio::CancellationToken::makeNew();
        // Called directly, so the text is computed from the shared progress at once and the test
        // does not depend on a running timer.
        main->timerCallback();
        EXPECT_EQ(main->getProgressText(), c.text) << c.operation << " at " << c.progress;
    }
}

TEST(MainComponent, CancellingATransferKeepsTheCancelText)
{
    auto main = std::make_shared<MainComponent>();
    main->busy = true;
    main->sendingToDevice = true;
    main->kitTransfer = kovani::studio::CancellationToken::makeNew();
    main->sharedProgress = std::make_shared<std::atomic<double>>(0.7);
    // Item 1009 cancels the running transfer. The timer tick after it still sees an unfinished
    // progress of 0.7 and must not put the sending text back over the cancel text.
    main->menuItemSelected(1009, 0);
    main->timerCallback();
    EXPECT_TRUE(main->kitTransfer.isCancelled());
    EXPECT_EQ(main->getProgressText(), "cancelling kit transfer ... ");
}

TEST(MainComponent, CancelAndClearTouchOnlyTheirState)
{
    auto main = std::make_shared<MainComponent>();
    main->currentOperation = kovani::studio::CancellationToken::makeNew();
    // Copied before the call, because cancelling has two effects to check: the generation goes up
    // by exactly one and the current token becomes cancelled.
    const auto generation = main->operationGeneration;
    main->cancelCurrentOperation();
    EXPECT_EQ(main->operationGeneration, generation + 1);
    EXPECT_TRUE(main->currentOperation.isCancelled());

    // These two flags belong to work that may still be running, so clearing the progress must
    // leave them set while it resets busy and progress.
    main->soundLoading = true;
    main->kitSaveRunning = true;
    main->busy = true;
    main->progress = 0.4;
    main->clearProgress();
    EXPECT_TRUE(main->soundLoading);
    EXPECT_TRUE(main->kitSaveRunning);
    EXPECT_FALSE(main->busy);
    EXPECT_EQ(main->progress, 0.0);
}

TEST(MainComponent, MenusFollowTheBusyStateAndTheShownView)
{
    auto main = std::make_shared<MainComponent>();
    main->showKitEditor(true);
    main->currentKitPath = "/kits/Rock/Rock.k-studio-kit";

    // Looking up with at() also proves that the entry exists, since a missing id throws. Item 1009
    // is tested with count() because it has to be absent here, not merely disabled.
    auto file = itemsOf(main->getMenuForIndex(0, {}));
    EXPECT_TRUE(file.at(1003));
    EXPECT_TRUE(file.at(1006));
    EXPECT_FALSE(file.at(1008)) << "no instrument selected";
    EXPECT_FALSE(file.count(1009)) << "present only while sending";

    main->busy = true;
    main->sendingToDevice = true;
    file = itemsOf(main->getMenuForIndex(0, {}));
    for (const int id : {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1010})
        EXPECT_FALSE(file.at(id)) << id;
    for (const int id : {1000, 1001, 1009, 1011, 1012, 1015})
        EXPECT_TRUE(file.at(id)) << id;

    // Busy and sendingToDevice are still set, so this also shows that a running save takes
    // precedence: all six menus then begin with the same disabled entry.
    main->kitSaveRunning = true;
    for (int index = 0; index < 6; ++index)
    {
        // The menu needs a name of its own: the iterator refers to the menu's items, and a
        // temporary would be gone before next() reads them.
        const auto menu = main->getMenuForIndex(index, {});
        juce::PopupMenu::MenuItemIterator it(menu);
        ASSERT_TRUE(it.next());
        EXPECT_EQ(it.getItem().text, "Saving kit...");
        EXPECT_FALSE(it.getItem().isEnabled);
    }
}

TEST(MainComponent, TrackMenuOffersTheImportModeOfTheSound)
{
    auto main = std::make_shared<MainComponent>();
    main->showKitEditor(false);
    auto track = itemsOf(main->getMenuForIndex(1, {}));
    EXPECT_TRUE(track.at(1));
    EXPECT_TRUE(track.at(2));
    EXPECT_FALSE(track.at(3)) << "no row selected";

    // Before a mode is set both import entries are offered. Once the sound is in long WAV mode,
    // entry 1 is disabled and only entry 2 can add tracks.
    main->trackImportMode = DrumImporter::TrackImportMode::longWav;
    track = itemsOf(main->getMenuForIndex(1, {}));
    EXPECT_FALSE(track.at(1));
    EXPECT_TRUE(track.at(2));

    main->soundLoading = true;
    track = itemsOf(main->getMenuForIndex(1, {}));
    EXPECT_FALSE(track.at(2)) << "not while a sound loads";
}

TEST(MainComponent, CommandKeysRunTheCommandOfTheShownView)
{
    struct Case
    {
        const char* view;
        int key;
        int modifiers;
        bool consumed;
        const char* boxTitle;        // empty: no command ran
        bool showsWorkspace = false; // New Sound shows the chopping workspace, emptied, instead of a box
        bool opensChooser = false;   // Save Sound of a sound never saved asks for its file
        bool opensDraft = false;     // New Kit opens a new draft
    };
    // JUCE maps commandModifier to Ctrl on Windows and Linux and to the Command key on macOS, so
    // the cases hold for either.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    // The same key means different things by view: Ctrl + S saves the kit or the sound, and is
    // left unconsumed when neither view is shown. Extra modifiers must not match a plain shortcut,
    // hence the Shift and Alt cases, while a lower-case 'n' must work like 'N'.
    const Case cases[] = {
        {"kit", 'S', ctrl, true, "Cannot save kit"}, // Save Kit ran: the kit file is not there
        {"sound", 'S', ctrl, true, "", false, true},
        {"none", 'S', ctrl, false, ""},
        {"sound", 'S', ctrl | shift, false, ""},
        {"kit", 'N', ctrl | juce::ModifierKeys::altModifier, false, ""},
        {"kit", 'n', ctrl, true, "", false, false, true},
        {"sound", 'N', ctrl | shift, true, "", true},
        {"kit", '.', ctrl, true, ""},
        {"kit", 'D', ctrl | shift, true, ""},
        {"kit", 'E', ctrl, true, "Cannot export kit"}, // no kit document is loaded
    };
    for (const auto& c : cases)
    {
        auto main = std::make_shared<MainComponent>();
        const juce::String view = c.view;
        // For "none" the component stays as constructed, with neither view visible.
        if (view != "none")
            main->showKitEditor(view == "kit");
        main->currentKitPath = "/kits/Rock/Rock.k-studio-kit";
        const bool consumed = main->keyPressed(juce::KeyPress(c.key, juce::ModifierKeys(c.modifiers), 0), main.get());
        EXPECT_EQ(consumed, c.consumed) << c.view << " key " << static_cast<char>(c.key);

        if (c.showsWorkspace)
        {
            EXPECT_TRUE(main->tracksView.isVisible());
            continue;
        }
        // Boxes and choosers may need queued messages to appear. Cases that expect neither wait
        // just as long, so that one opened by mistake would be noticed.
        kovani::test::pumpMessagesFor(std::chrono::milliseconds(30));
        EXPECT_EQ(main->fileChooser != nullptr, c.opensChooser) << c.view << " key " << c.key;
        auto* box = main->messageBox.getWindow();
        EXPECT_EQ(box != nullptr ? box->getName() : juce::String(), c.boxTitle) << c.view << " key " << c.key;
        if (c.opensDraft)
        {
            EXPECT_EQ(main->currentKitPath.filename(), "Untitled Kit.k-studio-kit");
            // The component gives up its lock before the draft is deleted. The drafts folder lies
            // beside the settings file and outlives the component, so it is removed here.
            main->draftLock.reset();
            std::filesystem::remove_all(Settings::getInstance().configPath.parent_path() / "drafts");
        }
    }
}

TEST(MainComponent, ShortcutTextsNameTheKeysToPress)
{
    const auto& commands = MainComponent::fileCommands;
    // The numbers are positions in the command table; inserting or moving a command there means
    // adjusting them.
    EXPECT_EQ(formatShortcutKey(commands[4]), "Ctrl + Shift + S");
    EXPECT_EQ(formatShortcutKey(commands[9]), "Ctrl + .");
    EXPECT_EQ(formatShortcutKey(commands[15]), "Ctrl + ,");
}

TEST(ShortcutsComponent, ListsEveryCommandAndGesture)
{
    ShortcutsComponent shortcuts;
    shortcuts.setSize(620, 460);
    // The count includes section headings, which are rows with an empty key text, such as row 0.
    ASSERT_EQ(shortcuts.getNumRows(), 43);
    EXPECT_EQ(shortcuts.rows[0], std::make_pair(juce::String("File"), juce::String()));
    // Rows 14 and 4, and likewise 15 and 7, must show the same keys although they are separate
    // entries.
    EXPECT_EQ(shortcuts.rows[14].second, shortcuts.rows[4].second);
    EXPECT_EQ(shortcuts.rows[15].second, shortcuts.rows[7].second);
    EXPECT_EQ(shortcuts.rows[17], std::make_pair(juce::String("Quit"), juce::String("Ctrl + Q")));
    // The last row, 43 - 1 = 42, shows that an action without a key is still listed, with a dash
    // in place of the key.
    EXPECT_EQ(shortcuts.rows[42],
              std::make_pair(juce::String("Move selected cut to previous RR group"), juce::String("-")));
    EXPECT_EQ(shortcuts.listBox.getBounds(), juce::Rectangle<int>(10, 10, 600, 440));
#if !JUCE_MAC
    // Ctrl + N is New Kit: the cut steps have keys of their own, which the window names.
    auto keyOf = [&](const juce::String& action)
    {
        for (const auto& [name, key] : shortcuts.rows)
            if (name == action)
                return key;
        // An unknown action yields an empty text, so a renamed row fails the comparison below.
        return juce::String();
    };
    EXPECT_EQ(keyOf("Go to next cut"), "Alt + N");
    EXPECT_EQ(keyOf("Go to previous cut"), "Alt + P");
    EXPECT_EQ(keyOf("New Kit"), "Ctrl + N");
#endif
    kovani::test::writeSnapshot(shortcuts, "shortcuts-window");
}

TEST(MainComponent, ANewerMessageBoxReplacesTheOlderOne)
{
    auto main = std::make_shared<MainComponent>();
    main->showMessageBox("first", "one", juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(shownBoxTitle(*main), "first");
    // A SafePointer becomes null when its component is deleted, which makes the replaced box's end
    // observable; a raw pointer would be left dangling.
    juce::Component::SafePointer<juce::AlertWindow> first = main->messageBox.getWindow();
    main->showMessageBox("second", "two", juce::MessageBoxIconType::WarningIcon);
    pumpMessagesUntil([&] { return first == nullptr; });
    EXPECT_EQ(first.getComponent(), nullptr);
    EXPECT_EQ(shownBoxTitle(*main), "second");
}

TEST(MainComponent, ASettingsSaveFailureIsShownNotThrown)
{
    auto main = std::make_shared<MainComponent>();
    auto& settings = Settings::getInstance();
    // A folder at the path of the settings file makes the save fail. Whatever is there goes first,
    // because create_directories cannot replace a file.
    std::filesystem::remove_all(settings.configPath);
    std::filesystem::create_directories(settings.configPath);
    EXPECT_FALSE(main->saveSettings());
    EXPECT_EQ(shownBoxTitle(*main), "Cannot save settings");
    // The settings object is shared by the whole process, so a folder left here would make later
    // saves fail too.
    std::filesystem::remove_all(settings.configPath);
}

TEST(MainWindow, RefusesToCloseWhileBusy)
{
    GuiAppApplication::MainWindow window("Kovani Studio (2.2.3)");
    EXPECT_EQ(window.getContentComponent(), window.mainComponent.get());
    EXPECT_EQ(window.getName(), "Kovani Studio (2.2.3)");
    EXPECT_EQ(window.getWidth(), 1280);
    EXPECT_EQ(window.getHeight(), 716);
    window.mainComponent->busy = true;
    // While busy, the request must leave closing unset and explain itself in a box.
    window.requestClose();
    EXPECT_FALSE(window.closing);
    EXPECT_EQ(shownBoxTitle(*window.mainComponent), "Studio is busy");
    kovani::test::writeSnapshot(window, "main-window");
}
// Every error a box shows is in the log too, at error level; other boxes are not.
TEST(MainWindow, ErrorBoxesAreLogged)
{
    GuiAppApplication::MainWindow window("Kovani Studio (2.2.3)");
    auto& main = *window.mainComponent;
    main.showMessageBox("Kit transfer failed", "kovani did not confirm the completed kit.",
                        juce::MessageBoxIconType::WarningIcon);
    main.showMessageBox("Kit sent to kovani", "Rock is on kovani.", juce::MessageBoxIconType::InfoIcon);
    // Errors from the kit editor arrive through this callback rather than showMessageBox, and they
    // have to reach the log in the same "title: message" form.
    main.kitComponent.onError("Cannot add instrument", "The sound file is missing.");
    EXPECT_TRUE(kovani::test::logContains("[error]: Kit transfer failed: kovani did not confirm the completed kit."));
    EXPECT_TRUE(kovani::test::logContains("[error]: Cannot add instrument: The sound file is missing."));
    EXPECT_FALSE(kovani::test::logContains("Kit sent to kovani"));

    // The audio settings dialog's own box, when the settings cannot be saved.
    auto& settings = Settings::getInstance();
    // The settings file is blocked by a folder again, this time so that applying the audio
    // settings fails.
    std::filesystem::remove_all(settings.configPath);
    std::filesystem::create_directories(settings.configPath);
    main.menuItemSelected(1015, 0);
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return (dialog = kovani::test::findWindow<juce::DialogWindow>("Audio Settings")); }));
    // triggerClick() only posts the click, so its effect is awaited through the log in the next
    // step.
    kovani::test::findById<juce::TextButton>(*dialog, "applySettings")->triggerClick();
    EXPECT_TRUE(pumpMessagesUntil([&] { return kovani::test::logContains("[error]: Audio settings: "); }));
    delete dialog;
    // The box would stay modal over the windows of the tests that follow.
    ASSERT_TRUE(pumpMessagesUntil([] { return kovani::test::findWindow<juce::AlertWindow>("Audio settings"); }));
    delete kovani::test::findWindow<juce::AlertWindow>("Audio settings");
    std::filesystem::remove_all(settings.configPath);
}
} // namespace
