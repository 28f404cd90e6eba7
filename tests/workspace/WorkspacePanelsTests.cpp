// The rules of the workspace's panels, drawn without a window: row heights, the
// ruler's steps and labels, the meter's colours, the chart's level scale and
// boundary drag, and the properties panel's setters.
#include <cmath>

#include <gtest/gtest.h>

#include "sound/SoundFixtures.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/UserInput.h"
#include "workspace/CalculatedHits.h"
#include "workspace/ChartComponent.h"
#include "workspace/InfoComponent.h"
#include "workspace/RowHeights.h"
#include "workspace/TimelineComponent.h"
#include "workspace/TrackComponent.h"
#include "workspace/VuMeterComponent.h"

namespace
{
using namespace kovani::test;

// Covers the split of an area among rows by weight. A row whose share falls below the minimum of
// 112 is raised to it, and the other rows give up the difference.
TEST(RowHeights, ShareTheAreaByWeightWithAMinimum)
{
    const double nan = std::nan("");
    struct Case
    {
        std::vector<double> weights;
        int available;
        std::vector<int> heights;
    };
    // With 3 to 1 over 300 the shares would be 225 and 75; the second is raised to 112, which
    // leaves 188. Four rows need 448, so at 300 they all get 112 and run past the area. Zero,
    // negative, NaN and infinite weights count as 1: {2, INFINITY} over 336 splits 2 to 1. Three
    // equal rows over 400 still add up to 400, with the odd pixel in the middle.
    const Case cases[] = {
        {{}, 400, {}},
        {{1, 1, 1}, 400, {133, 134, 133}},
        {{3, 1}, 300, {188, 112}},
        {{1, 1, 1, 1}, 300, {112, 112, 112, 112}},
        {{0, -2, nan, 1}, 800, {200, 200, 200, 200}},
        {{2, INFINITY}, 336, {224, 112}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(distributeRowHeights(c.weights, c.available, 112), c.heights) << c.available;
}

// Arguments are the heights at the start of the drag, the available height, the index of the row
// above the dragged edge and the mouse offset since the start.
TEST(RowHeights, ADraggedEdgeStopsAtTheMinimumOfEitherRow)
{
    // An offset far too large stops where the row below reaches 112, so the upper row ends at 400
    // - 112 = 288.
    EXPECT_EQ(dragRowHeights({200, 200}, 400, 0, 1000), (std::vector<int>{288, 112}));
    EXPECT_EQ(dragRowHeights({200, 200}, 400, 0, -1000), (std::vector<int>{112, 288}));
    EXPECT_EQ(dragRowHeights({200, 200}, 400, 0, 30), (std::vector<int>{230, 170}));
    // Three rows: the rows below share what is left by their heights at the start.
    EXPECT_EQ(dragRowHeights({200, 200, 200}, 600, 0, 100), (std::vector<int>{300, 150, 150}));
    // The last row has no handle; a zero offset keeps the heights.
    EXPECT_EQ(dragRowHeights({200, 200}, 400, 1, 50), (std::vector<int>{200, 200}));
    EXPECT_EQ(dragRowHeights({250, 150}, 400, 0, 0), (std::vector<int>{250, 150}));
}

// Steps are whole sample counts, so the expected seconds or milliseconds follow from dividing by
// the rate.
TEST(TimeRuler, StepsAndLabelsFollowThePixelSpacing)
{
    struct Case
    {
        double pixelsPerSecond;
        double rate;
        long long major;
        long long minor;
        long long labelledSample;
        const char* label;
    };
    // In the first case 4800 samples at 48000 Hz are 0.1 s, or 80 pixels, with five minor steps of
    // 16 pixels. At 100 pixels per sample the major step is already one sample, and the minor step
    // cannot go below that. The largest step here is 120 s, even where it covers just 20 pixels.
    const Case cases[] = {
        {800.0, 48000.0, 4800, 960, 43200, "900 ms"},                 // 1 s on 800 px
        {80000.0, 44100.0, 50, 10, 100, "2.27 ms"},                   // 10 ms on 800 px
        {100.0 / 600.0, 48000.0, 5760000, 1152000, 5760000, "120 s"}, // 600 s on 100 px: the fallback
        {800000.0, 8000.0, 1, 1, 3, "0.375 ms"},                      // 100 pixels per sample
        {40.0, 44100.0, 88200, 17640, 88200 * 3, "6 s"},
        {0.4, 44100.0, 5292000, 1058400, 5292000 * 5, "600 s"},
    };
    for (const auto& c : cases)
    {
        const auto steps = timeline::tickSteps(c.pixelsPerSecond, c.rate);
        EXPECT_EQ(steps.major, c.major) << c.label;
        EXPECT_EQ(steps.minor, c.minor) << c.label;
        // The label depends on the sample's time as well as the step: 43200 / 48000 is 0.9 s and
        // reads "900 ms", while 100 / 44100 is rounded to "2.27 ms".
        EXPECT_EQ(timeline::tickLabel(c.labelledSample, steps.major, c.rate), c.label);
    }
    // 66150 / 44100 is 1.5 s; a one-second step must not drop the fraction.
    EXPECT_EQ(timeline::tickLabel(66150, 44100, 44100.0), "1.5 s");
}

// A negative start and total are stored as 0, and a zero length is raised to a millisecond, so the
// stored visible length stays above zero.
TEST(TimeRuler, StoresASaneRangeAndDrawsNothingWithoutASampleRate)
{
    TimelineComponent ruler;
    ruler.setSize(400, 30);
    ruler.visibleRangeChanged(-2.0, 0.0, -1.0, 0.0);
    EXPECT_EQ(ruler.visibleStartSeconds, 0.0);
    EXPECT_EQ(ruler.visibleLengthSeconds, 0.001);
    EXPECT_EQ(ruler.totalLengthSeconds, 0.0);
    juce::Image image(juce::Image::ARGB, 400, 30, true);
    juce::Graphics g(image);
    ruler.paint(g);
    // Plain background where ticks and labels would go; the border along the bottom pixel row is
    // still painted.
    EXPECT_EQ(image.getPixelAt(200, 10), StudioPalette::panelBackground);
    EXPECT_EQ(image.getPixelAt(200, 29), StudioPalette::border);
}

// Both colour limits belong to the colour below them: 0.58 is still success and 0.82 still
// warning. Levels outside 0 to 1 take the colour of the nearer end.
TEST(LevelMeter, ColoursAndFillFollowTheLevel)
{
    const std::pair<float, juce::Colour> colours[] = {
        {0.58f, StudioPalette::success},  {0.5801f, StudioPalette::warning}, {0.82f, StudioPalette::warning},
        {0.8201f, StudioPalette::danger}, {1.5f, StudioPalette::danger},     {-1.0f, StudioPalette::success}};
    for (const auto& [level, colour] : colours)
        EXPECT_EQ(VuMeterComponent::colourFor(level), colour) << level;

    VuMeterComponent meter(true);
    EXPECT_FALSE(meter.isVisible());
    meter.setSize(10, 100);
    // Writes the level straight into the field and paints by hand, so the picture depends on
    // neither a timer nor a window.
    const auto draw = [&](float level)
    {
        meter.level = level;
        juce::Image image(juce::Image::ARGB, 10, 100, true);
        juce::Graphics g(image);
        meter.paint(g);
        return image;
    };
    // Level 0.5 on a meter 100 pixels high fills the lower 50 rows, so y = 75 is coloured and y =
    // 25 shows the background.
    auto half = draw(0.5f);
    EXPECT_EQ(half.getPixelAt(5, 75), StudioPalette::success);
    EXPECT_EQ(half.getPixelAt(5, 25), StudioPalette::inputBackground);
    // Levels past either end are limited when painting: 2.0 fills up to the top and -0.5 leaves
    // even the lowest rows empty.
    EXPECT_EQ(draw(2.0f).getPixelAt(5, 5), StudioPalette::danger);
    EXPECT_EQ(draw(-0.5f).getPixelAt(5, 95), StudioPalette::inputBackground);
}

// Statistics of three groups with these upper bounds, members at 1000 × (group + 1).
std::shared_ptr<std::vector<DrumImporter::Stat>> threeGroups(std::vector<float> upper = {-30.0f, -12.0f, 0.0f})
{
    // No lower bounds are set here; the chart takes them from the upper bound of the group before.
    // activeMembers runs 2, 3, 4 while members holds two positions per group, so a test can tell
    // which of the two a label uses.
    auto stats = std::make_shared<std::vector<DrumImporter::Stat>>();
    for (std::size_t g = 0; g < upper.size(); ++g)
    {
        DrumImporter::Stat s;
        s.activeMembers = static_cast<int>(g) + 2;
        s.maxDb = upper[g];
        s.members = {static_cast<int>(1000 * (g + 1)), static_cast<int>(1000 * (g + 1) + 500)};
        stats->push_back(s);
    }
    return stats;
}

// Keeps the calls in order. Each entry of ranges is a whole list of dB pairs, and an empty entry
// is what a reset reports.
struct RecordingChartListener : ChartComponent::Listener
{
    void previewRequested() override { ++previews; }
    void groupHighlighted(int hitStart) override { highlighted.push_back(hitStart); }
    void rangesChanged(const std::vector<std::pair<float, float>>& r) override { ranges.push_back(r); }
    int previews = 0;
    std::vector<int> highlighted;
    std::vector<std::vector<std::pair<float, float>>> ranges;
};

// Builds a left-button event without a window. The mouse-down position equals the current one and
// the dragged flag is false, even for events passed to mouseDrag, so the chart has to know a drag
// from its own state.
juce::MouseEvent mouseAt(juce::Component& c, float x)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at(x, 100.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, now, at, now, 1, false);
}

TEST(RoundRobinChart, LevelScaleAndBoundaryDragsStayBetweenNeighbours)
{
    // The scale is 127 * 10^(dB / 40): -40 dB gives a tenth of 127, which is 12.7. NaN maps to
    // level 0, levels above 0 dB are held at 127, and level 0 maps back to the floor of -100 dB.
    EXPECT_FLOAT_EQ(ChartComponent::levelOf(0.0f), 127.0f);
    EXPECT_NEAR(ChartComponent::levelOf(-40.0f), 12.7f, 1e-4f);
    EXPECT_EQ(ChartComponent::levelOf(NAN), 0.0f);
    EXPECT_EQ(ChartComponent::levelOf(6.0f), 127.0f);
    EXPECT_EQ(ChartComponent::dbOf(0.0f), -100.0f);

    ChartComponent chart;
    RecordingChartListener listener;
    chart.listener = &listener;
    chart.setSize(1270, 220);
    // Before statistics: "NO HITS", a click selects group 0 and calls nobody.
    EXPECT_EQ(chart.selectionLabel.getText(), "NO HITS");
    chart.mouseDown(mouseAt(chart, 600.0f));
    EXPECT_TRUE(listener.highlighted.empty());

    // The empty range list makes the chart use the statistics' own bounds: -100 to -30, -30 to -12
    // and -12 to 0 dB.
    chart.samplesStatsUpdated(threeGroups(), nullptr, {}, 0.02, 0.0);
    ASSERT_EQ(chart.dbRanges.size(), 3u);
    EXPECT_EQ(chart.dbRanges[0].first, -100.0f);
    EXPECT_EQ(chart.dbRanges[1].first, -30.0f);
    // The members' positions rise with the group index, so the axis keeps its normal direction.
    EXPECT_FALSE(chart.mirrored);

    // A click between the boundaries selects and highlights the group there.
    chart.mouseDown(mouseAt(chart, 600.0f));
    chart.mouseUp(mouseAt(chart, 600.0f));
    // The boundaries lie at levels 22.6 (-30 dB) and 63.7 (-12 dB). With 127 levels over 1270
    // pixels, x = 600 is around level 60 and so in the middle group.
    EXPECT_EQ(chart.selectedGroup, 1);
    // The label counts groups from 1 and shows activeMembers, 3 here, not the two entries in
    // members. The listener gets the group's first member, 2000.
    EXPECT_EQ(chart.selectionLabel.getText(), "RR 2 / 3 HITS");
    EXPECT_EQ(listener.highlighted, (std::vector<int>{2000}));

    // The first boundary dragged to the far left stops at level 0.5.
    const float x0 = chart.xOf(ChartComponent::levelOf(-30.0f));
    // Two pixels beside the boundary is still close enough to grab it instead of selecting a
    // group.
    chart.mouseDown(mouseAt(chart, x0 + 2.0f));
    EXPECT_EQ(chart.draggedBoundary, 0);
    chart.mouseDrag(mouseAt(chart, -50.0f));
    // Level 0.5 is 40 * log10(0.5 / 127) = -96.19 dB.
    EXPECT_NEAR(chart.dbRanges[0].second, -96.19f, 0.01f);
    // Neighbouring groups share the boundary, so moving one group's upper bound must move the next
    // one's lower bound too, or levels between them would belong to no group.
    EXPECT_EQ(chart.dbRanges[1].first, chart.dbRanges[0].second);
    // ...and dragged onto its right neighbour it stops half a level before it.
    chart.mouseDrag(mouseAt(chart, 1270.0f));
    // The gap is measured in levels, not dB: -12 dB is level 63.65, so the drag ends at 63.15.
    EXPECT_NEAR(ChartComponent::levelOf(chart.dbRanges[0].second), ChartComponent::levelOf(-12.0f) - 0.5f, 1e-3f);
    chart.mouseUp(mouseAt(chart, 1270.0f));
    // Two reports after one plain click and one drag of two moves.
    EXPECT_EQ(listener.ranges.size(), 2u);
    EXPECT_EQ(listener.ranges.back(), chart.dbRanges);
    EXPECT_TRUE(chart.resetButton.isEnabled());

    // New statistics with those ranges keep them; a count that differs is ignored.
    chart.samplesStatsUpdated(threeGroups(), nullptr, chart.dbRanges, 0.02, 0.0);
    // The ranges passed in differ from the statistics' bounds, so they count as an edit and the
    // reset stays available.
    EXPECT_TRUE(chart.rangesEdited);
    chart.samplesStatsUpdated(threeGroups(), nullptr, {{-100.0f, 0.0f}}, 0.02, 0.0);
    EXPECT_FALSE(chart.rangesEdited);
    EXPECT_FALSE(chart.resetButton.isEnabled());
    EXPECT_EQ(chart.dbRanges[0].second, -30.0f);

    // Reset after an edit: the statistics' own bounds and an empty list for the listener.
    chart.mouseDown(mouseAt(chart, x0));
    // x0 still marks the boundary, because the refused list above put it back at -30 dB.
    chart.mouseDrag(mouseAt(chart, x0 - 40.0f));
    chart.mouseUp(mouseAt(chart, x0 - 40.0f));
    chart.resetRanges();
    EXPECT_EQ(chart.dbRanges[0].second, -30.0f);
    // An empty list tells the listener that no ranges of the user's own remain, as opposed to a
    // list that repeats the default bounds.
    EXPECT_TRUE(listener.ranges.back().empty());
    EXPECT_FALSE(chart.resetButton.isEnabled());

    // Space asks for a preview; other keys are left to the parent.
    EXPECT_TRUE(chart.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, 0, ' ')));
    EXPECT_FALSE(chart.keyPressed(juce::KeyPress('a', 0, 'a')));
    EXPECT_EQ(listener.previews, 1);
}

