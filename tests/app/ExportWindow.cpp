/*
 * Drives a real main window with a freshly written kit through pad clicks, command keys, the save
 * chooser and message boxes. Input goes in as simulated clicks and key presses, and the message
 * loop is pumped wherever the answer comes later. A test first calls openKit(), since clickPad()
 * searches the pads that it loaded. The chooser and box helpers act on what is already open or
 * about to open; they do not bring it up themselves.
 */
#include "app/ExportWindow.h"

#include "app/Settings.h"
#include "sound/SoundExportFixtures.h"
#include "studio/transfer/KitJson.h"
#include "support/Archives.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"

namespace kovani::test
{
namespace
{
void click(juce::Component& component)
{
    clickAt(component, component.getLocalBounds().getCentre());
}
} // namespace

void ExportWindow::SetUp()
{
    // Opening a kit remembers its folder: the settings file must be there, as after a start.
    const auto config = Settings::getInstance().configPath;
    // An existing settings file is left untouched.
    if (!std::filesystem::exists(config))
        writeFile(config, "{}");
    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio");
    // Each test starts once the start-up clean-up has ended.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !window->mainComponent->leftoverRemovalRunning; }));
}

void ExportWindow::TearDown()
{
    window.reset();
    // Lets messages that were still queued when the window went away run before the next test.
    pumpMessagesFor(std::chrono::milliseconds(20));
}

void ExportWindow::openKit(const std::vector<Pad>& pads)
{
    std::vector<std::string> instruments;
    for (const auto& pad : pads)
    {
        // A pad without a folder uses its own name: "Kick" is referenced as
        // sounds/Kick/Kick.k-studio. With a folder given, both the directory and the file name in
        // the kit follow that folder instead.
        const auto folder = pad.soundFolder.empty() ? pad.name : pad.soundFolder;
        writeSoundProject(kitFolder() / "sounds" / folder, pad.name, {pad.mixerInput}, true, pad.hitLength);
        instruments.push_back(
            instrument(pad.name, {articulation("sounds/" + folder + "/" + folder + ".k-studio", "")}));
    }
    writeFile(kitFile(), kit(instruments));
    main().loadKit(kitFile());
    // Nothing is pumped after loadKit(), so these checks need the kit to be loaded and its pads
    // built by the time that call returns.
    ASSERT_EQ(main().currentKitPath, kitFile());
    ASSERT_TRUE(main().kitComponent.isVisible());
    ASSERT_EQ(main().kitComponent.soundComponents.size(), pads.size());
}

void ExportWindow::clickPad(std::size_t instrument, bool shift)
{
    // Compares the pad's own instrument index, as its place in the list need not be the same.
    for (const auto& pad : main().kitComponent.soundComponents)
        if (pad->instrumentIndex == instrument)
        {
            clickAt(*pad, {20, 20}, shift ? juce::ModifierKeys::shiftModifier : 0);
            return;
        }
    ADD_FAILURE() << "no pad for instrument " << instrument;
}

void ExportWindow::pressCommand(char key, bool shift)
{
    // The command modifier is Cmd on macOS and Ctrl on other systems.
    const int modifiers = juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0);
    pressKey(main(), juce::KeyPress(key, modifiers, 0));
}

juce::Component* ExportWindow::openChooser()
{
    juce::Component* dialog = nullptr;
    pumpMessagesUntil(
        [&]
        {
            auto& desktop = juce::Desktop::getInstance();
            // The search does not stop at the first match, so with several choosers open the last
            // one on the desktop is returned. It is null if none appears within 20 seconds.
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* found = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
                    dialog = found;
            return dialog != nullptr;
        },
        std::chrono::seconds(20));
    return dialog;
}

void ExportWindow::saveInChooserAs(const juce::String& name)
{
    auto* dialog = openChooser();
    ASSERT_NE(dialog, nullptr) << "no file chooser opened";
    auto* nameBox = findBelow<juce::TextEditor>(*dialog);
    ASSERT_NE(nameBox, nullptr);
    click(*nameBox);
    // Selects the suggested name, so that the typed one replaces it instead of being added to it.
    pressKey(*nameBox, juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    typeText(*nameBox, name);
    ASSERT_EQ(nameBox->getText(), name);
    auto* save = findButton(*dialog, "Save");
    ASSERT_NE(save, nullptr);
    // The name box reports its change asynchronously; the button follows it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return save->isEnabled(); }, std::chrono::seconds(20)));
    click(*save);
    // A short pump only: a caller that needs the outcome of the save has to wait for it, for
    // instance through boxTitle().
    pumpMessagesFor(std::chrono::milliseconds(50));
}

juce::String ExportWindow::boxTitle(std::chrono::milliseconds wait)
{
    pumpMessagesUntil([&] { return main().messageBox.getWindow() != nullptr; }, wait);
    auto* box = main().messageBox.getWindow();
    // An empty title means that no box came up in the given time.
    return box != nullptr ? box->getName() : juce::String();
}

juce::String ExportWindow::boxText()
{
    return main().messageBox.getMessage();
}

void ExportWindow::pressBoxButton(const juce::String& text)
{
    auto* box = main().messageBox.getWindow();
    ASSERT_NE(box, nullptr);
    auto* button = findButton(*box, text);
    ASSERT_NE(button, nullptr) << text;
    click(*button);
    // Waits for the box to go, so that a following boxTitle() does not pick up this one again.
    // Running into the time limit is not reported as a failure.
    pumpMessagesUntil([&] { return main().messageBox.getWindow() == nullptr; }, std::chrono::seconds(20));
}

std::vector<std::string> ExportWindow::exportRootsLeft()
{
    return temporaryEntriesNamed("quibbleton-kit-export-");
}
} // namespace kovani::test
