/*
 * Works out where a dragged row or group would land, shows that spot and hands the finished drop
 * to a callback. A position is tried first as a drop onto a row or group and, failing that, as an
 * insertion between items. The drag events and the hover update keep the outcome in dropTargetRow,
 * dropInsertIndex and dropLineY, which paintOverChildren reads. A drop computes the outcome afresh
 * and clears the indicator before calling out. Event positions are in panel coordinates and are
 * converted to those of content, where the item bounds are compared.
 */
#include "kiteditor/ArticulationPanel.h"

#include <algorithm>

#include "kiteditor/ArticulationPanelParts.h"
#include "style/StudioPalette.h"

juce::Rectangle<int> ArticulationPanel::visibleListArea() const
{
    // The view size leaves out the scroll bars, so a pointer over a scroll bar does not count as
    // over the list.
    return {viewport.getX(), viewport.getY(), viewport.getViewWidth(), viewport.getViewHeight()};
}

int ArticulationPanel::indexOfDragSource(juce::Component* source) const
{
    for (const auto& row : rows)
        if (row.get() == source)
            return row->index;
    // A group is represented by its first member, so members must not be empty. A null or foreign
    // component falls through to -1.
    for (const auto& group : groups)
        if (group.get() == source)
            return group->members.front();
    return -1;
}

namespace
{
bool isGroup(const std::vector<std::unique_ptr<ArticulationPanel::Group>>& groups, juce::Component* source)
{
    return std::any_of(groups.begin(), groups.end(), [source](const auto& group) { return group.get() == source; });
}
} // namespace

bool ArticulationPanel::isInterestedInDragSource(const SourceDetails& details)
{
    // With fewer than two rows there is nothing to reorder. The hit tests below call this method
    // again, so onCanAcceptDrag runs several times for one mouse move and must tolerate that.
    if (!ready || rows.size() < 2 || indexOfDragSource(details.sourceComponent.get()) < 0)
        return false;
    auto callback = onCanAcceptDrag;
    return callback != nullptr && callback(details);
}

int ArticulationPanel::findDropTargetRow(const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    if (isGroup(groups, source) || onDropInGroup == nullptr || !visibleListArea().contains(details.localPosition) ||
        !isInterestedInDragSource(details))
        return -1;
    const int dragged = indexOfDragSource(source);
    if (dragged < 0)
        return -1;
    const auto key = entryGroupKey(entries[static_cast<std::size_t>(dragged)]);
    const auto q = content.getLocalPoint(this, details.localPosition);
    // Joining the group a row already belongs to would change nothing, so such targets are
    // skipped. Two empty keys do not count as the same group.
    const auto ownGroup = [&](int index)
    {
        const auto other = entryGroupKey(entries[static_cast<std::size_t>(index)]);
        return other.isNotEmpty() && other == key;
    };
    // Groups are tested before rows, and only a band near the top of the frame counts: a group at
    // y 200 takes the pointer from 214 up to 271. The last member is returned, so the index names
    // the end of the group.
    for (const auto& group : groups)
    {
        const int first = group->members.front();
        if (first == dragged || ownGroup(first))
            continue;
        const auto g = group->getBounds();
        if (g.getX() <= q.x && q.x < g.getRight() && g.getY() + 14 <= q.y && q.y < g.getY() + 72)
            return group->members.back();
    }
    for (const int r : visibleRows)
    {
        if (r == dragged || ownGroup(r))
            continue;
        // The outer 14 pixels at top and bottom are left for insertion between rows. A row at y
        // 100 with height 60 is a target from 114 to 145; one of 28 pixels or less is never a
        // target here.
        const auto b = rows[static_cast<std::size_t>(r)]->getBounds();
        if (b.getX() <= q.x && q.x < b.getRight() && b.getY() + 14 <= q.y &&
            q.y < b.getY() + 14 + std::max(b.getHeight() - 28, 0))
            return r;
    }
    return -1;
}

bool ArticulationPanel::isOutsideOwnGroup(const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    if (isGroup(groups, source) || onDropOutOfGroup == nullptr || !visibleListArea().contains(details.localPosition))
        return false;
    const int dragged = indexOfDragSource(source);
    if (dragged < 0 || groupContaining(dragged) == nullptr)
        return false;
    const auto q = content.getLocalPoint(this, details.localPosition);
    // Being inside another group's frame also counts as not outside, so the drop leaves the group
    // only in the space between all frames.
    return std::none_of(groups.begin(), groups.end(),
                        [q](const auto& group) { return group->getBounds().contains(q); });
}

