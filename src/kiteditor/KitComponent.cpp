#include "kiteditor/KitComponent.h"

#include "style/StyleDrawing.h"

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
    const auto instruments =
        document.IsObject() && document.HasMember("instruments") && document["instruments"].IsArray()
            ? document["instruments"].Size()
            : 0;
    const auto text = kitFilePath.empty()
                          ? juce::String("No kit is open.")
                          : getKitName() + ": " + juce::String(static_cast<int>(instruments)) + " instruments.";
    kovani::style::drawStandInScreen(g, getLocalBounds(), text + " Kit editing is not available in this version yet.");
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
