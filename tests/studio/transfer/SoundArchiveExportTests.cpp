// The ".sound-zip" exports: the archive name the user is asked about is the one
// written, a run never replaces its own archives, and the archives read back.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "KitJson.h"
#include "kitdocument/KitDocument.h"
#include "sound/SoundExportFixtures.h"
#include "sound/SoundFixtures.h"
#include "studio/transfer/KitLayout.h"
#include "studio/transfer/SoundArchiveExport.h"
#include "support/Archives.h"
#include "support/Errors.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace kovani::studio;
using kovani::test::errorOf;
using kovani::test::insertWavChunks;
using kovani::test::soundArchivePreset;
using kovani::test::TempFolder;
using kovani::test::wavChunk;
using kovani::test::writeFile;
using kovani::test::writeSoundProject;

namespace
{

// Looks at the top level only and matches the extension in lower case exactly. The names are
// sorted because a directory is listed in no fixed order; capitals sort before small letters.
std::vector<std::string> archivesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".sound-zip")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The extension is recognised in either case and kept as typed; anything else after a dot belongs
// to the name and gets the extension appended, so "Kick.soft" becomes "Kick.soft.sound-zip". A
// file called just ".sound-zip" has no extension in the sense of fs::path, so it is treated as a
// name too.
TEST(SoundArchiveName, TheArchiveIsTheNameAsTypedWithTheArchiveExtension)
{
    struct Case
    {
        const char* chosen;
        const char* archive;
        const char* soundName;
    };
    const Case cases[] = {
        {"/s/Kick", "/s/Kick.sound-zip", "Kick"},
        {"/s/Kick.sound-zip", "/s/Kick.sound-zip", "Kick"},
        {"/s/Kick.SOUND-ZIP", "/s/Kick.SOUND-ZIP", "Kick"},
        {"/s/Kick.soft", "/s/Kick.soft.sound-zip", "Kick.soft"},
        {"/s/Kick.soft.sound-zip", "/s/Kick.soft.sound-zip", "Kick.soft"},
        {"/s/Snare 1.5", "/s/Snare 1.5.sound-zip", "Snare 1.5"},
        {"/s/.sound-zip", "/s/.sound-zip.sound-zip", ".sound-zip"},
    };
    for (const auto& c : cases)
    {
        const auto archive = soundArchiveForChosenFile(c.chosen);
        EXPECT_EQ(archive, fs::path(c.archive)) << c.chosen;
        // The sound name is taken from the archive path and not from the typed one, so the two
        // functions must agree on what the extension is.
        EXPECT_EQ(soundNameForArchive(archive), c.soundName) << c.chosen;
    }
}

// There are three outcomes: false for a missing path, true for a regular file, and an error for
// anything else that occupies the path.
TEST(SoundArchiveName, OnlyARegularFileCountsAsAnArchiveToReplace)
{
    TempFolder temp;
    EXPECT_FALSE(soundArchiveTargetExists(temp / "none.sound-zip"));
    writeFile(temp / "old.sound-zip", "zip");
    EXPECT_TRUE(soundArchiveTargetExists(temp / "old.sound-zip"));
    fs::create_directories(temp / "folder.sound-zip");
    EXPECT_NE(errorOf([&] { soundArchiveTargetExists(temp / "folder.sound-zip"); }).find("not a regular file"),
              std::string::npos);
    // The link leads to a regular file and must be refused all the same, so the check has to look
    // at the link itself; fs::is_regular_file would follow it and say yes.
    fs::create_symlink(temp / "old.sound-zip", temp / "link.sound-zip");
    EXPECT_NE(errorOf([&] { soundArchiveTargetExists(temp / "link.sound-zip"); }).find("not a regular file"),
              std::string::npos);
}

