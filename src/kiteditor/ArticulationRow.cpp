/*
 * Builds the two cards of an articulation panel: a row for one sound, and a framed group for
 * sounds that share a mapping. Both copy what they need from the panel's entries, then report user
 * actions back with the revision and index they were built with, so that the panel can turn down a
 * request it no longer accepts. Mapping edits on either card go through the same two combo box
 * helpers. Calls into the panel are treated as able to destroy the calling card, so code that
 * continues after one checks a SafePointer first.
 */
#include <algorithm>

#include "kiteditor/ArticulationPanelParts.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"

#include "kiteditor/KitEditorText.h"

using kiteditor::hasModifier;

namespace
{
// Starts with a line break because setShownName() puts the sound's name in front of it, which
// leaves the name alone on the first tooltip line.
const juce::String rowTooltipTail = "\nDrag onto a sound to share its mapping; between rows to reorder; outside its "
                                    "group to ungroup; or onto another instrument to move. Double-click to edit.";

} // namespace

// Offers "Unmapped" as id 1 and the names from id 2 up, skipping empty and repeated ones: {"A",
// "", "A", "B"} gives A id 2 and B id 3. committedMapping() relies on id 1 meaning no mapping.
void fillMappingBox(juce::ComboBox& box, const std::vector<juce::String>& names, const juce::String& mapping)
{
    box.setEditableText(true);
    box.setTextWhenNothingSelected("Unmapped");
    box.clear(juce::dontSendNotification);
    box.addItem("Unmapped", 1);
    juce::StringArray listed;
    int id = 2;
    for (const auto& name : names)
    {
        if (name.isEmpty() || listed.contains(name))
            continue;
        listed.add(name);
        box.addItem(name, id++);
    }
    // An empty mapping leaves the text blank, so the box shows its "Unmapped" placeholder. No
    // notification is sent, because filling the box is not an edit.
    box.setText(mapping, juce::dontSendNotification);
}

// Turns the box's state into a mapping: id 1 becomes an empty string and other text is trimmed, so
// " Snare " gives "Snare". The result is written back silently, since a notification here would
// run onChange and commit again.
juce::String committedMapping(juce::ComboBox& box)
{
    const auto text = box.getSelectedId() == 1 ? juce::String() : box.getText().trim();
    box.setText(text, juce::dontSendNotification);
    return text;
}

