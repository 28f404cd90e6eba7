#include "workspace/TracksViewComponent.h"

#include "sound/DrumImporter.h"
#include "style/StyleDrawing.h"

TracksViewComponent::TracksViewComponent()
{
    setLookAndFeel(&lookAndFeel);
    returnButton.onClick = [this]
    {
        if (listener != nullptr)
            listener->returnToKitClicked();
    };
    addChildComponent(returnButton);
}

TracksViewComponent::~TracksViewComponent()
{
    setLookAndFeel(nullptr);
}

void TracksViewComponent::paint(juce::Graphics& g)
{
    const auto tracks = importer != nullptr && importer->tracks != nullptr ? importer->tracks->size() : 0;
    kovani::style::drawStandInScreen(g, getLocalBounds(),
                                     juce::String("Chopping workspace: ") + juce::String(static_cast<int>(tracks)) +
                                         " tracks. Waveform editing is not available in this version yet.");
}

void TracksViewComponent::resized()
{
    auto area = getLocalBounds();
    if (returnToKit)
        returnButton.setBounds(area.removeFromTop(32).removeFromLeft(240).reduced(4));
    progressArea = area.removeFromBottom(std::min(16, area.getHeight()));
}

void TracksViewComponent::setImporter(std::shared_ptr<DrumImporter> newImporter)
{
    importer = std::move(newImporter);
    repaint();
}

void TracksViewComponent::connectTracks() {}

void TracksViewComponent::setReturnToKit(bool on, const juce::String& kitName)
{
    returnToKit = on;
    returnButton.setButtonText(juce::String::fromUTF8("\xe2\x86\x90 ") + kitName);
    returnButton.setVisible(on);
}

void TracksViewComponent::setControlsEnabled(bool enabled)
{
    returnButton.setEnabled(enabled);
}

void TracksViewComponent::clear()
{
    numRows = 0;
    selectedRow.reset();
    if (importer != nullptr)
        importer->clear();
    repaint();
}

void TracksViewComponent::addTrack(int, bool)
{
    ++numRows;
    repaint();
}

void TracksViewComponent::removeTrack(int rowIndex)
{
    if (rowIndex < 0 || static_cast<std::size_t>(rowIndex) >= numRows)
        return;
    --numRows;
    if (selectedRow && *selectedRow >= numRows)
        selectedRow.reset();
    repaint();
}

void TracksViewComponent::removeSelectedTrack()
{
    if (hasSelectedRow())
        removeTrack(static_cast<int>(*selectedRow));
}

bool TracksViewComponent::forwardKeyToSelectedTrack(const juce::KeyPress&)
{
    return false;
}

void TracksViewComponent::zoomHorizontally(bool) {}

void TracksViewComponent::scaleVertically(bool) {}

bool TracksViewComponent::hasSelectedRow() const
{
    return selectedRow.has_value() && *selectedRow < numRows;
}
