/*
 * Exercises the packed sound export end to end: fixtures build a DrumImporter in a temporary
 * folder, exportToFile renders and packs it, and the results are read back through JUCE's zip
 * reader, the external unzip tool and plain directory listings. Besides the archive's contents,
 * the tests pin what an export must leave alone or clean up: the user's files, other exports'
 * temporaries, its own work folder and its work records. Several tests pass a records folder of
 * their own below the temporary folder, so leftovers can be counted exactly. Changing the
 * temporary naming scheme means changing the literal names spelled out here.
 */
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <unistd.h>

#include "sound/DrumImporter.h"
#include "platform/WorkRecords.h"
#include "sound/SoundArchive.h"
#include "sound/SoundExportFixtures.h"
#include "support/BoundByPermissions.h"
#include "support/Errors.h"
#include "support/LockHolder.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

using kovani::test::ExportHit;
using kovani::test::ExportTrack;
using kovani::test::TempFolder;

namespace
{
namespace fs = std::filesystem;

// Listed out of order on purpose: the layers are expected to hold the hits in the order 100, 200,
// 300, which is also rising by the second number, so an export that kept this order would fail the
// sample comparison.
const std::vector<ExportHit> threeHits{{300, 0.5f}, {100, 0.125f}, {200, 0.25f}};
// Both tracks share one name, so the number in track-1 and track-2 is what keeps their files
// apart. They differ in channel count and level, which makes a swap of the two visible.
const std::vector<ExportTrack> kickTracks{{"Kick In", 2, 1.0f}, {"Kick In", 1, 0.5f}};

// One archive member, unpacked into memory so that it can be examined after the zip is closed.
struct ArchiveEntry
{
    std::string name;
    juce::MemoryBlock data;
};

// Gives the entries in the archive's own order, which the tests do not rely on. A file that is no
// zip yields no entries instead of an error, so callers have to check the names they expect.
std::vector<ArchiveEntry> readArchive(const fs::path& archive)
{
    juce::ZipFile zip(juce::File(juce::String(archive.string())));
    std::vector<ArchiveEntry> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        ArchiveEntry entry;
        entry.name = zip.getEntry(i)->filename.toStdString();
        // The stream is the caller's to delete, hence the unique_ptr. An entry that cannot be
        // opened keeps its name with empty data, and so still appears in the list of names.
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        if (stream != nullptr)
            stream->readIntoMemoryBlock(entry.data);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// `unzip -t` on the archive: its exit code and output.
std::pair<int, std::string> unzipTest(const fs::path& archive)
{
    juce::ChildProcess unzip;
    // No real exit code is -1, so a machine without unzip shows up as its own failure and not as a
    // damaged archive.
    if (!unzip.start(juce::StringArray{"unzip", "-t", juce::String(archive.string())}))
        return {-1, "unzip did not start"};
    // Read the output before waiting: a child that fills the pipe while nobody reads it would
    // block and never finish. The exit code is asked for last, once the process has ended.
    const auto output = unzip.readAllProcessOutput().toStdString();
    unzip.waitForProcessToFinish(10000);
    return {static_cast<int>(unzip.getExitCode()), output};
}

// Turns success into the text "no error", so a test that expects a refusal prints something
// readable when the export went through, and a test that expects success compares against a plain
// string.
std::string exportError(DrumImporter& sound, bool pack)
{
    double progress = 0.0;
    const auto message = kovani::test::errorOf([&] { sound.exportToFile(progress, pack, {}); });
    return message.empty() ? "no error" : message;
}

// Every file below the folder, as paths relative to it.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    // Directories are left out, so an empty folder does not show in the result; tests that care
    // about folders check them separately.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), folder).string());
    // Directory iteration has no specified order; sorting lets callers compare with a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

// Follows one packed export from its file names through samples, leftovers and progress reports.
TEST(SoundExportArchive, PacksTheLayersAndThePresetFileBesideTheExportFolder)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    // The ".5" counts as an extension and is replaced, so the folder name "Snare 1.5" gives the
    // archive "Snare 1.sound-zip".
    sound->exportFolderName = "Snare 1.5";
    // Plain text, not a zip: the entries can be read below only if the export replaced this file.
    kovani::test::writeFile(folder / "Snare 1.sound-zip", "an older archive");
    std::vector<double> reported;
    double progress = 0.0;

    EXPECT_EQ(sound->exportToFile(progress, true, [&](double value) { reported.push_back(value); }), 3);

    const auto archive = folder / "Snare 1.sound-zip";
    const auto entries = readArchive(archive);
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("render/track-1-Kick In.wav", "render/track-2-Kick In.wav",
                                                       "Kick.preset.json"));
    for (const auto& entry : entries)
    {
        // Decoding the second track is the stronger check: it is mono at half level, so taking the
        // first track's settings for it would change both channel count and samples.
        if (entry.name != "render/track-2-Kick In.wav")
            continue;
        const auto read = kovani::test::readAudioData(entry.data, ".wav");
        EXPECT_EQ(read.bitsPerSample, 24);
        EXPECT_EQ(read.audio.getNumChannels(), 1);
        const auto expected = kovani::test::concatenatedHits({threeHits[1], threeHits[2], threeHits[0]}, 1, 0.5f);
        // A 24-bit step is about 1.2e-7, so the tolerance allows roughly eight steps of rounding
        // but no audible change of level.
        EXPECT_LE(kovani::test::largestDifference(read.audio, expected), 1.0e-6f);
    }

