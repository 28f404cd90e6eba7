/*
 * Tests how an importer groups recorded drum takes by level and decides which to keep as round
 * robins. Small helpers write takes of chosen levels to a temporary folder, and the expected
 * results are zero-based positions in that list of takes. The planning tests run on an importer
 * with no tracks, the later ones on a sound built with addTrack. The cleanup tests share a fixture
 * that builds two tracks from matching takes, then check that both lose the same positions, or
 * that a refused or cancelled cleanup leaves the sound alone.
 */
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

using kovani::test::TempFolder;
using Mode = DrumImporter::TrackImportMode;

namespace
{
float dbToGain(float db)
{
    // Amplitude decibels, so 20 dB is a factor of ten: -20 dB gives 0.1 and 0 dB gives 1.
    return std::pow(10.0f, db / 20.0f);
}

// One take per level, written as float WAVs so the peaks are exact.
juce::Array<juce::URL> writeTakes(const TempFolder& folder, const std::string& bus, const std::vector<float>& levelsDb,
                                  float scale = 1.0f)
{
    juce::Array<juce::URL> urls;
    for (std::size_t i = 0; i < levelsDb.size(); ++i)
    {
        // File names count from 1 while plans count from 0, so position 2 is take_3.wav. The bus
        // is a subfolder, which lets two buses use the same take names without overwriting each
        // other.
        const auto path = folder / bus / ("take_" + std::to_string(i + 1) + ".wav");
        kovani::test::writeWav(path, kovani::test::decayingHit(1, 4000, dbToGain(levelsDb[i]) * scale, 100.0), 44100.0,
                               32);
        urls.add(kovani::test::fileUrl(path));
    }
    return urls;
}

std::vector<std::size_t> plan(DrumImporter& sound, const juce::Array<juce::URL>& files)
{
    return sound.planRoundRobinImport(files);
}

std::string planError(DrumImporter& sound, const juce::Array<juce::URL>& files)
{
    // The plan itself is dropped; only the message of the error matters here.
    return kovani::test::errorOf([&] { sound.planRoundRobinImport(files); });
}

using Positions = std::vector<std::size_t>;
} // namespace

TEST(RoundRobinPlan, KeepsTheLoudestAndEarliestTakesOfEachLevel)
{
    struct Case
    {
        const char* what;
        std::vector<float> levels;
        float separation;
        int maxRoundRobins;
        Positions plan;
    };
    // In the worked example, takes 0 to 2 lie within 2 dB of each other and form one level, takes
    // 3 and 4 another. With two per level, the first keeps 0 (loudest, -10) and then 1, the
    // earliest left, although 2 is louder than 1 (-10.2 against -10.5). With one per level, only
    // the loudest stays: 0, and 4 at -19.5. A separation of zero makes each different level its
    // own group, so a limit of one still keeps all three.
    const std::vector<Case> cases{
        {"worked example", {-10.0f, -10.5f, -10.2f, -20.0f, -19.5f}, 2.0f, 2, {0, 1, 3, 4}},
        {"no limit plans every take", {-10.0f, -10.0f, -10.0f}, 2.0f, 0, {0, 1, 2}},
        {"one per level", {-10.0f, -10.5f, -10.2f, -20.0f, -19.5f}, 2.0f, 1, {0, 4}},
        {"zero separation", {-3.0f, -2.0f, -1.0f}, 0.0f, 1, {0, 1, 2}},
        {"equal levels take the earliest", {-6.0f, -6.0f, -6.0f}, 2.0f, 2, {0, 1}},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        DrumImporter sound(false);
        sound.roundRobinGrouping = 0;
        sound.separationDb = c.separation;
        sound.maxRoundRobins = c.maxRoundRobins;
        EXPECT_EQ(plan(sound, writeTakes(folder, "bus", c.levels)), c.plan) << c.what;
        // Planning only reports positions; it must not add tracks to the sound it is asked on.
        EXPECT_TRUE(sound.tracks->empty());
    }
}

