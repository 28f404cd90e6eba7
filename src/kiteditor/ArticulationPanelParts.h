/*
 * Defines the nested component classes that the panel's header only declares, so code that
 * dereferences or destroys the panel's rows, groups or toolbar needs these definitions. Rows and
 * groups point back to the panel and carry an index or member list plus a revision, which ties
 * them to the list they were built for. The toolbar has no such link; its buttons are public for
 * its owner to reach. The two helpers at the end serve the mapping boxes of rows and groups alike.
 */
#pragma once

#include <memory>

#include "kiteditor/ArticulationPanel.h"
#include "kiteditor/ControllerRange.h"

// The panel's components: a row per articulation, a frame per shared mapping and
// the header toolbar.

class ArticulationPanel::Row : public juce::Component, public juce::SettableTooltipClient
{
public:
    Row(ArticulationPanel& owner, int rowIndex, std::uint64_t rowRevision, const Entry& entry,
        const std::vector<juce::String>& names);
    ~Row() override;

    // A SafePointer becomes null when the panel is deleted, so it has to be checked before use.
    juce::Component::SafePointer<ArticulationPanel> panel;
    // Must match the position in the panel's entries: the drop code takes this value from the
    // dragged row and looks up the entry with it.
    int index = 0;
    // Panel methods such as activateArticulation take this along with the index, because after the
    // list is replaced the same index may mean another articulation.
    std::uint64_t revision = 0;
    juce::String name;
    juce::String soundPath;
    juce::String mapping;
    juce::Colour colour;
    juce::ComboBox mappingBox;
    ControllerRange rangeBar;
    juce::Label upperLimitLabel;
    juce::Rectangle<int> captionArea;
    juce::Rectangle<int> secondCaptionArea;
    juce::Rectangle<int> nameArea;
    bool selected = false;
    bool dragArmed = false;
    bool dragStarted = false;
    bool grouped = false;
    bool firstInGroup = false;
    int lowerLimit = 0;
    int upperLimit = 100;

    void setGrouped(bool isGrouped, bool showMappingBox);
    // The shown name, component names and tooltip for a new sound name.
    void setShownName(const juce::String& shownName);

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void resized() override;

private:
    void commitMapping();
    void commitUpperLimit();
};

class ArticulationPanel::Group : public juce::Component
{
public:
    // The member list must hold at least one index, since the drop code reads its front and back
    // without a check.
    Group(ArticulationPanel& owner, std::vector<int> memberIndexes, const std::vector<juce::String>& names);
    ~Group() override;

    // Row indexes in list order. The front one stands for the group when it is dragged, the back
    // one when something is dropped onto it.
    std::vector<int> members;
    // The drop code does not read this flag. It relies on the frame's bounds and the panel's
    // visibleRows, so both have to follow a toggle.
    bool collapsed = true;
    juce::Component::SafePointer<ArticulationPanel> panel;
    std::uint64_t revision = 0;
    juce::String mapping;
    juce::String key;
    juce::Colour colour;
    bool selected = false;
    bool dragArmed = false;
    bool dragStarted = false;
    juce::TextButton collapseButton{"v"};
    juce::ComboBox mappingBox;

    // The shown mapping, or "Unmapped".
    juce::String shownMapping() const;
    void updateNames();
    void toggleCollapsed();

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void commitMapping();
};

class ArticulationPanel::Toolbar : public juce::Component
{
public:
    class IconButton : public juce::Button
    {
    public:
        IconButton(const juce::String& name, const juce::String& componentID, int iconIndex);
        void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        int icon = 0;
    };

    Toolbar();

    // The second argument is the component ID, so changing it breaks any lookup by that ID.
    IconButton addButton{"Add articulation", "kit-add-articulation", 0};
    IconButton previewButton{"Preview selected articulation", "kit-selected-articulation-play", 1};
    IconButton openButton{"Open sound editor", "kit-selected-articulation-open", 2};
    IconButton linkButton{"Link CTRL ranges", "kit-link-ctrl-ranges", 3};
    IconButton removeButton{"Remove articulation", "kit-selected-articulation-remove", 4};

    void paint(juce::Graphics&) override;
    void resized() override;
};

// The mapping box of a row or a group: "Unmapped" and each trigger name once.
void fillMappingBox(juce::ComboBox& box, const std::vector<juce::String>& names, const juce::String& mapping);
// The committed text of a mapping box: empty for "Unmapped", else the trimmed text.
juce::String committedMapping(juce::ComboBox& box);
