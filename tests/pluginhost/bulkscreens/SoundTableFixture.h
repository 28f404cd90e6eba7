#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../bulk/BulkFixtures.h"
#include "../screens/ScreenFixture.h"
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

namespace kovani::test
{
// A sound table in a window of its own, counting what it reports to its screen.
class SoundTableFixture : public ::testing::Test
{
protected:
    void show(std::vector<pluginhost::BulkCaptureInstrument> list, int width = 900, int height = 600);

    // A point of a component in the table's coordinates.
    juce::Point<int> inTable(juce::Component& component, juce::Point<int> point);
    juce::Point<int> centreInTable(juce::Component& component);
    // Drags the grip to the point of the table, then lets the posted drop run.
    void dragGripTo(juce::Component& grip, juce::Point<int> target);
    pluginhost::BulkCaptureNoteTable::Row& row(std::size_t index) { return *table.rows.at(index); }
    pluginhost::BulkCaptureNoteTable::Group& group(std::size_t index) { return *table.groups.at(index); }
    std::vector<juce::String> names() const;

    pluginhost::BulkCaptureNoteTable table;
    int changes = 0;
    std::vector<pluginhost::BulkCaptureInstrument> played;
    std::unique_ptr<ShownComponent> shown;
};

bool isMarked(const juce::Component& component);
} // namespace kovani::test
