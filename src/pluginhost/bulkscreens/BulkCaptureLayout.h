#pragma once

#include <optional>

// The width rules of the kit capture screen's table columns and dividers, as
// plain arithmetic on pixel widths.
namespace kovani::pluginhost::bulklayout
{
// Table A's width in the two-column layout; contentWidth is the tables' area width.
int twoColumnNotesWidth(int contentWidth, std::optional<double> userFraction, int notesMinimum, int outputsMinimum);

struct ThreeColumns
{
    int notes = 0;
    int editor = 0;
    int outputs = 0;
};

ThreeColumns threeColumnWidths(int contentWidth, double notesFraction, double outputsFraction);

// The hidden hi-hat section's height at that content width.
int discoveryPanelHeight(int contentWidth);

// The fractions a divider drag leaves; nothing when the area has no room.
struct DividerFractions
{
    std::optional<double> twoColumnNotes;
    std::optional<double> notes;
    std::optional<double> outputs;
};

DividerFractions notesDividerDrag(int position, int contentX, int contentWidth, bool editorInPanel, int outputsWidth);
DividerFractions outputsDividerDrag(int position, int contentX, int contentWidth, bool editorInPanel, int notesWidth);
} // namespace kovani::pluginhost::bulklayout
