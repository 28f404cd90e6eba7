/*
 * Reorders the table's rows by dragging their grips. A press only arms the drag, enough movement
 * starts it, a timer scrolls near the edges, and the release posts the actual move as a later
 * message. The move then shifts outputs and rows alike and reports the change. Two counters guard
 * the steps between: rebuildGeneration changes when rows are rebuilt or moved,
 * interactionGeneration whenever a drag is cancelled, and a step holding an outdated number does
 * nothing.
 */
#include "pluginhost/screens/PluginOutputMappingComponent.h"

#include <algorithm>
#include <cmath>

#include "pluginhost/engine/OutputMappingRows.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
namespace
{
const juce::Colour accent(0xff3388ff);
}

PluginOutputMappingComponent::DragGrip::DragGrip(PluginOutputMappingComponent& owner, int index, int busIndex)
    : rowIndex(index), table(owner)
{
    setComponentID("output-bus-drag-" + juce::String(busIndex));
    setTitle("Reorder output bus");
    setTooltip("Drag to reorder this output bus.");
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
}

void PluginOutputMappingComponent::DragGrip::mouseEnter(const juce::MouseEvent&)
{
    repaint();
}

void PluginOutputMappingComponent::DragGrip::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

void PluginOutputMappingComponent::DragGrip::mouseDown(const juce::MouseEvent& event)
{
    guardGuiCallback("pressing a row grip", [&] { table.gripPressed(*this, event); });
}

void PluginOutputMappingComponent::DragGrip::mouseDrag(const juce::MouseEvent& event)
{
    guardGuiCallback("dragging an output row", [&] { table.gripDragged(event); });
}

void PluginOutputMappingComponent::DragGrip::mouseUp(const juce::MouseEvent& event)
{
    guardGuiCallback("dropping an output row", [&] { table.gripReleased(event); });
}

void PluginOutputMappingComponent::DragGrip::paint(juce::Graphics& g)
{
    const bool active = isMouseOverOrDragging();
    auto colour = juce::Colour(active ? 0xffe3e7ed : 0xffc9cdd4);
    if (!isEnabled())
        colour = capturetable::scaledAlpha(colour, 0.4f);
    g.setColour(colour);
    const auto centre = getLocalBounds().toFloat().getCentre();
    // Six dots in two columns of three; the 1.0f is the radius, as fillEllipse wants the top left
    // corner.
    for (const float dx : {-2.5f, 2.5f})
        for (const float dy : {-5.0f, 0.0f, 5.0f})
            g.fillEllipse(centre.x + dx - 1.0f, centre.y + dy - 1.0f, 2.0f, 2.0f);
}

juce::Rectangle<int> PluginOutputMappingComponent::viewportArea() const
{
    // Leaves out the scroll bars, so a pointer over one of them is not over a drop place.
    return viewport->getBounds().withSize(viewport->getMaximumVisibleWidth(), viewport->getMaximumVisibleHeight());
}

void PluginOutputMappingComponent::cancelRowDrag()
{
    stopTimer();
    // Counts up even when no drag is running, which also makes a move that is posted but not yet
    // run go stale.
    ++interactionGeneration;
    const int previous = dragRow;
    dragRow = -1;
    dropIndex = -1;
    dragging = false;
    // The rows may have been replaced by fewer since the drag began, hence the range check.
    if (previous >= 0 && previous < static_cast<int>(rows.size()))
        rows[static_cast<std::size_t>(previous)]->repaint();
    repaint();
}

void PluginOutputMappingComponent::gripPressed(DragGrip& grip, const juce::MouseEvent& event)
{
    cancelRowDrag();
    const auto visible = visibleRowIndices();
    const bool gripVisible =
        std::find(visible.begin(), visible.end(), static_cast<std::size_t>(grip.rowIndex)) != visible.end();
    if (!editingEnabled || visible.size() < 2 || !gripVisible || !event.mods.isLeftButtonDown())
        return;

    // Names typed so far belong to the rows they were typed in, whatever moves.
    const juce::Component::SafePointer<PluginOutputMappingComponent> alive(this);
    // Read after cancelRowDrag, which changes the interaction number itself.
    const auto rebuild = rebuildGeneration;
    const auto interaction = interactionGeneration;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        rows[i]->syncTrackName();
        // If taking a name deletes the table, rebuilds the rows or cancels the interaction, the
        // loop must stop before touching rows again. The pointer is tested first because the other
        // tests read members.
        if (alive == nullptr || !editingEnabled || rebuild != rebuildGeneration || interaction != interactionGeneration)
            return;
    }
    dragStartGeneration = rebuildGeneration;
    // Armed only: dragging stays false until gripDragged has seen enough movement.
    dragRow = grip.rowIndex;
    // Kept in table coordinates, because the grip itself moves when the content scrolls.
    lastDragPosition = event.getEventRelativeTo(this).getPosition();
}

void PluginOutputMappingComponent::gripDragged(const juce::MouseEvent& event)
{
    if (!editingEnabled || dragRow < 0 || dragStartGeneration != rebuildGeneration || !event.mods.isLeftButtonDown())
    {
        cancelRowDrag();
        return;
    }
    lastDragPosition = event.getEventRelativeTo(this).getPosition();
    if (!dragging)
    {
        // 4 pixels of movement still count as a press, 5 start the drag.
        if (std::lround(event.getDistanceFromDragStart()) < 5)
            return;
        dragging = true;
        rows[static_cast<std::size_t>(dragRow)]->repaint();
        // Mouse events stop while the pointer rests; the 30 ms timer keeps the table scrolling.
        startTimer(30);
    }
    updateDropTarget();
}

