/*
 * Shows one sound's share of a 0 to 100 controller range as a track with two thumbs, and keeps the
 * ranges within a group joined up. Mouse, keyboard and accessibility input on a thumb end in
 * onLimitChange, which the row passes to controllerLimitChanged(). That moves the boundary in the
 * panel's entries, and refreshRangeBars() then copies the entries back into the rows, bars and
 * labels. A thumb therefore never sets its own limit. Steps during a drag are uncommitted, and
 * only committed changes reach onControllerRangeChanged.
 */
#include "kiteditor/ControllerRange.h"

#include <algorithm>
#include <cmath>

#include "kitdocument/ControllerRanges.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"

namespace
{
// Lets assistive technology read and set a thumb as a number from 0 to 100. A new value takes the
// same committed route as a key press, and a disabled thumb is read-only.
class ThumbValue : public juce::AccessibilityRangedNumericValueInterface
{
public:
    explicit ThumbValue(ControllerRange::Thumb& t) : thumb(t) {}

    bool isReadOnly() const override { return !thumb.enabledWithParents(); }
    double getCurrentValue() const override { return thumb.limit(); }
    void setValue(double value) override
    {
        if (!thumb.enabledWithParents())
            return;
        if (auto callback = thumb.owner.onLimitChange)
            callback(thumb.isLower, juce::roundToInt(value), true);
    }
    AccessibleValueRange getRange() const override { return {{0.0, 100.0}, 1.0}; }

private:
    ControllerRange::Thumb& thumb;
};
} // namespace

ControllerRange::Thumb::Thumb(ControllerRange& range, bool lower) : owner(range), isLower(lower)
{
    setWantsKeyboardFocus(true);
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

// Reads the bar's current value instead of a copy, so during a drag it gives what the panel
// settled on and not what was asked for.
int ControllerRange::Thumb::limit() const
{
    return isLower ? owner.lowerLimit : owner.upperLimit;
}

bool ControllerRange::Thumb::enabledWithParents() const
{
    return isEnabled(); // false when this or a parent is disabled
}

void ControllerRange::Thumb::mouseDown(const juce::MouseEvent& event)
{
    if (!enabledWithParents() || !event.mods.isLeftButtonDown())
        return;
    grabKeyboardFocus();
    toFront(false);
    dragging = true;
    moved = false;
    pressPosition = event.position;
    // Remembers how far from the thumb's centre it was grabbed, so it does not jump on the first
    // move. A press at x = 12 on the 18 pixel thumb gives 3.
    grabOffset = event.getPosition().x - getWidth() / 2;
}

void ControllerRange::Thumb::mouseDrag(const juce::MouseEvent& event)
{
    if (!dragging || !enabledWithParents())
        return;
    const int old = limit();
    if (auto callback = owner.onLimitChange)
    {
        // The position is taken relative to the bar, because the thumb itself moves during the
        // drag. With a travel of 200, x = 112 and an offset of 3, the value is (112 - 3 - 9) * 100
        // / 200 = 50. Past the ends of the track it can fall outside 0 to 100.
        const float x = event.getEventRelativeTo(&owner).position.x;
        const int value =
            juce::roundToInt((x - static_cast<float>(grabOffset) - 9.0f) * 100.0f / static_cast<float>(owner.travel()));
        callback(isLower, value, false);
    }
    // The thumb may follow the pointer so closely that its position inside the thumb hardly
    // changes, so a changed limit counts as movement too.
    moved = moved || limit() != old || juce::roundToInt(event.position.getDistanceFrom(pressPosition)) > 0;
}

// Commits the limit the drag arrived at, not the pointer's position. A press without movement
// commits nothing.
void ControllerRange::Thumb::mouseUp(const juce::MouseEvent&)
{
    if (!dragging)
        return;
    dragging = false;
    if (moved)
        if (auto callback = owner.onLimitChange)
            callback(isLower, limit(), true);
}

// Splits overlapping thumbs at the midpoint between their centres, so the one in front cannot take
// all the presses. If both start at x = 50, both centres are at 59: a press at 58 goes to the
// lower thumb and one at 59 to the upper.
bool ControllerRange::Thumb::hitTest(int x, int y)
{
    if (!getLocalBounds().contains(x, y))
        return false;
    const auto& lower = owner.lowerThumb;
    const auto& upper = owner.upperThumb;
    const double middle = ((lower.getX() + lower.getWidth() / 2) + (upper.getX() + upper.getWidth() / 2)) * 0.5;
    const double p = getX() + x;
    return isLower ? middle > p : middle <= p;
}

void ControllerRange::Thumb::paint(juce::Graphics& g)
{
    const bool enabled = enabledWithParents();
    const bool highlighted = enabled && (isMouseButtonDown() || hasKeyboardFocus(false));
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    StudioControls::drawSliderThumb(g, enabled ? StudioPalette::textSecondary : StudioPalette::inactive, highlighted,
                                    {(w - 8.0f) / 2.0f, (h - 16.0f) / 2.0f, 8.0f, 16.0f});
}

// Every handled key commits at once. Arrows move by 1, or by 10 with Shift, and the sum is passed
// on unclamped, so 95 plus 10 asks for 105. Other keys return false and stay available to the
// parents.
bool ControllerRange::Thumb::keyPressed(const juce::KeyPress& key)
{
    if (!enabledWithParents())
        return false;
    const int v = limit();
    const int step = key.getModifiers().isShiftDown() ? 10 : 1;
    const int code = key.getKeyCode();
    int value = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        value = v + step;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        value = v - step;
    else if (code == juce::KeyPress::homeKey)
        value = 0;
    else if (code == juce::KeyPress::endKey)
        value = 100;
    else
        return false;
    if (auto callback = owner.onLimitChange)
        callback(isLower, value, true);
    return true;
}

void ControllerRange::Thumb::focusGained(FocusChangeType)
{
    repaint();
}

void ControllerRange::Thumb::focusLost(FocusChangeType)
{
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> ControllerRange::Thumb::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::slider, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{std::make_unique<ThumbValue>(*this)});
}

