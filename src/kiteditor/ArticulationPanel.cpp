/*
 * Shows one instrument's articulations as a scrolling list of rows, with rows that share a mapping
 * key gathered into collapsible groups. showInstrument rebuilds all rows and groups from the
 * entries and clear empties the panel; both raise the revision, so a request that carries an older
 * one is refused. Clicks, keys and toolbar buttons meet in activateArticulation, which selects and
 * then calls the owner's callbacks. Either a row or a group is selected, never both, and row
 * indices are positions in the entries. Layout follows from resized, which must run after rows,
 * groups or the link button's visibility change.
 */
#include "kiteditor/ArticulationPanel.h"

#include <algorithm>
#include <cmath>

#include "kitdocument/KitDocument.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"

namespace
{
juce::String countText(int rowCount)
{
    return juce::String(rowCount) + (rowCount == 1 ? " articulation" : " articulations");
}

void drawLine(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.drawText(text, area, juce::Justification::centredLeft, true);
}
} // namespace

ArticulationPanel::ArticulationPanel()
{
    setComponentID("kit-articulations");
    setName("Instrument articulations");
    setWantsKeyboardFocus(true);

    lookAndFeel.setDefaultSansSerifTypeface(StudioControls::monoTypeface());
    setLookAndFeel(&lookAndFeel);

    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false, false, false);
    viewport.setScrollBarThickness(12);
    // Keeps a drag that starts on a row from scrolling the list.
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible(viewport);

    nameLabel.setComponentID("kit-instrument-name");
    nameLabel.setName("Instrument name");
    nameLabel.setFont(StudioControls::monoFont(24.0f));
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    nameLabel.setBorderSize({0, 0, 0, 0});
    // Forbids squeezing, so a name that is too long is cut off instead of being drawn narrower.
    nameLabel.setMinimumHorizontalScale(1.0f);
    nameLabel.setColour(juce::Label::textColourId, StudioPalette::textPrimary);
    nameLabel.setColour(juce::Label::textWhenEditingColourId, StudioPalette::textPrimary);
    nameLabel.setColour(juce::Label::backgroundWhenEditingColourId, StudioPalette::windowBackground);
    nameLabel.setColour(juce::Label::outlineWhenEditingColourId, StudioPalette::accent);
    nameLabel.setTooltip("Click to rename this instrument");
    // The label makes a new editor each time editing starts, so these settings have to be applied
    // each time. Without borders and indents the text stays where the label drew it.
    nameLabel.onEditorShow = [this]
    {
        if (auto* editor = nameLabel.getCurrentTextEditor())
        {
            editor->setMultiLine(false);
            editor->setScrollbarsShown(false);
            editor->applyFontToAllText(nameLabel.getFont());
            editor->setJustification(juce::Justification::centredLeft);
            editor->setBorder({0, 0, 0, 0});
            editor->setIndents(0, 0);
        }
    };
    // Reports the new name but leaves instrumentName alone; the owner confirms it through
    // setInstrumentName. The callback is copied first, so it outlives the call even if the handler
    // replaces it.
    nameLabel.onTextChange = [this]
    {
        const auto text = nameLabel.getText();
        if (ready && text != instrumentName)
            if (auto callback = onInstrumentRenamed)
                callback(text);
    };
    addChildComponent(nameLabel);

    toolbar = std::make_unique<Toolbar>();
    toolbar->addButton.setTooltip("Add an articulation to this instrument");
    toolbar->addButton.onClick = [this]
    {
        if (ready)
            if (auto callback = onAddArticulation)
                callback(toolbar->addButton);
    };
    // Revision and row are read at the time of the click. With nothing selected the row is -1,
    // which activateArticulation refuses.
    toolbar->previewButton.onClick = [this] { activateArticulation(revision, selectedRow, RowAction::preview); };
    toolbar->openButton.onClick = [this] { activateArticulation(revision, selectedRow, RowAction::open); };
    toolbar->removeButton.onClick = [this] { activateArticulation(revision, selectedRow, RowAction::remove); };
    addChildComponent(*toolbar);
    // Needs the toolbar to exist, since it is used there without a check.
    updateToolbarState();

    toolbar->linkButton.setTooltip(
        "Link CTRL ranges: moving a controller limit also moves the same numbered limit in this instrument's other "
        "shared mappings. Groups may have different numbers of sounds; only movable limits that exist are linked. "
        "Sound assignments stay unchanged. Switching this on does not change existing ranges.");
    toolbar->linkButton.setToggleState(true, juce::dontSendNotification);
    toolbar->linkButton.onClick = [this]
    {
        if (ready)
            if (auto callback = onLinkControllerRangesChanged)
                callback(toolbar->linkButton.getToggleState());
    };
}