// Swapping the members gives the quietest group the latest positions and the loudest the earliest.
// That reverses the axis, so low levels lie at the right edge.
TEST(RoundRobinChart, EarlyHitsInLaterGroupsMirrorTheAxis)
{
    ChartComponent chart;
    chart.setSize(1270, 220);
    auto stats = threeGroups();
    std::swap((*stats)[0].members, (*stats)[2].members);
    chart.samplesStatsUpdated(stats, nullptr, {}, 0.02, 0.0);
    ASSERT_TRUE(chart.mirrored);
    // Mirrored, a click near the right edge selects the first group.
    chart.mouseDown(mouseAt(chart, 1265.0f));
    EXPECT_EQ(chart.selectedGroup, 0);
    // A single group has no boundary to drag.
    chart.samplesStatsUpdated(threeGroups({-6.0f}), nullptr, {}, 0.02, 0.0);
    // Even exactly at the group's own upper bound nothing can be grabbed, because a boundary needs
    // a group on both sides.
    EXPECT_EQ(chart.boundaryAt(static_cast<int>(chart.xOf(ChartComponent::levelOf(-6.0f)))), -1);
}

// The sound of a panel test: two long takes, cut at their five hits.
struct PanelSound
{
    // Starts lie half a second apart at 44100 Hz, and the hits sit on the same samples as the
    // cuts. The file must be written before addTrack, and the notifications of loading are
    // delivered and then cleared so that a test counts just what it causes itself.
    PanelSound()
    {
        sound->addListener(&recorder);
        std::vector<Track::Chop> cuts;
        for (int start : {22050, 44100, 66150, 88200, 110250})
        {
            Track::Chop cut;
            cut.start = start;
            cuts.push_back(cut);
        }
        const float peaks[] = {0.9f, 0.45f, 0.9f, 0.45f, 0.2f};
        std::vector<TakeHit> hits;
        for (int i = 0; i < 5; ++i)
            hits.push_back({cuts[static_cast<std::size_t>(i)].start, peaks[i]});
        const auto file = folder / "take.wav";
        writeWav(file, longTake(1, 132300, hits, 1000.0), 44100.0);
        sound->addTrack(fileUrls({file}), DrumImporter::TrackImportMode::longWav, cuts);
        deliverPendingNotifications();
        recorder.events.clear();
    }
    // Counts the "stats" notifications recorded since the last clear. Call
    // deliverPendingNotifications() first, or a recalculation whose notification is still queued
    // is missed.
    int recalculations() const
    {
        return static_cast<int>(std::count(recorder.events.begin(), recorder.events.end(), "stats"));
    }