ControllerRange::ControllerRange()
{
    addAndMakeVisible(lowerThumb);
    addAndMakeVisible(upperThumb);
}

// The 18 is the thumb's width. Because the result is at least 1, the division in
// Thumb::mouseDrag() never meets zero.
int ControllerRange::travel() const
{
    return getWidth() >= 20 ? getWidth() - 18 : 1;
}

// The inverse of the formula in Thumb::mouseDrag(): with a travel of 200, a limit of 33 puts the
// thumb's left edge at 66 and its centre at 75.
void ControllerRange::placeThumbs()
{
    const auto u = static_cast<double>(travel());
    lowerThumb.setBounds(juce::roundToInt(u * lowerLimit / 100.0), 0, 18, getHeight());
    upperThumb.setBounds(juce::roundToInt(u * upperLimit / 100.0), 0, 18, getHeight());
}

// The track starts at x = 9, where a thumb's centre lies for limit 0. With a track of 200, limits
// 25 and 75 fill 100 pixels from x = 59. The corners shrink with a short track, and below 6 pixels
// the outline is left out.
void ControllerRange::paint(juce::Graphics& g)
{
    const auto t = static_cast<float>(std::max(getWidth() - 18, 0));
    const float e = std::min(6.0f, t);
    const float c = std::min(e / 3.0f, 4.0f);
    const float y0 = static_cast<float>(getHeight() - 6) / 2.0f;
    g.setColour(StudioPalette::inputBackground);
    g.fillRoundedRectangle(9.0f, y0, t, 6.0f, c);
    if (e >= 6.0f)
    {
        g.setColour(StudioPalette::windowBackground);
        g.drawRoundedRectangle(9.5f, y0 + 0.5f, std::max(t - 1.0f, 0.0f), 5.0f, c, 1.0f);
    }
    g.setColour(StudioPalette::windowBackground);
    g.fillRoundedRectangle(9.0f + static_cast<float>(lowerLimit) * t / 100.0f, y0,
                           std::max(static_cast<float>(upperLimit - lowerLimit) * t / 100.0f, 0.0f), 6.0f, 2.0f);
}

void ControllerRange::resized()
{
    placeThumbs();
}

