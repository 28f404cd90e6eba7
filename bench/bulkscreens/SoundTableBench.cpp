// The kit capture screen's sound table with 512 sounds, driven through the window's
// peer as the mouse drives it; each side in the same run, taken in turns, as
// medians and ranges with the load average, against one 60 Hz frame (16 ms):
// - an in-place edit (a "+" step of a row's note: the note, the pad colours and
//   the validation marks of every row) plus painting the visible rows, against
//   the rules' validation of the same 512 sounds alone;
// - a structural edit (the enable-all toggle: a full rebuild of rows and
//   headers) plus painting, against building the same number of plain components;
// - one drag step of a row's grip (the drop target and its feedback painted),
//   against the validation alone.
// Run under a display (xvfb-run). KOVANI_BENCH_ROUNDS=n sets the pairs (9).
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "Turns.h"
#include "platform/Display.h"
#include "platform/gui/X11Display.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

using namespace kovani::pluginhost;
namespace bench = kovani::bench;

namespace
{
constexpr int soundCount = 512;

int pairs()
{
    return kovani::bench::roundsWanted(9);
}

// 512 sounds: pads of four articulations sharing a mapping, every fifth pad on its own.
std::vector<BulkCaptureInstrument> sounds()
{
    std::vector<BulkCaptureInstrument> list;
    for (int k = 0; k < soundCount; ++k)
    {
        BulkCaptureInstrument sound;
        const int pad = k / 4;
        sound.name = "Pad " + juce::String(pad);
        sound.midiNote = k % 128;
        if (pad % 5 != 0)
        {
            sound.articulation = "Articulation";
            sound.controllerValue = (k % 4) * 40;
        }
        list.push_back(sound);
    }
    return list;
}

struct Window
{
    Window()
    {
        table.instruments = sounds();
        table.rebuild();
        table.setBounds(0, 0, 1000, 800);
        table.addToDesktop(0);
        table.setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        for (auto& group : table.groups)
            if (group->collapsed)
            {
                group->collapsed = false;
                table.expandedGroupIds.add(group->identifier);
            }
        table.resized();
    }

    void send(juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods)
    {
        table.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                                          table.getLocalPoint(&c, p).toFloat(), mods,
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    void click(juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre();
        send(c, centre, {});
        send(c, centre, juce::ModifierKeys::leftButtonModifier);
        send(c, centre, {});
    }

    // What the next frame draws: the table's visible part.
    void paint()
    {
        juce::Image image(juce::Image::ARGB, table.getWidth(), table.getHeight(), true);
        juce::Graphics g(image);
        table.paintEntireComponent(g, true);
    }

    BulkCaptureNoteTable table;
};

double timed(const std::function<void()>& work)
{
    return bench::secondsOf(work);
}

void report(const std::string& label, const bench::Turns& turns, const std::string& floorName)
{
    fmt::print("{}\n", bench::compare(label, turns, floorName, "under 16 ms, one 60 Hz frame"));
}

void benchInPlaceEdit(Window& window, const std::vector<BulkCaptureInstrument>& list)
{
    auto& row = *window.table.rows[window.table.visibleRows[2]];
    juce::Button* plus = nullptr;
    for (auto* child : row.noteControl.getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == "+")
            plus = button;
    const auto turns = bench::takeTurns(
        pairs(),
        [&]
        {
            return timed(
                [&]
                {
                    window.click(*plus);
                    window.paint();
                });
        },
        [&] { return timed([&] { validateBulkCaptureInstruments(list); }); });
    report("in-place edit of 512 sounds (a note step, marks, colours, paint)", turns, "the validation alone");
}

void benchStructuralEdit(Window& window)
{
    std::vector<std::unique_ptr<juce::Component>> plain;
    juce::Component parent;
    const auto componentCount = soundCount * 9;
    const auto turns = bench::takeTurns(
        pairs(),
        [&]
        {
            return timed(
                [&]
                {
                    window.click(*window.table.enableAllToggle);
                    window.paint();
                });
        },
        [&]
        {
            plain.clear();
            return timed(
                [&]
                {
                    for (int k = 0; k < componentCount; ++k)
                    {
                        plain.push_back(std::make_unique<juce::Component>());
                        parent.addAndMakeVisible(*plain.back());
                    }
                    plain.clear();
                });
        });
    report("structural edit of 512 sounds (enable all: a full rebuild, paint)", turns,
           fmt::format("building {} plain components", componentCount));
}

void benchDragStep(Window& window, const std::vector<BulkCaptureInstrument>& list)
{
    auto& table = window.table;
    auto& row = *table.rows[table.visibleRows[1]];
    const auto from = row.grip.getLocalBounds().getCentre();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    window.send(row.grip, from, {});
    window.send(row.grip, from, left);
    window.send(row.grip, from + juce::Point<int>(0, 12), left);
    int step = 0;
    const auto turns = bench::takeTurns(
        pairs(),
        [&]
        {
            return timed(
                [&]
                {
                    ++step;
                    window.send(row.grip, from + juce::Point<int>(0, 20 + (step % 200) * 2), left);
                    window.paint();
                });
        },
        [&] { return timed([&] { validateBulkCaptureInstruments(list); }); });
    const bool dragging = table.dragActive;
    table.clearRowDrag();
    window.send(row.grip, from, {});
    report(fmt::format("one drag step over 512 sounds (target and feedback, paint{})",
                       dragging ? "" : "; THE DRAG NEVER STARTED"),
           turns, "the validation alone");
}
} // namespace

int main()
{
    if (!kovani::platform::hasDisplay())
    {
        fmt::print("The sound table benchmark needs a display: run it under xvfb-run.\n");
        return 1;
    }
    kovani::platform::prepareX11Display();
    juce::ScopedJuceInitialiser_GUI gui;
    {
        Window window;
        const auto list = window.table.instruments;
        benchInPlaceEdit(window, list);
        benchDragStep(window, list);
        benchStructuralEdit(window);
    }
    return 0;
}