    // Declared before the sound, so it is destroyed after the fixture has let go of its reference
    // to the sound.
    TempFolder folder;
    std::shared_ptr<DrumImporter> sound = std::make_shared<DrumImporter>(true);
    RecordingListener recorder;
};

// Finds a row by its component name and type, depth first, and returns the first match. A missing
// row throws with its label, which reads better in a failed test than a null pointer.
template <typename T = juce::PropertyComponent> T& row(InfoComponent& panel, const juce::String& label)
{
    // A std::function, because the lambda has to call itself by name.
    std::function<T*(juce::Component&)> find = [&](juce::Component& parent) -> T*
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && child->getName() == label)
                return typed;
            if (auto* found = find(*child))
                return found;
        }
        return nullptr;
    };
    auto* found = find(panel);
    if (found == nullptr)
        throw std::runtime_error(("no row " + label).toStdString());
    return *found;
}

// Rows share one sound and run in order, so later steps build on the values and the grouping left
// by earlier ones.
TEST(SoundProperties, RowsWriteIntoTheSoundAndRecalculateWhereGroupingDependsOnThem)
{
    PanelSound fixture;
    auto& sound = *fixture.sound;
    InfoComponent panel;
    panel.setSize(240, 600);
    panel.setImporter(&sound);
    sound.alternativeSampleDbRanges = {{-100.0f, -20.0f}, {-20.0f, 0.0f}};

    struct Case
    {
        // Values are in the row's own unit: 150 in "Trans-Dur." is milliseconds and arrives in the
        // sound as 0.15 seconds.
        const char* label;
        double value;
        int recalculations;
        bool rangesKept;
    };
    // Each row is committed as at the end of a slider drag.
    const Case cases[] = {
        {"Trans-Dur.", 150, 0, true}, {"Choke time", 0.5, 0, true},     {"Trans-Smooth.", 0.3, 0, true},
        {"Fade out", 120, 1, true},   {"Max Chop-Secs", 2.0, 1, false}, {"Separation-Db", 3.0, 1, false},
    };
    for (const auto& c : cases)
    {
        // Filled anew before a row that is to empty them, so the empty list checked after the loop
        // is the work of the last row, Separation-Db.
        if (!c.rangesKept)
            sound.alternativeSampleDbRanges = {{-100.0f, -20.0f}, {-20.0f, 0.0f}};
        fixture.recorder.events.clear();
        auto& slider = row<DemoSliderPropertyComponent>(panel, c.label);
        slider.setter(c.value);
        deliverPendingNotifications();
        // Fade out recalculates although it leaves the ranges alone; the two grouping limits do
        // both.
        EXPECT_EQ(fixture.recalculations(), c.recalculations) << c.label;
    }
    EXPECT_DOUBLE_EQ(sound.transientDuration, 0.15);
    EXPECT_DOUBLE_EQ(sound.chokeTime, 0.5);
    EXPECT_EQ(sound.sampleFadeOutMs, 120);
    EXPECT_DOUBLE_EQ(sound.maxChopLength, 2.0);
    EXPECT_FLOAT_EQ(sound.separationDb, 3.0f);
    EXPECT_TRUE(sound.alternativeSampleDbRanges.empty());

    // A value change that does not end a drag only moves the row's value.
    auto& silence = row<DemoSliderPropertyComponent>(panel, "Silence-Db");
    silence.setValue(-40.0);
    EXPECT_EQ(sound.silenceDb, -85.0f);

    // Grouping: the same choice does nothing; the other one empties the ranges and recalculates.
    auto& grouping = *row(panel, "RR Grouping").getChildComponent(0);
    // The first child of a property row is its editor. The cast to a reference throws if that is
    // not a combo box.
    auto& box = dynamic_cast<juce::ComboBox&>(grouping);
    EXPECT_EQ(box.getText(), "RMS");
    sound.alternativeSampleDbRanges = {{-100.0f, 0.0f}};
    fixture.recorder.events.clear();
    // Id 2 is RMS, the choice already shown, and id 1 is Peak. The synchronous notification runs a
    // change handler before the next line.
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(sound.alternativeSampleDbRanges.size(), 1u);
    box.setSelectedId(1, juce::sendNotificationSync);
    deliverPendingNotifications();
    EXPECT_TRUE(sound.alternativeSampleDbRanges.empty());
    EXPECT_EQ(fixture.recalculations(), 1);

    // With Peak grouping the RMS window is only stored.
    auto& rms = row<juce::SliderPropertyComponent>(panel, "RMS Window-ms");
    sound.alternativeSampleDbRanges = {{-100.0f, 0.0f}};
    fixture.recorder.events.clear();
    // Relies on the grouping having been switched to Peak just above; the refilled ranges show
    // that the new window leaves them in place.
    rms.setValue(80.0);
    deliverPendingNotifications();
    EXPECT_EQ(sound.rmsWindowMs, 80);
    EXPECT_EQ(fixture.recalculations(), 0);
    EXPECT_EQ(sound.alternativeSampleDbRanges.size(), 1u);

    // The name and the crossfade toggle change only the sound.
    row<TextPropertyWithLambda>(panel, "Sound Name").setText("Kick");
    EXPECT_EQ(sound.name, "Kick");
    // A juce::Value tells its listeners through the message loop, so the sound changes only once
    // messages are pumped. The wait ends as soon as the flag is set, and the check after it
    // catches a timeout.
    panel.crossfadeValue.value.setValue(true);
    pumpMessagesUntil([&] { return sound.crossFading; }, std::chrono::seconds(20));
    EXPECT_TRUE(sound.crossFading);
}

