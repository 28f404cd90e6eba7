// The locks folder through the real main window: when it, or what stands at a lock's
// name, is not what Studio made, New Kit, recovery and Load Kit say so and the
// start-up leaves the user's files alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "DocumentWindow.h"
#include "common/Files.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitLock.h"
#include "kitdocument/NewDraft.h"
#include "kitdocument/StudioLocks.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"

namespace fs = std::filesystem;
using namespace kovani::test;

namespace
{
// The main window with the profile's locks folder put back as Studio makes it at the end.
class Locks : public DocumentWindowTest
{
protected:
    ~Locks() override
    {
        window.reset();
        std::error_code ignored;
        fs::remove_all(locks(), ignored);
    }

    static fs::path locks() { return kitdocument::locksFolder(applicationData()); }

    // A folder of the user's holding files with names like lock files.
    fs::path usersFolder() const
    {
        const auto documents = folder / "Documents";
        if (!fs::exists(documents))
        {
            writeFile(documents / "KovaniStudio-notes.txt", "the user's notes");
            writeFile(documents / "KovaniStudio-draft-3f2504e0-4f89-41d3-9a0c-0305e82c3301", "the user's draft");
        }
        return documents;
    }

    enum class Kind
    {
        link,
        file
    };

    // "locks" made a link to the user's folder, or a file.
    std::string breakLocks(Kind kind) const
    {
        std::error_code ignored;
        fs::remove_all(locks(), ignored);
        if (kind == Kind::link)
        {
            fs::create_directory_symlink(usersFolder(), locks());
            return "The locks folder " + locks().string() +
                   " is a symbolic link, and Studio keeps its locks only in a folder of its own. Remove the link "
                   "and try again.";
        }
        writeFile(locks(), "not a folder");
        return "The locks folder " + locks().string() +
               " is not a folder, so Studio cannot keep its locks there. Move it away and try again.";
    }

