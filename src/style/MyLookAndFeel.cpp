/*
 * Sets up a dark-or-light neutral colour table once, in the constructor, and then paints the
 * framework's standard controls whenever it asks. The drawing methods keep nothing between calls:
 * they read focus, enabled state, properties and colours from the control each time. Many colours
 * are looked up through the control, so one control can override its own, while buttons, their
 * text and call-out boxes take theirs straight from StudioPalette. Scroll bars, combo boxes,
 * horizontal sliders and filled labels are passed to the shared kovani::style helpers, and cases
 * without a look of their own go back to LookAndFeel_V4.
 */
#include "style/MyLookAndFeel.h"

#include "platform/gui/FontOptions.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"

namespace
{
// Extra letter spacing as a share of the font height: 0.08 at height 11 adds about 0.9 pixels per
// letter. Captions, button texts and table headers share it.
constexpr float captionKerning = 0.08f;

// Black on light colours, white on dark ones.
juce::Colour contrastingTextColour(juce::Colour background)
{
    // A brightness of exactly 0.5 counts as light and gets black.
    return background.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
}

// Only the presence of the property is tested, not its value. A disabled button loses its primary
// look, so the accent outline marks an action that can be taken now.
bool isPrimaryAction(const juce::Component& button)
{
    return button.getProperties().contains(MyLookAndFeel::primaryActionProperty) && button.isEnabled();
}
} // namespace

MyLookAndFeel::MyLookAndFeel()
{
    using namespace StudioPalette;
    // This must come before the table below: setting a scheme makes the framework reset its
    // standard colour ids from it, which would overwrite the single colours. The nine entries go
    // by position: window, widget and menu background, outline, default text, default fill,
    // highlighted text, highlighted fill, menu text.
    setColourScheme({windowBackground, widgetBackground, panelBackground, border, textPrimary, controlBorder,
                     textPrimary, accent, textPrimary});

    // Defaults for the ids that findColour falls back on when neither the control nor, where it
    // asks them, its parents set the colour. The TextButton entries do not reach the button
    // drawing below, which reads the palette directly; they serve framework code and others that
    // look the ids up.
    const std::pair<int, juce::Colour> colours[] = {
        {juce::TextButton::buttonColourId, panelBackground},
        {juce::TextButton::buttonOnColourId, raisedBackground},
        {juce::TextButton::textColourOffId, textPrimary},
        {juce::TextButton::textColourOnId, textPrimary},
        {juce::ComboBox::backgroundColourId, inputBackground},
        {juce::ComboBox::textColourId, textPrimary},
        {juce::ComboBox::outlineColourId, controlBorder},
        {juce::ComboBox::focusedOutlineColourId, accent},
        {juce::ComboBox::arrowColourId, textMuted},
        {juce::TextEditor::backgroundColourId, inputBackground},
        {juce::TextEditor::textColourId, textPrimary},
        {juce::TextEditor::outlineColourId, controlBorder},
        {juce::TextEditor::focusedOutlineColourId, accent},
        {juce::TextEditor::highlightColourId, accent.withAlpha(static_cast<juce::uint8>(0x4c))},
        {juce::PopupMenu::backgroundColourId, panelBackground},
        {juce::PopupMenu::highlightedBackgroundColourId, hoverBackground},
        {juce::PopupMenu::highlightedTextColourId, textPrimary},
        {juce::PopupMenu::headerTextColourId, textCaption},
        {juce::ListBox::backgroundColourId, panelBackground},
        {juce::ListBox::outlineColourId, border},
        {juce::ListBox::textColourId, textPrimary},
        {juce::TableHeaderComponent::backgroundColourId, raisedBackground},
        {juce::TableHeaderComponent::textColourId, textSecondary},
        {juce::TableHeaderComponent::outlineColourId, border},
        {juce::TableHeaderComponent::highlightColourId, hoverBackground},
        {juce::ScrollBar::thumbColourId, controlBorder},
        {juce::ToggleButton::textColourId, textPrimary},
        {juce::ToggleButton::tickColourId, textSecondary},
        {juce::ToggleButton::tickDisabledColourId, inactive},
        {juce::Slider::backgroundColourId, inputBackground},
        {juce::Slider::trackColourId, controlBorder},
        {juce::Slider::thumbColourId, textSecondary},
        {juce::Slider::textBoxTextColourId, textPrimary},
        {juce::Slider::textBoxBackgroundColourId, inputBackground},
        {juce::Slider::textBoxOutlineColourId, controlBorder},
        {juce::ProgressBar::backgroundColourId, inputBackground},
        {juce::ProgressBar::foregroundColourId, accent},
        {juce::AlertWindow::backgroundColourId, panelBackground},
        {juce::AlertWindow::outlineColourId, border},
        {juce::AlertWindow::textColourId, textPrimary},
        {juce::TooltipWindow::backgroundColourId, raisedBackground},
        {juce::TooltipWindow::outlineColourId, border},
        {juce::TooltipWindow::textColourId, textPrimary},
    };
    for (const auto& [id, colour] : colours)
        setColour(id, colour);
}

