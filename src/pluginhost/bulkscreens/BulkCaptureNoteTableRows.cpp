/*
 * Builds, fills, lays out and paints the rows and group headers of the sound table, along with
 * their small custom controls. Constructors connect the handlers once; show() then fills the
 * component from the list and can be called again to point it at another row or mapping. Handlers
 * therefore read the current index when they fire, check it against the list and pass the edit to
 * the table inside guardGuiCallback. Rows and headers take their cells from the same column
 * layout, so they line up. Name labels hold copied colours and are restyled whenever the look or
 * the parents change.
 */
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

#include "kitdocument/DeviceTriggers.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "style/MyLookAndFeel.h"
#include "style/StudioPalette.h"

#include <algorithm>

namespace kovani::pluginhost
{
namespace
{
const juce::Colour evenRow{0xff1d2127};
const juce::Colour oddRow{0xff20252d};
const juce::Colour rowLine{0xff101216};
const juce::Colour treeLine{0xff343b45};
const juce::Colour dragTint = juce::Colour(0xff3388ff).withAlpha(static_cast<juce::uint8>(0x26));
const juce::Colour captionColour{0xffc9cdd4};
const juce::Colour brightMark{0xffe3e7ed};

// Built once instead of as a temporary for each new row.
const juce::String rowGripTitle{"Move capture sound"};
const juce::String rowGripTip{"Drag above or below a row to reorder, or onto its centre to share its mapping."};
const juce::String rowArticulationName{"Articulation"};
const juce::String rowAuditionTip{
    "Play this note at velocity 100, with its optional controller value, without recording it."};
const juce::String rowRemoveTip{"Remove this sound from the capture configuration."};

// Leaves 3 pixels at each side and 6 above and below, so a cell 40 high holds a control 28 high.
// Cells too small for the margin give size zero, not a negative one.
juce::Rectangle<int> inset(juce::Rectangle<int> cell)
{
    return {cell.getX() + 3, cell.getY() + 6, std::max(cell.getWidth() - 6, 0), std::max(cell.getHeight() - 12, 0)};
}

bool enabledWithParents(const juce::Component& component)
{
    // JUCE already reports a component as disabled when one of its parents is, so no walk up the
    // parents is needed.
    return component.isEnabled();
}

juce::Colour markColour(const juce::Component& component)
{
    return enabledWithParents(component) ? brightMark : capturetable::scaledAlpha(brightMark, 0.4f);
}

// "Unmapped", every device trigger, then the articulation itself when it is none of them;
// the articulation selected. Items already there are kept: only a differing last one is redone.
// The standard items come from the table's prepared menu instead of one item at a time.
void fillArticulations(juce::ComboBox& chooser, const juce::String& articulation, const juce::PopupMenu& standard)
{
    const auto& triggers = deviceTriggerNames();
    const auto found = std::find(triggers.begin(), triggers.end(), articulation);
    // Item ids start at 1 for "Unmapped", and trigger k has id k + 2. With 10 triggers there are
    // 11 standard items with ids 1 to 11, and an articulation outside the list gets id 12. The
    // prepared menu has to use the same ids and order.
    const int standardCount = static_cast<int>(triggers.size()) + 1;
    const bool ownItem = articulation.isNotEmpty() && found == triggers.end();
    const int itemCount = standardCount + (ownItem ? 1 : 0);
    // Comparing the count and the extra item is enough, since the standard part is the same for
    // every chooser. The index is zero-based, so standardCount addresses the item after the
    // standard ones.
    const bool sameItems =
        chooser.getNumItems() == itemCount && (!ownItem || chooser.getItemText(standardCount) == articulation);
    if (!sameItems)
    {
        chooser.clear(juce::dontSendNotification);
        *chooser.getRootMenu() = standard;
        if (ownItem)
            chooser.addItem(articulation, standardCount + 1);
    }
    // An empty articulation stays at id 1, "Unmapped".
    int selected = 1;
    if (ownItem)
        selected = standardCount + 1;
    else if (articulation.isNotEmpty())
        selected = static_cast<int>(found - triggers.begin()) + 2;
    // Silent, because a notification would reach onChange and treat filling the chooser as an edit
    // by the user.
    chooser.setSelectedId(selected, juce::dontSendNotification);
}

void prepareNameLabel(InstrumentNameLabel& label, const juce::Font& font)
{
    // A single or double click opens the editor. The last argument keeps the typed text when focus
    // is lost instead of discarding it.
    label.setEditable(true, true, false);
    label.setFont(font);
    label.setBorderSize({1, 8, 1, 4});
}

// Shows the placeholder in the error colour in the open editor, then restyles the label.
void showEditorPlaceholder(juce::Component& owner, InstrumentNameLabel& label)
{
    // Each edit opens a new editor, so the placeholder and the outline colour have to be applied
    // every time one is shown.
    if (auto* editor = label.getCurrentTextEditor())
        editor->setTextToShowWhenEmpty(label.placeholder, StudioPalette::errorText);
    styleNameLabel(owner, label);
}
} // namespace

BulkCaptureNoteTable::DragGrip::DragGrip(BulkCaptureNoteTable& owner, std::size_t rowIndex, bool belongsToHeader)
    : table(owner), row(rowIndex), forHeader(belongsToHeader)
{
    setMouseCursor(owner.dragCursor);
}

void BulkCaptureNoteTable::DragGrip::paint(juce::Graphics& g)
{
    // Stays lit during a drag even when the pointer has left the grip.
    const bool lit = isMouseOverOrDragging(true);
    auto colour = lit ? brightMark : captionColour;
    if (!isEnabled())
        colour = capturetable::scaledAlpha(colour, 0.4f);
    g.setColour(colour);
    const float cx = static_cast<float>(getWidth()) / 2.0f;
    const float cy = static_cast<float>(getHeight()) / 2.0f;
    // Two columns of three dots, each 2 pixels wide. The offsets are top left corners: -3.5 and
    // 1.5 cover -3.5 to -1.5 and 1.5 to 3.5, which centres the pattern.
    for (const float dx : {-3.5f, 1.5f})
        for (const float dy : {-6.0f, -1.0f, 4.0f})
            g.fillEllipse(cx + dx, cy + dy, 2.0f, 2.0f);
}

void BulkCaptureNoteTable::DragGrip::mouseEnter(const juce::MouseEvent&)
{
    // The dot colour depends on the pointer, so entering and leaving have to ask for a repaint.
    repaint();
}

void BulkCaptureNoteTable::DragGrip::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

BulkCaptureNoteTable::Row::Row(BulkCaptureNoteTable& owner, std::size_t rowIndex)
    : table(owner), index(rowIndex), grip(owner, rowIndex, false), noteControl(owner.noteCursor),
      builtGeneration(owner.rebuildGeneration)
{
    grip.setTitle(rowGripTitle);
    grip.setTooltip(rowGripTip);
    enabledToggle.setTooltip("Include this sound in the bulk capture.");

    prepareNameLabel(nameLabel, owner.nameFont);
    nameLabel.setTooltip("Pad name; rows with the same instrument name become articulations in one pad.");

    articulationChooser.setName(rowArticulationName);
    articulationChooser.setTooltip("Kovani trigger for this sound. Leave Unmapped to assign it later in the kit.");

    auditionButton.setTooltip(rowAuditionTip);
    removeButton.setTooltip(rowRemoveTip);

    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&grip, &enabledToggle, &nameLabel, &articulationChooser, &noteControl,
                                                 &controllerControl, &auditionButton, &removeButton})
        addAndMakeVisible(child);
    // Handlers are connected once and stay valid when show() moves the row to another index,
    // because they read index only when they fire.
    connectIdentityHandlers();
    connectValueHandlers();
    show(rowIndex);
}