ArticulationPanel::Row::Row(ArticulationPanel& owner, int rowIndex, std::uint64_t rowRevision, const Entry& entry,
                            const std::vector<juce::String>& names)
    : panel(&owner), index(rowIndex), revision(rowRevision), name(entry.name), soundPath(entry.soundPath),
      mapping(entry.mapping), colour(entry.colour)
{
    fillMappingBox(mappingBox, names, mapping);
    mappingBox.onChange = [this] { commitMapping(); };
    addAndMakeVisible(mappingBox);

    rangeBar.onLimitChange = [this](bool lowerLimitMoved, int value, bool commit)
    {
        if (panel != nullptr)
            panel->controllerLimitChanged(revision, index, lowerLimitMoved, value, commit);
    };
    // Added hidden, like the limit label below; setGrouped() shows both once the row belongs to a
    // group.
    addChildComponent(rangeBar);

    upperLimitLabel.setFont(StudioControls::monoFont(16.0f));
    upperLimitLabel.setJustificationType(juce::Justification::centred);
    upperLimitLabel.setColour(juce::Label::textColourId, StudioPalette::textSecondary);
    upperLimitLabel.setColour(juce::Label::backgroundColourId, StudioPalette::windowBackground);
    upperLimitLabel.setColour(juce::Label::outlineColourId, StudioPalette::border);
    // A single or double click opens the editor, and losing focus keeps the typed text instead of
    // discarding it.
    upperLimitLabel.setEditable(true, true, false);
    // The label normally reads like "45%". The editor gets the bare number, already selected, and
    // takes up to three digits, so typing replaces the old limit.
    upperLimitLabel.onEditorShow = [this]
    {
        if (auto* editor = upperLimitLabel.getCurrentTextEditor())
        {
            editor->setInputRestrictions(3, "0123456789");
            editor->setText(juce::String(upperLimit), false);
            editor->selectAll();
        }
    };
    upperLimitLabel.onTextChange = [this] { commitUpperLimit(); };
    addChildComponent(upperLimitLabel);

    const auto suffix = juce::String(index);
    setComponentID("kit-articulation-row-" + suffix);
    mappingBox.setComponentID("kit-articulation-mapping-" + suffix);
    rangeBar.setComponentID("kit-articulation-range-" + suffix);
    rangeBar.lowerThumb.setComponentID("kit-articulation-range-lower-" + suffix);
    rangeBar.upperThumb.setComponentID("kit-articulation-range-upper-" + suffix);
    upperLimitLabel.setComponentID("kit-articulation-range-value-" + suffix);
    mappingBox.setTooltip("Choose or type the articulation mapping that triggers this sound");
    setShownName(name);

    setWantsKeyboardFocus(true);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

ArticulationPanel::Row::~Row() = default;

// The name is also part of the tooltip and of the child controls' names, so assigning the field
// alone would leave those out of date.
void ArticulationPanel::Row::setShownName(const juce::String& shownName)
{
    name = shownName;
    setName(name);
    setTooltip(name + rowTooltipTail);
    mappingBox.setName("Mapping for " + name);
    rangeBar.setName("Controller range for " + name);
    upperLimitLabel.setName("Upper controller limit for " + name);
    repaint();
}

// Switches between the layouts for a single and a grouped sound. The mapping box has its own flag,
// and resized() puts it at the same corner as the range bar, so showing both would make them
// overlap.
void ArticulationPanel::Row::setGrouped(bool isGrouped, bool showMappingBox)
{
    grouped = isGrouped;
    mappingBox.setVisible(showMappingBox);
    rangeBar.setVisible(grouped);
    upperLimitLabel.setVisible(grouped);
    resized();
    repaint();
}

// Drops changes that leave the mapping as it was. The new text is stored before the panel hears of
// it, and the panel call comes last, so nothing here touches the row afterwards.
void ArticulationPanel::Row::commitMapping()
{
    const auto text = committedMapping(mappingBox);
    if (text == mapping)
        return;
    mapping = text;
    if (panel != nullptr)
        panel->mappingEdited(revision, index, text);
}

// Takes the leading digits, so "45%" gives 45 and an empty text gives 0. The number goes to the
// panel as a committed move of the upper limit.
void ArticulationPanel::Row::commitUpperLimit()
{
    const int value = upperLimitLabel.getText().initialSectionContainingOnly("0123456789").getIntValue();
    if (panel != nullptr)
        panel->controllerLimitChanged(revision, index, false, value, true);
}

// Keeps 14 pixels free on both sides. At width 200 the content is 172 wide: the limit label takes
// 58 at x = 128, and the range bar gets the other 114 less a gap of 8, so 106. In a narrow row the
// label may take the whole width, and the std::min calls then keep the bar's width from falling
// below zero.
void ArticulationPanel::Row::resized()
{
    const int w = getWidth();
    const int a = w >= 29 ? w - 28 : 0;
    captionArea = {14, 10, a, 18};
    nameArea = {14, 32, a, 32};
    secondCaptionArea = {14, 56, a, 18};
    mappingBox.setBounds(14, 78, a, 32);
    const int m = std::min(a, 58);
    upperLimitLabel.setBounds(14 + a - m, 78, m, 26);
    rangeBar.setBounds(14, 78, (a - m) - std::min(a - m, 8), 26);
}

void ArticulationPanel::Row::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto r = kovani::style::outlineBox(w, h);
    g.setColour(selected || isMouseOverOrDragging(true) ? StudioPalette::hoverBackground
                                                        : StudioPalette::panelBackground);
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(selected || hasKeyboardFocus(false) ? StudioPalette::accent : StudioPalette::border);
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
    // A grouped row has no colour strip of its own, because its Group draws one. The strip is
    // inset by 8 at both ends, so it needs a height above 16.
    if (!grouped && h > 16)
    {
        g.setColour(colour);
        g.fillRect(1, 8, 2, h - 16);
    }

    g.setColour(StudioPalette::textCaption);
    g.setFont(StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f));
    g.drawText("SOUND", captionArea, juce::Justification::centredLeft, true);
    g.drawText(grouped ? "CTRL RANGE" : "MAPPING", secondCaptionArea, juce::Justification::centredLeft, true);
    if (grouped)
    {
        g.setFont(StudioControls::monoFont(13.0f));
        // Sounds after the first show ">" before their lower limit. Neighbours then read "0 - 33%"
        // and ">33 - 67%", and the shared boundary reads as part of the earlier one.
        g.drawText((firstInGroup ? juce::String() : juce::String(">")) + juce::String(lowerLimit) + " - " +
                       juce::String(upperLimit) + "%",
                   secondCaptionArea, juce::Justification::centredRight, true);
    }

    const auto font = StudioControls::monoFont(16.0f);
    // The colour follows the sound path but the text follows the name, so an entry with a name and
    // no path shows its name muted.
    g.setColour(soundPath.isNotEmpty() ? StudioPalette::textPrimary : StudioPalette::textMuted);
    juce::GlyphArrangement glyphs;
    // The line is laid out around height zero, then moved by the difference between its measured
    // top and the top of nameArea. Names too wide for the area end in an ellipsis.
    glyphs.addCurtailedLineOfText(font, name.isEmpty() ? juce::String("No sound assigned") : name, 14.0f, 0.0f,
                                  static_cast<float>(nameArea.getWidth()), true);
    const auto bounds = glyphs.getBoundingBox(0, -1, true);
    glyphs.moveRangeOfGlyphs(0, -1, 0.0f, static_cast<float>(nameArea.getY()) - bounds.getY());
    glyphs.draw(g);
}

