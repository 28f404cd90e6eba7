// The kit export job as the main window starts it: real sound projects, a real
// ".kit-zip" read back with JUCE's zip reader, and the device stand-in.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "KitJson.h"
#include "StandInFixture.h"
#include "kitdocument/KitDocument.h"
#include "sound/SoundExportFixtures.h"
#include "sound/SoundFixtures.h"
#include "support/Archives.h"
#include "support/BoundByPermissions.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"
#include "studio/transfer/CleanMix.h"
#include "studio/transfer/KitExportJob.h"
#include "studio/transfer/KitNameCheck.h"

namespace fs = std::filesystem;
using namespace kovani::studio;
using kovani::test::articulation;
using kovani::test::idA;
using kovani::test::idB;
using kovani::test::idC;
using kovani::test::insertWavChunks;
using kovani::test::instrument;
using kovani::test::wavChunk;
using kovani::test::writeFile;
using kovani::test::writeSoundProject;
using kovani::test::zipContent;

namespace
{
// Matching by name prefix means a root left by an earlier test or run is counted too, not just the
// root of the request at hand.
std::vector<std::string> exportRootsLeft()
{
    return kovani::test::temporaryEntriesNamed("quibbleton-kit-export-");
}

// A test calls request() to lay out a kit on disk, sets archiveFile or transfer as the
// destination, and passes the result to run(). What the job reports on the way lands in progress
// and statuses.
struct KitExportJob : kovani::test::StandInFixture
{
    fs::path kitFile() const { return temp / "Rock" / "Rock.k-studio-kit"; }

    // One instrument per sound, "<stem>" with the sound project "sounds/<stem>/<stem>.k-studio".
    KitExportRequest request(const std::vector<std::string>& stems, const std::vector<bool>& active = {})
    {
        // Takes at most three stems, because ids has three entries and is indexed by i. A
        // non-empty active needs one entry per stem; an empty one makes every sound active.
        const std::string ids[] = {idA, idB, idC};
        std::vector<std::string> instruments;
        for (std::size_t i = 0; i < stems.size(); ++i)
        {
            writeSoundProject(temp / "Rock" / "sounds" / stems[i], stems[i], {"kick-in"}, active.empty() || active[i]);
            // The mapping stays empty, so kits with several instruments pass the rule that a
            // mapping belongs to one instrument only.
            instruments.push_back(
                instrument(stems[i], {articulation("sounds/" + stems[i] + "/" + stems[i] + ".k-studio", "")}, ids[i]));
        }
        // The order matters: the records are built from the kit file just written, and the sound
        // list from the records. A test that replaces instruments afterwards has to collect
        // soundFiles again.
        writeFile(kitFile(), kovani::test::kit(instruments));
        KitExportRequest made;
        made.instruments = buildKitInstrumentExports(kitdocument::readJsonFile(kitFile()), kitFile());
        made.soundFiles = collectKitSoundFiles(made.instruments);
        made.exportName = "Rock";
        made.kitName = "Rock";
        made.mixText = cleanmix::embeddedTemplate();
        // This picks a name only and makes no folder. The name depends on the temporary folder in
        // force at this call, so a test that changes TMPDIR does so before calling request().
        made.exportRoot = newKitExportRoot();
        return made;
    }

    // Tests log in through the object stored in the request before running the job, so that the
    // job sends over the same logged-in transfer.
    std::shared_ptr<Transfer> sharedTransfer() { return std::shared_ptr<Transfer>(makeTransfer(device.address())); }

    KitExportOutcome run(const KitExportRequest& made, const CancellationToken& token = CancellationToken::makeNew())
    {
        // Only the statuses start afresh; progress keeps its value from a previous run in the same
        // test. The default token is a new one, so nothing cancels the run.
        statuses.clear();
        return runKitExportJob(made, token, progress, [this](const std::string& text) { statuses.push_back(text); });
    }

