// The tracks view in a real window over a sound imported from WAV takes written
// here: layout, selection, the rows kept in step, resizing and the meters.
#include <gtest/gtest.h>

#include "sound/FatSamplesPlayer.h"
#include "sound/SoundFixtures.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"
#include "workspace/TracksViewComponent.h"

namespace
{
using namespace kovani::test;

// A view whose track area is exactly 400 pixels high (1000 × 732).
class TracksView : public testing::Test
{
protected:
    void SetUp() override
    {
        view.setImporter(sound);
        view.previewPlayer = player;
        view.connectTracks();
        view.setSize(1000, 732);
        view.addToDesktop(0);
        view.setVisible(true);
    }
    void TearDown() override
    {
        view.removeFromDesktop();
        for (auto& row : view.trackComponents)
            row->waveform.messageBox.close();
    }

    // Adds count long takes of 3 s, cut at their five hits, one row each.
    void load(int count)
    {
        std::vector<Track::Chop> cuts;
        for (int start : {22050, 44100, 66150, 88200, 110250})
        {
            Track::Chop cut;
            cut.start = start;
            cuts.push_back(cut);
        }
        for (int i = 0; i < count; ++i)
        {
            std::vector<TakeHit> hits;
            const float peaks[] = {0.9f, 0.45f, 0.9f, 0.45f, 0.2f};
            for (std::size_t h = 0; h < cuts.size(); ++h)
                hits.push_back({cuts[h].start, peaks[h] / static_cast<float>(i + 1)});
            const auto file = folder / ("take-" + std::to_string(i) + ".wav");
            writeWav(file, longTake(2, 132300, hits, 1000.0), 44100.0);
            view.addTrack(static_cast<int>(view.getNumRows()), false);
            sound->addTrack(fileUrls({file}), DrumImporter::TrackImportMode::longWav, cuts);
        }
        deliverPendingNotifications();
    }
    WaveformComponent& wave(std::size_t row) { return view.trackComponents[row]->waveform; }
    std::vector<WaveformListener*> listenersOf(std::size_t row)
    {
        const auto& array = wave(row).listeners.getListeners();
        return {array.begin(), array.end()};
    }