// paint() picks the background from the hover state, so entering and leaving both need a repaint.
void ArticulationPanel::Row::mouseEnter(const juce::MouseEvent&)
{
    repaint();
}

void ArticulationPanel::Row::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

// paint() draws the accent outline for keyboard focus, so gaining and losing it both need a
// repaint.
void ArticulationPanel::Row::focusGained(FocusChangeType)
{
    repaint();
}

void ArticulationPanel::Row::focusLost(FocusChangeType)
{
    repaint();
}

// Arms a drag only for a plain left press on the row itself. Right clicks and Ctrl-clicks are left
// to mouseUp(), which treats them as popup clicks.
void ArticulationPanel::Row::mouseDown(const juce::MouseEvent& event)
{
    dragStarted = false;
    dragArmed = event.eventComponent == this && event.mods.isLeftButtonDown() && !event.mods.isRightButtonDown() &&
                !event.mods.isCtrlDown();
}

// Starts a drag once the pointer is more than 5 pixels from the press, and dragStarted limits that
// to once per press. The row is selected before the drag is announced.
void ArticulationPanel::Row::mouseDrag(const juce::MouseEvent& event)
{
    if (!dragArmed || dragStarted || !event.mods.isLeftButtonDown() || event.getDistanceFromDragStart() <= 5)
        return;
    const auto usable = [this]
    { return panel != nullptr && panel->accepts(revision, index) && panel->onRowDragStarted != nullptr; };
    if (!usable())
        return;
    dragStarted = true;
    juce::Component::SafePointer<Row> self(this);
    grabKeyboardFocus();
    panel->activateArticulation(revision, index, RowAction::select);
    // Selecting runs panel code that may have replaced this row or made its revision stale, so
    // everything is checked again.
    if (self == nullptr || !usable())
        return;
    // The local copy keeps the callable alive even if the panel's own member is replaced while it
    // runs.
    if (auto callback = panel->onRowDragStarted)
        callback(index, *this, event);
}

// Clicks act on release, so a press that became a drag does nothing here. A double-click selects
// on its first release and opens on its second, while a popup click selects whatever the click
// count.
void ArticulationPanel::Row::mouseUp(const juce::MouseEvent& event)
{
    if (dragStarted || event.mouseWasDraggedSinceMouseDown() || panel == nullptr)
        return;
    grabKeyboardFocus();
    const bool popup = event.mods.isCtrlDown() || event.mods.isRightButtonDown() || event.mods.isPopupMenu();
    const auto action = !popup && event.getNumberOfClicks() > 1 ? RowAction::open : RowAction::select;
    panel->activateArticulation(revision, index, action);
}

