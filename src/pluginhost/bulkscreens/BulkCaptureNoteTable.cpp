/*
 * Keeps a widget for each sound in the instrument list and a header for each shared mapping, and
 * places them in a scrolling view under a fixed column band. A rebuild regroups the list, fits the
 * rows and then the headers to it, and lays everything out, so a row's position in the rows vector
 * is also its sound's index in the list. Headers refer to their rows by those indices, which hold
 * only until the next rebuild. Edits change the list first, then rebuild, then run the common tail
 * that tells the listener.
 */
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

#include "kitdocument/DeviceTriggers.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "style/StudioPalette.h"

#include <algorithm>

namespace kovani::pluginhost
{
namespace
{
constexpr int rowHeight = 40;
constexpr int headerBand = 60;

// The order is relied on by position elsewhere: the header band puts the enable-all toggle over
// column 1 and the four captions over columns 2 to 5, so moving a column means changing those
// places too.
std::vector<capturetable::ColumnShape> soundColumns()
{
    return {{20, 20, false, 0}, {24, 24, false, 0}, {0, 112, true, 8},  {0, 112, true, 8},
            {90, 90, false, 4}, {44, 44, false, 4}, {34, 24, false, 4}, {34, 32, false, 4}};
}

// The texts of a row alone or in a shared mapping, built once instead of per row and layout.
const juce::String ownPlaceholder{"Enter instrument name..."};
const juce::String ownNameTitle{"Instrument name"};
const juce::String groupedPlaceholder{"Enter articulation name..."};
const juce::String groupedNameTitle{"Articulation sound name"};

const char* const captionTexts[] = {"Instrument name", "Articulation", "MIDI note", "CC value"};

// A showing component whose bounds change asks the window system whether its window
// is minimised: one round trip to the X server per row control. The rows are placed
// while their holder is hidden, unless that would take the keyboard focus from a
// name being typed.
class HiddenWhileLaidOut
{
public:
    explicit HiddenWhileLaidOut(juce::Component& holder)
        : component(holder), hidden(holder.isVisible() && !holder.hasKeyboardFocus(true))
    {
        if (hidden)
            component.setVisible(false);
    }
    // Shows the holder again only if this object hid it. During a rebuild the guard inside resized
    // finds the content already hidden and does nothing, so the content reappears once, when the
    // outer guard ends.
    ~HiddenWhileLaidOut()
    {
        if (hidden)
            component.setVisible(true);
    }
    HiddenWhileLaidOut(const HiddenWhileLaidOut&) = delete;
    HiddenWhileLaidOut& operator=(const HiddenWhileLaidOut&) = delete;

private:
    juce::Component& component;
    bool hidden;
};
// Lays the row's controls out once: setBounds does it only when the size changes, and
// a row kept at its size may have joined or left a group.
void placeRow(juce::Component& row, int y, int width)
{
    const bool sameSize = row.getWidth() == width && row.getHeight() == rowHeight;
    row.setBounds(0, y, width, rowHeight);
    if (sameSize)
        row.resized();
}
} // namespace

int columnStart(const capturetable::Columns& columns, const std::vector<juce::Rectangle<int>>& cells, int m)
{
    for (int k = m; k < static_cast<int>(cells.size()); ++k)
        if (columns.visible[static_cast<std::size_t>(k)])
            return cells[static_cast<std::size_t>(k)].getX() + 3;
    // With no visible column from m on, the end of the column before stands in; for m of 0 there
    // is no such column, hence 0.
    return m > 0 ? cells[static_cast<std::size_t>(m - 1)].getRight() - 4 : 0;
}

BulkCaptureNoteTable::BulkCaptureNoteTable()
{
    columns = capturetable::Columns(soundColumns());
    articulationItems.addItem(1, "Unmapped");
    // Item 1 is the unmapped choice, so the trigger at position n in the name list has id n + 2.
    // Zero is left out because a combo box uses it for no selection.
    int id = 2;
    for (const auto& name : deviceTriggerNames())
        articulationItems.addItem(id++, name);
    viewport = std::make_unique<NoteViewport>(*this);
    enableAllToggle = std::make_unique<EnabledToggle>();
    actions = std::make_unique<Actions>(*this);

    for (std::size_t k = 0; k < captions.size(); ++k)
    {
        auto& caption = captions[k];
        caption.setText(captionTexts[k], juce::dontSendNotification);
        caption.setBorderSize({1, columns.shapes[k + 2].captionInset, 1, 0});
        // Lets the mouse through to the header underneath, which handles the column resizing.
        caption.setInterceptsMouseClicks(false, false);
        header.addAndMakeVisible(caption);
    }
    enableAllToggle->setComponentID("bulk-instruments-enabled-all");
    enableAllToggle->setName("Enable all instruments");
    enableAllToggle->setTooltip("Enable or disable all instruments. Checked when any instrument is enabled.");
    enableAllToggle->onClick = [this] { guardGuiCallback("switching every sound", [this] { enableAllClicked(); }); };
    header.addAndMakeVisible(*enableAllToggle);
    header.onColumnsResized = [this]
    {
        guardGuiCallback("resizing the sound table's columns",
                         [this]
                         {
                             resized();
                             // The layout passes over rows hidden in a collapsed mapping, so every
                             // row is laid out here to pick up the new column widths.
                             for (auto& row : rows)
                                 row->resized();
                             for (auto& group : groups)
                                 group->resized();
                             header.repaint();
                         });
    };

    emptyLabel.setText("No instruments configured. Click Add instrument and choose its MIDI note.",
                       juce::dontSendNotification);
    emptyLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(header);
    addAndMakeVisible(emptyLabel);
    addAndMakeVisible(*viewport);
    addAndMakeVisible(*actions);
    // The content is a member of this table, so the viewport is told not to delete it.
    viewport->setViewedComponent(&content, false);
    viewport->setScrollBarsShown(true, true, true, true);

    refreshValidation();
    resized();
}

// Takes the widgets down while what they refer to still exists. The drag ends first, because
// detaching the content can report a changed visible area, and that callback would otherwise look
// for a drop target. Rows and headers go before the content that is their parent, and the weak
// references are cleared last.
BulkCaptureNoteTable::~BulkCaptureNoteTable()
{
    clearRowDrag();
    viewport->setViewedComponent(nullptr, false);
    actions.reset();
    for (auto& caption : captions)
        header.removeChildComponent(&caption);
    enableAllToggle.reset();
    groups.clear();
    rows.clear();
    viewport.reset();
    onChange = nullptr;
    onAudition = nullptr;
    stopTimer();
    // A drop already posted to the message queue holds a weak reference; from here on it finds
    // null and does nothing.
    masterReference.clear();
}

// The order matters. The drag is dropped and the generation raised first, because stored row
// indices lose their meaning once the list is regrouped. Rows come before headers, and both before
// the layout, which looks rows up through the headers' indices. It does not call onChange; callers
// that edited the list run the common tail afterwards.
void BulkCaptureNoteTable::rebuild()
{
    clearRowDrag();
    ++rebuildGeneration;
    HiddenWhileLaidOut hidden(content);
    instruments = regroupedInstruments(std::move(instruments));
    assignPadColours();

    showRows();
    showGroups();
    emptyLabel.setVisible(rows.empty());
    resized();
    refreshValidation();
}

// Makes row i show sound i. Idle rows are reused and busy ones replaced, then surplus rows are
// deleted: with five rows and three sounds, rows 0 to 2 are kept or replaced and the last two go.
void BulkCaptureNoteTable::showRows()
{
    const auto count = instruments.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i < rows.size() && !rows[i]->isBusy())
        {
            rows[i]->show(i);
            rows[i]->setEnabled(editingEnabled);
            continue;
        }
        auto row = std::make_unique<Row>(*this, i);
        content.addAndMakeVisible(*row);
        row->setEnabled(editingEnabled);
        if (i < rows.size())
            rows[i] = std::move(row);
        else
            rows.push_back(std::move(row));
    }
    rows.resize(count);
}

