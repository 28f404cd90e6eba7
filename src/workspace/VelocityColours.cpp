/*
 * Maps a hit velocity to a colour by blending two neighbouring stops of a table, and separately
 * paints panel title bands. drawPanelTitle takes its font and text box from the same public
 * functions that callers can measure with.
 */
#include "workspace/VelocityColours.h"

#include <algorithm>
#include <array>
#include <utility>

#include "style/StyleDrawing.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"

namespace
{
// Velocities must rise strictly: the search walks them in order and the blend divides by the gap
// between neighbours.
constexpr std::array<std::pair<int, juce::uint32>, 12> velocityStops{{
    {1, 0xff566ca9},
    {16, 0xff3f76b0},
    {32, 0xff0f82b1},
    {48, 0xff0b8d9c},
    {64, 0xff00997f},
    {76, 0xff3d9f5c},
    {88, 0xff7b9d2c},
    {98, 0xffa9960c},
    {106, 0xffc78d11},
    {113, 0xffe38002},
    {120, 0xfff97031},
    {127, 0xfffe6c66},
}};
} // namespace

juce::Colour velocityColour(int velocity)
{
    const int v = std::clamp(velocity, 1, 127);
    std::size_t k = 1;
    // Stops at the first stop not below v, or at the last one. Velocity 70 ends between 64 and 76,
    // an amount of 6 / 12 = 0.5; velocity 1 leaves k at 1 and gives 0, the first colour.
    while (k + 1 < velocityStops.size() && velocityStops[k].first < v)
        ++k;
    const auto [lowVelocity, lowColour] = velocityStops[k - 1];
    const auto [highVelocity, highColour] = velocityStops[k];
    const float amount = static_cast<float>(v - lowVelocity) / static_cast<float>(highVelocity - lowVelocity);
    return juce::Colour(lowColour).interpolatedWith(juce::Colour(highColour), amount);
}

juce::Font panelTitleFont()
{
    auto font = StudioControls::monoFont(11.0f);
    font.setExtraKerningFactor(0.08f);
    return font;
}

juce::Rectangle<int> panelTitleTextArea(juce::Rectangle<int> area)
{
    // A band narrower than the two 12 pixel insets gets width 0: 20 gives 0, not -4.
    return {area.getX() + 12, area.getY(), std::max(area.getWidth() - 24, 0), std::max(area.getHeight(), 0)};
}

void drawPanelTitle(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    g.setColour(StudioPalette::raisedBackground);
    g.fillRect(area);
    if (area.getRight() > area.getX())
    {
        g.setColour(StudioPalette::border);
        g.fillRect(area.getX(), area.getBottom() - 1, area.getWidth(), 1);
    }
    g.setColour(StudioPalette::textSecondary);
    g.setFont(panelTitleFont());
    g.drawText(kovani::style::upperCase(title), panelTitleTextArea(area), juce::Justification::centredLeft, true);
}