// Acts only when the row itself has the focus. Key presses that a focused child leaves unused
// travel up to its parents, so without this check Delete or Space in the mapping box could act on
// the sound.
bool ArticulationPanel::Row::keyPressed(const juce::KeyPress& key)
{
    if (!hasKeyboardFocus(false) || panel == nullptr || kiteditor::hasModifier(key))
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::returnKey)
        panel->activateArticulation(revision, index, RowAction::open);
    else if (code == juce::KeyPress::spaceKey)
        panel->activateArticulation(revision, index, RowAction::preview);
    else if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey)
        panel->activateArticulation(revision, index, RowAction::remove);
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // Steps through visibleRows instead of counting indexes, so rows missing from it are
        // passed over. With {0, 2, 3} and this row at 2, Up targets 0 and Down targets 3. At
        // either end the target is the row itself.
        const auto& visible = panel->visibleRows;
        const auto found = std::find(visible.begin(), visible.end(), index);
        if (found == visible.end())
            return false;
        auto place = found - visible.begin();
        place = code == juce::KeyPress::upKey ? std::max<std::ptrdiff_t>(place - 1, 0)
                                              : std::min<std::ptrdiff_t>(place + 1, std::ssize(visible) - 1);
        const int target = visible[static_cast<std::size_t>(place)];
        // Selecting may destroy this row, so the panel, revision and target are held in locals.
        // Focus moves only if the panel still accepts that revision.
        juce::Component::SafePointer<ArticulationPanel> owner(panel.getComponent());
        const auto panelRevision = revision;
        owner->activateArticulation(panelRevision, target, RowAction::select);
        if (owner != nullptr && owner->accepts(panelRevision, target))
            owner->rows[static_cast<std::size_t>(target)]->grabKeyboardFocus();
    }
    else
        return false;
    return true;
}

// Needs at least one member: the first supplies the mapping, key and colour, and its index stands
// for the whole group in calls to the panel.
ArticulationPanel::Group::Group(ArticulationPanel& owner, std::vector<int> memberIndexes,
                                const std::vector<juce::String>& names)
    : members(std::move(memberIndexes)), panel(&owner), revision(owner.revision)
{
    const auto& first = owner.entries[static_cast<std::size_t>(members.front())];
    mapping = first.mapping;
    key = entryGroupKey(first);
    colour = first.colour;

    collapseButton.onClick = [this] { toggleCollapsed(); };
    addAndMakeVisible(collapseButton);
    fillMappingBox(mappingBox, names, mapping);
    mappingBox.onChange = [this] { commitMapping(); };
    // Also covers the box's inner components, so a press on them reaches mouseDown() and counts as
    // a click on the group.
    mappingBox.addMouseListener(this, true);
    addAndMakeVisible(mappingBox);

    const auto suffix = juce::String(members.front());
    setComponentID("kit-articulation-group-" + suffix);
    collapseButton.setComponentID("kit-articulation-group-collapse-" + suffix);
    mappingBox.setComponentID("kit-articulation-group-mapping-" + suffix);
    collapseButton.setTooltip("Collapse or expand these articulation sounds");
    mappingBox.setTooltip(
        "This articulation mapping triggers every sound in this group, according to its controller range");
    updateNames();
    setWantsKeyboardFocus(true);
}

ArticulationPanel::Group::~Group()
{
    mappingBox.removeMouseListener(this);
}

// For display only; mapping itself stays empty when there is none.
juce::String ArticulationPanel::Group::shownMapping() const
{
    return mapping.isEmpty() ? juce::String("Unmapped") : mapping;
}

void ArticulationPanel::Group::updateNames()
{
    setName("Shared mapping: " + shownMapping());
    mappingBox.setName("Shared mapping for " + shownMapping());
    collapseButton.setName((collapsed ? "Expand " : "Collapse ") + shownMapping());
}

void ArticulationPanel::Group::commitMapping()
{
    const auto text = committedMapping(mappingBox);
    if (text == mapping)
        return;
    mapping = text;
    if (panel != nullptr)
        panel->mappingEdited(revision, members.front(), text);
}