// Does for the shared mappings what showRows does for sounds, matching headers to mappings by
// position and not by identifier. It also prunes expandedGroupIds to the mappings that are still
// shared.
void BulkCaptureNoteTable::showGroups()
{
    std::vector<capturegrouping::Group> shared;
    juce::StringArray stillExpanded;
    for (auto& found : capturegrouping::groupInstruments(instruments))
    {
        if (!isSharedMapping(found))
            continue;
        if (expandedGroupIds.contains(found.identifier))
            stillExpanded.addIfNotAlreadyThere(found.identifier);
        // Moved from only after the identifier has been read above.
        shared.push_back(std::move(found));
    }
    for (std::size_t k = 0; k < shared.size(); ++k)
    {
        if (k < groups.size() && !groups[k]->isBusy())
        {
            groups[k]->show(shared[k]);
            groups[k]->setEnabled(editingEnabled);
            continue;
        }
        auto group = std::make_unique<Group>(*this, shared[k]);
        content.addAndMakeVisible(*group);
        group->setEnabled(editingEnabled);
        // A header's bounds also cover the rows it holds, which are its siblings in the content.
        // It has to lie behind them, or it would cover them and take their mouse clicks.
        group->toBack();
        if (k < groups.size())
            groups[k] = std::move(group);
        else
            groups.push_back(std::move(group));
    }
    groups.resize(shared.size());
    expandedGroupIds = stillExpanded;
}

