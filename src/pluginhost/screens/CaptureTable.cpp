/*
 * Supplies the fonts, widgets and title-row arithmetic that the capture screens share. Text is
 * measured with the fonts that paint it: captions are drawn in upper case with extra letter
 * spacing, so layoutTitleRow() measures them in that form and not in the label's own text and
 * font. Disabled widgets are dimmed through scaledAlpha() while painting, so no second set of
 * colours is kept.
 */
#include "pluginhost/screens/CaptureTable.h"

#include <cmath>

#include "platform/gui/FontOptions.h"

namespace kovani::pluginhost::capturetable
{
namespace
{
juce::Font regularFont(float height)
{
    return kovani::compat::FontOptions(height, juce::Font::plain).withStyle("Regular").toFont();
}

juce::Font kernedCaptionFont()
{
    auto font = captionFont();
    font.setExtraKerningFactor(0.08f);
    return font;
}
} // namespace

juce::Font titleFont()
{
    return regularFont(20.0f);
}

juce::Font captionFont()
{
    return regularFont(11.0f);
}

juce::Font controlFont()
{
    return regularFont(13.0f);
}

juce::Font valueFont()
{
    return regularFont(16.0f);
}

juce::Colour scaledAlpha(juce::Colour colour, float factor)
{
    // Rounded, then capped at 255, since a larger value would wrap around in the eight-bit alpha:
    // 255 at 0.5 gives 128, and 200 at 1.5 gives 255, not 44.
    const auto alpha = std::min(255, static_cast<int>(std::lround(colour.getAlpha() * factor)));
    return colour.withAlpha(static_cast<juce::uint8>(alpha));
}

float textWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

bool fitsOnOneLine(const juce::Font& font, const juce::String& text, float width, float minimumScale)
{
    // The comparison is strict: text 120 wide at a scale of 0.75 needs more than 90, and a width
    // of exactly 90 counts as too narrow.
    return textWidth(font, text.trim()) * minimumScale < width;
}

Caption::Caption() : juce::Label({}, {})
{
    setMinimumHorizontalScale(0.75f);
}

void Caption::paint(juce::Graphics& g)
{
    const float factor = isEnabled() ? 1.0f : 0.5f;
    g.setColour(scaledAlpha(captionColour, factor));
    g.setFont(kernedCaptionFont());
    const auto border = getBorderSize();
    const juce::Rectangle<int> area(border.getLeft(), border.getTop(), getWidth() - border.getLeftAndRight(),
                                    getHeight() - border.getTopAndBottom());
    g.drawFittedText(getText().toUpperCase(), area, getJustificationType(), 2, getMinimumHorizontalScale());
}

BackButton::BackButton() = default;

void BackButton::setTarget(const juce::String& target)
{
    const auto text = juce::String::fromUTF8("\xe2\x86\x90 ") + target;
    if (getButtonText() != text)
        setButtonText(text);
    setTooltip("Return to " + target);
}

void BackButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const bool enabled = isEnabled();
    if (enabled && (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown || hasKeyboardFocus(true)))
    {
        g.setColour(juce::Colour(0xff1d2127));
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
    }
    g.setColour(scaledAlpha(juce::Colour(0xffe3e7ed), enabled ? 1.0f : 0.4f));
    g.setFont(titleFont());
    g.drawText(getButtonText(), juce::Rectangle<int>(4, 1, std::max(0, getWidth() - 8), std::max(0, getHeight() - 2)),
               juce::Justification::centredLeft, true);
}

int wrappedLabelHeight(const juce::Label& label, int width, int minimumHeight)
{
    const auto border = label.getBorderSize();
    const int available = width - border.getLeftAndRight();
    if (available <= 0 || label.getText().isEmpty())
        return minimumHeight;

    juce::AttributedString text;
    text.setJustification(juce::Justification::left);
    text.setWordWrap(juce::AttributedString::byWord);
    text.setReadingDirection(juce::AttributedString::natural);
    text.setLineSpacing(0.0f);
    text.append(label.getText(), label.getFont());
    juce::TextLayout layout;
    layout.createLayout(text, static_cast<float>(available));
    // The larger of line count times font height and the layout's own height counts. If that is
    // 26, a border of 1 above and below and the spare 8 bring the label to 36, or to the minimum
    // if that is larger.
    const auto textHeight = static_cast<int>(std::ceil(
        std::max(label.getFont().getHeight() * static_cast<float>(layout.getNumLines()), layout.getHeight())));
    return std::max(minimumHeight, border.getTopAndBottom() + textHeight + 8);
}

void layoutTitleRow(int rowWidth, int rowHeight, BackButton& back, juce::Component& title, juce::Label& caption)
{
    const int backWidth = static_cast<int>(std::ceil(textWidth(titleFont(), back.getButtonText()))) + 8;
    const int captionWidth =
        static_cast<int>(std::ceil(textWidth(kernedCaptionFont(), caption.getText().toUpperCase()))) + 2;
    const int inner = std::max(0, rowWidth - 24);
    const int height = std::max(0, rowHeight - 12);
    // Both side zones take the wider of the two widths, up to a third of the inner width, so the
    // title stays centred in the row. In a row 324 wide, a back width of 80 and a caption width of
    // 60 give a side of 80: the button covers 12 to 92, the caption 252 to 312 and the title 108
    // to 216, around the centre at 162.
    const int side = std::min(std::max(backWidth, captionWidth), inner / 3);

    back.setBounds(12, 6, std::max(0, std::min(backWidth, side)), height);
    caption.setBounds(inner - std::min(captionWidth, side) + 12, 6, std::max(0, std::min(captionWidth, side)), height);
    const int reserved = 2 * side + 32;
    title.setBounds(std::min(inner, reserved) / 2 + 12, 6, std::max(0, inner - reserved), height);
}
} // namespace kovani::pluginhost::capturetable
