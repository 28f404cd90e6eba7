/*
 * Gives JUCE widgets a flat dark look built on one monospace typeface. The constructor loads the
 * palette into JUCE's colour ids, and JUCE then calls the overridden draw, font and layout methods
 * as widgets paint or are laid out. Some of them paint here, others hand over to helpers in
 * kovani::style, which may call back into drawSliderThumb or getLabelFont. Colours arrive by two
 * paths: findColour, which honours a colour set on a single widget, and direct palette reads,
 * which do not. Fonts start at monoFont, and captionFont adds letter spacing for buttons and
 * headings.
 */
#include "style/StudioControls.h"

#include "platform/gui/FallbackTypeface.h"
#include "platform/gui/FontOptions.h"
#include "resources/BinaryData.h"
#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"

#include <cmath>

namespace StudioControls
{
namespace
{
// A fraction of the font height, not pixels: at height 13 it adds about 1.04 units after a
// character, at height 11 about 0.88.
constexpr float captionKerning = 0.08f;

juce::Font captionFont(float height)
{
    return monoFont(height).withExtraKerningFactor(captionKerning);
}

// Used by both drawLinearSlider and createSliderTextBox, so the sliders that get their own frame
// are the same ones whose text box loses its outline.
bool isBarStyle(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical;
}
} // namespace

juce::Typeface::Ptr monoTypeface()
{
    // A function-local static: created once even when two threads ask first,
    // released at process exit.
    // Characters the embedded font lacks (symbols, most accented capitals) come from
    // DejaVu Sans, which every Debian desktop has.
    static const juce::Typeface::Ptr typeface = kovani::platform::createTypefaceWithFallback(
        BinaryData::ShareTechMonoRegular_ttf, static_cast<size_t>(BinaryData::ShareTechMonoRegular_ttfSize),
        kovani::platform::findSystemTypeface("DejaVu Sans"));
    return typeface;
}

// Name and style are read from the typeface itself, so the font's description agrees with the
// typeface attached to it.
juce::Font monoFont(float height)
{
    const auto typeface = monoTypeface();
    return kovani::compat::FontOptions(typeface->getName(), typeface->getStyle(), height)
        .withTypeface(typeface)
        .toFont();
}

// Paints from back to front, so the order of the calls matters: the halo and shadow have to lie
// under the body, and the grip line on top of it.
void drawSliderThumb(juce::Graphics& g, juce::Colour colour, bool emphasised, juce::Rectangle<float> thumb)
{
    if (emphasised)
    {
        // The cast picks the 8-bit overload of withAlpha; a plain int would be ambiguous between
        // that and the float one. 0x29 is 41 of 255, about 16 percent opacity.
        g.setColour(StudioPalette::accent.withAlpha(static_cast<juce::uint8>(0x29)));
        // The halo reaches 4 px past the thumb on each side, so an 8 by 16 thumb gets a 16 by 24
        // halo.
        g.fillRoundedRectangle(thumb.expanded(4.0f), 4.0f);
    }
    juce::DropShadow(juce::Colour(0xb2000000), 3, {0, 2}).drawForRectangle(g, thumb.toNearestInt());
    g.setColour(colour);
    g.fillRoundedRectangle(thumb, 2.0f);
    g.setColour(StudioPalette::inactive);
    g.fillRect(juce::Rectangle<float>(thumb.getX() + 1.0f, thumb.getY() + thumb.getHeight() * 0.5f - 0.5f,
                                      thumb.getWidth() - 2.0f, 1.0f));
}

LookAndFeel::LookAndFeel()
{
    using namespace StudioPalette;
    // Has to come before the setColour loop: setting a scheme makes LookAndFeel_V4 reassign its
    // standard colour ids, which would wipe out the individual values below. The nine entries are
    // positional, so swapping two changes their roles without a compile error.
    setColourScheme({windowBackground, widgetBackground, panelBackground, border, textPrimary, controlBorder,
                     textPrimary, accent, textPrimary});

    // 0x4c is 76 of 255, about 30 percent, so the selection tints the background behind selected
    // text instead of hiding it.
    const auto selection = accent.withAlpha(static_cast<juce::uint8>(0x4c));
    const std::pair<int, juce::Colour> colours[] = {
        {juce::TextButton::buttonColourId, panelBackground},
        {juce::TextButton::buttonOnColourId, widgetBackground},
        {juce::TextButton::textColourOffId, textPrimary},
        {juce::TextButton::textColourOnId, textPrimary},
        {juce::Label::textColourId, textPrimary},
        {juce::Label::textWhenEditingColourId, textPrimary},
        {juce::Label::backgroundWhenEditingColourId, widgetBackground},
        {juce::Label::outlineWhenEditingColourId, accent},
        {juce::TextEditor::backgroundColourId, widgetBackground},
        {juce::TextEditor::textColourId, textPrimary},
        {juce::TextEditor::outlineColourId, border},
        {juce::TextEditor::focusedOutlineColourId, accent},
        {juce::TextEditor::highlightColourId, selection},
        {juce::TextEditor::highlightedTextColourId, textPrimary},
        {juce::PopupMenu::backgroundColourId, panelBackground},
        {juce::PopupMenu::textColourId, textPrimary},
        {juce::PopupMenu::highlightedBackgroundColourId, hoverBackground},
        {juce::PopupMenu::highlightedTextColourId, textPrimary},
        {juce::PopupMenu::headerTextColourId, textMuted},
        {juce::ScrollBar::backgroundColourId, windowBackground},
        {juce::ScrollBar::thumbColourId, controlBorder},
        {juce::ResizableWindow::backgroundColourId, windowBackground},
        {juce::ComboBox::backgroundColourId, widgetBackground},
        {juce::ComboBox::textColourId, textSecondary},
        {juce::ComboBox::outlineColourId, border},
        {juce::ComboBox::focusedOutlineColourId, accent},
        {juce::ComboBox::arrowColourId, textDisabled},
        {juce::Slider::backgroundColourId, inputBackground},
        {juce::Slider::trackColourId, widgetBackground},
        {juce::Slider::thumbColourId, textSecondary},
        {juce::Slider::textBoxTextColourId, textSecondary},
        {juce::Slider::textBoxBackgroundColourId, widgetBackground},
        {juce::Slider::textBoxOutlineColourId, border},
        {juce::Slider::textBoxHighlightColourId, selection},
        {juce::PropertyComponent::backgroundColourId, panelBackground},
        {juce::PropertyComponent::labelTextColourId, textCaption},
        {juce::TextPropertyComponent::backgroundColourId, widgetBackground},
        {juce::TextPropertyComponent::textColourId, textPrimary},
        {juce::TextPropertyComponent::outlineColourId, border},
        {juce::BooleanPropertyComponent::backgroundColourId, panelBackground},
        {juce::BooleanPropertyComponent::outlineColourId, juce::Colour(0x00000000)},
        {juce::ToggleButton::textColourId, textSecondary},
        {juce::ToggleButton::tickColourId, textSecondary},
        {juce::ToggleButton::tickDisabledColourId, inactive},
    };
    // Entries are applied in table order, so if an id were listed twice the later entry would win.
    for (const auto& [id, colour] : colours)
        setColour(id, colour);
}

int LookAndFeel::labelColumnWidth()
{
    // The measured width is rounded up so that a fraction of a pixel is not lost, and the 6 equals
    // the left inset that drawPropertyComponentLabel gives its text.
    static const int width = static_cast<int>(std::ceil(monoFont(13.0f).getStringWidthFloat("SOUND PROPERTIES"))) + 6;
    return width;
}

void LookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                bool isMouseDown)
{
    kovani::style::drawScrollbar(g, x, y, width, height, isScrollbarVertical, thumbStartPosition, thumbSize,
                                 isMouseOver, isMouseDown);
}