// Points the row at a sound and refreshes each control from it. The index must be inside the list.
// Whether the row belongs to a group is not decided here, and validation marks come from
// refreshValidation().
void BulkCaptureNoteTable::Row::show(std::size_t rowIndex)
{
    index = rowIndex;
    grip.row = rowIndex;
    // Brought up to date with the table, so that a note drag ending on this row still passes the
    // generation test in requestAudition.
    builtGeneration = table.rebuildGeneration;
    const auto& sound = table.instruments[index];
    const auto suffix = juce::String(index);
    grip.setComponentID("bulk-instrument-drag-" + suffix);
    enabledToggle.setComponentID("bulk-instrument-enabled-" + suffix);
    enabledToggle.setToggleState(sound.enabled, juce::dontSendNotification);
    nameLabel.setComponentID("bulk-instrument-name-" + suffix);
    nameLabel.setText(sound.name, juce::dontSendNotification);
    articulationChooser.setComponentID("bulk-instrument-articulation-" + suffix);
    fillArticulations(articulationChooser, sound.articulation, table.articulationItems);
    noteControl.setValue(sound.midiNote, juce::dontSendNotification);
    // The step and the CC value are limited for display only; the stored sound is not changed. A
    // sound without a CC value shows the control as empty.
    controllerControl.setStep(std::clamp(table.controllerStepSize, 1, 127));
    if (sound.controllerValue.has_value())
        controllerControl.setValue(std::clamp(*sound.controllerValue, 0, 127));
    else
        controllerControl.setValue(std::nullopt);
    repaint();
}

