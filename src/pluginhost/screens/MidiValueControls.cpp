/*
 * Lets the user pick a MIDI value from 0 to 127 in a callout popup: a controller value that may be
 * Off, or a note that may not. MidiValuePopup holds the edited value and sends drags, wheel steps,
 * arrow keys, buttons and the toggle through applyValue, which reports a change by onValueChanged.
 * ControllerValueControl and MidiNoteControl each launch such a popup, copy its reports into their
 * own value and then tell their owner. The callout box lives in the window and deletes itself, so
 * both track it with a SafePointer, close it when they are hidden, disabled or destroyed, and
 * ignore reports once it no longer shows.
 */
#include "pluginhost/screens/MidiValueControls.h"

#include <cmath>

#include "pluginhost/screens/CaptureTable.h"
#include "style/StyleDrawing.h"

namespace kovani::pluginhost
{
namespace
{
struct KindText
{
    const char* prefix;
    const char* sliderId;
    const char* sliderName;
    const char* word;
};

KindText kindText(MidiValuePopup::Kind kind)
{
    if (kind == MidiValuePopup::Kind::ccValue)
        return {"CC ", "controller-value-slider", "CC value", "CC"};
    return {"MIDI note ", "midi-note-slider", "MIDI note", "MIDI note"};
}

juce::String valueText(std::optional<int> value)
{
    return value.has_value() ? juce::String(*value) : juce::String("Off");
}

// Launches the popup beside the anchor inside the anchor's window.
juce::CallOutBox& launchPopup(std::unique_ptr<MidiValuePopup> content, juce::Component& anchor)
{
    // With a parent given, the callout box expects the target area in that parent's coordinates,
    // hence the conversion from the anchor.
    auto* top = anchor.getTopLevelComponent();
    const auto area = top->getLocalArea(&anchor, anchor.getLocalBounds());
    return juce::CallOutBox::launchAsynchronously(std::move(content), area, top);
}

void dismiss(juce::Component::SafePointer<juce::CallOutBox>& popup)
{
    if (auto* box = popup.getComponent())
    {
        // Dismissal is asynchronous, so the box outlives this call for a moment. Disabling it also
        // disables the popup inside, whose applyValue then refuses further changes.
        box->setEnabled(false);
        box->dismiss();
    }
    // Dropping the pointer at once makes popupShowing false, so late reports are ignored and a new
    // popup can open before the old box is deleted.
    popup = nullptr;
}

MidiValuePopup* popupIn(const juce::Component::SafePointer<juce::CallOutBox>& popup)
{
    if (auto* box = popup.getComponent())
        for (auto* child : box->getChildren())
            if (auto* found = dynamic_cast<MidiValuePopup*>(child))
                return found;
    return nullptr;
}

// A dismissed box can be hidden before it is deleted, so a live pointer alone does not mean that
// the popup shows.
bool popupShowing(const juce::Component::SafePointer<juce::CallOutBox>& popup)
{
    return popup != nullptr && popup->isVisible();
}
} // namespace

namespace detail
{
// Rounds to the nearest multiple of step, with 127 as an extra stop at the top. With step 10, 64
// lies between 60 and 70 and gives 60; 65 is a tie and goes up to 70; 126 lies between 120 and 127
// and gives 127. The step must be at least 1, which the popup's constructor ensures.
int snapMidiValue(double value, int step)
{
    const double x = juce::jlimit(0.0, 127.0, value);
    const int lower = step * static_cast<int>(std::floor(x / step));
    const int upper = std::min(lower + step, 127);
    return (upper - x) > (x - lower) ? lower : upper;
}

void SteppedMidiSlider::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Inertial events are dropped so that a flick does not go on stepping, and auditioning notes,
    // after the fingers have left the wheel.
    if (!isEnabled() || wheel.isInertial || event.mods.isAnyMouseButtonDown())
        return;
    // The axis with the larger movement counts, and horizontal movement has its sign flipped. Only
    // the sign is used below, so one event is one step however large its delta.
    float delta = std::abs(wheel.deltaY) < std::abs(wheel.deltaX) ? -wheel.deltaX : wheel.deltaY;
    if (delta == 0.0f)
        return;
    // Undoes the system's reversed scrolling, so the step follows the physical direction of the
    // wheel.
    if (wheel.isReversed)
        delta = -delta;
    if (onStep != nullptr)
        onStep(delta > 0.0f ? 1 : -1);
}

bool SteppedMidiSlider::keyPressed(const juce::KeyPress& key)
{
    // Returning false leaves shortcuts with modifiers, and keys other than the arrows, to other
    // components.
    if (!isEnabled() || key.getModifiers().isAnyModifierKeyDown())
        return false;
    const int code = key.getKeyCode();
    int direction = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1;
    if (direction == 0)
        return false;
    if (onStep != nullptr)
        onStep(direction);
    return true;
}

// Drags land on the stops of snapMidiValue, while steps count from the current value: with step
// 10, a key press moves 64 to 74, not to 70.
double SteppedMidiSlider::snapValue(double attemptedValue, DragMode)
{
    return snapMidiValue(attemptedValue, step);
}
} // namespace detail