juce::Font MyLookAndFeel::appFont(float height)
{
    return kovani::compat::FontOptions(height).toFont();
}

void MyLookAndFeel::styleLabel(juce::Label& label, const juce::String& text)
{
    // No notification, so setting the caption does not run the label's change listeners.
    label.setText(text, juce::dontSendNotification);
    label.setFont(appFont(11.0f).withExtraKerningFactor(captionKerning));
    label.setColour(juce::Label::textColourId, StudioPalette::textCaption);
    // Without the label's default border the caption starts flush with the label's edge and lines
    // up with the field it belongs to.
    label.setBorderSize({0, 0, 0, 0});
    label.setInterceptsMouseClicks(false, false);
}

void MyLookAndFeel::styleTextEditor(juce::TextEditor& editor, const juce::String& name, const juce::String& componentId)
{
    editor.setName(name);
    editor.setTitle(name);
    editor.setComponentID(componentId);
    // The font applies to text added from now on, so an editor should be styled before it is
    // filled.
    editor.setFont(appFont(16.0f));
    editor.setMultiLine(false, false);
    editor.setReturnKeyStartsNewLine(false);
    editor.setJustification(juce::Justification::centredLeft);
    editor.setIndents(8, 0);
}

// The scroll bar itself is not handed on, so colours set on a single bar have no effect on this
// drawing.
void MyLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                  bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                  bool isMouseDown)
{
    kovani::style::drawScrollbar(g, x, y, width, height, isScrollbarVertical, thumbStartPosition, thumbSize,
                                 isMouseOver, isMouseDown);
}

// Fill and outline are chosen separately: the fill shows pressed, switched on or hovered, the
// outline shows focus and the primary action. The background colour the framework passes in is
// ignored.
void MyLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace StudioPalette;
    const auto box = kovani::style::outlineBox(button.getWidth(), button.getHeight());

    // The order matters: a pressed or switched-on button keeps the raised fill even while the
    // mouse is over it.
    if (shouldDrawButtonAsDown || button.getToggleState())
        g.setColour(raisedBackground);
    else if (shouldDrawButtonAsHighlighted)
        g.setColour(hoverBackground);
    else
        g.setColour(panelBackground);
    g.fillRoundedRectangle(box, 4.0f);

    const bool primary = isPrimaryAction(button);
    if (kovani::style::isFocused(button) || primary)
    {
        // 0xbf is about 75 percent opacity and 0xe6 about 90. A primary button that is not hovered
        // gets the lower one, focused or not; hovering it, or focusing an ordinary button, gives
        // the higher one.
        const auto alpha = primary && !shouldDrawButtonAsHighlighted ? 0xbf : 0xe6;
        g.setColour(accent.withAlpha(static_cast<juce::uint8>(alpha)));
    }
    else
    {
        g.setColour(shouldDrawButtonAsHighlighted ? textDisabled : controlBorder);
    }
    g.drawRoundedRectangle(box, 4.0f, 1.0f);
}

