/*
 * These tests drive waveform rows through simulated clicks and key presses, then compare the
 * tracks' chops, the rows' markers, the selection and the cursor with expected values. An edit to
 * the cuts reaches the chops of the affected rows at once, while measured lengths and the
 * recalculation count arrive through queued notifications. Tests therefore check the chops first,
 * call deliverPendingNotifications, and then look at the recalculated state. Rows listen to one
 * another, so a gesture in one row is also checked in its neighbour. Mouse positions come from
 * samples by whole-number division by 150, which rounds down to a pixel.
 */
#include <gtest/gtest.h>

#include "WaveformFixture.h"
#include "sound/FatSamplesPlayer.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "workspace/VelocityColours.h"
#include "workspace/WaveformKeys.h"
#include "workspace/WaveformRules.h"
#include "support/UserInput.h"

namespace
{
using kovani::test::clickAt;
using kovani::test::deliverPendingNotifications;
using kovani::test::pressKey;
using kovani::test::rightClickAt;
using kovani::test::WaveformRows;
using M = juce::ModifierKeys;

const juce::KeyPress deleteKey(juce::KeyPress::deleteKey, {}, 127);

// Starts come out in the iteration order of the chops, so comparing the result with another list
// checks order as well as content.
std::vector<int> startsOf(const Track& track)
{
    std::vector<int> starts;
    for (const auto& [start, chop] : *track.chops)
        starts.push_back(start);
    return starts;
}

// Takes the list by value, so hitStarts stays untouched, and sorts after appending because
// startsOf is compared element by element. Adding 30000 to the five standard cuts puts it second,
// between 22050 and 44100.
std::vector<int> with(std::vector<int> starts, int start)
{
    starts.push_back(start);
    std::sort(starts.begin(), starts.end());
    return starts;
}

// The start must be present in the list, because erasing at the end iterator is undefined. One
// occurrence is removed and the order of the rest is kept.
std::vector<int> without(std::vector<int> starts, int start)
{
    starts.erase(std::find(starts.begin(), starts.end(), start));
    return starts;
}

TEST_F(WaveformRows, ARightClickAddsACutToEveryRowAndRecalculatesOnce)
{
    load(2);
    rightClickAt(row(1), {200, 40}); // 200 pixels of 150 samples
    for (std::size_t r = 0; r < 2; ++r)
    {
        // Checked before any notification is delivered: the click itself must store the cut in
        // both tracks. It is an assertion that stops the test, since the lookup of 30000 below
        // depends on it.
        ASSERT_EQ(startsOf(trackOf(r)), with(hitStarts, 30000)) << r;
        const auto& added = *trackOf(r).chops->at(30000);
        EXPECT_TRUE(added.active);
        EXPECT_EQ(added.rrShift, 0);
    }
    deliverPendingNotifications();
    // Two tracks changed, yet one gesture counts as one recalculation, not one per row.
    EXPECT_EQ(recalculations(), 1);
    EXPECT_GT(trackOf(0).chops->at(30000)->length, 0) << "the sound measured the new hit";
    for (std::size_t r = 0; r < 2; ++r)
        EXPECT_EQ(row(r).markers.count(30000), 1u);
}

TEST_F(WaveformRows, ARightClickOnAnExistingCutWarnsOnlyInTheRowClicked)
{
    load(2);
    // Taking the cut out of row 1 makes the same click a duplicate in row 0 and a new cut in row
    // 1, which separates the two outcomes.
    trackOf(1).chops->erase(44100);
    rightClickAt(row(0), at(44100));

    auto* box = row(0).messageBox.getWindow();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "");
    EXPECT_EQ(box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(box->getNumButtons(), 1);
    kovani::test::writeSnapshot(*box, "waveform-marker-exists");
    EXPECT_EQ(row(1).messageBox.getWindow(), nullptr);
    EXPECT_EQ(trackOf(1).chops->count(44100), 1u) << "the other row still adds it";
    deliverPendingNotifications();
    // The refused click leads to no recalculation, even though row 1's chops did change.
    EXPECT_EQ(recalculations(), 0);
}

TEST_F(WaveformRows, ACtrlClickRemovesTheCutUnderThePointerInEveryRow)
{
    load(2);
    // Sample 50000 maps to pixel 333, which is sample 49950. That lies between the cuts at 44100
    // and 66150, so the chop under the pointer is the one starting at 44100.
    clickAt(row(0), at(50000), M(M::ctrlModifier));
    for (std::size_t r = 0; r < 2; ++r)
    {
        EXPECT_EQ(startsOf(trackOf(r)), without(hitStarts, 44100)) << r;
        // Read before the notifications are delivered, so the marker has to be dropped by the
        // click and not by the later recalculation.
        EXPECT_EQ(row(r).markers.count(44100), 0u) << "gone before the sound answers";
    }
    deliverPendingNotifications();
    EXPECT_EQ(recalculations(), 1);

    // Before the first cut there is nothing to remove.
    clickAt(row(0), at(15000), M(M::ctrlModifier));
    EXPECT_TRUE(kovani::test::logContains("can't delete marker, out of bound"));
    EXPECT_EQ(startsOf(trackOf(0)), without(hitStarts, 44100));
    deliverPendingNotifications();
    // The count runs on from the first removal, so staying at 1 means the rejected click requested
    // nothing.
    EXPECT_EQ(recalculations(), 1);
}

TEST_F(WaveformRows, AnIndividualWavRowRefusesToAddOrRemoveButTheOthersApply)
{
    // The flag reaches just the first row's component. Both tracks are still imported as long WAVs
    // with the same five cuts, so any difference afterwards comes from the row's refusal.
    load(2, true);
    rightClickAt(row(0), {200, 40});
    EXPECT_EQ(trackOf(0).chops->count(30000), 0u);
    EXPECT_EQ(trackOf(1).chops->count(30000), 1u);
    clickAt(row(0), at(50000), M(M::ctrlModifier));
    EXPECT_EQ(trackOf(0).chops->count(44100), 1u);
    EXPECT_EQ(trackOf(1).chops->count(44100), 0u);
}

TEST_F(WaveformRows, AClickSelectsTheChopAndItsGroupInEveryRowButMarksItClickedOnlyThere)
{
    load(2);
    // Sample 71150 falls on pixel 474, or sample 71100, well inside the chop that starts at 66150
    // and away from its marker line.
    clickAt(row(1), at(66150 + 5000));
    const auto& group =
        *std::find_if(row(0).groups->begin(), row(0).groups->end(),
                      [](const auto& g) { return std::count(g.members.begin(), g.members.end(), 66150) != 0; });
    // With at least two members, the loop below also covers a hit that was not clicked itself but
    // is selected through its group.
    ASSERT_GE(group.members.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r)
    {
        auto& waveform = row(r);
        EXPECT_EQ(waveform.selectedChopKey, 66150);
        ASSERT_EQ(waveform.groupMembers.size(), group.members.size());
        for (std::size_t i = 0; i < group.members.size(); ++i)
        {
            const int key = group.members[i];
            EXPECT_EQ(waveform.groupMembers[i].key, key);
            // The hit index is the member's position among all cuts of the track, not within the
            // group: 66150 has index 2.
            EXPECT_EQ(waveform.groupMembers[i].hitIndex,
                      std::find(hitStarts.begin(), hitStarts.end(), key) - hitStarts.begin());
            EXPECT_TRUE(waveform.markers.at(key)->selected);
        }
        EXPECT_EQ(waveform.clickedHere, r == 1);
        EXPECT_EQ(waveform.markers.at(66150)->clickedHere, r == 1);
        // The clicked key is shared by both rows, whereas clickedHere tells which row took the
        // click.
        EXPECT_EQ(waveform.clickedMarkerKey, 66150);
    }
    EXPECT_EQ(row(1).renderer.hits.currentIndex, 1) << "the last calculated hit before the chop";

    // Before the first chop nothing is selected and the highlight goes.
    clickAt(row(0), {10, 40});
    // The click went to row 0, so row 1 has to clear its selection through the listener link.
    for (std::size_t r = 0; r < 2; ++r)
    {
        EXPECT_EQ(row(r).selectedChopKey, -1);
        EXPECT_TRUE(row(r).groupMembers.empty());
        for (const auto& [key, marker] : row(r).markers)
            EXPECT_FALSE(marker->selected);
    }
}

TEST_F(WaveformRows, NAndPStepTheCursorThroughCalculatedHitsAndTheOtherRowsFollow)
{
    load(2);
    focus(0);
    const auto hits = [this]
    {
        // The hit list is refreshed before it is read, and the lambda returns a copy, so the
        // expected positions stay fixed while the key presses below work on the row's own list.
        row(0).renderer.hits.update();
        return row(0).renderer.hits.hits;
    }();
    ASSERT_EQ(hits.size(), 5u);

    EXPECT_TRUE(pressKey(window, juce::KeyPress('n', {}, 'n')));
    EXPECT_EQ(row(0).cursorSample, hits[0]);
    EXPECT_EQ(row(1).cursorSample, hits[0]) << "followed through the cursor, not the key";
    EXPECT_TRUE(pressKey(window, juce::KeyPress('p', {}, 'p')));
    EXPECT_EQ(row(0).cursorSample, hits[0]) << "P at the first hit changes nothing";

    // Starting at hits[0], four presses reach hits[4]. The other two must leave the cursor there
    // and still report the key as handled.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(pressKey(window, juce::KeyPress('n', {}, 'n')));
    EXPECT_EQ(row(0).cursorSample, hits[4]);
    EXPECT_EQ(row(1).cursorSample, hits[4]);
    EXPECT_EQ(row(1).renderer.hits.currentIndex, 4) << "the next step of row 1 continues from here";
    EXPECT_TRUE(pressKey(window, juce::KeyPress('P', M(M::shiftModifier), 'P')));
    EXPECT_EQ(row(0).cursorSample, hits[3]);
    EXPECT_EQ(row(1).cursorSample, hits[3]);

    // Zoomed in, every row centres its view on the cursor.
    for (auto& r : rows)
        for (int i = 0; i < 3; ++i)
            r->zoomChanged(true);
    // The cursor moves from hits[3] to hits[2]. The view then starts half its visible span before
    // the cursor: a hit at 1.5 s with 0.6 s visible would give a start of 1.2 s.
    EXPECT_TRUE(pressKey(window, juce::KeyPress('p', {}, 'p')));
    for (std::size_t r = 0; r < 2; ++r)
        EXPECT_DOUBLE_EQ(row(r).viewStartSeconds, hits[2] / rate - row(r).visibleSeconds / 2.0) << r;
}

// The File menu's command keys, as the main window takes them.
struct MenuKeys : juce::KeyListener
{
    // Returning true consumes the key and false passes it on. Recording just the command
    // combinations lets a test tell which of them got past the row.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        if (!key.getModifiers().isCommandDown())
            return false;
        pressed.push_back(key);
        return true;
    }
    std::vector<juce::KeyPress> pressed;
};

