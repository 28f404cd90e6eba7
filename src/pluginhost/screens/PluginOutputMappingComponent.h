#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/screens/CaptureColumns.h"
#include "pluginhost/screens/CaptureTable.h"
#include "workspace/VuMeterComponent.h"

namespace kovani::pluginhost
{
// The table that maps the hosted plug-in's output buses to the device's mixer
// inputs and track names, with round-robin references, channel modes, live
// levels and validation marks. Rows can be reordered by their grips.
class PluginOutputMappingComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int rowHeight = 40;
    // A row whose bus name or mixer input prompt does not fit one line shows it on two.
    static constexpr int twoLineRowHeight = 48;
    static constexpr int headerHeight = 28;

    // The column captions and the round-robin hint.
    class HeaderComponent : public capturetable::ResizableHeader, public juce::TooltipClient
    {
    public:
        using capturetable::ResizableHeader::ResizableHeader;

        void paintCaptions(juce::Graphics& g) override;
        juce::String getTooltip() override;

        bool roundRobinWarning = false;
    };

    // A viewport that reports every change of its visible area.
    class MappingViewport : public juce::Viewport
    {
    public:
        void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override;

        std::function<void()> onVisibleAreaChanged;
    };

    // The handle in column 0 by which a row is dragged to another place.
    class DragGrip : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        DragGrip(PluginOutputMappingComponent& table, int rowIndex, int busIndex);

        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void mouseDown(const juce::MouseEvent& event) override;
        void mouseDrag(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;

        int rowIndex;

    private:
        PluginOutputMappingComponent& table;
    };

    // One output bus; edits the output it points to in place.
    class RowComponent : public juce::Component
    {
    public:
        // The value labels' text starts this far in and squeezes no narrower than this.
        static constexpr int valueIndent = 8;
        static constexpr float valueMinimumScale = 0.75f;

        RowComponent(PluginOutputMappingComponent& table, OutputBusMapping& output, int rowIndex,
                     const capturetable::Columns& columns, std::function<void()> onChanged);

        // Points the row at an output of the same bus and shows it as a new row would.
        void show(OutputBusMapping& shownOutput, int shownIndex);
        // True while a control is held, focused or showing its list: such a row is built anew.
        bool isInUse() const;

        void resized() override;
        void paint(juce::Graphics& g) override;

        void setEditingEnabled(bool enabled);
        void setEnabledColumnShown(bool shown);
        void refreshRoundRobinToggle();
        void showMixerInput();
        void commitChange();
        void refreshDetectedMode();
        // Re-points the row after a move.
        void reassign(OutputBusMapping& newOutput, int newRowIndex);
        // Takes the editor's text into the mapping, as a text change does.
        void syncTrackName();

        OutputBusMapping* output;
        int rowIndex;
        bool editingEnabled = true;
        bool enabledColumnShown = true;
        float levelPeak = 0.0f;

        DragGrip dragGrip;
        juce::ToggleButton enabledToggle;
        juce::Label busLabel;
        juce::Label busIdentifierLabel;
        juce::Label busNameLabel;
        juce::ToggleButton roundRobinToggle;
        juce::TextEditor trackNameEditor;
        juce::ComboBox mixerInputBox;
        VuMeterComponent levelMeter{false};
        juce::Label modeLabel;
        juce::ComboBox modeOverrideBox;

    private:
        // The output's own texts and choices.
        void showOutput();
        void enabledToggleClicked();
        void mixerInputChanged();
        void roundRobinToggleClicked();
        void trackNameChanged();
        void overrideChosen();

        PluginOutputMappingComponent& table;
        const capturetable::Columns& columns;
        std::function<void()> onChanged;
    };

    PluginOutputMappingComponent();
    ~PluginOutputMappingComponent() override;

    void setMapping(PluginOutputMapping newMapping);
    void setEditingEnabled(bool enabled);
    void hideEnabledColumn();
    void setBusLevel(int busIndex, float level);
    void resetBusLevels();
    void showAllBuses();
    // Shows only the rows of these buses; no screen switches the filter on yet.
    void showOnlyBuses(std::vector<int> busIndices);

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    HeaderComponent& getHeader() { return *header; }
    MappingViewport& getViewport() { return *viewport; }
    // The narrowest the table can be without scrolling sideways, room for its vertical scroll bar included.
    int narrowestWidth() const { return columns.narrowestTotalWidth() + viewport->getScrollBarThickness(); }
    juce::Component& getContent() { return content; }
    juce::Label& getEmptyFilterHint() { return emptyFilterHint; }

    std::function<void()> onMappingChanged;
    PluginOutputMapping mapping;
    bool editingEnabled = true;
    bool enabledColumnShown = true;
    bool busFilterActive = false;
    int shownRowHeight = rowHeight;
    std::vector<int> activeBusIndices;
    capturetable::Columns columns;
    std::vector<std::unique_ptr<RowComponent>> rows;

    // Row dragging.
    std::uint64_t rebuildGeneration = 0;
    std::uint64_t interactionGeneration = 0;
    std::uint64_t dragStartGeneration = 0;
    int dragRow = -1;
    int dropIndex = -1;
    bool dragging = false;
    juce::Point<int> lastDragPosition;

private:
    friend class DragGrip;
    friend class RowComponent;

    // With keepRows, the rows there (see rowsFit) each show their output anew instead of
    // being built again.
    void rebuildRows(bool keepRows = false);
    // A new mapping of the same buses in the same order keeps the rows, instead of
    // destroying and building them again (each text editor registers with the desktop, a
    // round trip to the window system, as it comes and goes).
    bool rowsFit(const PluginOutputMapping& newMapping) const;
    void fitBusNameColumn();
    // Whether a row of that width needs two lines for a bus name or the mixer input prompt.
    bool textsNeedTwoLines(int width) const;
    void refreshValidation();
    void layoutRows();
    void rowChanged();
    void placeHeader();
    bool isBusShown(int busIndex) const;
    std::vector<std::size_t> visibleRowIndices() const;

    void cancelRowDrag();
    void updateDropTarget();
    void gripPressed(DragGrip& grip, const juce::MouseEvent& event);
    void gripDragged(const juce::MouseEvent& event);
    void gripReleased(const juce::MouseEvent& event);
    void finishRowDrag(int row, int slot, std::uint64_t rebuild, std::uint64_t interaction);
    juce::Rectangle<int> viewportArea() const;
    void timerCallback() override;

    std::unique_ptr<HeaderComponent> header;
    juce::Component content;
    std::unique_ptr<MappingViewport> viewport;
    juce::Label emptyFilterHint;
};

// Sets or removes the error colour and the validation mark of a control.
void setValidationError(juce::Component& component, const std::vector<int>& colourIds, bool on);

// The columns of the output mapping table.
const std::vector<capturetable::ColumnShape>& outputMappingColumnShapes();
} // namespace kovani::pluginhost