// Takes the children apart while the members they use still exist. The viewport has to let go of
// the content, and the panel of its look and feel, before those members are destroyed.
ArticulationPanel::~ArticulationPanel()
{
    nameLabel.hideEditor(true);
    viewport.setViewedComponent(nullptr, false);
    setLookAndFeel(nullptr);
    while (!groups.empty())
        groups.pop_back();
    while (!rows.empty())
        rows.pop_back();
}

// The visible link button adds 32 pixels. Its own visibility flag counts, even while the toolbar
// around it is hidden.
int ArticulationPanel::toolbarWidth() const
{
    return toolbar->linkButton.isVisible() ? 164 : 132;
}

// Puts the toolbar to the right of the title, or below it when the panel is too narrow. With a
// toolbar of 132 and a short count text, 132 + 94 + 10 = 236 pixels are needed inside the margins,
// so a panel narrower than 268 is stacked and its header grows from 74 to 118.
ArticulationPanel::HeaderLayout ArticulationPanel::computeHeaderLayout(int width, int rowCount, int toolbarWide)
{
    const auto text = countText(rowCount);
    const int textWidth = static_cast<int>(std::ceil(StudioControls::monoFont(16.0f).getStringWidthFloat(text)));
    // The floor of 32 keeps the stacked text width from going negative.
    const int wc = std::max(width, 32);
    const bool stacked = (wc - 32) < toolbarWide + std::max(textWidth, 94) + 10;
    // Side by side, 40 covers both margins of 16 and a gap of 8: at width 400 the text ends at 244
    // and a toolbar of 132 starts at 252.
    const int textAreaWidth = stacked ? wc - 32 : wc - toolbarWide - 40;
    HeaderLayout layout;
    layout.titleArea = {16, 12, textAreaWidth, 30};
    layout.countArea = {16, 42, textAreaWidth, 20};
    layout.toolbarArea = stacked ? juce::Rectangle<int>(16, 70, toolbarWide, 36)
                                 : juce::Rectangle<int>(width - toolbarWide - 16, 19, toolbarWide, 36);
    layout.height = stacked ? 118 : 74;
    return layout;
}

int ArticulationPanel::headerHeight() const
{
    return ready ? computeHeaderLayout(getWidth(), static_cast<int>(rows.size()), toolbarWidth()).height : 64;
}

// Rounds the top corners only, so that the band fits the card's outline above and meets the list
// with a straight edge.
void ArticulationPanel::paintHeaderBackground(juce::Graphics& g, int width, int height)
{
    juce::Path band;
    band.addRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 4.0f, 4.0f, true, true,
                             false, false);
    g.setColour(StudioPalette::raisedBackground);
    g.fillPath(band);
    if (width > 0)
    {
        g.setColour(StudioPalette::border);
        g.fillRect(0, height - 1, width, 1);
    }
}

// The outline is drawn last, because the header band would otherwise cover its upper part.
void ArticulationPanel::paintFramedCard(juce::Graphics& g, int width, int height, int headerHeight,
                                        juce::Colour outline)
{
    const auto r = kovani::style::outlineBox(width, height);
    g.setColour(StudioPalette::panelBackground);
    g.fillRoundedRectangle(r, 4.0f);
    paintHeaderBackground(g, width, headerHeight);
    g.setColour(outline);
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
}

// Entries with equal keys form a group; showInstrument leaves an entry with an empty key on its
// own.
juce::String ArticulationPanel::entryGroupKey(const Entry& entry)
{
    return juce::String::fromUTF8(
        kitdocument::makeMappingGroupKey(entry.mapping.toStdString(), entry.mappingGroup.toStdString()).c_str());
}