// The background colour JUCE passes in is ignored; the fill depends only on the pressed and
// highlighted flags, the outline on focus and highlight.
void LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto box = kovani::style::outlineBox(button.getWidth(), button.getHeight());
    // Pressed is tested first because a button under the mouse is normally highlighted while it is
    // held down.
    if (shouldDrawButtonAsDown)
        g.setColour(StudioPalette::widgetBackground);
    else if (shouldDrawButtonAsHighlighted)
        g.setColour(StudioPalette::hoverBackground);
    else
        g.setColour(StudioPalette::panelBackground);
    g.fillRoundedRectangle(box, 4.0f);

    // Focus outranks hover, so the keyboard position stays visible while the mouse is over the
    // button.
    if (kovani::style::isFocused(button))
        g.setColour(StudioPalette::accent);
    else if (shouldDrawButtonAsHighlighted)
        g.setColour(StudioPalette::controlBorder);
    else
        g.setColour(StudioPalette::border);
    g.drawRoundedRectangle(box, 4.0f, 1.0f);
}

// Keep this equal to the font set in drawButtonText: JUCE measures with this one when it sizes a
// button to its text.
juce::Font LookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return captionFont(13.0f);
}

void LookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto colour = shouldDrawButtonAsHighlighted ? StudioPalette::textPrimary : StudioPalette::textMuted;
    g.setColour(colour.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.4f));
    g.setFont(captionFont(13.0f));
    // Leaves 8 px free on both sides and shortens longer text with an ellipsis. A button narrower
    // than 16 px gets a zero-width area, not a negative one.
    g.drawText(kovani::style::upperCase(button.getButtonText()),
               juce::Rectangle<int>(8, 0, juce::jmax(0, button.getWidth() - 16), button.getHeight()),
               juce::Justification::centred, true);
}

