// Cut and marker editing of a waveform row with the mouse and the keys. The row
// where the user acted sends the action to the other rows first, then applies it
// itself and notifies the sound model once.
#include <algorithm>
#include <cmath>

#include "log/Log.h"
#include "workspace/WaveformComponent.h"
#include "workspace/WaveformKeys.h"
#include "workspace/WaveformRules.h"

// The other rows get the click through markerClicked, which applies it with notify false and
// doesn't forward it, so an action can't circulate between rows. Each row reads the same x against
// its own width and view.
void WaveformComponent::mouseDown(const juce::MouseEvent& event)
{
    callListeners([&event](WaveformListener& listener) { listener.markerClicked(event); });
    applyMarkerClick(event, true);
}

void WaveformComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    callListeners([&](WaveformListener& listener) { listener.wheelMoved(event, wheel); });
    applyWheel(event, wheel);
}

// Returning false for keys without an editing action leaves them to other handlers. A key that
// isn't forwarded acts in this row alone.
bool WaveformComponent::keyPressed(const juce::KeyPress& pressed, juce::Component*)
{
    const auto key = waveformkeys::fromPlatform(pressed);
    if (!isEditingKey(key))
        return false;
    if (waveformkeys::isForwarded(key))
        callListeners([&key](WaveformListener& listener) { listener.keyForwarded(key); });
    return applyKey(key, true);
}

void WaveformComponent::markerClicked(const juce::MouseEvent& event)
{
    applyMarkerClick(event, false);
}

void WaveformComponent::wheelMoved(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    applyWheel(event, wheel);
}

void WaveformComponent::keyForwarded(const juce::KeyPress& key)
{
    if (isEditingKey(key) && waveformkeys::isForwarded(key))
        applyKey(key, false);
}

// The shared test for both key paths, so a direct and a forwarded key are judged by the same
// table.
bool WaveformComponent::isEditingKey(const juce::KeyPress& key)
{
    return waveformkeys::actionFor(key) != waveformkeys::Action::none;
}

int WaveformComponent::chopAt(double seconds) const
{
    return track != nullptr ? waveformrules::chopAt(track->chops.get(), seconds, sampleRate) : -1;
}

std::optional<int> WaveformComponent::currentMarkerKey() const
{
    return waveformrules::currentMarkerKey(markers, selectedChopKey, cursorSample, clickedMarkerKey);
}

void WaveformComponent::applyMarkerClick(const juce::MouseEvent& event, bool notify)
{
    const double seconds = timeAt(event.position.x);
    // The kind of click comes from the modifiers held now, compared as a whole.
    const int flags = juce::ModifierKeys::getCurrentModifiers().getRawFlags();
    // Equality, not a bit test: a right click with shift held matches neither branch and selects.
    if (flags == juce::ModifierKeys::rightButtonModifier)
        addCut(seconds, notify);
    else if (flags == (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier))
        deleteCut(seconds, notify);
    else
        selectAt(seconds, notify);
}

// Changes the chop map only; the marker component for the new chop appears when rebuildMarkers
// next runs. Rows of individual wavs take no cuts and just refresh.
void WaveformComponent::addCut(double seconds, bool notify)
{
    if (individualWavTrack)
    {
        viewChanged();
        return;
    }
    // A row without a track has nowhere to put the cut.
    if (track == nullptr || track->chops == nullptr)
        return;

    const double position = seconds * sampleRate;
    // The limit keeps the rounded value inside int, and -1 stands for a position that can't be
    // used. At 44100 Hz, 1.5 s becomes 66150.
    const int start =
        std::isfinite(position) && std::abs(position) < 2.0e9 ? static_cast<int>(std::lround(position)) : -1;
    if (track->chops->count(start) != 0)
    {
        // Each row makes this test on its own track, but only the one the user clicked shows the
        // message.
        if (notify)
            messageBox =
                kovani::compat::showScopedAsync(kovani::compat::makeOptionsOk(juce::MessageBoxIconType::WarningIcon, {},
                                                                              "There's a marker already around there!"),
                                                nullptr);
        return;
    }
    // A click before the start or past the last sample adds nothing, and the model isn't notified.
    if (start >= 0 && start < track->numSamples)
    {
        auto chop = std::make_shared<Track::Chop>();
        chop->start = start;
        (*track->chops)[start] = std::move(chop);
        if (notify)
            notifyCutsChanged(track->delegate, true);
    }
    viewChanged();
}

void WaveformComponent::deleteCut(double seconds, bool notify)
{
    if (individualWavTrack)
    {
        viewChanged();
        return;
    }
    const int key = chopAt(seconds);
    // A negative key also covers a row without a track, so track can be dereferenced below.
    if (key < 0)
    {
        logLine(LogLevel::error, "can't delete marker, out of bound");
        viewChanged();
        return;
    }
    track->chops->erase(key);
    if (notify)
        notifyCutsChanged(track->delegate, true);
    // Must follow the erase: it drops the deleted chop from the highlighted group and renumbers
    // the members behind it.
    refreshGroupMembers();
    if (markers.count(key) != 0)
        removeMarker(key);
    else
        logLine(LogLevel::warn, "couldn't delete cut: {}", key);
    viewChanged();
}

