// Opening and saving documents through the real main window: Load Sound, Save
// Sound, Load Kit with their choosers (JUCE's own file browser), the unsaved-changes
// prompt, kits of the older format and drafts open twice.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "sound/SoundFixtures.h"
#include "style/StudioPalette.h"
#include "support/ComponentSearch.h"
#include "support/Errors.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

namespace maindocuments
{
using namespace kovani::test;
namespace fs = std::filesystem;

juce::FileChooserDialogBox* shownChooser(std::chrono::milliseconds wait = std::chrono::seconds(20))
{
    return shownOnDesktop<juce::FileChooserDialogBox>({}, wait);
}

void click(juce::Button& button)
{
    clickAt(button, button.getLocalBounds().getCentre());
    pumpMessagesFor(std::chrono::milliseconds(30));
}

// Types the file name into the chooser's name box and presses its action button.
void chooseFile(const juce::String& title, const juce::String& name, const juce::String& action,
                const juce::String& snapshot = {})
{
    auto* dialog = shownChooser();
    ASSERT_NE(dialog, nullptr) << title;
    EXPECT_EQ(dialog->getName(), title);
    auto* nameBox = findBelow<juce::TextEditor>(*dialog);
    ASSERT_NE(nameBox, nullptr);
    nameBox->setText(name, true);
    auto* button = findButton(*dialog, action);
    ASSERT_NE(button, nullptr);
    // The browser hears of the typed name through a posted message.
    ASSERT_TRUE(pumpMessagesUntil([&] { return button->isEnabled(); }, std::chrono::seconds(20)));
    if (snapshot.isNotEmpty())
        writeSnapshot(*dialog, snapshot);
    click(*button);
}

// In a chooser that takes several files the name box is read-only: the user picks
// the file in the list, once the folder's scan has listed it.
void chooseListedFile(const juce::String& title, const juce::String& name, const juce::String& action)
{
    auto* dialog = shownChooser();
    ASSERT_NE(dialog, nullptr) << title;
    EXPECT_EQ(dialog->getName(), title);
    auto* browser = findBelow<juce::FileBrowserComponent>(*dialog);
    auto* list = findBelow<juce::FileListComponent>(*dialog);
    ASSERT_TRUE(browser != nullptr && list != nullptr);
    const auto file = browser->getRoot().getChildFile(name);
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            list->setSelectedFile(file);
            return list->getNumSelectedFiles() == 1 && list->getSelectedFile(0) == file;
        },
        std::chrono::seconds(20)));
    auto* button = findButton(*dialog, action);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return button->isEnabled(); }, std::chrono::seconds(20)));
    click(*button);
}

void cancelChooser()
{
    auto* dialog = shownChooser();
    ASSERT_NE(dialog, nullptr);
    auto* cancel = findButton(*dialog, "Cancel");
    ASSERT_NE(cancel, nullptr);
    click(*cancel);
    EXPECT_TRUE(pumpMessagesUntil([] { return shownChooser(std::chrono::milliseconds(0)) == nullptr; }));
}

// A sound project of one long take, written as a user's earlier save left it.
void writeSoundProject(const fs::path& project, float peak = 0.8f, int seconds = 1)
{
    const auto take = project.parent_path() / (project.stem().string() + ".wav");
    writeWav(take, longTake(1, 44100 * seconds, {{4410, peak}, {22050, peak / 2}}, 1000.0));
    DrumImporter sound(false);
    sound.addTrack(fileUrls({take}), DrumImporter::TrackImportMode::longWav, {});
    sound.name = project.stem().string();
    sound.projectFolder = project.parent_path().string();
    sound.projectPath = project.string();
    ASSERT_TRUE(sound.save());
}

class MainDocuments : public testing::Test
{
protected:
    void SetUp() override
    {
        auto& settings = Settings::getInstance();
        if (!fs::exists(settings.configPath))
            writeFile(settings.configPath, "{}");
        settings.lastSoundFolder = folder.path().string();
        settings.lastKitFolder = folder.path().string();
        main = std::make_shared<MainComponent>();
        main->setSize(1400, 900);
        main->addToDesktop(0);
        main->setVisible(true);
        main->newButtonClicked();
    }

    void TearDown() override
    {
        main->messageBox.close();
        main->promptBox.close();
        main->migrationBox.close();
        main->fileChooser.reset();
        main->removeFromDesktop();
        main.reset();
        Settings::getInstance().lastSoundFolder.clear();
        Settings::getInstance().lastKitFolder.clear();
    }

    juce::AlertWindow* shownPrompt(kovani::compat::ScopedMessageBox& holder)
    {
        pumpMessagesUntil([&] { return holder.getWindow() != nullptr; }, std::chrono::seconds(20));
        return holder.getWindow();
    }

