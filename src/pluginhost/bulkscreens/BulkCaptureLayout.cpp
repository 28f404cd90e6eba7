/*
 * Turns pixel widths into column widths for the capture screen, and a dragged divider back into
 * fractions. The width functions multiply a fraction by the usable width, which is the content
 * less 12 pixels for each divider; the drag functions divide by that same width, so a dragged size
 * comes back at the next layout. Each side keeps a margin of up to 220 pixels, which shrinks with
 * a narrow area. Nothing is remembered between calls.
 */
#include "pluginhost/bulkscreens/BulkCaptureLayout.h"

#include <algorithm>
#include <cmath>

namespace kovani::pluginhost::bulklayout
{
namespace
{
int roundToInt(double value)
{
    return static_cast<int>(std::lround(value));
}

// Below the minimum gives the minimum; otherwise the upper limit wins, even below the minimum.
int limit(int value, int minimum, int upper)
{
    return value < minimum ? minimum : std::min(value, upper);
}
} // namespace

int twoColumnNotesWidth(int contentWidth, std::optional<double> userFraction, int notesMinimum, int outputsMinimum)
{
    const int usable = std::max(contentWidth, 12) - 12;
    int notes = userFraction.has_value() ? roundToInt(usable * *userFraction) : std::min(usable * 44 / 100, 550);
    // Skipped when the two minimums do not fit together, since the clamp needs its lower bound at
    // or below its upper one.
    if (!userFraction.has_value() && usable >= notesMinimum + outputsMinimum)
        notes = std::clamp(notes, notesMinimum, usable - outputsMinimum);
    // Taking at most half keeps the clamp bounds in order: a usable width of 300 gives a margin of
    // 150, and the notes get exactly 150.
    const int margin = std::min(usable / 2, 220);
    notes = std::clamp(notes, margin, usable - margin);
    return std::min(notes, contentWidth);
}

ThreeColumns threeColumnWidths(int contentWidth, double notesFraction, double outputsFraction)
{
    const int usable = std::max(contentWidth, 25) - 24;
    const int margin = std::min(usable / 3, 220);
    const int a = std::max(margin, roundToInt(usable * notesFraction));
    const int b = std::max(margin, roundToInt(usable * outputsFraction));
    ThreeColumns columns;
    if (a + b > usable - margin)
    {
        columns.editor = margin;
        // What each side asked for above the margin is scaled down in proportion. At width 1024
        // with both fractions 0.5, a and b are 500 and the margin is 220, so the notes get 220 +
        // 280 * 340 / 560 = 390 and the outputs the remaining 390.
        columns.notes = a + b <= 2 * margin
                            ? margin
                            : margin + roundToInt(static_cast<double>(a - margin) * (usable - 3 * margin) /
                                                  static_cast<double>(a + b - 2 * margin));
        columns.outputs = usable - margin - columns.notes;
    }
    else
    {
        columns.notes = a;
        columns.outputs = b;
        columns.editor = usable - a - b;
    }
    columns.notes = std::min(columns.notes, contentWidth);
    return columns;
}

int discoveryPanelHeight(int contentWidth)
{
    const int body = contentWidth > 659 ? 164 : contentWidth > 379 ? 202 : contentWidth >= 316 ? 240 : 278;
    return body + (contentWidth >= 560 ? 20 : 38);
}

DividerFractions notesDividerDrag(int position, int contentX, int contentWidth, bool editorInPanel, int outputsWidth)
{
    DividerFractions result;
    const int available = contentWidth - (editorInPanel ? 24 : 12);
    if (available <= 0)
        return result;
    const int margin = std::min(editorInPanel ? available / 3 : available / 2, 220);
    const double total = available;
    const int notes = position - contentX;
    if (editorInPanel)
    {
        // The outputs keep their width, so the editor is what gives way. With 1000 available,
        // outputs of 300 and a margin of 220, a drag to 600 stops at 480 and stores 0.48.
        result.notes = limit(notes, margin, available - margin - outputsWidth) / total;
        result.outputs = outputsWidth / total;
    }
    else
        result.twoColumnNotes = limit(notes, margin, available - margin) / total;
    return result;
}

DividerFractions outputsDividerDrag(int position, int contentX, int contentWidth, bool editorInPanel, int notesWidth)
{
    DividerFractions result;
    const int available = contentWidth - 24;
    if (!editorInPanel || available <= 0)
        return result;
    const int margin = std::min(available / 3, 220);
    const double total = available;
    const int outputs = contentX + contentWidth - position - 12;
    result.notes = notesWidth / total;
    result.outputs = limit(outputs, margin, available - margin - notesWidth) / total;
    return result;
}
} // namespace kovani::pluginhost::bulklayout
