#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "sound/DrumImporter.h"

// The rules of a waveform row that need no component: view clamping and zooming,
// marker placement, the group and velocity of a hit, which chop lies under a time.
namespace waveformrules
{
// A negative start becomes 0; a start that would show past the end moves back so
// the view ends at the end of the sound. A view longer than the sound starts at 0.
double clampedViewStart(double start, double visibleSeconds, double totalSeconds);

// Zooms by factor keeping the time under anchorX (pixels) in place. A factor below 1
// would show more than the whole sound: nothing changes and the answer is false.
bool zoomAbout(double factor, double anchorX, int width, double totalSeconds, double& zoom, double& visibleSeconds,
               double& viewStartSeconds);

// The zoom factor of one mouse-wheel step with vertical delta d.
double wheelZoomFactor(double d);

// The waveform's vertical scale stays between these: at 0 the trace is a flat line
// and below it turns upside down; past the top it is a band of clipped noise.
constexpr double minVerticalScale = 0.1;
constexpr double maxVerticalScale = 100.0;
double boundedVerticalScale(double scale);

struct MarkerPlacement
{
    bool visible = false;
    juce::Rectangle<int> bounds;
    int pixelLength = 0; // the chop's own length in pixels, truncated
};

// Where a chop's marker goes in a row of width by height showing from viewStart.
MarkerPlacement placeMarker(const Track::Chop& chop, double sampleRate, double viewStart, double pixelsPerSecond,
                            int width, int height);

// Whether a marker of pixelLength shows its name line.
bool showsMarkerLabel(int pixelLength, bool trackLoaded, int height, const std::string& label);

struct HitGroup
{
    int group = -1;
    int velocity = 0;
};

// The round-robin group a hit of levelDb belongs to (0.01 dB tolerance) and the
// velocity of that group: 127 for the last group, else from the edited high level
// when ranges has one entry per group, else from the group's own high level.
HitGroup hitGroupOf(double levelDb, const std::vector<DrumImporter::Stat>* groups,
                    const std::vector<std::pair<float, float>>& ranges);

// The velocity of a level in dB as a marker shows it (truncated, not limited).
int levelVelocity(double levelDb);

// The start of the chop with the greatest start not after seconds; -1 when none.
int chopAt(const Track::ChopMap* chops, double seconds, double sampleRate);

// The marker a marker step starts from: the selected chop, else the marker nearest
// the cursor (the earlier one on a tie), else the clicked marker. Markers is any map
// ordered by int key.
template <typename Markers>
std::optional<int> currentMarkerKey(const Markers& markers, int selectedChopKey, int cursorSample, int clickedMarkerKey)
{
    if (selectedChopKey >= 0 && markers.count(selectedChopKey) != 0)
        return selectedChopKey;
    if (cursorSample >= 0 && !markers.empty())
    {
        const auto q = markers.lower_bound(cursorSample);
        if (q == markers.begin())
            return q->first;
        if (q == markers.end())
            return std::prev(q)->first;
        const auto before = std::prev(q);
        return q->first - cursorSample < cursorSample - before->first ? q->first : before->first;
    }
    if (clickedMarkerKey >= 0 && markers.count(clickedMarkerKey) != 0)
        return clickedMarkerKey;
    return std::nullopt;
}
} // namespace waveformrules
