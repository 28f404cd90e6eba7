/*
 * Exercises saving a kit as a new folder: which files are copied, how their references are
 * rewritten, what progress is reported and what remains when a save fails. A fixture lays out a
 * kit with sounds inside and outside its folder, and tests use the progress callback to interfere
 * at a known stage: throwing stops the save, and changing files imitates another program. A shared
 * failure check compares the message and looks for leftovers at the target and beside it. The
 * later tests run saves in child processes, because a killed save has to be cleaned up from its
 * record by the next one.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitFolderSave.h"
#include "platform/WorkRecords.h"
#include "support/Errors.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::test::errorOfWithFileSizeLimit;
using kovani::test::LockHolderProcess;
using kovani::test::makeDraft;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;
using kovani::test::writePng;
using kovani::test::writeSoundProject;
using kovani::test::writeWav;

namespace
{
struct Report
{
    double fraction;
    std::string text;
};

// The working kit of the example: /Users/a/Kits/Rock with a picture, a sound
// inside the kit folder and one in the user's library.
struct RockKit
{
    // The members are initialised in the order of their declaration, not of this list, so kits
    // must stay declared before folder and folder before kitFile. The library sound is referenced
    // by its absolute path and lies outside the kit folder, the kick by a path relative to it.
    explicit RockKit(const fs::path& root)
        : kits(root / "Users" / "a" / "Kits"), folder(kits / "Rock"), kitFile(folder / "Rock.k-studio-kit"),
          librarySound(root / "Users" / "a" / "Library" / "Snare.k-studio")
    {
        writePng(folder / "images" / "custom" / "kick.png");
        writeSoundProject(folder / "Sounds" / "Kick.k-studio", R"(["kick-1.wav"])");
        // At 16 bits, 4000 frames are about 8 KB. That is far more than the size limit a later
        // test sets, which makes this the file that fails there.
        writeWav(folder / "Sounds" / "kick-1.wav", 4000);
        writeSoundProject(librarySound, R"(["snare-1.wav"])");
        writeKit(R"({"name": "Rock", "picture": "images/custom/kick.png", "instruments": [
            {"name": "Kick", "imagePath": "", "articulations": [
                {"soundPath": "Sounds/Kick.k-studio", "mapping": "kick"},
                {"soundPath": ")" +
                 librarySound.string() + R"(", "mapping": "snare"}]}]})");
    }

    void writeKit(const std::string& json) const { writeFile(kitFile, json); }

    // Saves beside the original, in a folder named like the kit, as saveKitAs demands. The report
    // is recorded before extra runs, and an exception thrown by extra travels out through
    // saveKitAs, which is how tests cancel a save.
    fs::path save(const std::string& name, std::vector<Report>* reports = nullptr,
                  const std::function<void(double, const std::string&)>& extra = {}) const
    {
        return kitdocument::saveKitAs(kitFile, kits / name, name,
                                      [&](double fraction, const std::string& text)
                                      {
                                          if (reports != nullptr)
                                              reports->push_back({fraction, text});
                                          if (extra)
                                              extra(fraction, text);
                                      });
    }

    fs::path kits;
    fs::path folder;
    fs::path kitFile;
    fs::path librarySound;
};

// A Save As's work folder in the parent; empty when there is none.
fs::path saveFolderIn(const fs::path& parent)
{
    // Returns the first match, and directory order is unspecified, so a result is meaningful while
    // the parent holds one such folder. The parent must exist, or the iterator throws.
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.path().filename().string().starts_with(".kovani-kit-save-"))
            return entry.path();
    return {};
}

bool hasTemporaryFolder(const fs::path& parent)
{
    return !saveFolderIn(parent).empty();
}

// Runs the save, which must fail with the message and leave nothing behind.
void expectFailure(const std::function<void()>& save, const std::string& message, const fs::path& target)
{
    std::error_code error;
    // Looks at the entry itself rather than where it points, so a dangling link counts as
    // existing. Some callers pass a target that is already taken, which is why the state is
    // compared with the one before and not simply expected to be absent.
    const bool existedBefore = fs::exists(fs::symlink_status(target, error));
    try
    {
        save();
        ADD_FAILURE() << "saved, expected: " << message;
    }
    catch (const std::exception& error)
    {
        // Compares as many characters as the expected message has, so a caller may give just the
        // beginning of a longer text.
        EXPECT_EQ(std::string(error.what()).substr(0, message.size()), message);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(target, error)), existedBefore) << message;
    // One case uses a parent folder that does not exist, and listing it would throw.
    if (fs::is_directory(target.parent_path()))
    {
        EXPECT_FALSE(hasTemporaryFolder(target.parent_path())) << message;
    }
}

TEST(KitFolderSave, TheRockExample)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto before = readFile(rock.kitFile);

    std::vector<Report> reports;
    const auto newKit = rock.save("Rock Live", &reports);

    const auto target = rock.kits / "Rock Live";
    EXPECT_EQ(newKit, target / "Rock Live.k-studio-kit");
    const auto kit = kitdocument::readJsonFile(newKit);
    EXPECT_STREQ(kit["name"].GetString(), "Rock Live");
    EXPECT_STREQ(kit["picture"].GetString(), "images/custom/kick.png");
    const auto& articulations = kit["instruments"][0]["articulations"];
    EXPECT_STREQ(articulations[0]["soundPath"].GetString(), "Sounds/Kick.k-studio");
    // The library sound is not copied. Its absolute path is rewritten relative to the new folder:
    // two steps up from Kits/Rock Live, then down into Library.
    EXPECT_STREQ(articulations[1]["soundPath"].GetString(), "../../Library/Snare.k-studio");
    EXPECT_STREQ(kit["instruments"][0]["imagePath"].GetString(), "");

    const auto sound = kitdocument::readJsonFile(target / "Sounds" / "Kick.k-studio");
    EXPECT_STREQ(sound["audioFiles"][0].GetString(), "kick-1.wav");
    // The sound project is written anew or copied with its other members intact, so a value that
    // has nothing to do with files must come through.
    EXPECT_EQ(sound["silenceDb"].GetInt(), -85);
    EXPECT_EQ(readFile(target / "Sounds" / "kick-1.wav"), readFile(rock.folder / "Sounds" / "kick-1.wav"));
    EXPECT_EQ(readFile(target / "images" / "custom" / "kick.png"),
              readFile(rock.folder / "images" / "custom" / "kick.png"));
    // The kit file exists under its new name alone, and the sound from the library stays where it
    // was instead of landing in the copy.
    EXPECT_FALSE(fs::exists(target / "Rock.k-studio-kit"));
    EXPECT_FALSE(fs::exists(target / "Snare.k-studio"));

    EXPECT_EQ(readFile(rock.kitFile), before);
    EXPECT_FALSE(hasTemporaryFolder(rock.kits));

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().fraction, 0.0);
    EXPECT_EQ(reports.front().text, "Preparing kit");
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_EQ(reports.back().text, "Finishing kit save");
    bool sawChunk = false;
    // Progress must not run backwards, and a report carrying the audio file's name has to appear
    // among the others. The step before the last stays at or below 0.9, which leaves the rest for
    // finishing.
    for (std::size_t i = 1; i < reports.size(); ++i)
    {
        EXPECT_GE(reports[i].fraction, reports[i - 1].fraction);
        sawChunk = sawChunk || reports[i].text == "Saving kick-1.wav";
    }
    EXPECT_TRUE(sawChunk);
    EXPECT_LE(reports[reports.size() - 2].fraction, 0.9);
}

TEST(KitFolderSave, AKitAloneGivesAFolderWithOnlyTheKitFile)
{
    TempFolder root;
    const RockKit rock(root.path());
    // The kit begins with a UTF-8 byte order mark, which must neither stop the parser nor reach
    // the saved file. The pictures and sounds still on disk are no longer referenced, so they are
    // not copied.
    rock.writeKit("\xEF\xBB\xBF"
                  R"({"instruments": []})");
    std::vector<Report> reports;
    const auto newKit = rock.save("Solo", &reports);
    EXPECT_EQ(std::distance(fs::directory_iterator(newKit.parent_path()), fs::directory_iterator()), 1);
    // With no files to copy there is nothing between the first and the last report.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].fraction, 0.0);
    EXPECT_EQ(reports[1].fraction, 1.0);
    // The name is added as the last member when the kit had none.
    EXPECT_EQ(readFile(newKit), "{\n    \"instruments\": [],\n    \"name\": \"Solo\"\n}");
}

TEST(KitFolderSave, EmptyFilesReportEightTenths)
{
    TempFolder root;
    const RockKit rock(root.path());
    writeFile(rock.folder / "empty.png", "");
    // The single referenced file has no bytes, so a share of the total size cannot be worked out
    // as 0 / 0. The copying stage still reports once, with the fixed fraction 0.8.
    rock.writeKit(R"({"picture": "empty.png", "instruments": []})");
    std::vector<Report> reports;
    rock.save("Empty", &reports);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].fraction, 0.8);
    EXPECT_EQ(reports[1].text, "Saving kit files");
}

TEST(KitFolderSave, MissingAndSharedReferences)
{
    TempFolder root;
    const RockKit rock(root.path());
    // A missing picture does not stop the save: its reference stays and no file appears. An
    // imagePath that names a folder is kept too. The two sound paths lead to the same file, and
    // the roundabout one is stored in the same short form as the first.
    rock.writeKit(R"({"picture": "images/gone.png", "instruments": [
        {"imagePath": "images", "articulations": [
            {"soundPath": "Sounds/Kick.k-studio", "mapping": "a"},
            {"soundPath": "./Sounds/../Sounds/Kick.k-studio", "mapping": "b"}]}]})");
    const auto newKit = rock.save("Shared");
    const auto kit = kitdocument::readJsonFile(newKit);
    EXPECT_STREQ(kit["picture"].GetString(), "images/gone.png");
    EXPECT_FALSE(fs::exists(newKit.parent_path() / "images" / "gone.png"));
    EXPECT_STREQ(kit["instruments"][0]["imagePath"].GetString(), "images");
    EXPECT_STREQ(kit["instruments"][0]["articulations"][1]["soundPath"].GetString(), "Sounds/Kick.k-studio");
}

TEST(KitFolderSave, NameAndPlaceChecks)
{
    TempFolder root;
    const RockKit rock(root.path());
    fs::create_directory(rock.kits / "Taken");
    // The link points to nothing, yet its name is taken. A check that follows links would report
    // the target as free.
    fs::create_symlink(rock.kits / "nowhere", rock.kits / "Dangling");
    const std::string badName = "Choose a kit name without path separators or reserved filename characters.";
    const std::string reserved = "Choose a kit name that is not a reserved filename.";
    const std::string exists = "A folder with this kit name already exists. Choose another name or location.";
    // The folder and the kit name are passed separately, so most rows repeat the name and one
    // makes them differ on purpose. Reserved names are matched without regard to what follows the
    // first dot, as "com1.backup" shows. The last row would put the new kit inside the one being
    // copied.
    const struct
    {
        fs::path target;
        std::string name;
        std::string message;
    } cases[] = {
        {rock.kits / "", "", badName},
        {rock.kits / "a.", "a.", badName},
        {rock.kits / "a ", "a ", badName},
        {rock.kits / "a?b", "a?b", badName},
        {rock.kits / "a\x1f", "a\x1f", badName},
        {rock.kits / "com1.backup", "com1.backup", reserved},
        {rock.kits / "NUL", "NUL", reserved},
        {rock.kits / "Other", "Live", "The kit folder must have the same name as the kit."},
        {rock.kits / "Taken", "Taken", exists},
        {rock.kits / "Dangling", "Dangling", exists},
        {rock.kits / "missing" / "Live", "Live", "The chosen parent folder does not exist."},
        {rock.folder / "Sounds" / "Live", "Live", "Save the new kit outside its current folder."},
    };
    for (const auto& c : cases)
        expectFailure([&] { kitdocument::saveKitAs(rock.kitFile, c.target, c.name, {}); }, c.message, c.target);

    // Near misses of the reserved names must be accepted: the digit 0 and a letter after COM do
    // not make a reserved name here. These calls also show that an empty progress function is
    // allowed.
    for (const std::string name : {"COM0", "COMA"})
        EXPECT_NO_THROW(kitdocument::saveKitAs(rock.kitFile, rock.kits / name, name, {})) << name;
}

TEST(KitFolderSave, SymbolicLinksToTheKitOrItsSoundsAreRefused)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto linkedKit = rock.folder / "Linked.k-studio-kit";
    fs::create_symlink(rock.kitFile, linkedKit);
    expectFailure([&] { kitdocument::saveKitAs(linkedKit, rock.kits / "Live", "Live", {}); },
                  "Open the actual kit project instead of its file symlink before saving a copy.", rock.kits / "Live");

    // The alias lies inside the kit folder, so it would have to be copied, and it is refused even
    // though the real file sits in the same kit.
    fs::create_symlink(rock.folder / "Sounds" / "Kick.k-studio", rock.folder / "Alias.k-studio");
    rock.writeKit(R"({"instruments": [{"articulations": [{"soundPath": "Alias.k-studio", "mapping": ""}]}]})");
    expectFailure([&] { rock.save("Live"); },
                  "Cannot relocate a linked sound file inside the kit folder: Alias.k-studio. Use the actual sound "
                  "project file instead.",
                  rock.kits / "Live");

    // A link outside the kit folder to a sound outside it is used where it is.
    fs::create_symlink(rock.librarySound, rock.kits / "Snare.k-studio");
    rock.writeKit(R"({"instruments": [{"articulations": [{"soundPath": "../Snare.k-studio", "mapping": ""}]}]})");
    // The link is kept as the reference and not replaced by the file it leads to. Rock and Live
    // have the same parent, so the relative path stays "../Snare.k-studio".
    const auto kit = kitdocument::readJsonFile(rock.save("Live"));
    EXPECT_STREQ(kit["instruments"][0]["articulations"][0]["soundPath"].GetString(), "../Snare.k-studio");
}

// A failed write names the system's reason, and a path that cannot be followed
// is named in a sentence; either way nothing is left behind.
TEST(KitFolderSave, FailuresNameTheFileAndTheReason)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto target = rock.kits / "Live";
    // The limit of 1000 bytes lets the small files through and stops the audio file, so the
    // message names kick-1.wav together with the reason from the system.
    const auto full = errorOfWithFileSizeLimit(1000, [&] { rock.save("Live"); });
    EXPECT_EQ(full, "Cannot write kick-1.wav: " + std::string(std::strerror(EFBIG)) + ".");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(hasTemporaryFolder(rock.kits));

    const auto loop = rock.folder / "images" / "loop.png";
    // The target is relative to the link's own folder, so the link points at itself and following
    // it ends with "too many levels".
    fs::create_symlink("loop.png", loop);
    rock.writeKit(R"({"picture": "images/loop.png", "instruments": []})");
    expectFailure([&] { rock.save("Live"); },
                  "Cannot follow the path \"" + loop.string() + "\": Too many levels of symbolic links.", target);

    fs::create_symlink("Looping", rock.kits / "Looping");
    rock.writeKit(R"({"instruments": []})");
    // Does not go through expectFailure, whose is_directory call follows links and would itself
    // throw on this looping parent.
    EXPECT_EQ(
        kovani::test::errorOf([&]
                              { kitdocument::saveKitAs(rock.kitFile, rock.kits / "Looping" / "Live", "Live", {}); }),
        "Cannot follow the path \"" + (rock.kits / "Looping").string() + "\": Too many levels of symbolic links.");
    EXPECT_FALSE(hasTemporaryFolder(rock.kits));
}

TEST(KitFolderSave, ADraftCarriesItsFilesButNotItsMarker)
{
    TempFolder root;
    const auto appData = root / "appdata";
    // Unlike an ordinary kit, a draft is carried over as a whole folder, including files that
    // nothing refers to, such as unused.wav. What stays behind is its marker, its old kit file
    // name and the leftovers of unfinished work.
    const auto kitFile = makeDraft(appData, "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                                   R"({"name": "Untitled Kit", "instruments": [{"imagePath": "images/custom/me.png",
                                       "articulations": [{"soundPath": "Captures/Tom.k-studio", "mapping": ""}]}]})");
    const auto draft = kitFile.parent_path();
    writePng(draft / "images" / "custom" / "me.png");
    writeSoundProject(draft / "Captures" / "Tom.k-studio", R"([["tom-1.wav", "tom-2.wav"]])");
    writeWav(draft / "Captures" / "tom-1.wav");
    writeWav(draft / "Captures" / "tom-2.wav");
    writeWav(draft / "Captures" / "unused.wav");
    writeFile(draft / "Captures" / ".k-studio", "a hidden file without an extension, not a sound project");
    writeFile(draft / "notes" / "rock.k-studio-kit", "not a clash in a subfolder");
    // What saves killed while writing the draft left behind.
    writeFile(draft / ".Untitled Kit.k-studio-kit.tmp-0123456789ab", "{\"half");
    writeFile(draft / "Captures" / ".Tom.k-studio.tmp-abcdef012345", "{");
    // ... and what other commands working in the draft left: no work entry is part of a kit.
    const std::vector<std::string> workEntries = {
        "Captures/.Tom.sound-zip.4242.partial", "Untitled Kit_temp1a2b3c4d.kit-zip",
        ".kit-conversion-0123456789abcdef0123456789abcdef/original.json",
        "Captures/.kovani-kit-save-0123456789abcdef0123456789abcdef/Tom.k-studio",
        ".Drums shared.sharing-1a2b3c4d/files/tom-1.wav",
        // Captures killed before the kit took them over, and a killed exclusive write.
        ".capture-tmp/01-Main/001-v127.wav", "Captures/.capture-tmp-2/01-Main/001-v127.wav",
        "Pad 1/.kovani-unfinished-capture", "Pad 1/capture/001-Main/001-v127.wav",
        "Captures/Tom-plugin-capture/.kovani-unfinished-capture", "Captures/.Snare.k-studio.new-Ab12Cd"};
    for (const auto& entry : workEntries)
        writeFile(draft / entry, "unfinished");
    // Close to the work name "Untitled Kit_temp1a2b3c4d.kit-zip", but without the characters after
    // "_temp". A looser pattern would drop a file that belongs to the user.
    writeFile(draft / "Captures" / "Tom_temp.kit-zip", "the user's own archive");
    fs::create_directory(root / "Kits");

    const auto newKit = kitdocument::saveKitAs(kitFile, root / "Kits" / "Rock", "Rock", {});
    const auto target = root / "Kits" / "Rock";
    EXPECT_FALSE(fs::exists(target / ".Untitled Kit.k-studio-kit.tmp-0123456789ab"));
    EXPECT_FALSE(fs::exists(target / "Captures" / ".Tom.k-studio.tmp-abcdef012345"));
    for (const auto& entry : workEntries)
        EXPECT_FALSE(fs::exists(target / entry)) << entry;
    // The folders themselves must be absent as well. Skipping just the files could leave empty
    // folders in the new kit.
    for (const auto* folder :
         {".kit-conversion-0123456789abcdef0123456789abcdef",
          "Captures/.kovani-kit-save-0123456789abcdef0123456789abcdef", ".Drums shared.sharing-1a2b3c4d",
          ".capture-tmp", "Pad 1", "Captures/Tom-plugin-capture"})
        EXPECT_FALSE(fs::exists(target / folder)) << folder;
    EXPECT_EQ(readFile(target / "Captures" / "Tom_temp.kit-zip"), "the user's own archive");
    // The file in notes has a name that clashes with the new kit file except for case, but it lies
    // in a subfolder and so is copied.
    for (const auto* file : {"Rock.k-studio-kit", "images/custom/me.png", "Captures/Tom.k-studio", "Captures/tom-1.wav",
                             "Captures/tom-2.wav", "Captures/unused.wav", "notes/rock.k-studio-kit"})
        EXPECT_TRUE(fs::is_regular_file(target / file)) << file;
    EXPECT_EQ(readFile(target / "Captures" / ".k-studio"), "a hidden file without an extension, not a sound project");
    EXPECT_FALSE(fs::exists(target / ".kovani-draft.json"));
    EXPECT_FALSE(fs::exists(target / "Untitled Kit.k-studio-kit"));
    const auto sound = kitdocument::readJsonFile(target / "Captures" / "Tom.k-studio");
    // audioFiles is nested here, a list of files per track, and the inner names must come through
    // too.
    EXPECT_STREQ(sound["audioFiles"][0][1].GetString(), "tom-2.wav");
    EXPECT_STREQ(kitdocument::readJsonFile(newKit)["name"].GetString(), "Rock");

    // A top-level file with the new kit file's name, in any case, would be overwritten.
    writeFile(draft / "rock.k-studio-kit", "precious");
    fs::create_directory(root / "Other");
    expectFailure([&] { kitdocument::saveKitAs(kitFile, root / "Other" / "Rock", "Rock", {}); },
                  "The kit already contains a file named Rock.k-studio-kit. Choose a different kit name to preserve "
                  "that file.",
                  root / "Other" / "Rock");
    // The clash would otherwise stop the next save as well and hide the failure that it is meant
    // to show.
    fs::remove(draft / "rock.k-studio-kit");

    // The kit does not refer to this link. It is refused all the same, because the whole draft
    // folder is copied and the link lies in it.
    fs::create_symlink(draft / "Captures" / "Tom.k-studio", draft / "Captures" / "Link.k-studio");
    expectFailure([&] { kitdocument::saveKitAs(kitFile, root / "Other" / "Rock", "Rock", {}); },
                  "Cannot relocate a linked sound file inside the kit folder: Link.k-studio.", root / "Other" / "Rock");
}

TEST(KitFolderSave, AStopOrAChangeDuringTheCopyLeavesNothing)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto target = rock.kits / "Live";

    expectFailure(
        [&]
        {
            // The callback throws at the first copying report, when the work folder may already
            // hold files. The message has to arrive unchanged and the folder has to be gone.
            rock.save("Live", nullptr,
                      [](double fraction, const std::string& text)
                      {
                          if (text.starts_with("Saving "))
                              throw std::runtime_error("Saving was cancelled. Your working kit is unchanged.");
                      });
        },
        "Saving was cancelled. Your working kit is unchanged.", target);

    // Another program rewrites a source file while it is being copied.
    const auto wav = rock.folder / "Sounds" / "kick-1.wav";
    expectFailure(
        [&]
        {
            rock.save("Live", nullptr,
                      [&](double, const std::string& text)
                      {
                          // writeWav deletes the file and creates another under the same name, so
                          // a copy that has the old one open can still finish. The change shows
                          // when the path is looked at again, hence a different message from the
                          // appending cases below.
                          if (text == "Saving kick-1.wav")
                              writeWav(wav, 5000);
                      });
        },
        "A kit file changed while saving: kick-1.wav. Try saving again.", target);

    // Another program appends to a source file while it is being copied, even
    // with every chunk: the copy stops at once.
    expectFailure(
        [&]
        {
            rock.save("Live", nullptr,
                      [&](double, const std::string& text)
                      {
                          // Every chunk report adds 70000 bytes, more than the whole file had, so
                          // a copy that simply read on to the end of the file could chase it
                          // without finishing.
                          if (text == "Saving kick-1.wav")
                              std::ofstream(wav, std::ios::binary | std::ios::app) << std::string(70000, 'x');
                      });
        },
        "The copied file size changed while saving: kick-1.wav", target);
    // Puts back a plain 4000-frame file, since the case before left it much longer.
    writeWav(wav, 4000);
    bool appended = false;
    expectFailure(
        [&]
        {
            rock.save("Live", nullptr,
                      [&](double, const std::string& text)
                      {
                          // Four bytes are added once, at the first report for this file. A small
                          // growth must be noticed as well, not just one that continues.
                          if (text == "Saving kick-1.wav" && !appended)
                              std::ofstream(wav, std::ios::binary | std::ios::app) << "more";
                          appended = appended || text == "Saving kick-1.wav";
                      });
        },
        "The copied file size changed while saving: kick-1.wav", target);

    // The kit file changes after the copy, just before publishing.
    expectFailure(
        [&]
        {
            rock.save("Live", nullptr,
                      [&](double, const std::string& text)
                      {
                          // This is the last report before the folder is published. A change made
                          // here comes after the copying, so it can be caught only by another look
                          // at the source files.
                          if (text == "Finishing kit save")
                              writeFile(rock.kitFile, R"({"instruments": [], "name": "changed elsewhere"})");
                      });
        },
        "A kit file changed while saving: Rock.k-studio-kit. Try saving again.", target);
    EXPECT_FALSE(fs::exists(target));
}

// A link put in a file's place that shows the same size and time would pass the
// change checks, which follow links; the copy itself must not follow it.
TEST(KitFolderSave, AFileSwappedForALinkDuringTheSaveIsRefused)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto wav = rock.folder / "Sounds" / "kick-1.wav";
    const auto elsewhere = root / "elsewhere.wav";
    // Same length as the audio file but other content, and the next line gives it the same time.
    // Size and time therefore cannot tell the two apart.
    writeFile(elsewhere, std::string(fs::file_size(wav), 'x'));
    fs::last_write_time(elsewhere, fs::last_write_time(wav));

    expectFailure(
        [&]
        {
            rock.save("Live", nullptr,
                      [&](double, const std::string& text)
                      {
                          // After the picture, before the sound's audio file.
                          if (text == "Saving kit files" && !fs::is_symlink(wav))
                          {
                              fs::remove(wav);
                              fs::create_symlink(elsewhere, wav);
                          }
                      });
        },
        "Cannot copy kick-1.wav", rock.kits / "Live");
}

// The last look before publishing goes by the paths again: a folder of the kit
// renamed over after its files were copied must not pass because the files that
// were copied are still unchanged where the folder went.
TEST(KitFolderSave, AFolderReplacedAfterItsCopyStopsTheSave)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto sounds = rock.folder / "Sounds";
    expectFailure(
        [&]
        {
            rock.save("Live", nullptr,
                      [&](double, const std::string& text)
                      {
                          if (text != "Finishing kit save")
                              return;
                          // The copied files move along with the folder and keep their size and
                          // time. Checking them through handles or their new place would find
                          // nothing changed.
                          fs::rename(sounds, rock.folder / "Sounds-old");
                          // The sound project as it was, the audio file with other content.
                          fs::create_directory(sounds);
                          fs::copy_file(rock.folder / "Sounds-old" / "Kick.k-studio", sounds / "Kick.k-studio");
                          // With content and time restored, the sound project gives no hint of the
                          // swap. The audio file, now 5000 frames instead of 4000, is the one that
                          // the check must name.
                          fs::last_write_time(sounds / "Kick.k-studio",
                                              fs::last_write_time(rock.folder / "Sounds-old" / "Kick.k-studio"));
                          writeWav(sounds / "kick-1.wav", 5000);
                      });
        },
        "A kit file changed while saving: kick-1.wav. Try saving again.", rock.kits / "Live");
}

TEST(KitFolderSave, AFolderCreatedMeanwhileIsNeverReplaced)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto target = rock.kits / "Live";
    try
    {
        rock.save("Live", nullptr,
                  [&](double fraction, const std::string&)
                  {
                      // The final report comes just before publishing, after the earlier check
                      // that the target is free. Writing the file creates the target folder in
                      // that gap, so publishing itself must refuse to replace it.
                      if (fraction == 1.0)
                          writeFile(target / "theirs.txt", "someone else's");
                  });
        ADD_FAILURE();
    }
    catch (const std::exception& error)
    {
        // The shared failure check does not fit here: it expects the target to be as absent as
        // before, but this time another program's folder has to remain.
        EXPECT_EQ(std::string(error.what()),
                  "A folder named \"Live\" appeared in " + rock.kits.string() +
                      " while the kit was being saved; it was left as it is. Choose another name or location and "
                      "save again.");
    }
    EXPECT_EQ(readFile(target / "theirs.txt"), "someone else's");
    // One entry means that no kit file was merged into the other program's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    EXPECT_FALSE(hasTemporaryFolder(rock.kits));
}

// A Save As killed half-way leaves its folder beside its target and its record in the
// application's folder. The next Save As, wherever it goes, removes that folder; a
// live Save As keeps its own, and a folder of the same name shape that nothing
// recorded (the user's) stays.
TEST(KitFolderSave, OnlyTheFolderAKilledSaveRecordedGoes)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto profile = root.path() / "profile";
    const auto elsewhere = root.path() / "Elsewhere";
    fs::create_directories(elsewhere);
    // Starts a save in a child process that uses the given profile for its records. The value
    // returned by start is compared with the target, and the child is then still holding its work
    // folder until it is killed.
    const auto saveAs = [&](kovani::test::CaptureHolderProcess& process, const fs::path& target) {
        return process.start(DRAFT_MAKER_PATH, {profile.c_str(), "save-as", rock.kitFile.c_str(), target.c_str()});
    };
    // Each Save As removes what the ones killed before it left: these run side by side.
    kovani::test::CaptureHolderProcess liveSave, killedSave;
    ASSERT_EQ(saveAs(liveSave, rock.kits / "Pop"), rock.kits / "Pop");
    ASSERT_EQ(saveAs(killedSave, elsewhere / "Jazz"), elsewhere / "Jazz");
    killedSave.kill();
    const auto live = saveFolderIn(rock.kits);
    const auto killed = saveFolderIn(elsewhere);
    // Both work folders must have been found. With an empty path the checks below would say
    // nothing about the clean-up.
    ASSERT_FALSE(live.empty() || killed.empty());
    // Created after the live folder was looked up, because saveFolderIn could otherwise return
    // this one from the same parent. It has the name shape of a work folder but no record, and the
    // record is what decides.
    const auto usersOwn = rock.kits / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    writeFile(usersOwn / "notes.txt", "the user's");

    // Passing the records folder lets this save find what the killed one noted, although that lies
    // under a different parent from its own target.
    kitdocument::saveKitAs(rock.kitFile, rock.kits / "Live", "Live", {}, kovani::platform::workRecordsFolder(profile));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::is_directory(live)) << "a live save's folder was removed";
    EXPECT_EQ(readFile(usersOwn / "notes.txt"), "the user's");
    // The killed save had not published, so there must be no half-made kit under its final name
    // either.
    EXPECT_FALSE(fs::exists(elsewhere / "Jazz"));
    EXPECT_TRUE(fs::is_regular_file(rock.kits / "Live" / "Live.k-studio-kit"));
    liveSave.kill();
}

// Another program makes the Save As work folder's name first (in a child process whose
// folders another program, preloaded, takes just before it makes them): the save stops
// and leaves what is there, and no later clean-up takes it for the save's.
TEST(KitFolderSave, AWorkFolderNameTakenFirstIsLeftAsItIs)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto profile = root.path() / "profile";
    const auto failure = root.path() / "failure.txt";
    // Quotes a path for the shell, as the temporary path or the kit name may contain blanks. It
    // does not escape, so a path must not contain a single quote.
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    // The variables in front of the program apply to that child alone and leave the test process
    // as it is. The ASAN option turns off the check that the sanitizer's runtime comes first among
    // the libraries, which a preloaded library would trip in a sanitizer build. Error output goes
    // to a file to be compared as a whole.
    const auto command = "KOVANI_TAKEN_PREFIX=.kovani-kit-save- LD_PRELOAD=" + quoted(MKDIR_TAKEN_PATH) +
                         " ASAN_OPTIONS=verify_asan_link_order=0 " + quoted(DRAFT_MAKER_PATH) + " " + quoted(profile) +
                         " save-as " + quoted(rock.kitFile) + " " + quoted(rock.kits / "Live") + " 2>" +
                         quoted(failure);
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(failure), "Cannot create the temporary kit folder.\n");
    // The folder found here was made by the preloaded library, not by the save, and it is
    // recognised by the file inside.
    const auto theirs = saveFolderIn(rock.kits);
    ASSERT_FALSE(theirs.empty()) << "the other program's folder was removed";
    EXPECT_EQ(readFile(theirs / "theirs.txt"), "another program's");
    EXPECT_FALSE(fs::exists(rock.kits / "Live"));

    // Runs the clean-up directly on the same records. If the save had recorded the name without
    // having made the folder, this call would delete another program's files.
    kovani::platform::removeRecordedLeftovers(kovani::platform::workRecordsFolder(profile));
    EXPECT_EQ(readFile(theirs / "theirs.txt"), "another program's");
}

// Where the file system has no exclusive rename, a Save As claims its target with an
// empty folder first. Killed before it moved the kit over it (in a child process), it
// leaves that folder recorded: the next Save As to that name removes it and saves; with
// the exclusive rename missing too, it publishes whole.
TEST(KitFolderSave, AFolderClaimedByAKilledSaveIsNoObstacle)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto profile = root.path() / "profile";
    const auto target = rock.kits / "Live";
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    // Runs one save in a child with the preloaded library. The environment text comes first in the
    // command, so the first call can add the variable that kills the child and the second can
    // leave it out. The result is the shell's status, where 0 means success.
    const auto saveAs = [&](const std::string& environment)
    {
        const auto command = environment + " LD_PRELOAD=" + quoted(NO_EXCLUSIVE_RENAME_PATH) +
                             " ASAN_OPTIONS=verify_asan_link_order=0 " + quoted(DRAFT_MAKER_PATH) + " " +
                             quoted(profile) + " save-as-whole " + quoted(rock.kitFile) + " " + quoted(target);
        return std::system(command.c_str());
    };
    EXPECT_NE(saveAs("KOVANI_KILLED_AT_PUBLISH=1"), 0);
    // An existing but empty folder is the claim left by the killed child. Without this state the
    // second save would prove nothing.
    ASSERT_TRUE(fs::is_directory(target)) << "the save was not killed with its target claimed";
    EXPECT_TRUE(fs::is_empty(target));

    // A folder with the target's name normally stops a save. This one is recorded as a leftover,
    // so it is removed and the kit takes its place.
    EXPECT_EQ(saveAs(""), 0);
    EXPECT_TRUE(fs::is_regular_file(target / "Live.k-studio-kit"));
    EXPECT_TRUE(fs::is_regular_file(target / "Sounds" / "Kick.k-studio"));
    EXPECT_FALSE(hasTemporaryFolder(rock.kits));
    // Neither the killed save's record nor the successful one's may remain, or a later clean-up
    // would act on a folder that is now a finished kit.
    EXPECT_EQ(kovani::test::entryCount(kovani::platform::workRecordsFolder(profile)), 0u);
}

TEST(KitFolderSave, SoundProjectProblemsStopTheSave)
{
    TempFolder root;
    const RockKit rock(root.path());
    const auto kick = rock.folder / "Sounds" / "Kick.k-studio";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name": "no audio"})", "Missing audioFiles in Kick.k-studio"},
        {R"({"audioFiles": ["a.wav", ["b.wav"]]})", "audioFiles cannot mix individual-WAV and long-WAV tracks"},
        {R"({"audioFiles": )", "Invalid JSON in Kick.k-studio"},
    };
    for (const auto& [json, message] : cases)
    {
        // Overwrites the referenced sound project, so each case fails for its own reason: no
        // audioFiles, names mixed with lists, and JSON that breaks off.
        writeFile(kick, json);
        expectFailure([&] { rock.save("Live"); }, message, rock.kits / "Live");
    }
    // This kit no longer refers to the sound project left broken by the loop, so the error comes
    // from the kit's own members. Here the picture has the wrong type.
    rock.writeKit(R"({"picture": 5, "instruments": []})");
    expectFailure([&] { rock.save("Live"); }, "Kit asset references must be text.", rock.kits / "Live");
    rock.writeKit(R"({"instruments": [{"articulations": 3}]})");
    // Instruments are counted from one in the message, so index 0 is reported as "Instrument 1".
    expectFailure([&] { rock.save("Live"); }, "Instrument 1.articulations must be an array.", rock.kits / "Live");
}
} // namespace
