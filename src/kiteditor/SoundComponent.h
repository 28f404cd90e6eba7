#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "style/KitViewStyle.h"

// One instrument pad of the kit editor: number, name, picture, colour and
// articulation count. It never edits the kit: every action leaves through one
// of its callbacks, which the kit editor binds when it builds the pads.
class SoundComponent : public juce::Component, public juce::DragAndDropTarget, public juce::SettableTooltipClient
{
public:
    class ActionsButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    SoundComponent(std::size_t instrumentIndex, std::filesystem::path soundPath,
                   std::filesystem::path resolvedSoundPath, juce::Colour colour);
    ~SoundComponent() override;

    std::function<void(std::size_t)> onDeleteInstrument;
    std::function<void(SoundComponent&, bool)> onClicked;
    std::function<void(SoundComponent&)> onDeselect;
    std::function<void(SoundComponent&)> onDragStarted;
    std::function<void(SoundComponent&, juce::Point<int>)> onDragMoved;
    std::function<void(SoundComponent&, juce::Point<int>)> onDragEnded;
    std::function<void(std::size_t, juce::Colour)> onColourChanged;
    std::function<void(std::size_t, const juce::String&)> onImageKindChanged;
    std::function<void(std::size_t)> onChoosePicture;
    std::function<void(SoundComponent&)> onPreviewChannelChanged;
    std::function<bool(const juce::DragAndDropTarget::SourceDetails&)> canAcceptDrag;
    std::function<void(const juce::DragAndDropTarget::SourceDetails&)> onItemDropped;

    std::size_t instrumentIndex = 0;
    std::filesystem::path soundPath;
    std::filesystem::path resolvedSoundPath;
    juce::String instrumentName;
    juce::StringArray previewChannels;
    juce::Colour colour;
    juce::String imageKind;
    juce::Image picture;
    KitViewStyle::LookAndFeel lookAndFeel;
    ActionsButton actionsButton{"..."};
    juce::Rectangle<int> colourStripBounds;
    juce::Point<int> mouseDownPosition;
    bool dragging = false;
    bool pressedOnColourStrip = false;
    bool popupClick = false;
    bool selected = false;
    bool dropHighlight = false;
    int padNumber = 1;
    int articulationCount = 1;
    int selectedPreviewChannel = -1;
    // Sound projects of this instrument that are not on disk: the pad says so, in
    // the error colour, until the kit names files that are there again.
    std::vector<std::filesystem::path> missingSounds;

    void setInstrumentName(juce::String name);
    void setArticulationCount(int count);
    void setPreviewChannels(juce::StringArray channels);
    void setSelectedPreviewChannel(int index);
    void setSelected(bool isSelected);
    void setPadNumber(int number);
    void setImageKind(juce::String kind);
    void setMissingSounds(std::vector<std::filesystem::path> files);
    // The pad's second line: the missing sounds when there are any, else the articulation count.
    juce::String statusLine() const;

    void showActionsMenu();
    void showColourSelector();
    // The actions menu as it would open now, and what choosing one of its items does.
    juce::PopupMenu buildActionsMenu();
    void handleActionsMenuResult(int result);

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SoundComponent::SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;

private:
    juce::Point<int> positionInParent(const juce::MouseEvent& event) const;
    bool inColourStripBand(juce::Point<int> position) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoundComponent)
};

// The colour dialog's content: a four-by-four grid of swatches.
class ColourSelectorContent : public juce::Component
{
public:
    explicit ColourSelectorContent(juce::Colour current);
    ~ColourSelectorContent() override;

    std::function<void(juce::Colour)> onColourChosen;
    juce::Colour selectedColour;
    KitViewStyle::LookAndFeel lookAndFeel;

    // The square of swatch i (0 to 15) in the content's coordinates.
    juce::Rectangle<int> swatchBounds(int index) const;

    void paint(juce::Graphics&) override;
    void mouseUp(const juce::MouseEvent&) override;
};