    void answer(kovani::compat::ScopedMessageBox& holder, const juce::String& title, const juce::String& button,
                const juce::String& snapshot = {})
    {
        auto* box = shownPrompt(holder);
        ASSERT_NE(box, nullptr) << title;
        EXPECT_EQ(box->getName(), title);
        if (snapshot.isNotEmpty())
            writeSnapshot(*box, snapshot);
        auto* target = findButton(*box, button);
        ASSERT_NE(target, nullptr) << button;
        click(*target);
    }

    // The newest message box's title and text; closes it.
    std::pair<juce::String, juce::String> shownMessage()
    {
        pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }, std::chrono::seconds(20));
        auto* window = main->messageBox.getWindow();
        if (window == nullptr)
            return {};
        std::pair<juce::String, juce::String> shown{window->getName(), main->messageBox.getMessage()};
        main->messageBox.close();
        return shown;
    }

    void addTake(const std::string& name)
    {
        const auto take = folder / name;
        writeWav(take, longTake(1, 44100, {{4410, 0.7f}}, 1000.0));
        main->addChosenTracks(fileUrls({take}), DrumImporter::TrackImportMode::longWav);
        deliverPendingNotifications();
    }

    bool waitForLoad()
    {
        return pumpMessagesUntil([&] { return !main->soundLoading; }, std::chrono::seconds(10));
    }

    TempFolder folder;
    std::shared_ptr<MainComponent> main;
};

TEST_F(MainDocuments, SaveSoundThroughTheChooserThenLoadSoundReopensIt)
{
    addTake("take.wav");
    main->menuItemSelected(1013, 0); // Save Sound
    chooseFile("saving to file ...", "drum.wav", "Save", "documents-save-sound-chooser");

    const auto project = folder / "drum.k-studio";
    ASSERT_TRUE(fs::exists(project));
    EXPECT_FALSE(fs::exists(folder / "drum.wav"));
    EXPECT_EQ(main->currentSoundPath, project);
    EXPECT_EQ(main->importer->name, "drum");
    EXPECT_EQ(main->importer->projectPath, project.string());
    EXPECT_FALSE(main->importer->hasUnsavedChanges());
    const auto saved = main->importer->toProjectJson();

    main->newButtonClicked();
    EXPECT_EQ(main->promptBox.getWindow(), nullptr) << "a saved sound is left without a prompt";
    EXPECT_TRUE(main->currentSoundPath.empty());

    main->menuItemSelected(1012, 0); // Load Sound
    chooseFile("Choose a file to open...", "drum.k-studio", "Open", "documents-load-sound-chooser");
    ASSERT_TRUE(waitForLoad());
    deliverPendingNotifications();
    EXPECT_EQ(main->currentSoundPath, project);
    EXPECT_EQ(main->importer->toProjectJson(), saved);
    EXPECT_EQ(main->tracksView.getNumRows(), 1u);
    EXPECT_EQ(main->trackImportMode, DrumImporter::TrackImportMode::longWav);
    EXPECT_TRUE(main->tracksView.isVisible());
    EXPECT_TRUE(main->tracksView.titleLabel.getText().contains("drum"));
    writeSnapshot(*main, "documents-loaded-sound");

    // A second save writes in place, without a chooser.
    main->importer->transientAttack = 0.5;
    main->saveButtonClicked();
    EXPECT_EQ(shownChooser(std::chrono::milliseconds(200)), nullptr);
    EXPECT_NE(readFile(project), saved);
}

// The chooser warns only about the name it shows: "drum.wav" is written as
// "drum.k-studio", so an existing "drum.k-studio" is asked about, and the sound
// takes its new name only once it is written.
TEST_F(MainDocuments, TheFirstSaveAsksBeforeReplacingTheSoundProjectItWrites)
{
    const auto project = folder / "drum.k-studio";
    writeFile(project, "precious");
    addTake("take.wav");

    main->saveButtonClicked();
    chooseFile("saving to file ...", "drum.wav", "Save");
    answer(main->promptBox, "Replace sound?", "Cancel", "documents-replace-sound");
    EXPECT_EQ(readFile(project), "precious");
    EXPECT_TRUE(main->currentSoundPath.empty());
    EXPECT_TRUE(main->importer->projectPath.empty());
    EXPECT_TRUE(main->importer->name.empty());

    main->saveButtonClicked();
    chooseFile("saving to file ...", "drum.wav", "Save");
    answer(main->promptBox, "Replace sound?", "Replace");
    EXPECT_NE(readFile(project), "precious");
    EXPECT_EQ(main->currentSoundPath, project);
    EXPECT_EQ(main->importer->name, "drum");
}

