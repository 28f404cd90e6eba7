// The main window's answers to the kit editor: sound and picture choosers driven
// through JUCE's own file browser, new sounds in a draft kit, renames and removals.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "kitdocument/KitDocument.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

namespace
{
using namespace kovani::test;

// Pumps messages until a file chooser is among the desktop's top-level windows, for at most 20 s.
// Returns null when none came, so callers check the result. With several open choosers the last
// one in desktop order wins, because the loop does not stop at the first.
juce::FileChooserDialogBox* openChooser()
{
    juce::FileChooserDialogBox* dialog = nullptr;
    pumpMessagesUntil(
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* found =
                        dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i)))
                    dialog = found;
            return dialog != nullptr;
        },
        std::chrono::seconds(20));
    return dialog;
}

// Selects rows of the chooser's file list (once the folder has been read) and presses its OK button.
void choose(const std::vector<int>& rows, int expectedRows, const juce::String& okText = "Open")
{
    auto* dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    auto* list = findBelow<juce::ListBox>(*dialog);
    ASSERT_NE(list, nullptr);
    // The browser fills its list in the background, so the rows come some time after the dialog.
    // Waiting for the exact count keeps the selection from landing on a half-read folder. A failed
    // ASSERT here ends only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return list->getModel() != nullptr && list->getModel()->getNumRows() == expectedRows; }));
    juce::SparseSet<int> selection;
    // Ranges are half open: row 2 becomes {2, 3}.
    for (const auto row : rows)
        selection.addRange({row, row + 1});
    // The list box drops selected rows past the row count it knows, so it takes in the model's new
    // count before the selection is set.
    list->updateContent();
    list->setSelectedRows(selection);
    auto* ok = findButton(*dialog, okText);
    ASSERT_NE(ok, nullptr);
    // The click is posted as a message, not run here; the pumping after it lets the dialog close
    // and its callback do the work.
    ok->triggerClick();
    pumpMessagesFor(std::chrono::milliseconds(50));
}

class KitEditorCallbacks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // By name these become rows 0, 1 and 2 of the chooser. The middle one is valid JSON but an
        // array instead of an object, which makes it the bad file.
        writeFile(soundFolder / "a.k-studio", R"({"name": "A"})");
        writeFile(soundFolder / "b.k-studio", "[1]");
        writeFile(soundFolder / "c.k-studio", R"({"name": "C"})");
        Settings::getInstance().lastSoundFolder = soundFolder.string();
        main = std::make_shared<MainComponent>();
        main->setSize(1400, 900);
        main->addToDesktop(0);
        main->setVisible(true);
        main->showKitEditor(true);
    }

    void TearDown() override
    {
        main.reset();
        Settings::getInstance().lastSoundFolder.clear();
    }

    // Puts a kit into the editor without going through an open command. The file is written and
    // read back, then swapped into the editor's document. Both the editor and the main window hold
    // the kit's path, so both are set, and the pads are rebuilt last, when document and paths
    // agree.
    void open(const std::filesystem::path& file, const std::string& json)
    {
        writeFile(file, json);
        auto document = kitdocument::readJsonFile(file);
        kit().kitDocument.Swap(document);
        kit().kitPath = file;
        main->currentKitPath = file;
        kit().rebuildSoundComponents();
    }

    // Gives an empty title when no box came within 20 s, so a missing box shows up as a failed
    // comparison and not as a null access.
    juce::String shownBoxTitle()
    {
        pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }, std::chrono::seconds(20));
        auto* window = main->messageBox.getWindow();
        return window != nullptr ? window->getName() : juce::String();
    }

    KitComponent& kit() { return main->kitComponent; }

    TempFolder folder;
    // Both paths are built from the temporary folder, so it has to be declared before them.
    std::filesystem::path soundFolder = folder / "Sounds";
    std::filesystem::path kitFile = folder / "Kit" / "Kit.k-studio-kit";
    std::shared_ptr<MainComponent> main;
    const std::string oneInstrument = R"({"name": "Kit", "instruments": [
        {"name": "Snare", "image": "none", "articulations": [{"soundPath": "s.k-studio", "color": "", "mapping": ""}]}]})";
};

TEST_F(KitEditorCallbacks, ArticulationsAreAddedUntilTheFirstBadFile)
{
    open(kitFile, oneInstrument);
    main->chooseArticulationsForInstrument(0);
    choose({0, 1, 2}, 3);
    const auto disk = kitdocument::readJsonFile(kitFile);
    const auto& list = disk["instruments"][0]["articulations"];
    ASSERT_EQ(list.Size(), 2u) << "the first is added, the bad second stops the rest";
    // Stored relative to the kit file's folder: from Kit one level up, then down into Sounds.
    EXPECT_EQ(std::string(list[1]["soundPath"].GetString()), "../Sounds/a.k-studio");
    EXPECT_EQ(std::string(list[1]["mapping"].GetString()), "");
    EXPECT_EQ(kit().selectedInstrument, 0u);
    EXPECT_EQ(kit().selectedArticulation, 1);
    EXPECT_EQ(shownBoxTitle(), "Cannot add articulation");

    // The kit changed while the chooser was open: nothing is added.
    main->messageBox.close();
    main->chooseArticulationsForInstrument(0);
    ASSERT_NE(openChooser(), nullptr);
    // The rebuild alone stands for the change of the kit. Row 2 is the good file c, so a refusal
    // can only come from the rebuild, not from the file.
    kit().rebuildSoundComponents();
    choose({2}, 3);
    EXPECT_EQ(shownBoxTitle(), "Cannot add articulations");
    EXPECT_EQ(kitdocument::readJsonFile(kitFile)["instruments"][0]["articulations"].Size(), 2u);
}