TEST(RoundRobinPlan, RmsLevelsUseTheFirstWindowUpToTheTail)
{
    TempFolder folder;
    auto constant = [](int length, float value, int silentLead)
    {
        juce::AudioBuffer<float> buffer(1, length);
        // JUCE leaves the samples of a new buffer uninitialised, so the silent lead has to be
        // cleared explicitly.
        buffer.clear();
        juce::FloatVectorOperations::fill(buffer.getWritePointer(0, silentLead), value, length - silentLead);
        return buffer;
    };
    // A take shorter than the 50 ms window measures the same as a long one of that level;
    // one whose first window is silent measures -100 dB.
    kovani::test::writeWav(folder / "short.wav", constant(1000, 0.5f, 0));
    kovani::test::writeWav(folder / "long.wav", constant(8000, 0.5f, 0));
    kovani::test::writeWav(folder / "late.wav", constant(8000, 0.5f, 4000));
    DrumImporter sound(false);
    // With one take per level, the result shows the grouping: short and long share a level and the
    // earlier, 0, stays, while late is kept as a level of its own.
    sound.maxRoundRobins = 1;
    ASSERT_EQ(sound.roundRobinGrouping, 1);
    EXPECT_EQ(plan(sound, kovani::test::fileUrls({folder / "short.wav", folder / "long.wav", folder / "late.wav"})),
              (Positions{0, 2}));
}

TEST(RoundRobinPlan, RefusesBadSettingsAndFiles)
{
    TempFolder folder;
    const auto takes = writeTakes(folder, "bus", {-6.0f, -12.0f});
    kovani::test::writeFile(folder / "noise.wav", "not a wave file");
    // A WAV with a channel but no frames can be opened, unlike the noise file, so it gets a
    // different message.
    kovani::test::writeWav(folder / "empty.wav", juce::AudioBuffer<float>(1, 0));
    // A directory with a .wav name exists on disk, yet must be reported as missing because it is
    // not a file.
    std::filesystem::create_directories(folder / "dir.wav");

    struct Case
    {
        std::function<void(DrumImporter&)> setUp;
        juce::Array<juce::URL> files;
        std::string message;
    };
    const auto missing = (folder / "gone.wav").string();
    // Each row changes one thing from a valid setup, so its message can come only from that
    // change. The numbers sit just past a limit where there is one, such as 129 for a maximum of
    // 128, and the duplicate row separates the repeated take from its first use.
    const std::vector<Case> cases{
        {[](DrumImporter&) {}, {}, "Round-robin import planning requires at least one WAV file"},
        {[](DrumImporter& s) { s.maxRoundRobins = 129; }, takes, "Maximum round robins must be between 0 and 128"},
        {[](DrumImporter& s) { s.separationDb = -1.0f; }, takes,
         "Round-robin separation must be a finite non-negative value"},
        {[](DrumImporter& s) { s.separationDb = NAN; }, takes,
         "Round-robin separation must be a finite non-negative value"},
        {[](DrumImporter& s) { s.roundRobinGrouping = 2; }, takes, "Unknown round-robin grouping method"},
        {[](DrumImporter& s)
         {
             // The RMS window is validated even under grouping 0, not just under the RMS grouping.
             s.roundRobinGrouping = 0;
             s.rmsWindowMs = 0;
         },
         takes, "RMS window must be between 1 and 1000 ms"},
        {[](DrumImporter& s) { s.silenceDb = INFINITY; }, takes, "Tail silence threshold must be finite"},
        {[](DrumImporter& s) { s.maxChopLength = -0.5; }, takes,
         "Maximum chop length must be a finite non-negative value"},
        {[](DrumImporter&) {}, kovani::test::fileUrls({folder / "gone.wav"}),
         "Captured reference file is missing: " + missing},
        {[](DrumImporter&) {}, kovani::test::fileUrls({folder / "dir.wav"}),
         "Captured reference file is missing: " + (folder / "dir.wav").string()},
        {[](DrumImporter&) {}, juce::Array<juce::URL>{takes[0], takes[1], takes[0]},
         "Captured reference files contain a duplicate: " + takes[0].getLocalFile().getFullPathName().toStdString()},
        {[](DrumImporter&) {}, kovani::test::fileUrls({folder / "noise.wav"}),
         "Captured reference file is not readable audio: " + (folder / "noise.wav").string()},
        {[](DrumImporter&) {}, kovani::test::fileUrls({folder / "empty.wav"}),
         (folder / "empty.wav").string() + " holds no audio: there is no sound in it to import."},
    };
    for (const auto& c : cases)
    {
        // A fresh importer for each row keeps one bad setting from leaking into the next.
        DrumImporter sound(false);
        c.setUp(sound);
        EXPECT_EQ(planError(sound, c.files), c.message);
    }

    DrumImporter withTrack(false);
    withTrack.addTrack(takes, Mode::individualWavs, {});
    EXPECT_EQ(planError(withTrack, takes), "Round-robin import planning requires an empty sound");
}

