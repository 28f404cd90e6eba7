/*
 * Checks how preset files are named, where the dialogs start and when a write may replace a file.
 * Names are proposed first and written later, so the write has to check again for a file that
 * appeared in between. User presets get a generated name, while a file chosen in a dialog passes
 * further checks on its extension, folder and kind. Tests count folder entries after a refusal to
 * show that no temporary file is left.
 */
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/PresetFileWriting.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>

using namespace kovani::pluginhost;
using kovani::test::errorOf;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;
namespace fs = std::filesystem;

namespace
{
// A complete preset whose name can be read back, which tells the tests whose text a file holds.
juce::String presetText(const juce::String& name)
{
    auto configuration = kovani::test::validConfiguration();
    configuration.name = name;
    return BulkCapturePresetStore::serialisePreset(configuration);
}

struct Folders
{
    // The store is declared last because it is built from the user and factory paths. The shared
    // folder belongs to neither.
    TempFolder folder;
    fs::path user = folder / "user";
    fs::path factory = folder / "factory";
    fs::path shared = folder / "shared";
    BulkCapturePresetStore store{fileAt(user), {fileAt(factory)}};

    Folders()
    {
        fs::create_directories(user);
        fs::create_directories(factory);
        fs::create_directories(shared);
    }
};

// Names measured in bytes rather than characters: 100 drums are 400 bytes, well over the 255
// allowed for a file name.
juce::String drums(int count)
{
    juce::String name;
    for (int i = 0; i < count; ++i)
        name += juce::String::charToString(static_cast<juce::juce_wchar>(0x1F941)); // four bytes in UTF-8
    return name;
}
} // namespace

TEST(PresetFileWriting, NewUserPresetNamesFitTheFileSystem)
{
    Folders f;
    for (const auto& name : {drums(100), drums(300), juce::String("Kit A"), juce::String("??**")})
    {
        const auto file = newUserPresetFile(fileAt(f.user), name);
        // The dash, 32 hex digits and .json take 38 bytes, so at most 217 are left for the name,
        // or 54 whole drums.
        EXPECT_LE(file.getFileName().getNumBytesAsUTF8(), 255u);
        // A cut in the middle of a character would leave invalid UTF-8.
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(file.getFileName().toRawUTF8(), -1));
        EXPECT_EQ(errorOf([&] { writeUserPresetText(presetText(name), file, false); }), "") << name;
        // Shortening affects the file name alone; the preset inside keeps the full name.
        EXPECT_EQ(BulkCapturePresetStore::readPreset(file).name, name);
    }
    // Nothing usable is left of this name, so a standard one takes its place.
    const auto unnamed = newUserPresetFile(fileAt(f.user), "??**").getFileName().toStdString();
    EXPECT_TRUE(std::regex_match(unnamed, std::regex("Bulk Capture-[0-9a-f]{32}\\.json"))) << unnamed;
    EXPECT_TRUE(newUserPresetFile(fileAt(f.user), "Kit A").getFileName().startsWith("Kit A-"));
    // Neither file is written, so the difference has to come from the generated part and not from
    // a look at the folder.
    EXPECT_NE(newUserPresetFile(fileAt(f.user), "Kit A"), newUserPresetFile(fileAt(f.user), "Kit A"));
}

TEST(PresetFileWriting, NewUserPresetNeverReplacesAFileThatAppearedMeanwhile)
{
    Folders f;
    const auto file = newUserPresetFile(fileAt(f.user), "Kit A");
    // Takes the chosen name between choosing and writing, as another program could.
    writeFile(file.getFullPathName().toStdString(), "someone else's");
    EXPECT_EQ(errorOf([&] { writeUserPresetText(presetText("Kit A"), file, false); }),
              "Could not commit the bulk capture preset: File exists");
    EXPECT_EQ(readFile(file.getFullPathName().toStdString()), "someone else's");
    // The one entry is the other program's file.
    EXPECT_EQ(kovani::test::entryCount(f.user), 1u) << "the temporary file was left behind";

    // With replacement allowed, the same write succeeds.
    EXPECT_EQ(errorOf([&] { writeUserPresetText(presetText("Kit B"), file, true); }), "");
    EXPECT_EQ(BulkCapturePresetStore::readPreset(file).name, "Kit B");
}

TEST(PresetFileWriting, SaveAsProposesAFreeNameOfTheConfiguration)
{
    Folders f;
    writeFile(f.shared / "Kit A.json", "{}");
    // The name is trimmed, and a number is added because Kit A.json is taken.
    EXPECT_EQ(proposedProfileFile(fileAt(f.shared), " Kit A ").getFileName(), "Kit A2.json");
    EXPECT_EQ(proposedProfileFile(fileAt(f.shared), "").getFileName(), "Capture profile.json");
    EXPECT_LE(proposedProfileFile(fileAt(f.shared), drums(100)).getFileName().getNumBytesAsUTF8(), 255u);
}