void BulkCaptureNoteTable::setEditingEnabled(bool enabled)
{
    // A drag under way must not end in a drop once editing is off.
    if (!enabled)
        clearRowDrag();
    editingEnabled = enabled;
    actions->setEnabled(enabled);
    for (auto& row : rows)
        row->setEnabled(enabled);
    for (auto& group : groups)
        group->setEnabled(enabled);
    enableAllToggle->setEnabled(enabled && !instruments.empty());
}

void BulkCaptureNoteTable::enableAllClicked()
{
    if (editingEnabled && !instruments.empty())
    {
        // A toggle button flips before it reports the click, so this is already the state the user
        // asked for.
        const bool state = enableAllToggle->getToggleState();
        for (auto& sound : instruments)
            sound.enabled = state;
        rebuild();
        commonTail();
        return;
    }
    refreshValidation();
}

void BulkCaptureNoteTable::commonTail()
{
    assignPadColours();
    refreshValidation();
    // Called last, so that the listener finds the colours and marks already brought up to date.
    if (onChange != nullptr)
        onChange();
}

void BulkCaptureNoteTable::rebuildKeepingView()
{
    const auto position = viewport->getViewPosition();
    rebuild();
    // If the content has become shorter, the viewport limits the old position to what can still be
    // scrolled to.
    viewport->setViewPosition(position);
}

int BulkCaptureNoteTable::minimumContentWidth() const
{
    // Fixed columns give way down to their minimum before the rows scroll sideways.
    return columns.narrowestTotalWidth();
}

// Must add up the same heights that layoutContent hands out, or the last rows could not be
// scrolled to. Two lone rows and a mapping of three make 80 + 60 + 120 = 260 when it is expanded,
// and 80 + 60 = 140 when collapsed.
int BulkCaptureNoteTable::contentHeight() const
{
    if (groups.empty())
        return rowHeight * static_cast<int>(rows.size());
    int height = 0;
    for (const auto entry : displayEntries())
    {
        if (const auto* group = groupHolding(entry))
            height +=
                group->collapsed ? headerBand : headerBand + rowHeight * static_cast<int>(group->rowIndices.size());
        else
            height += rowHeight;
    }
    return height;
}

// The pointer belongs to the groups vector, and a rebuild may delete or reuse that header, so it
// should not be kept across one.
BulkCaptureNoteTable::Group* BulkCaptureNoteTable::groupHolding(std::size_t row) const
{
    for (const auto& group : groups)
        if (std::find(group->rowIndices.begin(), group->rowIndices.end(), row) != group->rowIndices.end())
            return group.get();
    return nullptr;
}

// Gives one index per block on screen: a lone row's own index, or the first row of a mapping
// whether expanded or collapsed. With five rows and a mapping holding 1, 2 and 3, the result is 0,
// 1, 4.
std::vector<std::size_t> BulkCaptureNoteTable::displayEntries() const
{
    std::vector<std::size_t> entries;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const auto* group = groupHolding(i);
        if (group == nullptr || group->firstRow() == i)
            entries.push_back(i);
    }
    return entries;
}

void BulkCaptureNoteTable::resized()
{
    const int w = getWidth();
    int h = getHeight();
    // The bar takes room here only while it is a child of this table; under another parent its
    // bounds are left alone. At a height of 400 the bar and its gap leave 364, and the header band
    // then leaves 336 for the rows.
    if (actions->getParentComponent() == this)
    {
        const int bar = std::min(h, 30);
        actions->setBounds(0, h - bar, w, bar);
        h -= bar;
        h -= std::min(h, 6);
    }
    const int band = std::min(h, 28);
    viewport->setBounds(0, band, w, h - band);
    emptyLabel.setBounds(viewport->getBounds().reduced(12));

    const int minimumWidth = minimumContentWidth();
    const int thickness = viewport->getScrollBarThickness();
    int available = viewport->getHeight();
    // Rows that cannot shrink to the width bring a horizontal scroll bar, whose height has to come
    // off before deciding whether a vertical bar is needed too.
    if (minimumWidth > w)
        available -= thickness;
    const int height = contentHeight();
    const int contentWidth = std::max(w - (height > available ? thickness : 0), minimumWidth);

    header.setBounds(header.getX(), 0, contentWidth, band);
    layoutHeaderBand(contentWidth, band);
    content.setBounds(content.getX(), content.getY(), contentWidth, height);
    {
        HiddenWhileLaidOut hidden(content);
        layoutContent(contentWidth);
    }
    // The header lies outside the viewport, so it is shifted by hand to stay above its columns.
    header.setTopLeftPosition(-viewport->getViewPositionX(), 0);
}