// The framework measures texts with this font when it fits a button's width, so it has to stay the
// same as the font drawButtonText uses for texts of more than one character.
juce::Font MyLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return appFont(13.0f).withExtraKerningFactor(captionKerning);
}

void MyLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Disabled controls keep 40 percent of the text's opacity; toggle buttons and the combo box
    // prompt use the same factor.
    g.setColour(StudioPalette::textPrimary.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.4f));

    // A single character is a symbol: it keeps its case and gets more room.
    const auto text = button.getButtonText();
    const bool symbol = text.length() == 1;
    const int margin = symbol ? 0 : 6;
    g.setFont(symbol ? appFont(16.0f) : appFont(13.0f).withExtraKerningFactor(captionKerning));
    // One line that may be squeezed to 80 percent of its width before it is shortened. With a
    // margin of 6 a button 80 pixels wide leaves 68 for the text; the clamp keeps the width from
    // going negative on a very narrow button.
    g.drawFittedText(symbol ? text : kovani::style::upperCase(text),
                     juce::Rectangle<int>(margin, 0, juce::jmax(0, button.getWidth() - 2 * margin), button.getHeight()),
                     juce::Justification::centred, 1, 0.8f);
}

void MyLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
{
    const auto height = static_cast<float>(button.getHeight());
    // The 16-pixel box is centred vertically: a button 24 high puts it at y 4. It spans x 4 to 20,
    // so the text, which starts at x 28, keeps 8 pixels away from it.
    drawTickBox(g, button, 4.0f, (height - 16.0f) * 0.5f, 16.0f, 16.0f, button.getToggleState(), button.isEnabled(),
                shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour(
        button.findColour(juce::ToggleButton::textColourId).withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.4f));
    g.setFont(appFont(16.0f));
    // The 30 taken off the width are the 28 in front of the text and 2 at the right end: a button
    // 120 wide gives the text x 28 to 118.
    g.drawFittedText(button.getButtonText(),
                     juce::Rectangle<int>(28, 0, juce::jmax(0, button.getWidth() - 30), button.getHeight()),
                     juce::Justification::centredLeft, 1);
}

void MyLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted, bool)
{
    using namespace StudioPalette;
    // The half-pixel inset puts the 1-pixel outline on whole pixels: a box at x 4 with width 16
    // becomes 4.5 to 19.5, and its line covers 4 to 20.
    const juce::Rectangle<float> box(x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f);
    g.setColour(inputBackground);
    g.fillRoundedRectangle(box, 4.0f);

    // An invalid value outranks focus: the user must see what to fix.
    if (kovani::style::hasTrueProperty(component, validationErrorProperty))
        g.setColour(errorText);
    else if (kovani::style::isFocused(component))
        g.setColour(accent);
    else if (shouldDrawButtonAsHighlighted)
        g.setColour(textPrimary.withAlpha(static_cast<juce::uint8>(0x80)));
    else
        g.setColour(controlBorder);
    g.drawRoundedRectangle(box, 4.0f, 1.0f);

    if (ticked)
    {
        const auto tick = getTickShape(0.75f);
        // Looked up through the component, so a tick box drawn for something other than a toggle
        // button still finds the colours set in the constructor.
        g.setColour(component.findColour(isEnabled ? juce::ToggleButton::tickColourId
                                                   : juce::ToggleButton::tickDisabledColourId));
        // The tick is stretched to this area without keeping its proportions, so the height asked
        // of getTickShape does not set its final size. In a 16 by 16 box the area is 7 by 6
        // pixels, centred.
        g.fillPath(tick, tick.getTransformToScaleToFit(juce::Rectangle<float>(x + 4.5f, y + 5.0f, w - 9.0f, h - 10.0f),
                                                       false));
    }
}

juce::Font MyLookAndFeel::getAlertWindowTitleFont()
{
    return appFont(16.0f);
}

juce::Font MyLookAndFeel::getAlertWindowMessageFont()
{
    return appFont(16.0f);
}

juce::Font MyLookAndFeel::getAlertWindowFont()
{
    return appFont(16.0f);
}