MidiValuePopup::MidiValuePopup(Kind popupKind, std::optional<int> initial, int requestedStep)
    : kind(popupKind), value(initial), step(juce::jlimit(1, 127, requestedStep))
{
    if (value.has_value())
        value = juce::jlimit(0, 127, *value);
    const auto text = kindText(kind);
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(minusButton);
    addAndMakeVisible(slider);
    addAndMakeVisible(plusButton);
    addAndMakeVisible(hintLabel);
    if (kind == Kind::ccValue)
        addAndMakeVisible(sendToggle);

    slider.step = step;
    slider.setComponentID(text.sliderId);
    slider.setName(text.sliderName);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange(0.0, 127.0, 1.0);
    slider.setWantsKeyboardFocus(true);
    // An Off value puts the thumb at 0, but `value` itself stays empty until the user changes
    // something.
    slider.setValue(value.value_or(0), juce::dontSendNotification);
    slider.setTooltip(juce::String("Drag, scroll or use arrow keys to change ") + text.word + " by " +
                      juce::String(step) + " and audition the note.");

    // Runs for the user's own slider changes only, because showValue moves the thumb without
    // notification; otherwise each applyValue would call itself again through the slider.
    slider.onValueChange = [this] { applyValue(static_cast<int>(std::lround(slider.getValue()))); };
    slider.onStep = [this](int direction) { applyValue(stepped(direction)); };
    minusButton.onClick = [this] { applyValue(stepped(-1)); };
    plusButton.onClick = [this] { applyValue(stepped(1)); };
    sendToggle.onClick = [this]
    {
        // Switching on takes the thumb's position, which showValue leaves alone while Off, so 64,
        // Off and on again gives 64.
        applyValue(sendToggle.getToggleState() ? std::optional<int>(static_cast<int>(std::lround(slider.getValue())))
                                               : std::nullopt);
    };

    minusButton.setButtonText("-" + juce::String(step));
    plusButton.setButtonText("+" + juce::String(step));
    sendToggle.setTooltip("Off sends no controller message; it does not reset the plugin's CC state.");

    titleLabel.setJustificationType(kind == Kind::ccValue ? juce::Justification::centredRight
                                                          : juce::Justification::centredLeft);
    titleLabel.setFont(capturetable::controlFont());
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(0xffe3e7ed));
    hintLabel.setText(juce::String(step) + " per step  /  each change plays the note", juce::dontSendNotification);
    hintLabel.setFont(capturetable::captionFont());
    hintLabel.setColour(juce::Label::textColourId, juce::Colour(0xff8e9399));
    hintLabel.setJustificationType(juce::Justification::centred);

    showValue();
    setSize(320, 116);
}