bool BulkCaptureNoteTable::Row::isBusy() const
{
    // Child components count for the mouse button and for keyboard focus. Popups are asked about
    // separately, since they are not necessarily children of the row.
    return isMouseButtonDown(true) || hasKeyboardFocus(true) || nameLabel.isBeingEdited() ||
           articulationChooser.isPopupActive() || noteControl.getPopup() != nullptr ||
           controllerControl.getPopup() != nullptr;
}

BulkCaptureNoteTable::Row::~Row()
{
    // The body of a destructor runs before the members are destroyed, so the popups close while
    // their controls still exist.
    noteControl.closePopup();
    controllerControl.closePopup();
}

void BulkCaptureNoteTable::Row::connectIdentityHandlers()
{
    auto& owner = table;
    enabledToggle.onClick = [&owner, this]
    {
        // The index is copied first, so the whole callback works on the row that was current when
        // the event arrived.
        const auto i = index;
        guardGuiCallback("switching a sound",
                         [&]
                         {
                             if (i >= owner.instruments.size())
                                 return;
                             owner.instruments[i].enabled = enabledToggle.getToggleState();
                             owner.commonTail();
                         });
    };
    nameLabel.onEditorShow = [this]
    { guardGuiCallback("editing a name", [this] { showEditorPlaceholder(*this, nameLabel); }); };
    nameLabel.onTextChange = [&owner, this]
    {
        const auto i = index;
        guardGuiCallback("renaming a sound",
                         [&]
                         {
                             const auto trimmed = trimName(nameLabel.getText());
                             // The label shows the trimmed text without a notification, which
                             // would otherwise run this handler a second time.
                             nameLabel.setText(trimmed, juce::dontSendNotification);
                             if (i < owner.instruments.size())
                                 owner.editIdentity(i, trimmed, owner.instruments[i].articulation);
                         });
    };
    articulationChooser.onChange = [&owner, this]
    {
        const auto i = index;
        guardGuiCallback("choosing an articulation",
                         [&]
                         {
                             if (!owner.editingEnabled || i >= owner.instruments.size())
                                 return;
                             // Id 1 is "Unmapped" and is stored as an empty string, so its label
                             // never ends up as an articulation.
                             const auto chosen = articulationChooser.getSelectedId() == 1
                                                     ? juce::String()
                                                     : articulationChooser.getText();
                             if (chosen != owner.instruments[i].articulation)
                                 owner.editIdentity(i, owner.instruments[i].name, chosen);
                         });
    };
}

