#include <cmath>

#include <gtest/gtest.h>

#include "WaveformFixture.h"
#include "workspace/WaveformRules.h"
#include "style/StudioPalette.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

namespace
{
using kovani::test::pumpMessagesFor;
using kovani::test::pumpMessagesUntil;
using kovani::test::WaveformRows;
using M = juce::ModifierKeys;

// What the time ruler hears from a row.
struct RangeRecorder : WaveformListener
{
    void visibleRangeChanged(double start, double length, double total, double rate) override
    {
        ranges.push_back({start, length, total, rate});
    }
    std::vector<std::array<double, 4>> ranges;
};

TEST_F(WaveformRows, LoadingShowsTheWholeTakeWithAColouredMarkerPerCut)
{
    load(2);
    for (std::size_t r = 0; r < 2; ++r)
    {
        auto& waveform = row(r);
        ASSERT_EQ(waveform.track, (*sound->tracks)[r]);
        EXPECT_EQ(waveform.sampleRate, rate);
        EXPECT_DOUBLE_EQ(waveform.totalSeconds, 3.0);
        EXPECT_DOUBLE_EQ(waveform.visibleSeconds, 3.0);
        EXPECT_EQ(waveform.viewStartSeconds, 0.0);
        ASSERT_EQ(waveform.markers.size(), hitStarts.size());

        kovani::test::writeSnapshot(window, "waveform-load"); // paints, which lays the markers out
        for (const int start : hitStarts)
        {
            const auto& marker = *waveform.markers.at(start);
            EXPECT_TRUE(marker.isVisible());
            EXPECT_EQ(marker.getX(), xOf(start)) << start;
            EXPECT_EQ(marker.getWidth(), std::max(10, marker.chop->length / samplesPerPixel)) << start;
            EXPECT_EQ(marker.getHeight(), rowHeight);
            bool self = true, children = true;
            marker.getInterceptsMouseClicks(self, children);
            EXPECT_FALSE(self || children);
        }
    }

    // The loudest group plays at full velocity; the quietest hit is in a group of its own.
    ASSERT_NE(row(0).groups, nullptr);
    ASSERT_GE(row(0).groups->size(), 2u);
    const auto& loudest = row(0).groups->back().members;
    for (const int start : loudest)
        EXPECT_EQ(row(0).markers.at(start)->velocity, 127);
    EXPECT_GE(row(0).markers.at(110250)->groupIndex, 0);
    EXPECT_LT(row(0).markers.at(110250)->velocity, 127);
    EXPECT_NE(row(0).markers.at(110250)->colour, row(0).markers.at(loudest.front())->colour);
}

TEST_F(WaveformRows, ARowWithoutAudioOrSampleRateStaysUsable)
{
    WaveformComponent waveform(0, false);
    waveform.setSize(400, 80);
    auto tracks = std::make_shared<DrumImporter::TrackList>();
    auto empty = std::make_shared<Track>(0);
    empty->audio = std::make_shared<juce::AudioBuffer<float>>(2, 0);
    tracks->push_back(empty);

    // A track without a sample rate would make the sound's length 0 / 0.
    waveform.tracksLoaded(tracks, 0);
    EXPECT_EQ(waveform.track, empty);
    EXPECT_EQ(waveform.totalSeconds, 0.0);
    EXPECT_TRUE(std::isfinite(waveform.visibleSeconds));
    EXPECT_TRUE(std::isfinite(waveform.pixelsPerSecond));
    waveform.zoomChanged(true);
    waveform.verticalScaleChanged(true);
    waveform.cursorMoved(1.0);
    EXPECT_EQ(waveform.zoom, 1.0);
    EXPECT_EQ(waveform.verticalScale, 1.0);
    EXPECT_TRUE(std::isfinite(waveform.viewStartSeconds));

    // "NO FILE LOADED" in the muted colour on the waveform background.
    const auto image = waveform.createComponentSnapshot(waveform.getLocalBounds(), false);
    EXPECT_EQ(image.getPixelAt(2, 2), StudioPalette::waveformBackground);
    int textPixels = 0;
    for (int x = 0; x < 400; ++x)
        textPixels += image.getPixelAt(x, 40).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(textPixels, 10);

    // A notification for a track this row does not have is ignored.
    WaveformComponent beyond(3, false);
    beyond.tracksLoaded(tracks, 0);
    beyond.samplesStatsUpdated(nullptr, tracks, {}, 0.02, 0.0);
    EXPECT_EQ(beyond.track, nullptr);
}

TEST_F(WaveformRows, TheWheelScrollsZoomsAndScalesEveryRowAlike)
{
    load(2);
    RangeRecorder ruler;
    row(0).addListener(&ruler);

    // ctrl + wheel zooms about the pointer: 1.5 s stays under x = 441.
    kovani::test::wheelAt(row(0), {441, 60}, 0.1f, M(M::ctrlModifier));
    // The wheel's delta is single precision: 0.1f is not quite 0.1.
    constexpr double near = 1.0e-6;
    for (std::size_t r = 0; r < 2; ++r)
    {
        EXPECT_NEAR(row(r).zoom, 2.0, near);
        EXPECT_NEAR(row(r).visibleSeconds, 1.5, near);
        EXPECT_NEAR(row(r).timeAt(441), 1.5, near);
    }
    ASSERT_FALSE(ruler.ranges.empty());
    const auto range = ruler.ranges.back();
    EXPECT_NEAR(range[0], 0.75, near);
    EXPECT_NEAR(range[1], 1.5, near);
    EXPECT_DOUBLE_EQ(range[2], 3.0);
    EXPECT_EQ(range[3], rate);

    // The plain wheel scrolls by a fifth of the view per unit, never past the end.
    kovani::test::wheelAt(row(1), {100, 60}, 0.5f);
    EXPECT_NEAR(row(0).viewStartSeconds, 0.9, near);
    EXPECT_EQ(row(1).viewStartSeconds, row(0).viewStartSeconds);
    kovani::test::wheelAt(row(1), {100, 60}, 50.0f);
    EXPECT_DOUBLE_EQ(row(0).viewStartSeconds, row(0).totalSeconds - row(0).visibleSeconds);

    // alt + wheel scales by half a unit per step, but never down to a flat or
    // upside-down trace, nor without end upwards; the keys keep the same bounds.
    kovani::test::wheelAt(row(0), {100, 60}, -1.0f, M(M::altModifier));
    EXPECT_DOUBLE_EQ(row(1).verticalScale, 1.5);
    kovani::test::wheelAt(row(0), {100, 60}, 3.0f, M(M::altModifier));
    for (std::size_t r = 0; r < 2; ++r)
        EXPECT_DOUBLE_EQ(row(r).verticalScale, waveformrules::minVerticalScale);
    kovani::test::wheelAt(row(0), {100, 60}, -1000.0f, M(M::altModifier));
    EXPECT_DOUBLE_EQ(row(1).verticalScale, waveformrules::maxVerticalScale);
    row(0).verticalScaleChanged(true);
    EXPECT_DOUBLE_EQ(row(0).verticalScale, waveformrules::maxVerticalScale);
    for (int step = 0; step < 40; ++step)
        row(1).verticalScaleChanged(false);
    EXPECT_DOUBLE_EQ(row(1).verticalScale, waveformrules::minVerticalScale);

    // Zoom steps from the tracks view keep the centre; never out beyond the whole sound.
    for (auto& r : rows)
        r->zoomChanged(false);
    EXPECT_NEAR(row(0).zoom, 1.0, near);
    EXPECT_NEAR(row(0).viewStartSeconds, 0.0, near);
    const double zoomedOut = row(0).zoom;
    row(0).zoomChanged(false);
    EXPECT_EQ(row(0).zoom, zoomedOut);
    row(0).removeListener(&ruler);
}

TEST_F(WaveformRows, TheCalculatedHitsFlashForThreeSecondsThenFade)
{
    load(1);
    focus(0);
    ASSERT_TRUE(kovani::test::pressKey(window, juce::KeyPress('s', {}, 's')));
    const auto& hits = row(0).renderer.hits.hits;
    ASSERT_EQ(hits.size(), hitStarts.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i], (hitStarts[i] / 44 + 1) * 44) << "the end of the hit's first loud block";
    EXPECT_EQ(row(0).flashedHits, hits);
    EXPECT_EQ(row(0).flashHoldMs, 3000);

