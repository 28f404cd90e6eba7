/*
 * Checks that values given to FontOptions reach the juce::Font made by toFont(), with the default
 * typeface and with a named one, and that the with... calls return a changed copy.
 */
#include <gtest/gtest.h>

#include "platform/gui/FontOptions.h"

namespace
{
using kovani::compat::FontOptions;

TEST(FontOptions, BuildsTheDescribedFont)
{
    const auto font = FontOptions(18.0f, juce::Font::bold).withKerningFactor(0.05f).toFont();
    EXPECT_FLOAT_EQ(font.getHeight(), 18.0f);
    EXPECT_TRUE(font.isBold());
    EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.05f);

    const auto named = FontOptions(juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::italic).toFont();
    EXPECT_EQ(named.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_TRUE(named.isItalic());
    EXPECT_FLOAT_EQ(named.getHeight(), 12.0f);
}

TEST(FontOptions, WithersLeaveTheOriginalUnchanged)
{
    const FontOptions base(10.0f);
    // The underline is added to the copy that already has height 20, so both changes must survive
    // the chain.
    const auto taller = base.withHeight(20.0f).withUnderline();
    EXPECT_FLOAT_EQ(base.getHeight(), 10.0f);
    EXPECT_FALSE(base.getUnderline());
    EXPECT_FLOAT_EQ(taller.getHeight(), 20.0f);
    EXPECT_TRUE(taller.toFont().isUnderlined());
}
} // namespace
