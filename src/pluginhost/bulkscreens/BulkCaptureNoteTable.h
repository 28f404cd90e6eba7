#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/bulk/SoundTableRules.h"
#include "pluginhost/screens/CaptureColumns.h"
#include "pluginhost/screens/CaptureTable.h"
#include "pluginhost/screens/MidiValueControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kovani::pluginhost
{
// Sets or removes the invalid mark the look-and-feel draws, and repaints.
void setValidationError(juce::Component& component, bool invalid);
// Gives a name label the owner's text-editor colours, outlined in the error colour while marked.
void styleNameLabel(juce::Component& owner, juce::Label& label);

// A pad name field that shows its placeholder in the error colour while empty and marked.
class InstrumentNameLabel : public juce::Label
{
public:
    void paint(juce::Graphics& g) override;

protected:
    void editorAboutToBeHidden(juce::TextEditor* editor) override;

public:
    juce::String placeholder{"Enter instrument name..."};
};

// The articulation choice of a row or shared mapping. A combo box builds its text box anew
// whenever it or a parent moves to another parent, three times for a new row; the box
// depends only on the look-and-feel, so it is built again only when that differs.
class ArticulationChooser : public juce::ComboBox
{
public:
    ArticulationChooser() : builtWith(&getLookAndFeel()) {}
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

private:
    juce::WeakReference<juce::LookAndFeel> builtWith;
};

class EnabledToggle : public juce::ToggleButton
{
public:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class AuditionButton : public juce::TextButton
{
public:
    AuditionButton() : juce::TextButton("Play") {}
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class GroupToggleButton : public juce::TextButton
{
public:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The editable list of sounds a bulk capture renders; rows feeding one articulation
// mapping are shown together under a header. Message thread only.
class BulkCaptureNoteTable : public juce::Component, public juce::Timer
{
public:
    class DragGrip;
    class Row;
    class Group;
    class NoteViewport;
    class Actions;

    BulkCaptureNoteTable();
    ~BulkCaptureNoteTable() override;

    // Rows and headers anew from instruments, regrouping the list first. Rows and
    // headers not in use are kept and shown again in place, sparing their widgets.
    void rebuild();
    void setEditingEnabled(bool enabled);

    void refreshValidation();
    void assignPadColours();

    // Sets the pad name and articulation of one sound, keeping or joining shared mappings.
    void editIdentity(std::size_t row, juce::String name, juce::String articulation);

    void clearRowDrag();
    std::vector<std::size_t> displayEntries() const;
    void updateDropTarget();
    void finishRowDrag(const juce::MouseEvent& event);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void timerCallback() override;

    // The header whose rows hold the index, or null.
    Group* groupHolding(std::size_t row) const;
    // The pad colour stripe at the left edge of a row or header.
    void drawPadStripe(juce::Graphics& g, int width, int height, std::size_t row) const;

    std::function<void()> onChange;
    std::function<void(BulkCaptureInstrument)> onAudition;
    std::vector<BulkCaptureInstrument> instruments;
    // Shared by every row and header: "Unmapped" then each device trigger, and the grips' and
    // note numbers' pointers, so a new row neither adds its items one at a time nor builds its
    // own cursor (the first of a kind loads its images from the cursor theme).
    juce::PopupMenu articulationItems;
    juce::MouseCursor dragCursor{juce::MouseCursor::DraggingHandCursor};
    juce::MouseCursor noteCursor{juce::MouseCursor::PointingHandCursor};
    // The names' font, made once: making a font looks its typeface up.
    juce::Font nameFont{capturetable::valueFont()};
    std::vector<std::unique_ptr<Row>> rows;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<std::size_t> visibleRows;
    juce::StringArray expandedGroupIds;
    std::map<juce::String, juce::Colour> padColours;
    juce::Component content;
    std::unique_ptr<NoteViewport> viewport;
    capturetable::Columns columns;
    capturetable::ResizableHeader header{columns};
    std::unique_ptr<EnabledToggle> enableAllToggle;
    std::array<capturetable::Caption, 4> captions;
    juce::Label emptyLabel;
    std::unique_ptr<Actions> actions;
    bool editingEnabled = true;
    int controllerStepSize = 10;
    std::uint64_t rebuildGeneration = 0;

    std::uint64_t dragGeneration = 0;
    std::uint64_t dragRebuildGeneration = 0;
    int draggedRow = -1;
    int dropInsertIndex = -1;
    int dropInsertY = -1;
    int dropShareTarget = -1;
    bool draggingGroup = false;
    bool dropLeavesGroup = false;
    bool dragActive = false;
    juce::Point<int> lastDragPoint;

    // What the controls of rows, headers and the actions bar do.
    void addInstrument();
    void postRemoval(std::size_t row);
    // Plays the sound unless editing is off or the table was rebuilt since the generation.
    void requestAudition(const BulkCaptureInstrument& sound, std::uint64_t generation);
    // While editing: changes the row's sound, ends with the common tail, then plays the
    // changed sound when asked and nothing rebuilt the table meanwhile.
    void changeAndPlay(std::size_t row, const std::function<void(BulkCaptureInstrument&)>& change, bool play);
    void renameGroup(Group& group, const juce::String& text);
    void toggleGroup(Group& group);
    // Joins the row to the target's mapping; a too-narrow controller range is left
    // to the validation marks, the join being kept.
    bool joinKeepingCheck(std::size_t row, std::size_t target);

    // The end of every edit: pad colours, validation marks, then onChange.
    void commonTail();
    // Rebuilds keeping the view's scroll position.
    void rebuildKeepingView();
    // The minimum width of the rows: every visible column plus their gaps.
    int minimumContentWidth() const;

private:
    friend class Row;
    friend class Group;
    void enableAllClicked();
    void layoutHeaderBand(int width, int height);
    void layoutContent(int contentWidth);
    void showRows();
    void showGroups();
    int contentHeight() const;
    void postRegrouping(const juce::String& scrollTarget);
    void regroupAndReveal(const juce::String& scrollTarget);
    void revealHeader(const juce::String& identifier);

    juce::WeakReference<BulkCaptureNoteTable>::Master masterReference;
    friend class juce::WeakReference<BulkCaptureNoteTable>;
};

// The drag handle at the left edge of a row or a header.
class BulkCaptureNoteTable::DragGrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    DragGrip(BulkCaptureNoteTable& owner, std::size_t rowIndex, bool belongsToHeader);

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    BulkCaptureNoteTable& table;
    std::size_t row;
    bool forHeader;
};

class BulkCaptureNoteTable::Row : public juce::Component
{
public:
    Row(BulkCaptureNoteTable& owner, std::size_t rowIndex);
    ~Row() override;

    // Shows the sound at the index in the controls already built: a rebuild reuses rows.
    void show(std::size_t rowIndex);
    // True while a control is in use (held, focused, being typed in or showing a pop-up):
    // a rebuild builds such a row anew, as it always did, instead of reusing it.
    bool isBusy() const;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void colourChanged() override;

    BulkCaptureNoteTable& table;
    std::size_t index;
    DragGrip grip;
    EnabledToggle enabledToggle;
    InstrumentNameLabel nameLabel;
    ArticulationChooser articulationChooser;
    MidiNoteControl noteControl;
    ControllerValueControl controllerControl;
    AuditionButton auditionButton;
    juce::TextButton removeButton{"x"};
    bool inGroup = false;

private:
    void connectIdentityHandlers();
    void connectValueHandlers();
    std::uint64_t builtGeneration;
};

class BulkCaptureNoteTable::Group : public juce::Component, public juce::SettableTooltipClient
{
public:
    Group(BulkCaptureNoteTable& owner, const capturegrouping::Group& group);

    // Shows the group in the controls already built: a rebuild reuses headers.
    void show(const capturegrouping::Group& group);
    bool isBusy() const;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void colourChanged() override;

    std::size_t firstRow() const { return rowIndices.front(); }
    std::size_t lastRow() const { return rowIndices.back(); }

    BulkCaptureNoteTable& table;
    juce::String identifier;
    std::vector<std::size_t> rowIndices;
    bool collapsed = true;
    DragGrip grip;
    GroupToggleButton toggle;
    InstrumentNameLabel nameLabel;
    ArticulationChooser articulationChooser;
    bool hasIssues = false;

private:
    void connectHandlers();
    void showToggleState();
};

class BulkCaptureNoteTable::NoteViewport : public juce::Viewport
{
public:
    explicit NoteViewport(BulkCaptureNoteTable& owner) : table(owner) {}
    void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override;

    BulkCaptureNoteTable& table;
};

class BulkCaptureNoteTable::Actions : public juce::Component
{
public:
    explicit Actions(BulkCaptureNoteTable& owner);
    void resized() override;

    juce::TextButton addButton{"Add instrument"};
};

// The x at which column m's controls begin: the first visible column from m on, plus 3,
// or the right edge of column m - 1 less 4 when none is visible.
int columnStart(const capturetable::Columns& columns, const std::vector<juce::Rectangle<int>>& cells, int m);

// The drops without a share target; each keeps the view's scroll position and ends
// with the common tail when it changed the list.
void moveRow(BulkCaptureNoteTable& table, std::size_t row, int insertBefore);
void moveRowOutOfGroup(BulkCaptureNoteTable& table, std::size_t row, int insertBefore);
void moveGroup(BulkCaptureNoteTable& table, std::size_t firstRow, int insertBefore);
} // namespace kovani::pluginhost