// A window outside 1..1000 ms must not escape the slider's callback: the message is
// shown and the sound keeps its value.
TEST(SoundProperties, AnRmsWindowOutOfRangeIsRefusedWithAMessage)
{
    PanelSound fixture;
    InfoComponent panel;
    panel.setImporter(fixture.sound.get());
    auto& rms = row<juce::SliderPropertyComponent>(panel, "RMS Window-ms");
    // 1000.6 lies just past the upper limit; cut to a whole number before the check, it would pass
    // as 1000.
    for (const double bad : {0.0, 1000.6, -5.0})
    {
        EXPECT_NO_THROW(rms.setValue(bad));
        EXPECT_EQ(fixture.sound->rmsWindowMs, 50);
    }
    ASSERT_NE(panel.messageBox.getWindow(), nullptr);
    EXPECT_EQ(panel.messageBox.getWindow()->getName(), "Invalid setting");
}

// With no importer set, the rows show defaults of 50 ms and Peak. The hit-detection threshold is
// global, so its row still works.
TEST(SoundProperties, WithoutASoundOnlyTheThresholdChanges)
{
    InfoComponent panel;
    struct Recorder : InfoComponent::Listener
    {
        void soundSettingsChanged(float db) override { reported.push_back(db); }
        std::vector<float> reported;
    } listener;
    panel.listeners.add(&listener);
    EXPECT_EQ(row<juce::SliderPropertyComponent>(panel, "RMS Window-ms").getValue(), 50.0);
    EXPECT_EQ(dynamic_cast<juce::ComboBox&>(*row(panel, "RR Grouping").getChildComponent(0)).getText(), "Peak");
    // Must do nothing without a sound; the list checked below has no -20, so the listener is not
    // told either.
    row<DemoSliderPropertyComponent>(panel, "Silence-Db").setter(-20.0);

    const auto before = hitDetectGeneration;
    const float old = hitDetectThresholdDb;
    row<DemoSliderPropertyComponent>(panel, "Hit Detect-Db").setter(old);
    // Setting the same threshold leaves the generation alone, yet the listener is still told,
    // which is why the old value heads the reported list.
    EXPECT_EQ(hitDetectGeneration, before);
    row<DemoSliderPropertyComponent>(panel, "Hit Detect-Db").setter(-30.0);
    EXPECT_EQ(hitDetectThresholdDb, -30.0f);
    EXPECT_EQ(hitDetectGeneration, before + 1);
    EXPECT_EQ(listener.reported, (std::vector<float>{old, -30.0f}));
    // Threshold and generation are shared by the whole process; the old threshold is put back for
    // the tests that follow.
    setHitDetectThresholdDb(old);
}