// A save that fails keeps the sound without a file, so the next save asks again.
TEST_F(MainDocuments, AFailedFirstSaveKeepsTheSoundUnsaved)
{
    fs::create_directories(folder / "drum.k-studio");
    addTake("take.wav");
    bool result = true;
    main->saveCurrentProject([&](bool saved) { result = saved; });
    chooseFile("saving to file ...", "drum.wav", "Save");
    answer(main->promptBox, "Replace sound?", "Replace");
    EXPECT_FALSE(result);
    EXPECT_TRUE(main->currentSoundPath.empty());
    EXPECT_TRUE(main->importer->projectPath.empty());
    EXPECT_TRUE(main->importer->hasUnsavedChanges());
}

// Each answer of the unsaved-changes prompt, met through Load Sound.
TEST_F(MainDocuments, TheUnsavedChangesPromptGuardsLoadSound)
{
    writeSoundProject(folder / "other.k-studio");
    addTake("take.wav");
    ASSERT_TRUE(main->importer->hasUnsavedChanges());

    // Closing a chooser without a file keeps a draft the user chose to discard.
    main->chooseProjectToOpen();
    main->pendingDraftDiscard = folder / "draft";
    cancelChooser();
    EXPECT_TRUE(main->pendingDraftDiscard.empty());

    main->openButtonClicked();
    answer(main->promptBox, "Unsaved changes", "Cancel", "documents-unsaved-changes");
    EXPECT_EQ(shownChooser(std::chrono::milliseconds(200)), nullptr);
    EXPECT_EQ(main->tracksView.getNumRows(), 1u);

    // Save for a sound never saved shows the save chooser; cancelling it cancels all.
    main->openButtonClicked();
    answer(main->promptBox, "Unsaved changes", "Save");
    ASSERT_EQ(shownChooser()->getName(), "saving to file ...");
    cancelChooser();
    EXPECT_EQ(shownChooser(std::chrono::milliseconds(200)), nullptr);
    EXPECT_EQ(main->tracksView.getNumRows(), 1u);
    EXPECT_TRUE(main->importer->hasUnsavedChanges());

    // Save, then the open goes on.
    main->openButtonClicked();
    answer(main->promptBox, "Unsaved changes", "Save");
    chooseFile("saving to file ...", "mine", "Save");
    EXPECT_TRUE(fs::exists(folder / "mine.k-studio"));
    chooseFile("Choose a file to open...", "other.k-studio", "Open");
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(main->currentSoundPath, folder / "other.k-studio");

    // Don't Save drops the edits and goes on.
    main->importer->transientAttack = 0.25;
    ASSERT_TRUE(main->importer->hasUnsavedChanges());
    main->openButtonClicked();
    answer(main->promptBox, "Unsaved changes", "Don't Save");
    chooseFile("Choose a file to open...", "mine.k-studio", "Open");
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(main->currentSoundPath, folder / "mine.k-studio");
    EXPECT_NE(readFile(folder / "other.k-studio").find("other"), std::string::npos);
}

TEST_F(MainDocuments, LoadKitCompletesTheKitOnceAndShowsIt)
{
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    writeSoundProject(kitFile.parent_path() / "Kick" / "kick.k-studio");
    writeFile(kitFile, R"({"name": "Rock", "instruments": [
        {"articulations": [{"soundPath": "Kick/kick.k-studio", "color": "", "mapping": "Kick"}]},
        {"name": "Snare", "articulations": [{"soundPath": "snare.k-studio", "color": "", "mapping": "Snare"}]}]})");
    Settings::getInstance().lastKitFolder = kitFile.parent_path().string();
    addTake("take.wav");
    main->currentSoundPath.clear();

    main->menuItemSelected(1001, 0); // Load Kit
    answer(main->promptBox, "Unsaved changes", "Don't Save");
    chooseFile("Choose a kit to open...", "Rock.k-studio-kit", "Open", "documents-load-kit-chooser");

    ASSERT_TRUE(main->kitComponent.isVisible());
    EXPECT_EQ(main->currentKitPath, kitFile);
    EXPECT_EQ(main->currentKitName, "Rock");
    EXPECT_EQ(main->kitComponent.soundComponents.size(), 2u);
    EXPECT_EQ(main->tracksView.getNumRows(), 0u) << "opening a kit empties the sound workspace";
    EXPECT_EQ(Settings::getInstance().lastKitFolder, kitFile.parent_path().string());
    const auto completed = kitdocument::readJsonFile(kitFile);
    EXPECT_STREQ(completed["instruments"][0]["name"].GetString(), "kick");
    EXPECT_TRUE(completed["instruments"][1].HasMember("studioId"));
    EXPECT_TRUE(completed["instruments"][1].HasMember("imagePath"));
    writeSnapshot(*main, "documents-loaded-kit");

    // The second open finds nothing to complete and leaves the file as it is.
    const auto bytes = readFile(kitFile);
    const auto modified = fs::last_write_time(kitFile);
    main->loadKit(kitFile);
    EXPECT_EQ(readFile(kitFile), bytes);
    EXPECT_EQ(fs::last_write_time(kitFile), modified);

    // Failures leave the open kit as it was.
    struct Case
    {
        fs::path file;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {folder / "missing.k-studio-kit", "", "The kit file does not exist."},
        {folder / "broken.k-studio-kit", "{\"name\": ", "The kit file is not valid JSON."},
        {folder / "list.k-studio-kit", "[]", ""},
    };
    for (const auto& c : cases)
    {
        if (!c.bytes.empty())
            writeFile(c.file, c.bytes);
        main->loadKit(c.file);
        const auto [title, text] = shownMessage();
        EXPECT_EQ(title.toStdString(), "Cannot load: " + c.file.filename().string());
        if (!c.message.empty())
        {
            EXPECT_EQ(text.toStdString(), c.message);
        }
        EXPECT_EQ(main->currentKitPath, kitFile);
    }
}

