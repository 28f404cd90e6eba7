#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/screens/CaptureColumns.h"
#include "pluginhost/screens/MidiValueControls.h"

namespace kovani::pluginhost
{
// Text with white space removed at both ends.
juce::String trimName(const juce::String& text);

// The table of sounds to capture. This placeholder holds the rows and the
// actions bar until the full table replaces it.
class BulkCaptureNoteTable : public juce::Component
{
public:
    class Actions : public juce::Component
    {
    };

    class Row : public juce::Component
    {
    public:
        ControllerValueControl controllerControl;
    };

    BulkCaptureNoteTable();
    ~BulkCaptureNoteTable() override;

    void rebuild();
    void setEditingEnabled(bool enabled);
    void clearRowDrag();
    void resized() override;
    void paint(juce::Graphics& g) override;

    std::function<void()> onChange;
    std::function<void(BulkCaptureInstrument)> onAudition;
    std::vector<BulkCaptureInstrument> instruments;
    std::vector<std::unique_ptr<Row>> rows;
    juce::StringArray expandedGroupIds;
    capturetable::Columns columns;
    std::unique_ptr<Actions> actions;
    bool editingEnabled = true;
    int controllerStepSize = 10;
};
} // namespace kovani::pluginhost