// From Off, either direction starts at 0. Clamping can leave the grid: with step 10, 120 goes up
// to 127, and the next step down gives 117.
std::optional<int> MidiValuePopup::stepped(int direction) const
{
    if (!value.has_value())
        return 0;
    return juce::jlimit(0, 127, *value + step * direction);
}

void MidiValuePopup::applyValue(std::optional<int> newValue)
{
    // An unchanged value is not reported, so pressing plus at 127 does nothing. A note cannot be
    // Off, so an empty value is refused for that kind.
    if (!isEnabled() || newValue == value || (kind == Kind::noteValue && !newValue.has_value()))
        return;
    value = newValue;
    // The value and the display are updated before the callback, so the popup is already
    // consistent if the owner closes it from there.
    showValue();
    if (onValueChanged != nullptr)
        onValueChanged(value);
}

void MidiValuePopup::showValue()
{
    sendToggle.setToggleState(value.has_value(), juce::dontSendNotification);
    titleLabel.setText(juce::String(kindText(kind).prefix) + valueText(value), juce::dontSendNotification);
    if (value.has_value())
        slider.setValue(*value, juce::dontSendNotification);
}

// Each size is capped by the space still left, so a small popup shrinks parts to zero instead of
// giving negative sizes. At 320 x 116 the inner area is 304 x 100: the button row starts at y 42,
// minus spans x 8 to 60, the slider 66 to 254 and plus 260 to 312, and the hint gets the last 30
// pixels.
void MidiValuePopup::resized()
{
    const int c = std::max(0, getWidth() - 16);
    const int d = std::max(0, getHeight() - 16);
    const int row1 = std::min(d, 28);
    if (kind == Kind::ccValue)
    {
        const int t = std::min(c, 90);
        titleLabel.setBounds(8 + c - t, 8, t, row1);
        sendToggle.setBounds(8, 8, c - t, row1);
    }
    else
        titleLabel.setBounds(8, 8, c, row1);
    const int gap1 = std::min(d - row1, 6);
    const int y2 = row1 + gap1 + 8;
    const int row2 = std::min(d - row1 - gap1, 36);
    const int m = std::min(c, 52);
    minusButton.setBounds(8, y2, m, row2);
    const int gap2 = std::min(c - m, 6);
    const int rest = c - m - gap2;
    const int p = std::min(rest, 52);
    plusButton.setBounds(c + 8 - p, y2, p, row2);
    slider.setBounds(m + gap2 + 8, y2, rest - p - std::min(rest - p, 6), row2);
    hintLabel.setBounds(8, y2 + row2, c, d - row1 - gap1 - row2);
}

ControllerValueControl::ControllerValueControl()
{
    valueButton.setComponentID("controller-value-button");
    valueButton.setTooltip("Open the CC slider. Each change auditions this row's MIDI note.");
    valueButton.setButtonText("Off");
    valueButton.onClick = [this] { openPopup(); };
    addAndMakeVisible(valueButton);
}

ControllerValueControl::~ControllerValueControl()
{
    closePopup();
}

void ControllerValueControl::showText()
{
    valueButton.setButtonText(valueText(value));
}

void ControllerValueControl::setValue(std::optional<int> newValue)
{
    // An open popup would keep showing the old value, so it is closed first. Setting a value from
    // code does not call onValueChanged.
    closePopup();
    value = newValue.has_value() ? std::optional<int>(juce::jlimit(0, 127, *newValue)) : std::nullopt;
    showText();
}

void ControllerValueControl::setStep(int newStep)
{
    const int clamped = juce::jlimit(1, 127, newStep);
    if (clamped == step)
        return;
    // The popup takes its step at construction, so an open one cannot follow the change. The
    // current value is kept as it is, even off the new grid.
    closePopup();
    step = clamped;
}

MidiValuePopup* ControllerValueControl::getPopup() const
{
    return popupIn(popup);
}

