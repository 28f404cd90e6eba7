/*
 * Drives the kit save panel with clicks and key presses in a real desktop window, and checks its
 * layout, its judgement of typed names and its folder browser. PanelOnScreen builds the panel over
 * a temporary folder and records what the two callbacks deliver, so a test acts through the
 * helpers and then compares the records and the controls. The panel reacts through the message
 * loop, so the messages must be pumped between an action and its check.
 */
#include <gtest/gtest.h>

#include "DocumentWindow.h"
#include "app/KitSavePanel.h"
#include "style/StudioPalette.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

namespace fs = std::filesystem;
using namespace kovani::test;

namespace
{
// The panel on the desktop as the dialog shows it, with what it handed over.
struct PanelOnScreen
{
    // Declared before the panel, so it exists when the panel is given its path and is destroyed
    // after the panel.
    TempFolder folder;
    std::unique_ptr<kovani::studio::KitSavePanel> panel;
    std::vector<std::pair<juce::String, juce::File>> confirmed;
    int cancelled = 0;

    explicit PanelOnScreen(const juce::String& name = "Untitled Kit")
    {
        panel = std::make_unique<kovani::studio::KitSavePanel>(name, juce::File(folder.path().string()));
        // Both callbacks capture this, so a PanelOnScreen must stay where it was built.
        panel->onConfirm = [this](juce::String n, juce::File f) { confirmed.emplace_back(n, f); };
        panel->onCancel = [this] { ++cancelled; };
        panel->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        panel->setVisible(true);
        // The window takes the focus once the display has given it to the window.
        pumpMessagesUntil(
            [this]
            {
                // Asked again at each poll, since a grab made before the window has the focus does
                // not hold.
                panel->nameEditor.grabKeyboardFocus();
                return panel->nameEditor.hasKeyboardFocus(false);
            },
            std::chrono::seconds(20));
    }

    void retype(const juce::String& text)
    {
        // The user clicks into the field and selects what it holds.
        clickAt(panel->nameEditor, panel->nameEditor.getLocalBounds().getCentre());
        // With everything selected, the first key replaces the old name instead of adding to it.
        panel->nameEditor.selectAll();
        for (const auto character : text)
            pressKey(*panel, juce::KeyPress(static_cast<int>(character), {}, character));
        // An empty text sends no character keys, so the selection has to be deleted by a key of
        // its own.
        if (text.isEmpty())
            pressKey(*panel, juce::KeyPress(juce::KeyPress::deleteKey));
        pumpMessagesFor(std::chrono::milliseconds(30));
    }

    void press(int keyCode)
    {
        pressKey(*panel, juce::KeyPress(keyCode));
        pumpMessagesFor(std::chrono::milliseconds(30));
    }
};

TEST(KitSavePanel, LaysOutItsControlsWithTheirIdentifiers)
{
    PanelOnScreen screen;
    auto& panel = *screen.panel;
    EXPECT_EQ(panel.getBounds().getWidth(), 600);
    EXPECT_EQ(panel.getBounds().getHeight(), 230);
    struct Case
    {
        const char* id;
        juce::Rectangle<int> bounds;
        const char* title;
        int focusOrder;
    };
    // Bounds are relative to the panel. The right edges line up at 576, as in 120 + 456 and 492 +
    // 84, leaving 24 of the 600 width. A focus order of 0 means that no explicit order is set.
    const Case cases[] = {
        {"kit-save-name", {120, 24, 456, 32}, "Kit name", 1},
        {"kit-save-parent-folder", {120, 72, 364, 32}, "Parent folder", 0},
        {"kit-save-browse", {492, 72, 84, 32}, "Choose parent folder", 2},
        {"kit-save-status", {120, 116, 456, 48}, "", 0},
        {"kit-save-cancel", {400, 174, 84, 32}, "Cancel saving kit", 3},
        {"kit-save-confirm", {492, 174, 84, 32}, "Save kit", 4},
    };
    for (const auto& c : cases)
    {
        auto* control = findById<juce::Component>(panel, c.id);
        // Stops the test here, as the checks below dereference the pointer.
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->getBounds(), c.bounds) << c.id;
        EXPECT_EQ(control->getTitle(), c.title) << c.id;
        EXPECT_EQ(control->getExplicitFocusOrder(), c.focusOrder) << c.id;
    }
    EXPECT_EQ(panel.getComponentID(), "kit-save-panel");
    EXPECT_EQ(panel.getName(), "Save Kit");
    EXPECT_TRUE(static_cast<bool>(panel.confirmButton.getProperties()[MyLookAndFeel::primaryActionProperty]));
    EXPECT_TRUE(panel.folderEditor.isReadOnly());
    // The suggested name starts out selected, so typing replaces it.
    EXPECT_EQ(panel.nameEditor.getHighlightedText(), "Untitled Kit");
}

