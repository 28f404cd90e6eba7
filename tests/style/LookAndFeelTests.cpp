/*
 * Checks the drawing rules of the application, workspace and kit-editor looks, mostly by calling
 * their drawing methods directly on off-screen images. drawn supplies the canvas; the tests then
 * read single pixels, count exact palette colours with countPixels or compare two renderings with
 * sameImage. Hover and press are passed in as arguments, but focus has to be real, so FocusWindow
 * opens a window and waits until the child has it. Many tests change one component step by step
 * between renderings, so the order of their lines matters. The rest check layout numbers, fonts
 * and the set-up of a text editor.
 */
#include <gtest/gtest.h>

#include "style/KitViewStyle.h"
#include "style/MyLookAndFeel.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"

#include <cmath>
#include <functional>
#include <tuple>

namespace
{
// The image starts fully transparent, so pixels the callback does not touch match none of the
// opaque colours.
juce::Image drawn(int width, int height, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    {
        // The inner block ends the Graphics object before the image is returned, so that the
        // drawing is finished when pixels are read.
        juce::Graphics g(image);
        draw(g);
    }
    return image;
}

// Compares exactly, without tolerance. This works because both images come from the same renderer,
// so equal input gives equal pixels.
bool sameImage(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Counts exact matches only. The blended pixels at the edge of a letter do not count, so tests on
// text need letters with strokes that fill whole pixels.
int countPixels(const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt(x, y) == colour ? 1 : 0;
    return count;
}

// Tells the accent from the greys, whose red and blue are nearly equal: red 40 with blue 101
// passes, with blue 100 it does not. Opacity plays no part, so it also works for half-transparent
// outlines.
bool isBluish(juce::Colour c)
{
    return c.getBlue() > c.getRed() + 60;
}

// A window on the display, so that a child can take the keyboard focus.
struct FocusWindow : juce::Component
{
    FocusWindow()
    {
        setBounds(20, 20, 300, 200);
        addToDesktop(0);
        setVisible(true);
    }
    ~FocusWindow() override { removeFromDesktop(); }

    // Focus arrives through the message loop, so this pumps messages until the child has it, and
    // returns false after 20 seconds. Callers assert the result, since the pixel checks after it
    // mean nothing without focus. The false passed to hasKeyboardFocus asks about the child
    // itself, not about components inside it.
    bool focus(juce::Component& child)
    {
        child.setWantsKeyboardFocus(true);
        child.grabKeyboardFocus();
        return kovani::test::pumpMessagesUntil([&] { return child.hasKeyboardFocus(false); }, std::chrono::seconds(20));
    }
};

// The smallest property row that can be created. Its preferred height of 30 plays no part, because
// the test sets each size itself.
struct PropertyRow : juce::PropertyComponent
{
    PropertyRow() : juce::PropertyComponent("Attack", 30) {}
    void refresh() override {}
};

TEST(WorkspaceLookAndFeel, PropertyRowsShareOneLabelColumnOrHalfTheirWidth)
{
    StudioControls::LookAndFeel lookAndFeel;
    const int column = StudioControls::LookAndFeel::labelColumnWidth();
    // The column fits the heading "SOUND PROPERTIES" at 13 points, rounded up to whole pixels,
    // plus 6.
    EXPECT_EQ(column,
              static_cast<int>(std::ceil(StudioControls::monoFont(13.0f).getStringWidthFloat("SOUND PROPERTIES"))) + 6);
    // The row of width 61 below expects half its width, 30, as the label part. That holds only
    // while the column is wider than this.
    ASSERT_GT(column, 60);

    struct Case
    {
        int width, height;
        juce::Rectangle<int> content;
    };
    // The content starts at the column or at half the width, whichever is less, and 2 from the
    // top, and is 5 lower than the row but never negative: a height of 24 gives 19 and a height of
    // 3 gives 0. At exactly twice the column both rules give the same result.
    const Case cases[] = {
        {400, 30, {column, 2, 400 - column, 25}},
        {2 * column, 30, {column, 2, column, 25}},
        {2 * column - 1, 30, {column - 1, 2, column, 25}}, // half of an odd width rounds down
        {61, 24, {30, 2, 31, 19}},
        {0, 3, {0, 2, 0, 0}},
    };
    PropertyRow row;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        row.setSize(c.width, c.height);
        EXPECT_EQ(lookAndFeel.getPropertyComponentContentPosition(row), c.content);
    }
}

TEST(WorkspaceLookAndFeel, BarSliderAtItsMinimumDrawsNoValueBar)
{
    StudioControls::LookAndFeel lookAndFeel;
    juce::Slider slider(juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lookAndFeel);

    // The position is already in pixels and not a slider value: 0 is the minimum and 200 the
    // maximum, the same as the width.
    const auto horizontal = [&](float position)
    {
        return drawn(200, 24,
                     [&](juce::Graphics& g) {
                         lookAndFeel.drawLinearSlider(g, 0, 0, 200, 24, position, 0.0f, 200.0f, juce::Slider::LinearBar,
                                                      slider);
                     });
    };
    // 1.4 is a little above the minimum but must still draw neither the fill nor its bright end
    // line.
    for (const float atMinimum : {0.0f, 1.4f})
    {
        const auto image = horizontal(atMinimum);
        for (const int x : {1, 2, 3})
            EXPECT_EQ(image.getPixelAt(x, 12), StudioPalette::inputBackground) << "at x " << x;
        EXPECT_EQ(countPixels(image, StudioPalette::widgetBackground), 0);
        EXPECT_EQ(countPixels(image, StudioPalette::textDisabled), 0);
        EXPECT_EQ(image.getPixelAt(100, 0), StudioPalette::border);
    }
    // At position 100 the fill covers the left half and ends in a line of the brighter colour at x
    // 99; x 150 is still the empty trough.
    const auto half = horizontal(100.0f);
    EXPECT_EQ(half.getPixelAt(50, 12), StudioPalette::widgetBackground);
    EXPECT_EQ(half.getPixelAt(99, 12), StudioPalette::textDisabled);
    EXPECT_EQ(half.getPixelAt(150, 12), StudioPalette::inputBackground);

    slider.setSliderStyle(juce::Slider::LinearBarVertical);
    const auto vertical = [&](float position)
    {
        return drawn(24, 200,
                     [&](juce::Graphics& g) {
                         // The ends are swapped: the minimum is at the bottom, at 200, and the
                         // maximum at 0. At position 100 the fill therefore covers y 150, the end
                         // line is at 100 and y 50 stays empty.
                         lookAndFeel.drawLinearSlider(g, 0, 0, 24, 200, position, 200.0f, 0.0f,
                                                      juce::Slider::LinearBarVertical, slider);
                     });
    };
    EXPECT_EQ(countPixels(vertical(200.0f), StudioPalette::textDisabled), 0);
    const auto up = vertical(100.0f);
    EXPECT_EQ(up.getPixelAt(12, 150), StudioPalette::widgetBackground);
    EXPECT_EQ(up.getPixelAt(12, 100), StudioPalette::textDisabled);
    EXPECT_EQ(up.getPixelAt(12, 50), StudioPalette::inputBackground);
    slider.setLookAndFeel(nullptr);
}

TEST(WorkspaceLookAndFeel, ButtonTextIsUpperCasedAndMutedUntilHovered)
{
    StudioControls::LookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setSize(140, 30);
    // Draws the text alone on a transparent image, so the colours counted below can come only from
    // the letters.
    const auto text = [&](const juce::String& content, bool highlighted)
    {
        button.setButtonText(content);
        return drawn(140, 30, [&](juce::Graphics& g) { lookAndFeel.drawButtonText(g, button, highlighted, false); });
    };
    // In this look even a single letter is upper-cased; the application look keeps it as it is.
    EXPECT_TRUE(sameImage(text("x", false), text("X", false)));
    EXPECT_TRUE(sameImage(text("Trim", false), text("TRIM", false)));
    // The letters of "ILL" are made of straight strokes, which leave pixels in the full text
    // colour for the exact count.
    EXPECT_EQ(countPixels(text("ILL", false), StudioPalette::textPrimary), 0);
    EXPECT_GT(countPixels(text("ILL", false), StudioPalette::textMuted), 0);
    EXPECT_GT(countPixels(text("ILL", true), StudioPalette::textPrimary), 0);
}

TEST(KitViewLookAndFeel, AddSoundTileIsRecognisedByItsExactIdentifier)
{
    KitViewStyle::LookAndFeel lookAndFeel;
    juce::TextButton button("Add sound");
    button.setSize(120, 90);
    // Red is passed as the button colour but expected nowhere: the looks take their fill from the
    // palette and the state.
    const auto background = [&](const juce::String& id, bool highlighted, bool down)
    {
        button.setComponentID(id);
        return drawn(120, 90,
                     [&](juce::Graphics& g)
                     { lookAndFeel.drawButtonBackground(g, button, juce::Colours::red, highlighted, down); });
    };

    // The tile has three states: recessed at rest, a lighter fill when hovered, and an accent
    // outline when pressed. Its outline is read one pixel in from the edge, at y 1, while the
    // ordinary button below has its border at y 0.
    const auto rest = background("kit-add-sound", false, false);
    EXPECT_EQ(rest.getPixelAt(60, 45), StudioPalette::recessedBackground);
    EXPECT_FALSE(isBluish(rest.getPixelAt(60, 1)));
    EXPECT_EQ(background("kit-add-sound", true, false).getPixelAt(60, 45), StudioPalette::panelBackground);
    const auto pressed = background("kit-add-sound", true, true);
    EXPECT_TRUE(isBluish(pressed.getPixelAt(60, 1)));

    // Anything after the exact identifier makes it an ordinary workspace button.
    const auto ordinary = background("kit-add-sound-2", false, false);
    EXPECT_EQ(ordinary.getPixelAt(60, 45), StudioPalette::panelBackground);
    EXPECT_EQ(ordinary.getPixelAt(60, 0), StudioPalette::border);
    // An ordinary button shows a press by its fill, where the tile does it by its outline.
    EXPECT_EQ(background("kit-add-sound-2", false, true).getPixelAt(60, 45), StudioPalette::widgetBackground);
}

TEST(KitViewLookAndFeel, CollapseTogglesKeepTheirTextCaseByPrefix)
{
    KitViewStyle::LookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setSize(120, 40);
    const auto text = [&](const juce::String& id, const juce::String& content)
    {
        button.setComponentID(id);
        button.setButtonText(content);
        return drawn(120, 40, [&](juce::Graphics& g) { lookAndFeel.drawButtonText(g, button, false, false); });
    };

    // Images that differ for "Hits" and "HITS" mean that the case was kept. The number after the
    // prefix is free, so each group can have an identifier of its own.
    EXPECT_FALSE(sameImage(text("kit-articulation-group-collapse-3", "Hits"),
                           text("kit-articulation-group-collapse-3", "HITS")));
    // The tile does not share this exception: its text is upper-cased like that of other buttons.
    EXPECT_TRUE(sameImage(text("kit-add-sound", "Add"), text("kit-add-sound", "ADD")));
    // Without the dash the prefix does not match: an ordinary, upper-cased button.
    EXPECT_TRUE(
        sameImage(text("kit-articulation-group-collapse", "Hits"), text("kit-articulation-group-collapse", "HITS")));
    // The tile and an ordinary button draw the same text differently.
    EXPECT_FALSE(sameImage(text("kit-add-sound", "Add"), text("pad", "Add")));
}

TEST(KitViewLookAndFeel, AddSoundTileWithFocusBrightensInsteadOfShowingTheAccent)
{
    KitViewStyle::LookAndFeel lookAndFeel;
    FocusWindow window;
    juce::TextButton button("Add sound");
    button.setComponentID("kit-add-sound");
    button.setBounds(10, 10, 120, 90);
    window.addAndMakeVisible(button);
    // The button has to be in the window before it can take the focus.
    ASSERT_TRUE(window.focus(button));

    // Hover and press are both passed as false, so the lighter fill, the same as on hover, can
    // come only from the focus.
    const auto image = drawn(120, 90,
                             [&](juce::Graphics& g)
                             { lookAndFeel.drawButtonBackground(g, button, juce::Colours::red, false, false); });
    EXPECT_EQ(image.getPixelAt(60, 45), StudioPalette::panelBackground);
    EXPECT_FALSE(isBluish(image.getPixelAt(60, 1)));
}

TEST(ApplicationLookAndFeel, SingleCharacterButtonsKeepTheirCase)
{
    MyLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setSize(60, 30);
    const auto text = [&](const juce::String& content)
    {
        button.setButtonText(content);
        return drawn(60, 30, [&](juce::Graphics& g) { lookAndFeel.drawButtonText(g, button, false, false); });
    };
    // One letter keeps its case, so "a" and "A" differ; from two letters on the text is
    // upper-cased, so "ok" and "OK" give the same image.
    EXPECT_FALSE(sameImage(text("a"), text("A")));
    EXPECT_TRUE(sameImage(text("ok"), text("OK")));
}

TEST(ApplicationLookAndFeel, PrimaryOutlineOnlyWhileTheButtonCanBeUsed)
{
    MyLookAndFeel lookAndFeel;
    // The button has a parent so that the last step can disable it from above.
    juce::Component parent;
    juce::TextButton button("Save");
    parent.addAndMakeVisible(button);
    button.setSize(100, 30);
    // Reads the middle of the top edge, away from the corners.
    const auto outline = [&](bool highlighted)
    {
        return drawn(100, 30,
                     [&](juce::Graphics& g)
                     { lookAndFeel.drawButtonBackground(g, button, juce::Colours::red, highlighted, false); })
            .getPixelAt(50, 0);
    };

    EXPECT_EQ(outline(false), StudioPalette::controlBorder);
    EXPECT_EQ(outline(true), StudioPalette::textDisabled);

    // The property replaces the grey outline by the accent, both at rest and when hovered.
    button.getProperties().set(MyLookAndFeel::primaryActionProperty, true);
    EXPECT_TRUE(isBluish(outline(false)));
    EXPECT_TRUE(isBluish(outline(true)));
    // Less opaque at rest than when hovered.
    EXPECT_LT(outline(false).getAlpha(), outline(true).getAlpha());

    button.setEnabled(false);
    EXPECT_EQ(outline(false), StudioPalette::controlBorder);
    button.setEnabled(true);
    // The button itself is enabled again by now, but in JUCE a component counts as enabled only
    // when its parents are too. The look has to ask for that combined state to drop the accent.
    parent.setEnabled(false);
    EXPECT_EQ(outline(false), StudioPalette::controlBorder);
}

TEST(ApplicationLookAndFeel, FocusedButtonGetsTheStrongAccentOutline)
{
    MyLookAndFeel lookAndFeel;
    FocusWindow window;
    juce::TextButton primary("Save"), ordinary("Cancel");
    primary.getProperties().set(MyLookAndFeel::primaryActionProperty, true);
    for (auto* b : {&primary, &ordinary})
    {
        b->setSize(100, 30);
        window.addAndMakeVisible(b);
    }
    const auto outline = [&](juce::Button& b)
    {
        return drawn(100, 30,
                     [&](juce::Graphics& g)
                     { lookAndFeel.drawButtonBackground(g, b, juce::Colours::red, false, false); })
            .getPixelAt(50, 0);
    };
    // The accent of a primary button at rest, taken as the measure for the focused one.
    const auto primaryAtRest = outline(primary);
    ASSERT_TRUE(window.focus(ordinary));
    const auto focused = outline(ordinary);
    EXPECT_TRUE(isBluish(focused));
    // The ordinary button has no primary property, so its accent comes from the focus alone, and
    // it has to be more opaque than the resting one.
    EXPECT_GT(focused.getAlpha(), primaryAtRest.getAlpha());
}

TEST(ApplicationLookAndFeel, ValidationErrorOutlinesTheTickBoxEvenWithFocus)
{
    MyLookAndFeel lookAndFeel;
    FocusWindow window;
    juce::ToggleButton toggle("Agree");
    toggle.setBounds(10, 10, 120, 24);
    window.addAndMakeVisible(toggle);
    // The box is drawn unticked, enabled and without hover or press, so changes in the pixel come
    // only from the property and the focus.
    const auto outline = [&]
    {
        return drawn(16, 16,
                     [&](juce::Graphics& g)
                     { lookAndFeel.drawTickBox(g, toggle, 0.0f, 0.0f, 16.0f, 16.0f, false, true, false, false); })
            .getPixelAt(8, 0);
    };

    EXPECT_EQ(outline(), StudioPalette::controlBorder);
    toggle.getProperties().set(MyLookAndFeel::validationErrorProperty, true);
    EXPECT_EQ(outline(), StudioPalette::errorText);
    // From here on the toggle keeps the focus. The error colour still wins, and the accent appears
    // only once the property is gone.
    ASSERT_TRUE(window.focus(toggle));
    EXPECT_EQ(outline(), StudioPalette::errorText);
    toggle.getProperties().remove(MyLookAndFeel::validationErrorProperty);
    EXPECT_EQ(outline(), StudioPalette::accent);
    // The value of the property counts, not its presence: set to false it is the same as no error.
    toggle.getProperties().set(MyLookAndFeel::validationErrorProperty, false);
    EXPECT_EQ(outline(), StudioPalette::accent);
}

TEST(ApplicationLookAndFeel, ProgressTextContrastsWithEachPartAndOutOfRangeIsTheFrameworks)
{
    MyLookAndFeel lookAndFeel;
    // Declared before the bar, which keeps a reference to it. The drawn value is passed to draw
    // separately, so this variable stays at 0.
    double progress = 0.0;
    juce::ProgressBar bar(progress);
    bar.setLookAndFeel(&lookAndFeel);
    bar.setSize(240, 30);
    const auto draw = [&](double value, const juce::String& text)
    { return drawn(240, 30, [&](juce::Graphics& g) { lookAndFeel.drawProgressBar(g, bar, 240, 30, value, text); }); };

    // Square ends here; the framework rounds its bar.
    EXPECT_EQ(draw(0.0, {}).getPixelAt(0, 0), StudioPalette::inputBackground);
    EXPECT_EQ(draw(1.0, {}).getPixelAt(239, 29), StudioPalette::accent);
    // Values outside 0 to 1 go to the framework's own drawing, whose rounded corner leaves
    // something other than the trough colour at the top left.
    for (const double outOfRange : {-1.0, 1.5})
        EXPECT_NE(draw(outOfRange, {}).getPixelAt(0, 0), StudioPalette::inputBackground) << outOfRange;

    // The accent is bright enough for black text; the dark trough gets white.
    const auto half = draw(0.5, "MMMMMMMMMMMMMMMMMMMM");
    int blackOnFill = 0, whiteOnTrough = 0, whiteOnFill = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 240; ++x)
        {
            // At 0.5 the fill ends at x 120 of 240, so that column divides the two counts. Black
            // has to appear on the left and white on the right, and no white may be left on the
            // fill.
            const auto c = half.getPixelAt(x, y);
            blackOnFill += (x < 120 && c == juce::Colours::black) ? 1 : 0;
            whiteOnFill += (x < 120 && c == juce::Colours::white) ? 1 : 0;
            whiteOnTrough += (x >= 120 && c == juce::Colours::white) ? 1 : 0;
        }
    EXPECT_GT(blackOnFill, 0);
    EXPECT_GT(whiteOnTrough, 0);
    EXPECT_EQ(whiteOnFill, 0);
    bar.setLookAndFeel(nullptr);
}

