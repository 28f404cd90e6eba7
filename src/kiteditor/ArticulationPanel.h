#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "style/KitViewStyle.h"

// What the panel showed for one instrument: the expanded shared mappings and
// where the list was scrolled. The kit editor keeps one per instrument.
struct KitPanelViewState
{
    juce::StringArray expandedGroupKeys;
    juce::Point<int> viewPosition;
};

// The right-hand column of the kit editor: the selected instrument's
// articulations as rows, shared mappings framed by groups, a header with the
// name, the count and a toolbar. It never touches the kit document: every
// action leaves through one of its callbacks.
class ArticulationPanel : public juce::Component, public juce::DragAndDropTarget
{
public:
    struct Entry
    {
        juce::String name;
        juce::String soundPath;
        juce::String mapping;
        juce::Colour colour;
        juce::StringArray previewChannels;
        int previewChannel = 0;
        std::optional<std::pair<int, int>> controllerRange;
        juce::String mappingGroup;
    };

    struct HeaderLayout
    {
        juce::Rectangle<int> titleArea;
        juce::Rectangle<int> countArea;
        juce::Rectangle<int> toolbarArea;
        int height = 0;
    };

    enum class RowAction
    {
        select = 0,
        open = 1,
        preview = 2,
        remove = 3
    };

    class Row;
    class Group;
    class Toolbar;

    ArticulationPanel();
    ~ArticulationPanel() override;

    std::function<void(int)> onArticulationSelected;
    std::function<void(int)> onGroupSelected;
    std::function<void(int)> onOpenArticulation;
    std::function<void(int)> onPreviewArticulation;
    std::function<void(int)> onRemoveArticulation;
    std::function<void(int, juce::String)> onMappingChanged;
    std::function<void(juce::String)> onInstrumentRenamed;
    std::function<void(juce::Button&)> onAddArticulation;
    std::function<void(int, juce::Component&, const juce::MouseEvent&)> onRowDragStarted;
    std::function<void(int, juce::Component&, const juce::MouseEvent&, const juce::ScaledImage&)> onGroupDragStarted;
    std::function<bool(const juce::DragAndDropTarget::SourceDetails&)> onCanAcceptDrag;
    std::function<void(const juce::DragAndDropTarget::SourceDetails&, int)> onDropInList;
    std::function<void(const juce::DragAndDropTarget::SourceDetails&, int)> onDropInGroup;
    std::function<void(const juce::DragAndDropTarget::SourceDetails&, int)> onDropOutOfGroup;
    std::function<void(int, int, int, bool)> onControllerRangeChanged;
    std::function<void(bool)> onLinkControllerRangesChanged;

    KitViewStyle::LookAndFeel lookAndFeel;
    juce::Component content;
    juce::Viewport viewport;
    juce::Label nameLabel;
    std::unique_ptr<Toolbar> toolbar;
    juce::String instrumentName;
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<Row>> rows;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<int> visibleRows;
    std::vector<juce::String> mappingNames;
    std::uint64_t revision = 0;
    int selectedRow = -1;
    int selectedGroup = -1;
    int dropInsertIndex = -1;
    int dropLineY = -1;
    int dropTargetRow = -1;
    bool ready = false;

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;

    void activateArticulation(std::uint64_t requestRevision, int index, RowAction action);
    void selectArticulation(int index);
    void updateToolbarState();
    static HeaderLayout computeHeaderLayout(int width, int rowCount, int toolbarWidth);
    static void paintHeaderBackground(juce::Graphics&, int width, int height);
    // The panel's and a group's frame: card fill, header band, outline.
    static void paintFramedCard(juce::Graphics&, int width, int height, int headerHeight, juce::Colour outline);
    static juce::String entryGroupKey(const Entry&);

    void showInstrument(juce::String name, std::vector<Entry> newEntries, std::vector<juce::String> names,
                        int selectedArticulation, KitPanelViewState viewState);
    void clear();
    void setInstrumentName(juce::String name);
    void setArticulationMapping(int index, juce::String mapping);
    void mappingEdited(std::uint64_t requestRevision, int index, juce::String text);

    void controllerLimitChanged(std::uint64_t requestRevision, int index, bool lowerLimitMoved, int value, bool commit);
    void refreshRangeBars();

    void groupClicked(std::uint64_t requestRevision, int index);
    void selectGroupContaining(int index);

    // The group holding the row, or null.
    Group* groupContaining(int index) const;
    int headerHeight() const;
    int toolbarWidth() const;
    // True when the request still belongs to the shown rows.
    bool accepts(std::uint64_t requestRevision, int index) const;

    // Drop targeting: which drags the list takes and where a drop lands.
    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;
    int findDropTargetRow(const SourceDetails&);
    int findInsertionIndex(const SourceDetails&);
    bool isOutsideOwnGroup(const SourceDetails&);
    int indexOfDragSource(juce::Component* source) const;
    // Called by the kit editor's drag timer: scrolls the list near its edges and
    // moves the indicator; true when the list scrolled.
    bool updateDragHover(const SourceDetails&, juce::Point<int> screenPosition);
    void clearDropIndicator();

private:
    juce::Rectangle<int> visibleListArea() const;
    void updateDropIndicator(const SourceDetails&);
    void closeNameEditor();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ArticulationPanel)
};
