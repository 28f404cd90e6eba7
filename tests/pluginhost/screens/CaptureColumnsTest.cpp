#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "pluginhost/screens/CaptureColumns.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost::capturetable;

namespace
{
// Two fixed columns around two flexible ones.
Columns sampleColumns()
{
    return Columns({{20, 20, false, 8}, {64, 44, false, 4}, {0, 140, true, 8}, {0, 140, true, 8}, {80, 40, false, 4}});
}

std::vector<int> widths(const std::vector<juce::Rectangle<int>>& rectangles)
{
    std::vector<int> result;
    for (const auto& r : rectangles)
        result.push_back(r.getWidth());
    return result;
}
} // namespace

TEST(CaptureColumns, LayoutSharesTheFreeWidthAndNeverSqueezesBelowMinimums)
{
    auto columns = sampleColumns();
    // Fixed 164, gaps 24, free 1000 - 8 - 164 - 24 = 804: 402 each.
    struct Case
    {
        int width;
        std::vector<int> userWidths;
        std::vector<bool> visible;
        std::vector<int> expected;
    } cases[] = {
        {1000, {0, 0, 0, 0, 0}, {true, true, true, true, true}, {20, 64, 402, 402, 80}},
        {1001, {0, 0, 0, 0, 0}, {true, true, true, true, true}, {20, 64, 402, 403, 80}},    // the last takes the rest
        {300, {0, 0, 0, 0, 0}, {true, true, true, true, true}, {20, 44, 140, 140, 40}},     // fixed ones give way
        {446, {0, 0, 0, 0, 0}, {true, true, true, true, true}, {20, 54, 140, 140, 60}},     // each by its share
        {300, {0, 70, 0, 0, 0}, {true, true, true, true, true}, {20, 70, 140, 140, 40}},    // a resized one stays
        {1000, {0, 10, 300, 0, 0}, {true, true, true, true, true}, {20, 44, 300, 524, 80}}, // resized
        {1000, {0, 0, 0, 0, 0}, {true, false, true, true, true}, {20, 0, 437, 437, 80}},    // hidden: no gap
    };
    for (const auto& c : cases)
    {
        columns.userWidths = c.userWidths;
        columns.visible = c.visible;
        const auto laidOut = columns.layout({0, 10, c.width, 40});
        EXPECT_EQ(widths(laidOut), c.expected) << c.width;
        int x = 4;
        for (std::size_t i = 0; i < laidOut.size(); ++i)
        {
            if (!c.visible[i])
            {
                EXPECT_EQ(laidOut[i], juce::Rectangle<int>());
                continue;
            }
            EXPECT_EQ(laidOut[i].getX(), x);
            EXPECT_EQ(laidOut[i].getY(), 10);
            x += laidOut[i].getWidth() + 6;
        }
    }
    columns = sampleColumns();
    EXPECT_EQ(columns.minimumTotalWidth(), 8 + 20 + 64 + 140 + 140 + 80 + 4 * 6);
    // At the minimum width nothing is squeezed.
    EXPECT_EQ(columns.layout({0, 0, columns.minimumTotalWidth(), 40}).back().getRight(),
              columns.minimumTotalWidth() - 4);
    // Narrower, the fixed columns give way down to their minimums, and no further.
    EXPECT_EQ(columns.narrowestTotalWidth(), 8 + 20 + 44 + 140 + 140 + 40 + 4 * 6);
    for (const int width : {columns.narrowestTotalWidth(), 100})
        EXPECT_EQ(widths(columns.layout({0, 0, width, 40})), (std::vector<int>{20, 44, 140, 140, 40})) << width;
    columns.visible.assign(5, false);
    EXPECT_EQ(columns.minimumTotalWidth(), 8);
    EXPECT_EQ(columns.narrowestTotalWidth(), 8);
}

TEST(CaptureColumns, DividersResizeByDragAndResetByDoubleClick)
{
    auto columns = sampleColumns();
    ResizableHeader header(columns);
    int resizes = 0;
    header.onColumnsResized = [&]
    {
        ++resizes;
        header.repaint();
    };
    test::ShownComponent shown(header, 1000, 28);
    header.setBounds(0, 0, 1000, 28);

    // The divider lies 3 pixels past the next column's left edge; the last one ends the row.
    const auto dividerOf = [&](int column)
    {
        const auto laidOut = columns.layout(header.getLocalBounds());
        return columns.dividerPosition(laidOut, column);
    };
    const int share = (header.getWidth() - 8 - 164 - 24) / 2;
    int divider = dividerOf(2);
    EXPECT_EQ(divider, 4 + 20 + 6 + 64 + 6 + share + 9);
    EXPECT_EQ(header.dividerAt(divider + 5), std::optional<int>(2));
    EXPECT_EQ(header.dividerAt(divider - 5), std::optional<int>(2));
    EXPECT_EQ(header.dividerAt(divider + 6), std::nullopt);
    EXPECT_EQ(header.dividerAt(header.getWidth() - 8), std::optional<int>(4));

    // A press 6 pixels away resizes nothing.
    test::dragFrom(header, {divider + 6, 14}, {divider + 60, 14});
    EXPECT_EQ(resizes, 0);

    // A drag to the right makes the flexible column fixed at the dragged width.
    test::dragFrom(header, {divider + 5, 14}, {divider + 105, 14});
    EXPECT_GT(resizes, 0);
    EXPECT_EQ(columns.userWidths[2], share + 100);

    // Far to the left it stops at the minimum; there is no maximum to the right.
    test::dragFrom(header, {dividerOf(2), 14}, {0, 14});
    EXPECT_EQ(columns.userWidths[2], 140);
    divider = dividerOf(2);
    test::dragFrom(header, {divider, 14}, {header.getWidth() - 20, 14}, 8);
    EXPECT_EQ(columns.userWidths[2], 140 + header.getWidth() - 20 - divider);
    EXPECT_GT(columns.minimumTotalWidth(), header.getWidth());

    // A double click on the divider returns the column to sharing.
    columns.userWidths[2] = 300;
    test::doubleClickAt(header, {dividerOf(2) - 2, 14});
    EXPECT_EQ(columns.userWidths[2], 0);
}