void ControllerValueControl::openPopup()
{
    if (!isEnabled())
        return;
    // A second click on the button closes the popup instead of stacking another.
    if (popupShowing(popup))
    {
        closePopup();
        return;
    }
    auto content = std::make_unique<MidiValuePopup>(MidiValuePopup::Kind::ccValue, value, step);
    // The box belongs to the window and may outlive this control, so the callback must not hold a
    // plain pointer to it.
    juce::Component::SafePointer<ControllerValueControl> self(this);
    content->onValueChanged = [self](std::optional<int> newValue)
    {
        // The popupShowing test rejects reports that arrive after closePopup has reset the pointer
        // or the box has been hidden.
        if (self == nullptr || !self->isEnabled() || !popupShowing(self->popup) || newValue == self->value)
            return;
        self->value = newValue;
        self->showText();
        if (self->onValueChanged != nullptr)
            self->onValueChanged(newValue);
    };
    popup = &launchPopup(std::move(content), valueButton);
}

void ControllerValueControl::closePopup()
{
    dismiss(popup);
}

void ControllerValueControl::visibilityChanged()
{
    // The popup is a child of the window, not of this control, so hiding the control would leave
    // it on screen.
    if (!isVisible())
        closePopup();
}

void ControllerValueControl::enablementChanged()
{
    if (!isEnabled())
        closePopup();
}

void ControllerValueControl::resized()
{
    valueButton.setBounds(getLocalBounds());
}

void ControllerValueControl::ValueButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto box = kovani::style::outlineBox(getWidth(), getHeight());
    g.setColour(juce::Colour(0xff101216));
    g.fillRoundedRectangle(box, 4.0f);
    juce::Colour outline(0xff46505e);
    // A validation error outranks focus, and focus outranks hover, so an invalid value stays
    // marked while it is being edited.
    if (kovani::style::hasTrueProperty(*this, "studio.validationError"))
        outline = juce::Colour(0xffe27d73);
    else if (kovani::style::isFocused(*this))
        outline = juce::Colour(0xff3388ff);
    else if (shouldDrawButtonAsHighlighted)
        outline = juce::Colour(0xff8e9399);
    g.setColour(outline);
    g.drawRoundedRectangle(box, 4.0f, 1.0f);

    const auto text = getButtonText();
    // A number is drawn brighter than "Off"; the test relies on valueText giving digits only for a
    // set value.
    const bool hasDigit = text.containsAnyOf("0123456789");
    const auto colour = juce::Colour(hasDigit ? 0xffe3e7ed : 0xffb6bbc1);
    g.setColour(isEnabled() ? colour : capturetable::scaledAlpha(colour, 0.5f));
    g.setFont(capturetable::valueFont());
    g.drawFittedText(text, 3, 0, std::max(0, getWidth() - 6), getHeight(), juce::Justification::centred, 1);
}

MidiNoteControl::MidiNoteControl() : MidiNoteControl(juce::MouseCursor::PointingHandCursor) {}

// Starts as a plain slider without a text box so the base builds no child; the setters
// below would each rebuild the text box and buttons: they are built once, at the end.
MidiNoteControl::MidiNoteControl(const juce::MouseCursor& numberPointer)
    : juce::Slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), numberCursor(numberPointer)
{
    setSliderStyle(juce::Slider::IncDecButtons);
    setTextBoxStyle(juce::Slider::TextBoxLeft, true, 38, 34);
    setRange(0.0, 127.0, 1.0);
    setScrollWheelEnabled(false);
    setTooltip("Click the MIDI note number to open its audition slider, or use -/+ to play each note with this "
               "row's CC value.");
    // lookAndFeelChanged returns early while this is false, so it must be set before the call
    // below can build the text box and buttons.
    childrenWanted = true;
    lookAndFeelChanged();
}

MidiNoteControl::~MidiNoteControl()
{
    closePopup();
}