// The open sound is copied for the job: later edits stay out of the archive, and
// the archive is exactly the file asked about.
TEST(SoundArchiveExport, ACopyOfTheSoundIsWrittenToTheChosenArchive)
{
    TempFolder temp;
    auto open = kovani::test::exportableSound(temp / "src", {{"", 1, 1.0f}, {"", 2, 0.5f}}, {{400, 0.8f}, {300, 0.4f}});
    (*open->tracks)[0]->mixerInput = "kick-in";
    // The copy is made after the first input is set and before the open sound changes. If the two
    // shared their tracks, the archive would show the later input or lack the hits that are
    // switched off below.
    auto copy = std::make_shared<DrumImporter>(false);
    *copy = *open;
    (*open->tracks)[0]->mixerInput = "snare-top-dyn";
    for (auto& [start, chop] : *(*open->tracks)[0]->chops)
        chop->active = false;

    std::atomic<double> progress{0.0};
    const auto archive = temp / "out" / "Kick.soft.sound-zip";
    fs::create_directories(archive.parent_path());
    // The result counts samples: two hits give 2 here with two tracks, and also in the next test
    // with one track, so the tracks do not multiply it.
    EXPECT_EQ(exportSoundArchive(*copy, archive, progress), 2);
    EXPECT_EQ(progress.load(), 1.0);
    EXPECT_EQ(archivesIn(archive.parent_path()), std::vector<std::string>{"Kick.soft.sound-zip"});
    const auto preset = soundArchivePreset(archive);
    // The name inside the archive comes from the archive's file name, with only the last extension
    // taken off.
    EXPECT_EQ(preset["name"].toString(), "Kick.soft");
    EXPECT_EQ(preset["sounds"][0]["mixerInputs"][0].toString(), "kick-in");
    EXPECT_EQ(preset["sounds"][0]["numOfLayers"], juce::var(2));
    EXPECT_EQ(copy->tracks->size(), 2u);
    // Each track points back to the sound that owns it. Copying that pointer as it stands would
    // leave the copy's tracks tied to the open sound.
    EXPECT_EQ((*copy->tracks)[1]->delegate, copy.get()) << "copied tracks report to the copy";
}

// The closing box names the archive, as the kit export's does; a sound without an
// active hit writes nothing, and the box says so rather than "Saved to".
TEST(SoundArchiveExport, TheFinishedTextNamesTheArchiveOrSaysNoneWasWritten)
{
    TempFolder temp;
    auto sound = kovani::test::exportableSound(temp / "src", {{"", 1, 1.0f}}, {{400, 0.8f}, {300, 0.4f}});
    const auto archive = temp / "out" / "Kick.sound-zip";
    fs::create_directories(archive.parent_path());
    std::atomic<double> progress{0.0};
    auto copy = std::make_shared<DrumImporter>(false);
    *copy = *sound;
    const int written = exportSoundArchive(*copy, archive, progress);
    ASSERT_EQ(written, 2);
    EXPECT_EQ(soundExportFinishedText(written, archive),
              "Saved to:\n" + archive.string() + "\n\n2 samples were produced. ");

    // This sound has a single track, so switching off its hits leaves nothing to export. The
    // change is made in the source and reaches the copy by the second assignment.
    for (auto& [start, chop] : *(*sound->tracks)[0]->chops)
        chop->active = false;
    const auto none = temp / "out" / "None.sound-zip";
    *copy = *sound;
    const int nothing = exportSoundArchive(*copy, none, progress);
    ASSERT_EQ(nothing, 0);
    // Zero samples also means no file, not an empty archive, which is why the text below must not
    // claim that something was saved.
    EXPECT_FALSE(fs::exists(none));
    EXPECT_EQ(soundExportFinishedText(nothing, none), "No archive was created.\n\nDestination:\n" + none.string() +
                                                          "\n\n0 samples were produced. Select a hit and create a "
                                                          "region.");
}

