#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "ScreenFixture.h"
#include "TestInstrumentProcessor.h"
#include "pluginhost/screens/PluginOutputMappingComponent.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"

namespace kovani::test
{
using namespace std::chrono_literals;

using MappingRow = pluginhost::PluginOutputMappingComponent::RowComponent;

// The test instrument's buses (stereo Main, Mono, stereo Twin, stereo Silent) as a
// fresh mapping, with any extra outputs after them.
inline pluginhost::PluginOutputMapping instrumentMapping(const juce::String& identifier = "test-instrument",
                                                         std::vector<pluginhost::OutputBusMapping> extra = {})
{
    TestInstrumentProcessor processor;
    juce::PluginDescription description;
    description.fileOrIdentifier = identifier;
    description.name = "Test Instrument";
    auto mapping = pluginhost::createDefaultOutputMapping(description, pluginhost::describeOutputBuses(processor));
    mapping.identity.identifier = identifier;
    for (auto& output : mapping.outputs)
        output.trackName = output.pluginBusName;
    for (auto& output : extra)
        mapping.outputs.push_back(std::move(output));
    return mapping;
}

inline pluginhost::OutputBusMapping extraOutput(int bus, int channels, const juce::String& name)
{
    pluginhost::OutputBusMapping output;
    output.busIndex = bus;
    output.busIdentifier = "output-bus:" + juce::String(bus);
    output.pluginBusName = name;
    output.sourceChannelCount = channels;
    output.trackName = name;
    return output;
}

// Types into the mixer chooser's text as a user does: click, select all, type, Return.
inline void typeMixerInput(MappingRow& row, const juce::String& text)
{
    auto& box = row.mixerInputBox;
    shortClickAt(box, {12, box.getHeight() / 2});
    ASSERT_TRUE(pumpMessagesUntil([&] { return findBelow<juce::TextEditor>(box) != nullptr; }, 20s));
    pressKey(box, juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    pressKey(box, juce::KeyPress(juce::KeyPress::backspaceKey));
    typeText(box, text);
    pressKey(box, juce::KeyPress(juce::KeyPress::returnKey));
    pumpMessagesFor(50ms);
}

inline void clickControl(juce::Component& component)
{
    shortClickAt(component, component.getLocalBounds().getCentre());
    pumpMessagesFor(30ms);
}

// Clicks a text field until it keeps the keyboard focus. When the window does not hold
// the X input focus, a click into a field makes it ask for it; the server's focus-in
// arrives a moment later and the framework then hands the focus to the component that
// held it when the window lost it, or to the window: a second click finds it focused.
inline void clickToType(juce::Component& field)
{
    for (int attempt = 0; attempt < 3 && !field.hasKeyboardFocus(true); ++attempt)
        clickControl(field);
}

struct ShownTable
{
    ShownTable() : shown(table, 1200, 360)
    {
        table.onMappingChanged = [this] { ++changes; };
    }

    MappingRow& row(std::size_t index) { return *table.rows.at(index); }

    pluginhost::PluginOutputMappingComponent table;
    ShownComponent shown;
    int changes = 0;
};
} // namespace kovani::test
