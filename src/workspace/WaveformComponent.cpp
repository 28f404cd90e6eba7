/*
 * Keeps one track row's view, markers and cursor, and paints them. Loaded tracks and new
 * statistics go through rebuildMarkers, which matches the marker components to the track's chops,
 * and then viewChanged, which derives the pixel scale, tells listeners the range and asks for a
 * repaint. paint places the markers before JUCE draws them as children, and paintOverChildren lays
 * the waveform, outlines, calculated hits and cursor on top. Code that changes the view fields
 * must call viewChanged afterwards, as centreOn does not.
 */
#include "workspace/WaveformComponent.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "sound/FatSamplesPlayer.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "workspace/WaveformRules.h"

WaveformComponent::WaveformComponent(int index, bool individualWav)
    : trackIndex(static_cast<std::size_t>(index)), individualWavTrack(individualWav)
{
    renderer.setStyle(0, {StudioPalette::waveformLeft, StudioPalette::waveformRight,
                          StudioPalette::border.withAlpha(static_cast<juce::uint8>(0xa6)),
                          StudioPalette::waveformBackground.withAlpha(static_cast<juce::uint8>(0xeb)),
                          StudioPalette::textMuted, StudioControls::monoFont(11.0f)});
    renderer.setStyle(1, {StudioPalette::waveformLeftActive, StudioPalette::waveformRightActive,
                          StudioPalette::controlBorder.withAlpha(static_cast<juce::uint8>(0x73)),
                          StudioPalette::markerNeutral.withAlpha(static_cast<juce::uint8>(0xeb)),
                          StudioPalette::textSecondary, StudioControls::monoFont(11.0f)});
    // Opaque promises that paint covers every pixel; the fillAll at its start keeps that promise.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    // The row listens to its own keys, so they arrive at the KeyListener overload of keyPressed
    // before the Component one.
    addKeyListener(this);
    startTimer(1000);
}

WaveformComponent::~WaveformComponent()
{
    removeKeyListener(this);
}

void WaveformComponent::addListener(WaveformListener* listener)
{
    listeners.add(listener);
}

void WaveformComponent::removeListener(WaveformListener* listener)
{
    listeners.remove(listener);
}

void WaveformComponent::setListeners(const std::vector<WaveformListener*>& newListeners)
{
    // ListenerList::add searches the list for a duplicate on every call; rewiring n
    // rows that way costs n³ per connect. The caller guarantees distinct entries.
    auto& array = const_cast<ListenerArray&>(listeners.getListeners());
    // Held over clearing and refilling, so callListeners, which takes the same lock for its reads,
    // can't meet a half-filled list. The lock is re-entrant, so the locking add calls below don't
    // block.
    const ListenerArray::ScopedLockType lock(array.getLock());
    array.clearQuick();
    array.ensureStorageAllocated(static_cast<int>(newListeners.size()));
    for (auto* listener : newListeners)
        array.add(listener);
}

bool WaveformComponent::hasAudio() const
{
    return track != nullptr && track->audio != nullptr && track->audio->getNumSamples() > 0;
}

// Linear in x: with 4 s visible over 800 pixels and a view starting at 10 s, x 200 is 11 s. Before
// the first layout the width is 0 and the view start is returned instead of dividing by it.
double WaveformComponent::timeAt(float x) const
{
    return getWidth() > 0 ? visibleSeconds / getWidth() * x + viewStartSeconds : viewStartSeconds;
}

// Retries each second until the row is on screen, then takes the keyboard focus once and stops.
void WaveformComponent::timerCallback()
{
    if (!isShowing())
        return;
    stopTimer();
    grabKeyboardFocus();
}

void WaveformComponent::resized()
{
    renderer.setCentreY(getHeight() * 0.5);
}

void WaveformComponent::mouseMove(const juce::MouseEvent&) {}

void WaveformComponent::mouseDoubleClick(const juce::MouseEvent&) {}

// Reached only when the KeyListener overload refused the key; returning false lets it travel on to
// the parent.
bool WaveformComponent::keyPressed(const juce::KeyPress&)
{
    return false;
}

void WaveformComponent::viewChanged()
{
    const int width = getWidth();
    pixelsPerSecond = visibleSeconds > 0.0 ? width / visibleSeconds : 0.0;
    // The fade is a time, so its pixel width changes with every zoom: 0.25 s of 2 s visible over
    // 800 pixels is 100 pixels.
    for (const auto& [key, marker] : markers)
        marker->fadePixels = visibleSeconds > 0.0 ? static_cast<int>(fadeOutSeconds / visibleSeconds * width) : 0;
    callListeners([this](WaveformListener& listener)
                  { listener.visibleRangeChanged(viewStartSeconds, visibleSeconds, totalSeconds, sampleRate); });
    repaint();
}