// Two sound projects named alike get an archive each; one project selected twice
// is written once; every archive counted was written.
TEST(SoundFilesExport, EverySoundOfARunGetsItsOwnArchive)
{
    TempFolder temp;
    // The names differ only in case, which would be the same file on a case-insensitive disk. They
    // count as a clash, and the second one becomes "kick (2)".
    const auto kickA = writeSoundProject(temp / "a" / "kickA", "Kick", {"kick-in"});
    const auto kickB = writeSoundProject(temp / "b" / "kickB", "kick", {"kick-out"});
    const auto snare = writeSoundProject(temp / "snare", "Snare", {"snare-top-dyn"});
    const auto destination = temp / "Kit";
    fs::create_directories(destination);
    // A file from before the run does not count as a clash: it is overwritten, and Snare gets no
    // number. Only names already used in this run are avoided.
    writeFile(destination / "Snare.sound-zip", "an archive of an earlier export");

    std::atomic<double> progress{0.0};
    std::vector<std::string> started;
    // kickA appears twice and is dropped the second time, so the run has three sounds with two
    // samples each, hence 6 in the summary.
    const auto outcome = exportSoundFiles({kickA, snare, kickB, kickA}, destination,
                                          kovani::studio::CancellationToken::makeNew(), progress,
                                          [&](std::size_t i, std::size_t n, const std::string& name) {
                                              started.push_back(std::to_string(i + 1) + "/" + std::to_string(n) + name);
                                          });

    EXPECT_EQ(outcome.summary, "3 of 3 sounds exported. 6 samples were produced.");
    // The callback gets an index from zero, the count without duplicates and the project file's
    // name without its extension, so it reports "kickA" where the archive is called "Kick".
    EXPECT_EQ(started, (std::vector<std::string>{"1/3kickA", "2/3snare", "3/3kickB"}));
    EXPECT_EQ(archivesIn(destination),
              (std::vector<std::string>{"Kick.sound-zip", "Snare.sound-zip", "kick (2).sound-zip"}));
    // The mixer inputs tell the two kicks apart: the project selected first keeps the plain name,
    // and the later one gets the number.
    EXPECT_EQ(soundArchivePreset(destination / "Kick.sound-zip")["sounds"][0]["mixerInputs"][0].toString(), "kick-in");
    EXPECT_EQ(soundArchivePreset(destination / "kick (2).sound-zip")["sounds"][0]["mixerInputs"][0].toString(),
              "kick-out");
    EXPECT_EQ(soundArchivePreset(destination / "Snare.sound-zip")["name"].toString(), "Snare")
        << "an earlier export is replaced";
    EXPECT_EQ(outcome.archives.size(), 3u);
}

TEST(SoundFilesExport, FailuresAreListedAndTheRestIsExported)
{
    TempFolder temp;
    const auto good = writeSoundProject(temp / "good", "Good", {"kick-in"});
    const auto silent = writeSoundProject(temp / "silent", "Silent", {"kick-in"}, false);
    const auto broken = temp / "broken.k-studio";
    // This is valid JSON, but an array and not an object, so the project cannot be loaded from it.
    writeFile(broken, "[1]");
    // Has the name that the silent project's archive would get. As that project produces nothing,
    // the file must still hold this text at the end.
    writeFile(temp / "Silent.sound-zip", "kept");

    std::atomic<double> progress{0.0};
    const auto outcome = exportSoundFiles({broken, silent, good}, temp.path(),
                                          kovani::studio::CancellationToken::makeNew(), progress, nullptr);
    EXPECT_EQ(outcome.exportedSounds, 1);
    ASSERT_EQ(outcome.problems.size(), 2u);
    // Only the start is compared, since the rest is the reader's own wording; the summary below
    // reuses whatever it was.
    EXPECT_EQ(outcome.problems[0].rfind("broken.k-studio: ", 0), 0u);
    EXPECT_EQ(outcome.problems[1], "silent.k-studio: no active samples were exported");
    // The problems follow the counts after an empty line, one to a line, in the order in which the
    // sounds were selected.
    EXPECT_EQ(outcome.summary, "1 of 3 sounds exported. 2 samples were produced.\n\n" + outcome.problems[0] + "\n" +
                                   outcome.problems[1]);
    EXPECT_EQ(archivesIn(temp.path()), (std::vector<std::string>{"Good.sound-zip", "Silent.sound-zip"}));
    EXPECT_EQ(kovani::test::readFile(temp / "Silent.sound-zip"), "kept") << "a sound without hits writes nothing";
}