// A kit reopened after a crash gives back what the killed runs left in and beside it,
// on a job thread once the kit shows; the user's own folders and what the kit
// references stay.
TEST_F(MainDocuments, ReopeningAKitAfterACrashClearsItsLeftovers)
{
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    writeSoundProject(kitFile.parent_path() / "Kick" / "kick.k-studio");
    writeFile(kitFile, R"({"name": "Rock", "instruments": [
        {"articulations": [{"soundPath": "Kick/kick.k-studio", "color": "", "mapping": "Kick"}]}]})");
    const auto killedSave = kitFile.parent_path() / ".Rock.k-studio-kit.tmp-0123456789ab";
    kovani::test::writeSaveTemporary(killedSave, "{\"half");
    // Shaped like a Save As's work folder, but nothing recorded it: the user's.
    const auto saveAsShaped = folder / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    writeFile(saveAsShaped / "Rock.k-studio-kit", "{}");
    // A kit capture killed on the way: its sound folder marked, nobody holding it.
    const auto killedCapture = kitFile.parent_path() / "Pad 1";
    writeFile(killedCapture / ".kovani-unfinished-capture", "A capture");
    writeFile(killedCapture / ".capture-tmp" / ".kovani-unfinished-capture", "A capture");
    writeFile(killedCapture / ".capture-tmp" / "001-Main" / "001-v127.wav", "RIFF");
    const auto usersOwn = kitFile.parent_path() / "Kick" / ".capture-tmp-2";
    writeFile(usersOwn / "mine.wav", "the user's");

    main->loadKit(kitFile);
    ASSERT_TRUE(main->kitComponent.isVisible());
    EXPECT_EQ(main->currentKitPath, kitFile);
    // A cancel would stop the clean-up between entries: it is awaited instead.
    const auto jobsDone = [&]
    {
        for (std::size_t i = 0; i < main->jobRunner.getNumJobs(); ++i)
            if (!main->jobRunner.getJob(i).done->load())
                return false;
        return true;
    };
    ASSERT_TRUE(pumpMessagesUntil(jobsDone, std::chrono::seconds(60)));
    main->jobRunner.cancelAndJoinAll();
    EXPECT_FALSE(fs::exists(killedSave));
    EXPECT_TRUE(fs::exists(saveAsShaped / "Rock.k-studio-kit"));
    EXPECT_FALSE(fs::exists(killedCapture));
    EXPECT_TRUE(fs::exists(usersOwn / "mine.wav")) << "the user's folder was removed";
    EXPECT_TRUE(fs::exists(kitFile.parent_path() / "Kick" / "kick.k-studio"));
}

