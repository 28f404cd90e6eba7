#pragma once

#include <filesystem>
#include <string>

#include "app/GuiAppApplication.h"
#include "app/MainComponent.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

namespace kovani::test
{
// The real main window with no document open and an empty draft folder; the
// remembered kit folder is the test's own "Kits" folder.
class DocumentWindowTest : public ::testing::Test
{
public:
    static std::filesystem::path applicationData();
    static std::filesystem::path draftRoot();
    static std::size_t draftCount();

protected:
    DocumentWindowTest();
    ~DocumentWindowTest() override;

    MainComponent& main() { return *window->mainComponent; }

    TempFolder folder;
    std::filesystem::path kits;
    std::unique_ptr<GuiAppApplication::MainWindow> window;
};

// The document prompt the main window shows now, when its title matches.
juce::AlertWindow* promptTitled(MainComponent& main, const juce::String& title);
// The main window's last message box, when its title matches.
juce::AlertWindow* messageTitled(MainComponent& main, const juce::String& title);
// Waits for them.
juce::AlertWindow* waitForPrompt(MainComponent& main, const juce::String& title);
juce::AlertWindow* waitForMessage(MainComponent& main, const juce::String& title);

// Clicks the text button of the window with the mouse.
void clickButton(juce::Component& root, const juce::String& text);

// In the framework's file browser: goes to the folder, types the name (none for
// the folder itself) and presses the button.
void chooseInBrowser(juce::Component& chooserWindow, const std::filesystem::path& folder, const juce::String& name,
                     const juce::String& buttonText);

// A sound project with one WAV hit beside it, as a kit references it.
void writeSoundProject(const std::filesystem::path& soundFile, const std::string& name);
// A kit in its own folder with one instrument per sound, each sound in "Sounds".
std::filesystem::path writeKitFolder(const std::filesystem::path& folder, const std::string& name, int sounds);

// Waits until no kit save runs and returns whether one ended.
bool waitForKitSave(MainComponent& main);
} // namespace kovani::test
