/*
 * Drives Share Kit through the main window and its folder chooser, then compares the message shown
 * with what is on disk. A share creates a new numbered folder inside the chosen one and remembers
 * the chosen folder in Settings. The tests cover two shares in a row, the refusal without a kit, a
 * cancelled chooser and a target that cannot be checked. Loading and sharing finish through the
 * message loop, so each step is waited for before the next.
 */
#include <gtest/gtest.h>

#include "DocumentWindow.h"
#include "app/Settings.h"
#include "kitdocument/KitDocument.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"

namespace fs = std::filesystem;
using namespace kovani::test;

namespace
{
using Share = DocumentWindowTest;

const juce::String chooserTitle = "Choose where to create the shared kit folder...";

// The chooser is found by its title, so chooserTitle must match the application's text exactly.
// Gives null if no such window turns up in time.
juce::Component* waitForChooser()
{
    juce::FileChooserDialogBox* box = nullptr;
    pumpMessagesUntil([&] { return (box = findWindow<juce::FileChooserDialogBox>(chooserTitle)) != nullptr; });
    return box;
}

// Share Kit into a folder that does not exist yet, then again into the same
// folder: the first share is "Rock shared", the second "Rock shared 2"; both open
// as kits with their sounds beside them.
TEST_F(Share, ShareTheOpenKitAndOpenTheSharedProject)
{
    const auto kitFile = writeKitFolder(kits / "Rock", "Rock", 2);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    const auto shares = folder / "Shares";

    for (const auto* expected : {"Rock shared", "Rock shared 2"})
    {
        main().menuItemSelected(1005, 0);
        auto* chooser = waitForChooser();
        ASSERT_NE(chooser, nullptr);
        // "Shares" is typed as a name inside the parent folder because it does not exist in the
        // first round. In the second round the same steps pick the existing folder.
        chooseInBrowser(*chooser, folder.path(), "Shares", "Choose");
        auto* done = waitForMessage(main(), "Kit ready to share");
        ASSERT_NE(done, nullptr) << expected;
        const auto sharedKit = shares / expected / "Rock.k-studio-kit";
        EXPECT_EQ(main().messageBox.getMessage(),
                  juce::String("Copied 2 sound files and 2 audio files.\n\nOpen this project to verify it:\n") +
                      sharedKit.string());
        EXPECT_FALSE(main().getProgressBar().isVisible());
        // The folder remembered is the one chosen, not the "Rock shared" folder created in it.
        EXPECT_EQ(Settings::getInstance().lastKitFolder, shares.string());
        // Converted to std::string because comparing two char pointers with == would compare
        // addresses, not text.
        if (std::string(expected) == "Rock shared")
            writeSnapshot(*done, "kit-ready-to-share");
        main().messageBox.close();
    }
    EXPECT_EQ(entryCount(shares), 2u) << "no temporary folder is left behind";

    // The second share is the one opened, since "Rock shared" is also the start of "Rock shared
    // 2": a prefix test on the first share would accept sounds from the second.
    const auto sharedKit = shares / "Rock shared 2" / "Rock.k-studio-kit";
    main().loadKit(sharedKit);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == sharedKit; }));
    ASSERT_EQ(main().kitComponent.soundComponents.size(), 2u);
    for (const auto& pad : main().kitComponent.soundComponents)
    {
        EXPECT_TRUE(fs::is_regular_file(pad->resolvedSoundPath)) << pad->resolvedSoundPath;
        EXPECT_TRUE(pad->resolvedSoundPath.string().starts_with((shares / "Rock shared 2").string()));
    }
}

// Share without a kit says so; a cancelled chooser changes nothing.
TEST_F(Share, RefusesWithoutAKitAndACancelledChooserChangesNothing)
{
    main().shareButtonClicked();
    ASSERT_NE(waitForMessage(main(), "Cannot share kit"), nullptr);
    EXPECT_EQ(main().messageBox.getMessage(), "Load a kit before sharing it.");
    main().messageBox.close();

    const auto kitFile = writeKitFolder(kits / "Rock", "Rock", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    // A known value, different from what a completed share would store, so the check after the
    // cancel means something.
    Settings::getInstance().lastKitFolder = kits.string();
    main().shareButtonClicked();
    auto* chooser = waitForChooser();
    ASSERT_NE(chooser, nullptr);
    clickButton(*chooser, "Cancel");
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(Settings::getInstance().lastKitFolder, kits.string());
    EXPECT_EQ(main().messageBox.getWindow(), nullptr);
    EXPECT_EQ(entryCount(kits), 1u);
}

// A candidate whose existence cannot be told (a link that loops) is reported as a
// sentence, and nothing is shared.
TEST_F(Share, ACandidateThatCannotBeCheckedIsReported)
{
    const auto kitFile = writeKitFolder(kits / "Rock", "Rock", 1);
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    const auto shares = folder / "Shares";
    fs::create_directories(shares);
    // A link to itself makes the existence check fail with an error instead of answering yes or
    // no.
    fs::create_symlink(shares / "Rock shared", shares / "Rock shared");

    main().menuItemSelected(1005, 0);
    auto* chooser = waitForChooser();
    ASSERT_NE(chooser, nullptr);
    chooseInBrowser(*chooser, shares, {}, "Choose");
    ASSERT_NE(waitForMessage(main(), "Cannot share kit"), nullptr);
    // The end of this sentence is the system's own text for the error, so it depends on the
    // platform's wording.
    EXPECT_EQ(main().messageBox.getMessage(), juce::String("Cannot check whether \"") +
                                                  (shares / "Rock shared").string() +
                                                  "\" already exists: Too many levels of symbolic links.");
    // Only the link is left: no share under the next number and no temporary folder.
    EXPECT_EQ(entryCount(shares), 1u);
}
} // namespace