void ArticulationPanel::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // The header height is computed the same way as in resized, so the band ends where the
    // viewport begins.
    paintFramedCard(g, w, h, std::max(headerHeight(), 0), StudioPalette::border);

    // The name label is hidden in this state, so a fixed title is painted in its place.
    if (!ready)
    {
        g.setColour(StudioPalette::textPrimary);
        g.setFont(StudioControls::monoFont(24.0f));
        drawLine(g, "Articulations", {16, 12, std::max(w - 32, 0), 30});
    }
    else
    {
        const auto layout = computeHeaderLayout(w, static_cast<int>(rows.size()), toolbarWidth());
        g.setColour(StudioPalette::textMuted);
        g.setFont(StudioControls::monoFont(16.0f));
        drawLine(g, countText(static_cast<int>(rows.size())), layout.countArea);
    }

    if (rows.empty())
    {
        const auto v = viewport.getBounds();
        juce::Rectangle<int> a(v.getX() + 16, v.getY() + 24, std::max(v.getWidth() - 32, 0),
                               std::max(v.getHeight() - 48, 0));
        const auto title = a.removeFromTop(std::min(30, a.getHeight()));
        const auto subtitle = a.removeFromTop(std::min(48, a.getHeight()));
        g.setColour(StudioPalette::textPrimary);
        g.setFont(StudioControls::monoFont(16.0f));
        drawLine(g, ready ? "No articulations yet" : "Select an instrument", title);
        g.setColour(StudioPalette::textMuted);
        g.setFont(StudioControls::monoFont(13.0f));
        g.drawFittedText(ready ? "Add a sound and choose what triggers it." : "Its articulations will appear here.",
                         subtitle, juce::Justification::topLeft, 2, 1.0f);
    }
    else
    {
        g.setColour(StudioPalette::textMuted);
        g.setFont(StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f));
        // Uses the 32 pixels that resized keeps free below the viewport when there are rows.
        drawLine(g, "DOUBLE-CLICK TO EDIT  /  SPACE TO PREVIEW",
                 {16, h - std::min(h, 32), std::max(w - 32, 0), std::min(h, 32)});
    }
}

// Places the header, then stacks single rows and groups from top to bottom. visibleRows collects
// the shown row indices in their order on screen, which can differ from entry order because the
// members of a group are brought together.
void ArticulationPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const auto layout = computeHeaderLayout(w, static_cast<int>(rows.size()), toolbarWidth());
    nameLabel.setBounds(layout.titleArea);
    toolbar->setBounds(layout.toolbarArea);

    const int headerH = ready ? layout.height : 64;
    const int listH = std::max(std::max(h - headerH, 0) - (rows.empty() ? 8 : 32), 0);
    viewport.setBounds(0, headerH, w, listH);

    // The floors here and below keep widths at 1 or more in a very narrow panel.
    const int rowW = std::max(w, 33) - 32;
    visibleRows.clear();
    // Hides all rows first, so members of a collapsed group, which the loop passes over, stay
    // hidden.
    for (auto& row : rows)
        row->setVisible(false);

    int y = 8;
    if (!rows.empty())
    {
        const int memberW = std::max(w, 79) - 78;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        {
            // A single row is 124 high and followed by a gap of 8, so three of them start at 8,
            // 140 and 272.
            auto* group = groupContaining(i);
            if (group == nullptr)
            {
                rows[static_cast<std::size_t>(i)]->setBounds(16, y, rowW, 124);
                rows[static_cast<std::size_t>(i)]->setVisible(true);
                visibleRows.push_back(i);
                y += 132;
                continue;
            }
            // The whole group is placed when its first member comes up; later members are skipped.
            // With members 0 and 2, row 2 is shown inside the group, ahead of row 1.
            if (group->members.front() != i)
                continue;
            // A collapsed group is 86 high. Expanded with two members and starting at 8, it has
            // rows at 102 and 220, ends at 338, and the next item starts at 346.
            int bottom = y + 86;
            if (!group->collapsed)
            {
                int yy = y + 94;
                for (const auto member : group->members)
                {
                    auto& row = *rows[static_cast<std::size_t>(member)];
                    row.setBounds(50, yy, memberW, 110);
                    row.setVisible(true);
                    visibleRows.push_back(member);
                    yy += 118;
                }
                bottom = yy;
            }
            group->setBounds(16, y, rowW, bottom - y);
            y = bottom + 8;
        }
    }
    // The width leaves room for the 12 pixel scroll bar. The height fills the viewport at least,
    // so a short list has nothing to scroll.
    content.setSize(std::max(w, 13) - 12, std::max(listH, y));
}