// Selects the chop under the given time, or clears the selection with -1 when there is none. In
// that case the last clicked marker is kept.
void WaveformComponent::selectAt(double seconds, bool notify)
{
    const int key = chopAt(seconds);
    selectedChopKey = key;
    highlightGroup(*this, key, false);
    if (key >= 0)
    {
        renderer.hits.update();
        // Puts the hit index at the selected chop, so stepping through hits continues from it.
        renderer.hits.currentIndex = renderer.hits.indexAtOrBefore(key);
    }
    // Searches the group as highlightGroup leaves it. With member keys 100, 500 and 900, a click
    // on 500 sets previewPosition to 1.
    const auto member = std::find_if(groupMembers.begin(), groupMembers.end(),
                                     [key](const GroupMember& entry) { return entry.key == key; });
    if (member != groupMembers.end())
        previewPosition = static_cast<std::size_t>(member - groupMembers.begin());
    if (key >= 0)
    {
        if (const auto found = markers.find(key); found != markers.end())
        {
            // True only in the row that took the click; the rows that received it forwarded mark
            // the same chop with false.
            clickedHere = notify;
            found->second->clickedHere = notify;
            clickedMarkerKey = key;
        }
        else
            clickedMarkerKey = -1;
    }
    viewChanged();
}

// Alt alone scales the height, ctrl alone zooms about the mouse, and any other combination
// scrolls. A delta of 0.5 with 10 s visible scrolls by 1 s, clamped to the track.
void WaveformComponent::applyWheel(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const double d = wheel.deltaY;
    const int flags = juce::ModifierKeys::getCurrentModifiers().getRawFlags();
    if (flags == juce::ModifierKeys::altModifier)
        verticalScale = waveformrules::boundedVerticalScale(verticalScale - 0.5 * d);
    else if (flags == juce::ModifierKeys::ctrlModifier)
        waveformrules::zoomAbout(waveformrules::wheelZoomFactor(d) * zoom, event.position.x, getWidth(), totalSeconds,
                                 zoom, visibleSeconds, viewStartSeconds);
    else
        viewStartSeconds =
            waveformrules::clampedViewStart(viewStartSeconds + visibleSeconds / 5.0 * d, visibleSeconds, totalSeconds);
    viewChanged();
}

void WaveformComponent::stepHit(bool next, bool notify)
{
    if (!hasAudio())
        return;
    auto& hits = renderer.hits;
    hits.update();
    const int count = static_cast<int>(hits.hits.size());
    int i = hits.currentIndex;
    // An index of -1 stands before the first hit. With 3 hits, a step forward is allowed from -1
    // to 1 and a step back from 1 to 3, so the new index lies in 0 to 2.
    if (count == 0 || (next && !(i >= -1 && i + 1 < count)) || (!next && !(i > 0 && i - 1 < count)))
        return;
    i += next ? 1 : -1;
    hits.currentIndex = i;
    cursorSample = hits.hits[static_cast<std::size_t>(i)];
    centreOn(cursorSample);
    // Sent as seconds because each row converts it with its own sample rate. The view refresh for
    // this row comes from applyKey.
    if (notify && sampleRate > 0.0)
    {
        const double seconds = cursorSample / sampleRate;
        callListeners([seconds](WaveformListener& listener) { listener.cursorMoved(seconds); });
    }
}

void WaveformComponent::stepMarker(bool next, bool notify)
{
    if (!hasAudio() || markers.empty())
        return;
    const auto current = currentMarkerKey();
    // Without a current marker, a step forward starts at the first one and a step back at the
    // last.
    if (!current)
    {
        selectMarker(next ? markers.cbegin() : std::prev(markers.cend()), notify);
        return;
    }
    const auto found = markers.find(*current);
    if (next)
        selectMarker(std::next(found), notify);
    else if (found != markers.begin())
        selectMarker(std::prev(found), notify);
}

void WaveformComponent::selectMarker(std::map<int, std::shared_ptr<MarkerComponent>>::const_iterator marker,
                                     bool notify)
{
    // Stepping forward from the last marker arrives here with the end iterator and changes
    // nothing.
    if (marker == markers.cend())
        return;
    const int key = marker->first;
    // The map key is the chop's start sample, so it serves as cursor position and selection alike.
    cursorSample = key;
    selectedChopKey = key;
    highlightGroup(*this, key, false);
    centreOn(key);
    if (notify && sampleRate > 0.0)
    {
        const double seconds = key / sampleRate;
        callListeners([seconds](WaveformListener& listener) { listener.cursorMoved(seconds); });
    }
}

void WaveformComponent::toggleSelectedChop(bool notify)
{
    if (selectedChopKey < 0)
        return;
    const auto found = track != nullptr ? track->chops->find(selectedChopKey) : Track::ChopMap::iterator{};
    // The null test must come first: without a track, found belongs to no map and can't be
    // compared.
    if (track == nullptr || found == track->chops->end())
    {
        logLine(LogLevel::debug, "cut not found");
        return;
    }
    found->second->active = !found->second->active;
    if (notify)
        notifyCutsChanged(track->delegate, false);
}

// Runs the action and refreshes the view. It returns true for any known action, even one that
// changed nothing, so the key counts as used.
bool WaveformComponent::applyKey(const juce::KeyPress& key, bool notify)
{
    using waveformkeys::Action;
    const auto action = waveformkeys::actionFor(key);
    switch (action)
    {
    case Action::none: return false;
    case Action::nextHit:
    case Action::previousHit: stepHit(action == Action::nextHit, notify); break;
    case Action::showHits: showCalculatedHits(); break;
    case Action::nextMarker:
    case Action::previousMarker: stepMarker(action == Action::nextMarker, notify); break;
    case Action::preview:
        // Only the row where the key was pressed plays.
        if (notify)
            previewNextChop(*this);
        break;
    case Action::shiftForward:
    case Action::shiftBackward:
        if (track != nullptr)
            track->shiftChop(selectedChopKey, action == Action::shiftForward, notify);
        break;
    case Action::toggleActive: toggleSelectedChop(notify); break;
    case Action::enlarge: verticalScale = waveformrules::boundedVerticalScale(verticalScale * 1.5); break;
    case Action::reduce: verticalScale = waveformrules::boundedVerticalScale(verticalScale / 1.5); break;
    }
    viewChanged();
    return true;
}
