#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiteditor/KitComponent.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// A kit editor on screen over a kit folder written by the test; the kit is
// opened the way the main window opens one.
class KitEditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a sound project beside the kit ("sounds/<file>").
    void writeSound(const std::string& file, const std::string& name, const std::vector<std::string>& mixerInputs = {});
    // Writes the kit file and opens it.
    void openKit(const std::string& json);
    // The kit file as it is on disk now.
    rapidjson::Document onDisk() const;
    std::string diskText() const;
    SoundComponent& pad(std::size_t position) const;

    TempFolder folder;
    std::filesystem::path kitFile;
    std::unique_ptr<KitComponent> kit;
    std::vector<std::pair<std::string, std::string>> errors;
    std::vector<std::filesystem::path> removedSounds;
    int previews = 0;
};

// A mouse event on the component at a point in its own coordinates.
juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1,
                            std::optional<juce::Point<float>> downPosition = std::nullopt, bool dragged = false);
// Press and release without moving.
void click(juce::Component& component, juce::Point<float> position,
           juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1);
// Press at one point, drag in steps to another (in the parent's coordinates of the
// moving component, following it), release there.
void dragWithin(juce::Component& component, juce::Point<float> from, juce::Point<float> to);

// The instruments' names in order.
std::vector<std::string> instrumentNames(const rapidjson::Value& kit);
} // namespace kovani::test
