#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <rapidjson/document.h>

#include "style/KitViewStyle.h"

// The kit editor. This stand-in holds the open kit and offers the interface the
// main window uses; pads, the articulation panel and editing arrive with the editor.
class KitComponent : public juce::Component
{
public:
    KitComponent();
    ~KitComponent() override;

    void paint(juce::Graphics& g) override;

    std::filesystem::path getSelectedSoundPath() const;
    std::vector<std::size_t> getSelectedInstrumentIndices() const;
    juce::String getKitName() const;
    void clearKit();

    std::function<void(juce::Button&)> onAddInstrument;
    std::function<void(juce::Button&, std::size_t)> onChooseArticulationSounds;
    std::function<void(juce::Button&)> onChangeKitPicture;
    std::function<void(const std::filesystem::path&)> onOpenSound;
    std::function<void()> onPreviewSelectedSound;
    std::function<void(const std::filesystem::path&)> onSoundRemoved;
    std::function<void()> onStopPreview;
    std::function<void(const juce::String&)> onKitRenamed;
    std::function<void(const std::string&, const std::string&)> onError;

    rapidjson::Document document;
    std::filesystem::path kitFilePath;
    std::uint64_t revision = 0;
    std::optional<std::size_t> selectedInstrument;
    int selectedArticulation = -1;
    std::vector<std::size_t> selectedPads;
    KitViewStyle::LookAndFeel lookAndFeel;
};