    // Pressing again restarts the hold; the first repaint chain stops.
    const double firstStart = row(0).flashStartMs;
    const int firstGeneration = row(0).flashGeneration;
    pumpMessagesFor(std::chrono::milliseconds(50));
    kovani::test::pressKey(window, juce::KeyPress('S', M(M::shiftModifier), 'S'));
    EXPECT_EQ(row(0).flashGeneration, firstGeneration + 1);
    EXPECT_GT(row(0).flashStartMs, firstStart);

    // As if the hold and the fade were over: the chain clears the hits.
    row(0).flashStartMs -= 3600.0;
    EXPECT_TRUE(pumpMessagesUntil([&] { return row(0).flashedHits.empty(); }, std::chrono::seconds(20)));

    // The threshold of the properties panel decides the next time.
    setHitDetectThresholdDb(-0.5f); // above every hit
    row(0).showCalculatedHits();
    EXPECT_TRUE(row(0).flashedHits.empty());
    setHitDetectThresholdDb(-50.0f);
}

TEST_F(WaveformRows, ARowTakesTheKeyboardFocusOnceItIsShown)
{
    load(1);
    EXPECT_TRUE(row(0).isTimerRunning());
    EXPECT_TRUE(pumpMessagesUntil([&] { return row(0).hasKeyboardFocus(false); }, std::chrono::seconds(20)));
    EXPECT_FALSE(row(0).isTimerRunning());
}

