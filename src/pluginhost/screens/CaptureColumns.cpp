/*
 * Works out the pixel widths of a table's columns and lets the mouse change them on the header.
 * The layout is not cached: hit tests, presses and paints each recompute it from the shapes, the
 * user widths and the visibility flags. The header holds a reference to the column model, writes a
 * dragged or reset width into it and then calls onColumnsResized, so that whoever draws the rows
 * can lay them out again from the same model.
 */
#include "pluginhost/screens/CaptureColumns.h"

#include <algorithm>

#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost::capturetable
{
namespace
{
// Left free at both ends of a row, so each width calculation subtracts or adds it twice.
constexpr int rowInset = 4;
constexpr int columnGap = 6;
} // namespace

// Only visible, unresized, fixed columns give way, each in proportion to its width above the
// minimum. Widths 100 and 60 with minimums 40 and 30 have a slack of 90; with 129 available the
// cut is 31, the shares round down to 20 and 10, and the last pixel comes from the first column,
// giving 79 and 50.
void Columns::squeezeFixedColumns(std::vector<int>& widths, int available) const
{
    int total = 0;
    int slack = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i)
    {
        if (!visible[i])
            continue;
        total += widths[i];
        if (userWidths[i] <= 0 && !shapes[i].flexible)
            slack += widths[i] - shapes[i].minimumWidth;
    }
    // Capping the cut at the slack keeps every column at or above its minimum, even if the row
    // then stays too wide. A positive cut also means a positive slack, which the division below
    // relies on.
    const int cut = std::min(total - available, slack);
    if (cut <= 0)
        return;
    int taken = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (visible[i] && userWidths[i] <= 0 && !shapes[i].flexible)
        {
            const int share = (widths[i] - shapes[i].minimumWidth) * cut / slack;
            widths[i] -= share;
            taken += share;
        }
    // What the rounding left is taken a pixel at a time from the columns that still can give.
    for (std::size_t i = 0; taken < cut && i < shapes.size(); ++i)
        if (visible[i] && userWidths[i] <= 0 && !shapes[i].flexible && widths[i] > shapes[i].minimumWidth)
        {
            // One pass is enough: rounding down loses less than a pixel per column with slack, and
            // when the cut is smaller than the slack each of those columns still has at least one
            // pixel to give.
            --widths[i];
            ++taken;
        }
}

// Members are initialised in the order the struct declares them, so shapes must stay declared
// before the two vectors that are sized from it.
Columns::Columns(std::vector<ColumnShape> columnShapes)
    : shapes(std::move(columnShapes)), userWidths(shapes.size(), 0), visible(shapes.size(), true)
{
}

// Resized and fixed columns are measured first, flexible ones then divide the rest, and the
// squeeze comes last because only then is the full width known. In an area 209 wide, 201 remain
// inside the insets; one fixed column of 80 and two gaps leave 109, so two flexible columns get 54
// and 55.
std::vector<juce::Rectangle<int>> Columns::layout(juce::Rectangle<int> area) const
{
    const int count = static_cast<int>(shapes.size());
    std::vector<int> widths(shapes.size(), 0);
    std::vector<int> deferred;
    int sum = 0;
    int visibleCount = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!visible[i])
            continue;
        ++visibleCount;
        const auto& shape = shapes[i];
        // A user width takes precedence over the flexible flag, so a resized flexible column no
        // longer shares the remaining space.
        if (userWidths[i] > 0)
            widths[i] = std::max(userWidths[i], shape.minimumWidth);
        else if (shape.flexible)
        {
            deferred.push_back(i);
            continue;
        }
        else
            widths[i] = std::max(shape.preferredWidth, shape.minimumWidth);
        sum += widths[i];
    }

    if (!deferred.empty())
    {
        const int available = std::max(area.getWidth() - 2 * rowInset, 0);
        const int remaining = std::max(available - sum - columnGap * (std::max(visibleCount, 1) - 1), 0);
        const int share = remaining / static_cast<int>(deferred.size());
        int handedOut = 0;
        for (std::size_t k = 0; k < deferred.size(); ++k)
        {
            // The last flexible column takes what the integer division left over, so the shares
            // add up to exactly the remaining width.
            const int width = k + 1 == deferred.size() ? remaining - handedOut : share;
            handedOut += width;
            // Raising a share to its minimum can make the row too wide; the squeeze below then
            // takes the excess from the fixed columns.
            widths[deferred[k]] = std::max(width, shapes[deferred[k]].minimumWidth);
        }
    }

    // The squeeze adds up column widths alone, so the gaps are taken off the available width here.
    squeezeFixedColumns(widths,
                        std::max(area.getWidth() - 2 * rowInset, 0) - columnGap * std::max(visibleCount - 1, 0));

    std::vector<juce::Rectangle<int>> rectangles(shapes.size());
    int x = area.getX() + rowInset;
    const int height = std::max(area.getHeight(), 0);
    for (int i = 0; i < count; ++i)
    {
        if (!visible[i])
            continue;
        rectangles[i] = {x, area.getY(), widths[i], height};
        x += widths[i] + columnGap;
    }
    return rectangles;
}

int Columns::totalWidth(const std::function<int(std::size_t column)>& widthOf) const
{
    int total = 2 * rowInset;
    int visibleCount = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i)
    {
        if (!visible[i])
            continue;
        ++visibleCount;
        total += widthOf(i);
    }
    return total + columnGap * std::max(visibleCount - 1, 0);
}

