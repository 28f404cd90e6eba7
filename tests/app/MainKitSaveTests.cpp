#include <gtest/gtest.h>

#include "DocumentWindow.h"
#include "app/KitSavePanel.h"
#include "app/Settings.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"
#include "sound/SoundFixtures.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

namespace fs = std::filesystem;
using namespace kovani::test;

namespace
{
using KitSave = DocumentWindowTest;

juce::DialogWindow* waitForDialog(const juce::String& title)
{
    juce::DialogWindow* dialog = nullptr;
    pumpMessagesUntil([&] { return (dialog = findWindow<juce::DialogWindow>(title)) != nullptr; });
    return dialog;
}

// The panel of the "Save Kit As" window once it shows; null when none came.
kovani::studio::KitSavePanel* waitForSavePanel()
{
    auto* dialog = waitForDialog("Save Kit As");
    return dialog == nullptr ? nullptr : findById<kovani::studio::KitSavePanel>(*dialog, "kit-save-panel");
}

std::string instrumentsOf(const fs::path& kitFile)
{
    const auto kit = kitdocument::readJsonFile(kitFile);
    return kitdocument::serializeJson(kit["instruments"], kitFile.filename().string());
}

// New Kit, an instrument added, Save Kit As through the panel into a folder: the
// new kit folder opens in place of the draft, which is deleted, and reopening the
// saved kit shows what was edited.
TEST_F(KitSave, NewKitEditedAndSavedAsAFolderReopensTheSame)
{
    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main().currentKitPath.empty(); }));
    const auto draft = main().currentKitPath;
    writeSoundProject(draft.parent_path() / "snare.k-studio", "snare");
    ASSERT_TRUE(main().kitComponent.addSoundAsInstrument(draft.parent_path() / "snare.k-studio"));
    const auto edited = instrumentsOf(draft);

    ASSERT_TRUE(pressKey(
        main(), juce::KeyPress('S', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    auto* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->folderEditor.getText(), juce::String(kits.string())) << "starts in the remembered kit folder";
    EXPECT_TRUE(panel->nameEditor.hasKeyboardFocus(false));
    typeText(*panel, "Rock Live");
    EXPECT_EQ(panel->statusLabel.getText(), "Creates Rock Live/Rock Live.k-studio-kit");
    writeSnapshot(*panel, "kit-save-panel");
    clickButton(*panel, "Save");

    const auto saved = kits / "Rock Live" / "Rock Live.k-studio-kit";
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == saved; }, std::chrono::seconds(20)));
    EXPECT_FALSE(main().kitSaveRunning);
    EXPECT_FALSE(main().busy);
    EXPECT_EQ(main().draftLock, nullptr) << "a kit folder takes no draft lock";
    EXPECT_FALSE(fs::exists(draft.parent_path())) << "the draft is discarded once the saved kit is open";
    EXPECT_EQ(Settings::getInstance().lastKitFolder, kits.string());
    EXPECT_TRUE(fs::is_regular_file(kits / "Rock Live" / "snare.k-studio"));
    EXPECT_TRUE(fs::is_regular_file(kits / "Rock Live" / "snare-hit.wav"));
    EXPECT_FALSE(fs::exists(kits / "Rock Live" / ".kovani-draft.json"));

    // Reopened in a fresh window, the kit shows the edited instrument.
    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    main().loadKit(saved);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == saved; }));
    EXPECT_EQ(instrumentsOf(saved), edited);
    ASSERT_EQ(main().kitComponent.soundComponents.size(), 1u);
    EXPECT_EQ(main().kitComponent.soundComponents[0]->resolvedSoundPath, kits / "Rock Live" / "snare.k-studio");
}

// Save Kit on a kit in its own folder writes it in place without a dialog.
TEST_F(KitSave, SaveKitOfAKitFolderWritesInPlace)
{
    const auto kitFile = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    std::optional<bool> done;
    main().saveKitButtonClicked(
        false, [&](bool saved) { done = saved; }, true);
    EXPECT_EQ(done, std::optional<bool>(true));
    EXPECT_EQ(main().openDialog.getComponent(), nullptr);
    EXPECT_NE(readFile(kitFile).find("studioId"), std::string::npos) << "identities written";
}

