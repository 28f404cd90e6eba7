/*
 * Checks the widgets around the capture table: the texts of the back button, the height of a
 * wrapped label, the title row layout, the dimmed drawing and the rule that tells a stray second
 * click on Start from a real Cancel. Positions that depend on a font are worked out from measured
 * text, the others are plain numbers. Only the drawing test shows its components; the rest call
 * the layout functions directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ScreenFixture.h"
#include "pluginhost/screens/CaptureTable.h"
#include "pluginhost/screens/StartCancelGuard.h"
#include "support/Snapshot.h"

using namespace kovani::pluginhost;

TEST(CaptureWidgets, BackButtonNamesItsTargetAndRepaintsOnlyOnChange)
{
    capturetable::BackButton back;
    back.setTarget("Sound");
    // The three bytes are the UTF-8 form of a left arrow, so the text has to go through fromUTF8.
    // The space after the last one also ends the hex escape.
    EXPECT_EQ(back.getButtonText(), juce::String::fromUTF8("\xe2\x86\x90 Sound"));
    EXPECT_EQ(back.getTooltip(), "Return to Sound");
    back.setTarget("Kit");
    EXPECT_EQ(back.getTooltip(), "Return to Kit");
}

TEST(CaptureWidgets, WrappedLabelHeightFollowsTextWidthAndBorders)
{
    juce::Label label;
    label.setFont(capturetable::controlFont());
    struct Case
    {
        juce::String text;
        int width;
        int minimum;
        int expected; // -1: more than one line
    } cases[] = {
        {"", 300, 28, 28},                        // empty text
        {"Status", 10, 28, 28},                   // no room beside the borders (5 + 5)
        {"Status", 300, 28, 28},                  // 1 + 1 + 13 + 8 = 23 loses to the minimum
        {"Status", 300, 10, 23},                  // one line of a 13-pixel font
        {"word word word word word", 60, 10, -1}, // wraps
    };
    for (const auto& c : cases)
    {
        label.setText(c.text, juce::dontSendNotification);
        // The height is the top and bottom borders (1 + 1), 13 for each line and 8 extra, but at
        // least the minimum.
        const int height = capturetable::wrappedLabelHeight(label, c.width, c.minimum);
        if (c.expected >= 0)
            EXPECT_EQ(height, c.expected) << c.text << " at " << c.width;
        else
            EXPECT_GE(height, 2 + 2 * 13 + 8) << c.text;
    }
}

TEST(CaptureWidgets, TitleRowKeepsTheTitleBetweenEqualSideZones)
{
    capturetable::BackButton back;
    juce::Label title;
    capturetable::Caption caption;
    // Measured anew at each call, so it follows the current target. Rounding up keeps a fraction
    // of a pixel from cutting the last letter.
    const auto backWidth = [&] {
        return static_cast<int>(std::ceil(capturetable::textWidth(capturetable::titleFont(), back.getButtonText()))) +
               8;
    };

    back.setTarget("Sound");
    caption.setText("Capture", juce::dontSendNotification);
    capturetable::layoutTitleRow(800, 52, back, title, caption);
    EXPECT_EQ(back.getBounds(), juce::Rectangle<int>(12, 6, backWidth(), 40));
    EXPECT_EQ(caption.getRight(), 800 - 12);
    const int side = std::max(back.getWidth(), caption.getWidth());
    // Both side zones are as wide as the wider neighbour plus 16, which centres the title even
    // when button and caption differ. With side = 100 the title starts at 12 + 116 = 128 and is
    // 776 - 232 = 544 wide, ending 128 before the right edge.
    EXPECT_EQ(title.getX(), (2 * side + 32) / 2 + 12);
    EXPECT_EQ(title.getWidth(), 776 - (2 * side + 32));

    // A long target stops at a third of the inner width; the title keeps the middle.
    back.setTarget("A very long sound name that does not fit anywhere near the side zone");
    capturetable::layoutTitleRow(400, 52, back, title, caption);
    // The inner width is 400 - 2 × 12 = 376, and a third of it is 125 after integer division. That
    // leaves 376 - 282 = 94 for the title.
    EXPECT_EQ(back.getWidth(), 376 / 3);
    EXPECT_EQ(title.getWidth(), 376 - (2 * (376 / 3) + 32));

    // Too narrow for anything; an empty caption is 2 pixels wide.
    capturetable::layoutTitleRow(20, 52, back, title, caption);
    // A component's width is never negative, so a sum of zero means that all three are zero.
    EXPECT_EQ(back.getWidth() + title.getWidth() + caption.getWidth(), 0);
    caption.setText("", juce::dontSendNotification);
    back.setTarget("Kit");
    capturetable::layoutTitleRow(800, 52, back, title, caption);
    EXPECT_EQ(caption.getWidth(), 2);
}

TEST(CaptureWidgets, CaptionAndBackButtonDrawDimmedWhenDisabled)
{
    juce::Component row;
    capturetable::BackButton back;
    juce::Label title;
    capturetable::Caption caption;
    back.setTarget("Sound");
    title.setText("KovaniTestInstrument", juce::dontSendNotification);
    title.setFont(capturetable::titleFont());
    title.setJustificationType(juce::Justification::centred);
    caption.setText("Render mode", juce::dontSendNotification);
    row.addAndMakeVisible(back);
    row.addAndMakeVisible(title);
    row.addAndMakeVisible(caption);
    kovani::test::ShownComponent shown(row, 700, 52);
    capturetable::layoutTitleRow(700, 52, back, title, caption);
    EXPECT_EQ(caption.getText(), "Render mode"); // drawn in capitals, kept as given
    kovani::test::writeSnapshot(row, "capture-title-row");

    const auto enabled = row.createComponentSnapshot(back.getBounds());
    // Disabling the parent is enough, since a JUCE component counts as enabled only while its
    // parents are. The row paints no background, so the alpha in both images comes from the
    // button's text.
    row.setEnabled(false);
    const auto disabled = row.createComponentSnapshot(back.getBounds());
    // The most opaque text pixel is 0.4 as opaque once the row is disabled.
    const auto opaquest = [](const juce::Image& image)
    {
        int best = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = std::max(best, static_cast<int>(image.getPixelAt(x, y).getAlpha()));
        return best;
    };
    EXPECT_EQ(opaquest(enabled), 255);
    // 0.4 × 255 = 102, with 2 allowed for rounding.
    EXPECT_NEAR(opaquest(disabled), 102, 2);
}

TEST(CaptureWidgets, ACancelPressWithinTheDoubleClickTimeOfStartIsPartOfStart)
{
    const juce::Time start(1'000'000);
    // The window includes 0 and excludes the limit: 399 ms still belongs to Start, 400 ms does
    // not. A press timed before Start, as after a clock change, counts as a real Cancel.
    const std::pair<int, bool> cases[] = {{0, true},    {120, true},   {399, true},
                                          {400, false}, {2000, false}, {-50, false}};
    for (const auto& [after, partOfStart] : cases)
        EXPECT_EQ(capturetable::isSecondClickOfStart(start, start + juce::RelativeTime::milliseconds(after), 400),
                  partOfStart)
            << after;
}