TEST_F(WaveformRows, MarkerStepsHaveKeysOfTheirOwnAndCtrlNStaysWithTheMenu)
{
    load(2);
    MenuKeys menu;
    window.addKeyListener(&menu);
    focus(0);

    // Nothing selected and no cursor: the first marker, then the next ones.
    EXPECT_TRUE(pressKey(window, waveformkeys::nextMarkerKey()));
    EXPECT_EQ(row(0).selectedChopKey, 22050);
    EXPECT_EQ(row(0).cursorSample, 22050);
    EXPECT_EQ(row(1).cursorSample, 22050);
    EXPECT_TRUE(pressKey(window, waveformkeys::nextMarkerKey()));
    EXPECT_EQ(row(0).selectedChopKey, 44100);
    EXPECT_TRUE(pressKey(window, waveformkeys::previousMarkerKey()));
    EXPECT_EQ(row(0).selectedChopKey, 22050);
    EXPECT_TRUE(pressKey(window, waveformkeys::previousMarkerKey()));
    EXPECT_EQ(row(0).selectedChopKey, 22050) << "nothing before the first";

#if !JUCE_MAC
    // ctrl-N is New Kit and ctrl-shift-N New Sound: the row lets them through.
    EXPECT_TRUE(pressKey(window, juce::KeyPress('n', M(M::ctrlModifier), 14)));
    EXPECT_TRUE(pressKey(window, juce::KeyPress('N', M(M::ctrlModifier | M::shiftModifier), 14)));
    ASSERT_EQ(menu.pressed.size(), 2u);
    EXPECT_EQ(row(0).selectedChopKey, 22050);
    // ctrl-P collides with nothing and keeps working.
    row(0).selectedChopKey = -1;
    // Clearing the cursor along with the selection recreates the state in which a marker step has
    // no starting point, so the backward step has to begin from the end.
    row(0).cursorSample = -1;
    EXPECT_TRUE(pressKey(window, juce::KeyPress('p', M(M::ctrlModifier), 16)));
    EXPECT_EQ(row(0).selectedChopKey, 110250) << "nothing selected: the last marker";
    EXPECT_EQ(menu.pressed.size(), 2u);
#endif
    // The listener is a local object while the window belongs to the fixture and outlives the test
    // body, so it must be unregistered here.
    window.removeKeyListener(&menu);
}