void LookAndFeel::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    // Lines the name up with the item texts, which start after the tick column.
    auto column = area.reduced(1);
    // The side inset is a twentieth of the width, at most 5 px: a menu 200 px wide would give 10
    // and is held to 5.
    column.reduce(juce::jmin(area.getWidth() / 20, 5), 0);
    // The tick column's width follows from the row height: a 24 px row gives 22 / 1.3, rounded to
    // 17. With the 1 px and 5 px insets the name then starts 23 px from the left edge.
    const auto tickColumn = juce::roundToInt(static_cast<float>(area.getHeight() - 2) / 1.3f);
    // The clamp covers both extremes: a row under 2 px high would give a negative width, and a
    // very narrow menu could be smaller than the tick column.
    column.removeFromLeft(juce::jlimit(0, column.getWidth(), tickColumn));

    g.setColour(StudioPalette::textCaption);
    g.setFont(captionFont(11.0f));
    g.drawFittedText(kovani::style::upperCase(sectionName), column, juce::Justification::centredLeft, 1);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return monoFont(16.0f);
}

void LookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.fillAll(StudioPalette::headerBackground);
    if (width > 0)
    {
        g.setColour(StudioPalette::border);
        g.fillRect(0, height - 1, width, 1);
    }
}

// JUCE measures item widths with this font, while drawMenuBarItem may draw smaller but not larger,
// so the text does not outgrow the measured space.
juce::Font LookAndFeel::getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&)
{
    return monoFont(16.0f);
}

void LookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int, const juce::String& itemText,
                                  bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& menuBar)
{
    if ((isMouseOverItem || isMenuOpen) && menuBar.isEnabled())
    {
        g.setColour(StudioPalette::hoverBackground);
        // Stops one row short of the bottom so the border line from drawMenuBarBackground stays
        // visible under a highlighted item.
        g.fillRect(0, 0, width, height - 1);
    }
    g.setColour(StudioPalette::textPrimary.withMultipliedAlpha(menuBar.isEnabled() ? 1.0f : 0.4f));
    // The text shrinks with a low bar and stops growing at 16: a height of 20 gives 14, while 24
    // would give 16.8 and is capped.
    g.setFont(monoFont(juce::jmin(0.7f * static_cast<float>(height), 16.0f)));
    g.drawFittedText(itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

// The button rectangle and pressed flag from JUCE are not used; the helper places the arrow from
// the box's width and height alone.
void LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    kovani::style::drawComboBox(g, width, height, box);
}

juce::Font LookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return monoFont(16.0f);
}

void LookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    kovani::style::positionComboBoxText(box, label, getComboBoxFont(box));
}

void LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Only a fully transparent background, alpha 0, takes the stock path. Even a faint fill colour
    // gets the rounded box and outline. Both paths ask getLabelFont for the font.
    if (label.findColour(juce::Label::backgroundColourId).isTransparent())
        juce::LookAndFeel_V4::drawLabel(g, label);
    else
        kovani::style::drawFilledLabel(*this, g, label);
}

// Swaps in the monospace typeface at draw time while the label keeps its own font object. Height
// and letter spacing carry over; other traits, such as bold or underline, do not.
juce::Font LookAndFeel::getLabelFont(juce::Label& label)
{
    // The text field of a property row is recognised by its parent and gets a fixed 16, whatever
    // height its own font has.
    if (dynamic_cast<juce::TextPropertyComponent*>(label.getParentComponent()) != nullptr)
        return monoFont(16.0f);
    const auto own = label.getFont();
    return monoFont(own.getHeight()).withExtraKerningFactor(own.getExtraKerningFactor());
}

// Splits by style: plain horizontal sliders go to the shared helper, bars are painted below, and
// the remaining styles fall through to JUCE's drawing. The minimum and maximum positions matter
// only to that last group.
void LookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                   juce::Slider& slider)
{
    if (style == juce::Slider::LinearHorizontal)
    {
        kovani::style::drawHorizontalSlider(g, x, y, width, height, sliderPos, slider);
        return;
    }
    if (!isBarStyle(style))
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
        return;
    }

    // Dims the fill and its edge marker when disabled; the background and frame keep full
    // strength.
    const auto factor = slider.isEnabled() ? 1.0f : 0.45f;
    const juce::Rectangle<float> box(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
                                     static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f);
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.fillRoundedRectangle(box, 4.0f);

    juce::Rectangle<float> bar;
    if (style == juce::Slider::LinearBar)
    {
        // Clamping keeps the fill inside the frame. With x 0 and width 100 the box runs from 0.5
        // to 99.5, so position 100 ends at 99.5, and position 40 gives a bar 39.5 wide.
        const auto end = juce::jlimit(box.getX(), box.getRight(), sliderPos);
        bar = box.withRight(end);
    }
    else
    {
        // Vertical bars fill upwards: y grows downwards, so the position is the top of the fill
        // and the box bottom stays put. At height 100, position 30 fills from 30 to 99.5.
        const auto start = juce::jlimit(box.getY(), box.getBottom(), sliderPos);
        bar = box.withTop(start);
    }
    const bool horizontal = style == juce::Slider::LinearBar;
    const auto length = horizontal ? bar.getWidth() : bar.getHeight();
    const auto thickness = horizontal ? bar.getHeight() : bar.getWidth();
    // At the minimum the bar has no length, so neither fill nor marker is drawn and only the empty
    // frame remains.
    if (length > 1.0f && thickness > 1.0f)
    {
        g.setColour(slider.findColour(juce::Slider::trackColourId).withMultipliedAlpha(factor));
        g.fillRoundedRectangle(bar, 4.0f);
        g.setColour(StudioPalette::textDisabled.withMultipliedAlpha(factor));
        // A 2 px marker at the moving end: the right edge of a horizontal bar, the top edge of a
        // vertical one.
        if (horizontal)
            g.fillRect(bar.getRight() - 2.0f, bar.getY() + 1.0f, 2.0f, bar.getHeight() - 2.0f);
        else
            g.fillRect(bar.getX() + 1.0f, bar.getY(), bar.getWidth() - 2.0f, 2.0f);
    }

    // The frame goes on last so that the fill does not cover its inner half.
    g.setColour(StudioPalette::border);
    g.drawRoundedRectangle(box, 4.0f, 1.0f);
}