    void expectUsersFolderUntouched() const
    {
        EXPECT_EQ(readFile(usersFolder() / "KovaniStudio-notes.txt"), "the user's notes");
        EXPECT_EQ(readFile(usersFolder() / "KovaniStudio-draft-3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
                  "the user's draft");
        EXPECT_EQ(entryCount(usersFolder()), 2u);
    }

    // The message box with the title once it shows, its text, closed again.
    std::string messageOnce(const juce::String& title)
    {
        auto* box = waitForMessage(main(), title);
        if (box == nullptr)
            return "no box titled " + title.toStdString() + "; the main window shows " +
                   main().messageBox.getMessage().toStdString();
        const auto text = main().messageBox.getMessage().toStdString();
        main().messageBox.close();
        return text;
    }
};

// New Kit names the locks folder it cannot use, at every attempt, and leaves no draft.
TEST_F(Locks, NewKitNamesTheLocksFolderAndLeavesNoDraft)
{
    for (const auto kind : {Kind::link, Kind::file})
    {
        const auto sentence = breakLocks(kind);
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            ASSERT_TRUE(sendKeys(*window, "ctrl+n"));
            auto* box = waitForMessage(main(), "Cannot create kit");
            ASSERT_NE(box, nullptr) << main().messageBox.getMessage();
            EXPECT_EQ(main().messageBox.getMessage().toStdString(), sentence);
            if (kind == Kind::file && attempt == 0)
                writeSnapshot(*box, "new-kit-without-a-locks-folder");
            main().messageBox.close();
            EXPECT_EQ(draftCount(), 0u) << "a draft was left behind";
            EXPECT_TRUE(main().currentKitPath.empty());
        }
    }
    expectUsersFolderUntouched();
}

// A draft left on disk is not silently kept from the user: start-up and the recovery
// command say which locks folder is in the way, and the start-up clean-up touches
// nothing through a link.
TEST_F(Locks, RecoveryAndStartUpNameTheLocksFolder)
{
    for (const auto kind : {Kind::link, Kind::file})
    {
        window.reset();
        std::error_code ignored;
        fs::remove_all(locks(), ignored);
        const auto draft = kitdocument::createDraftKit(applicationData());
        const auto sentence = breakLocks(kind);

        window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
        EXPECT_EQ(messageOnce("Cannot recover drafts"), sentence);
        EXPECT_TRUE(logContains("No lock file was removed: " + sentence));
        expectUsersFolderUntouched();

        ASSERT_TRUE(sendKeys(*window, "ctrl+shift+r"));
        EXPECT_EQ(messageOnce("Cannot recover drafts"), sentence);
        EXPECT_TRUE(fs::exists(draft)) << "the draft was removed";
        EXPECT_TRUE(main().currentKitPath.empty());
    }
}

// A pipe or an empty folder at a draft's lock is not another window holding it: the
// recovery command offers the draft and Recover opens it under a lock file of its own.
TEST_F(Locks, APipeOrAnEmptyFolderAtADraftsLockHidesItNoMore)
{
    fs::path recovered;
    for (const bool pipe : {true, false})
    {
        const auto draft = kitdocument::createDraftKit(applicationData());
        const auto lockFile = kitdocument::draftLockFile(draft);
        fs::create_directories(lockFile.parent_path());
        if (pipe)
            ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0);
        else
            fs::create_directory(lockFile);

        ASSERT_TRUE(sendKeys(*window, "ctrl+shift+r"));
        if (!recovered.empty())
        {
            // The draft recovered before is left first, and goes once this one is open.
            auto* leave = waitForPrompt(main(), "Save this kit?");
            ASSERT_NE(leave, nullptr);
            clickButton(*leave, "Discard");
        }
        auto* prompt = waitForPrompt(main(), "Recover unfinished kit?");
        ASSERT_NE(prompt, nullptr) << (pipe ? "a pipe" : "a folder") << " at the lock hid the draft; the window says "
                                   << main().messageBox.getMessage();
        clickButton(*prompt, "Recover");
        ASSERT_TRUE(pumpMessagesUntil([&] { return isSameFile(main().currentKitPath, draft); }));
        ASSERT_NE(main().draftLock, nullptr);
        EXPECT_TRUE(main().draftLock->isLocked());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));
        if (!recovered.empty())
            EXPECT_FALSE(fs::exists(recovered));
        recovered = draft;
    }
}

// A saved kit opens when a pipe or an empty folder stands at its lock; when no lock
// can be had at all it opens without one, and the box says what is in the way.
TEST_F(Locks, ASavedKitOpensWhenItsLockIsNotAnotherWindow)
{
    const auto rock = writeKitFolder(kits / "Rock", "Rock", 1);
    const auto lockFile = kitdocument::kitLockFile(rock, applicationData());
    fs::create_directories(lockFile.parent_path());
    ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0);
    main().loadKit(rock);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == rock; })) << main().messageBox.getMessage();
    ASSERT_NE(main().kitLock, nullptr);
    EXPECT_TRUE(main().kitLock->isLocked());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));

    const auto jazz = writeKitFolder(kits / "Jazz", "Jazz", 1);
    const auto jazzLock = kitdocument::kitLockFile(jazz, applicationData());
    writeFile(jazzLock / "notes.txt", "kept");
    main().loadKit(jazz);
    EXPECT_EQ(messageOnce("Kit opened without its lock"),
              "The lock file " + jazzLock.string() +
                  " cannot be made: a folder with something in it is in its place. Move that folder away and try "
                  "again. The kit is open without its lock: another Studio window can open it too, and the two "
                  "would overwrite each other's edits.");
    EXPECT_EQ(main().currentKitPath, jazz);
    EXPECT_EQ(readFile(jazzLock / "notes.txt"), "kept");

    const auto sentence = breakLocks(Kind::file);
    main().loadKit(rock);
    EXPECT_EQ(messageOnce("Kit opened without its lock"),
              sentence + " The kit is open without its lock: another Studio window can open it too, and the two would "
                         "overwrite each other's edits.");
    EXPECT_EQ(main().currentKitPath, rock);
}
} // namespace
