/*
 * Exercises the export of a kit file and its sound projects into a kit folder: one subfolder per
 * sound, then all.preset.json, default.mix.json, default.map.json and an optional picture.
 * KitFixture writes the sources into a temporary folder, turns the kit file into instrument
 * records and runs the sound loop followed by the kit-level step. The two steps share one names
 * table, keyed by project path: the loop registers a name for each exported sound, and the map
 * writer looks articulations up by the same path. Sounds therefore have to go first, and the
 * fixture writes kit-level files only when no sound failed. Tests that need no audio call the text
 * builders directly with a fixed table.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "sound/SoundExportFixtures.h"
#include "studio/transfer/CleanMix.h"
#include "studio/transfer/KitArchive.h"
#include "studio/transfer/KitInstrumentExport.h"
#include "studio/transfer/KitLayout.h"
#include "KitJson.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace kovani::studio;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// The kit export copies only a file that starts like a picture.
const std::string pngPicture = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";

using kovani::test::articulation;
using kovani::test::errorOf;
using kovani::test::idA;
using kovani::test::idB;
using kovani::test::instrument;
using kovani::test::writeSoundProject;

namespace
{
// Two hits of constant level on every track: each sound produces 2 samples.
const std::vector<kovani::test::ExportHit> twoHits{{400, 0.8f}, {300, 0.4f}};

// Every entry below the folder as a relative path, folders ending in "/", sorted.
std::vector<std::string> treeOf(const fs::path& folder)
{
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(entry.path().lexically_relative(folder).generic_string() + (entry.is_directory() ? "/" : ""));
    // Directory iteration has no defined order, so without the sort a comparison with a fixed list
    // would depend on the file system.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Keeps treeOf's order and recognises folders by the trailing slash it adds. An entry below the
// folder has a non-empty relative path, so back() is valid.
std::vector<std::string> filesOf(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : treeOf(folder))
        if (entry.back() != '/')
            files.push_back(entry);
    return files;
}

// The export job's sound loop and kit-level step, as a fixture kit goes through them.
struct KitExportRun
{
    // One line per failed sound, as "file name: message". An empty list is the condition for
    // writing the kit-level files.
    std::vector<std::string> problems;
    std::vector<ExportedKitSound> sounds;
    // Passed to each exportKitSound call, so a later sound can be compared with the names
    // registered before it, and then handed to the map writer.
    ExportedSoundNames names;
    // Sum of samplesProduced over the sounds that returned a record.
    int samples = 0;
    // Set once writeKitLayoutFiles has returned. If that call throws, the exception leaves
    // exportKit and the caller gets no run at all.
    bool kitWritten = false;
};

// A kit file in a temporary folder with its sound projects under "sounds/", and
// the kit folder it is exported into.
class KitFixture
{
public:
    // Lies directly in the temporary folder, because the "sounds/..." paths written into the kit
    // are relative to the folder of the kit file.
    fs::path kitFile() const { return temp / "Rock.k-studio-kit"; }
    // The extra "export" level lets a test list the parent folder and notice anything written
    // beside the kit folder.
    fs::path kitFolder() const { return temp / "export" / "Rock"; }

    // A sound project "sounds/<stem>/<stem>.k-studio"; returns its path as the kit writes it.
    std::string sound(const std::string& stem, const std::string& name, const std::vector<std::string>& inputs)
    {
        // The stem decides the path while the name is stored inside the project, so the two can
        // differ: stem "bad" can hold a sound called "../escape" and still be an ordinary file.
        writeSoundProject(temp / "sounds" / stem, name, inputs);
        return "sounds/" + stem + "/" + stem + ".k-studio";
    }

    std::vector<KitInstrumentExport> instruments(const std::vector<std::string>& instrumentTexts) const
    {
        // The kit goes to disk and is parsed again, so the records come from a real kit document.
        // Sound projects named in the texts are created beforehand by sound().
        writeFile(kitFile(), kovani::test::kit(instrumentTexts));
        const auto document = kitdocument::readJsonFile(kitFile());
        return buildKitInstrumentExports(document, kitFile());
    }

    // Goes through the sounds one by one, collecting their failures instead of stopping, and then
    // writes the kit-level files if there were none. Errors of the kit-level step are not caught
    // here; the picture tests receive them through errorOf.
    KitExportRun exportKit(const std::vector<KitInstrumentExport>& records, const std::string& kitName = "Rock",
                           const fs::path& picture = {}) const
    {
        KitExportRun run;
        // Creates the parent "export" folder as well, and is no error when the folder is already
        // there.
        fs::create_directories(kitFolder());
        // A project used by several articulations comes up once, at its first use; this order
        // becomes the order of the sounds in all.preset.json.
        for (const auto& file : collectKitSoundFiles(records))
        {
            try
            {
                double progress = 0.0;
                const auto result = exportKitSound(file, kitFolder(), run.names, progress, nullptr, nullptr, nullptr);
                // A sound without active hits returns no record instead of throwing, so it needs
                // its own branch to be counted as a problem.
                if (result.sound)
                {
                    run.samples += result.samplesProduced;
                    run.sounds.push_back(*result.sound);
                }
                else
                    run.problems.push_back(file.filename().string() + ": no active samples were exported");
            }
            catch (const std::exception& error)
            {
                // Catching inside the loop lets the next sound go on. The file name is put in
                // front because the message may quote only the sound's name, or no name when that
                // is empty.
                run.problems.push_back(file.filename().string() + ": " + error.what());
            }
        }
        // The map writer refuses an articulation whose sound has no registered name, so a single
        // failed sound holds back the preset, mix, map and picture together.
        if (run.problems.empty())
        {
            writeKitLayoutFiles(kitFolder(), kitName, picture, run.sounds, run.names, records,
                                cleanmix::embeddedTemplate());
            run.kitWritten = true;
        }
        return run;
    }

    // Public so that tests can put pictures and archives next to the kit file.
    TempFolder temp;
};

// What every exported sound folder holds: its preset file and one layer file per track.
std::vector<std::string> soundFolderTree(const std::string& name, int tracks)
{
    // The list is already in treeOf's order as long as the name sorts before "render" and there
    // are at most nine tracks, since "track-10" would sort before "track-2". Names starting with a
    // capital letter meet the first condition, so a single sound can be compared without another
    // sort.
    std::vector<std::string> entries{name + "/", name + "/" + name + ".preset.json", name + "/render/"};
    for (int t = 1; t <= tracks; ++t)
        entries.push_back(name + "/render/track-" + std::to_string(t) + "-t" + std::to_string(t) + "-hit-.wav");
    return entries;
}

// Builds the same "/kits/sounds/..." path that fixedNames uses as its key, so "kick.k-studio"
// leads to "Kick" without a file on disk. Leave the range out for an articulation that belongs to
// no controller group.
KitInstrumentExport::Articulation art(const std::string& sound, const std::string& mapping,
                                      std::optional<std::pair<int, int>> range = std::nullopt)
{
    return {fs::path("/kits/sounds") / sound, mapping, range};
}

// Has no entry for "tom.k-studio" or "lost.k-studio"; the tests for refused articulations depend
// on that.
const ExportedSoundNames fixedNames{
    {"/kits/sounds/kick.k-studio", "Kick"},   {"/kits/sounds/snare.k-studio", "Snare"},
    {"/kits/sounds/rim.k-studio", "Rim"},     {"/kits/sounds/hat-1.k-studio", "Hat 1"},
    {"/kits/sounds/hat-2.k-studio", "Hat 2"}, {"/kits/sounds/hat-3.k-studio", "Hat 3"},
};
} // namespace

// Follows four instruments through the complete export: a named one with an id, an unnamed one, a
// controller group and one without articulations. The generated JSON is compared as whole text, so
// key order, indentation and the absence of a final line break count too.
TEST(KitLayout, AWholeKitIsWrittenAsTheDeviceReadsIt)
{
    KitFixture fixture;
    const auto kick = fixture.sound("kick", "Kick", {"kick-in", "kick-out"});
    const auto snare = fixture.sound("snare", "Snare", {"snare-top-dyn"});
    const auto closed = fixture.sound("hat-closed", "Hat Closed", {"cymbals-hihat"});
    const auto open = fixture.sound("hat-open", "Hat Open", {"cymbals-hihat", "over-heads-cymbals"});
    writeFile(fixture.temp / "art" / "cover.png", pngPicture);

    // The snare project appears in two articulations but is exported once: four projects with 2
    // samples each give the 8 checked below. Its second articulation has an empty mapping and
    // becomes a note without an "articulation" key.
    const auto records = fixture.instruments({
        instrument("Kick", {articulation(kick, "kick")}, idA),
        instrument("", {articulation(snare, "snare"), articulation(snare, "")}),
        instrument("Hi-hat",
                   {articulation(closed, "hihat", R"(, "ctrlRange": [0, 40])"),
                    articulation(open, "hihat", R"(, "ctrlRange": [40, 100])")},
                   idB),
        instrument("", {}),
    });
    // The quotes in the kit name have to come out escaped in all.preset.json, or the file would
    // not be valid JSON.
    const auto run = fixture.exportKit(records, "Rock \"Live\"", fixture.temp / "art" / "cover.png");

    // The streamed message is evaluated only when the assertion fails, so front() is not reached
    // on an empty list.
    ASSERT_TRUE(run.problems.empty()) << run.problems.front();
    EXPECT_EQ(run.samples, 8);

    std::vector<std::string> tree{"all.preset.json", "cover.png", "default.map.json", "default.mix.json"};
    for (const auto& part : {soundFolderTree("Hat Closed", 1), soundFolderTree("Hat Open", 2),
                             soundFolderTree("Kick", 2), soundFolderTree("Snare", 1)})
        tree.insert(tree.end(), part.begin(), part.end());
    // Byte order puts capitals before small letters, so the sound folders come ahead of the four
    // files at the top level. Sorting the merged list saves keeping that order by hand.
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(treeOf(fixture.kitFolder()), tree);

    // Sounds stand in the order of their first use in the kit, and mixerInputs repeats each
    // project's inputs in track order.
    EXPECT_EQ(readFile(fixture.kitFolder() / "all.preset.json"), R"({
    "name": "Rock \"Live\"",
    "map": "default",
    "mix": "default",
    "image": "cover.png",
    "sounds": [
        {
            "name": "Kick",
            "from": "Kick",
            "import": "Kick",
            "preset": "Kick.preset.json",
            "mixerInputs": [
                "kick-in",
                "kick-out"
            ]
        },
        {
            "name": "Snare",
            "from": "Snare",
            "import": "Snare",
            "preset": "Snare.preset.json",
            "mixerInputs": [
                "snare-top-dyn"
            ]
        },
        {
            "name": "Hat Closed",
            "from": "Hat Closed",
            "import": "Hat Closed",
            "preset": "Hat Closed.preset.json",
            "mixerInputs": [
                "cymbals-hihat"
            ]
        },
        {
            "name": "Hat Open",
            "from": "Hat Open",
            "import": "Hat Open",
            "preset": "Hat Open.preset.json",
            "mixerInputs": [
                "cymbals-hihat",
                "over-heads-cymbals"
            ]
        }
    ]
})");

    // The unnamed second instrument takes the name of its first sound, and the empty fourth one is
    // numbered by its place counted from one. The two "hihat" articulations carry ranges and fold
    // into one note with a "ctrl" block; both ranges keep the shared bound 40 as given. Pads
    // without an id have no "studioId" key.
    EXPECT_EQ(readFile(fixture.kitFolder() / "default.map.json"), R"({
    "pads": [
        {
            "name": "Kick",
            "studioId": "0f8fad5b-d9cb-469f-a165-70867728950e",
            "notes": [
                {
                    "articulation": "kick",
                    "sounds": [
                        "Kick"
                    ]
                }
            ]
        },
        {
            "name": "Snare",
            "notes": [
                {
                    "articulation": "snare",
                    "sounds": [
                        "Snare"
                    ]
                },
                {
                    "sounds": [
                        "Snare"
                    ]
                }
            ]
        },
        {
            "name": "Hi-hat",
            "studioId": "7c9e6679-7425-40de-944b-e07fc1f90ae7",
            "notes": [
                {
                    "articulation": "hihat",
                    "ctrl": {
                        "ranges": [
                            {
                                "range": [
                                    0,
                                    40
                                ],
                                "sounds": [
                                    "Hat Closed"
                                ]
                            },
                            {
                                "range": [
                                    40,
                                    100
                                ],
                                "sounds": [
                                    "Hat Open"
                                ]
                            }
                        ]
                    }
                }
            ]
        },
        {
            "name": "Instrument 4",
            "notes": []
        }
    ]
})");

    // The mix is the template handed in, byte for byte; nothing from the kit's sounds is worked
    // into it.
    EXPECT_EQ(readFile(fixture.kitFolder() / "default.mix.json"), cleanmix::embeddedTemplate());
    EXPECT_EQ(readFile(fixture.kitFolder() / "cover.png"), pngPicture);

    // Each sound's folder holds what the sound export writes for it, under the sound's name.
    const auto preset = readJsonDocument(fixture.kitFolder() / "Hat Open" / "Hat Open.preset.json");
    EXPECT_STREQ((*preset)["name"].GetString(), "Hat Open");
    const auto layer = kovani::test::readAudioFile(fixture.kitFolder() / "Kick" / "render" / "track-2-t2-hit-.wav");
    // Equals the sum of the two lengths in twoHits, 400 + 300: the layer file holds both hits.
    EXPECT_EQ(layer.audio.getNumSamples(), 700);
}

TEST(KitLayout, TheKitFolderPacksIntoAnArchiveThatReadsBackByteForByte)
{
    KitFixture fixture;
    const auto kick = fixture.sound("kick", "Kick", {"kick-in"});
    const auto snare = fixture.sound("snare", "Snare", {"snare-top-dyn", "snare-bottom"});
    // Starts with the JPEG signature FF D8 FF, which is what lets it pass as a picture; the bytes
    // after it are filler.
    writeFile(fixture.temp / "cover.jpg", "\xff\xd8\xff" + std::string(5000, '\xff'));
    const auto records = fixture.instruments(
        {instrument("Kick", {articulation(kick, "kick")}), instrument("Snare", {articulation(snare, "snare")})});
    const auto run = fixture.exportKit(records, "Rock", fixture.temp / "cover.jpg");
    ASSERT_TRUE(run.kitWritten);

    // Placed beside the kit folder, not in it, so that the archive is not among the files it is
    // compared with.
    const auto archive = fixture.temp / "Rock.kit-zip";
    double progress = 0.0;
    writeKitArchive(juce::File(fixture.kitFolder().string()), juce::File(archive.string()), false, progress, nullptr);

    juce::ZipFile zip(juce::File(archive.string()));
    std::map<std::string, std::string> packed;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        // createStreamForEntry gives ownership of the stream to the caller, so it is held in a
        // unique_ptr.
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        juce::MemoryBlock data;
        stream->readIntoMemoryBlock(data);
        // Built from pointer and length, because audio data can contain zero bytes and a plain C
        // string would end at the first one.
        packed[zip.getEntry(i)->filename.toStdString()] =
            std::string(static_cast<const char*>(data.getData()), data.getSize());
    }

    const auto files = filesOf(fixture.kitFolder());
    // Kick has a preset and one layer, Snare a preset and two layers, and the top level holds
    // three JSON files and the picture: 2 + 3 + 4 = 9.
    EXPECT_EQ(files.size(), 9u);
    // Equal counts, together with the lookup of each file below, mean that the archive has no
    // further names, so folders do not appear as entries of their own.
    ASSERT_EQ(packed.size(), files.size());
    for (const auto& file : files)
    {
        ASSERT_EQ(packed.count(file), 1u) << file;
        EXPECT_EQ(packed[file], readFile(fixture.kitFolder() / file)) << file;
    }
    EXPECT_NE(packed["all.preset.json"].find(R"("image": "cover.jpg")"), std::string::npos);
}

// Puts the bad sound between two good ones, so each case shows that the loop reaches the third
// sound after the failure and that the kit-level files are then held back.
TEST(KitLayout, ASoundNameThatIsNotOneFolderNameFailsThatSoundOnly)
{
    struct Case
    {
        std::string name;
        std::string message;
    };
    // Reserved kit file names are compared without regard to case, as "Default.Map.JSON" shows.
    // Control characters appear in the message as \x escapes. In a name that is not valid UTF-8
    // the bytes beyond ASCII are escaped too, even the well-formed pair c3 a9.
    const std::vector<Case> cases{
        {"", "A sound has an empty name, which cannot name its folder in the kit. Rename the sound before "
             "exporting this kit."},
        {".", "The sound name '.' cannot name a folder. Rename the sound before exporting this kit."},
        {"..", "The sound name '..' cannot name a folder. Rename the sound before exporting this kit."},
        {"../escape", "The sound name '../escape' contains '/' or '\\', which a folder name cannot hold. Rename the "
                      "sound before exporting this kit."},
        {"/tmp/abs", "The sound name '/tmp/abs' contains '/' or '\\', which a folder name cannot hold. Rename the "
                     "sound before exporting this kit."},
        {"a\\b", "The sound name 'a\\b' contains '/' or '\\', which a folder name cannot hold. Rename the sound "
                 "before exporting this kit."},
        {"Tab\tSnare", "The sound name 'Tab\\x09Snare' contains a control character, which a folder name cannot "
                       "hold. Rename the sound before exporting this kit."},
        {"Bell\x7f", "The sound name 'Bell\\x7f' contains a control character, which a folder name cannot hold. "
                     "Rename the sound before exporting this kit."},
        {"Default.Map.JSON", "The sound name 'Default.Map.JSON' is the name of the kit file 'default.map.json', so it "
                             "cannot name the sound's folder. Rename the sound before exporting this kit."},
        {"Caf\xe9 \xc3\xa9", "The sound name 'Caf\\xe9 \\xc3\\xa9' is not UTF-8 text, so it cannot name the sound's "
                             "files. Rename the sound first."},
        {std::string(256, 'k'), "The sound name '" + std::string(256, 'k') +
                                    "' is longer than 255 bytes, too long for a folder name. Rename the sound "
                                    "before exporting this kit."},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.message);
        // A fresh fixture per case gives an empty export folder, which the exact tree comparisons
        // below need.
        KitFixture fixture;
        const auto kick = fixture.sound("kick", "Kick", {"kick-in"});
        const auto bad = fixture.sound("bad", testCase.name, {"snare-top-dyn"});
        const auto hat = fixture.sound("hat", "Hat", {"cymbals-hihat"});
        const auto records = fixture.instruments(
            {instrument("All", {articulation(kick, "kick"), articulation(bad, "snare"), articulation(hat, "hihat")})});
        const auto run = fixture.exportKit(records);

        // The prefix comes from the project's file name, so the user can find the sound even when
        // its own name is empty or unprintable.
        EXPECT_EQ(run.problems, std::vector<std::string>{"bad.k-studio: " + testCase.message});
        EXPECT_FALSE(run.kitWritten);
        EXPECT_EQ(run.sounds.size(), 2u);
        // The other sounds went on; nothing else reached the kit folder or its parent.
        EXPECT_EQ(fixture.kitFolder().parent_path().filename(), "export");
        // Hat is put before Kick by hand because treeOf returns sorted entries and this list is
        // not sorted again.
        auto expected = soundFolderTree("Hat", 1);
        const auto kickTree = soundFolderTree("Kick", 1);
        expected.insert(expected.end(), kickTree.begin(), kickTree.end());
        EXPECT_EQ(treeOf(fixture.kitFolder()), expected);
        // The parent lists everything in the kit folder plus the entry "Rock/" itself, hence the
        // one more. A folder created through "../escape" would land here and raise the count.
        EXPECT_EQ(treeOf(fixture.kitFolder().parent_path()).size(), expected.size() + 1);
        // The refused sound leaves no entry in the names table.
        EXPECT_EQ(run.names.size(), 2u);
    }

    // An empty result means the name can be used. 255 bytes is the longest accepted length, next
    // to the 256 refused above; dots within a name and characters outside ASCII are accepted.
    EXPECT_EQ(soundFolderNameProblem(std::string(255, 'k')), "");
    EXPECT_EQ(soundFolderNameProblem("Snare ...rim"), "");
    EXPECT_EQ(soundFolderNameProblem("Ébène 𝄞"), "");
}

// On a file system that ignores case the two names would be one folder. The sound that comes first
// keeps its folder; the second is refused before any file of it is written, and the message quotes
// the second spelling.
TEST(KitLayout, TwoSoundsNamedAlikeIgnoringCaseFailTheSecond)
{
    KitFixture fixture;
    const auto first = fixture.sound("first", "Snare Top", {"snare-top-dyn"});
    const auto second = fixture.sound("second", "SNARE top", {"snare-top-cond"});
    const auto records =
        fixture.instruments({instrument("Snare", {articulation(first, "snare"), articulation(second, "snare rim")})});
    const auto run = fixture.exportKit(records);

    EXPECT_EQ(run.problems, std::vector<std::string>{"second.k-studio: Two sounds are named 'SNARE top'. Rename one "
                                                     "sound before exporting this kit."});
    EXPECT_FALSE(run.kitWritten);
    EXPECT_EQ(treeOf(fixture.kitFolder()), soundFolderTree("Snare Top", 1));
}

TEST(KitLayout, TheDuplicateNameRuleComparesUpperCaseFormsOfOtherFiles)
{
    ExportedSoundNames names;
    registerExportedSoundName(names, "/kits/a.k-studio", "Cloche élevée");
    // The same file, however it is written, is no duplicate and keeps one entry.
    registerExportedSoundName(names, "/kits/x/../a.k-studio", "Cloche élevée");
    EXPECT_EQ(names.size(), 1u);
    // Accented letters are folded as well: "é" and "É" count as equal, which a comparison limited
    // to ASCII would miss.
    EXPECT_EQ(errorOf([&] { registerExportedSoundName(names, "/kits/b.k-studio", "CLOCHE ÉLEVÉE"); }),
              "Two sounds are named 'CLOCHE ÉLEVÉE'. Rename one sound before exporting this kit.");
    // After the refusal the same file can be registered under another name. "Cloche" is only the
    // beginning of the first name and does not clash, since whole names are compared.
    registerExportedSoundName(names, "/kits/b.k-studio", "Cloche");
    EXPECT_EQ(names.size(), 2u);
    // A file renamed between two exports replaces its own entry.
    registerExportedSoundName(names, "/kits/a.k-studio", "Bell");
    EXPECT_EQ(names.at("/kits/a.k-studio"), "Bell");
    EXPECT_EQ(names.size(), 2u);
}

TEST(KitLayout, ASoundWithoutActiveHitsGetsNoRecord)
{
    TempFolder temp;
    auto sound = kovani::test::exportableSound(temp / "src", {{"", 1, 1.0f}}, twoHits);
    sound->name = "Ghost";
    // Switching off every chop of the first track leaves the export nothing to produce, although
    // the sound still has its track and its chops.
    for (auto& [start, chop] : *(*sound->tracks)[0]->chops)
        chop->active = false;
    double progress = 0.0;
    // Calls the export step on a sound held in memory, without a project file and without a names
    // table.
    const auto result = exportSoundIntoKitFolder(*sound, temp / "kit", progress, nullptr);
    EXPECT_EQ(result.samplesProduced, 0);
    // The missing record is no error at this level; exportKit is what turns it into the "no active
    // samples" problem.
    EXPECT_FALSE(result.sound.has_value());
}

TEST(KitLayout, TheKitPictureIsCheckedBeforeItIsCopied)
{
    struct Case
    {
        std::string pictureName;
        std::string message; // empty: copied
    };
    // The whole file name is compared, ignoring case: "Default.Mix.JSON" clashes with a kit file,
    // while "default.map.json.png" only begins like one and is copied.
    const std::vector<Case> cases{
        {"all.preset.json", "The kit picture 'all.preset.json' has the name of the kit file 'all.preset.json'. "
                            "Rename the picture before exporting this kit."},
        {"Default.Mix.JSON", "The kit picture 'Default.Mix.JSON' has the name of the kit file 'default.mix.json'. "
                             "Rename the picture before exporting this kit."},
        {"default.map.json", "The kit picture 'default.map.json' has the name of the kit file 'default.map.json'. "
                             "Rename the picture before exporting this kit."},
        {"default.map.json.png", ""},
        {"Cover Art.png", ""},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.pictureName);
        TempFolder temp;
        const auto picture = temp / "pictures" / testCase.pictureName;
        writeFile(picture, pngPicture);
        fs::create_directories(temp / "kit");

        // Sounds, names and instruments are all empty, so the picture is the only thing that can
        // make this call fail.
        const auto error = errorOf(
            [&] { writeKitLayoutFiles(temp / "kit", "Rock", picture, {}, {}, {}, cleanmix::embeddedTemplate()); });
        if (testCase.message.empty())
        {
            EXPECT_EQ(error, "");
            EXPECT_EQ(readFile(temp / "kit" / testCase.pictureName), pngPicture);
            // Without instruments the map is still written, with an empty pad list.
            EXPECT_EQ(readFile(temp / "kit" / "default.map.json"), "{\n    \"pads\": []\n}");
        }
        else
        {
            EXPECT_EQ(error, testCase.message);
            // The picture is checked before the first write, so a refusal leaves the folder as it
            // was.
            EXPECT_TRUE(fs::is_empty(temp / "kit"));
        }
    }
}

// Takes the same name clash through the full export. The sound loop has succeeded by then, so the
// error comes from the kit-level step and passes out of exportKit.
TEST(KitLayout, AKitPictureNamedLikeAKitFileNeverReplacesIt)
{
    KitFixture fixture;
    const auto kick = fixture.sound("kick", "Kick", {"kick-in"});
    writeFile(fixture.temp / "art" / "default.map.json", pngPicture);
    const auto records = fixture.instruments({instrument("Kick", {articulation(kick, "kick")})});
    const auto error = errorOf([&] { fixture.exportKit(records, "Rock", fixture.temp / "art" / "default.map.json"); });

    EXPECT_EQ(error, "The kit picture 'default.map.json' has the name of the kit file 'default.map.json'. Rename the "
                     "picture before exporting this kit.");
    EXPECT_FALSE(fs::exists(fixture.kitFolder() / "default.map.json"));
    EXPECT_FALSE(fs::exists(fixture.kitFolder() / "all.preset.json"));
    // The source picture keeps its content after the refusal.
    EXPECT_EQ(readFile(fixture.temp / "art" / "default.map.json"), pngPicture);
}

TEST(KitLayout, AMissingOrUnusualKitPictureFailsWithItsMessage)
{
    TempFolder temp;
    fs::create_directories(temp / "kit");
    // A folder with a picture's extension, to show that the extension alone does not make a path
    // acceptable.
    fs::create_directories(temp / "folder.png");
    writeFile(temp / "real.png", pngPicture);
    fs::create_symlink(temp / "real.png", temp / "link.png");
    fs::create_symlink(temp / "gone.png", temp / "dangling.png");
    // Returns the error text, or an empty string when the files were written. All calls use the
    // same kit folder, so the successful one comes last.
    const auto write = [&](const fs::path& picture)
    {
        return errorOf(
            [&] { writeKitLayoutFiles(temp / "kit", "Rock", picture, {}, {}, {}, cleanmix::embeddedTemplate()); });
    };

    // A link whose target is gone counts as missing, the same as a path that was never there.
    for (const auto* name : {"missing.png", "folder.png", "dangling.png"})
        EXPECT_EQ(write(temp / name), "kit image does not exist: " + (temp / name).string());
    // Appending an empty component leaves a trailing separator, so the path names a folder
    // although "real.png" is a file. It is reported as missing, and the message keeps the
    // separator.
    EXPECT_EQ(write(temp / "real.png" / ""), "kit image does not exist: " + (temp / "real.png" / "").string());

    // A linked picture is copied as the file it points to, under the link's name.
    EXPECT_EQ(write(temp / "link.png"), "");
    // The copy has to be a regular file: a link in the kit folder would break as soon as the
    // folder is moved or packed.
    EXPECT_FALSE(fs::is_symlink(temp / "kit" / "link.png"));
    EXPECT_EQ(readFile(temp / "kit" / "link.png"), pngPicture);
    EXPECT_NE(readFile(temp / "kit" / "all.preset.json").find(R"("image": "link.png")"), std::string::npos);
}

TEST(KitLayout, AKitPictureThatIsNoPictureStaysOutOfTheExport)
{
    TempFolder temp;
    // These folders must exist for the path below to resolve: from "Rock", three steps up lead
    // through "kits" and "kit" to the temporary folder that holds secret.txt.
    fs::create_directories(temp / "kit" / "kits" / "Rock");
    fs::create_directories(temp / "kit" / "export");
    writeFile(temp / "secret.txt", "the user's private notes");
    // The kit file names it as "../../../secret.txt": resolved, that is any file on the disk.
    const auto named = temp / "kit" / "kits" / "Rock" / ".." / ".." / ".." / "secret.txt";
    const auto error = errorOf(
        [&] { writeKitLayoutFiles(temp / "kit" / "export", "Rock", named, {}, {}, {}, cleanmix::embeddedTemplate()); });
    // The refusal rests on the file's first bytes, as the file itself exists. The message shows
    // the path as it was given, with its ".." parts unresolved.
    EXPECT_EQ(error, "The kit picture " + named.string() + " is not a PNG, JPEG or GIF picture.");
    EXPECT_TRUE(fs::is_empty(temp / "kit" / "export"));
}

TEST(KitLayout, APresetWithoutPictureOrTracksLeavesThemOut)
{
    ExportedKitSound silent{"Kick", "Kick", "Kick", "Kick.preset.json", {}};
    // Without a picture the "image" key is left out altogether, whereas an empty name and an empty
    // input list stay in the text as "" and [].
    EXPECT_EQ(kitPresetText("", "", {silent}), R"({
    "name": "",
    "map": "default",
    "mix": "default",
    "sounds": [
        {
            "name": "Kick",
            "from": "Kick",
            "import": "Kick",
            "preset": "Kick.preset.json",
            "mixerInputs": []
        }
    ]
})");
    EXPECT_EQ(kitPresetText("Empty", "", {}), R"({
    "name": "Empty",
    "map": "default",
    "mix": "default",
    "sounds": []
})");
}

// Covers how the articulations of one instrument become notes, by comparing single pads with their
// exact text. No files are involved; names come from fixedNames.
TEST(KitLayout, PadsFollowTheirArticulations)
{
    struct Case
    {
        std::string title;
        // Filled in the order name, articulations, studio id, position. The position counts from 0
        // and shows only when neither the instrument nor a first sound gives a name: position 0
        // becomes "Instrument 1".
        KitInstrumentExport instrument;
        std::string pad; // the pad object as written in "pads"
    };
    // A mapping's note stands where the mapping first occurs. The three "hihat" ranges are
    // gathered there, so Kick, listed between them, comes second. Without ranges the first sound
    // of a mapping wins: with "snare" given to Snare and then Rim, Rim adds nothing. Empty
    // mappings are not grouped, so each makes a note of its own.
    const std::vector<Case> cases{
        {"unnamed instrument takes its first sound's name",
         {"", {art("rim.k-studio", "snare rim"), art("snare.k-studio", "snare")}, "", 3},
         R"({
            "name": "Rim",
            "notes": [
                {
                    "articulation": "snare rim",
                    "sounds": [
                        "Rim"
                    ]
                },
                {
                    "articulation": "snare",
                    "sounds": [
                        "Snare"
                    ]
                }
            ]
        })"},
        {"unnamed empty instrument at position 0", {"", {}, "", 0}, R"({
            "name": "Instrument 1",
            "notes": []
        })"},
        {"three ranges of one mapping make one entry",
         {"Hat",
          {art("hat-1.k-studio", "hihat", std::pair{0, 40}), art("kick.k-studio", ""),
           art("hat-2.k-studio", "hihat", std::pair{40, 80}), art("hat-3.k-studio", "hihat", std::pair{80, 100})},
          idA,
          1},
         R"({
            "name": "Hat",
            "studioId": "0f8fad5b-d9cb-469f-a165-70867728950e",
            "notes": [
                {
                    "articulation": "hihat",
                    "ctrl": {
                        "ranges": [
                            {
                                "range": [
                                    0,
                                    40
                                ],
                                "sounds": [
                                    "Hat 1"
                                ]
                            },
                            {
                                "range": [
                                    40,
                                    80
                                ],
                                "sounds": [
                                    "Hat 2"
                                ]
                            },
                            {
                                "range": [
                                    80,
                                    100
                                ],
                                "sounds": [
                                    "Hat 3"
                                ]
                            }
                        ]
                    }
                },
                {
                    "sounds": [
                        "Kick"
                    ]
                }
            ]
        })"},
        {"empty mappings each get their own entry; a repeated mapping none",
         {"Snare",
          {art("snare.k-studio", ""), art("rim.k-studio", ""), art("snare.k-studio", "snare"),
           art("rim.k-studio", "snare")},
          "",
          2},
         R"({
            "name": "Snare",
            "notes": [
                {
                    "sounds": [
                        "Snare"
                    ]
                },
                {
                    "sounds": [
                        "Rim"
                    ]
                },
                {
                    "articulation": "snare",
                    "sounds": [
                        "Snare"
                    ]
                }
            ]
        })"},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.title);
        // The expected pads carry the indentation they have inside the file, except for the first
        // brace, whose eight spaces come from this wrapper.
        EXPECT_EQ(kitMapText({testCase.instrument}, fixedNames),
                  "{\n    \"pads\": [\n        " + testCase.pad + "\n    ]\n}");
    }
    EXPECT_EQ(kitMapText({}, fixedNames), "{\n    \"pads\": []\n}");
}

// Each case must throw instead of giving a map that lacks a sound or a range.
TEST(KitLayout, TheMapRefusesArticulationsItCannotDescribe)
{
    struct Case
    {
        std::string title;
        std::vector<KitInstrumentExport::Articulation> articulations;
        std::string message;
    };
    // Each articulation's sound is looked up even if its mapping is a repeat that would add no
    // note, so "lost.k-studio" fails behind a valid snare. Once one member of a mapping has a
    // range, a member without one is an error, reported by mapping and not by file.
    const std::vector<Case> cases{
        {"a sound that was not exported",
         {art("kick.k-studio", "kick"), art("tom.k-studio", "tom 1")},
         "Cannot map an articulation whose sound was not exported: tom.k-studio"},
        {"even in a repeated mapping that makes no entry",
         {art("snare.k-studio", "snare"), art("lost.k-studio", "snare")},
         "Cannot map an articulation whose sound was not exported: lost.k-studio"},
        {"a group member without a range",
         {art("hat-1.k-studio", "hihat", std::pair{0, 50}), art("hat-2.k-studio", "hihat")},
         "Cannot export an incomplete controller group for mapping 'hihat'."},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.title);
        const KitInstrumentExport instrument{"Pad", testCase.articulations, "", 0};
        EXPECT_EQ(errorOf([&] { kitMapText({instrument}, fixedNames); }), testCase.message);
    }

    // A path that is in the table with an empty name is treated like one that is not there.
    ExportedSoundNames emptyName{{"/kits/sounds/kick.k-studio", ""}};
    EXPECT_EQ(errorOf([&] { soundNameForArticulation(emptyName, art("kick.k-studio", "kick")); }),
              "Cannot map an articulation whose sound was not exported: kick.k-studio");
}

TEST(KitLayout, AFailingMapLeavesTheFilesWrittenBeforeIt)
{
    TempFolder temp;
    fs::create_directories(temp / "kit");
    // Its sound is not in fixedNames, so building the map must fail.
    const KitInstrumentExport lost{"Tom", {art("tom.k-studio", "tom 1")}, "", 0};
    const auto error = errorOf(
        [&] { writeKitLayoutFiles(temp / "kit", "Rock", {}, {}, fixedNames, {lost}, cleanmix::embeddedTemplate()); });
    EXPECT_EQ(error, "Cannot map an articulation whose sound was not exported: tom.k-studio");
    // The preset and the mix are written before the map is built, and the error does not remove
    // them. A caller that sees this failure must expect a partly filled kit folder.
    EXPECT_EQ(filesOf(temp / "kit"), (std::vector<std::string>{"all.preset.json", "default.mix.json"}));
}

// The picture and the sound folder lie side by side in the kit folder, so "cover.PNG" and
// "Cover.png" would claim the same entry where case is ignored. The picture is therefore compared
// with the sound folders as well as with the kit files.
TEST(KitLayout, AKitPictureNamedLikeASoundFolderIsRefusedBeforeAnyKitFile)
{
    KitFixture fixture;
    const auto sound = fixture.sound("cover", "Cover.png", {"kick-in"});
    writeFile(fixture.temp / "art" / "cover.PNG", pngPicture);
    const auto records = fixture.instruments({instrument("Odd", {articulation(sound, "kick")})});
    const auto error = errorOf([&] { fixture.exportKit(records, "Rock", fixture.temp / "art" / "cover.PNG"); });

    EXPECT_EQ(error, "The kit picture 'cover.PNG' has the name of the sound folder 'Cover.png'. Rename the picture "
                     "before exporting this kit.");
    // The sound folder was already written by the loop before the picture was checked, so it
    // remains, without any kit-level file beside it.
    EXPECT_EQ(treeOf(fixture.kitFolder()), soundFolderTree("Cover.png", 1));
}