// Resets the view to the whole length. That length comes from maxLength, not from this track's own
// sample count: 96000 at 48000 Hz shows 2 s.
void WaveformComponent::tracksLoaded(const std::shared_ptr<DrumImporter::TrackList>& tracks, int maxLength)
{
    if (tracks == nullptr || trackIndex >= tracks->size())
        return;
    track = (*tracks)[trackIndex];
    sampleRate = track->sampleRate;
    renderer.setBuffer(track->audio, sampleRate);
    renderer.hits.setBuffer(track->audio, sampleRate);

    // A track without a sample rate (or without samples) has no length; dividing by
    // it would poison every later view computation.
    const double length = sampleRate > 0.0 ? maxLength / sampleRate : 0.0;
    totalSeconds = std::isfinite(length) && length > 0.0 ? length : 0.0;
    // An empty track still gets a span of 1 s, so divisions by visibleSeconds have a usable value.
    visibleSeconds = totalSeconds > 0.0 ? totalSeconds : 1.0;
    viewStartSeconds = 0.0;
    rebuildMarkers();
    viewChanged();
}

// Unlike tracksLoaded, this leaves the visible span and its start alone, so a recalculation
// doesn't move the user's view.
void WaveformComponent::samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& stats,
                                            const std::shared_ptr<DrumImporter::TrackList>& tracks,
                                            const DrumImporter::DbRanges& ranges, double fade, double)
{
    if (tracks == nullptr || trackIndex >= tracks->size())
        return;
    groupDbRanges = ranges;
    fadeOutSeconds = static_cast<float>(fade);
    track = (*tracks)[trackIndex];
    groups = stats;
    rebuildMarkers();
    viewChanged();
}

// Detaches the component from the row before the map gives up its pointer; an unknown key is
// ignored.
void WaveformComponent::removeMarker(int key)
{
    const auto found = markers.find(key);
    if (found == markers.end())
        return;
    removeChildComponent(found->second.get());
    markers.erase(found);
}

void WaveformComponent::rebuildMarkers()
{
    // Markers of kept chops are updated in place: rebuilding a thousand per row on
    // every recalculation costs more than the load itself, and a marker keeps its
    // running preview flash. Only the difference is added or removed; new markers
    // go in start order among the others, which later siblings paint over.
    static const Track::ChopMap noChops;
    const auto& chops = track != nullptr && track->chops != nullptr ? *track->chops : noChops;
    for (auto marker = markers.begin(); marker != markers.end();)
        if (chops.count(marker->first) == 0)
        {
            removeChildComponent(marker->second.get());
            marker = markers.erase(marker);
        }
        else
            ++marker;

    // Must run before the keys are collected, or members whose chops are gone would still count as
    // selected.
    refreshGroupMembers();
    std::set<int> memberKeys;
    for (const auto& member : groupMembers)
        memberKeys.insert(member.key);
    const bool audio = hasAudio();
    // Walks markers and chops together in ascending start order. The first loop left only markers
    // that have a chop, so a mismatch means that this chop's marker is new. With chops 100, 200,
    // 300 and markers 100, 300, the iterator stands at 300 when 200 is due, and the new marker
    // goes in before it.
    auto marker = markers.begin();
    for (const auto& [start, chop] : chops)
    {
        if (marker == markers.end() || marker->first != start)
        {
            auto added = std::make_shared<MarkerComponent>(chop, fadeOutSeconds, sampleRate);
            added->setInterceptsMouseClicks(false, false);
            added->setVisible(true);
            // The child order follows the map order; -1 appends the marker on top when no later
            // one exists.
            const int index = marker == markers.end() ? -1 : getIndexOfChildComponent(marker->second.get());
            addChildComponent(added.get(), index);
            // The iterator now points at the new marker, so the update below and the increment
            // treat new and kept markers alike.
            marker = markers.emplace_hint(marker, start, std::move(added));
        }
        auto& shown = *marker->second;
        shown.chop = chop;
        shown.fadeSeconds = fadeOutSeconds;
        shown.sampleRate = sampleRate;
        // Without audio no layout runs, so a kept marker would stay where it was.
        if (!audio)
            shown.setBounds({});
        const auto group = waveformrules::hitGroupOf(chop->db, groups.get(), groupDbRanges);
        setHitColour(shown, group.group, group.velocity);
        shown.selected = memberKeys.count(start) != 0;
        shown.clickedHere = clickedHere && start == clickedMarkerKey;
        ++marker;
    }
}