TEST(SharedDrawing, ScrollbarOutlineNeedsSixPixelsAndAThumbNeedsASize)
{
    MyLookAndFeel application;
    StudioControls::LookAndFeel workspace;
    juce::ScrollBar bar(true);
    // Both looks have to give the same result, so each check runs once for each of them.
    for (juce::LookAndFeel* lookAndFeel :
         {static_cast<juce::LookAndFeel*>(&application), static_cast<juce::LookAndFeel*>(&workspace)})
    {
        // The thumb starts at 20, so a size of 40 covers 20 to 60 and the pixel at y 40 lies in
        // its middle. A size of 0 means there is nothing to scroll.
        const auto scrollbar = [&](int width, int thumbSize, bool over)
        {
            return drawn(width, 100,
                         [&](juce::Graphics& g)
                         { lookAndFeel->drawScrollbar(g, bar, 0, 0, width, 100, true, 20, thumbSize, over, false); });
        };
        // At a width of 5 the edge pixel has the trough colour, so no outline was drawn; at 10 it
        // has the outline colour.
        EXPECT_EQ(scrollbar(5, 0, false).getPixelAt(0, 50), StudioPalette::inputBackground);
        EXPECT_EQ(scrollbar(10, 0, false).getPixelAt(0, 50), StudioPalette::trackBackground);
        EXPECT_EQ(scrollbar(10, 0, false).getPixelAt(5, 40), StudioPalette::inputBackground);
        EXPECT_EQ(scrollbar(10, 40, false).getPixelAt(5, 40), juce::Colour(0xff5f6772));
        EXPECT_EQ(scrollbar(10, 40, true).getPixelAt(5, 40), StudioPalette::textDisabled);
    }
}