void BulkCaptureNoteTable::Row::connectValueHandlers()
{
    auto& owner = table;
    // Runs for each step of a drag and stores the note without playing it; the sound is played
    // once by onDragEnd.
    noteControl.onValueChange = [&owner, this]
    {
        const auto i = index;
        guardGuiCallback("changing a note",
                         [&]
                         {
                             if (i >= owner.instruments.size())
                                 return;
                             owner.instruments[i].midiNote = juce::roundToInt(noteControl.getValue());
                             owner.commonTail();
                         });
    };
    noteControl.onDragEnd = [&owner, this]
    {
        const auto i = index;
        guardGuiCallback("playing a note",
                         [&]
                         {
                             // builtGeneration, not the table's current number, is passed on
                             // purpose: a row left over from before a rebuild then stays silent.
                             if (i < owner.instruments.size())
                                 owner.requestAudition(owner.instruments[i], builtGeneration);
                         });
    };
    // A picked note is a finished choice, so it is stored and played in one step.
    noteControl.onNoteChosen = [&owner, this](int note)
    {
        const auto i = index;
        guardGuiCallback("picking a note",
                         [&]
                         {
                             owner.changeAndPlay(
                                 i, [note](auto& sound) { sound.midiNote = note; }, true);
                         });
    };
    // Choosing a CC value plays the sound with it, while clearing the value is stored without
    // playing.
    controllerControl.onValueChanged = [&owner, this](std::optional<int> value)
    {
        const auto i = index;
        guardGuiCallback("changing a CC value",
                         [&]
                         {
                             owner.changeAndPlay(
                                 i, [value](auto& sound) { sound.controllerValue = value; }, value.has_value());
                         });
    };
    auditionButton.onClick = [&owner, this]
    {
        const auto i = index;
        guardGuiCallback("playing a sound",
                         [&]
                         {
                             // Goes straight to onAudition, so this handler depends neither on
                             // editingEnabled nor on the generation.
                             if (i < owner.instruments.size() && owner.onAudition != nullptr)
                                 owner.onAudition(owner.instruments[i]);
                         });
    };
    removeButton.onClick = [&owner, this] { guardGuiCallback("removing a sound", [&] { owner.postRemoval(index); }); };
}

void BulkCaptureNoteTable::Row::resized()
{
    const auto cells = table.columns.layout(getLocalBounds().withPosition(0, 0));
    grip.setBounds(inset(cells[0]));
    const int start1 = columnStart(table.columns, cells, 1);
    const int start2 = columnStart(table.columns, cells, 2);
    // The toggle fills the whole span between the starts of columns 1 and 2, without the side
    // margin of inset(). The minimum and the lower bound of 0 keep the rectangle valid if the
    // starts coincide or are reversed.
    enabledToggle.setBounds(std::min(start1, start2), cells[1].getY() + 6, std::max(start2 - start1, 0),
                            std::max(cells[1].getHeight() - 12, 0));
    // In a grouped row the sound name moves to the articulation column, because the header above
    // shows the pad name and the articulation for all of them. The 12 pixel trim leaves room for
    // the tree line and cannot exceed the width.
    auto name = inset(cells[inGroup ? 3 : 2]);
    if (inGroup)
        name = name.withTrimmedLeft(std::min(12, name.getWidth()));
    nameLabel.setBounds(name);
    articulationChooser.setBounds(inset(cells[3]));
    noteControl.setBounds(inset(cells[4]));
    controllerControl.setBounds(inset(cells[5]));
    auditionButton.setBounds(inset(cells[6]));
    removeButton.setBounds(inset(cells[7]));
}

void BulkCaptureNoteTable::Row::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    g.fillAll(index % 2 == 0 ? evenRow : oddRow);
    if (width > 0)
    {
        g.setColour(rowLine);
        g.fillRect(0, height - 1, width, 1);
    }
    // Grouped rows get a line at each side and a branch to the name. The branch starts 6 pixels
    // into column 3 and is 8 long, so it ends just before the label, which starts at 3 + 12 = 15.
    if (inGroup && height > 0)
    {
        g.setColour(treeLine);
        g.fillRect(1, 0, 1, height);
        g.fillRect(width - 2, 0, 1, height);
        const int x3 = table.columns.layout({0, 0, width, height})[3].getX();
        g.fillRect(x3 + 6, 0, 1, height);
        g.fillRect(x3 + 6, height / 2, 8, 1);
    }
    if (table.dragActive && table.draggedRow == static_cast<int>(index))
        g.fillAll(dragTint);
    // Drawn last so that the drag tint does not change the pad colour.
    table.drawPadStripe(g, width, height, index);
}

