/*
 * Checks how MIDI values are rounded, stepped and chosen, working up from the bare snapping
 * function through the popup to the two controls clicked in a shown window. A change made in a
 * popup travels through its callback to the control that opened it, which updates its own value
 * and calls its listener. Button clicks and popups take effect through the message loop, so the
 * tests pump messages before they look at the result. The last test exchanges the look-and-feel to
 * count how often a note control builds its child components.
 */
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "pluginhost/screens/MidiValueControls.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

TEST(MidiValueControls, DragsSnapToStepsWithTiesUpAndTheTopAt127)
{
    // With step 10 the top stop is 127 and not 130, so the last gap runs from 120 to 127 with its
    // middle at 123.5: 123 falls to 120 and 124 rises to 127. The tie at 15 goes up to 20, and
    // values outside 0 to 127 are clamped.
    const std::pair<double, int> cases[] = {{123.0, 120}, {124.0, 127}, {15.0, 20}, {-5.0, 0}, {130.0, 127}, {0.4, 0}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(detail::snapMidiValue(value, 10), expected) << value;
    EXPECT_EQ(detail::snapMidiValue(64.6, 1), 65);
}

// From Off, plus and minus both give 0. Otherwise the step is added and the result clamped: 125 +
// 10 = 135 becomes 127, and 5 - 10 becomes 0. A step of 0 acts as 1, so 64 goes to 65.
TEST(MidiValueControls, PopupStepsFromOffToZeroAndClampsAtTheEnds)
{
    struct Case
    {
        std::optional<int> start;
        int step;
        bool plus;
        std::optional<int> expected;
    } cases[] = {
        {std::nullopt, 10, true, 0}, {std::nullopt, 10, false, 0}, {125, 10, true, 127}, {5, 10, false, 0},
        {64, 0, true, 65},           {64, 200, false, 0},
    };
    for (const auto& c : cases)
    {
        MidiValuePopup popup(MidiValuePopup::Kind::ccValue, c.start, c.step);
        std::vector<std::optional<int>> changes;
        popup.onValueChanged = [&](std::optional<int> value) { changes.push_back(value); };
        (c.plus ? popup.getPlusButton() : popup.getMinusButton()).triggerClick();
        // triggerClick only posts the click; without running the loop the list of changes would
        // still be empty.
        test::pumpMessagesFor(20ms);
        // An assertion, because the next line reads the first element; it also shows that one
        // click reports one change.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0], c.expected);
    }

    MidiValuePopup popup(MidiValuePopup::Kind::ccValue, 64, 10);
    EXPECT_EQ(popup.getMinusButton().getButtonText(), "-10");
    EXPECT_EQ(popup.getTitleLabel().getText(), "CC 64");
    // Title and slider positions are pinned in the popup's own coordinates, so a layout change has
    // to update these numbers.
    EXPECT_EQ(popup.getTitleLabel().getBounds(), juce::Rectangle<int>(222, 8, 90, 28));
    EXPECT_EQ(popup.getSlider().getBounds(), juce::Rectangle<int>(66, 42, 188, 36));
    int calls = 0;
    popup.onValueChanged = [&](std::optional<int>) { ++calls; };
    popup.applyValue(64); // the value it already has
    EXPECT_EQ(calls, 0);
    // The synchronous notification runs the handler before the call returns, so no pumping is
    // needed here.
    popup.getSendToggle().setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(popup.getValue(), std::nullopt);
    EXPECT_EQ(popup.getTitleLabel().getText(), "CC Off");
    popup.getSendToggle().setToggleState(true, juce::sendNotificationSync);
    // The popup remembers the number while it is Off: switching sending back on restores 64 and
    // does not start at 0.
    EXPECT_EQ(popup.getValue(), 64);

    MidiValuePopup note(MidiValuePopup::Kind::noteValue, 36, 1);
    note.applyValue(std::nullopt); // a note is never Off
    EXPECT_EQ(note.getValue(), 36);
    EXPECT_FALSE(note.getSendToggle().isVisible());
    EXPECT_EQ(note.getPlusButton().getButtonText(), "+1");
}

namespace
{
// A row of a capture table, with the screen's background.
struct Row : juce::Component
{
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2b2e35)); }
};
} // namespace

