// Group highlight, marker recolouring and the preview of a row's round-robin group.
#include <algorithm>

#include "workspace/WaveformComponent.h"
#include "workspace/WaveformRules.h"

// Recolours the markers against the given ranges. A caller may pass the waveform's own
// groupDbRanges to recolour with what is stored, and the address check then skips copying the
// vector onto itself.
void recolourHits(WaveformComponent& waveform, const std::vector<std::pair<float, float>>& ranges)
{
    if (&ranges != &waveform.groupDbRanges)
        waveform.groupDbRanges = ranges;
    for (const auto& [key, marker] : waveform.markers)
    {
        // A marker without a chop has no level to place in a group, so it keeps its colour.
        if (marker->chop == nullptr)
            continue;
        const auto group = waveformrules::hitGroupOf(marker->chop->db, waveform.groups.get(), waveform.groupDbRanges);
        setHitColour(*marker, group.group, group.velocity);
        marker->repaint();
    }
}

// Selects the markers of the first group containing hitStart and rebuilds the list previewNextChop
// steps through. When no group holds it, members stays null and the call just clears the
// selection.
void highlightGroup(WaveformComponent& waveform, int hitStart, bool refresh)
{
    const std::vector<int>* members = nullptr;
    if (waveform.groups != nullptr)
        for (const auto& group : *waveform.groups)
            if (std::find(group.members.begin(), group.members.end(), hitStart) != group.members.end())
            {
                members = &group.members;
                break;
            }

    for (const auto& [key, marker] : waveform.markers)
    {
        marker->selected = false;
        marker->clickedHere = false;
    }
    waveform.clickedHere = false;
    waveform.groupMembers.clear();
    waveform.previewPosition = 0;

    if (members != nullptr)
    {
        const auto* chops = waveform.track != nullptr ? waveform.track->chops.get() : nullptr;
        for (const int start : *members)
        {
            if (const auto found = waveform.markers.find(start); found != waveform.markers.end())
                found->second->selected = true;
            // Members without a chop can still be selected above, but they get no preview entry,
            // since hitIndex is the chop's position in the track's container.
            if (chops == nullptr)
                continue;
            if (const auto chop = chops->find(start); chop != chops->end())
                waveform.groupMembers.push_back({static_cast<int>(std::distance(chops->begin(), chop)), start});
        }
    }
    if (refresh)
        waveform.viewChanged();
}

void previewNextChop(WaveformComponent& waveform)
{
    waveform.refreshGroupMembers();
    auto& members = waveform.groupMembers;
    if (members.empty())
        return;
    // A rebuilt list can be shorter than the saved position; the preview then starts again at the
    // first member.
    const std::size_t i = waveform.previewPosition < members.size() ? waveform.previewPosition : 0;
    waveform.previewPosition = i + 1;
    const auto entry = members[i];

    if (const auto found = waveform.markers.find(entry.key); found != waveform.markers.end())
    {
        auto& marker = *found->second;
        waveform.previewRequested(entry.hitIndex);

        int duration = 1;
        // Length is in samples: 22050 at a rate of 44100 flashes for 500 ms. The floor of 1 keeps
        // the duration positive for very short chops.
        if (marker.sampleRate > 0.0 && marker.chop != nullptr)
            duration = std::max(1, static_cast<int>(marker.chop->length / marker.sampleRate * 1000.0));

        // flashingMarker is static, so the marker stopped here may belong to another waveform.
        auto* previous = MarkerComponent::flashingMarker;
        if (previous != nullptr && previous != &marker)
        {
            previous->stopTimer();
            if (previous->flashing)
            {
                previous->flashing = false;
                previous->repaint();
            }
        }
        MarkerComponent::flashingMarker = &marker;
        marker.flashStartMs = juce::Time::getMillisecondCounterHiRes();
        marker.flashDurationMs = duration;
        if (!marker.flashing)
        {
            marker.flashing = true;
            marker.repaint();
        }
        marker.startTimer(33);

        marker.cursor.setBounds(0, 0, 2, marker.getHeight());
        // The cursor slides from the left edge to the right edge over the same duration as the
        // flash.
        juce::Desktop::getInstance().getAnimator().animateComponent(
            &marker.cursor, {marker.getWidth(), 0, 4, marker.getHeight()}, 1.0f, duration, false, 0.6, 0.9);
    }
    if (waveform.previewPosition >= members.size())
        waveform.previewPosition = 0;
}