void BulkCaptureNoteTable::Row::parentHierarchyChanged()
{
    // The label holds copies of the owner's colours, and a new parent can bring another look and
    // feel. The same holds for the two overrides below. Colours are set on the label and not on
    // the row, so colourChanged() does not call itself.
    styleNameLabel(*this, nameLabel);
}

void BulkCaptureNoteTable::Row::lookAndFeelChanged()
{
    styleNameLabel(*this, nameLabel);
}

void BulkCaptureNoteTable::Row::colourChanged()
{
    styleNameLabel(*this, nameLabel);
}

// Needs a group with at least one row, as the first row stands for the mapping. show() repeats the
// setup of the identifier, rows and collapsed state so that an existing header can be pointed at
// another group.
BulkCaptureNoteTable::Group::Group(BulkCaptureNoteTable& owner, const capturegrouping::Group& group)
    : table(owner), identifier(group.identifier), rowIndices(group.rows),
      collapsed(!owner.expandedGroupIds.contains(group.identifier)), grip(owner, group.rows.front(), true)
{
    grip.setTitle("Reorder shared mapping");
    grip.setTooltip("Drag to reorder this shared mapping.");
    toggle.setTooltip("Expand or collapse this shared mapping");
    prepareNameLabel(nameLabel, owner.nameFont);
    nameLabel.setTooltip("Pad name for this shared mapping. The child rows retain their individual sound names.");
    nameLabel.setName("Instrument name");
    styleNameLabel(*this, nameLabel);
    articulationChooser.setName("Shared articulation mapping");
    articulationChooser.setTooltip("Articulation mapping shared by every capture in this group.");
    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&grip, &toggle, &nameLabel, &articulationChooser})
        addAndMakeVisible(child);
    connectHandlers();
    show(group);
}

void BulkCaptureNoteTable::Group::show(const capturegrouping::Group& group)
{
    identifier = group.identifier;
    rowIndices = group.rows;
    collapsed = !table.expandedGroupIds.contains(group.identifier);
    grip.row = firstRow();
    const auto n = juce::String(firstRow());
    // The first row supplies the pad name and the articulation for the whole header. padNameOf is
    // used because the sound's own name may differ from the name of the pad.
    const auto& first = table.instruments[firstRow()];
    setComponentID("bulk-group-" + n);
    grip.setComponentID("bulk-group-" + n + "-drag");
    toggle.setComponentID("bulk-group-" + n + "-toggle");
    showToggleState();
    nameLabel.setComponentID("bulk-group-" + n + "-name");
    nameLabel.setText(padNameOf(first), juce::dontSendNotification);
    articulationChooser.setComponentID("bulk-group-" + n + "-articulation");
    fillArticulations(articulationChooser, first.articulation, table.articulationItems);
    repaint();
}

bool BulkCaptureNoteTable::Group::isBusy() const
{
    // Same test as for a row, without the note and CC popups that a header does not have.
    return isMouseButtonDown(true) || hasKeyboardFocus(true) || nameLabel.isBeingEdited() ||
           articulationChooser.isPopupActive();
}

void BulkCaptureNoteTable::Group::connectHandlers()
{
    auto& owner = table;
    nameLabel.onEditorShow = [this]
    { guardGuiCallback("editing a name", [this] { showEditorPlaceholder(*this, nameLabel); }); };
    // The header passes itself along, as renameGroup has to update its identifier as well as the
    // sounds.
    nameLabel.onTextChange = [&owner, this]
    { guardGuiCallback("renaming a shared mapping", [&] { owner.renameGroup(*this, nameLabel.getText()); }); };
    articulationChooser.onChange = [&owner, this]
    {
        guardGuiCallback("choosing a shared articulation",
                         [&]
                         {
                             const auto n = firstRow();
                             if (n >= owner.instruments.size())
                                 return;
                             const auto chosen = articulationChooser.getSelectedId() == 1
                                                     ? juce::String()
                                                     : articulationChooser.getText();
                             // The stored name is passed back unchanged, so only the articulation
                             // can differ. For a shared mapping editIdentity then writes it to all
                             // rows of the group; it also handles a locked table and an unchanged
                             // choice.
                             owner.editIdentity(n, owner.instruments[n].name, chosen);
                         });
    };
    toggle.onClick = [&owner, this]
    { guardGuiCallback("expanding a shared mapping", [&] { owner.toggleGroup(*this); }); };
}