    const auto [code, output] = unzipTest(archive);
    EXPECT_EQ(code, 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("No errors detected"));

    EXPECT_FALSE(fs::exists(folder / "Snare 1.5"));
    EXPECT_FALSE(fs::exists(temporaryArchivePath(archive)));
    EXPECT_TRUE(kovani::test::temporaryExportFolders().empty());

    // Packing is indeterminate for the callback; the end is reported once more.
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported[reported.size() - 2], -1.0);
    EXPECT_EQ(reported.back(), 1.0);
    EXPECT_EQ(progress, 1.0);
}

// The packed export renders into the shared temporary folder: while it works there,
// only its owner can reach in.
TEST(SoundExportArchive, OnlyItsOwnerCanReachIntoItsTemporaryFolder)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    std::vector<fs::perms> seen;
    double progress = 0.0;

    // The work folder is gone once the export returns, so its permissions have to be sampled from
    // inside the progress callback. symlink_status looks at the entry itself and would not follow
    // a link put in its place.
    EXPECT_EQ(sound->exportToFile(progress, true,
                                  [&](double)
                                  {
                                      for (const auto& name : kovani::test::temporaryExportFolders())
                                          seen.push_back(
                                              fs::symlink_status(fs::temp_directory_path() / name).permissions());
                                  }),
              3);
    // Without this, a callback that never saw the folder would compare two empty lists and pass.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen, std::vector<fs::perms>(seen.size(), fs::perms::owner_all));
}

// Runs each pair of names both unpacked and packed, because the names must be refused before
// either way writes a file.
TEST(SoundExportArchive, NamesFromTheFileNeverLeadOutOfTheExportFolder)
{
    struct Case
    {
        std::string name;
        std::string folderName;
        std::string message; // empty: the export goes through
    };
    const std::string badName = "' to name its preset file.";
    const std::string outside = "would lie outside the folder";
    // With the export folder at project/Kick, the name "../../evil" would put the preset at
    // evil.preset.json beside project, and the folder name "a/../../evil" also resolves to a place
    // beside project.
    const std::vector<Case> cases{
        {"../../evil", "Kick", badName},
        {"/tmp/evil", "Kick", badName},
        {"a/b", "Kick", badName},
        {"a\\b", "Kick", badName},
        {"Kick", "../evil", outside},
        {"Kick", "a/../../evil", outside},
        {"Kick", "..", outside},
        {"Kick", ".", outside},
        {"Kick", "", outside},
        // Without a separator the preset name stays a plain file of the folder.
        {"..", "Kick", ""},
        {".", "Kick", ""},
    };
    for (const auto& c : cases)
    {
        for (const bool pack : {false, true})
        {
            // The project sits one level down, so a path that climbs out of it still lands inside
            // the folder that filesBelow lists.
            TempFolder outer;
            const auto project = outer / "project";
            fs::create_directories(project);
            auto sound = kovani::test::exportableSound(project, kickTracks, threeHits);
            // The fixture's own files would otherwise appear in the listing. The accepted rows
            // show that the export no longer needs them by now.
            fs::remove_all(project / "sources");
            sound->name = c.name;
            sound->exportFolderName = c.folderName;

            const auto error = exportError(*sound, pack);

            if (c.message.empty())
            {
                EXPECT_EQ(error, "no error") << c.name;
                // The name is joined to the suffix before it becomes a path, so ".." gives the
                // file "...preset.json", an ordinary name. Entries are written in sorted order to
                // match filesBelow.
                const auto expected = pack ? std::vector<std::string>{"project/Kick.sound-zip"}
                                           : std::vector<std::string>{"project/Kick/" + c.name + ".preset.json",
                                                                      "project/Kick/render/track-1-Kick In.wav",
                                                                      "project/Kick/render/track-2-Kick In.wav"};
                EXPECT_EQ(filesBelow(outer.path()), expected) << c.name;
            }
            else
            {
                EXPECT_THAT(error, ::testing::HasSubstr(c.message)) << c.name << " in " << c.folderName;
                EXPECT_THAT(error, ::testing::StartsWith("Cannot export the sound '" + c.name + "'"));
                EXPECT_TRUE(filesBelow(outer.path()).empty()) << c.name << " in " << c.folderName;
            }
            EXPECT_TRUE(kovani::test::temporaryExportFolders().empty());
        }
    }
    // The absolute name would escape the outer folder too, where the listings above cannot see it,
    // so its target is checked directly.
    EXPECT_FALSE(fs::exists("/tmp/evil.preset.json"));
}