void PluginOutputMappingComponent::updateDropTarget()
{
    const int old = dropIndex;
    // -1 means no drop place and remains if the pointer is outside, the row is filtered out or
    // rowDropSlot returns nothing.
    dropIndex = -1;
    if (dragging && viewportArea().contains(lastDragPosition))
    {
        const auto visible = visibleRowIndices();
        const auto found = std::find(visible.begin(), visible.end(), static_cast<std::size_t>(dragRow));
        if (found != visible.end())
        {
            const int position = static_cast<int>(found - visible.begin());
            // Converting to content coordinates takes scrolling into account: 20 pixels below the
            // viewport's top, with the content scrolled by 80, gives 100.
            const int y = content.getLocalPoint(this, lastDragPosition).y;
            if (const auto slot = rowDropSlot(y, shownRowHeight, static_cast<int>(visible.size()), position))
                dropIndex = *slot;
        }
    }
    if (dropIndex != old)
        repaint(viewport->getBounds());
}

void PluginOutputMappingComponent::timerCallback()
{
    guardGuiCallback("scrolling during a row drag",
                     [this]
                     {
                         if (!editingEnabled || !dragging || dragStartGeneration != rebuildGeneration)
                         {
                             cancelRowDrag();
                             return;
                         }
                         const auto area = viewportArea();
                         if (!area.contains(lastDragPosition))
                             return;
                         const auto inViewport = lastDragPosition - viewport->getPosition();
                         // The middle of the width replaces the pointer's x, so a pointer near a
                         // side edge does not scroll sideways. Scrolling starts within 24 pixels
                         // of the top or bottom, by at most 12 pixels a step.
                         if (viewport->autoScroll(area.getWidth() / 2, inViewport.y, 24, 12))
                         {
                             updateDropTarget();
                             // The drop line moves on screen with the content even when its slot
                             // stays the same.
                             repaint(viewport->getBounds());
                         }
                     });
}

void PluginOutputMappingComponent::gripReleased(const juce::MouseEvent& event)
{
    if (!editingEnabled || dragRow < 0 || dragStartGeneration != rebuildGeneration)
    {
        cancelRowDrag();
        return;
    }
    lastDragPosition = event.getEventRelativeTo(this).getPosition();
    updateDropTarget();
    // Copied before cancelRowDrag resets them.
    const int row = dragRow;
    const int slot = dropIndex;
    const auto rebuild = rebuildGeneration;
    cancelRowDrag();
    // Has to be read after cancelRowDrag; the number from before would make finishRowDrag refuse
    // the move.
    const auto interaction = interactionGeneration;
    if (slot < 0)
        return;
    juce::Component::SafePointer<PluginOutputMappingComponent> weak(this);
    // Posting lets the grip's mouse handler return before rows are rearranged. The table may be
    // gone by then, which the safe pointer detects.
    juce::MessageManager::callAsync(
        [weak, row, slot, rebuild, interaction]
        {
            if (auto* table = weak.getComponent())
                guardGuiCallback("moving an output row",
                                 [&] { table->finishRowDrag(row, slot, rebuild, interaction); });
        });
}

void PluginOutputMappingComponent::finishRowDrag(int row, int slot, std::uint64_t rebuild, std::uint64_t interaction)
{
    if (!editingEnabled || rebuild != rebuildGeneration || interaction != interactionGeneration)
        return;
    const auto visible = visibleRowIndices();
    const auto found = std::find(visible.begin(), visible.end(), static_cast<std::size_t>(row));
    if (found == visible.end())
        return;
    // Turns the row index into its place among the shown rows: with rows 0, 2 and 5 shown, row 2
    // has position 1.
    const int position = static_cast<int>(found - visible.begin());
    const auto target = rowMoveTarget(position, slot, static_cast<int>(visible.size()));
    if (!target)
        return;

    const auto viewPosition = viewport->getViewPosition();
    cancelRowDrag();
    ++rebuildGeneration;
    // Both lists get the same move, so rows[i] and mapping.outputs[i] still belong together.
    moveAmongVisible(mapping.outputs, visible, position, *target);
    moveAmongVisible(rows, visible, position, *target);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        // The outputs have changed places in memory while the rows still hold the old addresses,
        // so each row is pointed at its output again.
        rows[i]->reassign(mapping.outputs[i], static_cast<int>(i));
        // Bringing the rows to the front one by one makes the child order match the row order;
        // false leaves the keyboard focus alone.
        rows[i]->toFront(false);
    }
    layoutRows();
    viewport->setViewPosition(viewPosition);
    refreshValidation();
    // The owner hears of it last, when rows, layout and marks agree with the new order.
    if (onMappingChanged)
        onMappingChanged();
}

void PluginOutputMappingComponent::paintOverChildren(juce::Graphics& g)
{
    const auto area = viewportArea();
    if (!dragging || dropIndex < 0 || area.getWidth() <= 3 || area.getHeight() <= 3)
        return;
    // Slot 3 with rows of 40 lies at 120 in the content, or 40 below the viewport's top when
    // scrolled by 80.
    const int py = getLocalPoint(&content, juce::Point<int>(0, dropIndex * shownRowHeight)).y;
    // Keeps the whole 2-pixel line inside the area for the first and last slots. The size check
    // above ensures that the lower bound does not exceed the upper one, which std::clamp requires.
    const int y = std::clamp(py - 1, area.getY() + 1, area.getY() + area.getHeight() - 3);
    g.reduceClipRegion(area);
    g.setColour(accent);
    g.fillRect(area.getX() + 1, y, area.getWidth() - 2, 2);
}
} // namespace kovani::pluginhost
