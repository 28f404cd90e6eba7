#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace kovani::pluginhost
{
namespace detail
{
// A 0-127 slider that steps by whole steps on the wheel and the arrow keys, and
// snaps a drag to multiples of its step (ties upwards, 127 at the top).
class SteppedMidiSlider : public juce::Slider
{
public:
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    double snapValue(double attemptedValue, DragMode dragMode) override;

    std::function<void(int)> onStep;
    int step = 1;
};

// The value a drag lands on for a step.
int snapMidiValue(double value, int step);
} // namespace detail

// The popup of a MIDI note or a CC value: a stepped slider, "-"/"+" buttons, the
// value as title and, for a CC value, the "Send CC" toggle.
class MidiValuePopup : public juce::Component
{
public:
    enum class Kind
    {
        ccValue = 0,
        noteValue = 1
    };

    MidiValuePopup(Kind kind, std::optional<int> value, int step);

    void resized() override;

    void applyValue(std::optional<int> newValue);
    std::optional<int> getValue() const { return value; }

    std::function<void(std::optional<int>)> onValueChanged;

    juce::ToggleButton& getSendToggle() { return sendToggle; }
    juce::Label& getTitleLabel() { return titleLabel; }
    juce::TextButton& getMinusButton() { return minusButton; }
    juce::TextButton& getPlusButton() { return plusButton; }
    detail::SteppedMidiSlider& getSlider() { return slider; }

private:
    void showValue();
    std::optional<int> stepped(int direction) const;

    Kind kind;
    std::optional<int> value;
    int step;
    juce::ToggleButton sendToggle{"Send CC"};
    juce::Label titleLabel;
    juce::Label hintLabel;
    juce::TextButton minusButton;
    juce::TextButton plusButton;
    detail::SteppedMidiSlider slider;
};

// A CC value shown as a button, Off meaning no controller message; a click opens its popup.
class ControllerValueControl : public juce::Component
{
public:
    ControllerValueControl();
    ~ControllerValueControl() override;

    void setValue(std::optional<int> newValue);
    std::optional<int> getValue() const { return value; }
    void setStep(int newStep);
    int getStep() const { return step; }
    void openPopup();
    void closePopup();
    MidiValuePopup* getPopup() const;

    void visibilityChanged() override;
    void enablementChanged() override;
    void resized() override;

    std::function<void(std::optional<int>)> onValueChanged;

    class ValueButton : public juce::TextButton
    {
    public:
        void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };
    ValueButton& getValueButton() { return valueButton; }

private:
    void showText();

    std::optional<int> value;
    int step = 10;
    ValueButton valueButton;
    juce::Component::SafePointer<juce::CallOutBox> popup;
};

// A MIDI note with "-" and "+" buttons; a click on the number opens its popup.
class MidiNoteControl : public juce::Slider
{
public:
    MidiNoteControl();
    // The number's pointer given by the owner: a table of these shares one instead of each building its own.
    explicit MidiNoteControl(const juce::MouseCursor& numberPointer);
    ~MidiNoteControl() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;

    void openPopup(juce::Component& anchor);
    void closePopup();
    MidiValuePopup* getPopup() const;

    std::function<void(int)> onNoteChosen;

private:
    bool isOwnLabel(const juce::MouseEvent& event) const;
    juce::Label* textBoxUnder(const juce::MouseEvent& event) const;

    juce::Component::SafePointer<juce::CallOutBox> popup;
    juce::MouseCursor numberCursor;
    bool childrenWanted = false;
};
} // namespace kovani::pluginhost