// Setting the default look-and-feel tells the desktop: it needs a display.
TEST(AppFont, FollowsTheDefaultLookAndFeelsSansSerifTypeface)
{
    // With no look set as default, the font falls back to the framework's sans-serif name.
    const auto plain = MyLookAndFeel::appFont(13.0f);
    EXPECT_FLOAT_EQ(plain.getHeight(), 13.0f);
    EXPECT_EQ(plain.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    MyLookAndFeel lookAndFeel;
    lookAndFeel.setDefaultSansSerifTypeface(StudioControls::monoTypeface());
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // The typeface is looked up while the local look is still the default. The reference-counted
    // pointer keeps it alive after the default has been cleared on the next line, which has to
    // happen before the look is destroyed.
    const auto face = MyLookAndFeel::appFont(13.0f).getTypefacePtr();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    // Compares the objects and not the names, so monoTypeface has to return the same typeface each
    // time.
    EXPECT_EQ(face.get(), StudioControls::monoTypeface().get());
}

// Making a text editor updates the mouse cursor, which asks the desktop: it needs a display.
TEST(StyleHelpers, StyleTextEditorMakesANamedSingleLineField)
{
    juce::TextEditor editor;
    // Starts from the opposite settings, so the helper has to switch both off itself and cannot
    // pass thanks to the editor's defaults.
    editor.setMultiLine(true, true);
    editor.setReturnKeyStartsNewLine(true);
    MyLookAndFeel::styleTextEditor(editor, "Kit name", "kit-save-name");
    EXPECT_EQ(editor.getName(), "Kit name");
    EXPECT_EQ(editor.getTitle(), "Kit name");
    EXPECT_EQ(editor.getComponentID(), "kit-save-name");
    EXPECT_FLOAT_EQ(editor.getFont().getHeight(), 16.0f);
    EXPECT_FALSE(editor.isMultiLine());
    EXPECT_FALSE(editor.getReturnKeyStartsNewLine());
    EXPECT_EQ(editor.getJustificationType(), juce::Justification(juce::Justification::centredLeft));
    EXPECT_EQ(editor.getLeftIndent(), 8);
    EXPECT_EQ(editor.getTopIndent(), 0);
}
} // namespace