TEST_F(WaveformRows, PlusAndMinusShiftTheSelectedChopInEveryRow)
{
    load(2);
    focus(0);
    clickAt(row(0), at(44100 + 100));
    // Shift is part of typing a plus on many keyboards, so the key has to work with the modifier
    // here and without it further down.
    EXPECT_TRUE(pressKey(window, juce::KeyPress('+', M(M::shiftModifier), '+')));
    EXPECT_EQ(trackOf(0).chops->at(44100)->rrShift, 1);
    EXPECT_EQ(trackOf(1).chops->at(44100)->rrShift, 1);
    deliverPendingNotifications();
    EXPECT_EQ(recalculations(), 1);

    EXPECT_TRUE(pressKey(window, juce::KeyPress('-', {}, '-')));
    EXPECT_TRUE(pressKey(window, juce::KeyPress('-', {}, '-')));
    EXPECT_EQ(trackOf(0).chops->at(44100)->rrShift, -1);
    EXPECT_EQ(trackOf(1).chops->at(44100)->rrShift, -1);
    deliverPendingNotifications();
    // Two presses before a single delivery still count separately: one recalculation from the plus
    // and two from the minuses make 3. The shift likewise goes from 1 through 0 to -1.
    EXPECT_EQ(recalculations(), 3);
    EXPECT_EQ(row(0).markers.at(44100)->roundRobinText(), "rr -1");

    clickAt(row(0), {10, 40});
    EXPECT_TRUE(pressKey(window, juce::KeyPress('+', {}, '+')));
    EXPECT_TRUE(kovani::test::logContains("you're trying to shift a chop that doesn't exist!"));
}

