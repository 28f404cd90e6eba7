#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The application's one dark colour scheme. Several entries share a value;
// they stay separate because they play separate roles. Inline variables so
// every translation unit shares one definition, initialised in this order
// before any later global of an including file.
namespace StudioPalette
{
inline const juce::Colour inputBackground{0xff101216};
inline const juce::Colour windowBackground{0xff2b2e35};
inline const juce::Colour headerBackground{0xff1a1d22};
inline const juce::Colour panelBackground{0xff1d2127};
inline const juce::Colour raisedBackground{0xff20252d};
inline const juce::Colour hoverBackground{0xff222730};
inline const juce::Colour widgetBackground{0xff2b2e35};
inline const juce::Colour border{0xff343b45};
inline const juce::Colour controlBorder{0xff46505e};
inline const juce::Colour recessedBackground{0xff191b1f};
inline const juce::Colour recessedBorder{0xff24262c};
inline const juce::Colour trackBackground{0xff2b2e35};
inline const juce::Colour waveformBackground{0xff25282e};
inline const juce::Colour textPrimary{0xffe3e7ed};
inline const juce::Colour textSecondary{0xffc9cdd4};
inline const juce::Colour textCaption{0xffaeb2b7};
inline const juce::Colour textMuted{0xffb6bbc1};
inline const juce::Colour textDisabled{0xff8e9399};
inline const juce::Colour inactive{0xff4a4e57};
inline const juce::Colour markerTextOnLight{0xff101216};
inline const juce::Colour accent{0xff3388ff};
inline const juce::Colour highlight{0xfff4f4f4};
inline const juce::Colour success{0xff41a05c};
inline const juce::Colour warning{0xffd9a83a};
inline const juce::Colour danger{0xffcc4a40};
inline const juce::Colour errorText{0xffe27d73};
inline const juce::Colour waveformLeft{0xffb9c1cc};
inline const juce::Colour waveformRight{0xff78818d};
inline const juce::Colour waveformLeftActive{0xfff4f4f4};
inline const juce::Colour waveformRightActive{0xff949ca8};

// Default instrument colours, taken cyclically: orange, blue, lime, violet, pink, yellow.
inline const std::array<juce::Colour, 6> instrumentColours{juce::Colour(0xffff8833), juce::Colour(0xff3388ff),
                                                           juce::Colour(0xff88ff33), juce::Colour(0xff8833ff),
                                                           juce::Colour(0xffff3388), juce::Colour(0xffffff33)};

// Derived with the framework's premultiplied 8-bit blend; ff3b3e44.
inline const juce::Colour markerNeutral = waveformBackground.interpolatedWith(textMuted, 0.155f);
inline const juce::Colour markerLine{0xffb6bbc1};
// ff383b41.
inline const juce::Colour markerHatch = waveformBackground.interpolatedWith(textPrimary, 0.1f);

// The kit editor's colour dialog, a four-by-four grid: the six defaults first.
inline const std::array<juce::Colour, 16> instrumentColourChoices{
    instrumentColours[0],     instrumentColours[1],     instrumentColours[2],     instrumentColours[3],
    instrumentColours[4],     instrumentColours[5],     juce::Colour(0xffff2a00), juce::Colour(0xffffb000),
    juce::Colour(0xffb6ff00), juce::Colour(0xff00ff85), juce::Colour(0xff00ffd5), juce::Colour(0xff00f0ff),
    juce::Colour(0xff00a3ff), juce::Colour(0xffbd00ff), juce::Colour(0xffff2bd6), juce::Colour(0xffffffff)};
} // namespace StudioPalette