TEST(MaxRoundRobins, IsCheckedAndRecalculatesOnlyOnChange)
{
    TempFolder folder;
    DrumImporter sound(false);
    sound.addTrack(writeTakes(folder, "bus", {0.0f, -0.5f, -1.0f}), Mode::individualWavs, {});
    // The nearest values outside 0 to 128. A refused value must leave the old setting in place.
    for (const int bad : {129, -1})
    {
        EXPECT_THROW(sound.setMaxRoundRobins(bad), std::invalid_argument);
        EXPECT_EQ(sound.maxRoundRobins, 0);
    }
    // The comparisons below are on which result object the sound holds, not on its contents:
    // setting the value it already has must keep that object, and a real change must replace it.
    const auto samples = sound.fatSamples;
    sound.setMaxRoundRobins(0);
    EXPECT_EQ(sound.fatSamples, samples);
    sound.setMaxRoundRobins(2);
    EXPECT_NE(sound.fatSamples, samples);
    // All three takes lie within 1 dB and share one group, which the new limit cuts to two
    // members.
    EXPECT_EQ(sound.samplesStats->front().members.size(), 2u);
}

class CaptureCleanup : public testing::Test
{
protected:
    // Two buses with the same eight takes; the second bus is quieter.
    std::shared_ptr<DrumImporter> captured(bool notify, int maxRoundRobins)
    {
        // Three groups 10 dB apart: positions 0 to 2, 3 to 5, and 6 to 7. A limit of two therefore
        // drops positions 2 and 5 and leaves the last group whole.
        const std::vector<float> levels{0.0f, -0.5f, -1.0f, -10.0f, -10.5f, -11.0f, -20.0f, -20.5f};
        auto sound = std::make_shared<DrumImporter>(notify);
        // These are plain assignments that bypass setMaxRoundRobins and its recalculation, so they
        // are made before the tracks are added.
        sound->roundRobinGrouping = 0;
        sound->maxRoundRobins = maxRoundRobins;
        sound->addTrack(writeTakes(folder, "close", levels), Mode::individualWavs, {});
        // Half the gain lowers each take by about 6 dB and leaves the distances between takes
        // unchanged, so this bus has the same groups as the first.
        sound->addTrack(writeTakes(folder, "room", levels, 0.5f), Mode::individualWavs, {});
        sound->setTrackMetadata(0, "Close", "snare-top-dyn");
        sound->setTrackMetadata(1, "Room", "room-stereo-front");
        (*sound->tracks)[1]->pregain = -3.0;
        return sound;
    }

    TempFolder folder;
};