    // The job writes this while it runs, and a completed export leaves it at exactly 1.0.
    std::atomic<double> progress{0.0};
    // Holds the texts in the order reported. It stays empty when the job ends before its first
    // sound, so back() is used only where a sound was started.
    std::vector<std::string> statuses;
};

TEST_F(KitExportJob, AnArchiveHoldsTheKitLayoutAndNoTemporaryFolderStays)
{
    auto made = request({"Kick", "Snare", "Hat"});
    made.archiveFile = temp / "out" / "Rock.kit-zip";
    fs::create_directories(made.archiveFile.parent_path());

    const auto outcome = run(made);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_FALSE(outcome.cancelled);
    // Each fixture sound with hits yields two samples, so three sounds give 3 * 2 = 6.
    EXPECT_EQ(outcome.summary, "3 of 3 sounds exported. 6 samples were produced.");
    // The comparison is exact: a total of rounded thirds that stopped just short of 1.0 would fail
    // here.
    EXPECT_EQ(progress.load(), 1.0);
    EXPECT_EQ(statuses, (std::vector<std::string>{"exporting sound 1/3: Kick ... ", "exporting sound 2/3: Snare ... ",
                                                  "exporting sound 3/3: Hat ... ", "compressing kit ... "}));
    EXPECT_TRUE(exportRootsLeft().empty());

    // The entry names start at the kit's own files, with no "Rock/" folder in front of them.
    const auto content = zipContent(made.archiveFile);
    for (const auto* name : {"all.preset.json", "default.mix.json", "default.map.json", "Kick/Kick.preset.json",
                             "Snare/Snare.preset.json", "Hat/Hat.preset.json"})
        EXPECT_EQ(content.count(name), 1u) << name;
    // The mix must come through unchanged from the request's mixText, byte for byte.
    EXPECT_EQ(content.at("default.mix.json"), cleanmix::embeddedTemplate());
    EXPECT_NE(content.at("all.preset.json").find("\"name\": \"Rock\""), std::string::npos);
}

// The root lies in the shared temporary folder: while the job works in it, only its
// owner can reach in.
TEST_F(KitExportJob, OnlyItsOwnerCanReachIntoTheExportRoot)
{
    auto made = request({"Kick"});
    made.archiveFile = temp / "Rock.kit-zip";
    std::vector<fs::perms> seen;
    // The status callback is the test's view into the running job: it is called while the export
    // root exists. symlink_status looks at the entry itself, so a link in its place would not pass
    // for its target.
    const auto outcome =
        runKitExportJob(made, CancellationToken::makeNew(), progress,
                        [&](const std::string&) { seen.push_back(fs::symlink_status(made.exportRoot).permissions()); });
    EXPECT_TRUE(outcome.succeeded);
    // One sound gives two statuses, one for exporting and one for compressing, hence two samples
    // of the permissions. Both must be owner-only, so the folder is closed from the first status
    // on.
    EXPECT_EQ(seen, std::vector<fs::perms>(2, fs::perms::owner_all));
}

// A root a killed export left is told by its name: the one the job makes, and no other.
TEST(KitExportRoot, ItsNameIsTold)
{
    // The prefix alone is no root name; the 32 hexadecimal digits after it are part of what is
    // recognised.
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(kitExportRootNames.isName(newKitExportRoot().filename().native()));
    EXPECT_TRUE(isKitExportRootName("quibbleton-kit-export-" + hex32));
    EXPECT_FALSE(isKitExportRootName("quibbleton-kit-export-"));
}

TEST_F(KitExportJob, ASoundWithoutHitsLeavesNoArchiveAndIsNamed)
{
    // Snare is the inactive one and sits in the middle, so the test also shows that the job goes
    // on to Hat after a failure. Two good sounds give 2 * 2 = 4 samples, and the last status shows
    // that compressing never began.
    auto made = request({"Kick", "Snare", "Hat"}, {true, false, true});
    made.archiveFile = temp / "Rock.kit-zip";

    const auto outcome = run(made);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.summary,
              "2 of 3 sounds exported. 4 samples were produced.\n\nSnare.k-studio: no active samples were exported");
    EXPECT_FALSE(fs::exists(made.archiveFile));
    EXPECT_TRUE(exportRootsLeft().empty());
    EXPECT_EQ(statuses.back(), "exporting sound 3/3: Hat ... ") << "the other sounds are still rendered";
}

