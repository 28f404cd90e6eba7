#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace kovani::pluginhost
{
// One problem of the instrument table, shown at its row and column.
struct BulkInstrumentIssue
{
    enum class Column : int
    {
        none = 0,
        name = 1,
        midiNote = 2,
        controllerValue = 3,
        articulation = 4,
        mappingGroupName = 5
    };

    juce::String message;
    Column column = Column::none;
    int row = -1;
    bool controllerRangeRule = false;
};

// Every problem of the table, in a fixed order; empty when it can be captured.
std::vector<BulkInstrumentIssue> validateBulkCaptureInstruments(const std::vector<BulkCaptureInstrument>& rows);

// The first problem of a single row or of a row against its shared mapping group, as
// validateBulkCaptureInstruments lists it; empty when there is none. The table-wide and
// controller-range problems are not looked for.
juce::String firstRowProblem(const std::vector<BulkCaptureInstrument>& rows);

// Whether the name can serve unchanged as a file or folder name on every desktop system.
bool isValidCaptureFileName(const juce::String& name);

namespace capturegrouping
{
struct Group
{
    juce::String identifier;
    std::vector<std::size_t> rows;
};

// The rows shown together in the table; empty for a row that stands alone.
juce::String groupId(const BulkCaptureInstrument& row);
// The articulation mapping the row feeds; empty when it feeds none.
juce::String mappingId(const BulkCaptureInstrument& row);
std::vector<Group> groupInstruments(const std::vector<BulkCaptureInstrument>& rows);
// The pad that receives the row's sound.
juce::String destinationPadName(const BulkCaptureInstrument& row);
} // namespace capturegrouping
} // namespace kovani::pluginhost