TEST_F(CaptureCleanup, DropsTheTakesNoGroupKeeps)
{
    auto sound = captured(true, 2);
    // Flushes what building the sound queued, so that the listener records events of the cleanup
    // alone.
    kovani::test::deliverPendingNotifications();
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);

    EXPECT_EQ(sound->cleanUpCapturedSound(nullptr), (Positions{0, 1, 3, 4, 6, 7}));
    kovani::test::deliverPendingNotifications();
    // One event of each kind in this order, however many tracks and takes were changed.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"tracks", "stats", "fat"}));

    // Stops the test here if a track was lost, since the checks below index the second one.
    ASSERT_EQ(sound->tracks->size(), 2u);
    const std::vector<std::string> expectedFiles{"take_1.wav", "take_2.wav", "take_4.wav",
                                                 "take_5.wav", "take_7.wav", "take_8.wav"};
    for (const auto& track : *sound->tracks)
    {
        std::vector<std::string> files;
        for (const auto& url : track->audioFiles)
            files.push_back(url.getLocalFile().getFileName().toStdString());
        EXPECT_EQ(files, expectedFiles);
        // The tracks left after cleanup must still report to this sound.
        EXPECT_EQ(track->delegate, sound.get());
        EXPECT_EQ(track->chops->size(), 6u);
    }
    EXPECT_EQ((*sound->tracks)[0]->name, "Close");
    EXPECT_EQ((*sound->tracks)[1]->mixerInput, "room-stereo-front");
    EXPECT_EQ((*sound->tracks)[1]->pregain, -3.0);
    EXPECT_EQ(sound->samplesStats->size(), 3u);
    EXPECT_EQ(sound->fatSamples->size(), 6u);
    EXPECT_EQ(sound->maxTrackLength, sound->tracks->front()->audio->getNumSamples());
    // The listener is declared after the sound and so destroyed first; it must be detached before
    // then.
    sound->removeListener(&listener);
}

TEST_F(CaptureCleanup, AGroupingThatKeepsEverythingChangesNothing)
{
    auto sound = captured(true, 0);
    kovani::test::deliverPendingNotifications();
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);
    // Kept to show that a cleanup with nothing to drop leaves the very same track list in place
    // instead of an equal copy.
    const auto trackList = sound->tracks;
    EXPECT_EQ(sound->cleanUpCapturedSound(nullptr), (Positions{0, 1, 2, 3, 4, 5, 6, 7}));
    kovani::test::deliverPendingNotifications();
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(sound->tracks, trackList);
    sound->removeListener(&listener);
}

TEST_F(CaptureCleanup, CancellationLeavesTheSoundAsBuilt)
{
    auto sound = captured(false, 2);
    const auto before = sound->toProjectJson();
    // The callback is polled repeatedly, and the cleanup stops at the first, second or fourth
    // poll. The same sound serves all three rounds, so a partial change left by one would show in
    // the comparison with the JSON taken before them.
    for (int cancelAt : {1, 2, 4})
    {
        int calls = 0;
        try
        {
            sound->cleanUpCapturedSound([&] { return ++calls == cancelAt; });
            // Reached only if the cleanup finished without asking often enough to be cancelled.
            ADD_FAILURE() << cancelAt;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Captured-sound cleanup was cancelled");
        }
        EXPECT_EQ(sound->toProjectJson(), before);
        EXPECT_EQ(sound->tracks->front()->chops->size(), 8u);
    }
}

TEST_F(CaptureCleanup, NeedsIndividualTracksThatFitTogether)
{
    DrumImporter empty(false);
    // A sound without tracks is no error: there is nothing to keep, and the result is empty.
    EXPECT_TRUE(empty.cleanUpCapturedSound(nullptr).empty());

    kovani::test::writeWav(folder / "long.wav", kovani::test::longTake(1, 20000, {{0, 0.5f}}));
    DrumImporter longWav(false);
    longWav.addTrack(kovani::test::fileUrls({folder / "long.wav"}), Mode::longWav, {});
    try
    {
        longWav.cleanUpCapturedSound(nullptr);
        ADD_FAILURE();
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ(error.what(), "Capture cleanup requires individual-WAV tracks");
    }

    auto sound = captured(false, 2);
    // Leaves seven files in the last track against eight in the first, so a position no longer
    // means the same take in both.
    sound->tracks->back()->audioFiles.remove(0);
    EXPECT_THROW(sound->cleanUpCapturedSound(nullptr), std::logic_error);

    auto noStats = captured(false, 2);
    // The groups decide which takes stay, so without them the cleanup must refuse rather than keep
    // or drop everything.
    noStats->samplesStats = nullptr;
    try
    {
        noStats->cleanUpCapturedSound(nullptr);
        ADD_FAILURE();
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ(error.what(), "Captured sound has no final round-robin groups");
    }
}