// Goes the whole way a user does, with mouse clicks on a shown window, and checks both the
// listener's values and what the controls then show.
TEST(MidiValueControls, ClickingTheControlsSetsANoteAndACcValue)
{
    Row row;
    MidiNoteControl note;
    ControllerValueControl controller;
    row.addAndMakeVisible(note);
    row.addAndMakeVisible(controller);
    note.setBounds(10, 10, 120, 34);
    controller.setBounds(150, 10, 80, 34);
    note.setValue(36, juce::dontSendNotification);
    test::ShownComponent shown(row, 700, 500);

    std::vector<int> notes;
    note.onNoteChosen = [&](int value) { notes.push_back(value); };
    std::vector<std::optional<int>> values;
    controller.onValueChanged = [&](std::optional<int> value) { values.push_back(value); };
    EXPECT_EQ(controller.getValueButton().getButtonText(), "Off");

    // The note number opens its popup; its "+1" plays the next note.
    juce::Label* number = test::findBelow<juce::Label>(note);
    ASSERT_NE(number, nullptr);
    // The number is a plain label inside the control, found by its type; a short click on it is
    // what opens the popup.
    test::shortClickAt(*number, number->getLocalBounds().getCentre());
    ASSERT_TRUE(
        test::pumpMessagesUntil([&] { return note.getPopup() != nullptr && note.getPopup()->isShowing(); }, 20s));
    test::writeSnapshot(*note.getPopup()->getTopLevelComponent(), "midi-note-popup");
    test::clickCentre(note.getPopup()->getPlusButton());
    EXPECT_EQ(notes, (std::vector<int>{37}));
    EXPECT_EQ(note.getValue(), 37.0);
    // The popup has to be gone before the next control is clicked, because clicks in the window go
    // to the modal box while one is showing.
    note.closePopup();
    test::pumpMessagesFor(100ms);

    // The CC button opens the CC popup: "+10" from Off gives 0, then 10.
    test::clickCentre(controller.getValueButton());
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&] { return controller.getPopup() != nullptr && controller.getPopup()->isShowing(); }, 20s));
    auto* popup = controller.getPopup();
    test::writeSnapshot(*popup, "controller-value-popup");
    test::clickCentre(popup->getPlusButton());
    test::clickCentre(popup->getPlusButton());
    EXPECT_EQ(values, (std::vector<std::optional<int>>{0, 10}));
    EXPECT_EQ(controller.getValueButton().getButtonText(), "10");

    // Clicking the button again closes the popup; a disabled control opens none.
    // The button's own click while the popup shows (the window's clicks go to the modal box).
    controller.getValueButton().triggerClick();
    // Either state counts as closed: the popup may be hidden before it is destroyed.
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&] { return controller.getPopup() == nullptr || !controller.getPopup()->isShowing(); }, 20s));
    controller.setEnabled(false);
    test::clickCentre(controller.getValueButton());
    // Leaves time for a popup to appear, as opening is not immediate and a check right after the
    // click would prove nothing.
    test::pumpMessagesFor(100ms);
    EXPECT_TRUE(controller.getPopup() == nullptr || !controller.getPopup()->isShowing());
    controller.setEnabled(true);
    // Set by hand so that the snapshot below also shows the error marking.
    controller.getValueButton().getProperties().set("studio.validationError", true);
    test::writeSnapshot(row, "midi-value-controls");
}

namespace
{
// Counts the number boxes and buttons a slider has its look-and-feel make.
struct CountingLookAndFeel : MyLookAndFeel
{
    juce::Label* createSliderTextBox(juce::Slider& slider) override
    {
        // Counts first and then hands over to the base class, so the slider still gets its real
        // children and the later checks apply to them.
        ++textBoxes;
        return MyLookAndFeel::createSliderTextBox(slider);
    }
    juce::Button* createSliderButton(juce::Slider& slider, bool isIncrement) override
    {
        ++buttons;
        return MyLookAndFeel::createSliderButton(slider, isIncrement);
    }
    int textBoxes = 0;
    int buttons = 0;
};
} // namespace

TEST(MidiValueControls, NoteControlBuildsItsNumberAndButtonsOnceAndAgainOnALookChange)
{
    CountingLookAndFeel counting;
    // Kept so that the default can be put back right after construction; the counting look is a
    // local object and must not stay the default beyond this test.
    auto& previous = juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel(&counting);
    // Built while the counting look is the default, because a slider without a parent or look of
    // its own asks the default one for its children.
    auto note = std::make_unique<MidiNoteControl>();
    juce::LookAndFeel::setDefaultLookAndFeel(&previous);
    EXPECT_EQ(counting.textBoxes, 1) << "a table of 128 rows builds every row's children";
    EXPECT_EQ(counting.buttons, 2);

    CountingLookAndFeel other;
    note->setBounds(0, 0, 120, 34);
    note->setValue(36, juce::dontSendNotification);
    // Built as a table row has it, and the same again with another look.
    for (const auto* look : {"as built", "after a look change"})
    {
        // Collected anew in each pass, since a change of look replaces the children and pointers
        // from the first pass would dangle.
        std::vector<juce::Label*> labels;
        std::vector<juce::Button*> buttons;
        for (auto* child : note->getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*>(child))
                labels.push_back(label);
            if (auto* button = dynamic_cast<juce::Button*>(child))
                buttons.push_back(button);
        }
        ASSERT_EQ(labels.size(), 1u) << look;
        ASSERT_EQ(buttons.size(), 2u) << look;
        EXPECT_EQ(labels[0]->getText(), "36") << look;
        EXPECT_FALSE(labels[0]->isEditable()) << look;
        EXPECT_EQ(labels[0]->getBounds(), juce::Rectangle<int>(0, 0, 38, 34)) << look;
        // Cursor, tooltip, bounds and read-only state belong to the child components, so the
        // control has to apply them again to the rebuilt ones.
        EXPECT_EQ(labels[0]->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor)) << look;
        EXPECT_TRUE(note->getTooltip().startsWith("Click the MIDI note number")) << look;
        // The pointer rests on a child and not on the slider itself, so each child needs the
        // tooltip too.
        for (auto* child : std::initializer_list<juce::SettableTooltipClient*>{labels[0], buttons[0], buttons[1]})
            EXPECT_EQ(child->getTooltip(), note->getTooltip()) << look;
        EXPECT_FALSE(note->isScrollWheelEnabled()) << look;
        (buttons[0]->getButtonText() == "+" ? buttons[0] : buttons[1])->triggerClick();
        test::pumpMessagesFor(20ms);
        EXPECT_EQ(note->getValue(), 37.0) << look << ": the + button steps by one";
        // Back to 36 without a notification, so that the second pass starts from the same number.
        note->setValue(36, juce::dontSendNotification);
        // The first pass ends by changing the look, and the second then repeats the checks on the
        // rebuilt children.
        note->setLookAndFeel(&other);
    }
    EXPECT_GT(other.textBoxes, 0) << "the new look builds them anew";
    EXPECT_GT(other.buttons, 0);
    // The other look is declared after the note and so destroyed before it; the note must let go
    // of it first.
    note->setLookAndFeel(nullptr);
}
