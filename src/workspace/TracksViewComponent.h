#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "style/StudioControls.h"

class DrumImporter;
class FatSamplesPlayer;

// The chopping workspace. This stand-in offers the interface the main window
// uses; the track rows, waveforms and panels arrive with the workspace itself.
class TracksViewComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void returnToKitClicked() = 0;
    };

    TracksViewComponent();
    ~TracksViewComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void setImporter(std::shared_ptr<DrumImporter> importer);
    void connectTracks();
    void setReturnToKit(bool on, const juce::String& kitName);
    void setControlsEnabled(bool enabled);
    void clear();
    void addTrack(int rowIndex, bool individualWavs);
    void removeTrack(int rowIndex);
    void removeSelectedTrack();
    bool forwardKeyToSelectedTrack(const juce::KeyPress& key);
    void zoomHorizontally(bool in);
    void scaleVertically(bool up);

    // Only an index below the number of rows counts as selected.
    bool hasSelectedRow() const;
    std::size_t getNumRows() const { return numRows; }

    Listener* listener = nullptr;
    std::shared_ptr<FatSamplesPlayer> soundPlayer;
    std::optional<std::size_t> selectedRow;
    juce::Rectangle<int> progressArea;
    StudioControls::LookAndFeel lookAndFeel;

private:
    std::shared_ptr<DrumImporter> importer;
    std::size_t numRows = 0;
    bool returnToKit = false;
    juce::TextButton returnButton;
};