// Keeps the members whose chops still exist and recomputes their hitIndex, since removing an
// earlier chop shifts the later positions: members at 2 and 5 become 2 and 4 when the chop at 3
// goes. A key of -1 means none.
void WaveformComponent::refreshGroupMembers()
{
    if (track == nullptr || track->chops == nullptr)
        groupMembers.clear();
    else
    {
        const auto& chops = *track->chops;
        std::vector<GroupMember> kept;
        for (const auto& member : groupMembers)
            if (const auto found = chops.find(member.key); found != chops.end())
                kept.push_back({static_cast<int>(std::distance(chops.begin(), found)), member.key});
        groupMembers = std::move(kept);
        if (chops.count(selectedChopKey) == 0)
            selectedChopKey = -1;
        if (chops.count(clickedMarkerKey) == 0)
            clickedMarkerKey = -1;
    }
    // Also covers an empty group, where the position becomes 0; code that indexes with it must
    // still check for members.
    if (previewPosition >= groupMembers.size())
        previewPosition = 0;
}

// Moves only the view start, by half the visible span: sample 96000 at 48000 Hz with 1 s visible
// asks for 1.5 s, before clamping to the track.
void WaveformComponent::centreOn(int sample)
{
    if (sampleRate > 0.0)
        viewStartSeconds =
            waveformrules::clampedViewStart(sample / sampleRate - visibleSeconds / 2.0, visibleSeconds, totalSeconds);
}

// The position arrives in seconds and is converted with this row's own sample rate. A result that
// isn't finite becomes -1, which paintCursor treats as no cursor.
void WaveformComponent::cursorMoved(double seconds)
{
    const double position = seconds * sampleRate;
    cursorSample = std::isfinite(position) ? static_cast<int>(std::lround(position)) : -1;
    renderer.hits.update();
    // Moves the hit index along with the cursor, so the next stepHit continues from here.
    renderer.hits.currentIndex = renderer.hits.indexAtOrBefore(cursorSample);
    centreOn(cursorSample);
    viewChanged();
}

void WaveformComponent::zoomChanged(bool zoomIn)
{
    const int width = getWidth();
    if (!hasAudio() || width <= 0)
        return;
    // The middle pixel is the pivot here, whereas applyWheel zooms about the mouse position.
    waveformrules::zoomAbout((zoomIn ? 2.0 : 0.5) * zoom, width / 2, width, totalSeconds, zoom, visibleSeconds,
                             viewStartSeconds);
    viewChanged();
}

void WaveformComponent::verticalScaleChanged(bool enlarge)
{
    if (!hasAudio())
        return;
    verticalScale = waveformrules::boundedVerticalScale(enlarge ? verticalScale * 1.5 : verticalScale / 1.5);
    viewChanged();
}

void WaveformComponent::previewRequested(int hitIndex)
{
    if (previewPlayer != nullptr)
        previewPlayer->play(static_cast<int>(trackIndex), hitIndex, 1.0f);
}

// Places each marker for the current view and hides those outside it. It reads pixelsPerSecond, so
// that must be up to date before the call.
void WaveformComponent::layOutMarkers()
{
    const int width = getWidth();
    const int height = getHeight();
    const bool loaded = hasAudio() && track->numSamples > 0;
    for (const auto& [key, marker] : markers)
    {
        if (marker->chop == nullptr)
            continue;
        const auto placement =
            waveformrules::placeMarker(*marker->chop, sampleRate, viewStartSeconds, pixelsPerSecond, width, height);
        if (!placement.visible)
        {
            marker->setVisible(false);
            continue;
        }
        marker->setBounds(placement.bounds);
        marker->setVisible(true);
        const bool label = waveformrules::showsMarkerLabel(placement.pixelLength, loaded, height, marker->labelText());
        // Layout runs inside paint, so an unconditional repaint here would keep triggering further
        // paints; only a change of the label asks for one.
        if (label != marker->showLabel)
        {
            marker->showLabel = label;
            marker->repaint();
        }
    }
    // Comes last because it needs the bounds and visibility just set.
    findUncoveredMarkerAreas(*this);
}

void WaveformComponent::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::waveformBackground);
    // Returns before the layout; rebuildMarkers has already given the markers of a row without
    // audio empty bounds.
    if (!hasAudio())
    {
        g.setColour(StudioPalette::textMuted);
        g.setFont(StudioControls::monoFont(16.0f));
        g.drawText("NO FILE LOADED", getLocalBounds(), juce::Justification::centred, false);
        findUncoveredMarkerAreas(*this);
        return;
    }
    pixelsPerSecond = visibleSeconds > 0.0 ? getWidth() / visibleSeconds : 0.0;
    layOutMarkers();
}