// Takes whose iXML or axml chunk hung or crashed the reader, and one whose "bext" chunk
// is past the cap: each sound is exported or named at once.
TEST(SoundFilesExport, TakesWhoseMetadataHungTheReaderAreExportedOrNamedAtOnce)
{
    TempFolder temp;
    std::vector<fs::path> sounds;
    std::vector<std::string> expected;
    // Each project goes into a folder of its own together with its take, which has the same base
    // name.
    for (const std::string name : {"ixml-pi-hang", "ixml-deep-30000", "axml-deep-30000"})
    {
        fs::create_directories(temp / name);
        for (const auto* extension : {".wav", ".k-studio"})
            fs::copy_file(kovani::test::hostileFixture(name + extension), temp / name / (name + extension));
        sounds.push_back(temp / name / (name + ".k-studio"));
        // The reported takes are silent.
        expected.push_back(name + ".k-studio: no active samples were exported");
    }
    const auto kick = writeSoundProject(temp / "kick", "Kick", {"kick-in"});
    const auto snare = writeSoundProject(temp / "snare", "Snare", {"snare-top-dyn"});
    for (const auto* take : {"t1-hit-1.wav", "t1-hit-2.wav"})
    {
        // The literal is in two pieces because two question marks followed by '>' form a trigraph,
        // which older language rules turn into a closing brace. Joined, the chunk opens an element
        // that is not closed. The sound must still export, so unreadable iXML does not count as a
        // failure.
        insertWavChunks(temp / "kick" / "sources" / take, wavChunk("iXML", "<BWFXML><?"
                                                                           "?>\""));
        // 1024 * 1024 + 2 is 1048578 bytes, two past the cap of 1048576. The length is even, so a
        // RIFF chunk of this size needs no padding byte.
        insertWavChunks(temp / "snare" / "sources" / take, wavChunk("bext", std::string(1024 * 1024 + 2, ' ')));
    }
    sounds.push_back(kick);
    sounds.push_back(snare);
    // Both takes carry the oversized chunk, but the sound is given up at the first, so a single
    // problem names a single take.
    expected.push_back("snare.k-studio: " + (temp / "snare" / "sources" / "t1-hit-1.wav").string() +
                       " has a \"bext\" chunk of 1048578 bytes; a take's metadata may hold at most 1 MB.");

    std::atomic<double> progress{0.0};
    fs::create_directories(temp / "out");
    const auto outcome =
        exportSoundFiles(sounds, temp / "out", kovani::studio::CancellationToken::makeNew(), progress, nullptr);
    // The whole list is compared in order: the three silent projects, then snare. Kick adds no
    // line because it is exported.
    EXPECT_EQ(outcome.problems, expected);
    EXPECT_EQ(outcome.exportedSounds, 1);
    EXPECT_EQ(outcome.samplesProduced, 2);
    EXPECT_EQ(archivesIn(temp / "out"), std::vector<std::string>{"Kick.sound-zip"});
}

// The kit export's rule: a name that is not UTF-8 text names no file.
TEST(SoundFilesExport, ASoundNameThatIsNotTextIsRefusedAsTheKitExportRefusesIt)
{
    TempFolder temp;
    // The byte 0xE9 is an accented e in Latin-1. In UTF-8 it announces two more bytes, and here
    // the string ends, so the name is not valid text.
    const std::string latin1 = "Caf\xe9";
    const auto sound = writeSoundProject(temp / "cafe", latin1, {"kick-in"});
    std::atomic<double> progress{0.0};
    const auto outcome =
        exportSoundFiles({sound}, temp.path(), kovani::studio::CancellationToken::makeNew(), progress, nullptr);
    EXPECT_EQ(outcome.exportedSounds, 0);
    // The problem is listed under the project's file name, which is plain ASCII, and not under the
    // sound's name.
    EXPECT_EQ(outcome.problems,
              std::vector<std::string>{"cafe.k-studio: " + kovani::studio::soundNameTextProblem(latin1)});
    // Both exports must give the same sentence, so a change to the wording or the rule has to
    // reach both functions.
    EXPECT_EQ(kovani::studio::soundFolderNameProblem(latin1), kovani::studio::soundNameTextProblem(latin1));
    EXPECT_TRUE(archivesIn(temp.path()).empty());
}