TEST_F(WaveformRows, SnapshotOfRowsWithMarkersSelectionAndCalculatedHits)
{
    load(2);
    focus(0);
    kovani::test::clickAt(row(0), at(66150 + 3000));
    kovani::test::pressKey(window, juce::KeyPress(juce::KeyPress::deleteKey, {}, 127));
    kovani::test::deliverPendingNotifications();
    kovani::test::clickAt(row(0), at(22050 + 3000));
    kovani::test::pressKey(window, juce::KeyPress('s', {}, 's'));
    kovani::test::pressKey(window, juce::KeyPress('n', {}, 'n'));
    kovani::test::pressKey(window, juce::KeyPress('n', {}, 'n'));
    const auto file = kovani::test::writeSnapshot(window, "waveform-rows");
    EXPECT_TRUE(file.existsAsFile());

    // The selected group's markers are outlined; the switched-off chop shows no active trace.
    const auto image = window.createComponentSnapshot(window.getLocalBounds(), false);
    EXPECT_EQ(image.getPixelAt(xOf(22050), 30), StudioPalette::highlight);
    EXPECT_FALSE((*trackOf(0).chops).at(66150)->active);
}
// The row as the component walk paints it with every marker painted whole: what a
// marker leaves out must be exactly what later markers or its cursor paint over.
juce::Image paintWithWholeMarkers(WaveformComponent& waveform, juce::Rectangle<int> clip)
{
    juce::Image image(juce::Image::ARGB, waveform.getWidth(), waveform.getHeight(), true);
    juce::Graphics g(image);
    g.reduceClipRegion(clip);
    waveform.paint(g);
    for (auto* child : waveform.getChildren())
    {
        auto* marker = dynamic_cast<MarkerComponent*>(child);
        if (marker == nullptr || !marker->isVisible())
            continue;
        const juce::Graphics::ScopedSaveState state(g);
        if (!g.reduceClipRegion(marker->getBounds()))
            continue;
        g.setOrigin(marker->getPosition());
        marker->uncoveredArea.reset();
        marker->cursor.setVisible(false);
        {
            const juce::Graphics::ScopedSaveState markerState(g);
            marker->paint(g);
        }
        marker->cursor.setVisible(true);
        {
            const juce::Graphics::ScopedSaveState cursorState(g);
            if (g.reduceClipRegion(marker->cursor.getBounds()))
            {
                g.setOrigin(marker->cursor.getPosition());
                marker->cursor.paintOverChildren(g);
            }
        }
        marker->paintOverChildren(g);
    }
    waveform.paintOverChildren(g);
    return image;
}

juce::Image paintRow(WaveformComponent& waveform, juce::Rectangle<int> clip)
{
    juce::Image image(juce::Image::ARGB, waveform.getWidth(), waveform.getHeight(), true);
    juce::Graphics g(image);
    g.reduceClipRegion(clip);
    waveform.paintEntireComponent(g, false);
    return image;
}

TEST_F(WaveformRows, CrowdedOverlappingMarkersPaintTheSamePixelsAsWholeOnes)
{
    load(1);
    // Cuts 2 pixels apart, most 10 pixels wide, every tenth 60 wide (later narrow
    // ones leave its right part uncovered), every third switched off (it covers
    // nothing); without and with a fade slope reaching past their right edges.
    auto& chops = *trackOf(0).chops;
    chops.clear();
    for (int i = 0; i < 200; ++i)
    {
        auto chop = std::make_shared<Track::Chop>();
        chop->start = 3000 + i * 2 * samplesPerPixel + (i % 4 == 3 ? samplesPerPixel : 0);
        chop->length = (i % 10 == 0 ? 60 : 4) * samplesPerPixel;
        chop->end = chop->start + chop->length;
        chop->active = i % 3 != 1;
        chop->db = -3.0 * (i % 12);
        chop->rrShift = i % 3 - 1;
        chops[chop->start] = chop;
    }
    auto& waveform = row(0);
    waveform.rebuildMarkers();
    waveform.viewChanged();
    kovani::test::clickAt(waveform, at(3000 + 20 * 2 * samplesPerPixel + 2));
    // A marker moved to the front out of start order, cursors moved by a preview (one
    // to the marker's end), and the position cursor.
    std::next(waveform.markers.begin(), 30)->second->toFront(false);
    std::next(waveform.markers.begin(), 50)->second->cursor.setTopLeftPosition(5, 0);
    auto& last = *std::next(waveform.markers.begin(), 60)->second;
    last.cursor.setTopLeftPosition(std::max(last.getWidth(), 60), 0);
    waveform.cursorMoved(0.5);

    for (const float fade : {0.0f, 0.05f})
        for (const auto& clip : {waveform.getLocalBounds(), juce::Rectangle<int>(101, 17, 230, 61)})
        {
            waveform.fadeOutSeconds = fade;
            waveform.viewChanged();
            const auto expected = paintWithWholeMarkers(waveform, clip);
            const auto actual = paintRow(waveform, clip);
            int differing = 0;
            juce::Point<int> first;
            for (int y = 0; y < expected.getHeight(); ++y)
                for (int x = 0; x < expected.getWidth(); ++x)
                    if (expected.getPixelAt(x, y) != actual.getPixelAt(x, y) && differing++ == 0)
                        first = {x, y};

            EXPECT_EQ(differing, 0) << "first at " << first.toString() << " in clip " << clip.toString()
                                    << " with fade " << fade;
        }
}
} // namespace