// The archive's destination is made unusable in different ways; the error has to name the archive,
// and neither the work folder nor a partial archive may remain.
TEST(SoundExportArchive, AnArchiveThatCannotBeWrittenIsReportedAndTheOldOneSurvives)
{
    struct Case
    {
        const char* what;
        bool blockArchive;  // a folder where the archive would go
        bool missingFolder; // the archive's folder does not exist
    };
    const std::vector<Case> cases{
        {"archive path is a folder", true, false},
        {"no folder to receive it", false, true},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
        const auto target = folder / "out";
        fs::create_directories(target);
        // Gives out/Kick, or out/missing/Kick when the parent is to be absent. The archive path is
        // derived from it, for example out/Kick.sound-zip.
        const auto exportFolder = (c.missingFolder ? target / "missing" : target) / "Kick";
        sound->exportFolderName = exportFolder.string();
        const auto archive = soundArchivePath(exportFolder);
        const std::string oldArchive = "the archive of an earlier export";
        // The folder gets something inside, so it can be neither replaced by a file nor removed as
        // an empty directory.
        if (c.blockArchive)
            fs::create_directories(archive / "inside");
        else if (!c.missingFolder)
            kovani::test::writeFile(archive, oldArchive);

        const auto error = exportError(*sound, true);

        EXPECT_THAT(error, ::testing::StartsWith("Could not write the sound archive: " + archive.string())) << c.what;
        if (!c.blockArchive && !c.missingFolder)
        {
            EXPECT_EQ(kovani::test::readFile(archive), oldArchive) << c.what;
        }
        // The export must report a missing destination, not create it.
        EXPECT_FALSE(fs::exists(target / "missing")) << c.what;
        EXPECT_TRUE(kovani::test::temporaryExportFolders().empty()) << c.what;
        EXPECT_FALSE(fs::exists(temporaryArchivePath(archive))) << c.what;
    }
}