int ArticulationPanel::findInsertionIndex(const SourceDetails& details)
{
    // Besides returning the index, this method sets dropLineY, in content coordinates. Callers
    // that need the previous line must save it first.
    dropLineY = -1;
    auto* source = details.sourceComponent.get();
    const bool wholeGroup = isGroup(groups, source);
    if (!visibleListArea().contains(details.localPosition) || !isInterestedInDragSource(details) ||
        findDropTargetRow(details) >= 0)
        return -1;
    const int f = content.getLocalPoint(this, details.localPosition).y;
    const int dragged = indexOfDragSource(source);
    int result = -1;

    if (!wholeGroup && !isOutsideOwnGroup(details))
    {
        // The upper half of a row inserts before it, the lower half and the 4 pixels below insert
        // after it. Anything lower is judged against the next row, and past the last row the end
        // is used.
        for (std::size_t v = 0; v < visibleRows.size(); ++v)
        {
            const int r = visibleRows[v];
            const auto b = rows[static_cast<std::size_t>(r)]->getBounds();
            if (f < b.getY() + b.getHeight() / 2)
            {
                dropLineY = b.getY();
                result = r;
                break;
            }
            dropLineY = b.getBottom() + 4;
            if (f < b.getBottom() + 4 || v + 1 == visibleRows.size())
            {
                result = r + 1;
                break;
            }
        }
        // Indexes are counted with the dragged row still in place, so for row 2 both 2 and 3 mean
        // no move and give no indicator.
        if (result == dragged || result == dragged + 1)
            result = dropLineY = -1;
        return result;
    }

    // From here a group counts as one item, listed by its first member, so nothing is inserted
    // into the middle of it. With rows 0 to 5 and a group of 1, 2 and 3, the items are 0, 1, 4 and
    // 5.
    std::vector<int> items;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    {
        const auto* group = groupContaining(i);
        if (group == nullptr || group->members.front() == i)
            items.push_back(i);
    }
    for (std::size_t k = 0; k < items.size(); ++k)
    {
        const int c = items[k];
        juce::Component* item = groupContaining(c);
        if (item == nullptr)
            item = rows[static_cast<std::size_t>(c)].get();
        const auto b = item->getBounds();
        if (f < b.getY() + b.getHeight() / 2)
        {
            dropLineY = b.getY() - 4;
            result = c;
            break;
        }
        // Inserting after an item means before the next item, not at c + 1: below the group of 1,
        // 2 and 3 the result is 4.
        const int next = k + 1 < items.size() ? items[k + 1] : static_cast<int>(rows.size());
        dropLineY = b.getBottom() + 4;
        if (f < b.getBottom() + 4 || k + 1 == items.size())
        {
            result = next;
            break;
        }
    }
    // For a whole group the unchanged positions are its own first index and that of the following
    // item, here 1 and 4. A single row leaving its group is not checked, because leaving is a
    // change even at the same index.
    if (wholeGroup && result >= 0)
    {
        const auto draggedItem = std::find(items.begin(), items.end(), dragged);
        const int following = draggedItem != items.end() && draggedItem + 1 != items.end()
                                  ? *(draggedItem + 1)
                                  : static_cast<int>(rows.size());
        if (result == dragged || result == following)
            result = dropLineY = -1;
    }
    if (result < 0)
        dropLineY = -1;
    return result;
}

void ArticulationPanel::updateDropIndicator(const SourceDetails& details)
{
    const int oldLine = dropLineY;
    const int target = findDropTargetRow(details);
    const int insertion = findInsertionIndex(details);
    // The line is compared too, since one index can have two lines: below row r it lies 4 pixels
    // under that row, above row r + 1 at that row's top edge.
    if (insertion == dropInsertIndex && target == dropTargetRow && dropLineY == oldLine)
        return;
    dropInsertIndex = insertion;
    dropTargetRow = target;
    const auto area = viewport.getBounds().getIntersection(getLocalBounds());
    if (!area.isEmpty())
        repaint(area);
}

void ArticulationPanel::itemDragEnter(const SourceDetails& details)
{
    updateDropIndicator(details);
}

void ArticulationPanel::itemDragMove(const SourceDetails& details)
{
    updateDropIndicator(details);
}

void ArticulationPanel::itemDragExit(const SourceDetails&)
{
    clearDropIndicator();
}