TEST_F(MainDocuments, AnOlderKitIsConvertedAfterConfirmationWithItsBackupKept)
{
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    const std::string legacy = R"({"name": "Rock", "sounds": [{"path": "kick.k-studio", "color": "ffaa0000"},
        {"path": "snare.k-studio"}]})";
    writeFile(kitFile, legacy);
    writeFile(kitFile.parent_path() / "Rock.k-studio-kit.legacy.bak", "one");
    writeFile(kitFile.parent_path() / "Rock.k-studio-kit.legacy.2.bak", "two");
    const auto entries = [&]
    { return std::distance(fs::directory_iterator(kitFile.parent_path()), fs::directory_iterator()); };

    // The kit editor never opens it as it is.
    EXPECT_EQ(errorOf([&] { main->openKitDocument(kitFile); }), "This kit needs conversion before it can be opened");
    EXPECT_TRUE(main->currentKitPath.empty());

    // Cancel changes nothing.
    main->pendingDraftDiscard = folder / "pending";
    main->loadKit(kitFile);
    answer(main->migrationBox, "Convert kit format?", "Cancel", "documents-convert-kit");
    EXPECT_TRUE(main->pendingDraftDiscard.empty());
    EXPECT_EQ(readFile(kitFile), legacy);
    EXPECT_EQ(entries(), 3);
    EXPECT_TRUE(main->currentKitPath.empty());
    EXPECT_TRUE(main->tracksView.isVisible());

    // The file changed while the prompt was open: nothing is written.
    main->loadKit(kitFile);
    ASSERT_NE(shownPrompt(main->migrationBox), nullptr);
    writeFile(kitFile, legacy + "\n");
    answer(main->migrationBox, "Convert kit format?", "Convert");
    const auto [title, text] = shownMessage();
    EXPECT_EQ(title, "Cannot load: Rock.k-studio-kit");
    EXPECT_EQ(text, "The kit file changed while conversion was awaiting confirmation. Open it again to review the "
                    "latest version.");
    EXPECT_EQ(entries(), 3);

    // A second load closes the first prompt; an unsaved-changes prompt voids it too.
    main->loadKit(kitFile);
    juce::Component::SafePointer<juce::AlertWindow> first = shownPrompt(main->migrationBox);
    main->loadKit(kitFile);
    EXPECT_EQ(first.getComponent(), nullptr);
    ASSERT_NE(shownPrompt(main->migrationBox), nullptr);
    main->promptToSaveUnsavedChanges([] {}, {});
    EXPECT_EQ(main->migrationBox.getWindow(), nullptr);
    main->loadKit(kitFile);
    answer(main->migrationBox, "Convert kit format?", "Convert");

    EXPECT_EQ(readFile(kitFile.parent_path() / "Rock.k-studio-kit.legacy.3.bak"), legacy + "\n");
    EXPECT_EQ(readFile(kitFile.parent_path() / "Rock.k-studio-kit.legacy.bak"), "one");
    for (const auto& entry : fs::directory_iterator(kitFile.parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind(".kit-conversion-", 0), 0u) << "no work folder is left";
    const auto converted = kitdocument::readJsonFile(kitFile);
    ASSERT_TRUE(kitdocument::validate(converted));
    EXPECT_STREQ(converted["instruments"][0]["articulations"][0]["color"].GetString(), "ffaa0000");
    EXPECT_TRUE(converted["instruments"][1].HasMember("studioId")) << "completed when opened";
    EXPECT_EQ(main->currentKitPath, kitFile);
    EXPECT_TRUE(main->kitComponent.isVisible());
    EXPECT_EQ(main->kitComponent.soundComponents.size(), 2u);
}

// A draft is kept from being open twice by its lock; the same draft reached by
// another spelling of its path is the one already open, not a second opener.
TEST_F(MainDocuments, ADraftOpensOnceWhateverItsPathIsSpelled)
{
    const auto dataFolder = Settings::getInstance().configPath.parent_path();
    const auto id = juce::Uuid().toDashedString().toLowerCase().toStdString();
    const auto draft = kitdocument::draftRoot(dataFolder) / id / kitdocument::draftKitFileName;
    writeFile(draft.parent_path() / kitdocument::draftMarkerFileName,
              R"({"format": 1, "id": ")" + id + R"(", "kitFile": "Untitled Kit.k-studio-kit"})");
    writeFile(draft, R"({"name": "Untitled Kit", "instruments": []})");
    Settings::getInstance().lastKitFolder = "remembered";

    {
        auto otherWindow = kitdocument::acquireDraftLock(draft);
        ASSERT_NE(otherWindow, nullptr);
        main->loadKit(draft);
        EXPECT_EQ(shownMessage().second, "This unfinished kit is open in another Studio window.");
        EXPECT_TRUE(main->currentKitPath.empty());
    }

    main->loadKit(draft);
    ASSERT_EQ(main->currentKitPath, draft);
    ASSERT_NE(main->draftLock, nullptr);
    auto lock = main->draftLock;
    EXPECT_EQ(Settings::getInstance().lastKitFolder, "remembered") << "a draft never becomes the kit folder";

    main->loadKit(draft.parent_path() / ".." / id / "." / kitdocument::draftKitFileName);
    EXPECT_EQ(main->messageBox.getWindow(), nullptr) << main->messageBox.getMessage();
    EXPECT_EQ(main->draftLock, lock);
    lock.reset();

    // A sound from elsewhere closes the kit and releases the draft's lock.
    writeSoundProject(folder / "elsewhere.k-studio");
    main->loadChopping(folder / "elsewhere.k-studio", true);
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(main->currentKitPath.empty());
    EXPECT_EQ(main->draftLock, nullptr);
    EXPECT_NE(kitdocument::acquireDraftLock(draft), nullptr);
    Settings::getInstance().lastKitFolder.clear();
}

