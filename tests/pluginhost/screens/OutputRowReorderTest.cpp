/*
 * Checks dragging rows of the output table by their grips, with mouse events fed to the window
 * instead of a real mouse. A release only posts the move, so a test has to pump messages before it
 * reads the new order; the gap between the two is also where a test can change the mapping under a
 * pending move. Complete drags go through dragRowTo, while HeldPointer keeps the button down so
 * that the table's drag state can be read midway. Rows are 40 pixels high, and busOrder turns the
 * mapping into the list of bus numbers that the expectations compare.
 */
#include <gtest/gtest.h>

#include "OutputMappingFixture.h"
#include "support/Snapshot.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
// A held left button moved step by step, for drags that pause on the way.
class HeldPointer
{
public:
    // The component must already be in a window on the desktop, as its peer is dereferenced here
    // and has to outlive this object.
    explicit HeldPointer(juce::Component& anyInWindow) : peer(*anyInWindow.getPeer()) {}
    // The modifiers are global to the process: a test that stops early would otherwise leave the
    // left button held for the next one.
    ~HeldPointer() { juce::ModifierKeys::currentModifiers = {}; }

    void press(juce::Component& component, juce::Point<int> position)
    {
        // A move without a button comes first, so the pointer is already over the component when
        // the button goes down.
        send(component, position, {});
        send(component, position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    }
    void moveTo(juce::Component& component, juce::Point<int> position)
    {
        send(component, position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    }
    void release(juce::Component& component, juce::Point<int> position) { send(component, position, {}); }

private:
    // The component only gives the coordinate space of the position. The event goes to the
    // window's peer, so a drag can be steered in the content's or the table's coordinates though
    // the grip took the press.
    void send(juce::Component& component, juce::Point<int> position, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        // Event times advance by 100 ms a step, however fast the test runs.
        time += 100;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                              peer.getComponent().getLocalPoint(&component, position).toFloat(), mods,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              time);
    }

    juce::ComponentPeer& peer;
    juce::int64 time = juce::Time::currentTimeMillis();
};

std::vector<int> busOrder(const PluginOutputMapping& mapping)
{
    std::vector<int> order;
    for (const auto& output : mapping.outputs)
        order.push_back(output.busIndex);
    return order;
}

// Five buses: the instrument's four and one more.
PluginOutputMapping fiveBuses()
{
    return test::instrumentMapping("test-instrument", {test::extraOutput(4, 2, "Fifth")});
}

// Drags the grip of a row to the content y and lets the posted move run.
void dragRowTo(test::ShownTable& t, std::size_t row, int contentY)
{
    auto& grip = t.row(row).dragGrip;
    const auto from = grip.getLocalBounds().getCentre();
    const auto to = grip.getLocalPoint(&t.table.getContent(), juce::Point<int>(from.x, contentY));
    test::dragFrom(grip, from, to, 6);
    test::pumpMessagesFor(30ms);
}
} // namespace

TEST(OutputRowReorder, DroppingARowMovesItAndKeepsTheView)
{
    test::ShownTable t;
    t.table.setMapping(fiveBuses());
    EXPECT_EQ(t.row(2).dragGrip.getComponentID(), "output-bus-drag-2");
    EXPECT_EQ(t.row(2).dragGrip.getTooltip(), "Drag to reorder this output bus.");
    const auto grew = t.row(2).trackNameEditor.getText();

    // The third of five to the top, then back to the bottom.
    dragRowTo(t, 2, 5);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{2, 0, 1, 3, 4}));
    EXPECT_EQ(t.changes, 1);
    // Components, indices, output pointers, positions and child order must all agree with the new
    // order, not just the mapping.
    for (std::size_t i = 0; i < t.table.rows.size(); ++i)
    {
        EXPECT_EQ(t.row(i).rowIndex, static_cast<int>(i));
        EXPECT_EQ(t.row(i).dragGrip.rowIndex, static_cast<int>(i));
        EXPECT_EQ(t.row(i).output, &t.table.mapping.outputs[i]);
        EXPECT_EQ(t.row(i).getY(), static_cast<int>(i) * 40);
        EXPECT_EQ(t.table.getContent().getChildComponent(static_cast<int>(i)), &t.row(i));
    }
    EXPECT_EQ(t.row(0).trackNameEditor.getText(), grew);

    t.table.setMapping(fiveBuses());
    // y 198 is in the lower half of the last row (160 to 199), so the drop goes behind it.
    dragRowTo(t, 2, 5 * 40 - 2);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{0, 1, 3, 4, 2}));

    // Short of 5 pixels, and just above or below itself, nothing moves.
    t.table.setMapping(fiveBuses());
    t.changes = 0;
    const auto centre = t.row(2).dragGrip.getLocalBounds().getCentre();
    test::dragFrom(t.row(2).dragGrip, centre, centre + juce::Point<int>(0, 4));
    // y 83 and y 135 fall at the gaps directly above and below row 2, so both drops leave it where
    // it is.
    dragRowTo(t, 2, 2 * 40 + 3);
    dragRowTo(t, 2, 3 * 40 + 15);
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(t.changes, 0);
}

