// Articulations dragged with real mouse events: the events go through the kit
// window's peer, so JUCE's own drag-and-drop machinery runs as it does for a user.
#include "kiteditor/KitEditorFixture.h"

#include "common/Json.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"

namespace
{
using namespace kovani::test;

class ArticulationDrag : public KitEditorTest
{
protected:
    void SetUp() override
    {
        KitEditorTest::SetUp();
        // GUI tests share one X server: windows of other tests appearing under the
        // real pointer would send this window enter and leave events with no button
        // held, ending a drag half way. The pointer goes to a corner no window covers.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            juce::Desktop::setMousePosition(display->totalArea.getBottomRight() - juce::Point<int>(1, 1));
        pumpMessagesFor(std::chrono::milliseconds(20));
        for (const auto* sound : {"a1", "a2", "a3", "b1", "c1", "c2", "c3"})
            writeSound(std::string(sound) + ".k-studio", sound);
        openKit(R"({"name": "Rock", "instruments": [
            {"name": "Snare", "articulations": [
                {"soundPath": "sounds/a1.k-studio", "color": "", "mapping": "X", "ctrlRange": [0, 50]},
                {"soundPath": "sounds/a2.k-studio", "color": "", "mapping": "X", "ctrlRange": [50, 100]},
                {"soundPath": "sounds/a3.k-studio", "color": "", "mapping": "Y"}]},
            {"name": "Kick", "articulations": [{"soundPath": "sounds/b1.k-studio", "color": "", "mapping": "X"}]},
            {"name": "Tom", "articulations": [
                {"soundPath": "sounds/c1.k-studio", "color": "", "mapping": "C1"},
                {"soundPath": "sounds/c2.k-studio", "color": "", "mapping": "C2"},
                {"soundPath": "sounds/c3.k-studio", "color": "", "mapping": "C3"}]}]})");
    }

    void send(juce::Component& component, juce::Point<float> point, juce::ModifierKeys mods)
    {
        auto* peer = kit->getPeer();
        ASSERT_NE(peer, nullptr);
        // As the windowing system keeps it: while the button is held, JUCE ignores
        // the enter and leave events that windows appearing or moving send.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, kit->getLocalPoint(&component, point),
                               mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    // Presses on one component, moves in steps to a point of another (looked up
    // again at every step, since lists scroll), then releases there unless told not to.
    void drag(juce::Component& from, juce::Point<float> fromPoint, const std::function<juce::Component&()>& to,
              juce::Point<float> toPoint, bool release = true)
    {
        const auto left = juce::ModifierKeys::leftButtonModifier;
        ASSERT_TRUE(pumpMessagesUntil([&] { return !kit->isDragAndDropActive(); }, std::chrono::seconds(10)));
        // A pad click relays out the panel on the message loop: press only once the
        // point shows the dragged component, or the press lands on whatever was there.
        ASSERT_TRUE(pumpMessagesUntil(
            [&]
            {
                auto* hit = kit->getComponentAt(kit->getLocalPoint(&from, fromPoint).toInt());
                return hit == &from || from.isParentOf(hit);
            },
            std::chrono::seconds(20)))
            << "the press lands on the dragged component";
        send(from, fromPoint, {});
        send(from, fromPoint, left);
        const auto start = kit->getLocalPoint(&from, fromPoint);
        constexpr int steps = 12;
        for (int step = 1; step <= steps; ++step)
        {
            const auto end = kit->getLocalPoint(&to(), toPoint);
            send(*kit, start + (end - start) * (static_cast<float>(step) / steps), left);
            pumpMessagesFor(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(kit->isDragAndDropActive()) << "the drag started";
        if (release)
            this->release(to(), toPoint);
    }

    void release(juce::Component& at, juce::Point<float> point)
    {
        send(at, point, {});
        // The framework's drag image fades out before the next drag can start.
        ASSERT_TRUE(pumpMessagesUntil([&] { return !kit->isDragAndDropActive(); }, std::chrono::seconds(10)));
    }

    void select(std::size_t instrument)
    {
        click(pad(instrument), {20.0f, 20.0f});
        ASSERT_EQ(kit->selectedInstrument, instrument);
    }

    ArticulationPanel& panel() const { return kit->articulationPanel; }
    juce::Component& row(int index) const { return *panel().rows.at(static_cast<std::size_t>(index)); }

    // Each instrument as "sound:mapping[lower-upper]" on disk.
    std::string described() const
    {
        const auto document = onDisk();
        std::string out;
        for (const auto& instrument : document["instruments"].GetArray())
        {
            out += out.empty() ? "" : " | ";
            std::string part;
            for (const auto& a : instrument["articulations"].GetArray())
            {
                part += part.empty() ? "" : " ";
                part +=
                    std::filesystem::path(a["soundPath"].GetString()).stem().string() + ":" + a["mapping"].GetString();
                if (a.HasMember("mappingGroup"))
                    part += "@g";
                if (a.HasMember("ctrlRange"))
                    part += "[" + std::to_string(a["ctrlRange"][0].GetInt()) + "-" +
                            std::to_string(a["ctrlRange"][1].GetInt()) + "]";
            }
            out += part;
        }
        return out;
    }

    const std::string start = "a1:X[0-50] a2:X[50-100] a3:Y | b1:X | c1:C1 c2:C2 c3:C3";
};

TEST_F(ArticulationDrag, ARowDroppedOnAnotherPadMovesThereAndSplitsTheMatchingRange)
{
    select(0);
    // a3 (mapping Y) onto the Tom pad: it arrives alone, without range.
    drag(
        row(2), {60.0f, 40.0f}, [&]() -> juce::Component& { return pad(2); }, {60.0f, 60.0f}, false);
    EXPECT_TRUE(pad(2).dropHighlight) << "the pad shows it would take the drop";
    EXPECT_FALSE(pad(0).dropHighlight) << "its own instrument's pad never takes it";
    release(pad(2), {60.0f, 60.0f});
    ASSERT_TRUE(pumpMessagesUntil([&] { return described() != start; }, std::chrono::seconds(10)));
    EXPECT_EQ(described(), "a1:X[0-50] a2:X[50-100] | b1:X | c1:C1 c2:C2 c3:C3 a3:Y");
    EXPECT_EQ(kit->selectedInstrument, 2u);
    EXPECT_EQ(kit->selectedArticulation, 3);
    EXPECT_TRUE(pad(2).selected);
    EXPECT_FALSE(kit->isTimerRunning()) << "tracking stops with the drag";

    // The only sound of Kick onto Snare: it joins mapping X by halving the last X
    // range, and the emptied Kick instrument leaves the kit.
    select(1);
    drag(row(0), {60.0f, 40.0f}, [&]() -> juce::Component& { return pad(0); }, {60.0f, 60.0f});
    ASSERT_TRUE(pumpMessagesUntil([&] { return kit->soundComponents.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(described(), "a1:X[0-50] a2:X[50-75] b1:X[75-100] | c1:C1 c2:C2 c3:C3 a3:Y");
    EXPECT_EQ(instrumentNames(onDisk()), (std::vector<std::string>{"Snare", "Tom"}));
    EXPECT_EQ(kit->selectedInstrument, 0u);
    EXPECT_EQ(kit->selectedArticulation, 2);
}

TEST_F(ArticulationDrag, DropsInsideThePanelShareReorderAndUngroup)
{
    select(0);
    ASSERT_EQ(panel().groups.size(), 1u);
    auto& group = *panel().groups.front();
    // a3 onto the collapsed X group's header band: it joins X after the last member.
    drag(
        row(2), {60.0f, 40.0f}, [&]() -> juce::Component& { return group; }, {100.0f, 40.0f}, false);
    // The indicator as a move over the header leaves it.
    send(group, {101.0f, 40.0f}, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(panel().dropTargetRow, 1) << "the group's last member is the target";
    writeSnapshot(*kit, "kit-editor-drop-target");
    release(group, {100.0f, 40.0f});
    ASSERT_TRUE(pumpMessagesUntil([&] { return described() != start; }, std::chrono::seconds(10)));
    EXPECT_EQ(described(), "a1:X[0-50] a2:X[50-75] a3:X[75-100] | b1:X | c1:C1 c2:C2 c3:C3");
    EXPECT_EQ(kit->selectedArticulation, 2);

    // Between rows of Tom: c1 dropped below c3 goes to the end.
    select(2);
    drag(row(0), {60.0f, 40.0f}, [&]() -> juce::Component& { return row(2); },
         {60.0f, static_cast<float>(row(2).getHeight()) + 2.0f});
    ASSERT_TRUE(pumpMessagesUntil([&] { return described().find("c2:C2 c3:C3 c1:C1") != std::string::npos; },
                                  std::chrono::seconds(10)));
    EXPECT_EQ(kit->selectedArticulation, 2);

    // Out of its group: expand Snare's group and drop its first member below everything.
    select(0);
    panel().groups.front()->toggleCollapsed();
    ASSERT_FALSE(panel().groups.front()->collapsed);
    const auto below = [&]() -> juce::Component& { return panel().content; };
    const float bottom = static_cast<float>(panel().groups.front()->getBottom() + 20);
    drag(row(0), {60.0f, 40.0f}, below, {60.0f, bottom});
    ASSERT_TRUE(pumpMessagesUntil([&] { return described().rfind("a2:X[0-75] a3:X[75-100] a1:", 0) == 0; },
                                  std::chrono::seconds(10)))
        << described();
}

TEST_F(ArticulationDrag, AWholeGroupMovesAsABlockAndStaleDragsDoNothing)
{
    select(0);
    auto& group = *panel().groups.front();
    group.toggleCollapsed();
    // The expanded X group onto Tom: both sounds with their ranges; Tom had no X.
    // GUI tests share one X server; when a full suite runs, a group drop is now
    // and then lost to another test's real input, so the gesture is made once more.
    const auto dropGroup = [&](std::size_t onPad, const std::function<bool()>& arrived)
    {
        for (int attempt = 0; attempt < 2 && !arrived(); ++attempt)
        {
            drag(*panel().groups.front(), {100.0f, 30.0f}, [&]() -> juce::Component& { return pad(onPad); },
                 {60.0f, 60.0f});
            pumpMessagesUntil(arrived, std::chrono::seconds(20));
        }
        return arrived();
    };
    ASSERT_TRUE(dropGroup(2, [&] { return described() != start; }));
    EXPECT_EQ(described(), "a3:Y | b1:X | c1:C1 c2:C2 c3:C3 a1:X[0-50] a2:X[50-100]");
    EXPECT_EQ(kit->selectedInstrument, 2u);
    EXPECT_EQ(panel().selectedGroup, 3);
    ASSERT_EQ(panel().groups.size(), 1u);
    EXPECT_FALSE(panel().groups.front()->collapsed) << "an expanded group stays expanded where it lands";

    // The same group onto Kick, which has mapping X already: refused with the reason.
    const auto before = described();
    ASSERT_TRUE(dropGroup(1, [&] { return !errors.empty(); }));
    EXPECT_EQ(errors.back(), (std::pair<std::string, std::string>{
                                 "Cannot move articulation",
                                 "The destination instrument already contains mapping 'X'. Move individual sounds to "
                                 "combine their controller ranges."}));
    EXPECT_EQ(described(), before);

    // A rebuild while the button is held makes the drag inert.
    errors.clear();
    drag(
        row(0), {60.0f, 40.0f}, [&]() -> juce::Component& { return pad(0); }, {60.0f, 60.0f}, false);
    kit->rebuildSoundComponents();
    send(pad(0), {62.0f, 62.0f}, juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE(pad(0).dropHighlight);
    release(pad(0), {62.0f, 62.0f});
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_EQ(described(), before);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ArticulationDrag, ACapturedSoundJoinsTheKitAndItsGroup)
{
    writeSound("cap10.k-studio", "cap10");
    writeSound("cap90.k-studio", "cap90");
    const auto sounds = kitFile.parent_path() / "sounds";
    juce::String error = "stale";
    ASSERT_TRUE(kit->addCapturedControllerGroup(sounds / "cap90.k-studio", "Ride", "Bell",
                                                {{sounds / "cap90.k-studio", 90}}, &error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(kit->addCapturedControllerGroup(sounds / "cap10.k-studio", "Ride", "Bell",
                                                {{sounds / "cap90.k-studio", 90}, {sounds / "cap10.k-studio", 10}},
                                                &error));
    EXPECT_EQ(described(), start + " | cap10:Bell[0-39] cap90:Bell[39-100]");
    EXPECT_EQ(kit->soundComponents.size(), 4u) << "the new instrument has a pad";

    // A failure leaves the kit as it was and says why.
    const auto before = diskText();
    EXPECT_FALSE(kit->addCapturedControllerGroup(sounds / "cap10.k-studio", "Snare", "X",
                                                 {{sounds / "cap10.k-studio", 10}, {sounds / "cap90.k-studio", 11}},
                                                 &error));
    EXPECT_EQ(error, "Instrument 'Snare' already contains sounds mapped to 'X'. Remove or remap them before "
                     "capturing this controller group.");
    EXPECT_EQ(diskText(), before);
}

TEST_F(ArticulationDrag, ListsScrollWhileTheDragRestsNearTheirEdges)
{
    std::string articulations, instruments;
    for (int i = 0; i < 8; ++i)
        articulations += std::string(i ? ", " : "") +
                         R"({"soundPath": "sounds/c1.k-studio", "color": "", "mapping": "M)" + std::to_string(i) +
                         "\"}";
    for (int i = 1; i < 40; ++i)
        instruments += R"(, {"name": "I)" + std::to_string(i) +
                       R"(", "articulations": [{"soundPath": "sounds/b1.k-studio", "color": "", "mapping": ""}]})";
    openKit(R"({"name": "Big", "instruments": [{"name": "Many", "articulations": [)" + articulations + "]}" +
            instruments + "]}");
    select(0);
    auto& list = panel().viewport;
    ASSERT_GT(panel().content.getHeight(), list.getViewHeight());

    const juce::Point<float> nearListBottom(100.0f, static_cast<float>(list.getHeight() - 10));
    drag(
        row(0), {60.0f, 40.0f}, [&]() -> juce::Component& { return list; }, nearListBottom, false);
    ASSERT_TRUE(kit->dragDetails.has_value());
    ASSERT_TRUE(kit->isTimerRunning());
    // Resting there, with no more events, the drag timer scrolls the list.
    const int rested = list.getViewPositionY();
    ASSERT_TRUE(pumpMessagesUntil([&] { return list.getViewPositionY() > rested; }, std::chrono::seconds(20)))
        << "the list scrolls while the drag rests";

    // Each tick's step, driven here without the message loop so no tick comes between.
    const auto screen = list.localPointToGlobal(nearListBottom).roundToInt();
    const int before = list.getViewPositionY();
    int scrolls = 0;
    for (int tick = 0; tick < 5; ++tick)
        scrolls += panel().updateDragHover(*kit->dragDetails, screen) ? 1 : 0;
    EXPECT_EQ(scrolls, 5);
    EXPECT_EQ(list.getViewPositionY() - before, 5 * 12) << "at most 12 pixels a tick";
    EXPECT_TRUE(panel().dropInsertIndex >= 0 || panel().dropTargetRow >= 0) << "the indicator follows the list";
    EXPECT_FALSE(
        panel().updateDragHover(*kit->dragDetails, kit->padViewport.localPointToGlobal(juce::Point<int>(5, 5))));
    EXPECT_EQ(panel().dropInsertIndex, -1) << "outside the list the indicator goes";
    EXPECT_EQ(panel().dropTargetRow, -1);
    release(list, nearListBottom);
    EXPECT_FALSE(kit->isTimerRunning());
    EXPECT_FALSE(kit->dragDetails.has_value());
}

TEST_F(ArticulationDrag, DragDescriptionsAreCheckedBeforeAnyTargetTakesThem)
{
    select(0);
    const auto details = [&](const std::function<void(juce::DynamicObject&)>& change, juce::Component* source)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("kind", "kit-articulation");
        object->setProperty("instrument", static_cast<juce::int64>(0));
        object->setProperty("articulation", 2);
        object->setProperty("revision", static_cast<juce::int64>(kit->revision));
        object->setProperty("wholeGroup", false);
        change(*object);
        return juce::DragAndDropTarget::SourceDetails(juce::var(object), source, {});
    };
    const auto none = [](juce::DynamicObject&) {};
    EXPECT_TRUE(kit->isValidArticulationDrag(details(none, &row(2))));
    EXPECT_TRUE(kit->isValidArticulationDrag(details([](auto& o) { o.removeProperty("wholeGroup"); }, &row(2))));
    const std::vector<std::pair<std::function<void(juce::DynamicObject&)>, juce::Component*>> refused = {
        {[](auto& o) { o.setProperty("articulation", 2.0); }, &row(2)},
        {[](auto& o) { o.setProperty("wholeGroup", "false"); }, &row(2)},
        {[](auto& o) { o.setProperty("kind", "kit-sound"); }, &row(2)},
        {[](auto& o) { o.setProperty("articulation", -1); }, &row(2)},
        {none, &row(1)},
        {[](auto& o) { o.setProperty("instrument", static_cast<juce::int64>(1)); }, &row(2)},
        {[&](auto& o) { o.setProperty("revision", static_cast<juce::int64>(kit->revision + 1)); }, &row(2)},
        // A group drag must name its group's first member.
        {[](auto& o)
         {
             o.setProperty("wholeGroup", true);
             o.setProperty("articulation", 1);
         },
         panel().groups.front().get()},
        {none, &pad(1)},
    };
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(kit->isValidArticulationDrag(details(refused[i].first, refused[i].second))) << i;
    auto group = details(
        [](auto& o)
        {
            o.setProperty("wholeGroup", true);
            o.setProperty("articulation", 0);
        },
        panel().groups.front().get());
    EXPECT_TRUE(kit->isValidArticulationDrag(group));
}
} // namespace
