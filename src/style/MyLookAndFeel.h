#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the whole application outside the workspace and the kit editor.
// Screens mark a primary button and an invalid field through two component
// properties (see the constants below); the screens repaint after changing them.
class MyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Set to true on the main button of a screen.
    static inline const juce::Identifier primaryActionProperty{"studio.primaryAction"};
    // Set to true on a field whose value is invalid; removed when it is valid again.
    static inline const juce::Identifier validationErrorProperty{"studio.validationError"};

    MyLookAndFeel();

    // A plain font of this height on the default sans-serif typeface of the
    // current default look-and-feel (the monospace face once the main window
    // has installed it).
    static juce::Font appFont(float height);

    // Turns the label into a small caption that ignores the mouse.
    static void styleLabel(juce::Label& label, const juce::String& text);

    // Prepares a single-line entry field with a name, accessibility title and identifier.
    static void styleTextEditor(juce::TextEditor& editor, const juce::String& name, const juce::String& componentId);

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    // The framework's box with its icon inside the box, left of the text.
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    // Where a message box of these bounds draws its icon: inside the outline, in the
    // column the window keeps free for it left of the title and the text.
    static juce::Rectangle<float> alertIconArea(juce::Rectangle<int> boxBounds);
    // Where the title and the text go: right of the icon column, below the top edge.
    static juce::Rectangle<float> alertTextArea(juce::Rectangle<int> boxBounds, bool withIcon, int buttonHeight);
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected(juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    void drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyLookAndFeel)
};
