/*
 * Fills and shows the sound table under test, turns component points into table coordinates and
 * reads back names and error marks. show has to come before the other helpers, as it builds the
 * rows and the window that they work on.
 */
#include "SoundTableFixture.h"

#include "style/MyLookAndFeel.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"

using namespace std::chrono_literals;

namespace kovani::test
{
void SoundTableFixture::show(std::vector<pluginhost::BulkCaptureInstrument> list, int width, int height)
{
    // As the screen applies a configuration: every shared mapping starts collapsed.
    table.instruments = std::move(list);
    table.expandedGroupIds.clear();
    // Both callbacks refer to this fixture, which owns the table as well as the counters.
    table.onChange = [this] { ++changes; };
    table.onAudition = [this](pluginhost::BulkCaptureInstrument sound) { played.push_back(sound); };
    table.rebuild();
    shown = std::make_unique<ShownComponent>(table, width, height);
}

juce::Point<int> SoundTableFixture::inTable(juce::Component& component, juce::Point<int> point)
{
    // JUCE converts the point from the component's coordinate space into the table's, however
    // deeply the component is nested.
    return table.getLocalPoint(&component, point);
}

juce::Point<int> SoundTableFixture::centreInTable(juce::Component& component)
{
    return inTable(component, component.getLocalBounds().getCentre());
}

void SoundTableFixture::dragGripTo(juce::Component& grip, juce::Point<int> target)
{
    const auto generation = table.rebuildGeneration;
    dragFrom(table, centreInTable(grip), target, 6);
    // The drop runs as a posted message, and rebuilds the table only when it changes it.
    pumpPostedMessages();
}

std::vector<juce::String> SoundTableFixture::names() const
{
    std::vector<juce::String> result;
    for (const auto& sound : table.instruments)
        result.push_back(sound.name);
    return result;
}

bool isMarked(const juce::Component& component)
{
    // A property that was never set reads as a void value, which converts to false, so an
    // untouched component counts as unmarked.
    return static_cast<bool>(component.getProperties()[MyLookAndFeel::validationErrorProperty]);
}
} // namespace kovani::test