namespace
{
// The window keeps this much room left of the text when it shows an icon.
constexpr int alertIconColumn = 80;
// The largest icon size; alertIconArea goes below it when the box is too low.
constexpr float alertIconSize = 48.0f;
constexpr int alertTextTop = 30;

// Builds the icon as one path with its sign as a hole, and hands the matching fill colour back
// through the reference. A warning is a triangle with an exclamation mark, information a disc with
// an "i", and any other type a disc with a question mark. The caller has to leave out NoIcon,
// which would also get the question mark.
juce::Path alertIconPath(juce::MessageBoxIconType type, juce::Rectangle<float> area, juce::Colour& colour)
{
    juce::Path icon;
    char character = '?';
    if (type == juce::MessageBoxIconType::WarningIcon)
    {
        character = '!';
        icon.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                         area.getBottom());
        // The corners are rounded before the sign is added, as rounding the finished path would
        // alter the sign's outline too.
        icon = icon.createPathWithRoundedCorners(3.0f);
        colour = juce::Colour(0xffe27d73);
    }
    else
    {
        if (type == juce::MessageBoxIconType::InfoIcon)
            character = 'i';
        icon.addEllipse(area);
        colour = juce::Colour(0xff00b0b9);
    }
    // The sign is cut out of the shape.
    juce::GlyphArrangement sign;
    // The triangle is narrow at the top, so its sign is moved down: of 48 pixels, 14.4 go at the
    // top and 3.84 at the bottom, leaving 29.76. On a disc 7.2 go on each side, leaving 33.6.
    const auto signArea = type == juce::MessageBoxIconType::WarningIcon
                              ? area.withTrimmedTop(area.getHeight() * 0.3f).withTrimmedBottom(area.getHeight() * 0.08f)
                              : area.reduced(area.getHeight() * 0.15f);
    sign.addFittedText(juce::Font(signArea.getHeight() * 0.9f, juce::Font::bold), juce::String::charToString(character),
                       signArea.getX(), signArea.getY(), signArea.getWidth(), signArea.getHeight(),
                       juce::Justification::centred, 1);
    // This appends the sign's outline to the shape already in the path; the even-odd rule set next
    // leaves the overlap of the two unfilled. With non-zero winding the sign could vanish into the
    // shape.
    sign.createPath(icon);
    icon.setUsingNonZeroWinding(false);
    return icon;
}
} // namespace

juce::Rectangle<float> MyLookAndFeel::alertIconArea(juce::Rectangle<int> boxBounds)
{
    const auto box = boxBounds.reduced(1).toFloat();
    // The smallest of three limits: the full 48, the box height less 29 pixels above and below,
    // and the column less 24, which is 56. A message box 100 high has an inner height of 98, which
    // gives 98 - 58 = 40; one 160 high gives the full 48. Very low boxes end at 0 instead of a
    // negative size.
    const float size = juce::jmax(0.0f, juce::jmin(alertIconSize, box.getHeight() - 2.0f * (alertTextTop - 1.0f),
                                                   static_cast<float>(alertIconColumn) - 24.0f));
    // Centred in the column: a size of 48 leaves 16 pixels on either side. Taking 1 off the top
    // makes up for the outline inset, so the icon starts level with the text.
    return {box.getX() + (static_cast<float>(alertIconColumn) - size) * 0.5f, box.getY() + alertTextTop - 1.0f, size,
            size};
}

// The top is a fixed 30 and is not added to the box's own y, so the bounds have to start at y 0,
// as the local bounds in drawAlertBox do. A box of 400 by 200 with an icon and buttons 28 high
// gives x 81, y 30, width 318 and height 198 - 28 - 20 = 150.
juce::Rectangle<float> MyLookAndFeel::alertTextArea(juce::Rectangle<int> boxBounds, bool withIcon, int buttonHeight)
{
    const auto box = boxBounds.reduced(1);
    const int left = withIcon ? alertIconColumn : 0;
    return juce::Rectangle<int>(box.getX() + left, alertTextTop, juce::jmax(0, box.getWidth() - left),
                                juce::jmax(0, box.getHeight() - buttonHeight - 20))
        .toFloat();
}