// Gives null for a row that stands alone and for an index outside the list.
ArticulationPanel::Group* ArticulationPanel::groupContaining(int index) const
{
    for (const auto& group : groups)
        if (std::find(group->members.begin(), group->members.end(), index) != group->members.end())
            return group.get();
    return nullptr;
}

bool ArticulationPanel::accepts(std::uint64_t requestRevision, int index) const
{
    // A negative index turns into a huge unsigned number and fails the size test, so -1 for no
    // selection needs no check of its own.
    return ready && requestRevision == revision && static_cast<std::size_t>(index) < entries.size();
}

// Selects one row, or nothing when the index is out of range, and scrolls just far enough to show
// it. It calls no callback, so code that rebuilds the panel can use it freely.
void ArticulationPanel::selectArticulation(int index)
{
    selectedGroup = -1;
    selectedRow = index >= 0 && index < static_cast<int>(rows.size()) ? index : -1;
    auto* current = selectedRow >= 0 ? groupContaining(selectedRow) : nullptr;
    for (auto& group : groups)
    {
        // A row in a collapsed group is hidden, so its group is highlighted in its place.
        // selectedGroup stays -1 all the same, and the toolbar keeps acting on the row.
        group->selected = group.get() == current && group->collapsed;
        group->repaint();
    }
    for (auto& row : rows)
    {
        row->selected = row->index == selectedRow;
        row->repaint();
    }
    updateToolbarState();

    if (!ready || selectedRow < 0 || static_cast<std::size_t>(selectedRow) >= entries.size())
        return;
    const auto& row = *rows[static_cast<std::size_t>(selectedRow)];
    if (!row.isVisible())
        return;
    const int top = row.getY();
    const int viewTop = viewport.getViewPositionY();
    const int viewH = viewport.getViewHeight();
    // Scrolls by the smallest amount: a row at 272 with height 124 in a view of 300 that starts at
    // 0 moves the view to 96, which puts the row's lower edge at the bottom.
    if (top < viewTop)
        viewport.setViewPosition(0, top);
    else if (top + row.getHeight() > viewTop + viewH)
        viewport.setViewPosition(0, std::max(top + row.getHeight() - viewH, 0));
}

// Does nothing for an outdated request, nor for opening or previewing an articulation without a
// sound.
void ArticulationPanel::activateArticulation(std::uint64_t requestRevision, int index, RowAction action)
{
    if (!accepts(requestRevision, index))
        return;
    if ((action == RowAction::open || action == RowAction::preview) &&
        entries[static_cast<std::size_t>(index)].soundPath.isEmpty())
        return;

    // The callbacks may destroy the panel, so this pointer is checked before any member is used
    // again.
    juce::Component::SafePointer<ArticulationPanel> self(this);
    // Removal leaves the selection as it is and touches nothing after the callback, which may
    // already have rebuilt the list.
    if (action == RowAction::remove)
    {
        if (auto callback = onRemoveArticulation)
            callback(index);
        return;
    }
    selectArticulation(index);
    if (auto callback = onArticulationSelected)
        callback(index);
    // The selection callback may have deleted the panel or shown another instrument. The index
    // could then mean a different articulation, so the action is dropped.
    if (self == nullptr || !accepts(requestRevision, index))
        return;
    if (action == RowAction::open)
    {
        if (auto callback = onOpenArticulation)
            callback(index);
    }
    else if (action == RowAction::preview)
    {
        if (auto callback = onPreviewArticulation)
            callback(index);
    }
}

// Space previews and Return opens the selected row. Focus must be on the panel itself, so keys
// typed into a child's text field are left alone, as are combinations with a modifier. The key
// counts as used even when the row has no sound.
bool ArticulationPanel::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (!hasKeyboardFocus(false) || !ready || static_cast<std::size_t>(selectedRow) >= entries.size() ||
        (code != juce::KeyPress::spaceKey && code != juce::KeyPress::returnKey) || mods.isShiftDown() ||
        mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    activateArticulation(revision, selectedRow,
                         code == juce::KeyPress::spaceKey ? RowAction::preview : RowAction::open);
    return true;
}