TEST_F(KitEditorCallbacks, TheKitPictureIsStoredOrPutBack)
{
    open(kitFile, oneInstrument);
    const auto pictures = folder / "Pictures";
    std::filesystem::create_directories(pictures);
    {
        juce::Image image(juce::Image::RGB, 40, 30, true);
        juce::File file((pictures / "back.png").string());
        // The stream lives only in this block; its end flushes the PNG to disk before the
        // chooser's callback reads it.
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    writeFile(pictures / "fake.jpg", "not a picture");
    Settings::getInstance().lastKitFolder = pictures.string();

    main->chooseKitPicture();
    // Row 0 is back.png and row 1 is fake.jpg, which has a picture's extension but no picture in
    // it.
    choose({0}, 2);
    EXPECT_EQ(std::string(kitdocument::readJsonFile(kitFile)["picture"].GetString()), "../Pictures/back.png");
    EXPECT_EQ(kit().kitPicture.getWidth(), 40);

    main->chooseKitPicture();
    choose({1}, 2);
    EXPECT_EQ(shownBoxTitle(), "Cannot change kit picture");
    EXPECT_EQ(std::string(kit().kitDocument["picture"].GetString()), "../Pictures/back.png");

    // A kit file that cannot be written: the held document and the shown picture go back.
    main->messageBox.close();
    open(kitFile, oneInstrument);
    // The first part left a picture on show. Starting from none makes the invalid image at the end
    // prove that the failed change was taken back.
    kit().kitPicture = {};
    std::filesystem::remove(kitFile);
    // A folder in the kit file's place makes the write fail for every user, root included, which
    // file permissions would not.
    std::filesystem::create_directory(kitFile);
    main->chooseKitPicture();
    choose({0}, 2);
    EXPECT_EQ(shownBoxTitle(), "Cannot change kit picture");
    EXPECT_FALSE(kit().kitDocument.HasMember("picture"));
    EXPECT_FALSE(kit().kitPicture.isValid());
    Settings::getInstance().lastKitFolder.clear();
}

TEST_F(KitEditorCallbacks, ANewSoundInADraftKitIsCreatedWithoutAsking)
{
    const auto savedConfig = Settings::getInstance().configPath;
    // The draft lies in drafts, beside the config file, in a folder named by its id, and the
    // marker file repeats that id and the kit's file name.
    Settings::getInstance().configPath = folder / "data" / "config.json";
    const auto data = folder / "data";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto draftKit = data / "drafts" / id / "Untitled Kit.k-studio-kit";
    writeFile(draftKit.parent_path() / ".kovani-draft.json",
              R"({"format": 1, "id": ")" + id + R"(", "kitFile": "Untitled Kit.k-studio-kit"})");
    // This folder already takes the name Sound, so the new sound has to become Sound(2).
    std::filesystem::create_directories(draftKit.parent_path() / "sounds" / "Sound");
    open(draftKit, R"({"name": "Untitled Kit", "instruments": []})");

    std::optional<bool> done;
    main->createSoundForCurrentKit([&](bool created) { done = created; });
    // No messages are pumped since the call, so the callback must have run inside it. Waiting for
    // a chooser would leave this empty, which does not equal true.
    ASSERT_EQ(done, true);
    const auto created = draftKit.parent_path() / "sounds" / "Sound(2)" / "Sound(2).k-studio";
    EXPECT_TRUE(std::filesystem::is_regular_file(created));
    const auto disk = kitdocument::readJsonFile(draftKit);
    ASSERT_EQ(disk["instruments"].Size(), 1u);
    EXPECT_EQ(std::string(disk["instruments"][0]["articulations"][0]["soundPath"].GetString()),
              "sounds/Sound(2)/Sound(2).k-studio");
    EXPECT_FALSE(kit().isVisible()) << "the workspace shows the new sound";
    EXPECT_EQ(main->currentSoundPath, created);
    EXPECT_EQ(main->importer->name, "Sound(2)");
    Settings::getInstance().configPath = savedConfig;
}

TEST_F(KitEditorCallbacks, RenamesReachTheWorkspaceAndRemovedSoundsLeaveThePreview)
{
    open(kitFile, oneInstrument);
    kit().onKitRenamed("Live Kit");
    EXPECT_EQ(main->currentKitName, "Live Kit");

    // A removed sound that is loading for preview: its load stops and the strip clears.
    const auto sound = kitFile.parent_path() / "s.k-studio";
    // The state of a running load is set by hand with no job behind it, so nothing can finish
    // between the checks.
    main->kitPreviewLoading = true;
    main->kitPreviewLoadingPath = sound;
    main->kitPreviewCache[sound].loading = true;
    main->getProgressBar().setVisible(true);
    // Read before both removals: a final value of one more proves that the unrelated sound moved
    // nothing and the matching one counted once.
    const auto generation = main->kitPreviewGeneration;
    kit().onSoundRemoved(kitFile.parent_path() / "other.k-studio");
    EXPECT_TRUE(main->kitPreviewLoading) << "another sound changes nothing";
    EXPECT_TRUE(main->getProgressBar().isVisible());
    kit().onSoundRemoved(sound);
    EXPECT_FALSE(main->kitPreviewLoading);
    EXPECT_TRUE(main->kitPreviewLoadingPath.empty());
    EXPECT_EQ(main->kitPreviewGeneration, generation + 1);
    EXPECT_TRUE(main->kitPreviewCache.empty());
    EXPECT_FALSE(main->getProgressBar().isVisible());
}
} // namespace