// Finds the number label for an event that came either from the label, which this control listens
// to, or from the slider itself at a position within the label's bounds. Null means the event
// belongs to the rest of the slider.
juce::Label* MidiNoteControl::textBoxUnder(const juce::MouseEvent& event) const
{
    // The read-only text box may let clicks through to the slider: its area counts as the box.
    if (auto* label = dynamic_cast<juce::Label*>(event.eventComponent);
        label != nullptr && label->getParentComponent() == this)
        return label;
    if (event.eventComponent != this)
        return nullptr;
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child);
            label != nullptr && label->getBounds().contains(event.getPosition()))
            return label;
    return nullptr;
}

bool MidiNoteControl::isOwnLabel(const juce::MouseEvent& event) const
{
    return textBoxUnder(event) != nullptr;
}

void MidiNoteControl::mouseDown(const juce::MouseEvent& event)
{
    // Presses on the number are kept from the base slider, so they cannot start a value drag;
    // mouseUp turns them into a click.
    if (!isOwnLabel(event))
        juce::Slider::mouseDown(event);
}

void MidiNoteControl::mouseDrag(const juce::MouseEvent& event)
{
    if (!isOwnLabel(event) && isEnabled())
        juce::Slider::mouseDrag(event);
}

void MidiNoteControl::mouseUp(const juce::MouseEvent& event)
{
    if (!isOwnLabel(event))
    {
        juce::Slider::mouseUp(event);
        return;
    }
    auto* label = textBoxUnder(event);
    // The event may be relative to the slider or to the label, so it is converted before testing
    // that the release is still inside.
    const auto inLabel = label->getLocalBounds().contains(event.getEventRelativeTo(label).getPosition());
    // JUCE still reports the released button as down in mouseUp, so this test accepts a left
    // click; popup-menu clicks and drags do not open the popup.
    if (isEnabled() && event.mods.isLeftButtonDown() && !event.mods.isPopupMenu() &&
        !event.mouseWasDraggedSinceMouseDown() && inLabel)
        openPopup(*label);
}

void MidiNoteControl::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (!isOwnLabel(event) && isEnabled())
        juce::Slider::mouseDoubleClick(event);
}

void MidiNoteControl::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (!isOwnLabel(event))
        juce::Slider::mouseWheelMove(event, wheel);
}

void MidiNoteControl::visibilityChanged()
{
    if (!isVisible())
        closePopup();
}

void MidiNoteControl::enablementChanged()
{
    if (!isEnabled())
        closePopup();
    juce::Slider::enablementChanged();
}

void MidiNoteControl::lookAndFeelChanged()
{
    if (!childrenWanted)
        return;
    // The base call below replaces the label that the popup was launched from, so the popup goes
    // first.
    closePopup();
    juce::Slider::lookAndFeelChanged();
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
        {
            // The label is new after each rebuild, so the listener and cursor must be set again,
            // or clicks that the label receives itself would not open the popup.
            label->addMouseListener(this, false);
            label->setMouseCursor(numberCursor);
        }
}

MidiValuePopup* MidiNoteControl::getPopup() const
{
    return popupIn(popup);
}

void MidiNoteControl::openPopup(juce::Component& anchor)
{
    if (popupShowing(popup))
    {
        closePopup();
        return;
    }
    auto content =
        std::make_unique<MidiValuePopup>(MidiValuePopup::Kind::noteValue, static_cast<int>(std::lround(getValue())), 1);
    juce::Component::SafePointer<MidiNoteControl> self(this);
    content->onValueChanged = [self](std::optional<int> newValue)
    {
        if (!newValue.has_value() || self == nullptr || !self->isEnabled() || !popupShowing(self->popup))
            return;
        // Compares with the slider's present value, since that, and not a separate field, holds
        // the note.
        if (*newValue == static_cast<int>(std::lround(self->getValue())))
            return;
        // Set without notification, so a choice in the popup reaches the owner through
        // onNoteChosen alone and is not reported twice.
        self->setValue(*newValue, juce::dontSendNotification);
        if (self->onNoteChosen != nullptr)
            self->onNoteChosen(*newValue);
    };
    popup = &launchPopup(std::move(content), anchor);
}

void MidiNoteControl::closePopup()
{
    dismiss(popup);
}
} // namespace kovani::pluginhost
