/*
 * Holds the painting, geometry and text helpers that the look-and-feel delegates to. Apart from a
 * locale cached in upperCase they keep no state: each call works from its arguments and the widget
 * it is given. Control also runs the other way, since drawFilledLabel asks the look-and-feel for
 * font and border, and drawHorizontalSlider uses StudioControls::drawSliderThumb. The combo box
 * functions share one set of bounds, so text and arrow stay clear of each other.
 */
#include "style/StyleDrawing.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "style/StudioControls.h"
#include "style/StudioPalette.h"

namespace kovani::style
{
// Converts one code point at a time, so a letter whose capital form needs two characters cannot
// expand. The result does not depend on the locale the process runs in, as long as C.UTF-8 can be
// loaded.
juce::String upperCase(const juce::String& text)
{
    // One UTF-8 locale for the case tables, made once and never changed.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // newlocale returns null when the system lacks this locale. The failed result is kept as well,
    // so later calls also take JUCE's own conversion.
    if (unicode == static_cast<locale_t>(nullptr))
        return text.toUpperCase();
    juce::String result;
    // Only a size hint to avoid repeated growth; the string still grows if the capitals need more
    // bytes.
    result.preallocateBytes(text.getNumBytesAsUTF8() + 8);
    // getAndAdvance moves the pointer, which is why the loop header has no step. Empty text skips
    // the loop.
    for (auto c = text.getCharPointer(); !c.isEmpty();)
        result += static_cast<juce::juce_wchar>(towupper_l(static_cast<wint_t>(c.getAndAdvance()), unicode));
    return result;
}

// A 1 px line is centred on its path, so the half-pixel offset makes it cover whole pixels. 100 by
// 30 gives a box from 0.5 to 99.5 and 0.5 to 29.5; a zero size gives an empty box.
juce::Rectangle<float> outlineBox(int width, int height)
{
    return {0.5f, 0.5f, static_cast<float>(juce::jmax(0, width - 1)), static_cast<float>(juce::jmax(0, height - 1))};
}

bool isFocused(const juce::Component& component)
{
    // The argument includes child components, so a box still counts as focused while an editor
    // inside it has the keyboard.
    return component.hasKeyboardFocus(true);
}

// A property that was not set reads as false. Other values go through var's conversion to bool, so
// a nonzero number counts as true.
bool hasTrueProperty(const juce::Component& component, const juce::Identifier& name)
{
    const auto* value = component.getProperties().getVarPointer(name);
    return value != nullptr && static_cast<bool>(*value);
}

// thumbStart is a position in the same coordinates as x and y, not an offset from them.
void drawScrollbar(juce::Graphics& g, int x, int y, int width, int height, bool vertical, int thumbStart, int thumbSize,
                   bool mouseOver, bool mouseDown)
{
    const auto bounds = juce::Rectangle<int>(x, y, width, height).toFloat();
    const auto shortSide = static_cast<float>(juce::jmin(width, height));
    // A third of the short side, at most 4: a bar 9 px wide gets radius 3.
    const auto radius = juce::jmin(shortSide / 3.0f, 4.0f);

    g.setColour(StudioPalette::inputBackground);
    g.fillRoundedRectangle(bounds, radius);
    if (juce::jmin(width, height) >= 6)
    {
        g.setColour(StudioPalette::trackBackground);
        g.drawRoundedRectangle(bounds.reduced(0.5f), radius, 1.0f);
    }

    // Without a thumb to show, the track painted so far remains.
    if (thumbSize <= 0)
        return;

    // Inset 2 px on each side: in a 12 px wide vertical bar, a thumb starting at 30 with size 40
    // becomes 8 by 36 at y 32. Sizes under 4 collapse to zero.
    const auto thumb =
        vertical ? juce::Rectangle<int>(x + 2, thumbStart + 2, juce::jmax(0, width - 4), juce::jmax(0, thumbSize - 4))
                 : juce::Rectangle<int>(thumbStart + 2, y + 2, juce::jmax(0, thumbSize - 4), juce::jmax(0, height - 4));
    if (mouseDown)
        g.setColour(StudioPalette::textMuted);
    else if (mouseOver)
        g.setColour(StudioPalette::textDisabled);
    else
        g.setColour(StudioPalette::controlBorder.interpolatedWith(StudioPalette::textDisabled, 0.35f));
    // Half the short side makes fully round ends on that 8 px thumb, and the cap of 4 keeps wider
    // ones from turning into pills.
    const auto thumbRadius =
        juce::jmin(static_cast<float>(juce::jmin(thumb.getWidth(), thumb.getHeight())) * 0.5f, 4.0f);
    g.fillRoundedRectangle(thumb.toFloat(), thumbRadius);
}

void drawComboBox(juce::Graphics& g, int width, int height, juce::ComboBox& box)
{
    const auto area = outlineBox(width, height);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(area, 4.0f);
    g.setColour(
        box.findColour(isFocused(box) ? juce::ComboBox::focusedOutlineColourId : juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(area, 4.0f, 1.0f);

    const auto w = static_cast<float>(width);
    const auto middle = static_cast<float>(height) * 0.5f;
    juce::Path arrow;
    // The arrow is centred 12 px from the right edge, in the middle of the 24 px that
    // comboBoxLabelBounds leaves free. A 120 by 24 box puts its tip at 108, 13.5.
    arrow.startNewSubPath(w - 15.0f, middle - 1.5f);
    arrow.lineTo(w - 12.0f, middle + 1.5f);
    arrow.lineTo(w - 9.0f, middle - 1.5f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.4f));
    g.strokePath(arrow, juce::PathStrokeType(1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

namespace
{
// The order is top, left, bottom, right.
const juce::BorderSize<int> comboBoxTextBorder{1, 8, 1, 2};

juce::Rectangle<int> comboBoxLabelBounds(int width, int height)
{
    return {0, 1, juce::jmax(0, width - 24), juce::jmax(0, height - 2)};
}
} // namespace

// The area the text really gets inside the label: a 120 by 24 box has label bounds of 96 by 22 at
// 0, 1, and the border leaves 86 by 20 at 8, 2.
juce::Rectangle<int> comboBoxTextArea(int width, int height)
{
    return comboBoxTextBorder.subtractedFrom(comboBoxLabelBounds(width, height));
}

void positionComboBoxText(juce::ComboBox& box, juce::Label& label, const juce::Font& font)
{
    label.setBorderSize(comboBoxTextBorder);
    label.setBounds(comboBoxLabelBounds(box.getWidth(), box.getHeight()));
    if (label.getFont() != font)
        label.setFont(font);
}

void drawFilledLabel(juce::LookAndFeel& lookAndFeel, juce::Graphics& g, juce::Label& label)
{
    const auto factor = label.isEnabled() ? 1.0f : 0.5f;
    const auto area = outlineBox(label.getWidth(), label.getHeight());
    g.setColour(label.findColour(juce::Label::backgroundColourId));
    g.fillRoundedRectangle(area, 4.0f);

    // While editing, the label's text editor shows the content, so painting the text here as well
    // would double it.
    if (!label.isBeingEdited())
    {
        const auto font = lookAndFeel.getLabelFont(label);
        const auto textArea = lookAndFeel.getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(factor));
        g.setFont(font);
        // Allows as many lines as fit whole, but at least one: 40 px of height with a font of 16
        // gives two.
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(),
                         juce::jmax(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
    }

    g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(factor));
    g.drawRoundedRectangle(area, 4.0f, 1.0f);
}

void drawHorizontalSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, juce::Slider& slider)
{
    const auto factor = slider.isEnabled() ? 1.0f : 0.45f;
    const auto left = static_cast<float>(x);
    const auto w = static_cast<float>(width);
    const auto centreY = static_cast<float>(y) + static_cast<float>(height) * 0.5f;

    const auto grooveHeight = juce::jmin(6.0f, w + 8.0f);
    const auto grooveRadius = juce::jmin(grooveHeight / 3.0f, 4.0f);
    g.setColour(StudioPalette::inputBackground);
    // The groove runs 4 px past the track at both ends, so the 8 px thumb still lies on it at the
    // minimum and maximum.
    g.fillRoundedRectangle(left - 4.0f, centreY - 3.0f, w + 8.0f, 6.0f, grooveRadius);
    // The exact float comparison works because jmin returns the 6.0f itself unless the other value
    // is smaller.
    if (grooveHeight == 6.0f)
    {
        g.setColour(StudioPalette::trackBackground);
        g.drawRoundedRectangle(left - 3.5f, centreY - 2.5f, w + 7.0f, 5.0f, grooveRadius, 1.0f);
    }

    // Leaves 2 px above and below in low sliders and stops at 16: height 14 gives 10, height 24
    // gives 16.
    const auto thumbHeight = juce::jmin(static_cast<float>(height) - 4.0f, 16.0f);
    const juce::Rectangle<float> thumb(sliderPos - 4.0f, centreY - thumbHeight * 0.5f, 8.0f, thumbHeight);
    const bool emphasised = slider.isMouseButtonDown() || isFocused(slider);
    StudioControls::drawSliderThumb(g, slider.findColour(juce::Slider::thumbColourId).withMultipliedAlpha(factor),
                                    emphasised, thumb);
}

void drawStandInScreen(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& message)
{
    // Fills the whole clip region, not just bounds, which only place the message.
    g.fillAll(StudioPalette::windowBackground);
    g.setColour(StudioPalette::textMuted);
    g.setFont(StudioControls::monoFont(16.0f));
    g.drawText(message, bounds.reduced(20), juce::Justification::centred);
}
} // namespace kovani::style