// Derives the toolbar's state from ready, the selection and the entries, so it must run after any
// of them changes. Removing needs just a selected row; previewing and opening also need a sound.
void ArticulationPanel::updateToolbarState()
{
    const bool canAct = ready && static_cast<std::size_t>(selectedRow) < entries.size();
    const bool hasSound = canAct && entries[static_cast<std::size_t>(selectedRow)].soundPath.isNotEmpty();
    auto& bar = *toolbar;
    bar.setVisible(ready);
    bar.addButton.setEnabled(ready);
    bar.previewButton.setEnabled(hasSound);
    bar.openButton.setEnabled(hasSound);
    bar.removeButton.setEnabled(canAct);

    const auto set = [](juce::Button& button, const juce::String& name, const juce::String& tooltip)
    {
        button.setName(name);
        button.setTooltip(tooltip);
    };
    if (!canAct)
    {
        // With a group selected there is no selected row, so the hint asks for a sound inside that
        // group.
        const juce::String subject = selectedGroup >= 0 ? "Select a sound inside this group" : "Select an articulation";
        set(bar.previewButton, "Preview selected articulation", subject + " to preview it");
        set(bar.openButton, "Open sound editor", subject + " to open its sound editor");
        set(bar.removeButton, "Remove articulation", subject + " to remove it");
        return;
    }
    const auto& entry = entries[static_cast<std::size_t>(selectedRow)];
    const auto& n = entry.name;
    // The channel number is limited to the list, so 5 with two channels names the second. An empty
    // list is handled first, because it leaves no valid range to limit to.
    const juce::String channel =
        entry.previewChannels.isEmpty()
            ? juce::String("the first/reference track")
            : entry.previewChannels[std::clamp(entry.previewChannel, 0, entry.previewChannels.size() - 1)];
    const juce::String noSound = "This articulation has no sound assigned";
    set(bar.previewButton, "Preview " + n,
        hasSound ? "Preview " + n + " through " + channel + ". Choose the preview channel in the instrument pad's menu."
                 : noSound);
    set(bar.openButton, "Open sound editor for " + n, hasSound ? "Open sound editor for " + n : noSound);
    set(bar.removeButton, "Remove " + n, "Remove articulation: " + n);
}

void ArticulationPanel::closeNameEditor()
{
    // Discards what was typed, so an unfinished edit is not reported as a rename.
    nameLabel.hideEditor(true);
}

// Replaces the whole content. Rows come first, then the groups that refer to them by index, then
// the layout, and last the selection and scroll position, which depend on the laid-out rows.
void ArticulationPanel::showInstrument(juce::String name, std::vector<Entry> newEntries,
                                       std::vector<juce::String> names, int selectedArticulation,
                                       KitPanelViewState viewState)
{
    clearDropIndicator();
    closeNameEditor();
    // Raised before the new rows are made, because each of them receives the revision that its
    // requests are checked against.
    ++revision;
    ready = true;
    instrumentName = std::move(name);
    nameLabel.setText(instrumentName, juce::dontSendNotification);
    nameLabel.setVisible(true);
    nameLabel.setEditable(true, true, false);

    entries = std::move(newEntries);
    mappingNames = std::move(names);
    selectedRow = selectedGroup = -1;
    while (!groups.empty())
        groups.pop_back();
    while (!rows.empty())
        rows.pop_back();

    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
    {
        auto row = std::make_unique<Row>(*this, i, revision, entries[static_cast<std::size_t>(i)], mappingNames);
        row->setVisible(true);
        content.addAndMakeVisible(*row);
        rows.push_back(std::move(row));
    }
    for (auto& row : rows)
        row->setGrouped(false, true);

    // Collects entries with the same key even when others lie between them: keys A, B, A give a
    // group of 0 and 2. Marking its members keeps a later one from starting a second group, and
    // members stay in ascending order, so the first is the lowest index.
    std::vector<bool> placed(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto key = entryGroupKey(entries[i]);
        if (key.isEmpty() || placed[i])
            continue;
        std::vector<int> members{static_cast<int>(i)};
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            if (entryGroupKey(entries[j]) == key)
                members.push_back(static_cast<int>(j));
        // A key that occurs once makes no group, and the entry stays a single row.
        if (members.size() < 2)
            continue;
        for (const auto member : members)
            placed[static_cast<std::size_t>(member)] = true;

        auto group = std::make_unique<Group>(*this, members, mappingNames);
        // Groups start collapsed unless the view state lists their key, which keeps them open
        // across a rebuild.
        group->collapsed = !viewState.expandedGroupKeys.contains(group->key);
        group->updateNames();
        for (const auto member : members)
            rows[static_cast<std::size_t>(member)]->setGrouped(true, false);
        group->setVisible(true);
        content.addAndMakeVisible(*group);
        // Puts the group's frame behind the member rows, which are its siblings in the content and
        // not its children.
        group->toBack();
        groups.push_back(std::move(group));
    }

    // Must come before resized, since the button's visibility changes the toolbar width.
    toolbar->linkButton.setVisible(!groups.empty());
    refreshRangeBars();
    toolbar->linkButton.setToggleState(true, juce::dontSendNotification);

    viewport.setViewPosition(0, 0);
    resized();
    selectArticulation(selectedArticulation);
    // Comes after the selection, so the saved scroll position wins over the scrolling that
    // selecting may have done.
    viewport.setViewPosition(viewState.viewPosition);
    repaint();
}

