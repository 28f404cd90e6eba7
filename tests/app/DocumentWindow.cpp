/*
 * Puts a real main window over a cleared draft folder and works its prompts, message boxes and
 * file browser with simulated mouse and keyboard input. The fixture prepares the settings and
 * folders before it makes the window, and takes the window down before it clears them. The lookups
 * return null when nothing matches; the waiting variants pump messages and then look again.
 * Further helpers write sound projects and kits to disk for a test to open.
 */
#include <gtest/gtest.h>

#include "DocumentWindow.h"

#include <fmt/format.h>

#include "app/Settings.h"
#include "kitdocument/DraftFolder.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "sound/SoundFixtures.h"
#include "support/UserInput.h"

namespace fs = std::filesystem;

namespace kovani::test
{
DocumentWindowTest::DocumentWindowTest()
{
    // The error code keeps a failed removal from throwing, here and in the destructor.
    std::error_code ignored;
    fs::remove_all(draftRoot(), ignored);
    fs::create_directories(applicationData());
    // Settings that are already there stay as they are.
    if (!fs::exists(Settings::getInstance().configPath))
        writeFile(Settings::getInstance().configPath, "{}");
    kits = folder / "Kits";
    fs::create_directories(kits);
    Settings::getInstance().lastKitFolder = kits.string();
    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    // Each test starts once the start-up clean-up has ended.
    EXPECT_TRUE(pumpMessagesUntil([&] { return !main().leftoverRemovalRunning; }));
    pumpMessagesFor(std::chrono::milliseconds(50));
}

DocumentWindowTest::~DocumentWindowTest()
{
    // Members would otherwise be destroyed after this body, leaving the window open while its
    // draft folder is removed.
    window.reset();
    std::error_code ignored;
    fs::remove_all(draftRoot(), ignored);
    Settings::getInstance().lastKitFolder.clear();
}

fs::path DocumentWindowTest::applicationData()
{
    return Settings::getInstance().configPath.parent_path();
}

fs::path DocumentWindowTest::draftRoot()
{
    return kitdocument::draftRoot(applicationData());
}

std::size_t DocumentWindowTest::draftCount()
{
    std::error_code error;
    // A draft root that does not exist counts as no drafts.
    if (!fs::exists(draftRoot(), error))
        return 0;
    return entryCount(draftRoot());
}

namespace
{
juce::AlertWindow* titled(juce::AlertWindow* window, const juce::String& title)
{
    // A window with the right title that is no longer showing gives null, like a missing one.
    return window != nullptr && window->getName() == title && window->isShowing() ? window : nullptr;
}
} // namespace

juce::AlertWindow* promptTitled(MainComponent& main, const juce::String& title)
{
    return titled(main.promptBox.getWindow(), title);
}

juce::AlertWindow* messageTitled(MainComponent& main, const juce::String& title)
{
    return titled(main.messageBox.getWindow(), title);
}

juce::AlertWindow* waitForPrompt(MainComponent& main, const juce::String& title)
{
    pumpMessagesUntil([&] { return promptTitled(main, title) != nullptr; }, std::chrono::seconds(20));
    // The wait's result is dropped and the lookup repeated, so a timeout gives null, which the
    // caller has to check.
    return promptTitled(main, title);
}

juce::AlertWindow* waitForMessage(MainComponent& main, const juce::String& title)
{
    pumpMessagesUntil([&] { return messageTitled(main, title) != nullptr; }, std::chrono::seconds(30));
    return messageTitled(main, title);
}

void clickButton(juce::Component& root, const juce::String& text)
{
    auto* button = findButton(root, text);
    // A fatal assertion leaves only this helper; the calling test goes on unless it checks for
    // failures itself.
    ASSERT_NE(button, nullptr) << "no button " << text;
    clickAt(*button, button->getLocalBounds().getCentre());
}

void chooseInBrowser(juce::Component& chooserWindow, const fs::path& folder, const juce::String& name,
                     const juce::String& buttonText)
{
    auto* browser = findBelow<juce::FileBrowserComponent>(chooserWindow);
    ASSERT_NE(browser, nullptr);
    browser->setRoot(juce::File(folder.string()));
    juce::TextEditor* fileName = nullptr;
    // Looks at direct children only, so an editor nested inside another control is passed over. If
    // there were several, the last would be taken.
    for (auto* child : browser->getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
            fileName = editor;
    ASSERT_NE(fileName, nullptr);
    fileName->grabKeyboardFocus();
    fileName->selectAll();
    // Typing an empty name would not replace the selection, so the old text is deleted first.
    pressKey(*fileName, juce::KeyPress(juce::KeyPress::deleteKey));
    typeText(*fileName, name);
    clickButton(chooserWindow, buttonText);
}

void writeSoundProject(const fs::path& soundFile, const std::string& name)
{
    // For "sound-0" this is "sound-0-hit.wav" beside the project, which refers to it by file name
    // alone.
    const auto wav = soundFile.parent_path() / (name + "-hit.wav");
    fs::create_directories(soundFile.parent_path());
    writeWav(wav, decayingHit(1, 4410, 0.8f));
    // Doubled braces are fmt's way to write one brace. The name goes in unescaped, so it must not
    // hold quotes or backslashes.
    writeFile(soundFile, fmt::format(R"({{"name": "{}", "audioFiles": ["{}"]}})", name, wav.filename().string()));
}

fs::path writeKitFolder(const fs::path& folder, const std::string& name, int sounds)
{
    const auto kitFile = folder / (name + ".k-studio-kit");
    std::string instruments;
    for (int i = 0; i < sounds; ++i)
    {
        const auto sound = fmt::format("sound-{}", i);
        writeSoundProject(folder / "Sounds" / (sound + ".k-studio"), sound);
        // The separator comes before each entry but the first. Two sounds give "Pad 0" with
        // sound-0 and "Pad 1" with sound-1; zero gives an empty instruments array.
        instruments += fmt::format(
            R"({}{{"name": "Pad {}", "articulations": [{{"soundPath": "Sounds/{}.k-studio", "mapping": ""}}]}})",
            i == 0 ? "" : ", ", i, sound);
    }
    writeFile(kitFile, fmt::format(R"({{"name": "{}", "instruments": [{}]}})", name, instruments));
    return kitFile;
}

bool waitForKitSave(MainComponent& main)
{
    // Both flags must be clear in the same check. This is also true at once when no save has
    // begun, so the save must be started first; after 60 seconds it gives false.
    return pumpMessagesUntil([&] { return !main.kitSaveRunning && !main.busy; }, std::chrono::seconds(60));
}
} // namespace kovani::test