// The old state is read before groupClicked(), so the outcome is its opposite even if that call
// changes collapsed. If the group is gone or no longer accepted afterwards, nothing is toggled.
void ArticulationPanel::Group::toggleCollapsed()
{
    const bool wasCollapsed = collapsed;
    juce::Component::SafePointer<Group> self(this);
    if (panel != nullptr)
        panel->groupClicked(revision, members.front());
    if (self == nullptr || panel == nullptr || !panel->accepts(revision, members.front()))
        return;
    collapsed = !wasCollapsed;
    panel->resized();
}

// Also brings the arrow and the names in line with collapsed. At width 200 the box takes 146
// pixels from x = 40, which leaves 14 at the right; below 56 it keeps a width of 1.
void ArticulationPanel::Group::resized()
{
    const auto text = collapsed ? ">" : "v";
    if (collapseButton.getButtonText() != text)
        collapseButton.setButtonText(text);
    updateNames();
    const int w = getWidth();
    collapseButton.setBounds(10, 34, 24, 32);
    mappingBox.setBounds(40, 34, w >= 56 ? w - 54 : 1, 32);
}

void ArticulationPanel::Group::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    paintFramedCard(g, w, h, 86, selected ? StudioPalette::accent : StudioPalette::border);
    if (h > 16)
    {
        g.setColour(colour);
        g.fillRect(1, 8, 2, h - 16);
    }
    g.setColour(StudioPalette::textCaption);
    g.setFont(StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f));
    g.drawText("SHARED MAPPING", 40, 12, std::max(w - 166, 0), 18, juce::Justification::centredLeft, true);
    g.setFont(StudioControls::monoFont(13.0f));
    g.drawText(juce::String(members.size()) + " sounds", 40, 12, std::max(w - 80, 0), 18,
               juce::Justification::centredRight, true);
    // The line runs from the header's bottom at 86 to 8 pixels above the card's end, below the
    // middle of the collapse button. A height of 95 is the first that gives it a whole pixel.
    if (!collapsed && h >= 95)
    {
        g.setColour(StudioPalette::controlBorder);
        g.fillRect(collapseButton.getX() + collapseButton.getWidth() / 2, 86, 1, h - 94);
    }
}

// Receives presses on the group and, through the listener, on its mapping box. Only a plain left
// press in the top 86 pixels of the group itself arms a drag. A press in the box still counts as a
// click on the group, but does not pull the focus away from the box.
void ArticulationPanel::Group::mouseDown(const juce::MouseEvent& event)
{
    dragStarted = false;
    const bool popup = event.mods.isRightButtonDown() || event.mods.isCtrlDown();
    if (event.mods.isLeftButtonDown())
        dragArmed = event.eventComponent == this && !popup && event.getPosition().y < 86;
    else
    {
        dragArmed = false;
        if (!popup)
            return;
    }
    // Taking the focus makes another component lose it, and what that triggers may change the
    // panel, hence the checks before the click is reported.
    juce::Component::SafePointer<Group> self(this);
    if (event.eventComponent == this)
        grabKeyboardFocus();
    if (self != nullptr && panel != nullptr && panel->accepts(revision, members.front()))
        panel->groupClicked(revision, members.front());
}

void ArticulationPanel::Group::mouseDrag(const juce::MouseEvent& event)
{
    if (!dragArmed || dragStarted || event.eventComponent != this || !event.mods.isLeftButtonDown() ||
        event.getDistanceFromDragStart() <= 5)
        return;
    if (panel == nullptr || !panel->accepts(revision, members.front()) || panel->onGroupDragStarted == nullptr)
        return;
    dragStarted = true;
    // Pictures the header only. It is rendered at double size and passed with a scale of 2, so a
    // group 300 wide gives a 600 by 172 image shown at 300 by 86. ARGB supplies the alpha channel
    // that the fade to 60% needs.
    auto image = createComponentSnapshot({0, 0, getWidth(), 86}, true, 2.0f).convertedToFormat(juce::Image::ARGB);
    image.multiplyAllAlphas(0.6f);
    if (auto callback = panel->onGroupDragStarted)
        callback(members.front(), *this, event, juce::ScaledImage(image, 2.0));
}
