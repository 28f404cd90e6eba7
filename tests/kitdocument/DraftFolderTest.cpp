/*
 * Follows a draft, a kit not yet saved, through creation, recognition, locking, discarding and the
 * clean-up at start-up. A draft is a folder under "drafts" named by a UUID, holding a kit file and
 * a marker that repeats that id and the kit's file name; discarding refuses whatever does not fit
 * this. Most tests start from a valid draft in a temporary data folder and spoil one thing, so
 * that a refusal has one cause. Where a lock or a mount must belong to someone else, a second
 * process holds it.
 */
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "KitFixtures.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/NewDraft.h"
#include "support/BoundByPermissions.h"
#include "support/Errors.h"
#include "support/LockHolder.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::test::makeDraft;
using kovani::test::TempFolder;
using kovani::test::writeFile;

namespace
{
// Used both as folder name and as marker id, which must agree. It is in the lower-case dashed form
// the code requires.
const std::string draftId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The arguments are pasted in as raw JSON, so text needs its own quotes. That lets a test give a
// member the wrong type, such as the number 3 for the id.
std::string markerWith(const std::string& format, const std::string& id, const std::string& kitFile)
{
    return R"({"format": )" + format + R"(, "id": )" + id + R"(, "kitFile": )" + kitFile + "}";
}

TEST(DraftFolder, AWellFormedDraftIsManaged)
{
    TempFolder appData;
    // makeDraft returns the path of the kit file; the draft itself is the parent folder.
    const auto kitFile = makeDraft(appData.path(), draftId);
    EXPECT_TRUE(kitdocument::readDraftMarker(kitFile));
    EXPECT_TRUE(kitdocument::isManagedDraftFolder(kitFile, appData.path()));
    // A relative spelling of the same folder is the same draft.
    EXPECT_TRUE(kitdocument::isManagedDraftFolder(kitFile, appData.path() / "x" / ".."));
}

TEST(DraftFolder, AFaultyMarkerIsNotADraft)
{
    const std::string quotedId = "\"" + draftId + "\"";
    const std::string kitName = "\"Untitled Kit.k-studio-kit\"";
    // Each entry departs from a valid marker in one respect. The format must be the integer 1, so
    // both 1.0 and the text "1" are refused, and the id must match the folder name exactly,
    // including its case.
    const std::string markers[] = {
        markerWith("2", quotedId, kitName),
        markerWith("1.0", quotedId, kitName),
        markerWith("\"1\"", quotedId, kitName),
        markerWith("1", "\"3F2504E0-4F89-41D3-9A0C-0305E82C3301\"", kitName),
        markerWith("1", "\"7c9e6679-7425-40de-944b-e07fc1f90ae7\"", kitName),
        markerWith("1", quotedId, "\"Rock.k-studio-kit\""),
        markerWith("1", "3", kitName),
        // Stray UTF-8 continuation bytes once made juce::Uuid write past its buffer.
        markerWith("1", "\"00\xC1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\"", kitName),
        R"({"format": 1, "kitFile": "Untitled Kit.k-studio-kit"})",
        R"({"format": 1, "id": ")" + draftId + R"("})",
    };
    // These markers can be read but do not fit, so readDraftMarker answers false instead of
    // throwing. Discard must throw and leave the kit in place, as the folder may not be a draft at
    // all.
    for (const auto& marker : markers)
    {
        // A new data folder for each marker keeps one case from affecting the next.
        TempFolder appData;
        const auto kitFile = makeDraft(appData.path(), draftId);
        writeFile(kitFile.parent_path() / ".kovani-draft.json", marker);
        EXPECT_FALSE(kitdocument::readDraftMarker(kitFile)) << marker;
        EXPECT_FALSE(kitdocument::isManagedDraftFolder(kitFile, appData.path())) << marker;
        EXPECT_THROW(kitdocument::discardDraftFolder(kitFile, appData.path()), std::runtime_error);
        EXPECT_TRUE(fs::exists(kitFile));
    }

    // A folder name that is not the lower-case dashed form cannot match its marker either.
    TempFolder appData;
    const auto upper = makeDraft(appData.path(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_FALSE(kitdocument::readDraftMarker(upper));
}

TEST(DraftFolder, AMissingOrBrokenMarkerThrowsTheReadingMessage)
{
    TempFolder appData;
    const auto kitFile = makeDraft(appData.path(), draftId);
    const auto marker = kitFile.parent_path() / ".kovani-draft.json";
    // The missing case runs first; writeFile then creates the marker again for the broken one.
    // "[1]" is well-formed JSON but not an object, and is reported as invalid JSON all the same.
    for (const bool missing : {true, false})
    {
        if (missing)
            fs::remove(marker);
        else
            writeFile(marker, "[1]");
        // readDraftMarker throws when there is no usable marker, so a caller can tell this from a
        // marker that does not fit. isManagedDraftFolder gives false for both, as checked after
        // the catch.
        try
        {
            kitdocument::readDraftMarker(kitFile);
            ADD_FAILURE();
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(),
                         missing ? "Cannot read .kovani-draft.json" : "Invalid JSON in .kovani-draft.json");
        }
        EXPECT_FALSE(kitdocument::isManagedDraftFolder(kitFile, appData.path()));
    }
}

TEST(DraftFolder, OnlyKitFilesOneLevelBelowThisDraftRootAreManaged)
{
    TempFolder appData;
    const auto kitFile = makeDraft(appData.path(), draftId);

    // A kit file directly in the draft root, one level too high.
    const auto shallow = appData / "drafts" / "Untitled Kit.k-studio-kit";
    writeFile(shallow, "{}");
    EXPECT_FALSE(kitdocument::isManagedDraftFolder(shallow, appData.path()));

    // A draft built inside another draft has a well-formed folder of its own, but lies too deep
    // below the draft root.
    const auto deep = makeDraft(kitFile.parent_path(), draftId);
    EXPECT_FALSE(kitdocument::isManagedDraftFolder(deep, appData.path()));

    // The same valid draft is not managed when asked about with another data folder.
    TempFolder otherAppData;
    EXPECT_FALSE(kitdocument::isManagedDraftFolder(kitFile, otherAppData.path()));

    // The marker is untouched here, so the answers depend on the kit file alone: it must exist and
    // be a file, not a folder of that name.
    fs::remove(kitFile);
    EXPECT_FALSE(kitdocument::readDraftMarker(kitFile));
    fs::create_directory(kitFile);
    EXPECT_FALSE(kitdocument::readDraftMarker(kitFile));

    // The marker names "Untitled Kit.k-studio-kit", so another kit file beside it does not make
    // the folder a draft.
    const auto renamed = kitFile.parent_path() / "Rock.k-studio-kit";
    writeFile(renamed, "{}");
    EXPECT_FALSE(kitdocument::isManagedDraftFolder(renamed, appData.path()));
}

TEST(DraftFolder, SymbolicLinksAreNeverDrafts)
{
    {
        // The draft root itself is a link to a folder of valid drafts.
        TempFolder appData;
        // The drafts behind the link are valid, so only the link can be the reason for refusing.
        // Following it would let Discard delete files outside the data folder.
        TempFolder elsewhere;
        const auto realKit = makeDraft(elsewhere.path(), draftId);
        fs::create_directory_symlink(elsewhere / "drafts", appData / "drafts");
        const auto kitFile = appData / "drafts" / draftId / "Untitled Kit.k-studio-kit";
        EXPECT_FALSE(kitdocument::isManagedDraftFolder(kitFile, appData.path()));
        EXPECT_THROW(kitdocument::discardDraftFolder(kitFile, appData.path()), std::runtime_error);
        EXPECT_TRUE(fs::exists(realKit));
    }
    {
        // A draft folder that is a link.
        TempFolder appData;
        const auto realKit = makeDraft(appData.path(), draftId);
        const std::string otherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
        // The link gets a second id as its name and the marker is rewritten to that id. Name and
        // marker therefore agree, and the link is all that is left to refuse.
        fs::create_directory_symlink(realKit.parent_path(), appData / "drafts" / otherId);
        writeFile(realKit.parent_path() / ".kovani-draft.json",
                  markerWith("1", "\"" + otherId + "\"", "\"Untitled Kit.k-studio-kit\""));
        EXPECT_FALSE(kitdocument::isManagedDraftFolder(appData / "drafts" / otherId / "Untitled Kit.k-studio-kit",
                                                       appData.path()));
    }
    {
        // A kit file that is a link to a valid kit.
        TempFolder appData;
        const auto kitFile = makeDraft(appData.path(), draftId);
        // The target holds a proper kit, so the refusal comes from the link and not from the
        // content.
        writeFile(appData / "real.k-studio-kit", R"({"instruments": []})");
        fs::remove(kitFile);
        fs::create_symlink(appData / "real.k-studio-kit", kitFile);
        EXPECT_FALSE(kitdocument::isManagedDraftFolder(kitFile, appData.path()));
    }
}

TEST(DraftFolder, DiscardRemovesTheWholeDraftAndRefusesAnythingElse)
{
    TempFolder appData;
    const auto kitFile = makeDraft(appData.path(), draftId);
    // A file two folders down shows that the removal is recursive.
    writeFile(kitFile.parent_path() / "images" / "custom" / "kick.png", "png");
    kitdocument::discardDraftFolder(kitFile, appData.path());
    EXPECT_FALSE(fs::exists(kitFile.parent_path()));
    // Discard renames the draft to a ".discarded-" name before deleting it; an empty root shows
    // that the renamed folder went too.
    EXPECT_TRUE(fs::is_empty(appData / "drafts"));
    // The prefix alone is not enough: a UUID must follow it, so a folder such as
    // ".discarded-notes" is not taken for a leftover.
    EXPECT_TRUE(kitdocument::isDiscardedDraftName(".discarded-" + std::string(draftId)));
    EXPECT_FALSE(kitdocument::isDiscardedDraftName(".discarded-notes"));

    // An ordinary saved kit outside the draft root must survive the call.
    const auto kit = appData / "Kits" / "Rock" / "Rock.k-studio-kit";
    writeFile(kit, R"({"instruments": []})");
    try
    {
        kitdocument::discardDraftFolder(kit, appData.path());
        ADD_FAILURE();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Only Studio's managed draft folders can be discarded.");
    }
    EXPECT_TRUE(fs::exists(kit));
}

// A user folder bound into a draft's sound folder is never entered by Discard: its files
// stay, and the failure is a sentence naming what stayed. Mounting needs a mount
// namespace of the test's own: the discard runs in a child process that makes one, so
// the mount ends with it.
TEST(DraftFolder, DiscardNeverEntersAFolderMountedInTheDraft)
{
    TempFolder appData;
    const auto kitFile = makeDraft(appData.path(), draftId);
    const auto mounted = kitFile.parent_path() / "sounds" / "Kick" / "mounted";
    writeFile(kitFile.parent_path() / "sounds" / "Kick" / "Kick.k-studio", "{}");
    fs::create_directories(mounted);
    const auto victim = appData / "Music";
    for (int i = 0; i < 4; ++i)
        writeFile(victim / ("song-" + std::to_string(i) + ".wav"), "the user's");
    // The folder's name after Discard has renamed it, which is where the unremovable rest is found
    // and what the message must name.
    const auto discarded = appData / "drafts" / (".discarded-" + draftId);

    // An exit status of its own, so the parent can tell a machine that forbids the mount from a
    // failed check.
    constexpr int cannotMount = 77;
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Making the whole mount tree private first keeps the bind mount from spreading back to
        // the parent's namespace. Unsharing needs privileges that many machines do not give to
        // tests, so a failure of any of the three calls leads to a skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(victim.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(cannotMount);
        const auto error = kovani::test::errorOf([&] { kitdocument::discardDraftFolder(kitFile, appData.path()); });
        const std::string expected = "Could not remove all of " + discarded.string() + ": " +
                                     (discarded / "sounds" / "Kick" / "mounted").string() +
                                     " stays: another file system is mounted there. Studio tries again at its next "
                                     "start.";
        // A gtest failure recorded in the child would never reach the parent's results, so the
        // outcome travels as the exit status and the text goes to stderr. _exit ends the child at
        // once, without running destructors or exit handlers that belong to the parent's test.
        if (error != expected)
            std::fprintf(stderr, "Discard said: %s\n", error.c_str());
        ::_exit(error != expected ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case WEXITSTATUS would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not the sentence naming what stayed";
    // The parent never saw the mount, so it reads the songs at their real place.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kovani::test::readFile(victim / ("song-" + std::to_string(i) + ".wav")), "the user's");
    // Only the mount point is left here, since the mount itself ended with the child's namespace.
    EXPECT_TRUE(fs::is_directory(discarded / "sounds" / "Kick" / "mounted"));
}

TEST(DraftLock, HeldByAnotherProcessTheDraftCannotBeLocked)
{
    TempFolder appData;
    const auto kitFile = makeDraft(appData.path(), draftId);
    // The lock's name is derived from the draft's id, and it lies in "locks" beside "drafts"
    // rather than inside the draft.
    const auto lockFile = kitdocument::draftLockFile(kitFile);
    EXPECT_EQ(lockFile, appData.path() / "locks" / ("KovaniStudio-draft-" + draftId));
    // No draft lock has been taken yet, so the test makes the folder for the helper process
    // itself.
    fs::create_directories(lockFile.parent_path());

    kovani::test::LockHolderProcess other;
    ASSERT_EQ(other.start(LOCK_HOLDER_PATH, lockFile, "hold"), "locked");
    // A lock held elsewhere gives a null pointer, not an exception and not a wait.
    EXPECT_EQ(kitdocument::acquireDraftLock(kitFile), nullptr);

    // The system drops the locks of a killed process, so a crash does not leave a draft locked for
    // good, even if the lock file remains.
    other.kill();
    auto lock = kitdocument::acquireDraftLock(kitFile);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isLocked());
    // The lock file stays out of the draft, so a save never copies it.
    EXPECT_EQ(std::distance(fs::directory_iterator(kitFile.parent_path()), fs::directory_iterator()), 2);

    // The reverse direction: the lock taken by this process must also keep another one out.
    kovani::test::LockHolderProcess second;
    EXPECT_EQ(second.start(LOCK_HOLDER_PATH, lockFile, "try"), "busy");

    // The lock lasts as long as the returned object, so resetting the pointer frees it.
    lock.reset();
    kovani::test::LockHolderProcess third;
    EXPECT_EQ(third.start(LOCK_HOLDER_PATH, lockFile, "try"), "acquired");
}

TEST(DraftLock, DifferentDraftsHaveDifferentLocks)
{
    TempFolder appData;
    // Both results have to stay alive to the end of the test. The last check asks for the first
    // draft again and gets null, which shows that the lock also excludes a second holder within
    // the same process.
    const auto first = kitdocument::acquireDraftLock(makeDraft(appData.path(), draftId));
    const auto second =
        kitdocument::acquireDraftLock(makeDraft(appData.path(), "7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(kitdocument::acquireDraftLock(makeDraft(appData.path(), draftId)), nullptr);
}

// A new draft is a managed draft at once: the kit and the marker as written files,
// in the pretty form with their members in order.
TEST(NewDraft, CreatesAManagedDraftOfAnEmptyKit)
{
    TempFolder appData;
    const auto first = kitdocument::createDraftKit(appData.path());
    const auto second = kitdocument::createDraftKit(appData.path());
    // Two calls in a row must not share a folder, as each draft gets an id of its own.
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.parent_path().parent_path(), kitdocument::draftRoot(appData.path()));
    EXPECT_EQ(first.filename(), "Untitled Kit.k-studio-kit");
    EXPECT_TRUE(kitdocument::isManagedDraftFolder(first, appData.path()));
    // Compares the exact bytes: four spaces of indentation, "name" before "instruments", and no
    // newline at the end.
    EXPECT_EQ(kovani::test::readFile(first), "{\n    \"name\": \"Untitled Kit\",\n    \"instruments\": []\n}");
    // The id is not known beforehand, so it is read from the folder name and then expected in the
    // marker.
    const auto id = first.parent_path().filename().string();
    EXPECT_TRUE(kitdocument::isLowerCaseDashedUuidText(id)) << id;
    EXPECT_EQ(kovani::test::readFile(first.parent_path() / ".kovani-draft.json"),
              "{\n    \"format\": 1,\n    \"id\": \"" + id + "\",\n    \"kitFile\": \"Untitled Kit.k-studio-kit\"\n}");
}

TEST(NewDraft, AFullDiskIsNamedAndLeavesNoDraft)
{
    TempFolder appData;
    // The kit's text is longer than 10 bytes, so writing it fails with EFBIG. This stands in for a
    // full disk, which a test cannot easily arrange.
    const auto error = kovani::test::errorOfWithFileSizeLimit(10, [&] { kitdocument::createDraftKit(appData.path()); });
    EXPECT_EQ(error, "Cannot save Untitled Kit.k-studio-kit: " + std::string(std::strerror(EFBIG)) + ".");
    // Counts hidden entries as well, so a half-built ".creating-" folder would also fail this.
    EXPECT_EQ(std::distance(fs::directory_iterator(kitdocument::draftRoot(appData.path())), fs::directory_iterator()),
              0);
}

// A profile that cannot be written (read-only, before or after its drafts folder was
// made) is named with what to do, and no draft is left.
TEST(NewDraft, AProfileThatCannotBeWrittenIsNamed)
{
    // Without a drafts folder the failure comes from making it; with one, from making the new
    // draft inside it. Both must give the same message, naming the draft root.
    for (const bool draftsMade : {false, true})
    {
        TempFolder appData;
        // Made before the permissions change, so the number of entries expected below is known.
        fs::create_directories(appData / "locks");
        const auto readOnly = draftsMade ? appData / "drafts" : appData.path();
        fs::create_directories(readOnly);
        // Without write permission the folder can still be listed and entered, but nothing can be
        // created in it.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        std::string error;
        // Permission bits do not hold back root, so the call goes through a helper meant for that
        // case. The message comes out through the captured string.
        kovani::test::runBoundByPermissions(
            [&] { error = kovani::test::errorOf([&] { kitdocument::createDraftKit(appData.path()); }); });
        // Restored before the checks, so that the temporary folder can be emptied afterwards.
        fs::permissions(readOnly, fs::perms::owner_all);
        EXPECT_EQ(error, "Cannot create a new kit in " + kitdocument::draftRoot(appData.path()).string() +
                             ": Permission denied. New kits are kept there until they are saved: make that folder and "
                             "the folders holding it writable, or free space on their disk, and try again.")
            << (draftsMade ? "drafts made" : "no drafts yet");
        // "locks" alone, or "locks" and "drafts": the failed call has added nothing.
        EXPECT_EQ(kovani::test::entryCount(appData.path()), draftsMade ? 2u : 1u);
        if (draftsMade)
            EXPECT_EQ(kovani::test::entryCount(appData / "drafts"), 0u);
    }
}

TEST(NewDraft, RefusesADraftRootThatIsALink)
{
    TempFolder appData;
    TempFolder elsewhere;
    // The link leads to an existing, writable folder, so creation would succeed there if the link
    // were followed.
    fs::create_directory_symlink(elsewhere.path(), appData / "drafts");
    try
    {
        kitdocument::createDraftKit(appData.path());
        FAIL() << "a linked draft root was used";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "The draft folder cannot be a symbolic link.");
    }
    // The refusal must come before anything is written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Start-up removes the folders of killed New Kits and Discards that nobody holds. A
// folder named like a draft that fails the marker test may hold the user's work: it
// is kept, and named in the log with what is wrong with its marker.
TEST(IncompleteDrafts, KilledNewKitsAndDiscardsGoAndFoldersWithoutAMarkerStay)
{
    TempFolder appData;
    // A finished draft from the real creation path, which the clean-up must neither touch nor
    // mention. Its kit text is reused for the cases below.
    const auto complete = kitdocument::createDraftKit(appData.path());
    const auto emptyKit = kovani::test::readFile(complete);
    const auto root = appData / "drafts";
    // Builds a valid draft name from one hex digit: 'a' gives
    // "aaaaaaaa-1111-4111-8111-111111111111". Each folder in this test uses a different digit.
    const auto folderOf = [&](char digit) { return root / (std::string(8, digit) + "-1111-4111-8111-111111111111"); };

    struct Case
    {
        const char* what;
        char digit;
        // Paths relative to the draft folder, with the bytes to write. They are compared again
        // after the clean-up.
        std::vector<std::pair<std::string, std::string>> files;
        // The reason expected in the log, after "Kept", the folder and a colon.
        const char* logged;
    };
    const std::vector<Case> cases{
        {"no kit file and no marker", 'a', {}, "a draft folder without its marker"},
        {"a kit and no marker", 'b', {{"Untitled Kit.k-studio-kit", emptyKit}}, "a draft folder without its marker"},
        {"an edited kit and a sound",
         'f',
         {{"Untitled Kit.k-studio-kit", R"({"name": "Mine"})"}, {"sounds/Sound/Sound.k-studio", "{}"}},
         "a draft folder without its marker"},
        {"an empty marker",
         'c',
         {{"Untitled Kit.k-studio-kit", emptyKit}, {".kovani-draft.json", ""}},
         "its draft marker cannot be read"},
        {"a garbage marker",
         'd',
         {{"Untitled Kit.k-studio-kit", emptyKit}, {".kovani-draft.json", "\x01garbage"}},
         "its draft marker cannot be read"},
        {"a marker of another draft",
         'e',
         {{"Untitled Kit.k-studio-kit", emptyKit},
          {".kovani-draft.json", markerWith("1", "\"" + draftId + "\"", "\"Untitled Kit.k-studio-kit\"")}},
         "its draft marker or its kit file is not valid"},
    };
    for (const auto& c : cases)
    {
        // Made explicitly because the first case has no files whose writing would create the
        // folder.
        fs::create_directories(folderOf(c.digit));
        for (const auto& [name, bytes] : c.files)
            writeFile(folderOf(c.digit) / name, bytes);
    }
    // Neither a plain name that is no UUID nor a link with a draft's name may be removed, and the
    // link's target must stay as well.
    fs::create_directories(root / "not-a-draft-id");
    writeFile(appData / "elsewhere" / "Untitled Kit.k-studio-kit", emptyKit);
    fs::create_directory_symlink(appData / "elsewhere", folderOf('9'));

    // Leftovers come in pairs: digits 2 and 4 have no owner, while 3 and 5 are claimed by a
    // running process. Only the claim separates the members of a pair, so it alone decides what is
    // removed.
    const auto discarded = root / (".discarded-" + folderOf('2').filename().string());
    writeFile(discarded / "kick.wav", "RIFF");
    const auto beingDiscarded = root / (".discarded-" + folderOf('3').filename().string());
    writeFile(beingDiscarded / "kick.wav", "RIFF");
    kovani::test::LockHolderProcess discarding;
    // The claim is on the work folder itself, not on a file in "locks". It has to be in place
    // before the clean-up runs, hence the wait for "locked".
    ASSERT_EQ(discarding.start(LOCK_HOLDER_PATH, beingDiscarded, "claim"), "locked");
    const auto created = root / (".creating-" + folderOf('4').filename().string());
    writeFile(created / "Untitled Kit.k-studio-kit", emptyKit);
    const auto beingCreated = root / (".creating-" + folderOf('5').filename().string());
    writeFile(beingCreated / "Untitled Kit.k-studio-kit", emptyKit);
    kovani::test::LockHolderProcess creating;
    ASSERT_EQ(creating.start(LOCK_HOLDER_PATH, beingCreated, "claim"), "locked");

    // Both helper processes are still alive at this point and hold their folders.
    kitdocument::removeIncompleteDrafts(appData.path());
    for (const auto& c : cases)
    {
        EXPECT_TRUE(fs::exists(folderOf(c.digit))) << c.what;
        // Keeping the folder is not enough; each file in it must be unchanged, since it may be the
        // user's only copy.
        for (const auto& [name, bytes] : c.files)
            EXPECT_EQ(kovani::test::readFile(folderOf(c.digit) / name), bytes) << c.what;
        EXPECT_TRUE(kovani::test::logContains("Kept " + folderOf(c.digit).string() + ": " + c.logged)) << c.what;
    }
    EXPECT_FALSE(fs::exists(discarded));
    EXPECT_TRUE(kovani::test::logContains("Removed " + discarded.string() + ": a draft whose Discard"));
    EXPECT_TRUE(fs::exists(beingDiscarded / "kick.wav")) << "a live discard's folder was taken";
    EXPECT_FALSE(fs::exists(created));
    EXPECT_TRUE(kovani::test::logContains("Removed " + created.string() + ": a new kit"));
    EXPECT_TRUE(fs::exists(beingCreated)) << "a New Kit of a live process was taken";
    EXPECT_TRUE(fs::exists(complete));
    // A valid draft is normal at start-up and must not fill the log.
    EXPECT_FALSE(kovani::test::logContains("Kept " + complete.parent_path().string()));
    EXPECT_TRUE(fs::exists(root / "not-a-draft-id"));
    // The link itself remains, not just what it points to.
    EXPECT_TRUE(fs::is_symlink(folderOf('9')));
    EXPECT_TRUE(fs::exists(appData / "elsewhere" / "Untitled Kit.k-studio-kit"));
}

// New Kit builds the draft under a work name: the folder named by the id appears only
// with its kit and its marker, and nothing else is left in the draft root.
TEST(NewDraft, TheDraftFolderAppearsOnlyComplete)
{
    TempFolder appData;
    const auto kitFile = kitdocument::createDraftKit(appData.path());
    std::vector<std::string> names;
    // Lists every entry, so a ".creating-" folder left beside the finished draft would show up.
    // One name is expected, so the order of iteration does not matter.
    for (const auto& entry : fs::directory_iterator(appData / "drafts"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kitFile.parent_path().filename().string()});
    EXPECT_TRUE(kitdocument::isManagedDraftFolder(kitFile, appData.path()));
}
} // namespace
