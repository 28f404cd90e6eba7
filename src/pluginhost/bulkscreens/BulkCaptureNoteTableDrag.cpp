/*
 * Carries a row or header drag from the press on its grip to the change in the instrument list.
 * The press notes the row, movement past a small threshold makes the drag active, and each further
 * move or automatic scroll works out a target: joining a mapping, or inserting at a line. The
 * release copies that target and posts the drop, which runs later from the message queue. Two
 * counters, one raised by every rebuild and one whenever the drag state is cleared, let stale
 * drags and drops be recognised and ignored.
 */
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

#include "pluginhost/screens/GuiCallbackGuard.h"
#include "style/StudioPalette.h"

#include <algorithm>
#include <cmath>

namespace kovani::pluginhost
{
namespace
{
// What a release noted for the drop it posts.
struct PostedDrop
{
    // For this and the two fields below, -1 means none.
    int draggedRow = -1;
    int insertIndex = -1;
    int shareTarget = -1;
    bool draggingGroup = false;
    bool leavesGroup = false;
    std::uint64_t rebuildGeneration = 0;
    // Filled in after the drag state is cleared, as clearing raises the counter; a value taken
    // earlier would never match.
    std::uint64_t dragGeneration = 0;
};

// The upper end is excluded, so ranges that touch never both claim a pixel.
bool inside(int value, int low, int high)
{
    return value >= low && value < high;
}

// Joins the dragged sound to the target's mapping, then moves it directly behind the target, or
// behind the last row when the target already has a header. A refused join leaves the order as it
// was.
void shareDrop(BulkCaptureNoteTable& table, const PostedDrop& drop)
{
    const auto count = table.instruments.size();
    if (drop.draggedRow < 0 || drop.shareTarget < 0 || static_cast<std::size_t>(drop.draggedRow) >= count ||
        static_cast<std::size_t>(drop.shareTarget) >= count)
        return;
    const auto s = static_cast<std::size_t>(drop.draggedRow);
    const auto t = static_cast<std::size_t>(drop.shareTarget);
    std::size_t b = t;
    if (const auto* header = table.groupHolding(t))
    {
        // The last row and the expanded state are read before the join, which edits the list the
        // header was built from.
        b = header->lastRow();
        const bool expanded = !header->collapsed;
        if (!table.joinKeepingCheck(s, t))
            return;
        // The identifier is computed again from the target after the join, so the mapping stays
        // open even if joining changed it.
        if (expanded)
            table.expandedGroupIds.addIfNotAlreadyThere(capturegrouping::groupId(table.instruments[t]));
    }
    else if (!table.joinKeepingCheck(s, t))
        return;
    // Erasing s first moves everything behind it up by one. For s = 1 and b = 4 the target slides
    // to 3, so 4 is the place behind it; for s = 6 nothing before it moves and the place is 5. If
    // s already follows b, place equals s and no move is needed.
    const auto place = s > b ? b + 1 : b;
    if (place != s)
    {
        auto sound = table.instruments[s];
        table.instruments.erase(table.instruments.begin() + static_cast<std::ptrdiff_t>(s));
        table.instruments.insert(table.instruments.begin() + static_cast<std::ptrdiff_t>(place), std::move(sound));
    }
    table.rebuildKeepingView();
    table.commonTail();
}

void runDrop(BulkCaptureNoteTable& table, const PostedDrop& drop)
{
    // The drop's indices count only if nothing was rebuilt and no drag was started or cleared
    // since the release.
    if (!table.editingEnabled || table.rebuildGeneration != drop.rebuildGeneration ||
        table.dragGeneration != drop.dragGeneration || drop.draggedRow < 0)
        return;
    const auto row = static_cast<std::size_t>(drop.draggedRow);
    // The share target goes first because a drop that has one carries no insertion index.
    if (drop.shareTarget >= 0)
        shareDrop(table, drop);
    else if (drop.draggingGroup)
        moveGroup(table, row, drop.insertIndex);
    else if (drop.leavesGroup)
        moveRowOutOfGroup(table, row, drop.insertIndex);
    else
        moveRow(table, row, drop.insertIndex);
}
} // namespace

// Resets the whole drag state and is used for cancelling as well as after a release. Raising the
// generation also cancels any drop still waiting in the message queue.
void BulkCaptureNoteTable::clearRowDrag()
{
    stopTimer();
    ++dragGeneration;
    const int previous = draggedRow;
    draggedRow = dropInsertIndex = dropInsertY = dropShareTarget = -1;
    draggingGroup = dropLeavesGroup = dragActive = false;
    // The list may have become shorter since the drag began, so the old index is checked before
    // the row that looked dragged is repainted.
    if (previous >= 0 && static_cast<std::size_t>(previous) < rows.size())
    {
        rows[static_cast<std::size_t>(previous)]->repaint();
        if (auto* group = groupHolding(static_cast<std::size_t>(previous)))
            group->repaint();
    }
    repaint();
}

// Works out afresh what a release at the last drag point would do. The middle of another header or
// row means joining it; inside the dragged row's own open mapping the result is a new place among
// its rows; anywhere else it is a line between blocks. A dragged header skips straight to the
// line. At most one of the share target and the insertion index is set, and the view is repainted
// on every path so that an old mark disappears.
void BulkCaptureNoteTable::updateDropTarget()
{
    dropInsertIndex = dropInsertY = dropShareTarget = -1;
    dropLeavesGroup = false;
    const auto repaintView = [this] { repaint(viewport->getBounds().getIntersection(getLocalBounds())); };
    // The view's own width and height leave out the scroll bars, so a pointer over a bar has no
    // target.
    const auto visibleArea = viewport->getBounds().withSize(viewport->getViewWidth(), viewport->getViewHeight());
    if (!dragActive || !visibleArea.contains(lastDragPoint))
        return repaintView();

    // Row and header bounds are relative to the scrolled content, so the pointer is converted to
    // match.
    const auto p = content.getLocalPoint(this, lastDragPoint);
    const auto t = static_cast<std::size_t>(draggedRow);
    auto* own = groupHolding(t);

    if (!draggingGroup)
    {
        for (const auto& group : groups)
            if (group.get() != own && inside(p.x, group->getX(), group->getRight()) &&
                inside(p.y, group->getY() + 10, group->getY() + 50))
            {
                dropShareTarget = static_cast<int>(group->firstRow());
                return repaintView();
            }
        for (const auto r : visibleRows)
        {
            if (r == t || (own != nullptr && groupHolding(r) == own))
                continue;
            const auto bounds = rows[r]->getBounds();
            // A row at y = 80 with height 40 takes the join from 90 to 109; its outer 10 pixels at
            // either end fall through to inserting.
            if (inside(p.x, bounds.getX(), bounds.getRight()) &&
                inside(p.y, bounds.getY() + 10, bounds.getY() + 10 + std::max(bounds.getHeight() - 20, 0)))
            {
                dropShareTarget = static_cast<int>(r);
                return repaintView();
            }
        }
        if (own != nullptr)
        {
            const auto area = own->getBounds();
            // Over the middle of its own header the row is already where it belongs, so there is
            // no target.
            if (inside(p.x, area.getX(), area.getRight()) && inside(p.y, area.getY() + 10, area.getY() + 50))
                return repaintView();
            if (!own->collapsed && p.y >= area.getY() + 50 && p.y < area.getBottom())
            {
                // Starts behind the last row and settles on the first row whose middle lies below
                // the pointer.
                std::size_t candidate = own->lastRow() + 1;
                int y = rows[own->lastRow()]->getBottom();
                for (const auto q : own->rowIndices)
                {
                    const auto bounds = rows[q]->getBounds();
                    if (bounds.getY() + bounds.getHeight() / 2 > p.y)
                    {
                        candidate = q;
                        y = bounds.getY();
                        break;
                    }
                }
                // Inserting before the row itself or before its successor changes nothing. When
                // row 2 of a mapping 2 to 4 is dragged, candidates 2 and 3 are ignored, while 4
                // puts it between 3 and 4.
                if (candidate != t && candidate != t + 1)
                {
                    dropInsertIndex = static_cast<int>(candidate);
                    dropInsertY = y;
                }
                return repaintView();
            }
            dropLeavesGroup = true;
        }
    }

    // Below the middle of the last block the drop goes to the end of the list. An open mapping
    // counts as one block with a single middle, so the line never falls between its rows.
    int insertBefore = static_cast<int>(instruments.size());
    int y = content.getHeight();
    for (const auto entry : displayEntries())
    {
        const auto* header = groupHolding(entry);
        const auto bounds = header != nullptr ? header->getBounds() : rows[entry]->getBounds();
        if (p.y < bounds.getY() + bounds.getHeight() / 2)
        {
            insertBefore = static_cast<int>(entry);
            y = bounds.getY();
            break;
        }
    }
    // A dragged header moves its whole block, so for rows 2 to 4 both 2 and 5 mean no move. A row
    // leaving its mapping always counts, even at its old place, because the mapping itself
    // changes.
    const auto staying = draggingGroup && own != nullptr ? own->lastRow() : t;
    if (dropLeavesGroup || (insertBefore != static_cast<int>(t) && insertBefore != static_cast<int>(staying) + 1))
    {
        dropInsertIndex = insertBefore;
        dropInsertY = y;
    }
    repaintView();
}

void BulkCaptureNoteTable::paintOverChildren(juce::Graphics& g)
{
    if (!dragActive || (dropInsertIndex < 0 && dropShareTarget < 0))
        return;
    const auto view = viewport->getBounds().withSize(viewport->getViewWidth(), viewport->getViewHeight());
    if (view.getWidth() < 4 || view.getHeight() < 4)
        return;
    // Keeps the mark off the column header and the scroll bars when the target is partly scrolled
    // out.
    g.reduceClipRegion(view);
    if (dropShareTarget >= 0 && static_cast<std::size_t>(dropShareTarget) < rows.size())
    {
        const auto target = static_cast<std::size_t>(dropShareTarget);
        // Joining any row of a mapping joins the whole mapping, so its header, whose bounds
        // enclose the rows, is outlined.
        const juce::Component* shown = groupHolding(target);
        if (shown == nullptr)
            shown = rows[target].get();
        const auto area = getLocalArea(&content, shown->getBounds()).reduced(1).toFloat();
        g.setColour(StudioPalette::accent.withAlpha(static_cast<juce::uint8>(0x1f)));
        g.fillRoundedRectangle(area, 4.0f);
        g.setColour(StudioPalette::accent);
        g.drawRoundedRectangle(area, 4.0f, 2.0f);
        return;
    }
    const int y0 = getLocalPoint(&content, juce::Point<int>(0, dropInsertY)).y;
    // Keeps the two pixel line within the view. For a view from 28 with a height of 336, a line at
    // 28 is drawn at 29, and its top never goes below 361.
    const int top = y0 <= view.getY() + 1 ? view.getY() + 1 : std::min(y0 - 1, view.getY() + view.getHeight() - 3);
    g.setColour(StudioPalette::accent);
    g.fillRect(view.getX() + 1, top, view.getWidth() - 2, 2);
}

// Keeps the list scrolling while the pointer rests near the top or bottom, when no mouse events
// arrive, and ends a drag that a rebuild or disabled editing has overtaken.
void BulkCaptureNoteTable::timerCallback()
{
    guardGuiCallback("scrolling a drag",
                     [this]
                     {
                         if (!editingEnabled || !dragActive || dragRebuildGeneration != rebuildGeneration)
                             return clearRowDrag();
                         const auto visibleArea =
                             viewport->getBounds().withSize(viewport->getViewWidth(), viewport->getViewHeight());
                         if (!visibleArea.contains(lastDragPoint))
                             return;
                         const auto inView = viewport->getLocalPoint(this, lastDragPoint);
                         // The middle of the view is passed as x so that only the vertical
                         // position can start scrolling, within 24 pixels of an edge and at a
                         // speed of at most 12.
                         if (viewport->autoScroll(viewport->getViewWidth() / 2, inView.y, 24, 12))
                         {
                             updateDropTarget();
                             repaint(viewport->getBounds());
                         }
                     });
}

// Prepares a drag without activating it. Name editors are closed first, keeping their text, and
// that may run handlers that rebuild or even delete the table, so the drag is noted only if
// nothing changed.
void BulkCaptureNoteTable::DragGrip::mouseDown(const juce::MouseEvent& event)
{
    guardGuiCallback("starting a drag",
                     [&]
                     {
                         table.clearRowDrag();
                         if (!table.editingEnabled || row >= table.instruments.size() || !event.mods.isLeftButtonDown())
                             return;
                         // A single sound has nowhere to move, except out of a mapping when its
                         // own row is dragged.
                         if (table.instruments.size() == 1 && (forHeader || table.groupHolding(row) == nullptr))
                             return;
                         const auto point = event.getEventRelativeTo(&table).getPosition();
                         juce::WeakReference<BulkCaptureNoteTable> self(&table);
                         const auto generation = table.rebuildGeneration;
                         const auto unchanged = [&]
                         { return self != nullptr && self->editingEnabled && self->rebuildGeneration == generation; };
                         // The grip itself may be destroyed by a rebuild in the loops below, so
                         // its members are copied to locals first.
                         auto& owner = table;
                         const auto index = row;
                         const bool header = forHeader;
                         for (std::size_t k = 0; k < owner.groups.size(); ++k)
                         {
                             owner.groups[k]->nameLabel.hideEditor(false);
                             // Checked after every editor, because going on would use vectors that
                             // have just changed.
                             if (!unchanged())
                                 return;
                         }
                         for (std::size_t k = 0; k < owner.rows.size(); ++k)
                         {
                             owner.rows[k]->nameLabel.hideEditor(false);
                             if (!unchanged())
                                 return;
                         }
                         owner.dragRebuildGeneration = owner.rebuildGeneration;
                         owner.draggedRow = static_cast<int>(index);
                         owner.draggingGroup = header;
                         owner.lastDragPoint = point;
                     });
}

void BulkCaptureNoteTable::DragGrip::mouseDrag(const juce::MouseEvent& event)
{
    guardGuiCallback("dragging a sound",
                     [&]
                     {
                         if (!table.editingEnabled || table.draggedRow < 0 ||
                             table.dragRebuildGeneration != table.rebuildGeneration || !event.mods.isLeftButtonDown())
                             return table.clearRowDrag();
                         table.lastDragPoint = event.getEventRelativeTo(&table).getPosition();
                         if (!table.dragActive)
                         {
                             // Less than 5 pixels of movement still counts as a click, and the
                             // release then finds no target.
                             if (juce::roundToInt(event.getDistanceFromDragStart()) < 5)
                                 return;
                             table.dragActive = true;
                             const auto dragged = static_cast<std::size_t>(table.draggedRow);
                             if (dragged < table.rows.size())
                                 table.rows[dragged]->repaint();
                             if (auto* group = table.groupHolding(dragged))
                                 group->repaint();
                             // The timer drives the automatic scrolling until the drag state is
                             // cleared.
                             table.startTimer(30);
                         }
                         table.updateDropTarget();
                     });
}

void BulkCaptureNoteTable::DragGrip::mouseUp(const juce::MouseEvent& event)
{
    guardGuiCallback("dropping a sound", [&] { table.finishRowDrag(event); });
}

// Finds the target once more at the point of release, copies it and clears the drag state before
// posting.
void BulkCaptureNoteTable::finishRowDrag(const juce::MouseEvent& event)
{
    if (!editingEnabled || draggedRow < 0 || dragRebuildGeneration != rebuildGeneration)
        return clearRowDrag();
    lastDragPoint = event.getEventRelativeTo(this).getPosition();
    updateDropTarget();
    PostedDrop drop{draggedRow, dropInsertIndex, dropShareTarget, draggingGroup, dropLeavesGroup, rebuildGeneration, 0};
    clearRowDrag();
    drop.dragGeneration = dragGeneration;
    if (drop.insertIndex < 0 && drop.shareTarget < 0)
        return;
    juce::WeakReference<BulkCaptureNoteTable> self(this);
    // The drop rebuilds the table and can delete the very grip whose mouse handler is still
    // running, so it waits until that handler has returned.
    juce::MessageManager::callAsync(
        [self, drop]
        {
            guardGuiCallback("dropping a sound",
                             [&]
                             {
                                 if (auto* table = self.get())
                                     runDrop(*table, drop);
                             });
        });
}

void moveRow(BulkCaptureNoteTable& table, std::size_t row, int insertBefore)
{
    // When moveSound reports no change, the table is not rebuilt and the listener is not told.
    if (!table.editingEnabled || !moveSound(table.instruments, row, insertBefore))
        return;
    table.rebuildKeepingView();
    table.commonTail();
}

void moveRowOutOfGroup(BulkCaptureNoteTable& table, std::size_t row, int insertBefore)
{
    auto& list = table.instruments;
    if (!table.editingEnabled || row >= list.size() || insertBefore < 0 || insertBefore > static_cast<int>(list.size()))
        return;
    // Checked against the list itself, so a row that is not in a shared mapping keeps its
    // articulation.
    const auto groups = capturegrouping::groupInstruments(list);
    const bool shared =
        std::any_of(groups.begin(), groups.end(),
                    [row](const capturegrouping::Group& g)
                    { return isSharedMapping(g) && std::find(g.rows.begin(), g.rows.end(), row) != g.rows.end(); });
    if (!shared)
        return;
    // Cleared before the move, because the index names this sound only until then.
    list[row].articulation.clear();
    list[row].mappingGroup.clear();
    list[row].mappingGroupName.clear();
    // The result is not looked at: the sound has left its mapping even if its place stays the
    // same, so the rebuild and the common tail are needed either way.
    moveSound(list, row, insertBefore);
    table.rebuildKeepingView();
    table.commonTail();
}

void moveGroup(BulkCaptureNoteTable& table, std::size_t firstRow, int insertBefore)
{
    const auto* header = table.groupHolding(firstRow);
    if (header == nullptr || !table.editingEnabled)
        return;
    // The end is one past the last row, so a mapping of rows 2 to 4 is passed as 2 and 5. This
    // relies on its rows standing next to each other in the list.
    if (!moveSoundBlock(table.instruments, header->firstRow(), header->lastRow() + 1, insertBefore))
        return;
    table.rebuildKeepingView();
    table.commonTail();
}
} // namespace kovani::pluginhost