// Returns to the state without an instrument. The revision goes up here too, so requests from the
// removed rows are refused even after another instrument is shown.
void ArticulationPanel::clear()
{
    clearDropIndicator();
    closeNameEditor();
    ++revision;
    ready = false;
    instrumentName.clear();
    nameLabel.setText({}, juce::dontSendNotification);
    nameLabel.setEditable(false, false, false);
    nameLabel.setVisible(false);
    entries.clear();
    while (!groups.empty())
        groups.pop_back();
    while (!rows.empty())
        rows.pop_back();
    visibleRows.clear();
    mappingNames.clear();
    selectedRow = selectedGroup = -1;
    updateToolbarState();
    toolbar->linkButton.setVisible(false);
    toolbar->linkButton.setToggleState(true, juce::dontSendNotification);
    viewport.setViewPosition(0, 0);
    resized();
    repaint();
}

// The open editor is closed first, so that its text cannot replace the name set here. No rename is
// reported.
void ArticulationPanel::setInstrumentName(juce::String name)
{
    closeNameEditor();
    instrumentName = std::move(name);
    nameLabel.setText(instrumentName, juce::dontSendNotification);
    repaint();
}

// Shows a mapping set from outside, in the row and in its group, without notifying, so it does not
// come back as an edit. Groups are not formed anew here; that takes showInstrument.
void ArticulationPanel::setArticulationMapping(int index, juce::String mapping)
{
    if (!ready || static_cast<std::size_t>(index) >= entries.size())
        return;
    entries[static_cast<std::size_t>(index)].mapping = mapping;
    auto& row = *rows[static_cast<std::size_t>(index)];
    row.mapping = mapping;
    row.mappingBox.setText(mapping, juce::dontSendNotification);
    if (auto* group = groupContaining(index))
    {
        group->mapping = mapping;
        group->mappingBox.setText(mapping, juce::dontSendNotification);
        group->updateNames();
    }
}

// Takes over text typed by the user: the entry is updated before the callback runs, so the owner
// finds the panel's data current.
void ArticulationPanel::mappingEdited(std::uint64_t requestRevision, int index, juce::String text)
{
    if (!accepts(requestRevision, index))
        return;
    entries[static_cast<std::size_t>(index)].mapping = text;
    if (auto callback = onMappingChanged)
        callback(index, text);
}

// The index is that of a member row; a row outside any group is ignored. The callback receives the
// group's first member.
void ArticulationPanel::groupClicked(std::uint64_t requestRevision, int index)
{
    if (!accepts(requestRevision, index) || groupContaining(index) == nullptr)
        return;
    selectGroupContaining(index);
    if (auto callback = onGroupSelected)
        callback(selectedGroup);
}

// Clears the row selection, which turns off the toolbar's row actions. It reports nothing;
// groupClicked does that.
void ArticulationPanel::selectGroupContaining(int index)
{
    auto* found = groupContaining(index);
    if (found == nullptr)
        return;
    selectedRow = -1;
    // A group is identified by the index of its first member, not by its position in groups.
    selectedGroup = found->members.front();
    for (auto& row : rows)
    {
        row->selected = false;
        row->repaint();
    }
    for (auto& group : groups)
    {
        group->selected = group->members.front() == selectedGroup;
        group->repaint();
    }
    updateToolbarState();
}