// The dialog of a kit folder starts in the folder that holds it; a name taken
// meanwhile is caught by the panel when Save is pressed, and the dialog stays.
TEST_F(KitSave, SaveAsStartsBesideTheKitAndCatchesANameTakenMeanwhile)
{
    const auto kitFile = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    std::optional<bool> done;
    main().saveKitButtonClicked(
        true, [&](bool saved) { done = saved; }, true);
    auto* dialog = waitForDialog("Save Kit As");
    ASSERT_NE(dialog, nullptr);
    auto* panel = findById<kovani::studio::KitSavePanel>(*dialog, "kit-save-panel");
    EXPECT_EQ(panel->parentFolder.getFullPathName(), juce::String(kits.string()));
    EXPECT_EQ(panel->nameEditor.getText(), "Jazz");
    EXPECT_FALSE(panel->confirmButton.isEnabled()) << "Jazz exists there";
    typeText(*panel, "Jazz Trio");
    ASSERT_TRUE(panel->confirmButton.isEnabled());
    fs::create_directory(kits / "Jazz Trio");
    clickButton(*panel, "Save");
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_EQ(panel->statusLabel.getText(), "A file or folder with this kit name already exists here.");
    EXPECT_EQ(findWindow<juce::DialogWindow>("Save Kit As"), dialog);
    EXPECT_FALSE(done.has_value());

    // While the dialog is open a second save is refused silently.
    std::optional<bool> second;
    main().saveKitButtonClicked(
        true, [&](bool saved) { second = saved; }, true);
    EXPECT_EQ(second, std::optional<bool>(false));

    ASSERT_TRUE(pressKey(panel->nameEditor, juce::KeyPress(juce::KeyPress::escapeKey)));
    pumpMessagesFor(std::chrono::milliseconds(30));
    ASSERT_TRUE(pumpMessagesUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(*done);
    EXPECT_EQ(main().currentKitPath, kitFile);
}

// A new kit made while a kit folder was open is proposed beside that kit, not in
// its folder, which opening it remembered.
TEST_F(KitSave, ANewKitIsProposedBesideTheKitOpenBefore)
{
    const auto jazz = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(jazz);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == jazz; }));
    ASSERT_EQ(Settings::getInstance().lastKitFolder, (kits / "Jazz").string());

    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath.filename() == kitdocument::draftKitFileName; }));
    ASSERT_TRUE(pressKey(
        main(), juce::KeyPress('S', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    auto* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->folderEditor.getText(), juce::String(kits.string()));
    EXPECT_EQ(panel->parentFolder.getFullPathName(), juce::String(kits.string()));
    ASSERT_TRUE(pressKey(panel->nameEditor, juce::KeyPress(juce::KeyPress::escapeKey)));
    ASSERT_TRUE(pumpMessagesUntil([&] { return findWindow<juce::DialogWindow>("Save Kit As") == nullptr; }));
}

// While a kit is being saved the window is busy: menus show only "Saving kit...",
// keys do nothing, the strip counts the percent, and closing or changing the kit
// is refused with "Studio is busy".
TEST_F(KitSave, StudioIsBusyWhileAKitIsSaved)
{
    const auto kitFile = writeKitFolder(kits / "Big", "Big", 0);
    // A sound of 40 takes of 4 MB: enough that the save outlasts a few turns of the message loop.
    std::string takes;
    for (int i = 0; i < 40; ++i)
    {
        const auto take = "take-" + std::to_string(i) + ".wav";
        writeFile(kits / "Big" / "Sounds" / take, std::string(std::size_t(4) << 20, 'x'));
        takes += (i == 0 ? "\"" : ", \"") + take + "\"";
    }
    writeFile(kits / "Big" / "Sounds" / "big.k-studio", R"({"name": "big", "audioFiles": [[)" + takes + "]]}");
    writeFile(kitFile, R"({"name": "Big", "instruments": [{"name": "Pad", "articulations": [
        {"soundPath": "Sounds/big.k-studio", "mapping": ""}]}]})");
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));

    main().menuItemSelected(1004, 0);
    auto* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    typeText(*panel, "Big Copy");
    clickButton(*panel, "Save");
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().kitSaveRunning; }, std::chrono::seconds(20)));

    EXPECT_TRUE(main().busy);
    EXPECT_TRUE(main().getProgressText().startsWith("saving kit ... ")) << main().getProgressText();
    const auto menu = main().getMenuForIndex(0, "File");
    juce::PopupMenu::MenuItemIterator items(menu);
    ASSERT_TRUE(items.next());
    EXPECT_EQ(items.getItem().text, "Saving kit...");
    EXPECT_FALSE(items.getItem().isEnabled);
    EXPECT_FALSE(items.next());
    EXPECT_TRUE(pressKey(main(), juce::KeyPress('n', juce::ModifierKeys::commandModifier, 0)));

    bool cancelled = false;
    main().promptToLeaveCurrentProject([] { FAIL() << "left the kit while it was saved"; }, [&] { cancelled = true; });
    EXPECT_TRUE(cancelled);
    auto* busy = waitForMessage(main(), "Studio is busy");
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(main().messageBox.getMessage(),
              "Wait for the current operation to finish before saving or changing the kit.");
    writeSnapshot(*busy, "studio-is-busy");

    ASSERT_TRUE(waitForKitSave(main()));
    EXPECT_EQ(main().currentKitPath, kits / "Big Copy" / "Big Copy.k-studio-kit");
    EXPECT_EQ(main().getProgressText(), "");
    EXPECT_TRUE(main().kitComponent.isEnabled());
}