// JUCE shortens a horizontal track by this much at both ends. The thumb in drawHorizontalSlider
// extends 4 px either side of its position, so 5 leaves 1 px to spare; widen the thumb and this
// has to grow too.
int LookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    return 5;
}

// Adjusts the label that JUCE builds; the slider that asked for it takes ownership.
juce::Label* LookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(monoFont(16.0f));
    // A bar shows its text box on top of the bar, which already has a frame from drawLinearSlider,
    // so the label's outline is made transparent. This has to follow the base call, which assigns
    // the slider's own outline colour.
    if (isBarStyle(slider.getSliderStyle()))
        label->setColour(juce::Label::outlineColourId, juce::Colour(0x00000000));
    return label;
}

// Fills a plain strip that brightens under the mouse; the panel's name is not drawn.
void LookAndFeel::drawConcertinaPanelHeader(juce::Graphics& g, const juce::Rectangle<int>& area, bool isMouseOver, bool,
                                            juce::ConcertinaPanel&, juce::Component&)
{
    g.setColour(isMouseOver ? StudioPalette::controlBorder : StudioPalette::border);
    g.fillRect(area);
}

void LookAndFeel::drawPropertyPanelSectionHeader(juce::Graphics& g, const juce::String& name, bool isOpen, int width,
                                                 int height)
{
    g.fillAll(StudioPalette::raisedBackground);
    if (width > 0)
    {
        g.setColour(StudioPalette::border);
        g.fillRect(0, height - 1, width, 1);
    }
    g.setColour(StudioPalette::textSecondary);
    g.setFont(captionFont(11.0f));
    g.drawText(isOpen ? "-" : "+", juce::Rectangle<int>(5, 0, 16, height), juce::Justification::centred, false);
    // The name starts at 26, clear of the sign that occupies 5 to 21, and stops 6 px before the
    // right edge: at width 200 it may run to 194.
    g.drawText(kovani::style::upperCase(name), juce::Rectangle<int>(26, 0, juce::jmax(0, width - 32), height),
               juce::Justification::centredLeft, true);
}

void LookAndFeel::drawPropertyComponentBackground(juce::Graphics& g, int width, int height, juce::PropertyComponent&)
{
    g.setColour(StudioPalette::panelBackground);
    g.fillRect(0, 0, width, height);
    g.setColour(StudioPalette::inputBackground);
    // The bottom row is the separator between properties; getPropertyComponentContentPosition
    // keeps the editor off it.
    g.fillRect(0, height - 1, width, 1);
}

void LookAndFeel::drawPropertyComponentLabel(juce::Graphics& g, int, int height, juce::PropertyComponent& component)
{
    // Asks the layout method instead of working out the column again, so the caption and the
    // editor share one boundary.
    const auto labelEnd = getPropertyComponentContentPosition(component).getX();
    g.setColour(StudioPalette::textCaption.withMultipliedAlpha(component.isEnabled() ? 1.0f : 0.5f));
    g.setFont(captionFont(11.0f));
    g.drawFittedText(kovani::style::upperCase(component.getName()),
                     juce::Rectangle<int>(6, 0, juce::jmax(0, labelEnd - 10), height - 1),
                     juce::Justification::centredLeft, 2);
}

juce::Rectangle<int> LookAndFeel::getPropertyComponentContentPosition(juce::PropertyComponent& component)
{
    const auto width = component.getWidth();
    // In narrow panels the caption gets at most half the row. If the full column were 130, a row
    // of 200 would use 100 and a row of 400 would use 130.
    const auto labelColumn = juce::jmin(width / 2, labelColumnWidth());
    // Starting at 2 and losing 5 px of height leaves 3 rows below the editor, the last being the
    // separator: a row of 25 puts the editor at 2 to 22.
    return {labelColumn, 2, width - labelColumn, juce::jmax(0, component.getHeight() - 5)};
}
} // namespace StudioControls