// Ignores the text area the framework passes in and works out its own, so that the icon and the
// text follow the same column.
void MyLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                 juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // The 2-pixel line is centred on the window's edge, so only its inner pixel is visible. The
    // fill that follows starts 1 pixel in and leaves that pixel standing.
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    const auto box = alert.getLocalBounds().reduced(1);
    // From here on nothing can paint over the outline, neither the fill nor an overlong text.
    g.reduceClipRegion(box);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(box.toFloat(), cornerSize);

    const bool withIcon = alert.getAlertType() != juce::MessageBoxIconType::NoIcon;
    if (withIcon)
    {
        juce::Colour colour;
        const auto icon = alertIconPath(alert.getAlertType(), alertIconArea(alert.getLocalBounds()), colour);
        g.setColour(colour);
        g.fillPath(icon);
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    textLayout.draw(g, alertTextArea(alert.getLocalBounds(), withIcon, getAlertWindowButtonHeight()));
}

void MyLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                    const juce::String& textToShow)
{
    // A value outside 0 to 1 means that the progress is unknown, which the framework shows with
    // its own animation. It also keeps the filled width below within the bar.
    if (progress < 0.0 || progress > 1.0)
    {
        juce::LookAndFeel_V4::drawProgressBar(g, bar, width, height, progress, textToShow);
        return;
    }

    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    // Rounded down, so the bar looks full only at 1.0: 200 pixels at 0.999 give 199.
    const auto filled = static_cast<int>(static_cast<double>(width) * progress);
    g.setColour(background);
    g.fillRect(0, 0, width, height);
    g.setColour(foreground);
    g.fillRect(0, 0, filled, height);

    if (textToShow.isEmpty())
        return;

    // The text changes colour where the bar passes under it.
    g.setFont(juce::jmax(11.0f, 0.6f * static_cast<float>(height)));
    {
        // The saved state undoes the clip at the end of the block. Otherwise the second clip would
        // be cut with the first, and as the two do not overlap, the text over the filled part
        // would be missing.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(filled, 0, width - filled, height);
        g.setColour(contrastingTextColour(background));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(0, 0, filled, height);
        g.setColour(contrastingTextColour(foreground));
        // The same rectangle as in the first pass, so the two halves of a letter cut by the bar's
        // end meet exactly.
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void MyLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    // The same box and corner radius as in drawTextEditorOutline, so the fill does not show
    // outside the rounded line.
    g.fillRoundedRectangle(kovani::style::outlineBox(width, height), 4.0f);
}

void MyLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A disabled field shows its fill without an outline.
    if (!editor.isEnabled())
        return;
    // A read-only field can have the focus, for copying its text, but keeps the plain outline
    // because it takes no typing.
    const bool focused = kovani::style::isFocused(editor) && !editor.isReadOnly();
    g.setColour(
        editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(kovani::style::outlineBox(width, height), 4.0f, 1.0f);
}

juce::Font MyLookAndFeel::getPopupMenuFont()
{
    return appFont(16.0f);
}

// The press state and the arrow button's position are dropped; the shared drawing gets only the
// size and the box.
void MyLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box)
{
    kovani::style::drawComboBox(g, width, height, box);
}

juce::Font MyLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return appFont(16.0f);
}

void MyLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // Asking getComboBoxFont keeps the label in step with any change made to that method.
    kovani::style::positionComboBoxText(box, label, getComboBoxFont(box));
}

void MyLookAndFeel::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // Only a box marked invalid is handled here; others get the framework's prompt.
    if (!kovani::style::hasTrueProperty(box, validationErrorProperty))
    {
        juce::LookAndFeel_V4::drawComboBoxTextWhenNothingSelected(g, box, label);
        return;
    }

    // An unanswered required choice: the prompt at full strength.
    const auto font = label.getFont();
    // The label is a child of the box, so its bounds are already in the coordinates this drawing
    // uses.
    const auto area = label.getBorderSize().subtractedFrom(label.getBounds());
    g.setColour(box.findColour(juce::ComboBox::textColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.4f));
    g.setFont(font);
    // As many lines as fit, and at least one: an area 40 high with a font height of 16 allows 2,
    // one 12 high still gets 1.
    g.drawFittedText(box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                     juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                     label.getMinimumHorizontalScale());
}

void MyLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Only a fully transparent background counts as none; a label with any opacity in it goes to
    // the shared drawing.
    if (label.findColour(juce::Label::backgroundColourId).isTransparent())
        juce::LookAndFeel_V4::drawLabel(g, label);
    else
        kovani::style::drawFilledLabel(*this, g, label);
}

void MyLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                     juce::Slider& slider)
{
    // Only the plain horizontal style has a look of its own. Vertical, bar and two- or three-value
    // sliders go to the framework, which also needs the minimum and maximum positions.
    if (style == juce::Slider::LinearHorizontal)
        kovani::style::drawHorizontalSlider(g, x, y, width, height, sliderPos, slider);
    else
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
}

juce::Label* MyLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // The framework builds the label with its colours and behaviour, and only the font is changed.
    // The slider that asked for it takes ownership.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(appFont(16.0f));
    return label;
}

void MyLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    g.fillAll(header.findColour(juce::TableHeaderComponent::backgroundColourId));
    // The line is 1 pixel high, or 0 when the header has no height, so it never starts above the
    // header.
    const auto lineHeight = juce::jmin(header.getHeight(), 1);
    g.setColour(header.findColour(juce::TableHeaderComponent::outlineColourId));
    g.fillRect(0, header.getHeight() - lineHeight, header.getWidth(), lineHeight);
}

// Draws one column with its own left edge at x 0. The text gets what the margins and, in a sorted
// column, the arrow leave over.
void MyLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                          const juce::String& columnName, int, int width, int height, bool isMouseOver,
                                          bool, int columnFlags)
{
    if (isMouseOver)
    {
        g.setColour(header.findColour(juce::TableHeaderComponent::highlightColourId));
        g.fillRect(0, 0, width, height);
    }

    // The margins are 12 on the left and 6 on the right, each cut to the space there is. A column
    // 100 wide leaves 82 for the text; one 15 wide leaves 15 - 12 - 3 = 0, not a negative width.
    const auto textX = juce::jmin(width, 12);
    auto textWidth = width - textX - juce::jmin(width - textX, 6);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        // The arrow takes up to 10 pixels at the right end of the text's space: with 82 from x 12,
        // its slot is x 84 to 94 and the text keeps 72.
        const auto arrowSlot = juce::jmin(textWidth, 10);
        const juce::Rectangle<float> slot(static_cast<float>(textX + textWidth - arrowSlot), 0.0f,
                                          static_cast<float>(arrowSlot), static_cast<float>(height));
        const auto arrowBox = juce::Rectangle<float>(7.0f, 5.0f).withCentre(slot.getCentre());
        juce::Path arrow;
        if (forwards)
            arrow.addTriangle(0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
        else
            arrow.addTriangle(0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
        g.setColour(StudioPalette::textDisabled);
        // The triangles are given in a unit square and scaled into the 7 by 5 box with their
        // proportions kept. Forwards points up, backwards down.
        g.fillPath(arrow, arrow.getTransformToScaleToFit(arrowBox, true));
        textWidth -= arrowSlot;
    }

    g.setColour(header.findColour(juce::TableHeaderComponent::textColourId));
    g.setFont(appFont(11.0f).withExtraKerningFactor(captionKerning));
    g.drawFittedText(kovani::style::upperCase(columnName),
                     juce::Rectangle<int>(textX, 0, juce::jmax(0, textWidth), height), juce::Justification::centredLeft,
                     1);
}

// The path already includes the pointer, so fill and line follow it as one shape. It is drawn anew
// at each paint, and the image the framework offers as a cache is left alone.
void MyLookAndFeel::drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour(StudioPalette::raisedBackground);
    g.fillPath(path);
    g.setColour(StudioPalette::controlBorder);
    g.strokePath(path, juce::PathStrokeType(1.0f));
}
