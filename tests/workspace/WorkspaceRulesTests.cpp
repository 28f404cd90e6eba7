/*
 * Pins down the rules behind a waveform workspace by running them on small fixed inputs: colours
 * by velocity, the drawn panel title, signed sample peaks, view zooming, markers, hit groups and
 * the keys of the row. Most tests walk a table of cases and print the failing input. The title
 * tests draw into an image and read its pixels back, using two shared helpers. The peak tests
 * build a pyramid over a sample buffer and compare its answers with hand-worked values, with
 * peakRule or with a plain scan. Objects are made afresh in each test, but some tests carry state
 * from one call to the next, so the order of their steps matters.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "style/StudioPalette.h"
#include "workspace/PeakPyramid.h"
#include "workspace/VelocityColours.h"
#include "workspace/WaveformKeys.h"
#include "workspace/WaveformRules.h"

namespace
{
using namespace waveformrules;

TEST(VelocityColours, FollowTheTwelveStops)
{
    // Velocities outside the range take the colour of the nearest end: -5 gives the colour of 0,
    // and 200 that of 127. The expected values are full ARGB, so a change of alpha fails too.
    const std::pair<int, juce::uint32> cases[] = {
        {-5, 0xff566ca9}, {0, 0xff566ca9},   {1, 0xff566ca9},   {16, 0xff3f76b0},
        {64, 0xff00997f}, {127, 0xfffe6c66}, {200, 0xfffe6c66},
    };
    for (const auto& [velocity, argb] : cases)
        EXPECT_EQ(velocityColour(velocity).getARGB(), argb) << velocity;

    // Between stops the colour is interpolated: 17 lies 1/16 of the way from 16 to 32.
    EXPECT_EQ(velocityColour(17), juce::Colour(0xff3f76b0).interpolatedWith(juce::Colour(0xff0f82b1), 1.0f / 16.0f));
    // Guards against a lookup that snaps to the stop below instead of blending.
    EXPECT_NE(velocityColour(17), velocityColour(16));
}

juce::Image titleImage(juce::Rectangle<int> area, const juce::String& title)
{
    // The image is larger than the 200 by 24 area and starts fully transparent, so a pixel that
    // nothing has drawn on keeps alpha 0. The zero-width test depends on that.
    juce::Image image(juce::Image::ARGB, 240, 30, true);
    juce::Graphics g(image);
    drawPanelTitle(g, area, title);
    return image;
}

// The horizontal extent of the pixels lighter than the band's background in a row range.
juce::Range<int> textExtent(const juce::Image& image, int top, int bottom)
{
    // The start values lie outside the image on purpose. If no pixel is light enough, the result
    // is an empty range starting at the image width, 240, which fails the caller's upper limit of
    // 14 for the text start.
    int left = image.getWidth();
    int right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > StudioPalette::raisedBackground.getBrightness() + 0.1f)
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // A juce::Range excludes its end, so the last light column needs one added to be inside it.
    return {left, right + 1};
}

TEST(PanelTitle, DrawsTheBandLineAndTheUpperCaseTitleWhereTheFontPutsIt)
{
    // At x 190 the band is already clear of the short title, so that pixel shows plain background.
    // A longer title or a narrower area would need another sample point.
    const juce::Rectangle<int> area(0, 0, 200, 24);
    const auto image = titleImage(area, "Tracks");
    EXPECT_EQ(image.getPixelAt(190, 4), StudioPalette::raisedBackground);
    // Row 23 is the last row of the 24-pixel area and holds the border line. The text is therefore
    // measured over rows 0 to 22, or the line could be taken for lettering.
    EXPECT_EQ(image.getPixelAt(100, 23), StudioPalette::border);

    // The same pixels as the title in upper case.
    const auto upper = titleImage(area, "TRACKS");
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(image.getPixelAt(x, y), upper.getPixelAt(x, y)) << x << "," << y;

    // Measured with the font the band draws with, never with numbers from elsewhere.
    const auto extent = textExtent(image, 0, 23);
    const float width = panelTitleFont().getStringWidthFloat("TRACKS");
    // The text is placed at x 12. Two more pixels are allowed because a glyph may begin slightly
    // right of its origin and its faint edge pixels may miss the brightness threshold.
    EXPECT_GE(extent.getStart(), 12);
    EXPECT_LE(extent.getStart(), 14);
    EXPECT_NEAR(extent.getEnd(), 12 + width, 2.0f);
}

TEST(PanelTitle, AZeroWidthAreaShowsNothing)
{
    // The scan covers the whole image and not just the area at x 20, so a background, line or
    // title spilling out of the empty area would be found.
    const auto image = titleImage({20, 0, 0, 24}, "Tracks");
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}

TEST(PeakPyramid, KeepsTheSignedPeakOfEachBlockAndLevel)
{
    // Three blocks of 64 samples: indices 3 and 4 fall in block 0, 70 and 71 in block 1, and 130
    // in block 2.
    std::vector<float> samples(64 * 3, 0.0f);
    samples[3] = 0.5f;
    samples[4] = -0.5f; // equal magnitudes keep the greater value
    samples[70] = 0.3f;
    samples[71] = -0.6f;
    samples[130] = 0.2f;
    ChannelPeaks peaks;
    peaks.build(samples.data(), static_cast<int>(samples.size()), false);

    // Copies a level into a vector so that it can be compared, and printed on failure, as a whole.
    const auto level = [](const ChannelPeaks& peaks, std::size_t index)
    {
        const auto values = peaks.level(index);
        return std::vector<float>(values.begin(), values.end());
    };
    // Each level halves the one below, rounding up: 3, 2, 1. Block 2 has no partner at level 0, so
    // its 0.2 moves up unchanged; at the top -0.6 beats 0.2 by magnitude and keeps its sign.
    ASSERT_EQ(peaks.levelCount(), 3u);
    EXPECT_EQ(level(peaks, 0), (std::vector<float>{0.5f, -0.6f, 0.2f}));
    EXPECT_EQ(level(peaks, 1), (std::vector<float>{-0.6f, 0.2f}));
    EXPECT_EQ(level(peaks, 2), (std::vector<float>{-0.6f}));

    ChannelPeaks cleared;
    // With the last argument true the same samples yield zero peaks, yet there is still one entry
    // for each block.
    cleared.build(samples.data(), static_cast<int>(samples.size()), true);
    EXPECT_EQ(level(cleared, 0), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// Every level above the first holds peakRule of each pair below it, also where the
// two have equal magnitudes, are zeros of either sign or a level has an odd length.
TEST(PeakPyramid, EachLevelKeepsThePeakOfEachPairBelow)
{
    // The 21 entries give levels of 21, 11, 6, 3, 2 and 1, so an unpaired last entry occurs at
    // several heights. Equal magnitudes and the two zeros appear in both orders, because a rule
    // that depends on order would pass with just one of them.
    const std::vector<float> peaksOfBlocks{0.5f, -0.5f, -0.5f, 0.5f, 0.0f, -0.0f, -0.0f, 0.0f, 0.25f, -0.75f, -0.3f,
                                           0.3f, 1.0f,  -1.0f, 0.1f, 0.2f, -0.2f, -0.1f, 0.7f, -0.7f, 0.6f};
    std::vector<float> samples(peaksOfBlocks.size() * ChannelPeaks::blockSize, 0.0f);
    // Each block gets one peak, at an offset from 0 to 6 that changes with the block, so the
    // result can't depend on the peak being the block's first sample.
    for (std::size_t b = 0; b < peaksOfBlocks.size(); ++b)
        samples[b * ChannelPeaks::blockSize + b % 7] = peaksOfBlocks[b];
    ChannelPeaks peaks;
    peaks.build(samples.data(), static_cast<int>(samples.size()), false);

    ASSERT_GT(peaks.levelCount(), 2u);
    const auto first = peaks.level(0);
    // Here 0.0 and -0.0 compare equal, so the sign of a zero is not pinned at the first level.
    ASSERT_TRUE(std::equal(first.begin(), first.end(), peaksOfBlocks.begin(), peaksOfBlocks.end()));
    for (std::size_t l = 1; l < peaks.levelCount(); ++l)
    {
        const auto below = peaks.level(l - 1);
        const auto above = peaks.level(l);
        ASSERT_EQ(above.size(), (below.size() + 1) / 2);
        for (std::size_t j = 0; j < above.size(); ++j)
        {
            // The last entry of an odd level has no partner and is carried up as it is: with 21
            // entries below, j = 10 gives 2 * 10 + 1 = 21, which is out of range, so entry 20 is
            // expected alone.
            const float expected = 2 * j + 1 < below.size() ? peakRule(below[2 * j], below[2 * j + 1]) : below[2 * j];
            EXPECT_EQ(above[j], expected) << "level " << l << " entry " << j;
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately.
            EXPECT_EQ(std::signbit(above[j]), std::signbit(expected)) << "level " << l << " entry " << j;
        }
    }
}

TEST(PeakPyramid, AnswersEveryRangeLikeAScanOfTheSamples)
{
    // The fixed seed gives the same samples and ranges on each run, so a failure can be repeated.
    juce::Random random(7);
    // 37 whole blocks and a last one of 11 samples, so ranges also reach into a partly filled
    // block.
    std::vector<float> samples(64 * 37 + 11);
    for (auto& sample : samples)
        sample = random.nextFloat() * 2.0f - 1.0f;
    const int length = static_cast<int>(samples.size());
    ChannelPeaks peaks;
    peaks.build(samples.data(), length, false);

    for (int i = 0; i < 3000; ++i)
    {
        // a runs from -20 to length + 19, and b may equal a. Ranges can thus be empty, begin
        // before the sound, or end or lie wholly past it.
        int a = random.nextInt(length + 40) - 20;
        int b = a + random.nextInt(length / 2);
        // The scan gets the range cut to the buffer. Its count is zero or negative when nothing is
        // left, and the pyramid has to give the same answer there.
        const float expected = scanSignedPeak(samples.data() + std::max(a, 0), std::min(b, length) - std::max(a, 0));
        ASSERT_EQ(peaks.signedPeak(samples.data(), length, a, b), expected) << a << ".." << b;
    }
}

// One pyramid rebuilt for tracks of other lengths: a longer one grows every level's
// storage, a shorter one keeps it, and each answers like a scan of its samples.
TEST(PeakPyramid, RebuildsForLongerAndShorterTracksLikeAScan)
{
    juce::Random random(11);
    std::vector<float> samples(64 * 160000 + 5);
    for (auto& sample : samples)
        sample = random.nextFloat() * 2.0f - 1.0f;
    ChannelPeaks peaks;
    // The order of lengths is the point: small, the full buffer, much shorter, empty, then long
    // again. Entries left over from a longer build must not leak into a later answer, and an empty
    // build must not spoil the next one.
    for (const int length : {64 * 40 + 3, static_cast<int>(samples.size()), 64 * 1000, 0, 64 * 90000})
    {
        peaks.build(samples.data(), length, false);
        // An empty track has no levels at all, while a non-empty one has at least one.
        ASSERT_EQ(peaks.levelCount() == 0, length == 0);
        for (int i = 0; i < 200; ++i)
        {
            // nextInt needs a positive limit, hence the max with 1. For a length of 0 this gives a
            // = 0 and b = 1, and the scan then covers no samples.
            const int a = random.nextInt(std::max(length, 1));
            // For a non-empty track b lies between a + 1 and length, so the range holds at least
            // one sample and stays inside the buffer.
            const int b = a + random.nextInt(std::max(length - a, 1)) + 1;
            const float expected = scanSignedPeak(samples.data() + a, std::min(b, length) - a);
            ASSERT_EQ(peaks.signedPeak(samples.data(), length, a, b), expected) << length << ": " << a << ".." << b;
        }
    }
}

TEST(PeakPyramid, ReadsTheRawSamplesInsideOneBlockAndThePyramidAcrossBlocks)
{
    std::vector<float> samples(64 * 4, 0.1f);
    ChannelPeaks peaks;
    peaks.build(samples.data(), static_cast<int>(samples.size()), false);
    // Changed after the build: only a scan of the samples can see it.
    samples[70] = 0.9f;

    // The end of a range is exclusive. 65 to 100 covers just part of block 1, so the raw samples
    // are read and the changed one at 70 is found.
    EXPECT_EQ(peaks.signedPeak(samples.data(), 256, 65, 100), 0.9f); // inside block 1
    // The old value comes back because the pyramid is not told of changes to the buffer. Whoever
    // edits samples in place has to build again before asking for wide ranges.
    EXPECT_EQ(peaks.signedPeak(samples.data(), 256, 64, 128), 0.1f); // the whole block, from the pyramid
    EXPECT_EQ(peaks.signedPeak(samples.data(), 256, 60, 200), 0.1f);
    // Another buffer of the same length is scanned, never answered from this pyramid.
    std::vector<float> other(256, -0.4f);
    EXPECT_EQ(peaks.signedPeak(other.data(), 256, 0, 256), -0.4f);
}

TEST(ViewRules, ClampAndZoomKeepTheViewInsideTheSound)
{
    struct Case
    {
        double start, visible, total, expected;
    };
    // The latest start is total minus visible: 10 - 2 = 8 for a wanted 9. When more is visible
    // than exists, as in the last case, that limit is negative and the start is 0.
    const Case clamps[] = {{-1.0, 2.0, 10.0, 0.0}, {9.0, 2.0, 10.0, 8.0}, {3.0, 2.0, 10.0, 3.0}, {1.0, 5.0, 0.0, 0.0}};
    for (const auto& c : clamps)
        EXPECT_EQ(clampedViewStart(c.start, c.visible, c.total), c.expected) << c.start;

    // zoomAbout updates these three in place, and the steps below continue from whatever the
    // previous call left.
    double zoom = 1.0, visible = 10.0, start = 0.0;
    // The first argument is the zoom to reach, not a factor on the current one: 4.0 shows 10 / 4 =
    // 2.5 seconds, and a following 2.0 shows 5. A zoom of 0.5 would show 20 seconds of a 10-second
    // sound, so it is refused and the view is left alone.
    EXPECT_FALSE(zoomAbout(0.5, 400, 800, 10.0, zoom, visible, start)) << "never beyond the whole sound";
    EXPECT_EQ(visible, 10.0);

    // Zoom in about the middle, scroll to the end, zoom out: the start stays in range.
    EXPECT_TRUE(zoomAbout(4.0, 400, 800, 10.0, zoom, visible, start));
    EXPECT_DOUBLE_EQ(visible, 2.5);
    // Pixel 400 of 800 is the middle, at 5 seconds, and stays put: 5 - 2.5 / 2 = 3.75.
    EXPECT_DOUBLE_EQ(start, 3.75);
    start = clampedViewStart(100.0, visible, 10.0);
    EXPECT_DOUBLE_EQ(start, 7.5);
    EXPECT_TRUE(zoomAbout(2.0, 400, 800, 10.0, zoom, visible, start));
    EXPECT_DOUBLE_EQ(visible, 5.0);
    // The middle before this zoom was 7.5 + 1.25 = 8.75. Keeping it there would give 8.75 - 2.5 =
    // 6.25, which is past the latest start of 10 - 5, so 5 is used.
    EXPECT_DOUBLE_EQ(start, 5.0);

    // At a width of 1 the anchor of a zoom step is w / 2 = 0: the start stays.
    zoom = 1.0, visible = 10.0, start = 0.0;
    EXPECT_TRUE(zoomAbout(2.0, 1 / 2, 1, 10.0, zoom, visible, start));
    EXPECT_EQ(start, 0.0);

    // Equal wheel movements in opposite directions give factors that cancel out.
    EXPECT_DOUBLE_EQ(wheelZoomFactor(0.1), 2.0);
    EXPECT_DOUBLE_EQ(wheelZoomFactor(-0.1), 0.5);
}

TEST(MarkerRules, PlaceHideAndLabelMarkers)
{
    auto chop = [](int start, int end, int length)
    {
        Track::Chop c;
        c.start = start;
        c.end = end;
        c.length = length;
        return c;
    };
    // 1000 samples per second, 1 pixel per 10 ms, showing from 1 s.
    const double rate = 1000.0, pps = 100.0, viewStart = 1.0;
    auto place = [&](const Track::Chop& c) { return placeMarker(c, rate, viewStart, pps, 800, 60); };

    // 1500 samples are 1.5 s, half a second into the view, so x is 50; 500 samples are 50 pixels
    // wide.
    EXPECT_EQ(place(chop(1500, 2000, 500)).bounds, juce::Rectangle<int>(50, 0, 50, 60));
    EXPECT_FALSE(place(chop(500, 990, 490)).visible) << "ends left of the view";
    // Ending exactly at the view's start still counts as visible.
    EXPECT_TRUE(place(chop(500, 1000, 500)).visible);
    // 9010 samples are 8.01 s into the view, which is pixel 801 of a width of 800.
    EXPECT_FALSE(place(chop(9010, 9100, 90)).visible) << "starts right of the width";
    EXPECT_EQ(place(chop(1500, 1530, 30)).bounds.getWidth(), 10) << "a 3-pixel chop is drawn 10 wide";
    // A sample rate of 0 gives no usable position, so the marker is hidden.
    EXPECT_FALSE(placeMarker(chop(0, 10, 10), 0.0, 0.0, pps, 800, 60).visible);

    // Both limits are inclusive: 120 and 36 show the label, one less of either hides it. The flag
    // must also be set and the text must not be empty.
    EXPECT_TRUE(showsMarkerLabel(120, true, 36, "kick"));
    EXPECT_FALSE(showsMarkerLabel(119, true, 36, "kick"));
    EXPECT_FALSE(showsMarkerLabel(120, true, 35, "kick"));
    EXPECT_FALSE(showsMarkerLabel(120, false, 36, "kick"));
    EXPECT_FALSE(showsMarkerLabel(120, true, 36, ""));
}

TEST(MarkerRules, GroupAndVelocityOfAHit)
{
    // The groups leave gaps from -20 to -12 dB and from -6 to -3 dB, so a level can belong to none
    // of them.
    std::vector<DrumImporter::Stat> groups(3);
    groups[0].minDb = -30.0f, groups[0].maxDb = -20.0f;
    groups[1].minDb = -12.0f, groups[1].maxDb = -6.0f;
    groups[2].minDb = -3.0f, groups[2].maxDb = 0.0f;
    const std::vector<std::pair<float, float>> none;

    struct Case
    {
        double level;
        std::vector<std::pair<float, float>> ranges;
        int group, velocity;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The level picks the group, but the velocity comes from the group's high level, or from the
    // high value of its range when there is one range for each group. The fifth case uses -40: 127
    // * 10^(-40/40) = 12.7, giving 13. A high value of -120 comes to 0.127 and gives 0, and a NaN
    // still gives a defined velocity, 1.
    const Case cases[] = {
        {-25.0, none, 0, 40},   // 127 * 10^(-20/40) = 40.2
        {-19.995, none, 0, 40}, // 0.005 dB above the high level still belongs
        {-15.0, none, -1, 0},   // between groups
        {-1.0, none, 2, 127},   // the last group
        {-25.0, {{-50, -40}, {0, 0}, {0, 0}}, 0, 13},
        {-25.0, {{-130, -120}, {0, 0}, {0, 0}}, 0, 0},
        {-8.0, {{0, 0}, {-1, 0}, {0, 0}}, 1, 127},
        {-25.0, {{-50, -40}}, 0, 40}, // ranges of another length are not used
        {-25.0, {{-50, nan}, {0, 0}, {0, 0}}, 0, 1},
    };
    for (const auto& c : cases)
    {
        const auto result = hitGroupOf(c.level, &groups, c.ranges);
        EXPECT_EQ(result.group, c.group) << c.level;
        EXPECT_EQ(result.velocity, c.velocity) << c.level;
    }
    EXPECT_EQ(hitGroupOf(-1.0, nullptr, none).group, -1);

    EXPECT_EQ(levelVelocity(-100.0), 0) << "a new cut";
    EXPECT_EQ(levelVelocity(0.0), 127);
    // 127 * 10^(-6/40) is about 89.9 and 89 is expected, so the fraction is dropped here, whereas
    // hitGroupOf turns 12.7 into 13.
    EXPECT_EQ(levelVelocity(-6.0), 89);
}

TEST(CutRules, ChopUnderATimeAndTheCurrentMarker)
{
    Track::ChopMap chops;
    // The map is keyed by start sample, and the entries differ in nothing but their keys, so the
    // expected results rest on the keys.
    for (int start : {1000, 2000, 3000})
        chops[start] = std::make_shared<Track::Chop>();
    const double rate = 1000.0;
    // The answer is the key of the last start at or before the time: 2.0 s at 1000 samples per
    // second is sample 2000. -1 stands for no chop, also for a NaN time or a null map.
    EXPECT_EQ(chopAt(&chops, 2.0, rate), 2000) << "exactly on a start";
    EXPECT_EQ(chopAt(&chops, 0.999, rate), -1) << "before the first";
    EXPECT_EQ(chopAt(&chops, 50.0, rate), 3000) << "after the last start";
    EXPECT_EQ(chopAt(&chops, std::nan(""), rate), -1);
    EXPECT_EQ(chopAt(nullptr, 2.0, rate), -1);

    struct Case
    {
        int selected, cursor, clicked;
        std::optional<int> expected;
    };
    // The sources are tried in order: selected, cursor, clicked, with -1 for none. Selected and
    // clicked count only when they are exactly a key, so 3001 finds nothing, while the cursor
    // takes the nearest marker. In the second case 2500 is no key, and 2400 is 400 from 2000 but
    // 600 from 3000.
    const Case cases[] = {
        {2000, 2900, 1000, 2000},                         // the selected chop first
        {2500, 2400, -1, 2000},                           // a stale selection falls to the cursor: nearer 2000
        {-1, 2500, -1, 2000},                             // equally near: the earlier
        {-1, 2600, -1, 3000},         {-1, 10, -1, 1000}, // before the first marker
        {-1, 9000, -1, 3000},                             // after the last
        {-1, -1, 3000, 3000},                             // the clicked marker last
        {-1, -1, 3001, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(currentMarkerKey(chops, c.selected, c.cursor, c.clicked), c.expected)
            << c.selected << " " << c.cursor << " " << c.clicked;
}

TEST(WaveformKeys, MapEveryKeyOfTheRowToItsAction)
{
    using waveformkeys::Action;
    using M = juce::ModifierKeys;
    const int none = 0, shift = M::shiftModifier, ctrl = M::ctrlModifier, alt = M::altModifier;
    struct Case
    {
        int code;
        int modifiers;
        // The character that the key press produces. With ctrl a letter arrives as a control
        // character, its place in the alphabet: n is 14, p is 16 and s is 19.
        juce::juce_wchar text;
        Action action;
        // Independent of the action: s and the space bar have an action and are forwarded as well,
        // and keys without an action are forwarded too. The plain hit steps and the ctrl marker
        // steps are the ones held back.
        bool forwarded;
    };
    // Modifiers are judged key by key. Plus works with and without shift, as many layouts need
    // shift to type it, but minus works without shift only; the space bar ignores ctrl and alt but
    // not shift.
    const Case cases[] = {
        {'n', none, 'n', Action::nextHit, false},
        {'N', shift, 'N', Action::nextHit, true}, // shift-N travels as a key
        {'p', none, 'p', Action::previousHit, false},
        {'s', none, 's', Action::showHits, true},
        {'s', ctrl, 19, Action::none, true},
        {'n', ctrl, 14, Action::nextMarker, false},
        {'p', ctrl | shift, 16, Action::previousMarker, false},
        {'n', alt, 'n', Action::none, true},
        {' ', none, ' ', Action::preview, true},
        {' ', shift, ' ', Action::none, true},
        {' ', ctrl | alt, ' ', Action::preview, true},
        {juce::KeyPress::deleteKey, none, 127, Action::toggleActive, true},
        {juce::KeyPress::backspaceKey, none, 8, Action::toggleActive, true},
        {juce::KeyPress::deleteKey, shift, 127, Action::none, true},
        {'+', shift, '+', Action::shiftForward, true},
        {'+', none, '+', Action::shiftForward, true},
        {'-', none, '-', Action::shiftBackward, true},
        {'-', shift, '-', Action::none, true},
        {juce::KeyPress::upKey, shift, 0, Action::enlarge, true},
        {juce::KeyPress::downKey, shift, 0, Action::reduce, true},
        {juce::KeyPress::upKey, none, 0, Action::none, true},
        {'x', none, 'x', Action::none, true},
    };
    for (const auto& c : cases)
    {
        const juce::KeyPress key(c.code, juce::ModifierKeys(c.modifiers), c.text);
        EXPECT_EQ(waveformkeys::actionFor(key), c.action) << key.getTextDescription();
        EXPECT_EQ(waveformkeys::isForwarded(key), c.forwarded) << key.getTextDescription();
    }
}

TEST(WaveformKeys, WhereCtrlIsTheCommandKeyTheMarkerStepsMoveToAlt)
{
    using waveformkeys::Action;
    using waveformkeys::actionFor;
    using waveformkeys::fromPlatform;
    using M = juce::ModifierKeys;
    // fromPlatform rewrites a key press before actionFor or isForwarded sees it. Its second
    // argument says whether ctrl doubles as the command key, so both kinds of platform can be
    // tried on one machine.
    const juce::KeyPress ctrlN('n', M(M::ctrlModifier), 14);
    const juce::KeyPress ctrlShiftN('N', M(M::ctrlModifier | M::shiftModifier), 14);
    const juce::KeyPress ctrlP('p', M(M::ctrlModifier), 16);
    const juce::KeyPress altN('n', M(M::altModifier), 'n');
    const juce::KeyPress altP('p', M(M::altModifier), 'p');

    // ctrl-N and ctrl-shift-N are New Kit and New Sound: the row leaves them to the menu.
    EXPECT_EQ(actionFor(fromPlatform(ctrlN, true)), Action::none);
    EXPECT_EQ(actionFor(fromPlatform(ctrlShiftN, true)), Action::none);
    EXPECT_EQ(actionFor(fromPlatform(altN, true)), Action::nextMarker);
    EXPECT_EQ(actionFor(fromPlatform(altP, true)), Action::previousMarker);
    EXPECT_EQ(actionFor(fromPlatform(ctrlP, true)), Action::previousMarker) << "collides with nothing";
    // An untranslated alt-N has no action and is forwarded, as the table above shows. Once
    // translated it is a marker step and must be held back like one.
    EXPECT_FALSE(waveformkeys::isForwarded(fromPlatform(altN, true)));

    // Where the command key is its own, the keys stay as they are.
    EXPECT_EQ(actionFor(fromPlatform(ctrlN, false)), Action::nextMarker);
    EXPECT_EQ(actionFor(fromPlatform(altN, false)), Action::none);

    // The keys the menu forwards reach the actions on this platform.
    EXPECT_EQ(actionFor(fromPlatform(waveformkeys::nextMarkerKey())), Action::nextMarker);
    EXPECT_EQ(actionFor(fromPlatform(waveformkeys::previousMarkerKey())), Action::previousMarker);
#if !JUCE_MAC
    // JUCE treats ctrl as the command key everywhere but on Apple systems, so the alt names apply
    // outside the Mac.
    EXPECT_EQ(waveformkeys::nextMarkerKeyName(), "Alt + N");
    EXPECT_EQ(waveformkeys::previousMarkerKeyName(), "Alt + P");
#endif
}
} // namespace