namespace
{
// A message box's icon sits inside the box, in the column left of the title and
// the text: nothing of it is cut off by the edge or drawn under the words.
TEST(ApplicationLookAndFeel, MessageBoxIconsStayInsideTheBoxLeftOfTheText)
{
    MyLookAndFeel lookAndFeel;
    // Both tests look for a clear colour: teal needs green and blue well above red, coral a strong
    // red with little of the other two. Greys, black and white fail both, so text and borders are
    // not counted.
    const auto teal = [](juce::Colour c) { return c.getGreen() > c.getRed() + 60 && c.getBlue() > c.getRed() + 60; };
    const auto coral = [](juce::Colour c) { return c.getRed() > 0xc0 && c.getGreen() < 0x90 && c.getBlue() < 0x90; };
    const std::tuple<juce::MessageBoxIconType, const char*, std::function<bool(juce::Colour)>> boxes[] = {
        {juce::MessageBoxIconType::InfoIcon, "info", teal},
        {juce::MessageBoxIconType::QuestionIcon, "question", teal},
        {juce::MessageBoxIconType::WarningIcon, "warning", coral},
    };
    for (const auto& [type, name, isIcon] : boxes)
    {
        juce::AlertWindow box("Kit exported", "Saved to:\n/home/user/kits/Rock.kit-zip\n\nEvery sound was exported.",
                              type);
        box.setLookAndFeel(&lookAndFeel);
        box.addButton("OK", 1);
        const auto bounds = box.getLocalBounds();
        const auto icon = MyLookAndFeel::alertIconArea(bounds);
        const auto text = MyLookAndFeel::alertTextArea(bounds, true, lookAndFeel.getAlertWindowButtonHeight());
        // Shrinking the box by 1 on each side keeps the icon off its outermost pixels as well.
        EXPECT_TRUE(bounds.reduced(1).toFloat().contains(icon)) << name;
        EXPECT_GE(icon.getWidth(), 40.0f) << name;
        EXPECT_LE(icon.getRight(), text.getX()) << name;

        const auto image = box.createComponentSnapshot(bounds);
        int inside = 0;
        int outside = 0;
        // Each icon-coloured pixel raises one of the two counters. The area is widened by 1 to
        // allow for soft edges, and a single pixel beyond that fails the test, so nothing else in
        // the box may use such a colour.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (isIcon(image.getPixelAt(x, y)))
                    ++(icon.expanded(1.0f).contains(static_cast<float>(x), static_cast<float>(y)) ? inside : outside);
        EXPECT_GT(inside, 300) << name;
        EXPECT_EQ(outside, 0) << name;
        kovani::test::writeSnapshot(box, juce::String("message-box-") + name);
        // The box is destroyed at the end of each round, while the look serves all three.
        box.setLookAndFeel(nullptr);
    }
}
} // namespace
