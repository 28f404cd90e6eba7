// The locks folder of drafts and saved kits when it, or what stands at a lock's name,
// is not what the application made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "KitFixtures.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitLock.h"
#include "kitdocument/NewDraft.h"
#include "kitdocument/StudioLocks.h"
#include "support/Errors.h"
#include "support/LockHolder.h"
#include "log/Log.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::errorOf;
using kovani::test::makeDraft;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

const std::string draftId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The ways the locks folder is not a folder of the application's own.
enum class Unusable
{
    link,
    file
};

// An application data folder whose "locks" is a link to a folder of the user's, or a file.
struct UnusableLocks
{
    TempFolder folder;
    fs::path appData = folder / "appdata";
    fs::path locks = appData / "locks";
    fs::path usersFolder = folder / "Documents";

    explicit UnusableLocks(Unusable kind)
    {
        writeFile(usersFolder / "KovaniStudio-notes.txt", "the user's notes");
        writeFile(usersFolder / ("KovaniStudio-draft-" + draftId), "the user's draft notes");
        fs::create_directories(appData);
        if (kind == Unusable::link)
            fs::create_directory_symlink(usersFolder, locks);
        else
            writeFile(locks, "a file where the locks folder belongs");
    }

    std::string sentence(Unusable kind) const
    {
        return kind == Unusable::link
                   ? "The locks folder " + locks.string() +
                         " is a symbolic link, and Studio keeps its locks only in a folder of its own. Remove the "
                         "link and try again."
                   : "The locks folder " + locks.string() +
                         " is not a folder, so Studio cannot keep its locks there. Move it away and try again.";
    }

    void expectUntouched(Unusable kind) const
    {
        EXPECT_EQ(readFile(usersFolder / "KovaniStudio-notes.txt"), "the user's notes");
        EXPECT_EQ(readFile(usersFolder / ("KovaniStudio-draft-" + draftId)), "the user's draft notes");
        EXPECT_EQ(kovani::test::entryCount(usersFolder), 2u);
        if (kind == Unusable::file)
            EXPECT_EQ(readFile(locks), "a file where the locks folder belongs");
        else
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(locks)));
    }
};

// The start-up clean-up leaves a linked or misplaced locks folder alone and says why;
// in the real folder it removes only names it gives lock files.
TEST(StudioLocks, TheStartUpCleanUpTakesOnlyLockFilesOfTheRealFolder)
{
    for (const auto kind : {Unusable::link, Unusable::file})
    {
        UnusableLocks profile(kind);
        kitdocument::removeUnheldLocks(profile.appData);
        profile.expectUntouched(kind);
        EXPECT_TRUE(kovani::test::logContains("No lock file was removed: " + profile.sentence(kind)));
    }

    TempFolder appData;
    const auto locks = kitdocument::locksFolder(appData.path());
    const std::vector<std::string> lockFiles{"KovaniStudio-draft-" + draftId, "KovaniStudio-kit-0123456789abcdef"};
    const std::vector<std::string> othersFiles{"KovaniStudio-notes.txt", "KovaniStudio-draft-notes",
                                               "KovaniStudio-kit-0123456789ABCDEF", "KovaniStudio-kit-0123"};
    for (const auto& name : lockFiles)
        writeFile(locks / name, "");
    for (const auto& name : othersFiles)
        writeFile(locks / name, "the user's");
    kitdocument::removeUnheldLocks(appData.path());
    for (const auto& name : lockFiles)
        EXPECT_FALSE(fs::exists(locks / name)) << name;
    for (const auto& name : othersFiles)
        EXPECT_EQ(readFile(locks / name), "the user's") << name;
}

// New Kit without a usable locks folder says so and makes no draft: it could never be
// opened under its lock.
TEST(StudioLocks, NewKitWithoutALocksFolderMakesNoDraft)
{
    for (const auto kind : {Unusable::link, Unusable::file})
    {
        UnusableLocks profile(kind);
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(errorOf([&] { kitdocument::createDraftKit(profile.appData); }), profile.sentence(kind));
        const auto drafts = kitdocument::draftRoot(profile.appData);
        EXPECT_TRUE(!fs::exists(drafts) || kovani::test::entryCount(drafts) == 0u) << "a draft was left behind";
        profile.expectUntouched(kind);
    }
}

