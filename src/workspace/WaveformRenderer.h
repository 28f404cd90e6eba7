#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "workspace/CalculatedHits.h"
#include "workspace/DirectRectFill.h"
#include "workspace/PeakPyramid.h"

// Colours and badge font of one way of drawing a waveform.
struct WaveformStyle
{
    juce::Colour leftColour;
    juce::Colour rightColour;
    juce::Colour lineColour;
    juce::Colour badgeColour;
    juce::Colour textColour;
    juce::Font font;

    bool operator==(const WaveformStyle& other) const;
    bool operator!=(const WaveformStyle& other) const { return !(*this == other); }
};

// Draws one track's waveform for a view in one of two styles, with three caches:
// a peak pyramid per channel (per loaded track), a per-pixel envelope shared by both
// styles (per view), and one image per style at physical pixel resolution, tinted
// from a shared two-colour mask when the style is opaque.
class WaveformRenderer
{
public:
    // Everything an envelope or an image was computed for.
    struct ViewKey
    {
        int width = 0;
        int height = 0;
        int channels = 0;
        float pixelScale = 1.0f;
        double viewStart = 0.0;
        double span = 0.0;
        double verticalScale = 1.0;

        bool operator==(const ViewKey&) const = default;
    };

    struct StyleImage
    {
        juce::Image image;
        ViewKey key;
        std::optional<WaveformStyle> style;
        bool valid = false;
    };

    void setStyle(int index, const WaveformStyle& style);
    void setBuffer(const std::shared_ptr<juce::AudioBuffer<float>>& newBuffer, double newSampleRate);
    void setCentreY(double y) { centreY = y; }

    void draw(juce::Graphics& g, juce::Rectangle<int> area, int styleIndex, double viewStart, double span,
              double verticalScale);

    // Draws style 1 inside styleOneAreas and style 0 over the rest of clip.
    void drawStyles(juce::Graphics& g, juce::Rectangle<int> area, juce::Rectangle<int> clip,
                    const juce::RectangleList<int>& styleOneAreas, double viewStart, double span, double verticalScale);

    // The traces of the current envelopes, in c0 for channel 0 and c1 for channel 1.
    // target, when given, is the image g draws into, clipped to one rectangle, which
    // lets the bars and outlines of the mirrored envelope be written into its pixels at
    // one pixel per unit.
    void drawWave(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c0, juce::Colour c1, double span,
                  juce::Image* target = nullptr);

    // Recomputes the envelopes for an area of width by height pixels.
    void computeEnvelopes(int width, int height, double viewStart, double span, double verticalScale);

    std::weak_ptr<juce::AudioBuffer<float>> buffer;
    CalculatedHits hits;
    std::array<ChannelPeaks, 2> channels;
    int sampleCount = 0;
    int channelCount = 0;
    std::array<StyleImage, 2> imageSlots;
    std::array<std::optional<WaveformStyle>, 2> styles;
    ViewKey envelopeKey;
    bool envelopeValid = false;
    std::array<std::vector<juce::Point<float>>, 2> envelopes;
    juce::Image mask;
    bool maskValid = false;
    juce::Image composite; // both styles' pixels for drawStyles, reused between paints
    double sampleRate = 0.0;
    double centreY = 0.0;
    // Fills the mirrored envelope's bars through the framework, as a scaled context
    // does, in place of writing them into the image; lets a test compare the two.
    bool barsThroughFramework = false;
    // Strokes the envelope's outlines as paths, as a scaled context does, in place of
    // blending them into the image; lets a test compare the two.
    bool outlinesAsPaths = false;

    // How many times envelopes were computed; lets a test see the cache at work.
    int envelopeComputations = 0;

private:
    void computeChannelEnvelope(const juce::AudioBuffer<float>& audio, int channel, int width, int height,
                                double viewStart, double span, double verticalScale);
    void addPoint(std::vector<juce::Point<float>>& points, float x, double value) const;
    // The style's image for the view, rendered when it is missing or stale.
    StyleImage& currentImage(juce::Graphics& g, juce::Rectangle<int> area, int styleIndex, double viewStart,
                             double span, double verticalScale);
    void renderSlot(StyleImage& slot, const WaveformStyle& style, const ViewKey& key, double span);
    // The upper and lower outlines of the mirrored envelopes, 1.5 pixels wide, in c0
    // for channel 0 and c1 for channel 1: blended into target's pixels when it is
    // given, else stroked as paths.
    void drawOutlines(juce::Graphics& g, int channels, float centre, juce::Colour c0, juce::Colour c1,
                      juce::Image* target) const;
    void tintFromMask(juce::Image& target, const WaveformStyle& style) const;
    void drawOverlay(juce::Image& target, const WaveformStyle& style, const ViewKey& key) const;
    void invalidateAll();

    DirectRectFill barFill;
};