TEST_F(WaveformRows, DeleteSwitchesTheSelectedChopOffAndOnInEveryRow)
{
    load(2);
    focus(0);
    clickAt(row(0), at(88200 + 100));
    EXPECT_TRUE(pressKey(window, deleteKey));
    EXPECT_FALSE(trackOf(0).chops->at(88200)->active);
    EXPECT_FALSE(trackOf(1).chops->at(88200)->active);
    deliverPendingNotifications();
    EXPECT_EQ(row(1).markers.at(88200)->roundRobinText(), "off");
    EXPECT_EQ(row(0).selectedChopKey, 88200) << "the selection survives the rebuild";

    // No new click is made, so this works only if the selection outlived the rebuild. Backspace
    // acts as the same toggle as delete and turns the chop back on.
    EXPECT_TRUE(pressKey(window, juce::KeyPress(juce::KeyPress::backspaceKey, {}, 8)));
    EXPECT_TRUE(trackOf(0).chops->at(88200)->active);
    EXPECT_TRUE(trackOf(1).chops->at(88200)->active);
}

TEST_F(WaveformRows, SpacePlaysTheGroupMembersInTurnAndFlashesOneMarkerAtATime)
{
    load(2);
    auto player = std::make_shared<FatSamplesPlayer>();
    // The test keeps its own reference to the player so that it can read the request id and track
    // index after each key press.
    row(1).previewPlayer = player;
    focus(1);
    clickAt(row(1), at(22050 + 100));
    const auto members = row(1).groupMembers;
    ASSERT_GE(members.size(), 2u);

    std::vector<int> flashed;
    // One press more than there are members shows the wrap-around: members A, B and C must flash
    // as A, B, C, A.
    for (std::size_t i = 0; i < members.size() + 1; ++i)
    {
        const auto before = player->playingRequestId.load();
        EXPECT_TRUE(pressKey(window, juce::KeyPress(' ', {}, ' ')));
        // The id has to grow with each press, which shows that a new playback was requested even
        // when the same chop comes round again.
        EXPECT_GT(player->playingRequestId.load(), before);
        EXPECT_EQ(player->playingTrackIndex.load(), 1);
        auto* marker = MarkerComponent::flashingMarker;
        ASSERT_NE(marker, nullptr);
        EXPECT_TRUE(marker->flashing);
        // The length in samples becomes whole milliseconds, with the fraction cut off: 22050
        // samples at 44100 Hz last 500 ms.
        EXPECT_EQ(marker->flashDurationMs, static_cast<int>(marker->chop->length / rate * 1000.0));
        flashed.push_back(marker->chop->start);
        // Only the newest marker flashes.
        for (const auto& [key, other] : row(1).markers)
            EXPECT_EQ(other->flashing, other.get() == marker) << key;
    }
    // Members in group order, then the first again.
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(flashed[i], members[i].key);
    EXPECT_EQ(flashed.back(), members.front().key);

    // The flash ends by the marker's own timer once the chop's length has passed.
    auto* last = MarkerComponent::flashingMarker;
    // Moving the start back by 10 s exceeds the length of the whole 3 s take, so the flash is
    // overdue at once and the test need not wait for it. The timer still has to end it, which
    // requires the message loop to run.
    last->flashStartMs -= 10000.0;
    EXPECT_TRUE(kovani::test::pumpMessagesUntil([&] { return !last->flashing; }, std::chrono::seconds(20)));
    EXPECT_EQ(MarkerComponent::flashingMarker, nullptr);
    EXPECT_FALSE(last->isTimerRunning());

    // A member whose chop was removed is skipped.
    trackOf(1).chops->erase(members[1].key);
    // The chop was erased directly and no notification delivered, so the row still lists its key
    // as a group member. Position 1 points at that stale entry and forces the skip.
    row(1).previewPosition = 1;
    previewNextChop(row(1));
    EXPECT_NE(MarkerComponent::flashingMarker->chop->start, members[1].key);
}