    TempFolder folder;
    std::shared_ptr<DrumImporter> sound = std::make_shared<DrumImporter>(true);
    std::shared_ptr<FatSamplesPlayer> player = std::make_shared<FatSamplesPlayer>();
    TracksViewComponent view;
};

TEST_F(TracksView, WithoutASoundShowsAnUntitledEmptySound)
{
    TracksViewComponent empty;
    empty.setSize(600, 500);
    EXPECT_EQ(empty.titleLabel.getText(), "Untitled sound");
    EXPECT_EQ(empty.summaryLabel.getText(), "0 TRACKS  /  0 CHOPS");
    EXPECT_FALSE(empty.kitBackButton.isVisible());
    EXPECT_FALSE(empty.forwardKeyToSelectedTrack(juce::KeyPress('n', 0, 'n')));
    empty.removeSelectedTrack();
    empty.previewRequested();
    EXPECT_FALSE(empty.hasSelection);

    // Kit-return mode: the arrow and the kit's name, no "SOUND" caption.
    empty.setReturnToKit(true, "Studio Kit");
    EXPECT_TRUE(empty.kitBackButton.isVisible());
    EXPECT_EQ(empty.kitBackButton.getButtonText(), juce::String::fromUTF8("\xe2\x86\x90 Studio Kit"));
    EXPECT_EQ(empty.kitBackButton.getTooltip(), "Return to the kit: Studio Kit");
    EXPECT_GT(empty.kitBackButton.getWidth(), 0);
}

TEST_F(TracksView, FiveRowsInFourHundredPixelsScroll)
{
    load(5);
    ASSERT_EQ(view.trackViewport.getHeight(), 400);
    for (std::size_t i = 0; i < 5; ++i)
    {
        const auto& row = *view.trackComponents[i];
        EXPECT_EQ(row.getBounds(), juce::Rectangle<int>(0, 112 * static_cast<int>(i), 988, 112));
        EXPECT_FALSE(row.resizeHandle.isVisible());
        EXPECT_EQ(row.trackIndex, static_cast<int>(i));
    }
    EXPECT_EQ(view.tracksContent.getHeight(), 560);
    EXPECT_TRUE(view.trackViewport.canScrollVertically());
    // The ruler and the scrollbar begin where the waveforms begin.
    EXPECT_EQ(view.timeline.getX(), wave(0).getScreenX() - view.getScreenX());
    EXPECT_EQ(view.horizontalScrollBar.getX(), view.timeline.getX());
    EXPECT_EQ(view.summaryLabel.getText(), "5 TRACKS  /  5 CHOPS");
}

TEST_F(TracksView, RowsScrollZoomAndSelectTogether)
{
    load(3);
    // Every waveform hears its own row, the other waveforms, the ruler and the view, in that order.
    for (std::size_t r = 0; r < 3; ++r)
    {
        std::vector<WaveformListener*> expected{view.trackComponents[r].get()};
        for (std::size_t o = 0; o < 3; ++o)
            if (o != r)
                expected.push_back(&wave(o));
        expected.push_back(&view.timeline);
        expected.push_back(&view);
        EXPECT_EQ(listenersOf(r), expected);
    }

    // A ctrl-wheel step on row 2 zooms rows 1 and 3 the same way; ruler and scrollbar follow.
    const auto centre = juce::Point<int>(wave(1).getWidth() / 2, 50);
    wheelAt(wave(1), centre, 0.5f, juce::ModifierKeys::ctrlModifier);
    ASSERT_GT(wave(1).zoom, 1.0);
    for (std::size_t r : {0u, 2u})
    {
        EXPECT_EQ(wave(r).zoom, wave(1).zoom);
        EXPECT_DOUBLE_EQ(wave(r).viewStartSeconds, wave(1).viewStartSeconds);
    }
    EXPECT_DOUBLE_EQ(view.timeline.visibleStartSeconds, wave(1).viewStartSeconds);
    EXPECT_DOUBLE_EQ(view.timeline.visibleLengthSeconds, wave(1).visibleSeconds);
    EXPECT_NEAR(view.horizontalScrollBar.getCurrentRangeStart(), wave(1).viewStartSeconds, 1e-9);
    EXPECT_NEAR(view.horizontalScrollBar.getCurrentRangeSize(), wave(1).visibleSeconds, 1e-9);

    // The scrollbar moved beyond the end puts every row at its last full span.
    view.scrollBarMoved(&view.horizontalScrollBar, 100.0);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_DOUBLE_EQ(wave(r).viewStartSeconds, wave(r).totalSeconds - wave(r).visibleSeconds);

    // Zoom commands keep the time under the middle pixel of every row.
    const auto middle = [&](std::size_t r)
    {
        const int w = wave(r).getWidth();
        return wave(r).visibleSeconds / w * (w / 2) + wave(r).viewStartSeconds;
    };
    view.scrollBarMoved(&view.horizontalScrollBar, 0.5);
    const double before = middle(0);
    view.zoomHorizontally(true);
    for (std::size_t r = 0; r < 3; ++r)
    {
        EXPECT_DOUBLE_EQ(wave(r).zoom, wave(1).zoom);
        EXPECT_NEAR(middle(r), before, 1e-9);
    }
    // Zooming out at 1.0 leaves the zoom and only clamps the start again.
    view.connectTracks();
    EXPECT_EQ(wave(0).zoom, 1.0);
    view.zoomHorizontally(false);
    EXPECT_EQ(wave(0).zoom, 1.0);
    EXPECT_EQ(wave(0).viewStartSeconds, 0.0);
    view.scaleVertically(true);
    EXPECT_DOUBLE_EQ(wave(2).verticalScale, 1.5);

    // A range report without length resets the scrollbar.
    view.visibleRangeChanged(0.0, 0.0, 3.0, 44100.0);
    EXPECT_EQ(view.horizontalScrollBar.getMaximumRangeLimit(), 1.0);

    // A click selects the row; a right click does not.
    clickAt(wave(2), {300, 50});
    EXPECT_EQ(view.selectedIndex, 2u);
    EXPECT_TRUE(view.trackComponents[2]->selected);
    clickAt(*view.trackComponents[0], {100, 5}, {}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(view.selectedIndex, 2u);
    EXPECT_EQ(std::count_if(view.trackComponents.begin(), view.trackComponents.end(),
                            [](auto& row) { return row->selected; }),
              1);

    // Removing the selected last row selects the new last row and rewires the rest.
    view.removeSelectedTrack();
    deliverPendingNotifications();
    ASSERT_EQ(view.getNumRows(), 2u);
    EXPECT_EQ(sound->tracks->size(), 2u);
    EXPECT_EQ(view.selectedIndex, 1u);
    EXPECT_TRUE(view.trackComponents[1]->selected);
    EXPECT_EQ(listenersOf(0),
              (std::vector<WaveformListener*>{view.trackComponents[0].get(), &wave(1), &view.timeline, &view}));
    view.removeTrack(0);
    view.removeTrack(0);
    deliverPendingNotifications();
    EXPECT_FALSE(view.hasSelection);
    EXPECT_TRUE(sound->tracks->empty());
    EXPECT_EQ(view.summaryLabel.getText(), "0 TRACKS  /  0 CHOPS");
}

TEST_F(TracksView, TheChartReachesTheRows)
{
    load(2);
    // A chart preview without a selection selects the first row and plays its group.
    const int firstHit = 22050;
    view.groupHighlighted(firstHit);
    for (std::size_t r = 0; r < 2; ++r)
        ASSERT_FALSE(wave(r).groupMembers.empty());
    const auto requests = player->playingRequestId.load();
    juce::ignoreUnused(requests);
    view.previewRequested();
    EXPECT_TRUE(view.hasSelection);
    EXPECT_EQ(view.selectedIndex, 0u);
    EXPECT_EQ(wave(0).previewPosition, 1u);
    EXPECT_EQ(MarkerComponent::flashingMarker, wave(0).markers.at(wave(0).groupMembers[0].key).get());

    // Edited ranges go into the sound and recolour every row.
    const std::vector<std::pair<float, float>> ranges(sound->samplesStats->size(), {-100.0f, 0.0f});
    view.rangesChanged(ranges);
    EXPECT_EQ(sound->alternativeSampleDbRanges, ranges);
    EXPECT_EQ(wave(1).groupDbRanges, ranges);

    view.levelChanged(-6.25f);
    EXPECT_EQ(view.levelLabel.getText(), "LEVEL  -6.2 dB");
}

TEST_F(TracksView, DraggingAHandleResizesNeighbouringRows)
{
    view.setSize(1000, 1032); // 700 pixels of rows
    load(2);
    auto& first = *view.trackComponents[0];
    ASSERT_EQ(first.getHeight(), 350);
    ASSERT_TRUE(first.resizeHandle.isVisible());
    ASSERT_FALSE(view.trackComponents[1]->resizeHandle.isVisible());

    const auto handle = first.resizeHandle.getLocalBounds().getCentre();
    dragFrom(first.resizeHandle, handle, handle + juce::Point<int>(0, 100));
    EXPECT_EQ(first.getHeight(), 450);
    EXPECT_EQ(view.trackComponents[1]->getHeight(), 250);
    EXPECT_EQ(view.resizingIndex, -1);
    dragFrom(first.resizeHandle, first.resizeHandle.getLocalBounds().getCentre(),
             first.resizeHandle.getLocalBounds().getCentre() + juce::Point<int>(0, 2000));
    EXPECT_EQ(view.trackComponents[1]->getHeight(), 112);

    // The weights keep the proportions when the view grows.
    view.setSize(1000, 1332);
    EXPECT_NEAR(static_cast<double>(first.getHeight()) / view.trackComponents[1]->getHeight(), 588.0 / 112.0, 0.05);

    // A foreign index or the last row never starts a drag.
    view.trackResizeStarted(1);
    view.trackResizeStarted(7);
    EXPECT_EQ(view.resizingIndex, -1);
}

TEST_F(TracksView, MetersShowThePlayingTracksLevel)
{
    load(2);
    struct Case
    {
        int playing;
        float level;
        float meter0;
        float meter1;
    };
    const Case cases[] = {{-1, 0.8f, 0.0f, 0.0f},
                          {1, 1.0f, 0.0f, 1.0f},
                          {0, 0.001f, 0.0f, 0.0f},
                          {0, 0.1f, 40.0f / 60.0f, 0.0f},
                          {1, 3.0f, 0.0f, 1.0f}};
    for (const auto& c : cases)
    {
        player->playingTrackIndex = c.playing;
        player->outputLevel = c.level;
        view.timerCallback();
        EXPECT_TRUE(view.trackComponents[0]->meter.isVisible());
        EXPECT_NEAR(view.trackComponents[0]->meter.level, c.meter0, 1e-4f) << c.playing << " " << c.level;
        EXPECT_NEAR(view.trackComponents[1]->meter.level, c.meter1, 1e-4f) << c.playing << " " << c.level;
    }
    player->playingTrackIndex = -1;
}
} // namespace
