/*
 * Matches notes against a drum sound's list, accepts every channel, and turns the dB layers into
 * one continuous scale, ordered by the middle of each range.
 */
#include "sound/DrumSound.h"

#include <algorithm>
#include <cmath>

namespace
{
float centre(const DrumImporter::RoundRobinGroup& group)
{
    return group.minDb + std::abs((group.maxDb - group.minDb) * 0.5f);
}
} // namespace

DrumSound::DrumSound(int layers)
    : layerFlags(static_cast<std::size_t>(std::max(0, layers)), false), numLayers(layers),
      created(std::chrono::steady_clock::now())
{
}

bool DrumSound::appliesToNote(int note)
{
    return std::find(midiNotes.begin(), midiNotes.end(), note) != midiNotes.end();
}

bool DrumSound::appliesToChannel(int)
{
    return true;
}

void DrumSound::orderGroups()
{
    std::sort(groups.begin(), groups.end(), groupCentreLess);
    if (groups.empty())
        return;

    const float top = groups.back()->maxDb;
    float lower = -100.0f;
    // With sorted upper ends of -20, -10 and -4 dB, the ranges become -100 to -15.99, -16 to -5.99
    // and -6 to 0.01.
    for (auto& group : groups)
    {
        group->minDb = lower;
        group->maxDb = group->maxDb - top + 0.01f;
        lower = group->maxDb - 0.01f;
    }
}

// Both pointers must be non-null.
bool groupCentreLess(const std::unique_ptr<DrumImporter::RoundRobinGroup>& a,
                     const std::unique_ptr<DrumImporter::RoundRobinGroup>& b)
{
    return centre(*a) < centre(*b);
}