TEST_F(WaveformRows, ARecalculationUpdatesTheMarkersAndKeepsARunningFlash)
{
    load(1);
    auto& waveform = row(0);
    waveform.previewPlayer = std::make_shared<FatSamplesPlayer>();
    clickAt(waveform, at(22050 + 100));
    ASSERT_FALSE(waveform.groupMembers.empty());
    previewNextChop(waveform);
    auto* flashed = MarkerComponent::flashingMarker;
    ASSERT_NE(flashed, nullptr);
    const int flashedKey = flashed->chop->start;

    // The sound's answer to an edit: a cut added, one removed, one measured anew
    // under a new chop object, another switched off.
    auto& chops = *trackOf(0).chops;
    // The two choices draw on separate pairs, 44100 or 66150 and 88200 or 110250, and each avoids
    // the flashing key. The removed, remeasured and flashing chops are therefore three different
    // ones, whichever member flashes first.
    const int removed = flashedKey == 44100 ? 66150 : 44100;
    const int remeasured = flashedKey == 88200 ? 110250 : 88200;
    auto added = std::make_shared<Track::Chop>();
    added->start = 30000;
    added->length = added->end = 3000;
    chops[30000] = added;
    chops.erase(removed);
    // A copy in a new object, so the marker has to take over the new pointer and not just notice
    // changed values. The chop switched off below is changed in place instead.
    auto longer = std::make_shared<Track::Chop>(*chops.at(remeasured));
    longer->length = 40 * samplesPerPixel;
    longer->end = longer->start + longer->length;
    chops[remeasured] = longer;
    chops.at(flashedKey)->active = false;
    // The row's callback is called directly, so the lengths set by hand above are not measured
    // again by the sound. The 0.01 is the fade that the markers are checked for below.
    waveform.samplesStatsUpdated(sound->samplesStats, sound->tracks, {}, 0.01, 0.0);
    kovani::test::writeSnapshot(window, "waveform-recalculated"); // lays the markers out

    // The flash runs on, on the same marker.
    EXPECT_EQ(MarkerComponent::flashingMarker, flashed);
    EXPECT_EQ(waveform.markers.at(flashedKey).get(), flashed);
    EXPECT_TRUE(flashed->flashing);
    EXPECT_TRUE(flashed->isTimerRunning());
    EXPECT_EQ(flashed->roundRobinText(), "off");

    // One marker per chop, in start order among the row's children, each where its chop is.
    ASSERT_EQ(waveform.markers.size(), chops.size());
    EXPECT_EQ(waveform.markers.count(removed), 0u);
    std::vector<int> childStarts;
    for (auto* child : waveform.getChildren())
        if (auto* marker = dynamic_cast<MarkerComponent*>(child))
            childStarts.push_back(marker->chop->start);
    std::vector<int> chopStarts;
    for (const auto& [start, chop] : chops)
    {
        chopStarts.push_back(start);
        const auto& marker = *waveform.markers.at(start);
        // Compares the pointers, so a marker still holding the chop object from before the
        // remeasuring fails here.
        EXPECT_EQ(marker.chop, chop) << start;
        EXPECT_FLOAT_EQ(static_cast<float>(marker.fadeSeconds), 0.01f) << start;
        EXPECT_EQ(marker.getX(), xOf(start)) << start;
        // Narrow chops keep a minimum width of 10 pixels, which applies below 1500 samples. The
        // added chop of 3000 samples is 20 pixels wide.
        EXPECT_EQ(marker.getWidth(), std::max(10, chop->length / samplesPerPixel)) << start;
        const auto group = waveformrules::hitGroupOf(chop->db, waveform.groups.get(), waveform.groupDbRanges);
        EXPECT_EQ(marker.groupIndex, group.group) << start;
        EXPECT_EQ(marker.velocity, group.velocity) << start;
        const bool member =
            std::any_of(waveform.groupMembers.begin(), waveform.groupMembers.end(),
                        [start = start](const WaveformComponent::GroupMember& entry) { return entry.key == start; });
        EXPECT_EQ(marker.selected, member) << start;
    }
    // The marker added for 30000 must be inserted among the existing children in start order;
    // appending it at the end would fail this comparison.
    EXPECT_EQ(childStarts, chopStarts);
    EXPECT_EQ(waveform.markers.at(remeasured)->getWidth(), 40);
}
} // namespace