// The archive's folder is the user's: whatever is there stays, also files shaped like
// the exporter's temporaries, the very name this process tries first among them, and
// one a live export is writing. The archive is written under another name.
TEST(SoundExportArchive, TheUsersFilesStayWhateverTheirNames)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    const auto target = folder / "out";
    sound->exportFolderName = (target / "Kick").string();
    const auto archive = soundArchivePath(target / "Kick");
    const auto pid = std::to_string(::getpid());
    // Takes the first name this process would try and the variant ending in -2, along with names
    // of another process number, another archive and no number at all.
    const std::vector<std::string> usersOwn = {".Kick.sound-zip." + pid + ".partial",
                                               ".Kick.sound-zip." + pid + "-2.partial", ".Kick.sound-zip.1.partial",
                                               ".Snare.sound-zip.77.partial", ".Kick.sound-zip.notes.partial"};
    for (const auto& name : usersOwn)
        kovani::test::writeFile(target / name, "the user's " + name);
    // The variant ending in -1 is taken by a folder with contents, so the search for a free name
    // must step over directories as well as files.
    fs::create_directories(target / (".Kick.sound-zip." + pid + "-1.partial") / "inside");
    const auto live = target / ".Kick.sound-zip.99999999.partial";
    kovani::test::writeFile(live, "PK being written");
    kovani::test::LockHolderProcess otherExport;
    // The lock has to be held by another process before the export starts, or the file would look
    // like one whose writer is gone.
    ASSERT_EQ(otherExport.start(LOCK_HOLDER_PATH, live, "claim"), "locked");

    double progress = 0.0;
    EXPECT_EQ(kovani::test::errorOf(
                  [&]
                  { sound->exportToFile(progress, true, {}, kovani::platform::workRecordsFolder(folder / "app")); }),
              "");

    for (const auto& name : usersOwn)
        EXPECT_EQ(kovani::test::readFile(target / name), "the user's " + name) << name;
    EXPECT_TRUE(fs::is_directory(target / (".Kick.sound-zip." + pid + "-1.partial") / "inside"));
    EXPECT_EQ(kovani::test::readFile(live), "PK being written");
    EXPECT_EQ(unzipTest(archive).first, 0);
    // The three beyond the user's files are the -1 folder, the live temporary and the finished
    // archive: 5 + 3 = 8. A temporary left behind would make it 9.
    EXPECT_EQ(kovani::test::entryCount(target), usersOwn.size() + 3);
    // The export's own record must go when it ends, or a later export would take it for the trace
    // of a killed one.
    EXPECT_EQ(kovani::test::entryCount(kovani::platform::workRecordsFolder(folder / "app")), 0u);
}

// A killed export leaves its temporary and its record with a free lock. The next export
// removes that temporary, in whichever folder; a file the user put at a killed export's
// temporary name once it was gone, and a link put there, stay.
TEST(SoundExportArchive, OnlyTheTemporaryAKilledExportRecordedGoes)
{
    TempFolder folder;
    const auto records = kovani::platform::workRecordsFolder(folder / "app");
    // Stages what one killed export leaves: a half-written file and a record that notes it. The
    // file is written first, so the record is made of a file that exists.
    const auto leaveRecorded = [&](const fs::path& temporary)
    {
        fs::create_directories(temporary.parent_path());
        kovani::test::writeFile(temporary, "PK half an archive");
        // The entry stays as it was made, so the record outlives its owner, as a kill leaves it.
        kovani::platform::WorkRecord record(records);
        record.note(temporary);
    };
    const auto killed = folder / "out" / ".Kick.sound-zip.1.partial";
    const auto killedElsewhere = folder / "elsewhere" / ".Snare.sound-zip.2.partial";
    const auto replaced = folder / "out" / ".Kick.sound-zip.3.partial";
    const auto linked = folder / "out" / ".Kick.sound-zip.4.partial";
    for (const auto& temporary : {killed, killedElsewhere, replaced, linked})
        leaveRecorded(temporary);
    // One record for each staged temporary. This proves the setup: if the records had vanished
    // with their owners, nothing would be left for the export to clean up.
    ASSERT_EQ(kovani::test::entryCount(records), 4u);
    // Removing and writing anew puts a different file at the recorded path, so a matching path
    // alone must not be enough to delete it.
    fs::remove(replaced);
    kovani::test::writeFile(replaced, "the user's own");
    // The recorded file lives on as "kept" and the link at its old path leads to it. A check that
    // followed the link would find the very file that was recorded and could delete the wrong
    // thing.
    fs::rename(linked, folder / "out" / "kept");
    fs::create_symlink(folder / "out" / "kept", linked);

    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    sound->exportFolderName = (folder / "out" / "Kick").string();
    double progress = 0.0;
    EXPECT_EQ(sound->exportToFile(progress, true, {}, records), 3);

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(killedElsewhere));
    // Cleaning up removes the temporary but not the folder that held it.
    EXPECT_TRUE(fs::is_directory(killedElsewhere.parent_path()));
    EXPECT_EQ(kovani::test::readFile(replaced), "the user's own");
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(kovani::test::readFile(folder / "out" / "kept"), "PK half an archive") << "a link's target was removed";
    EXPECT_EQ(unzipTest(folder / "out" / "Kick.sound-zip").first, 0);
    // All four old records are used up, also those whose path was left alone, and the export's own
    // is gone too.
    EXPECT_EQ(kovani::test::entryCount(records), 0u);
}