// The sound reports new values while the user is still typing a name: the typed
// text stays and is committed; the other rows take the sound's new values.
TEST(SoundProperties, AnInfoNotificationKeepsAnUnfinishedEditAndShowsNewValues)
{
    PanelSound fixture;
    auto& sound = *fixture.sound;
    sound.name = "Snare";
    InfoComponent panel;
    panel.setBounds(0, 0, 240, 600);
    panel.setImporter(&sound);
    panel.addToDesktop(0);
    panel.setVisible(true);
    panel.toFront(true);
    // Real key presses go to the focused window, so typing makes no sense until the panel has the
    // focus.
    ASSERT_TRUE(waitUntilFocused(panel));
    // The panel is destroyed before the fixture's sound, so it has to be removed as a listener at
    // the end of the test.
    sound.addListener(&panel);

    auto& name = row<TextPropertyWithLambda>(panel, "Sound Name");
    auto* field = dynamic_cast<juce::Label*>(name.getChildComponent(0));
    ASSERT_NE(field, nullptr);
    // The field opens as a click on it opens it; the typing is real keys.
    field->showEditor();
    ASSERT_TRUE(field->isBeingEdited());
    // Selects "Snare" so that the typed text replaces it instead of being added to it.
    field->getCurrentTextEditor()->selectAll();
    typeText(*field, "Rim");

    sound.silenceDb = -60.0f;
    sound.crossFading = true;
    sound.updateInfo();
    deliverPendingNotifications();

    // The same object as before: rebuilding the rows would destroy the open editor along with its
    // text.
    EXPECT_EQ(&row<TextPropertyWithLambda>(panel, "Sound Name"), &name); // not rebuilt
    ASSERT_TRUE(field->isBeingEdited());
    EXPECT_EQ(field->getCurrentTextEditor()->getText(), "Rim");
    EXPECT_EQ(row<DemoSliderPropertyComponent>(panel, "Silence-Db").getValue(), -60.0);
    EXPECT_TRUE(static_cast<bool>(panel.crossfadeValue.value.getValue()));

    // Committed, the typed name goes into the sound.
    name.setText(field->getCurrentTextEditor()->getText());
    // True discards the editor's content, which is harmless here because setText has already
    // stored it.
    field->hideEditor(true);
    EXPECT_EQ(sound.name, "Rim");

    // Without an edit in progress the name row shows the sound's name again.
    sound.name = "Tom";
    sound.updateInfo();
    deliverPendingNotifications();
    EXPECT_EQ(field->getText(), "Tom");
    sound.removeListener(&panel);
}