// The width cases must stay in step with those in layout, with a flexible column counted at its
// minimum; otherwise this would no longer be the width where squeezing starts.
int Columns::minimumTotalWidth() const
{
    return totalWidth(
        [this](std::size_t i)
        {
            const auto& shape = shapes[i];
            if (userWidths[i] > 0)
                return std::max(userWidths[i], shape.minimumWidth);
            return shape.flexible ? shape.minimumWidth : std::max(shape.preferredWidth, shape.minimumWidth);
        });
}

int Columns::narrowestTotalWidth() const
{
    return totalWidth(
        [this](std::size_t i)
        { return userWidths[i] > 0 ? std::max(userWidths[i], shapes[i].minimumWidth) : shapes[i].minimumWidth; });
}

std::optional<int> Columns::nextVisible(int column) const
{
    for (int i = column + 1; i < static_cast<int>(shapes.size()); ++i)
        if (visible[i])
            return i;
    return std::nullopt;
}

int Columns::dividerPosition(const std::vector<juce::Rectangle<int>>& laidOut, int column) const
{
    if (const auto next = nextVisible(column))
        return laidOut[*next].getX() + columnGap / 2;
    return laidOut[column].getRight() - rowInset;
}

ResizableHeader::ResizableHeader(Columns& tableColumns) : columns(tableColumns) {}

ResizableHeader::~ResizableHeader() = default;

// A divider can be grabbed from up to five pixels on either side. Where two are in reach, the
// leftmost visible column wins.
std::optional<int> ResizableHeader::dividerAt(int x) const
{
    const auto laidOut = columns.layout({0, 0, getWidth(), getHeight()});
    for (int i = 0; i < static_cast<int>(columns.shapes.size()); ++i)
        if (columns.visible[i] && std::abs(columns.dividerPosition(laidOut, i) - x) < 6)
            return i;
    return std::nullopt;
}

void ResizableHeader::columnsResized()
{
    if (onColumnsResized)
        onColumnsResized();
}

void ResizableHeader::mouseMove(const juce::MouseEvent& event)
{
    guardGuiCallback("moving over a table header",
                     [&]
                     {
                         const auto divider = dividerAt(event.x);
                         setMouseCursor(divider ? juce::MouseCursor::LeftRightResizeCursor
                                                : juce::MouseCursor::NormalCursor);
                         // Compared with the old hover state before it is overwritten, so moving
                         // along the same divider causes no repaint.
                         const bool changed = divider.has_value() != hovering || (divider && *divider != hoverColumn);
                         hovering = divider.has_value();
                         if (divider)
                             hoverColumn = *divider;
                         if (changed)
                             repaint();
                     });
}

void ResizableHeader::mouseExit(const juce::MouseEvent&)
{
    if (hovering)
    {
        hovering = false;
        repaint();
    }
}

void ResizableHeader::mouseDown(const juce::MouseEvent& event)
{
    guardGuiCallback("pressing a table header",
                     [&]
                     {
                         const auto divider = dividerAt(event.x);
                         dragging = divider.has_value();
                         dragColumn = divider.value_or(-1);
                         if (!dragging)
                             return;
                         // Screen coordinates keep the drag distance independent of any movement
                         // of the header itself while its columns change.
                         dragStartScreenX = event.getScreenX();
                         const auto laidOut = columns.layout({0, 0, getWidth(), getHeight()});
                         // Taken from the layout because an automatic column has a user width of
                         // 0, which says nothing about the width on screen.
                         dragStartWidth = laidOut[static_cast<std::size_t>(dragColumn)].getWidth();
                         repaint();
                     });
}

void ResizableHeader::mouseDrag(const juce::MouseEvent& event)
{
    guardGuiCallback("resizing a table column",
                     [&]
                     {
                         if (!dragging || dragColumn < 0)
                             return;
                         const auto column = static_cast<std::size_t>(dragColumn);
                         // Each event applies the whole distance since the press, so rounding or
                         // the minimum never accumulates an error. A column that started at 80
                         // with a minimum of 40 stops at 40 when dragged 50 to the left, and grows
                         // again once the pointer comes back.
                         columns.userWidths[column] = std::max(dragStartWidth + (event.getScreenX() - dragStartScreenX),
                                                               columns.shapes[column].minimumWidth);
                         columnsResized();
                     });
}

void ResizableHeader::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    repaint();
}

void ResizableHeader::mouseDoubleClick(const juce::MouseEvent& event)
{
    guardGuiCallback("resetting a table column",
                     [&]
                     {
                         if (const auto divider = dividerAt(event.x))
                         {
                             // Zero hands the column back to automatic sizing, as a fixed or
                             // flexible column according to its shape.
                             columns.userWidths[static_cast<std::size_t>(*divider)] = 0;
                             columnsResized();
                         }
                     });
}

void ResizableHeader::paintCaptions(juce::Graphics&) {}

void ResizableHeader::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1d2127));
    if (getWidth() > 0)
    {
        g.setColour(juce::Colour(0xff343b45));
        g.fillRect(0, getHeight() - 1, getWidth(), 1);
    }
    // Captions are painted before the dividers, so a long caption cannot cover a divider line.
    paintCaptions(g);
    const auto laidOut = columns.layout(getLocalBounds());
    for (int i = 0; i < static_cast<int>(columns.shapes.size()); ++i)
    {
        if (!columns.visible[i])
            continue;
        // During a drag the highlight stays on the dragged column, whatever divider the pointer
        // passes over.
        const bool highlighted = dragging ? i == dragColumn : (hovering && i == hoverColumn);
        g.setColour(juce::Colour(highlighted ? 0xff8e9399 : 0xff343b45));
        g.fillRect(columns.dividerPosition(laidOut, i), 8, 1, getHeight() - 16);
    }
}
} // namespace kovani::pluginhost::capturetable