// A fresh profile may have no documents folder: the dialogs never start in a folder
// that does not exist, and Save As gets the documents folder made for it.
TEST(PresetFileWriting, TheDialogsStartInAFolderThatExists)
{
    TempFolder folder;
    const auto home = folder / "home";
    const auto documents = home / "Documents";
    const auto blocked = home / "file" / "Documents"; // below a file: cannot be made
    fs::create_directories(home);
    writeFile(home / "file", "not a folder");
    struct Case
    {
        fs::path remembered;
        fs::path documents;
        bool save;
        fs::path expected;
    };
    // The order matters: the fourth case creates the documents folder, so the cases that expect
    // home because it is missing have to come before it. A remembered folder that exists wins even
    // for saving, and opening a file creates nothing.
    const Case cases[] = {
        {folder / "shared", documents, true, folder / "shared"},
        {folder / "gone", documents, false, home},
        {{}, documents, false, home},
        {folder / "gone", documents, true, documents},
        {{}, blocked, true, home},
    };
    fs::create_directories(folder / "shared");
    for (const auto& c : cases)
    {
        // An empty path stands for no remembered folder, which is a default juce::File.
        const auto remembered = c.remembered.empty() ? juce::File() : fileAt(c.remembered);
        const auto start = presetDialogStartFolder(remembered, fileAt(c.documents), c.save);
        EXPECT_EQ(start.getFullPathName().toStdString(), c.expected.string()) << c.remembered << " " << c.save;
        EXPECT_TRUE(start.isDirectory());
        // The proposal has to stay in a folder that exists, or Save As would offer a place that
        // cannot be written to.
        EXPECT_TRUE(proposedProfileFile(start, "Kit").getParentDirectory().isDirectory());
    }
}

TEST(PresetFileWriting, ChosenFileIsCheckedThenWrittenWithoutReplacingUnapproved)
{
    Folders f;
    writeFile(f.shared / "existing.json", "old");
    writeFile(f.factory / "factory.json", "factory");
    fs::create_directories(f.shared / "folder.json");
    // The link points to a regular file, so a check that followed it would find nothing to refuse.
    fs::create_symlink(f.shared / "existing.json", f.shared / "link.json");

    struct Case
    {
        const char* what;
        fs::path file;
        bool approved;
        std::string expected;
    };
    // Approval covers replacing a regular file and nothing else: factory folders, links and
    // folders are refused with it as well.
    const std::vector<Case> cases = {
        {"no json extension", f.shared / "notes.txt", false, "Choose a JSON file for the bulk capture preset"},
        {"empty stem", f.shared / " .json", false, "Choose a JSON file for the bulk capture preset"},
        {"missing folder", f.shared / "gone" / "a.json", false,
         "The bulk capture preset destination folder does not exist"},
        {"factory folder", f.factory / "new.json", false, "Cannot save bulk capture presets into a factory directory"},
        {"factory file, approved", f.factory / "factory.json", true,
         "Cannot save bulk capture presets into a factory directory"},
        {"existing, not approved", f.shared / "existing.json", false,
         "The bulk capture preset already exists; approve replacement or choose another filename"},
        {"a folder", f.shared / "folder.json", true,
         "The bulk capture preset destination must be a regular file, not a link or folder"},
        {"a link", f.shared / "link.json", true,
         "The bulk capture preset destination must be a regular file, not a link or folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { writeChosenPresetFile(f.store, presetText("P"), fileAt(c.file), c.approved); }),
                  c.expected)
            << c.what;
    EXPECT_EQ(readFile(f.shared / "existing.json"), "old");
    EXPECT_EQ(readFile(f.factory / "factory.json"), "factory");
    // The existing file, the folder and the link; the refused writes added nothing.
    EXPECT_EQ(kovani::test::entryCount(f.shared), 3u);

    writeChosenPresetFile(f.store, presetText("New"), fileAt(f.shared / "new.json"), false);
    // This is also the link's target, and the link itself has to remain a link.
    writeChosenPresetFile(f.store, presetText("Replaced"), fileAt(f.shared / "existing.json"), true);
    EXPECT_EQ(BulkCapturePresetStore::readPreset(fileAt(f.shared / "new.json")).name, "New");
    EXPECT_EQ(BulkCapturePresetStore::readPreset(fileAt(f.shared / "existing.json")).name, "Replaced");
    EXPECT_TRUE(fs::is_symlink(f.shared / "link.json"));
    // One more than before: new.json was added, while existing.json was replaced in place.
    EXPECT_EQ(kovani::test::entryCount(f.shared), 4u);
}