// A draft's lock or a saved kit's lock with a pipe or an empty folder at its name is
// taken, not refused as held by another window; a folder with something in it is named.
TEST(StudioLocks, APipeOrAnEmptyFolderAtALockIsNotAnotherWindow)
{
    TempFolder appData;
    const auto draft = makeDraft(appData.path(), draftId);
    const auto kit = appData / "Kits" / "Rock" / "Rock.k-studio-kit";
    writeFile(kit, "{}");
    const auto draftLock = kitdocument::draftLockFile(draft);
    const auto kitLock = kitdocument::kitLockFile(kit, appData.path());
    fs::create_directories(draftLock.parent_path());

    ASSERT_EQ(::mkfifo(draftLock.c_str(), 0644), 0);
    fs::create_directory(kitLock);
    {
        const auto lockedDraft = kitdocument::acquireDraftLock(draft);
        ASSERT_NE(lockedDraft, nullptr);
        EXPECT_TRUE(lockedDraft->isLocked());
        std::string whyUnlocked;
        const auto lockedKit = kitdocument::acquireKitLock(kit, appData.path(), &whyUnlocked);
        ASSERT_NE(lockedKit, nullptr);
        EXPECT_TRUE(lockedKit->isLocked());
        EXPECT_EQ(whyUnlocked, "");
        // Another instance meets them on the lock files that took their places.
        kovani::test::LockHolderProcess other;
        EXPECT_EQ(other.start(LOCK_HOLDER_PATH, draftLock, "try"), "busy");
        EXPECT_EQ(kitdocument::acquireKitLock(kit, appData.path()), nullptr);
    }

    fs::remove(draftLock);
    writeFile(draftLock / "notes.txt", "kept");
    EXPECT_EQ(errorOf([&] { kitdocument::acquireDraftLock(draft); }),
              "The lock file " + draftLock.string() +
                  " cannot be made: a folder with something in it is in its place. Move that folder away and try "
                  "again.");
    EXPECT_EQ(readFile(draftLock / "notes.txt"), "kept");
}

// Without a usable locks folder a draft cannot be locked, which is said; a saved kit
// opens without a lock, and the caller learns why.
TEST(StudioLocks, LocksWithoutALocksFolderSayWhy)
{
    for (const auto kind : {Unusable::link, Unusable::file})
    {
        UnusableLocks profile(kind);
        const auto draft = makeDraft(profile.appData, draftId);
        EXPECT_EQ(errorOf([&] { kitdocument::acquireDraftLock(draft); }), profile.sentence(kind));

        const auto kit = profile.folder / "Rock.k-studio-kit";
        writeFile(kit, "{}");
        std::string whyUnlocked;
        const auto lock = kitdocument::acquireKitLock(kit, profile.appData, &whyUnlocked);
        ASSERT_NE(lock, nullptr);
        EXPECT_FALSE(lock->isLocked());
        EXPECT_EQ(whyUnlocked, profile.sentence(kind));
        profile.expectUntouched(kind);
    }
}
} // namespace

namespace
{
// A locks folder that cannot be used is named in the log on one line, whatever its path
// holds: a newline, or bytes that are no UTF-8.
TEST(StudioLocks, AnUnusableLocksFolderIsLoggedOnOneLine)
{
    TempFolder parent;
    const auto appData = parent / "Profile\nRemoved /home/user/Kits \xff";
    writeFile(kitdocument::locksFolder(appData), "not a folder");
    kovani::test::LogRecorder log;
    kitdocument::removeUnheldLocks(appData);
    const auto lines = log.linesWith("No lock file was removed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(loggedPath(kitdocument::locksFolder(appData))), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Profile\\nRemoved /home/user/Kits \\xff"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}
} // namespace
