#include "kiteditor/KitComponent.h"

#include "style/StudioControls.h"
#include "style/StudioPalette.h"

KitComponent::KitComponent()
{
    setLookAndFeel(&lookAndFeel);
    document.SetObject();
}

KitComponent::~KitComponent()
{
    setLookAndFeel(nullptr);
}

void KitComponent::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::windowBackground);
    g.setColour(StudioPalette::textMuted);
    g.setFont(StudioControls::monoFont(16.0f));
    const auto instruments =
        document.IsObject() && document.HasMember("instruments") && document["instruments"].IsArray()
            ? document["instruments"].Size()
            : 0;
    const auto text = kitFilePath.empty()
                          ? juce::String("No kit is open.")
                          : getKitName() + ": " + juce::String(static_cast<int>(instruments)) + " instruments.";
    g.drawText(text + " Kit editing is not available in this version yet.", getLocalBounds().reduced(20),
               juce::Justification::centred);
}

std::filesystem::path KitComponent::getSelectedSoundPath() const
{
    return {};
}

std::vector<std::size_t> KitComponent::getSelectedInstrumentIndices() const
{
    return selectedPads;
}

juce::String KitComponent::getKitName() const
{
    if (document.IsObject() && document.HasMember("name") && document["name"].IsString())
        return juce::String::fromUTF8(document["name"].GetString());
    return {};
}

void KitComponent::clearKit()
{
    document.SetObject();
    kitFilePath.clear();
    selectedInstrument.reset();
    selectedPads.clear();
    ++revision;
    if (onStopPreview)
        onStopPreview();
    repaint();
}