void BulkCaptureNoteTable::layoutHeaderBand(int width, int height)
{
    const auto cells = columns.layout({0, 0, width, height});
    for (int k = 2; k <= 5; ++k)
    {
        auto& caption = captions[static_cast<std::size_t>(k - 2)];
        if (!columns.visible[static_cast<std::size_t>(k)])
        {
            caption.setBounds({});
            continue;
        }
        const auto& cell = cells[static_cast<std::size_t>(k)];
        const int left = cell.getX() + 3;
        // A caption runs up to the next visible column, so it also covers the place of a hidden
        // one. A cell at 100 with the next visible cell at 220 gives a left edge of 103 and a
        // width of 223 - 4 - 103 = 116.
        caption.setBounds(left, cell.getY(), std::max(columnStart(columns, cells, k + 1) - 4 - left, 0),
                          cell.getHeight());
    }
    const int left = columnStart(columns, cells, 1) + 6;
    enableAllToggle->setBounds(left, 0, std::max(columnStart(columns, cells, 2) - 6 - left, 0), height);
}

// Places the blocks from top to bottom and refills visibleRows, which the drop search reads.
// Reused rows may have changed between standing alone and being in a mapping, so the placeholder,
// title and articulation choice are set each time.
void BulkCaptureNoteTable::layoutContent(int contentWidth)
{
    visibleRows.clear();
    int y = 0;
    for (const auto entry : displayEntries())
    {
        auto* group = groupHolding(entry);
        if (group == nullptr)
        {
            auto& row = *rows[entry];
            row.inGroup = false;
            row.articulationChooser.setVisible(true);
            row.nameLabel.placeholder = ownPlaceholder;
            row.nameLabel.setName(ownNameTitle);
            row.setVisible(true);
            placeRow(row, y, contentWidth);
            visibleRows.push_back(entry);
            y += rowHeight;
            continue;
        }
        for (std::size_t k = 0; k < group->rowIndices.size(); ++k)
        {
            auto& row = *rows[group->rowIndices[k]];
            row.inGroup = true;
            row.articulationChooser.setVisible(false);
            row.nameLabel.placeholder = groupedPlaceholder;
            row.nameLabel.setName(groupedNameTitle);
            row.setVisible(!group->collapsed);
            // Rows of a collapsed mapping keep their old bounds and stay out of visibleRows, so
            // they cannot become drop targets.
            if (group->collapsed)
                continue;
            placeRow(row, y + headerBand + rowHeight * static_cast<int>(k), contentWidth);
            visibleRows.push_back(group->rowIndices[k]);
        }
        const int height =
            group->collapsed ? headerBand : headerBand + rowHeight * static_cast<int>(group->rowIndices.size());
        group->setBounds(0, y, contentWidth, height);
        // Called outright because setBounds lays the controls out only when the size changes, and
        // a reused header may now show another mapping at the same size.
        group->resized();
        y += height;
    }
}

void BulkCaptureNoteTable::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::panelBackground);
}

void BulkCaptureNoteTable::NoteViewport::visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea)
{
    guardGuiCallback("scrolling the sound table",
                     [&]
                     {
                         table.header.setTopLeftPosition(-newVisibleArea.getX(), table.header.getY());
                         // Scrolling moves the rows under a pointer that stays still, so the
                         // target has to be found again.
                         if (table.dragActive)
                         {
                             table.updateDropTarget();
                             table.repaint(getBounds());
                         }
                     });
}

BulkCaptureNoteTable::Actions::Actions(BulkCaptureNoteTable& owner)
{
    addAndMakeVisible(addButton);
    // The table owns this bar, so the captured reference outlives the button.
    addButton.onClick = [&owner] { guardGuiCallback("adding a sound", [&owner] { owner.addInstrument(); }); };
}

void BulkCaptureNoteTable::Actions::resized()
{
    addButton.setBounds(0, 0, std::min(142, getWidth()), getHeight());
}
} // namespace kovani::pluginhost