TEST(SoundFilesExport, ASetTokenStopsBeforeTheNextSound)
{
    TempFolder temp;
    const auto good = writeSoundProject(temp / "good", "Good", {"kick-in"});
    auto token = kovani::studio::CancellationToken::makeNew();
    // Set before the run starts. The project has active hits and would export otherwise, so the
    // missing archive is due to the token alone.
    token.cancel();
    std::atomic<double> progress{0.0};
    const auto outcome = exportSoundFiles({good}, temp.path(), token, progress, nullptr);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(archivesIn(temp.path()).empty());
}

// Which sounds a kit editor selection stands for: a shared-mapping group before a
// selected articulation, an articulation before the selected pads.
TEST(SoundFilesExport, TheSelectionDecidesInItsOrder)
{
    using kovani::test::articulation;
    using kovani::test::instrument;
    TempFolder temp;
    const auto kitFile = temp / "Kit" / "Kit.k-studio-kit";
    writeFile(kitFile,
              kovani::test::kit({
                  instrument("Hat", {articulation("closed.k-studio", "hihat"), articulation("open.k-studio", "hihat"),
                                     articulation("pedal.k-studio", "hihat-pedal"), articulation("", "x")}),
                  instrument("Kick", {articulation("/abs/kick.k-studio", "kick")}),
              }));
    const auto kit = kitdocument::readJsonFile(kitFile);
    // Relative sound paths in a kit are resolved against the folder of the kit file; absolute ones
    // are kept as they are.
    const auto inKit = [&](const char* name) { return kitFile.parent_path() / name; };

    // Several choices are set at once to show which one wins. Articulation 1 is "open", which
    // shares the mapping "hihat" with "closed", so these two are returned in kit order. The pedal
    // at index 2 and the Kick pad are ignored.
    KitSoundSelection group;
    group.instrument = 0;
    group.groupArticulation = 1;
    group.articulation = 2;
    group.padInstruments = {1};
    EXPECT_EQ(selectedSoundFiles(kit, kitFile, group),
              (std::vector<fs::path>{inKit("closed.k-studio"), inKit("open.k-studio")}));

    KitSoundSelection articulationOnly = group;
    // With -1 there is no group, so the selected articulation comes next, and its path is taken
    // from selectedSound. The pad left over from the copied selection still has no effect.
    articulationOnly.groupArticulation = -1;
    articulationOnly.selectedSound = inKit("pedal.k-studio");
    EXPECT_EQ(selectedSoundFiles(kit, kitFile, articulationOnly), std::vector<fs::path>{inKit("pedal.k-studio")});

    KitSoundSelection pads;
    // Kick is selected before Hat and so comes first, although the kit lists Hat first. Hat then
    // adds three of its four articulations, as the last has no sound path.
    pads.padInstruments = {1, 0};
    EXPECT_EQ(selectedSoundFiles(kit, kitFile, pads),
              (std::vector<fs::path>{"/abs/kick.k-studio", inKit("closed.k-studio"), inKit("open.k-studio"),
                                     inKit("pedal.k-studio")}))
        << "pad order, articulations in kit order, empty sound paths left out";

    // A default-constructed rapidjson document is null and has no instruments to look up, so the
    // pad indices must not be used on it.
    EXPECT_TRUE(selectedSoundFiles(rapidjson::Document(), kitFile, pads).empty()) << "no kit loaded";
}
} // namespace