// Takes whose iXML or axml chunk hung or crashed the reader export at once; one whose
// "bext" chunk is past the cap names its file.
TEST_F(KitExportJob, TakesWhoseMetadataHungTheReaderAreExportedOrNamedAtOnce)
{
    auto made = request({"Kick", "Snare", "Hat"});
    made.archiveFile = temp / "Rock.kit-zip";
    const auto sources = [&](const std::string& stem) { return temp / "Rock" / "sounds" / stem / "sources"; };
    // Builds 30000 nested elements that are never closed, 90000 characters in all, to drive a
    // recursive XML reader very deep.
    std::string deep;
    for (int i = 0; i < 30000; ++i)
        deep += "<a>";
    for (const auto* take : {"t1-hit-1.wav", "t1-hit-2.wav"})
    {
        insertWavChunks(sources("Kick") / take, wavChunk("iXML", "<BWFXML><?"
                                                                 "?>\""));
        insertWavChunks(sources("Snare") / take, wavChunk("axml", deep) + wavChunk("iXML", deep));
        // 1024 * 1024 + 2 is 1048578, two bytes past the cap of 1048576. The size is even, so the
        // RIFF chunk needs no pad byte.
        insertWavChunks(sources("Hat") / take, wavChunk("bext", std::string(1024 * 1024 + 2, ' ')));
    }

    const auto outcome = run(made);
    EXPECT_FALSE(outcome.succeeded);
    // Both takes of Hat carry the large chunk, yet only the first is named. Kick and Snare still
    // deliver their 2 + 2 samples.
    EXPECT_EQ(outcome.summary, "2 of 3 sounds exported. 4 samples were produced.\n\nHat.k-studio: " +
                                   (sources("Hat") / "t1-hit-1.wav").string() +
                                   " has a \"bext\" chunk of 1048578 bytes; a take's metadata may hold at most 1 MB.");
    EXPECT_FALSE(fs::exists(made.archiveFile));
    EXPECT_TRUE(exportRootsLeft().empty());
}

TEST_F(KitExportJob, ASendReachesTheDeviceAndCarriesItsNote)
{
    configure({.reloadWarning = "Reload the kit on kovani to hear the new sounds."});
    auto made = request({"Kick"});
    made.transfer = sharedTransfer();
    // Login and name check come before the run; the job itself only sends.
    loginAndCheckKitName(*made.transfer, "Rock", false, {}, {});

    const auto outcome = run(made);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(outcome.deviceNote);
    // The summary is put together in order: the sound count, the device's receipt on the next
    // line, then the reload warning after a blank line. deviceNote tells the caller that such a
    // warning is included.
    EXPECT_EQ(outcome.summary, "1 of 1 sounds exported. 2 samples were produced.\nKit received by kovani. It is "
                               "available in the Kits page.\n\nReload the kit on kovani to hear the new sounds.");
    EXPECT_EQ(statuses.back(), "sending kit to kovani ... ");
    EXPECT_TRUE(fs::exists(device.kitFolder("Rock") / "all.preset.json"));
    EXPECT_TRUE(fs::exists(device.kitFolder("Rock") / "Kick" / "Kick.preset.json"));
    EXPECT_TRUE(exportRootsLeft().empty());
}

TEST_F(KitExportJob, AFailedSelectionUploadSaysTheUpdateIsUnconfirmed)
{
    auto made = request({"Kick", "Snare"});
    fs::create_directories(device.kitFolder("Rock"));
    // Index 1 keeps Snare only, so the summary counts "1 of 1". The sound files are collected
    // again from the narrowed records, since the old list still holds Kick.
    made.instruments = selectInstrumentExports(made.instruments, {1});
    made.soundFiles = collectKitSoundFiles(made.instruments);
    made.transfer = sharedTransfer();
    loginAndCheckKitName(*made.transfer, "Rock", true, {}, {});
    // The failure is scripted after the login and name check, so those succeed and the first error
    // comes from the chunk upload.
    configure({.scripts = {{.route = "chunk", .status = 500, .body = R"({"error":"disk full"})"}}});

    const auto outcome = run(made);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.selection);
    // rfind with position 0 tests for a prefix: only the fixed opening is compared, and the
    // transfer's own error text after it is left open.
    EXPECT_EQ(outcome.summary.rfind("1 of 1 sounds exported. 2 samples were produced.\nInstrument update could not "
                                    "be confirmed.\n\nkit transfer: ",
                                    0),
              0u)
        << outcome.summary;
    EXPECT_EQ(device.deletedTransfers().size(), 1u) << "the failed transfer is deleted on the device";
}