void WaveformComponent::paintOverChildren(juce::Graphics& g)
{
    if (!hasAudio())
        return;
    const auto clip = g.getClipBounds().getIntersection(getLocalBounds());
    juce::RectangleList<int> activeAreas;
    std::vector<juce::Rectangle<int>> outlines;
    // Markers are visited in start order, the order in which they cover each other, so the later
    // one decides an overlap. An active marker over x 0 to 100 followed by an inactive one from 80
    // leaves 0 to 80 active.
    for (const auto& [key, marker] : markers)
    {
        if (!marker->isVisible() || marker->chop == nullptr)
            continue;
        const auto area = marker->getBounds().getIntersection(clip);
        if (area.isEmpty())
            continue;
        if (marker->chop->active)
        {
            activeAreas.add(area);
            // Keeps the full bounds rather than the clipped area, or a partial repaint would draw
            // a false edge along the clip.
            if (marker->selected)
                outlines.push_back(marker->getBounds());
        }
        else
            activeAreas.subtract(area);
    }

    // Style 0 outside the active chops, style 1 inside them.
    renderer.drawStyles(g, getLocalBounds(), clip, activeAreas, viewStartSeconds, visibleSeconds, verticalScale);

    g.setColour(StudioPalette::highlight);
    for (const auto& outline : outlines)
        g.drawRect(outline, 1);

    paintCalculatedHits(g, clip);
    paintCursor(g);
}

void WaveformComponent::paintCalculatedHits(juce::Graphics& g, juce::Rectangle<int> clip) const
{
    if (flashedHits.empty() || sampleRate <= 0.0 || visibleSeconds <= 0.0)
        return;
    const double now = juce::Time::getMillisecondCounterHiRes();
    // Negative during the hold, then the milliseconds into the fade. At 3300 ms after the start
    // with a 3000 ms hold, e is 300 of 600 and the alpha is 0.45, drawn as 115 of 255.
    const double e = now - flashStartMs - flashHoldMs;
    if (now < flashStartMs || e >= flashFadeMs)
        return;
    const double alpha = std::clamp(e <= 0.0 ? 0.9 : 0.9 * (1.0 - e / flashFadeMs), 0.0, 0.9);
    g.setColour(StudioPalette::accent.withAlpha(static_cast<juce::uint8>(std::lround(255.0 * alpha))));
    const int height = getHeight();
    for (const int hit : flashedHits)
    {
        const auto x =
            static_cast<int>(std::lround((hit / sampleRate - viewStartSeconds) * getWidth() / visibleSeconds));
        if (x < clip.getX() || x >= clip.getRight())
            continue;
        // Dashes of 4 pixels with gaps of 4, the last cut off at the bottom edge.
        for (int y = 0; y < height; y += 8)
            g.fillRect(x, y, 1, std::min(height, y + 4) - y);
    }
}

void WaveformComponent::paintCursor(juce::Graphics& g) const
{
    if (cursorSample < 0 || sampleRate <= 0.0 || visibleSeconds <= 0.0)
        return;
    const int width = getWidth();
    const int height = getHeight();
    // The same time-to-pixel mapping as for the hits, the inverse of timeAt, so the cursor lines
    // up with a click at the same time.
    const auto x =
        static_cast<int>(std::lround((cursorSample / sampleRate - viewStartSeconds) * width / visibleSeconds));
    if (x < 0 || x > width)
        return;
    g.setColour(StudioPalette::textPrimary);
    for (int y = 0; y < height; y += 11)
        g.drawLine(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x),
                   static_cast<float>(std::min(height, y + 6)), 1.5f);
}

void WaveformComponent::showCalculatedHits()
{
    if (!hasAudio())
        return;
    renderer.hits.update();
    // Copies the positions, so the flash keeps showing this result even if the hits are
    // recalculated meanwhile.
    flashedHits = renderer.hits.hits;
    flashStartMs = juce::Time::getMillisecondCounterHiRes();
    flashHoldMs = 3000;
    // A new number ends the repaint chain of an earlier flash, so repeated requests don't leave
    // several chains running.
    ++flashGeneration;
    repaint();
    scheduleCalculatedHitMarkerRepaint(flashGeneration);
}

// Each call arranges one repaint 33 ms later, which then arranges the next, until hold and fade
// are over: 3600 ms for a 3000 ms hold. The last step clears the hits.
void WaveformComponent::scheduleCalculatedHitMarkerRepaint(int generation)
{
    // The row can be deleted while the delay runs; the pointer then reads null and the chain ends.
    juce::Component::SafePointer<WaveformComponent> weak(this);
    juce::Timer::callAfterDelay(33,
                                [weak, generation]
                                {
                                    auto* self = weak.getComponent();
                                    if (self == nullptr || self->flashGeneration != generation)
                                        return;
                                    const double now = juce::Time::getMillisecondCounterHiRes();
                                    if (now - self->flashStartMs >= self->flashHoldMs + flashFadeMs)
                                    {
                                        self->flashedHits.clear();
                                        self->repaint();
                                        return;
                                    }
                                    self->repaint();
                                    self->scheduleCalculatedHitMarkerRepaint(generation);
                                });
}