// Sounds of the kit keep it open, wherever below the kit's folder they lie; the
// kit editor's own open-sound action and the back button return to it.
TEST_F(MainDocuments, ASoundInsideTheKitFolderKeepsTheKit)
{
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    const auto snare = kitFile.parent_path() / "Snares" / "deep" / "snare.k-studio";
    writeSoundProject(snare);
    writeFile(kitFile, R"({"name": "Rock", "instruments": [{"name": "Snare",
        "articulations": [{"soundPath": "Snares/deep/snare.k-studio", "color": "", "mapping": ""}]}]})");
    main->loadKit(kitFile);
    ASSERT_EQ(main->currentKitPath, kitFile);

    main->loadChopping(snare, true);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(main->currentKitPath, kitFile);
    EXPECT_TRUE(main->tracksView.isVisible());
    EXPECT_TRUE(main->tracksView.kitBackButton.isVisible());
    writeSnapshot(*main, "documents-kit-sound");

    click(main->tracksView.kitBackButton);
    EXPECT_TRUE(main->kitComponent.isVisible());
    EXPECT_TRUE(main->currentSoundPath.empty());

    // The back button pressed while a sound of the kit still loads drops that load.
    const auto slow = kitFile.parent_path() / "slow.k-studio";
    writeSoundProject(slow, 0.8f, 60);
    main->loadChopping(slow, true);
    ASSERT_TRUE(main->soundLoading);
    main->showKitEditor(false);
    click(main->tracksView.kitBackButton);
    EXPECT_FALSE(main->soundLoading);
    EXPECT_TRUE(main->kitComponent.isVisible());
    pumpMessagesFor(std::chrono::milliseconds(1500));
    EXPECT_TRUE(main->currentSoundPath.empty());
    EXPECT_TRUE(main->kitComponent.isVisible());

    main->kitComponent.onOpenSound(snare);
    EXPECT_TRUE(main->tracksView.isVisible());
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(main->currentSoundPath, snare);
    EXPECT_EQ(main->currentKitPath, kitFile);
}

// The user opens a kit's sound from the kit editor: a pad click shows its
// articulations, a double click on one opens its sound in the workspace, and the
// kit stays open behind it.
TEST_F(MainDocuments, ADoubleClickedArticulationOpensItsSoundWithTheKitBehindIt)
{
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    const auto snare = kitFile.parent_path() / "Sounds" / "snare.k-studio";
    writeSoundProject(snare);
    writeFile(kitFile, R"({"name": "Rock", "instruments": [{"name": "Snare",
        "articulations": [{"soundPath": "Sounds/snare.k-studio", "color": "", "mapping": ""}]}]})");
    main->loadKit(kitFile);
    ASSERT_EQ(main->currentKitPath, kitFile);
    auto& kit = main->kitComponent;
    ASSERT_EQ(kit.soundComponents.size(), 1u);

    clickAt(*kit.soundComponents[0], {20, 20});
    ASSERT_TRUE(pumpMessagesUntil([&] { return kit.articulationPanel.ready && !kit.articulationPanel.rows.empty(); }));
    auto& row = *kit.articulationPanel.rows[0];
    doubleClickAt(row, {40, 20});
    ASSERT_TRUE(main->soundLoading || main->currentSoundPath == snare);
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(main->tracksView.isVisible());
    EXPECT_EQ(main->currentSoundPath, snare);
    EXPECT_EQ(main->currentKitPath, kitFile);
    EXPECT_TRUE(main->tracksView.kitBackButton.isVisible());
}

// A load started while another runs wins, even when the first one ends later.
TEST_F(MainDocuments, ALaterSoundLoadDropsTheEarlierOne)
{
    const auto slow = folder / "slow.k-studio";
    const auto quick = folder / "quick.k-studio";
    writeSoundProject(slow, 0.8f, 60);
    writeSoundProject(quick);

    main->loadChopping(slow, true);
    EXPECT_TRUE(main->soundLoading);
    EXPECT_EQ(main->getProgressText(), "loading waveform ... ");
    EXPECT_TRUE(main->getProgressBar().isVisible());
    writeSnapshot(*main, "documents-loading-sound");
    main->loadChopping(quick, true);
    ASSERT_TRUE(waitForLoad());
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_EQ(main->currentSoundPath, quick);
    EXPECT_EQ(main->importer->projectPath, quick.string());
    EXPECT_EQ(main->getProgressText(), "");

    // Only the exact kit extension goes to the kit loader.
    writeFile(folder / "Loud.K-STUDIO-KIT", R"({"name": "Loud", "instruments": []})");
    main->chooseProjectToOpen();
    chooseFile("Choose a file to open...", "Loud.K-STUDIO-KIT", "Open");
    EXPECT_TRUE(main->currentKitPath.empty());
    EXPECT_EQ(shownMessage().first, "Cannot load: Loud.K-STUDIO-KIT");

    // A broken file never starts a load and keeps the sound.
    writeFile(folder / "empty.k-studio", "");
    main->loadChopping(folder / "empty.k-studio", true);
    const auto [title, text] = shownMessage();
    EXPECT_EQ(title, "Cannot load: empty.k-studio");
    EXPECT_EQ(text, "sound file is missing or empty");
    EXPECT_FALSE(main->soundLoading);
    EXPECT_EQ(main->currentSoundPath, quick);
}
} // namespace maindocuments

