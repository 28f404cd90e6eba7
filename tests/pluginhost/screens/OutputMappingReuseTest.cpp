// A new mapping of the same buses is shown in the rows already built: the table
// must then look and behave exactly as one built afresh for that mapping.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OutputMappingFixture.h"
#include "common/MixerInputs.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
using kovani::test::extraOutput;
using kovani::test::instrumentMapping;
using kovani::test::MappingRow;
using kovani::test::ShownTable;

namespace
{
// Every state a user or a test can observe of the component and all below it, one line each.
void describe(const juce::Component& component, const std::string& path, std::vector<std::string>& lines)
{
    auto line = path + " " + typeid(component).name() + " id=" + component.getComponentID().toStdString() +
                " name=" + component.getName().toStdString() + " visible=" + std::to_string(component.isVisible()) +
                " enabled=" + std::to_string(component.isEnabled()) +
                " bounds=" + component.getBounds().toString().toStdString();
    if (auto* tip = dynamic_cast<const juce::SettableTooltipClient*>(&component))
        line += " tip=" + const_cast<juce::SettableTooltipClient*>(tip)->getTooltip().toStdString();
    if (auto* label = dynamic_cast<const juce::Label*>(&component))
        line += " text=" + label->getText().toStdString();
    if (auto* editor = dynamic_cast<const juce::TextEditor*>(&component))
        line += " text=" + editor->getText().toStdString() + " caret=" + std::to_string(editor->getCaretPosition()) +
                " empty=" + editor->getTextToShowWhenEmpty().toStdString();
    if (auto* button = dynamic_cast<const juce::Button*>(&component))
        line += " text=" + button->getButtonText().toStdString() + " on=" + std::to_string(button->getToggleState());
    if (auto* box = dynamic_cast<const juce::ComboBox*>(&component))
        line += " selected=" + std::to_string(box->getSelectedId()) + " text=" + box->getText().toStdString() +
                " items=" + std::to_string(box->getNumItems());
    // Colours and marks are properties; their order depends on the history, not their meaning.
    std::map<std::string, std::string> properties;
    for (const auto& property : component.getProperties())
        properties[property.name.toString().toStdString()] = property.value.toString().toStdString();
    for (const auto& [name, value] : properties)
        line += " " + name + "=" + value;
    lines.push_back(line);
    for (int i = 0; i < component.getNumChildComponents(); ++i)
        describe(*component.getChildComponent(i), path + "/" + std::to_string(i), lines);
}

std::vector<std::string> describe(const juce::Component& component)
{
    std::vector<std::string> lines;
    describe(component, "", lines);
    return lines;
}

int differingPixels(juce::Component& a, juce::Component& b)
{
    const auto first = a.createComponentSnapshot(a.getLocalBounds(), true, 1.0f);
    const auto second = b.createComponentSnapshot(b.getLocalBounds(), true, 1.0f);
    if (first.getBounds() != second.getBounds())
        return -1;
    int differing = 0;
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            differing += first.getPixelAt(x, y) != second.getPixelAt(x, y) ? 1 : 0;
    return differing;
}

// Gives the reused table the mapping and compares it with a table built for it afresh. The
// fresh one is shown first: a shown table's look becomes the default one, which a new text
// editor takes its text colour from, and showing none leaves the plain default behind.
void setAndCompareWithFresh(ShownTable& reused, const PluginOutputMapping& mapping, const std::string& step)
{
    SCOPED_TRACE(step);
    ShownTable fresh;
    reused.table.setMapping(mapping);
    fresh.table.setMapping(mapping);
    kovani::test::pumpMessagesFor(20ms);
    const auto expected = describe(fresh.table);
    const auto actual = describe(reused.table);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]);
    EXPECT_EQ(differingPixels(reused.table, fresh.table), 0);
}

OutputBusMapping& assigned(OutputBusMapping& output, const char* mixerInput)
{
    output.enabled = true;
    output.explicitlyUnused = false;
    output.mixerInput = mixerInput;
    return output;
}
} // namespace

TEST(OutputMappingReuse, ANewMappingOfTheSameBusesLooksAndActsAsAFreshTable)
{
    const auto base = instrumentMapping("test-instrument", {extraOutput(4, 6, "Surround")});
    struct Change
    {
        const char* what;
        std::function<void(PluginOutputMapping&)> apply;
    };
    const std::vector<Change> changes{
        {"track names, one left empty",
         [](auto& m)
         {
             m.outputs[0].trackName = "Kick";
             m.outputs[2].trackName = "";
         }},
        {"assigned, unused, a mixer input taken twice and a reference",
         [](auto& m)
         {
             assigned(m.outputs[0], "kick-in");
             assigned(m.outputs[1], "snare-top-dyn").roundRobinReference = true;
             assigned(m.outputs[2], "snare-top-dyn");
             m.outputs[3].explicitlyUnused = true;
         }},
        {"channel modes chosen and detected",
         [](auto& m)
         {
             m.outputs[0].channelMode = 1;
             m.outputs[2].channelMode = 2;
             m.outputs[2].detectedMode = 1;
             m.outputs[2].normalisedDifference = 0.001;
         }},
        {"every mark lifted again", [](auto&) {}},
    };

    ShownTable t;
    t.table.setMapping(base);
    std::vector<juce::Component::SafePointer<MappingRow>> built;
    for (const auto& row : t.table.rows)
        built.emplace_back(row.get());

    for (const auto& change : changes)
    {
        auto mapping = base;
        change.apply(mapping);
        // A level shown before: a new mapping starts with silent meters.
        t.table.setBusLevel(0, 0.9f);
        setAndCompareWithFresh(t, mapping, change.what);
        for (std::size_t i = 0; i < built.size(); ++i)
            EXPECT_EQ(t.table.rows.at(i).get(), built[i].getComponent()) << change.what;
    }

    // The kept rows edit the outputs of the new mapping.
    const int before = t.changes;
    kovani::test::typeMixerInput(t.row(1), "kick-in");
    EXPECT_EQ(t.table.mapping.outputs[1].mixerInput, "kick-in");
    EXPECT_TRUE(t.table.mapping.outputs[1].enabled);
    EXPECT_GT(t.changes, before);
    kovani::test::clickControl(t.row(3).enabledToggle);
    EXPECT_FALSE(t.table.mapping.outputs[3].explicitlyUnused);
}

TEST(OutputMappingReuse, OtherBusesOrARowInUseAreBuiltAnew)
{
    ShownTable t;
    t.table.setMapping(instrumentMapping());

    // Another bus set: rows for it, as before.
    const auto wider = instrumentMapping("test-instrument", {extraOutput(4, 2, "Room")});
    setAndCompareWithFresh(t, wider, "a bus more");
    ASSERT_EQ(t.table.rows.size(), 5u);

    // A name being typed is not overwritten in place: its row is built anew and the edit ends.
    const juce::Component::SafePointer<MappingRow> first(&t.row(0));
    auto& editor = t.row(0).trackNameEditor;
    kovani::test::shortClickAt(editor, editor.getLocalBounds().getCentre());
    ASSERT_TRUE(kovani::test::pumpMessagesUntil([&] { return editor.hasKeyboardFocus(false); }, 20s));
    auto renamed = wider;
    renamed.outputs[0].trackName = "Overheads";
    t.table.setMapping(renamed);
    EXPECT_EQ(first.getComponent(), nullptr);
    EXPECT_EQ(t.row(0).trackNameEditor.getText(), "Overheads");
    EXPECT_FALSE(t.row(0).trackNameEditor.hasKeyboardFocus(false));
}