TEST_F(KitExportJob, ACancelledSendEndsBeforeTheFirstSound)
{
    auto made = request({"Kick"});
    made.transfer = sharedTransfer();
    auto token = CancellationToken::makeNew();
    // Cancelling before the run makes the outcome independent of timing. No login is needed, as
    // the job ends before it renders or sends anything.
    token.cancel();

    const auto outcome = run(made, token);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.summary, "0 of 1 sounds exported. 0 samples were produced.\nThe transfer was cancelled: "
                               "kovani did not install the kit.\n\nkit transfer: Kit export was cancelled");
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(exportRootsLeft().empty());
}

// The temporary root's name was taken first by someone else in the shared temporary
// folder: their folder stays whole, and the export says why it did not start.
TEST_F(KitExportJob, ARootAnotherMadeFirstStaysAndTheExportSaysWhy)
{
    auto made = request({"Kick"});
    made.archiveFile = temp / "Rock.kit-zip";
    // Writing a file below the root creates the folder before the job gets to make it.
    writeFile(made.exportRoot / "theirs.txt", "someone else's");
    // The job must leave this folder alone, so the test removes it, also when an expectation
    // fails. The guard is declared after made, which it refers to, and is therefore destroyed
    // first.
    kovani::test::OnExit removeTheirs([&] { fs::remove_all(made.exportRoot); });

    const auto outcome = run(made);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(kovani::test::readFile(made.exportRoot / "theirs.txt"), "someone else's");
    EXPECT_EQ(outcome.summary, "0 of 1 sounds exported. 0 samples were produced.\n\nkit archive: The export could "
                               "not start: its temporary folder " +
                                   made.exportRoot.string() +
                                   " was already there, made by someone else. Export again to use another name.");
    EXPECT_FALSE(fs::exists(made.archiveFile));
}

// A temporary folder that is missing or cannot be written is named, with the reason
// and what to do, in place of the library's text.
TEST_F(KitExportJob, ATemporaryFolderThatCannotBeUsedIsNamed)
{
    const auto readOnly = temp / "read-only";
    fs::create_directories(readOnly);
    // Without the write bit the folder can be listed and entered, but nothing can be created in
    // it.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const std::pair<fs::path, std::string> cases[] = {{temp / "missing", "no such file or directory"},
                                                      {readOnly, "permission denied"}};
    for (const auto& [folder, reason] : cases)
    {
        // Set before request(), which picks the export root from the temporary folder. The
        // variable goes back to its old value at the end of each round.
        kovani::test::ScopedEnvironment temporaryFolder("TMPDIR", folder.string());
        KitExportOutcome outcome;
        // Permission bits do not hold back a superuser, so the body runs where they count;
        // otherwise the read-only case would succeed.
        kovani::test::runBoundByPermissions(
            [&]
            {
                auto made = request({"Kick"});
                made.archiveFile = temp / "Rock.kit-zip";
                outcome = run(made);
            });
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.summary, "0 of 1 sounds exported. 0 samples were produced.\n\nkit archive: The export "
                                   "could not start. The temporary folder " +
                                       folder.string() + " cannot take a work folder (" + reason +
                                       "). Make it a folder you can write, or set TMPDIR to one, and try again.");
    }
    // The refused export must not leave a partly made work folder behind.
    EXPECT_EQ(kovani::test::entryCount(readOnly), 0u);
}

TEST(KitExportArchiveName, TheChosenNameGetsTheArchiveExtension)
{
    // Only the last suffix is replaced: "Rock.live.2" loses ".2" and keeps ".live". A name without
    // a suffix gets the extension appended.
    const std::pair<const char*, const char*> cases[] = {
        {"/k/Rock", "/k/Rock.kit-zip"},
        {"/k/Rock.zip", "/k/Rock.kit-zip"},
        {"/k/Rock.kit-zip", "/k/Rock.kit-zip"},
        {"/k/Rock.live.2", "/k/Rock.live.kit-zip"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(kitArchiveForChosenFile(chosen), fs::path(expected)) << chosen;
}
} // namespace