// Pins the naming rules that the other tests build their paths from: a leading dot, the process
// number and ".partial", in the same folder as the archive.
TEST(SoundExportArchive, TheTemporaryArchiveIsAHiddenFileBesideTheTarget)
{
    const fs::path archive = "/data/kits/Snare 1.sound-zip";
    EXPECT_EQ(temporaryArchivePath(archive),
              fs::path("/data/kits") / (".Snare 1.sound-zip." + std::to_string(::getpid()) + ".partial"));
    EXPECT_EQ(soundArchivePath("/data/kits/Snare 1.5"), fs::path("/data/kits/Snare 1.sound-zip"));
    EXPECT_EQ(soundArchivePath("/data/kits/Snare"), fs::path("/data/kits/Snare.sound-zip"));
}

// The chosen folder name must appear both in the entries and in the preset's references, or the
// unpacked preset would point at files that are not there.
TEST(SoundExportArchive, EntriesUseTheRenderFolderName)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    sound->renderFolderName = "samples";
    double progress = 0.0;
    sound->exportToFile(progress, true, {});

    std::vector<std::string> names;
    std::string preset;
    for (const auto& entry : readArchive(folder / "Kick.sound-zip"))
    {
        names.push_back(entry.name);
        if (entry.name == "Kick.preset.json")
            preset = entry.data.toString().toStdString();
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("samples/track-1-Kick In.wav", "samples/track-2-Kick In.wav",
                                                       "Kick.preset.json"));
    // The quotes are part of the match, so the path in the preset must be exactly this one,
    // relative to the archive's root.
    EXPECT_THAT(preset, ::testing::HasSubstr("\"samples/track-2-Kick In.wav\""));
}

// Each thread has its own sound and folder; what they can collide on is whatever the exporter
// shares within the process.
TEST(SoundExportArchive, TwoExportsOnTwoThreadsShareTheFlacFormats)
{
    TempFolder folder;
    std::vector<std::shared_ptr<DrumImporter>> sounds;
    for (const char* name : {"a", "b"})
    {
        // Separate folders are needed because both exports produce an archive called
        // Kick.sound-zip.
        sounds.push_back(kovani::test::exportableSound(folder / name, kickTracks, threeHits));
        sounds.back()->fileExportType = "flac24bit";
    }
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed. The -1 marks a result that was never set.
    std::vector<int> results(2, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i)
        threads.emplace_back(
            [&, i]
            {
                double progress = 0.0;
                results[i] = sounds[i]->exportToFile(progress, true, {});
            });
    // Both must be joined before the results are read, and before the locals they capture by
    // reference go away.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(results, (std::vector<int>{3, 3}));
    for (const char* name : {"a", "b"})
        EXPECT_EQ(unzipTest(folder / name / "Kick.sound-zip").first, 0) << name;
}

// A temporary folder that is missing or cannot be written is named, with the reason
// and what to do; the export folder and the archive are not touched.
TEST(SoundExportArchive, ATemporaryFolderThatCannotBeUsedIsNamed)
{
    TempFolder folder;
    const auto readOnly = folder / "read-only";
    fs::create_directories(readOnly);
    // Without write permission nothing can be created inside, while read and search permission
    // still let the test count its entries at the end.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const std::pair<fs::path, std::string> cases[] = {{folder / "missing", "no such file or directory"},
                                                      {readOnly, "permission denied"}};
    for (const auto& [temporary, reason] : cases)
    {
        // The sound is built before TMPDIR changes, so the bad folder affects the export and not
        // the fixture.
        auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
        kovani::test::ScopedEnvironment temporaryFolder("TMPDIR", temporary.string());
        std::string error;
        // Permission bits do not stop root, so the read-only case depends on running the export
        // through this helper.
        kovani::test::runBoundByPermissions(
            [&]
            {
                double progress = 0.0;
                error = kovani::test::errorOf([&] { sound->exportToFile(progress, true, {}); });
            });
        EXPECT_EQ(error, "Could not create a temporary sound export directory. The temporary folder " +
                             temporary.string() + " cannot take a work folder (" + reason +
                             "). Make it a folder you can write, or set TMPDIR to one, and try again.");
    }
    EXPECT_EQ(kovani::test::entryCount(readOnly), 0u);
}