// A failed save leaves the working kit open and unchanged and says why.
TEST_F(KitSave, AFailedSaveKeepsTheWorkingKit)
{
    const auto kitFile = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    std::optional<bool> done;
    // The chosen folder went away between the dialog and the save.
    main().publishKit(
        "Jazz Copy", juce::File((kits / "gone").string()), [&](bool saved) { done = saved; }, false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return done.has_value(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(*done);
    EXPECT_FALSE(fs::exists(kits / "gone"));
    EXPECT_NE(waitForMessage(main(), "Cannot save kit"), nullptr);
    EXPECT_EQ(main().currentKitPath, kitFile);
    EXPECT_FALSE(main().busy);
}
// The settings file cannot be written when the saved kit opens: the kit is saved
// and open all the same, and the user is told that the folder was not remembered.
TEST_F(KitSave, ASettingsFileThatCannotBeWrittenIsReportedAfterTheSave)
{
    const auto kitFile = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    const auto config = Settings::getInstance().configPath;
    const OnExit restore(
        [&]
        {
            fs::remove_all(config);
            writeFile(config, "{}");
        });
    fs::remove(config);
    fs::create_directory(config); // a folder where the file belongs
    std::optional<bool> done;
    main().publishKit(
        "Jazz Copy", juce::File(kits.string()), [&](bool saved) { done = saved; }, false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return done.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(*done);
    EXPECT_EQ(main().currentKitPath, kits / "Jazz Copy" / "Jazz Copy.k-studio-kit");
    EXPECT_NE(waitForMessage(main(), "Cannot save settings"), nullptr);
}

// A sound of the kit edited in the workspace whose project can no longer be
// written: neither Save Kit nor a save as a new folder writes anything of the kit.
TEST_F(KitSave, ASoundThatCannotBeSavedStopsTheKitSave)
{
    const auto kitFile = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    // The kit's sound as a loadable project of one long take.
    const auto soundFile = kits / "Jazz" / "Sounds" / "sound-0.k-studio";
    const auto take = soundFile.parent_path() / "take.wav";
    writeWav(take, longTake(1, 44100, {{4410, 0.8f}}, 1000.0));
    {
        DrumImporter sound(false);
        sound.addTrack(fileUrls({take}), DrumImporter::TrackImportMode::longWav, {});
        sound.name = "sound-0";
        sound.projectFolder = soundFile.parent_path().string();
        sound.projectPath = soundFile.string();
        ASSERT_TRUE(sound.save());
    }
    main().openKitSound(soundFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentSoundPath == soundFile && !main().soundLoading; }));
    main().importer->name = "Renamed";
    ASSERT_TRUE(main().importer->hasUnsavedChanges());
    // A folder where the project file belongs: the sound's own save fails.
    fs::remove(soundFile);
    fs::create_directory(soundFile);
    const auto kitBefore = readFile(kitFile);

    std::optional<bool> done;
    main().saveKitButtonClicked(
        false, [&](bool saved) { done = saved; }, true);
    EXPECT_EQ(done, std::optional<bool>(false));
    ASSERT_NE(waitForMessage(main(), "Cannot save kit"), nullptr);
    EXPECT_EQ(main().messageBox.getMessage(), "The open sound could not be saved.");
    EXPECT_EQ(readFile(kitFile), kitBefore);

    done.reset();
    main().publishKit(
        "Jazz Copy", juce::File(kits.string()), [&](bool saved) { done = saved; }, true);
    ASSERT_TRUE(pumpMessagesUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(*done);
    EXPECT_FALSE(fs::exists(kits / "Jazz Copy"));
    EXPECT_EQ(readFile(kitFile), kitBefore);
    EXPECT_EQ(main().currentKitPath, kitFile);
    EXPECT_FALSE(main().busy);
}
} // namespace
