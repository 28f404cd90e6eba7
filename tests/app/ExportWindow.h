#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/GuiAppApplication.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// The real main window with a kit of generated sound projects opened in it, and
// the user's ways into the export and send commands: command keys, the file
// chooser's name box and buttons, the password window and the message boxes.
class ExportWindow : public ::testing::Test
{
protected:
    struct Pad
    {
        std::string name;        // the instrument's and its sound's name
        std::string mixerInput;  // the sound's one track
        int hitLength = 400;     // samples per hit
        std::string soundFolder; // below the kit folder; the name when empty
    };

    void SetUp() override;
    void TearDown() override;

    MainComponent& main() { return *window->mainComponent; }

    // Writes the sound projects and the kit "Rock" with one instrument per pad, and opens it.
    void openKit(const std::vector<Pad>& pads);
    std::filesystem::path kitFolder() const { return temp / "Rock"; }
    std::filesystem::path kitFile() const { return kitFolder() / "Rock.k-studio-kit"; }

    // Clicks the pad of the instrument; with shift the selection grows.
    void clickPad(std::size_t instrument, bool shift = false);

    // A File command key with the command modifier (and shift).
    void pressCommand(char key, bool shift = false);

    // The file chooser that is open now (waiting up to 5 s), or null.
    juce::Component* openChooser();
    // Types the name into the open chooser's name box and presses its save button.
    void saveInChooserAs(const juce::String& name);

    // The newest message box once it is up; empty when none came.
    juce::String boxTitle(std::chrono::milliseconds wait = std::chrono::seconds(60));
    juce::String boxText();
    // Presses the button of the open message box.
    void pressBoxButton(const juce::String& text);

    // The export job's temporary roots still in the temporary folder.
    static std::vector<std::string> exportRootsLeft();

    TempFolder temp;
    std::unique_ptr<GuiAppApplication::MainWindow> window;
};
} // namespace kovani::test
