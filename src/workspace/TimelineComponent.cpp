/*
 * Draws a time ruler for the visible range it was last told about. visibleRangeChanged stores the
 * range and asks for a repaint; paint turns it into pixels per second, lets tickSteps choose the
 * spacing in whole samples, and places ticks at multiples of that spacing counted from sample 0,
 * so they move with the audio when the view scrolls. Single samples get their own marks once they
 * are 4 pixels apart.
 */
#include "workspace/TimelineComponent.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "style/StudioControls.h"
#include "style/StudioPalette.h"

namespace timeline
{
Steps tickSteps(double pixelsPerSecond, double sampleRate)
{
    const double pxPerSample = pixelsPerSecond / sampleRate;
    Steps steps;
    if (pxPerSample >= 1.0)
    {
        steps.major = 100;
        // At 2 pixels per sample, 20 samples span 40 pixels and 50 span 100, so the major step is
        // 50 and the minor step 10.
        for (long long m : {1LL, 2LL, 5LL, 10LL, 20LL, 50LL, 100LL})
            if (static_cast<double>(m) * pxPerSample >= 80.0)
            {
                steps.major = m;
                break;
            }
    }
    else
    {
        static constexpr std::array<double, 16> seconds{0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,  0.2,
                                                        0.5,   1.0,   2.0,   5.0,  10.0, 20.0, 30.0, 60.0};
        // The coarsest step, taken when even 60 seconds span less than 80 pixels.
        double step = 120.0;
        for (double s : seconds)
            if (s * pixelsPerSecond >= 80.0)
            {
                step = s;
                break;
            }
        steps.major = std::max(1LL, static_cast<long long>(std::nearbyint(step * sampleRate)));
    }
    // A major step of 1 or 2 samples would give 0 here, and paint divides by the minor step and
    // advances its loop by it.
    steps.minor = std::max(steps.major / 5, 1LL);
    return steps;
}

juce::String tickLabel(long long n, long long stepSamples, double sampleRate)
{
    const double t = static_cast<double>(n) / sampleRate;
    const double stepSeconds = static_cast<double>(stepSamples) / sampleRate;
    // The step, not the time, sets the decimals, so neighbouring labels stay distinct. At 44.1 kHz
    // a 1 ms step rounds to 44 samples, just under 0.001 s, and its first tick reads "0.998 ms".
    if (stepSeconds < 1.0)
    {
        const double ms = t * 1000.0;
        if (stepSeconds < 0.001)
            return juce::String(ms, 3) + " ms";
        if (stepSeconds < 0.01)
            return juce::String(ms, 2) + " ms";
        return juce::String(static_cast<long long>(std::nearbyint(ms))) + " ms";
    }
    if (stepSeconds < 10.0 && std::abs(t - std::round(t)) > 0.001)
        return juce::String(t, 1) + " s";
    return juce::String(static_cast<long long>(std::nearbyint(t))) + " s";
}
} // namespace timeline

TimelineComponent::TimelineComponent()
{
    // An opaque component must cover its whole area, which is why paint fills the background
    // before it can return early.
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
}

void TimelineComponent::visibleRangeChanged(double startSeconds, double lengthSeconds, double totalSeconds, double rate)
{
    visibleStartSeconds = std::max(startSeconds, 0.0);
    // The floor keeps paint from dividing by zero. A NaN passes through std::max in this argument
    // order, so paint checks again.
    visibleLengthSeconds = std::max(lengthSeconds, 0.001);
    totalLengthSeconds = std::max(totalSeconds, 0.0);
    sampleRate = rate;
    repaint();
}

void TimelineComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(StudioPalette::panelBackground);
    if (w > 0)
    {
        g.setColour(StudioPalette::border);
        g.fillRect(0, h - 1, w, 1);
    }
    // Also refuses NaN.
    if (!(totalLengthSeconds > 0.0) || !(visibleLengthSeconds > 0.0) || w <= 0 || !(sampleRate > 0.0))
        return;

    const double pxPerSecond = w / visibleLengthSeconds;
    const double pxPerSample = pxPerSecond / sampleRate;
    const auto steps = timeline::tickSteps(pxPerSecond, sampleRate);

    auto first = static_cast<long long>(std::floor(sampleRate * visibleStartSeconds));
    if (first < 1)
        first = 0;
    const auto last =
        std::max(first, static_cast<long long>(std::ceil(
                            std::min(totalLengthSeconds, visibleStartSeconds + visibleLengthSeconds) * sampleRate)));
    const auto xOf = [&](long long n)
    { return static_cast<int>(std::round((static_cast<double>(n) / sampleRate - visibleStartSeconds) * pxPerSecond)); };
    // Rounds first up to a multiple of step: from sample 50000 with a step of 48000 the first tick
    // is 96000.
    const auto firstMultiple = [first](long long step) { return (first + step - 1) / step * step; };

    if (pxPerSample >= 4.0)
    {
        // The cast selects the 0 to 255 alpha; a bare int would be ambiguous with the overload
        // that takes a float from 0 to 1.
        g.setColour(StudioPalette::border.withAlpha(static_cast<juce::uint8>(0xa6)));
        for (auto n = first; n <= last; ++n)
            if (const int x = xOf(n); x >= 0 && x <= w)
                g.fillRect(x, h - 5, 1, 4);
    }
    g.setColour(StudioPalette::textMuted.withAlpha(static_cast<juce::uint8>(0x59)));
    for (auto n = firstMultiple(steps.minor); n <= last; n += steps.minor)
        if (const int x = xOf(n); x >= 0 && x <= w)
            g.fillRect(x, h - 7, 1, 6);

    g.setFont(StudioControls::monoFont(11.0f));
    for (auto n = firstMultiple(steps.major); n <= last; n += steps.major)
    {
        const int x = xOf(n);
        if (x < 0 || x > w)
            continue;
        g.setColour(StudioPalette::textMuted.withAlpha(static_cast<juce::uint8>(0xa6)));
        g.fillRect(x, h - 14, 1, 13);
        // A label gets 76 pixels, or what is left before the right edge: at x = 970 in a width of
        // 1000 it gets 26. Within 4 pixels of the edge the width is negative and just the tick is
        // drawn.
        const int labelWidth = std::min(w, x + 80) - x - 4;
        if (h < 6 || labelWidth < 0)
            continue;
        g.setColour(StudioPalette::textMuted);
        g.drawText(timeline::tickLabel(n, steps.major, sampleRate), x + 4, 2, labelWidth, h - 6,
                   juce::Justification::centredLeft, true);
    }
}
