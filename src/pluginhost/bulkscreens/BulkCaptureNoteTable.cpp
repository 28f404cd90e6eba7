#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

namespace kovani::pluginhost
{
juce::String trimName(const juce::String& text)
{
    return text.trim();
}

BulkCaptureNoteTable::BulkCaptureNoteTable() : actions(std::make_unique<Actions>())
{
    columns = capturetable::Columns({{20, 20, false, 0},
                                     {24, 24, false, 0},
                                     {0, 156, true, 8},
                                     {0, 156, true, 8},
                                     {90, 90, false, 4},
                                     {44, 44, false, 4},
                                     {34, 24, false, 4},
                                     {34, 32, false, 4}});
    addAndMakeVisible(*actions);
}

BulkCaptureNoteTable::~BulkCaptureNoteTable() = default;

void BulkCaptureNoteTable::rebuild()
{
    rows.clear();
    for (std::size_t i = 0; i < instruments.size(); ++i)
        rows.push_back(std::make_unique<Row>());
}

void BulkCaptureNoteTable::setEditingEnabled(bool enabled)
{
    editingEnabled = enabled;
    actions->setEnabled(enabled);
}

void BulkCaptureNoteTable::clearRowDrag() {}

void BulkCaptureNoteTable::resized() {}

void BulkCaptureNoteTable::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1d2127));
}
} // namespace kovani::pluginhost
