/*
 * Checks how a DrumImporter reports and keeps its state: which notifications reach a listener and
 * in what order, what clearing and destruction leave behind, how track metadata and chop shifts
 * are validated, and where errors go. Most tests build on soundWithTrack, whose notify argument
 * decides whether the sound posts at all. Updates are queued and reach a listener only when
 * deliverPendingNotifications runs, so the tests that expect events drain the queue once before
 * attaching the listener and again before checking.
 */
#include <gtest/gtest.h>

#include "log/Log.h"
#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/Errors.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

using kovani::test::RecordingListener;

using kovani::test::logContains;

namespace
{
// A sound with one long-WAV track cut into three hits.
std::shared_ptr<DrumImporter> soundWithTrack(const kovani::test::TempFolder& folder, bool notify)
{
    // The file name matters: the track takes its name "kick" from it, which the metadata test
    // relies on.
    const auto path = folder / "kick.wav";
    kovani::test::writeWav(path, kovani::test::longTake(1, 30000, {{0, 0.8f}, {10000, 0.4f}, {20000, 0.2f}}));
    auto sound = std::make_shared<DrumImporter>(notify);
    // The starts match the hits written above and become the keys of the track's chops, so tests
    // look a chop up by its exact start, such as 10000.
    std::vector<Track::Chop> cuts(3);
    cuts[0].start = 0;
    cuts[1].start = 10000;
    cuts[2].start = 20000;
    sound->addTrack(kovani::test::fileUrls({path}), DrumImporter::TrackImportMode::longWav, cuts);
    return sound;
}

} // namespace

TEST(DrumImporter, ANewSoundHasNoUnsavedChanges)
{
    DrumImporter sound(true);
    EXPECT_EQ(sound.savedProjectJson, sound.toProjectJson());
    EXPECT_FALSE(sound.hasUnsavedChanges());
    // Both lists exist from construction, though samplesStats is still null and has to be checked
    // before use.
    EXPECT_NE(sound.tracks, nullptr);
    EXPECT_NE(sound.fatSamples, nullptr);
    EXPECT_EQ(sound.samplesStats, nullptr);
}

TEST(DrumImporter, NotificationsArriveInOrderWithTheListsAsPosted)
{
    kovani::test::TempFolder folder;
    auto sound = soundWithTrack(folder, true);
    RecordingListener listener;
    // Anything posted while the sound was built is flushed before the listener is attached, so
    // events holds only the four updates below.
    kovani::test::deliverPendingNotifications();
    sound->addListener(&listener);

    const auto tracksBefore = sound->tracks;
    sound->updateTracksLoad();
    sound->updateInfo();
    sound->updateSamplesStats();
    // A new list is put in before the update, so the pointer comparison below proves that the
    // listener got this one.
    sound->fatSamples = std::make_shared<FatSampleList>();
    sound->updateFatSamples();
    kovani::test::deliverPendingNotifications();

    EXPECT_EQ(listener.events, (std::vector<std::string>{"tracks", "info", "stats", "fat"}));
    EXPECT_EQ(listener.lastTracks, tracksBefore);
    EXPECT_EQ(listener.lastLength, 30000);
    EXPECT_EQ(listener.lastFatSamples, sound->fatSamples);
    // The expected value is the float 0.02 widened to double; the double 0.02 differs from it by
    // more than this comparison tolerates.
    EXPECT_DOUBLE_EQ(listener.lastFadeSeconds, 0.02f);
    // The listener is destroyed before the sound, being declared after it, so it must be detached
    // first.
    sound->removeListener(&listener);
}

TEST(DrumImporter, ASoundWithoutNotificationsPostsNothingAndReplaysNothing)
{
    kovani::test::TempFolder folder;
    auto sound = soundWithTrack(folder, false);
    RecordingListener listener;
    sound->addListener(&listener);
    sound->updateInfo();
    sound->updateTracksLoad();
    sound->updateSamplesStats();
    sound->updateFatSamples();
    sound->clear();
    // Switching the flag on before delivery shows that it counts when an update is made: nothing
    // skipped earlier is replayed.
    sound->notifyListeners = true;
    kovani::test::deliverPendingNotifications();
    EXPECT_TRUE(listener.events.empty());
    sound->removeListener(&listener);
}

TEST(DrumImporter, NotificationsOfADestroyedSoundAreDropped)
{
    RecordingListener listener;
    {
        auto sound = std::make_shared<DrumImporter>(true);
        sound->addListener(&listener);
        sound->updateInfo();
        sound->updateFatSamples();
    }
    // Both updates are still queued when the sound dies, and delivering them now must not reach
    // the listener, which outlives it.
    kovani::test::deliverPendingNotifications();
    EXPECT_TRUE(listener.events.empty());
}

TEST(DrumImporter, DestructionDetachesTracksThatViewsStillHold)
{
    kovani::test::TempFolder folder;
    std::shared_ptr<Track> kept;
    {
        auto sound = soundWithTrack(folder, false);
        // Shared ownership keeps the track alive past its sound, so its delegate would dangle
        // unless destruction reset it.
        kept = sound->tracks->front();
        EXPECT_EQ(kept->delegate, sound.get());
    }
    EXPECT_EQ(kept->delegate, nullptr);
    // A shift on the orphaned track only logs.
    kept->shiftChop(0, true, true);
    EXPECT_TRUE(logContains("can't update cuts, delegate was not set!"));
}