void BulkCaptureNoteTable::Group::showToggleState()
{
    // The text is also the state that GroupToggleButton::paintButton reads to choose the direction
    // of its arrow, so both places must use the same characters.
    const juce::String text = collapsed ? ">" : "v";
    if (toggle.getButtonText() != text)
        toggle.setButtonText(text);
    // The name tells what a click will do, which is the opposite of the state shown.
    toggle.setName(collapsed ? "Expand shared mapping" : "Collapse shared mapping");
}

void BulkCaptureNoteTable::Group::resized()
{
    // The header is 60 high: the caption sits at the top and the controls use a strip of 40
    // starting at 20. After the margin of inset() they run from 26 to 54.
    const auto cells = table.columns.layout({0, 20, getWidth(), 40});
    grip.setBounds(inset(cells[0]));
    nameLabel.setBounds(inset(cells[2]));
    articulationChooser.setBounds(inset(cells[3]));
    const int start1 = columnStart(table.columns, cells, 1);
    const int start2 = columnStart(table.columns, cells, 2);
    const int width = std::max(cells[1].getWidth() - 6, 0);
    // The toggle is centred between the two column starts. With starts at 40 and 90 and a cell 50
    // wide, the middle is 65, the width 44 and the left edge 43.
    const int middle = (start1 + start2) / 2;
    toggle.setBounds(middle - width / 2, cells[1].getY() + 6, width, std::max(cells[1].getHeight() - 12, 0));
    showToggleState();
}

void BulkCaptureNoteTable::Group::paint(juce::Graphics& g)
{
    const int width = getWidth();
    g.fillAll(oddRow);
    if (width > 0)
    {
        g.setColour(rowLine);
        g.fillRect(0, getHeight() - 1, width, 1);
    }
    // The first row of a mapping has the same number as its header, so draggingGroup is needed to
    // tell a drag of the whole mapping from a drag of that one row.
    if (table.dragActive && table.draggingGroup && table.draggedRow == static_cast<int>(firstRow()))
        g.fillAll(dragTint);
    table.drawPadStripe(g, width, 60, firstRow());

    auto font = capturetable::captionFont();
    font.setExtraKerningFactor(0.08f);
    g.setFont(font);
    g.setColour(hasIssues ? StudioPalette::errorText : captionColour);
    const auto count = rowIndices.size();
    const auto caption =
        count == 1 ? juce::String("MAPPING  /  1 SOUND") : "SHARED MAPPING  /  " + juce::String(count) + " SOUNDS";
    // The caption runs from the left edge of the name to the right edge of the chooser, and its
    // box from 6 to 26 ends where the controls begin. Longer text is cut with an ellipsis.
    const int x = nameLabel.getX();
    g.drawText(caption, x, 6, articulationChooser.getRight() - x, 20, juce::Justification::centredLeft, true);
}

void BulkCaptureNoteTable::Group::parentHierarchyChanged()
{
    styleNameLabel(*this, nameLabel);
}

void BulkCaptureNoteTable::Group::lookAndFeelChanged()
{
    styleNameLabel(*this, nameLabel);
}

void BulkCaptureNoteTable::Group::colourChanged()
{
    styleNameLabel(*this, nameLabel);
}