// What the status line says as the user types, and whether Save may be pressed.
TEST(KitSavePanel, TheStatusLineFollowsTheTypedName)
{
    PanelOnScreen screen;
    fs::create_directory(screen.folder / "Taken");
    // The link's target does not exist. A check that follows links would call the name free, yet
    // the link occupies it.
    fs::create_symlink(screen.folder / "nowhere", screen.folder / "Dangling");
    struct Case
    {
        juce::String typed;
        juce::String status;
    };
    // One panel takes all rows in turn, so each status must also replace the one before it.
    const Case cases[] = {
        {"Rock", "Creates Rock/Rock.k-studio-kit"},
        {"", "Enter a kit name."},
        {" Rock", "The kit name cannot start or end with spaces."},
        {"Drums.", "The kit name cannot end with a dot."},
        {"a/b", "The kit name cannot contain < > : \" / \\ | ? *."},
        {"lpt1.kit", "This name is reserved by the operating system. Choose another kit name."},
        {"Taken", "A file or folder with this kit name already exists here."},
        {"Dangling", "A file or folder with this kit name already exists here."},
    };
    for (const auto& c : cases)
    {
        screen.retype(c.typed);
        EXPECT_EQ(screen.panel->statusLabel.getText(), c.status) << c.typed;
        // Only "Rock" expects a text starting with "Creates ", so it alone expects an enabled
        // button and the muted colour.
        const bool ok = c.status.startsWith("Creates ");
        EXPECT_EQ(screen.panel->confirmButton.isEnabled(), ok) << c.typed;
        EXPECT_EQ(screen.panel->statusLabel.findColour(juce::Label::textColourId),
                  ok ? StudioPalette::textMuted : StudioPalette::errorText)
            << c.typed;
    }

    screen.retype("Taken");
    screen.press(juce::KeyPress::returnKey);
    EXPECT_TRUE(screen.confirmed.empty()) << "an invalid name is not handed over";
    // The same key now confirms. Exactly one record shows that the earlier Return added nothing.
    screen.retype("Rock");
    screen.press(juce::KeyPress::returnKey);
    ASSERT_EQ(screen.confirmed.size(), 1u);
    EXPECT_EQ(screen.confirmed[0].first, "Rock");
    // The parent folder is handed over, not the Rock folder to be created in it.
    EXPECT_EQ(screen.confirmed[0].second, juce::File(screen.folder.path().string()));
    screen.press(juce::KeyPress::escapeKey);
    EXPECT_EQ(screen.cancelled, 1);
}

// Browse opens the framework's folder browser; while it is open nothing confirms;
// a chosen folder becomes the parent folder.
TEST(KitSavePanel, BrowseChoosesTheParentFolder)
{
    PanelOnScreen screen("Rock");
    const auto chosen = screen.folder / "Elsewhere";
    fs::create_directory(chosen);
    clickAt(screen.panel->browseButton, screen.panel->browseButton.getLocalBounds().getCentre());
    juce::FileChooserDialogBox* box = nullptr;
    // The browser window appears through the message loop, so the condition stores the pointer
    // once it is found.
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return (box = findWindow<juce::FileChooserDialogBox>("Choose a folder for the kit")) != nullptr; }));
    EXPECT_TRUE(screen.panel->choosingFolder);
    EXPECT_FALSE(screen.panel->confirmButton.isEnabled());
    EXPECT_FALSE(screen.panel->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    // Called directly, past the disabled button and the key handling, to show that confirm itself
    // refuses while the browser is open.
    screen.panel->confirm();
    EXPECT_TRUE(screen.confirmed.empty());

    chooseInBrowser(*box, chosen, {}, "Open");
    // The choice arrives later through the message loop, and the checks below hold only after it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen.panel->choosingFolder; }));
    EXPECT_EQ(screen.panel->parentFolder, juce::File(chosen.string()));
    EXPECT_EQ(screen.panel->folderEditor.getText(), juce::String(chosen.string()));
    // The new folder holds nothing named "Rock", so the name is valid there and Save comes back.
    EXPECT_TRUE(screen.panel->confirmButton.isEnabled());
    EXPECT_TRUE(screen.panel->browseButton.isEnabled());
}
} // namespace