TEST(DrumImporter, ClearEmptiesTheSoundInPlaceAndNotifiesWithoutTracksLoaded)
{
    kovani::test::TempFolder folder;
    auto sound = soundWithTrack(folder, true);
    kovani::test::deliverPendingNotifications();
    RecordingListener listener;
    sound->addListener(&listener);

    // A second owner of the same list, as a view would have: clear must empty this list rather
    // than swap in another.
    const auto viewTracks = sound->tracks;
    sound->name = "Snare";
    sound->maxRoundRobins = 4;
    sound->roundRobinGrouping = 0;
    sound->projectPath = "/somewhere/snare.k-studio";
    sound->renderFolderName = "out";
    sound->clear();
    kovani::test::deliverPendingNotifications();

    EXPECT_EQ(listener.events, (std::vector<std::string>{"stats", "info", "fat"}));
    EXPECT_TRUE(viewTracks->empty());
    EXPECT_EQ(sound->tracks, viewTracks);
    EXPECT_TRUE(sound->name.empty());
    EXPECT_EQ(sound->maxRoundRobins, 0);
    // The grouping goes back to 1, not to the 0 set above, while renderFolderName below survives
    // the clear.
    EXPECT_EQ(sound->roundRobinGrouping, 1);
    EXPECT_EQ(sound->sampleRate, -1.0);
    EXPECT_TRUE(sound->projectPath.empty());
    EXPECT_EQ(sound->renderFolderName, "out");
    EXPECT_FALSE(sound->hasUnsavedChanges());
    EXPECT_EQ(sound->savedProjectJson, DrumImporter(false).savedProjectJson);
    sound->removeListener(&listener);
}

TEST(DrumImporter, TrackMetadataIsCheckedBeforeAnythingChanges)
{
    kovani::test::TempFolder folder;
    auto sound = soundWithTrack(folder, false);
    struct Case
    {
        int index;
        std::string name;
        std::string input;
        std::string message;
    };
    // With one track only index 0 is valid, so -1 and 1 test both bounds. The third case has two
    // faults and shows that the name is checked before the input.
    const std::vector<Case> cases{
        {-1, "Kick", "kick-in", "Track metadata index is out of range"},
        {1, "Kick", "kick-in", "Track metadata index is out of range"},
        {0, "", "nonsense", "Track name must not be empty"},
        {0, "Kick", "Kick-In", "Mixer input is not a known Kovani input"},
        {0, "Kick", "kick", "Mixer input is not a known Kovani input"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(kovani::test::errorOf([&] { sound->setTrackMetadata(c.index, c.name, c.input); }), c.message);
        EXPECT_EQ(sound->tracks->front()->name, "kick");
        EXPECT_EQ(sound->tracks->front()->mixerInput, "");
    }

    sound->setTrackMetadata(0, "Kick In", "kick-in");
    EXPECT_EQ(sound->tracks->front()->name, "Kick In");
    EXPECT_EQ(sound->tracks->front()->mixerInput, "kick-in");
    // Renaming leaves the base name taken from the file untouched.
    EXPECT_EQ(sound->trackBaseNames, std::vector<std::string>{"kick"});
    sound->setTrackMetadata(0, "Kick", "");
    EXPECT_EQ(sound->tracks->front()->mixerInput, "");
}

TEST(DrumImporter, ShiftChopMovesOnlyAnExactStart)
{
    kovani::test::TempFolder folder;
    auto sound = soundWithTrack(folder, false);
    auto& track = *sound->tracks->front();
    // One sample past the chop at 10000: there is no search for the nearest start.
    track.shiftChop(10001, true, false);
    EXPECT_TRUE(logContains("you're trying to shift a chop that doesn't exist!"));
    EXPECT_EQ(track.chops->at(10000)->rrShift, 0);

    // The second argument gives the direction: three calls with false take the shift from 0 to -3,
    // and one with true brings it back to -2.
    for (int i = 0; i < 3; ++i)
        track.shiftChop(10000, false, false);
    EXPECT_EQ(track.chops->at(10000)->rrShift, -3);
    track.shiftChop(10000, true, true);
    EXPECT_EQ(sound->tracks->front()->chops->at(10000)->rrShift, -2);
}

TEST(DrumImporter, ErrorsGoToThePresenterOnlyWhenTheSoundNotifies)
{
    std::vector<std::pair<std::string, std::string>> shown;
    int closed = 0;
    DrumImporter::errorBoxPresenter = [&](const std::string& title, const std::string& message)
    {
        shown.emplace_back(title, message);
        // The deleter runs even for a null pointer, so closed counts each box as its last owner
        // lets go.
        return std::shared_ptr<void>(nullptr, [&closed](void*) { ++closed; });
    };

    DrumImporter quiet(false);
    quiet.showError("title", "message");
    EXPECT_TRUE(shown.empty());

    {
        DrumImporter edited(true);
        edited.showError("first", "one");
        edited.showError("second", "two");
        EXPECT_EQ(closed, 1); // the newer box closed the older one
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].first, "second");
    }
    EXPECT_EQ(closed, 2);
    // The presenter is static and captures this test's locals by reference, so it must not outlive
    // them. Without one, errors go to the log as title and message.
    DrumImporter::errorBoxPresenter = nullptr;

    DrumImporter edited(true);
    edited.showError("Cannot save: x.k-studio", "disk full");
    EXPECT_TRUE(logContains("[error]: Cannot save: x.k-studio: disk full"));
}