void ArticulationPanel::itemDropped(const SourceDetails& details)
{
    const int target = findDropTargetRow(details);
    const int insertion = findInsertionIndex(details);
    const bool outside = isOutsideOwnGroup(details);
    // Everything is computed and the callbacks are copied before any of them runs, so a callback
    // may rebuild the list or replace a callback. No panel member is used after the call.
    auto inGroup = onDropInGroup;
    auto inList = onDropInList;
    auto outOfGroup = onDropOutOfGroup;
    clearDropIndicator();
    if (target >= 0 && inGroup != nullptr)
        inGroup(details, target);
    else if (insertion >= 0 && outside)
    {
        if (outOfGroup != nullptr)
            outOfGroup(details, insertion);
        else if (inList != nullptr)
            inList(details, insertion);
    }
    else if (insertion >= 0 && inList != nullptr)
        inList(details, insertion);
}

bool ArticulationPanel::updateDragHover(const SourceDetails& details, juce::Point<int> screenPosition)
{
    // A null source makes JUCE treat the point as a screen position. The details are then rebuilt
    // around the local point, as the hit tests expect panel coordinates.
    const auto p = getLocalPoint(nullptr, screenPosition);
    SourceDetails here(details.description, details.sourceComponent.get(), p);
    if (!visibleListArea().contains(p) || !isInterestedInDragSource(here))
    {
        clearDropIndicator();
        return false;
    }
    const auto before = viewport.getViewPosition();
    const auto q = viewport.getLocalPoint(this, p);
    viewport.autoScroll(q.x, q.y, 32, 12);
    const bool scrolled = viewport.getViewPosition() != before;
    // Scrolling moves other rows under a still pointer, so the target is worked out after it.
    updateDropIndicator(here);
    // The stored line is in content coordinates and may be unchanged, yet it now belongs at
    // another height on the panel, so a scroll needs its own repaint.
    if (scrolled)
        repaint(viewport.getBounds().getIntersection(getLocalBounds()));
    return scrolled;
}

void ArticulationPanel::paintOverChildren(juce::Graphics& g)
{
    if ((dropInsertIndex < 0 && dropTargetRow < 0) || rows.empty() || viewport.getViewHeight() < 4)
        return;
    g.saveState();
    g.reduceClipRegion(viewport.getX(), viewport.getY(), std::max(viewport.getViewWidth(), 0),
                       viewport.getViewHeight());
    if (dropTargetRow >= 0 && dropTargetRow < static_cast<int>(rows.size()))
    {
        // A target inside a group highlights the whole frame, not the single member.
        juce::Component* item = groupContaining(dropTargetRow);
        if (item == nullptr)
            item = rows[static_cast<std::size_t>(dropTargetRow)].get();
        const auto b = getLocalArea(&content, item->getBounds());
        const auto box = juce::Rectangle<int>(b.getX() + 1, b.getY() + 1, std::max(b.getWidth() - 2, 0),
                                              std::max(b.getHeight() - 2, 0))
                             .toFloat();
        g.setColour(StudioPalette::accent.withAlpha(static_cast<juce::uint8>(0x17)));
        g.fillRoundedRectangle(box, 4.0f);
        g.setColour(StudioPalette::accent);
        g.drawRoundedRectangle(box, 4.0f, 2.0f);
    }
    else if (dropLineY >= 0)
    {
        const auto p = getLocalPoint(&content, juce::Point<int>(16, dropLineY));
        // An insertion line just beyond the visible part is held at its edge: with the viewport at
        // y 100 and 300 high, y stays between 102 and 398. The inner max keeps the upper bound
        // from falling below the lower one, which std::clamp requires.
        const int y = std::clamp(p.y, viewport.getY() + 2,
                                 std::max(viewport.getY() + 2, viewport.getY() + viewport.getViewHeight() - 2));
        g.setColour(StudioPalette::accent);
        g.fillRoundedRectangle(static_cast<float>(p.x), static_cast<float>(y) - 1.5f,
                               static_cast<float>(getWidth() - 32), 3.0f, 1.5f);
    }
    g.restoreState();
}

void ArticulationPanel::clearDropIndicator()
{
    // The early return avoids repainting on every hover call while nothing is shown.
    if (dropInsertIndex < 0 && dropTargetRow < 0)
        return;
    dropInsertIndex = dropLineY = dropTargetRow = -1;
    repaint(viewport.getBounds().getIntersection(getLocalBounds()));
}