void BulkCaptureNoteTable::drawPadStripe(juce::Graphics& g, int width, int height, std::size_t row) const
{
    juce::ignoreUnused(width);
    // Skips an index past the end of the list, and heights of 12 or less, where the margins leave
    // nothing to draw. A header 60 high gets a stripe of 48.
    if (row >= instruments.size() || height - 12 <= 0)
        return;
    const auto found = padColours.find(padKeyOf(instruments[row]));
    // A pad without an assigned colour gets the neutral tree line colour.
    g.setColour(found != padColours.end() ? found->second : treeLine);
    g.fillRect(1, 6, 2, height - 12);
}

void InstrumentNameLabel::paint(juce::Graphics& g)
{
    juce::Label::paint(g);
    const bool marked = static_cast<bool>(getProperties()[MyLookAndFeel::validationErrorProperty]);
    // The placeholder appears only for an empty name that is marked as an error. While editing,
    // the text editor shows its own, so drawing it here too would double the text.
    if (getText().isNotEmpty() || isBeingEdited() || !marked)
        return;
    g.setColour(StudioPalette::errorText);
    g.setFont(getFont());
    g.drawFittedText(placeholder, getBorderSize().subtractedFrom(getLocalBounds()), getJustificationType(), 1);
}

void InstrumentNameLabel::editorAboutToBeHidden(juce::TextEditor* editor)
{
    juce::Label::editorAboutToBeHidden(editor);
    // Return or Escape ends the typing with the keyboard still here: the label keeps it,
    // so that Tab goes on to the next cell instead of starting again at the top of the screen.
    if (editor != nullptr && editor->hasKeyboardFocus(true))
        grabKeyboardFocus();
}

void ArticulationChooser::parentHierarchyChanged()
{
    // The base class rebuilds its inner label on every change of parent. That is skipped while the
    // look and feel is still the one the label was built with. The reference is weak, so a deleted
    // look and feel reads as null and leads to a rebuild.
    if (builtWith.get() != &getLookAndFeel())
        juce::ComboBox::parentHierarchyChanged();
}

void ArticulationChooser::lookAndFeelChanged()
{
    juce::ComboBox::lookAndFeelChanged();
    // Recorded after the base class has rebuilt its parts, so that parentHierarchyChanged() can
    // tell they are current.
    builtWith = &getLookAndFeel();
}

void EnabledToggle::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // Draws only the tick box, 16 pixels square and centred without a caption. A button 40 wide
    // puts it at x = 12; the integer division keeps it on whole pixels.
    getLookAndFeel().drawTickBox(g, *this, static_cast<float>((getWidth() - 16) / 2),
                                 static_cast<float>((getHeight() - 16) / 2), 16.0f, 16.0f, getToggleState(),
                                 isEnabled(), highlighted, down);
}

void AuditionButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId), highlighted, down);
    // The triangle is placed in a centred square of 20 pixels. It spans 7 to 15 across and 5 to 15
    // down, slightly right of the middle.
    const float ox = static_cast<float>((getWidth() - 20) / 2);
    const float oy = static_cast<float>((getHeight() - 20) / 2);
    juce::Path triangle;
    triangle.addTriangle(ox + 7.0f, oy + 5.0f, ox + 15.0f, oy + 10.0f, ox + 7.0f, oy + 15.0f);
    g.setColour(markColour(*this));
    g.fillPath(triangle);
}

void GroupToggleButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId), highlighted, down);
    const float cx = static_cast<float>(getWidth()) / 2.0f;
    const float cy = static_cast<float>(getHeight()) / 2.0f;
    juce::Path chevron;
    // The button text is not drawn but selects the shape: an arrow to the right, 4 wide and 8
    // high, for a collapsed mapping, and the same arrow turned downwards for an expanded one.
    if (getButtonText() == ">")
    {
        chevron.startNewSubPath(cx - 2.0f, cy - 4.0f);
        chevron.lineTo(cx + 2.0f, cy);
        chevron.lineTo(cx - 2.0f, cy + 4.0f);
    }
    else
    {
        chevron.startNewSubPath(cx - 4.0f, cy - 2.0f);
        chevron.lineTo(cx, cy + 2.0f);
        chevron.lineTo(cx + 4.0f, cy - 2.0f);
    }
    g.setColour(markColour(*this));
    g.strokePath(chevron, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace kovani::pluginhost