TEST_F(WaveformRows, EditedGroupRangesRecolourTheMarkers)
{
    load(1);
    auto& waveform = row(0);
    const auto& groups = *waveform.groups;
    // Two groups are needed so that the single range passed at the end really differs in number
    // from the groups.
    ASSERT_GE(groups.size(), 2u);
    const int quiet = groups.front().members.front();

    // The first group's edited high level of -40 dB means velocity 13.
    std::vector<std::pair<float, float>> ranges;
    // One pair per group, low level first, copied from the groups' own levels so that the single
    // edit below is the only difference.
    for (const auto& group : groups)
        ranges.emplace_back(group.minDb, group.maxDb);
    ranges.front().second = -40.0f;
    recolourHits(waveform, ranges);
    EXPECT_EQ(waveform.groupDbRanges, ranges);
    EXPECT_EQ(waveform.markers.at(quiet)->velocity, 13);
    EXPECT_EQ(waveform.markers.at(quiet)->colour, velocityColour(13));

    // Ranges that do not match the groups leave the groups' own levels in charge.
    recolourHits(waveform, {{-90.0f, -80.0f}});
    // The rejected list also replaces the earlier edit: the hit does not keep velocity 13 but
    // falls back to its group's level.
    EXPECT_NE(waveform.markers.at(quiet)->velocity, 13);
    EXPECT_EQ(waveform.markers.at(groups.back().members.front())->velocity, 127);
}