// Moves the boundary between two neighbouring sounds of a group. Boundary k lies between members k
// - 1 and k: in {4, 5, 6}, the lower limit of 5 is boundary 1 and its upper limit is boundary 2.
// The group's outer edges, 0 and the member count, are fixed, so requests for them end here.
void ArticulationPanel::controllerLimitChanged(std::uint64_t requestRevision, int index, bool lowerLimitMoved,
                                               int value, bool commit)
{
    if (!accepts(requestRevision, index))
        return;
    auto* group = groupContaining(index);
    if (group == nullptr)
        return;
    const auto& members = group->members;
    auto k = static_cast<std::size_t>(std::find(members.begin(), members.end(), index) - members.begin());
    if (!lowerLimitMoved)
        ++k;
    if (k == 0 || k == members.size())
        return;

    // Works on copies of all groups' ranges, in the order of groups, so that an entry without a
    // range ends the request before anything has changed.
    std::vector<kitdocument::ControllerRangeList> lists;
    std::size_t position = 0;
    for (const auto& each : groups)
    {
        if (each.get() == group)
            position = lists.size();
        kitdocument::ControllerRangeList list;
        for (const auto member : each->members)
        {
            const auto& range = entries[static_cast<std::size_t>(member)].controllerRange;
            if (!range)
                return;
            list.push_back(*range);
        }
        lists.push_back(std::move(list));
    }

    const bool linked = toolbar->linkButton.getToggleState();
    // The call is given every group's list, so every list is copied back, not just that of the
    // group being edited.
    if (kitdocument::moveControllerBoundary(lists, position, k, value, linked))
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (std::size_t m = 0; m < groups[g]->members.size(); ++m)
                entries[static_cast<std::size_t>(groups[g]->members[m])].controllerRange = lists[g][m];

    // Runs even if the boundary was not moved, so a number typed into the label or a thumb's
    // position returns to the stored limit.
    refreshRangeBars();

    const auto& entry = entries[static_cast<std::size_t>(index)];
    // Reported whatever the move returned: on release after a drag, the earlier uncommitted steps
    // have usually set this value already.
    if (commit && entry.controllerRange)
        if (auto callback = onControllerRangeChanged)
            callback(index, entry.controllerRange->first, entry.controllerRange->second, lowerLimitMoved);
}

// Copies the entries' ranges into the rows, bars and labels, and first gives an entry without a
// range an equal share. Three sounds get 0 to 33, 33 to 67 and 67 to 100; adding d / 2 rounds to
// the nearest whole number, and neighbours share a boundary because both compute it the same way.
void ArticulationPanel::refreshRangeBars()
{
    for (const auto& group : groups)
    {
        const auto d = static_cast<int>(group->members.size());
        for (int f = 0; f < d; ++f)
        {
            const auto i = static_cast<std::size_t>(group->members[static_cast<std::size_t>(f)]);
            if (i >= entries.size() || i >= rows.size())
                continue;
            auto& entry = entries[i];
            auto range =
                entry.controllerRange.value_or(std::pair<int, int>{(d / 2 + 100 * f) / d, (d / 2 + 100 * f + 100) / d});
            if (f == d - 1)
                range.second = 100;
            // Stored back because controllerLimitChanged() gives up when an entry has no range.
            entry.controllerRange = range;

            auto& row = *rows[i];
            row.lowerLimit = range.first;
            row.upperLimit = range.second;
            row.firstInGroup = f == 0;
            auto& bar = row.rangeBar;
            bar.lowerLimit = range.first;
            bar.upperLimit = range.second;

            const bool first = f == 0;
            const bool last = f == d - 1;
            // The outer limits cannot move, so their thumbs are disabled; the mouse, key and
            // accessibility handlers all test for that.
            bar.lowerThumb.setEnabled(!first);
            bar.upperThumb.setEnabled(!last);
            bar.lowerThumb.setMouseCursor(first ? juce::MouseCursor::NormalCursor
                                                : juce::MouseCursor::LeftRightResizeCursor);
            bar.upperThumb.setMouseCursor(last ? juce::MouseCursor::NormalCursor
                                               : juce::MouseCursor::LeftRightResizeCursor);
            bar.lowerThumb.setName(first ? "Fixed lower controller limit: 0 percent" : "Lower controller limit");
            bar.lowerThumb.setTooltip(first ? "The first sound always starts at 0%"
                                            : "Lower controller limit. Also changes the previous sound's upper limit.");
            bar.upperThumb.setName(last ? "Fixed upper controller limit: 100 percent" : "Upper controller limit");
            bar.upperThumb.setTooltip(last ? "The last sound always ends at 100%"
                                           : "Upper controller limit. Also changes the next sound's lower limit.");
            // Called directly, since new limits do not change the bar's size and so do not lead to
            // resized().
            bar.placeThumbs();
            bar.repaint();

            auto& label = row.upperLimitLabel;
            if (last)
            {
                // Closes an open editor and discards its text, since this limit can no longer be
                // edited.
                label.hideEditor(true);
                label.setEditable(false, false, false);
                label.setWantsKeyboardFocus(false);
                label.setTooltip("The last sound always ends at 100%");
                label.setColour(juce::Label::textColourId, StudioPalette::textMuted);
            }
            else
            {
                // Restores what the other branch turned off, for a row that used to be last in its
                // group.
                label.setEditable(true, true, false);
                label.setWantsKeyboardFocus(true);
                label.setTooltip("Upper controller limit");
                label.setColour(juce::Label::textColourId, StudioPalette::textSecondary);
            }
            // Sent without notification, because onTextChange would otherwise commit the limit
            // again and lead back here.
            label.setText(juce::String(range.second) + "%", juce::dontSendNotification);
            row.repaint();
        }
        group->repaint();
    }
}