namespace maindocuments
{
// The remembered folder cannot be written: the user is told, and the kit or sound
// opens all the same.
TEST_F(MainDocuments, SettingsThatCannotBeSavedAreReportedAndTheOpenGoesOn)
{
    const auto config = Settings::getInstance().configPath;
    const auto kept = readFile(config);
    const OnExit restore(
        [&]
        {
            fs::remove_all(config);
            writeFile(config, kept);
        });
    fs::remove(config);
    fs::create_directories(config / "in-the-way");
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    writeFile(kitFile, R"({"name": "Rock", "instruments": []})");
    writeSoundProject(folder / "Sounds" / "kick.k-studio");

    main->loadKit(kitFile);
    EXPECT_EQ(main->currentKitPath, kitFile);
    EXPECT_EQ(shownMessage().first, "Cannot save settings");

    main->loadChopping(folder / "Sounds" / "kick.k-studio", true);
    EXPECT_EQ(shownMessage().first, "Cannot save settings");
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(main->currentSoundPath, folder / "Sounds" / "kick.k-studio");
}
} // namespace maindocuments

namespace maindocuments
{
// A long take added to a loaded sound with cuts joins those cuts, as a reload of the
// saved sound would give it, and the sound exports both tracks. A sound whose tracks
// still disagree is reported as a failed export, not as a finished one.
TEST_F(MainDocuments, ALongTakeAddedToACutSoundTakesItsCutsAndExports)
{
    const std::vector<TakeHit> hits{{4410, 0.8f}, {22050, 0.4f}, {33075, 0.6f}};
    const auto top = folder / "snare-top.wav";
    const auto bottom = folder / "snare-bottom.wav";
    writeWav(top, longTake(1, 44100, hits, 1000.0));
    writeWav(bottom, longTake(1, 44100, hits, 1000.0));
    {
        std::vector<Track::Chop> cuts(3);
        for (std::size_t i = 0; i < hits.size(); ++i)
            cuts[i].start = hits[i].position;
        cuts[1].active = false;
        DrumImporter sound(false);
        sound.addTrack(fileUrls({top}), DrumImporter::TrackImportMode::longWav, cuts);
        sound.name = "snare";
        sound.projectFolder = folder.path().string();
        sound.projectPath = (folder / "snare.k-studio").string();
        ASSERT_TRUE(sound.save());
    }

    main->menuItemSelected(1012, 0); // Load Sound
    chooseFile("Choose a file to open...", "snare.k-studio", "Open");
    ASSERT_TRUE(waitForLoad());
    deliverPendingNotifications();
    main->menuItemSelected(2, 0); // Track > Add Long WAV
    chooseListedFile("Choose long WAVs...", "snare-bottom.wav", "Open");
    deliverPendingNotifications();

    const auto& tracks = *main->importer->tracks;
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(main->tracksView.getNumRows(), 2u);
    const auto cutsOf = [](const Track& track)
    {
        std::vector<std::pair<int, bool>> cuts;
        for (const auto& [start, chop] : *track.chops)
            cuts.emplace_back(start, chop->active);
        return cuts;
    };
    EXPECT_EQ(cutsOf(*tracks[1]), (std::vector<std::pair<int, bool>>{{4410, true}, {22050, false}, {33075, true}}));
    EXPECT_EQ(cutsOf(*tracks[1]), cutsOf(*tracks[0]));
    ASSERT_NE(main->importer->fatSamples, nullptr);
    EXPECT_EQ(main->importer->fatSamples->size(), 3u) << "the hits are recalculated with both tracks";

    main->exportButtonClicked();
    chooseFile("Exporting to file ...", "both", "Save");
    EXPECT_EQ(shownMessage(), std::make_pair(juce::String("Export finished"),
                                             "Saved to:\n" + juce::String((folder / "both.sound-zip").string()) +
                                                 "\n\n2 samples were produced. "));
    EXPECT_TRUE(fs::exists(folder / "both.sound-zip"));

    // Tracks that do not agree on their hits: nothing is written, and the box says why.
    (*main->importer->tracks)[1]->chops = std::make_shared<Track::ChopMap>();
    main->exportButtonClicked();
    chooseFile("Exporting to file ...", "broken", "Save");
    const auto [title, text] = shownMessage();
    EXPECT_EQ(title, "Export failed");
    EXPECT_TRUE(text.startsWith("Nothing was exported: the tracks of this sound do not have the same number of "
                                "active cuts."))
        << text;
    EXPECT_FALSE(fs::exists(folder / "broken.sound-zip"));
}

// Pads whose sound projects are not on disk are marked as the kit opens; pads whose
// sounds are there, and empty instruments, are not.
TEST_F(MainDocuments, AKitWithMissingSoundsMarksTheirPadsWhenItOpens)
{
    const auto kitFile = folder / "Rock" / "Rock.k-studio-kit";
    writeSoundProject(kitFile.parent_path() / "Kick" / "kick.k-studio");
    fs::create_directories(kitFile.parent_path() / "Snare" / "snare.k-studio"); // a folder, not a sound
    writeFile(kitFile, R"({"name": "Rock", "instruments": [
        {"name": "Kick", "articulations": [{"soundPath": "Kick/kick.k-studio", "mapping": "Kick"}]},
        {"name": "Tom", "articulations": [{"soundPath": "Toms/tom.k-studio", "mapping": "Tom"}]},
        {"name": "Snare", "articulations": [{"soundPath": "Snare/snare.k-studio", "mapping": "Snare"},
                                            {"soundPath": "Kick/kick.k-studio", "mapping": "Snare Rim"},
                                            {"soundPath": "/nowhere/rim.k-studio", "mapping": "Snare Edge"}]},
        {"name": "Empty", "articulations": []}]})");

    Settings::getInstance().lastKitFolder = kitFile.parent_path().string();
    main->menuItemSelected(1001, 0); // Load Kit
    chooseFile("Choose a kit to open...", "Rock.k-studio-kit", "Open");
    ASSERT_EQ(main->currentKitPath, kitFile);
    auto& pads = main->kitComponent.soundComponents;
    ASSERT_EQ(pads.size(), 4u);

    struct Case
    {
        std::size_t pad;
        std::vector<fs::path> missing;
        juce::String line;
    };
    const Case cases[] = {
        {0, {}, "1 articulation"},
        {1, {kitFile.parent_path() / "Toms" / "tom.k-studio"}, "Sound file missing"},
        {2, {kitFile.parent_path() / "Snare" / "snare.k-studio", "/nowhere/rim.k-studio"}, "2 sound files missing"},
        {3, {}, "0 articulations"},
    };
    for (const auto& c : cases)
    {
        auto& pad = *pads[c.pad];
        EXPECT_EQ(pad.missingSounds, c.missing) << c.pad;
        EXPECT_EQ(pad.statusLine(), c.line) << c.pad;
        EXPECT_EQ(pad.getTooltip().contains("Sound file missing: "), !c.missing.empty()) << c.pad;
    }
    EXPECT_TRUE(pads[1]->getTooltip().contains(juce::String((kitFile.parent_path() / "Toms").string())));

    // The mark is drawn: the pad's outline takes the error colour, a red the plain
    // outline never has.
    const auto outline = [&](std::size_t pad) {
        return pads[pad]->createComponentSnapshot(pads[pad]->getLocalBounds()).getPixelAt(pads[pad]->getWidth() / 2, 1);
    };
    const auto reddish = [](juce::Colour colour) { return colour.getRed() > colour.getGreen() + 40; };
    EXPECT_TRUE(reddish(outline(1))) << outline(1).toDisplayString(true);
    EXPECT_TRUE(reddish(outline(2))) << outline(2).toDisplayString(true);
    EXPECT_FALSE(reddish(outline(0))) << outline(0).toDisplayString(true);
    EXPECT_TRUE(reddish(StudioPalette::errorText));
    writeSnapshot(*pads[1], "documents-pad-missing-sound");
    writeSnapshot(main->kitComponent, "documents-kit-missing-sounds");

    // Once the sound is there, the next rebuild drops the mark.
    writeSoundProject(kitFile.parent_path() / "Toms" / "tom.k-studio");
    main->loadKit(kitFile);
    EXPECT_TRUE(main->kitComponent.soundComponents[1]->missingSounds.empty());
    EXPECT_EQ(main->kitComponent.soundComponents[1]->getTooltip(), "");
}
} // namespace maindocuments
