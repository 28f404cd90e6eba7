/*
 * Arithmetic that links a waveform row's seconds, samples, pixels, decibels and velocities. The
 * functions keep no state between calls, so their order is free; zoomAbout alone writes its
 * results through its arguments, and it ends in clampedViewStart so that zooming obeys the same
 * limits as scrolling.
 */
#include "workspace/WaveformRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace waveformrules
{
double clampedViewStart(double start, double visibleSeconds, double totalSeconds)
{
    if (start < 0.0)
        return 0.0;
    if (totalSeconds < visibleSeconds + start)
        return std::max(totalSeconds - visibleSeconds, 0.0);
    return start;
}

bool zoomAbout(double factor, double anchorX, int width, double totalSeconds, double& zoom, double& visibleSeconds,
               double& viewStartSeconds)
{
    if (factor < 1.0 || width <= 0)
        return false;
    // Must be read before visibleSeconds changes. With 100 s in 1000 pixels, anchor 500 and factor
    // 4, before is 50, after is 12.5 and the view starts at 37.5. Near either end the clamp wins
    // and the anchored time moves.
    const double before = visibleSeconds / width * anchorX + viewStartSeconds;
    zoom = factor;
    visibleSeconds = totalSeconds / factor;
    const double after = visibleSeconds / width * anchorX + viewStartSeconds;
    viewStartSeconds = clampedViewStart(viewStartSeconds + before - after, visibleSeconds, totalSeconds);
    return true;
}

double wheelZoomFactor(double d)
{
    // Opposite steps cancel: 0.1 gives 2 and -0.1 gives 0.5. Zero gives 1.
    return d > 0.0 ? 10.0 * d + 1.0 : -1.0 / (10.0 * d - 1.0);
}

double boundedVerticalScale(double scale)
{
    return std::clamp(scale, minVerticalScale, maxVerticalScale);
}

MarkerPlacement placeMarker(const Track::Chop& chop, double sampleRate, double viewStart, double pixelsPerSecond,
                            int width, int height)
{
    MarkerPlacement placement;
    if (sampleRate <= 0.0)
        return placement;
    const auto x = static_cast<int>(std::lround((chop.start / sampleRate - viewStart) * pixelsPerSecond));
    const auto xEnd = static_cast<int>(std::lround((chop.end / sampleRate - viewStart) * pixelsPerSecond));
    placement.pixelLength = static_cast<int>(chop.length / sampleRate * pixelsPerSecond);
    // Tests both ends, so a partly visible chop keeps its marker; pixelLength is filled in even
    // when this returns early.
    if (xEnd < 0 || x > width)
        return placement;
    placement.visible = true;
    placement.bounds = {x, 0, std::max(placement.pixelLength, 10), height};
    return placement;
}

bool showsMarkerLabel(int pixelLength, bool trackLoaded, int height, const std::string& label)
{
    return pixelLength >= 120 && trackLoaded && height >= 36 && !label.empty();
}

HitGroup hitGroupOf(double levelDb, const std::vector<DrumImporter::Stat>* groups,
                    const std::vector<std::pair<float, float>>& ranges)
{
    HitGroup result;
    if (groups == nullptr)
        return result;
    const auto level = static_cast<float>(levelDb);
    for (std::size_t v = 0; v < groups->size(); ++v)
    {
        const auto& group = (*groups)[v];
        // Where widened ranges overlap, the first matching group wins.
        if (!(group.minDb - 0.01f < level && level < group.maxDb + 0.01f))
            continue;
        result.group = static_cast<int>(v);
        if (v + 1 == groups->size())
        {
            result.velocity = 127;
            return result;
        }
        const float high = ranges.size() == groups->size() ? ranges[v].second : group.maxDb;
        if (!std::isfinite(high))
        {
            result.velocity = 1;
            return result;
        }
        // Forty dB are a factor of ten: a high of -12 gives 63.65, rounded to 64.
        const float velocity = std::nearbyint(127.0f * std::pow(10.0f, high / 40.0f));
        result.velocity = static_cast<int>(std::clamp(velocity, 0.0f, 127.0f));
        return result;
    }
    return result;
}

int levelVelocity(double levelDb)
{
    const double velocity = std::pow(10.0, levelDb / 40.0) * 127.0;
    // Minus infinity gives 0 through pow; the cap keeps the cast within int.
    return std::isfinite(velocity) ? static_cast<int>(std::min(velocity, 1.0e9)) : 0;
}

int chopAt(const Track::ChopMap* chops, double seconds, double sampleRate)
{
    if (chops == nullptr || chops->empty())
        return -1;
    const double position = seconds * sampleRate;
    if (!std::isfinite(position) || position < 0.0)
        return -1;
    // Limited before the cast, since converting an out-of-range double to int is undefined.
    const auto b = static_cast<int>(std::min(position, static_cast<double>(std::numeric_limits<int>::max())));
    // With starts 0 and 1000, sample 999 gives 0 and sample 1000 gives 1000.
    const auto after = chops->upper_bound(b);
    if (after == chops->begin())
        return -1;
    return std::prev(after)->first;
}
} // namespace waveformrules