TEST(OutputRowReorder, ChangesUnderADragVoidTheMove)
{
    test::ShownTable t;
    t.table.setMapping(fiveBuses());

    // A new mapping between the release and the posted move.
    auto& grip = t.row(2).dragGrip;
    const auto from = grip.getLocalBounds().getCentre();
    test::dragFrom(grip, from, grip.getLocalPoint(&t.table.getContent(), juce::Point<int>(from.x, 5)), 6);
    // The move is still waiting in the message queue here. Run against the new mapping, it would
    // give 2, 0, 1, 3, 4.
    t.table.setMapping(fiveBuses());
    test::pumpMessagesFor(50ms);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(t.changes, 0);

    // A new mapping while the row is held.
    HeldPointer pointer(t.table);
    pointer.press(t.row(3).dragGrip, t.row(3).dragGrip.getLocalBounds().getCentre());
    pointer.moveTo(t.table.getContent(), {30, 10});
    EXPECT_TRUE(t.table.dragging);
    EXPECT_EQ(t.table.dropIndex, 0);
    t.table.setMapping(fiveBuses());
    EXPECT_FALSE(t.table.dragging);
    EXPECT_EQ(t.table.dropIndex, -1);
    pointer.release(t.table.getContent(), {30, 10});
    test::pumpMessagesFor(50ms);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{0, 1, 2, 3, 4}));

    // Editing switched off while the row is held.
    pointer.press(t.row(3).dragGrip, t.row(3).dragGrip.getLocalBounds().getCentre());
    pointer.moveTo(t.table.getContent(), {30, 10});
    t.table.setEditingEnabled(false);
    pointer.release(t.table.getContent(), {30, 10});
    test::pumpMessagesFor(50ms);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{0, 1, 2, 3, 4}));
    // Switched on again so that the next check fails to arm because of the single row, not because
    // editing is off.
    t.table.setEditingEnabled(true);

    // A single visible row never arms a drag.
    t.table.showOnlyBuses({2});
    auto& only = t.row(2).dragGrip;
    pointer.press(only, only.getLocalBounds().getCentre());
    EXPECT_EQ(t.table.dragRow, -1);
    pointer.release(only, only.getLocalBounds().getCentre());
}

TEST(OutputRowReorder, HiddenRowsKeepTheirPlaces)
{
    test::ShownTable t;
    t.table.setMapping(test::instrumentMapping("test-instrument",
                                               {test::extraOutput(4, 2, "Fifth"), test::extraOutput(5, 2, "Sixth")}));
    t.table.showOnlyBuses({0, 2, 5});
    // The visible buses 0, 2, 5 become 5, 0, 2 and are dealt back into places 0, 2 and 5, while 1,
    // 3 and 4 stay put. Row numbers still count hidden rows, but the y positions below close up
    // over them.
    dragRowTo(t, 5, 5);
    EXPECT_EQ(busOrder(t.table.mapping), (std::vector<int>{5, 1, 0, 3, 4, 2}));
    EXPECT_EQ(t.row(0).getY(), 0);
    EXPECT_EQ(t.row(2).getY(), 40);
    EXPECT_EQ(t.row(5).getY(), 80);
}

TEST(OutputRowReorder, HoldingNearTheEdgeScrollsAndTheDropSlotFollows)
{
    test::ShownTable t;
    std::vector<OutputBusMapping> more;
    for (int bus = 4; bus < 20; ++bus)
        more.push_back(test::extraOutput(bus, 2, "Extra " + juce::String(bus)));
    t.table.setMapping(test::instrumentMapping("test-instrument", more));
    auto& viewport = t.table.getViewport();
    ASSERT_EQ(viewport.getViewPositionY(), 0);

    HeldPointer pointer(t.table);
    auto& grip = t.row(1).dragGrip;
    pointer.press(grip, grip.getLocalBounds().getCentre());
    const juce::Point<int> nearBottom(60, viewport.getBottom() - 10);
    pointer.moveTo(t.table, nearBottom);
    const int slotBefore = t.table.dropIndex;
    // Slots 1 and 2 lie on either side of the dragged row 1, so only a slot above 2 is a real
    // move.
    EXPECT_GT(slotBefore, 2);
    // The pointer stays still from here: pumping messages alone must scroll the view, and 120
    // pixels are three rows for the slot to follow.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return viewport.getViewPositionY() >= 120; }, 20s));
    EXPECT_GT(t.table.dropIndex, slotBefore);
    test::writeSnapshot(t.table, "output-mapping-row-drag");
    // Read just before the release, with no messages pumped in between, so the slot cannot scroll
    // on.
    const int slot = t.table.dropIndex;
    pointer.release(t.table, nearBottom);
    const auto view = viewport.getViewPosition();
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(viewport.getViewPosition(), view);
    // The slot is counted with the dragged row still in place. Taking row 1 out shifts the later
    // rows up by one, so slot 8 would end as index 7.
    EXPECT_EQ(t.table.mapping.outputs[static_cast<std::size_t>(slot - 1)].busIndex, 1);
    EXPECT_FALSE(t.table.dragging);
}