// At 100 pixels high, three lines of 22 start 28 apart at y = 11, 39 and 67 and end at 89, the
// span of the meter. The controls end at x = 220, the meter takes 232 to 236 and the waveform the
// rest from 240.
TEST(TrackRow, LaysOutItsControlsAndNumbersItself)
{
    TrackComponent track(0, false);
    track.setSize(600, 100);
    EXPECT_EQ(track.nameLabel.getBounds(), juce::Rectangle<int>(34, 11, 156, 22));
    EXPECT_EQ(track.numberArea, juce::Rectangle<int>(12, 11, 22, 22));
    EXPECT_EQ(track.channelArea, juce::Rectangle<int>(194, 11, 26, 22));
    EXPECT_EQ(track.inputCaptionArea, juce::Rectangle<int>(12, 39, 40, 22));
    EXPECT_EQ(track.mixerInputBox.getBounds(), juce::Rectangle<int>(52, 39, 168, 22));
    EXPECT_EQ(track.gainCaptionArea, juce::Rectangle<int>(12, 67, 40, 22));
    EXPECT_EQ(track.gainSlider.getBounds(), juce::Rectangle<int>(52, 67, 168, 22));
    EXPECT_EQ(track.meter.getBounds(), juce::Rectangle<int>(232, 11, 4, 78));
    // The handle covers the lowest 6 pixels over the full width, so it overlaps the bottom of the
    // waveform.
    EXPECT_EQ(track.resizeHandle.getBounds(), juce::Rectangle<int>(0, 94, 600, 6));
    EXPECT_EQ(track.waveform.getBounds(), juce::Rectangle<int>(240, 0, 360, 100));
    // At 29 pixels the controls get height 0 rather than a negative or overlapping size.
    track.setSize(600, 29);
    EXPECT_EQ(track.nameLabel.getHeight(), 0);
    EXPECT_EQ(track.gainSlider.getHeight(), 0);

    // The name shows in capitals, accented letters included; the tooltip keeps it as typed.
    auto tracks = std::make_shared<DrumImporter::TrackList>();
    tracks->push_back(std::make_shared<Track>(0));
    // The bytes c3 a4 are a small a with two dots in UTF-8 and c3 84 is its capital, so
    // upper-casing byte by byte in ASCII would leave the letter unchanged.
    tracks->front()->name = "Sn\xc3\xa4re";
    track.tracksLoaded(tracks, 0);
    EXPECT_EQ(track.nameLabel.getText(), juce::String::fromUTF8("SN\xc3\x84RE"));
    EXPECT_EQ(track.nameLabel.getTooltip(), juce::String::fromUTF8("Sn\xc3\xa4re"));
}

TEST(TrackRow, TheMixerInputAcceptsOnlyKnownIdentifiers)
{
    TrackComponent row(0, false);
    row.track = std::make_shared<Track>(0);
    row.track->mixerInput = "kick-in";
    // The cases run in order on one row: spaces around a known name are trimmed, an unknown name
    // leaves "room-cymbals" from the case before, and empty text clears the input.
    const std::pair<const char*, const char*> typed[] = {
        {" room-cymbals ", "room-cymbals"}, {"not-an-input", "room-cymbals"}, {"", ""}};
    for (const auto& [text, stored] : typed)
    {
        // The text is set silently and onChange called by hand, so the handler runs at a known
        // moment, as if the user had finished typing.
        row.mixerInputBox.setText(text, juce::dontSendNotification);
        row.mixerInputBox.onChange();
        EXPECT_EQ(row.track->mixerInput, stored) << text;
    }
    row.mixerInputBox.setSelectedId(2, juce::dontSendNotification);
    row.mixerInputBox.onChange();
    EXPECT_EQ(row.track->mixerInput, "kick-out");
}
} // namespace
