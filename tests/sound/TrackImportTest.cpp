/*
 * Checks how DrumImporter takes audio files in as tracks: the order and name of a set of files,
 * the samples and rates read, the placing of hits in shared slots, restored cuts, notifications
 * and the wording of refusals. A typical import test writes takes into a temporary folder with the
 * fixtures, calls addTrack and inspects the sound's public tracks, chops and fatSamples. Refusals
 * go through importError, which turns a failure into text that is compared in full. Several tests
 * add tracks one after another to the same sound, because a later track can change the layout of
 * earlier ones.
 */
#include <cstring>
#include <random>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/Log.h"
#include "sound/DrumImporter.h"
#include "sound/NaturalOrder.h"
#include "sound/SoundFixtures.h"
#include "support/Errors.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

using kovani::test::TempFolder;
namespace fs = std::filesystem;
using Mode = DrumImporter::TrackImportMode;

using kovani::test::logContains;

namespace
{
using kovani::test::fileUrl;

// Runs addTrack without any cuts to restore and gives back the error's text, so that a refusal can
// be compared as a string.
std::string importError(DrumImporter& sound, const juce::Array<juce::URL>& files, Mode mode)
{
    return kovani::test::errorOf([&] { sound.addTrack(files, mode, {}); });
}

// Lists names without their folders, in the order the track holds its files, which shows how the
// import sorted them.
std::vector<std::string> fileNames(const Track& track)
{
    std::vector<std::string> names;
    for (const auto& url : track.audioFiles)
        names.push_back(url.getLocalFile().getFileName().toStdString());
    return names;
}

// The chops are keyed by start frame, so the keys alone give the layout of the hits in the track's
// audio.
std::vector<int> starts(const Track& track)
{
    std::vector<int> result;
    for (const auto& [start, chop] : *track.chops)
        result.push_back(start);
    return result;
}

} // namespace

TEST(NaturalOrder, SplitsIntoDigitAndTextRuns)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Empty text gives no tokens at all, and leading zeros stay in their run. The bytes of a
    // non-ASCII letter count as text. That literal is split in two because a hex escape takes in
    // the hex digits that follow, so the "1" would otherwise become part of it.
    const std::vector<Case> cases{
        {"", {}},
        {"kick_10.wav", {"kick_", "10", ".wav"}},
        {"12ab3", {"12", "ab", "3"}},
        {"\xc3\xa9"
         "1",
         {"\xc3\xa9", "1"}},
        {"007", {"007"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitDigitRuns(c.text), c.tokens) << c.text;
}

TEST(NaturalOrder, OrdersNumbersByValueThenDigitCount)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool less;
        bool greater;
    };
    // Numbers decide before words do: snare_2 comes ahead of kick_3 although "kick" sorts first as
    // text. With equal values the run with fewer digits wins, so 1 precedes 01. Digits in folder
    // names count too, as take_2 and take_10 show.
    const std::vector<Case> cases{
        {"/d/kick_9.wav", "/d/kick_10.wav", true, false},
        {"/d/kick_1.wav", "/d/kick_01.wav", true, false},
        {"/d/kick.wav", "/d/kick_1.wav", true, false},
        {"/d/snare_2.wav", "/d/kick_3.wav", true, false},
        // Equal by the number rule: the full path breaks the tie, so sorting is repeatable.
        {"/d/a1.wav", "/d/b1.wav", true, false},
        {"/d/take_2/x.wav", "/d/take_10/x.wav", true, false},
        {"/d/x.wav", "/d/x.wav", false, false},
        // Runs longer than any 64-bit number still compare by value.
        {"/d/k_99999999999999999999.wav", "/d/k_100000000000000000000.wav", true, false},
        {"/d/k_00000000000000000000000001.wav", "/d/k_2.wav", true, false},
    };
    for (const auto& c : cases)
    {
        // Both directions are checked because a comparison for sorting must not call two names
        // less than each other, and a name compared with itself must give false both ways.
        EXPECT_EQ(naturalOrderLess(fileUrl(c.a), fileUrl(c.b)), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(naturalOrderLess(fileUrl(c.b), fileUrl(c.a)), c.greater) << c.b << " < " << c.a;
    }
}

TEST(NaturalOrder, SortingAnyShuffleGivesOneOrder)
{
    // Grouped by number: three names with 1, then a2 ahead of a02 for its fewer digits, then 9,
    // then 10. Inside a group the path decides, so no two entries are equivalent and one order is
    // possible.
    const std::vector<std::string> expected{"/d/a1.wav",  "/d/b1.wav", "/d/c1.wav",  "/d/a2.wav",
                                            "/d/a02.wav", "/d/z9.wav", "/d/a10.wav", "/d/b10.wav"};
    for (unsigned seed = 0; seed < 20; ++seed)
    {
        auto shuffled = expected;
        // Seeding the generator from the loop counter makes a failing shuffle repeatable; the seed
        // is printed with the failure.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
        std::vector<juce::URL> urls;
        for (const auto& path : shuffled)
            urls.push_back(fileUrl(path));
        std::sort(urls.begin(), urls.end(), naturalOrderLess);
        std::vector<std::string> sorted;
        for (const auto& url : urls)
            sorted.push_back(url.getLocalFile().getFullPathName().toStdString());
        EXPECT_EQ(sorted, expected) << seed;
    }
}

TEST(TrackImport, IndividualFilesAreSortedAndNameTheTrack)
{
    struct Case
    {
        std::vector<std::string> files;
        std::vector<std::string> order;
        std::string name;
    };
    // The name comes from the files after sorting. Numbered files give the text before the number,
    // which is empty for 1.wav and 2.wav. A single file gives its name without the extension.
    // Where the files differ in words, the first sorted file's full name is used, extension
    // included.
    const std::vector<Case> cases{
        {{"tom_10.wav", "tom_2.wav", "tom_1.wav"}, {"tom_1.wav", "tom_2.wav", "tom_10.wav"}, "tom_"},
        {{"snare.wav", "kick.wav"}, {"kick.wav", "snare.wav"}, "kick.wav"},
        {{"2.wav", "1.wav"}, {"1.wav", "2.wav"}, ""},
        {{"Kick In.wav"}, {"Kick In.wav"}, "Kick In"},
        {{"hh 07 soft.wav", "hh 07 hard.wav"}, {"hh 07 hard.wav", "hh 07 soft.wav"}, "hh 07 hard.wav"},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        std::vector<std::filesystem::path> paths;
        for (const auto& file : c.files)
        {
            paths.push_back(folder / file);
            kovani::test::writeWav(paths.back(), kovani::test::decayingHit(1, 1000, 0.5f));
        }
        DrumImporter sound(false);
        sound.addTrack(kovani::test::fileUrls(paths), Mode::individualWavs, {});
        const auto& track = *sound.tracks->front();
        EXPECT_EQ(fileNames(track), c.order);
        EXPECT_EQ(track.name, c.name) << c.files.front();
        EXPECT_EQ(sound.trackBaseNames, std::vector<std::string>{c.name});
        EXPECT_TRUE(track.individualWav);
        // The hits have equal lengths, so they lie end to end and the track is as long as their
        // sum: three files give 3000 samples.
        EXPECT_EQ(track.numSamples, 1000 * static_cast<int>(c.files.size()));
    }
}

TEST(TrackImport, ReadsEveryWavFormatTheUserRecords)
{
    struct Case
    {
        int channels;
        int bits;
        double rate;
    };
    for (const auto& c : {Case{1, 16, 44100.0}, Case{2, 16, 48000.0}, Case{1, 24, 48000.0}, Case{2, 24, 44100.0}})
    {
        TempFolder folder;
        const auto audio = kovani::test::longTake(c.channels, 20000, {{100, 0.5f}, {9000, -0.25f}});
        kovani::test::writeWav(folder / "take.wav", audio, c.rate, c.bits);
        DrumImporter sound(false);
        sound.addTrack(kovani::test::fileUrls({folder / "take.wav"}), Mode::longWav, {});
        const auto& track = *sound.tracks->front();
        EXPECT_EQ(track.sampleRate, c.rate);
        EXPECT_EQ(sound.sampleRate, c.rate);
        EXPECT_EQ(track.audio->getNumChannels(), c.channels);
        // Stops the test here on a mismatch, since the loop below reads samples up to 19999 and
        // must not run past a shorter buffer.
        ASSERT_EQ(track.numSamples, 20000);
        // Allows about two steps of the stored format for rounding: a 16-bit step is 1/32768, and
        // a 24-bit step is 1/8388608.
        const float tolerance = c.bits == 16 ? 1.0f / 16384.0f : 1.0f / 4000000.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (const int i : {0, 100, 101, 5000, 9000, 9001, 19999})
                EXPECT_NEAR(track.audio->getSample(ch, i), audio.getSample(ch, i), tolerance) << c.bits << " " << i;
    }
}

// A take longer than one read range is read by several threads in ranges: every frame,
// at the range edges too, must be what one plain read of the file gives.
TEST(TrackImport, ALongTakeReadInRangesMatchesOnePlainRead)
{
    TempFolder folder;
    // 2109497 frames: two stretches of 2^20 and a remainder, so the length is no round multiple
    // and the last range is a short one.
    constexpr int length = (1 << 20) * 2 + 12345;
    juce::AudioBuffer<float> audio(2, length);
    // Noise makes neighbouring frames differ, so a range read from the wrong place or written a
    // frame off cannot match by chance as it could in silence. The fixed seed repeats the same
    // take in each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample(ch, i, noise(random));
    kovani::test::writeWav(folder / "take.wav", audio, 48000.0, 24);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(juce::File(juce::String((folder / "take.wav").string()))));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> expected(2, length);
    // Reads the whole file in a single call, from frame 0 into both channels, as the reference for
    // the import.
    reader->read(&expected, 0, length, 0, true, true);

    DrumImporter sound(false);
    sound.addTrack(kovani::test::fileUrls({folder / "take.wav"}), Mode::longWav, {});
    const auto& track = *sound.tracks->front();
    // The comparison below reads length samples from each channel, so a shorter track must end the
    // test first.
    ASSERT_EQ(track.numSamples, length);
    // Compares the raw bytes, without a tolerance: both sides decode the same file, so even a
    // rounding difference would mean the import converts samples in another way.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(0, std::memcmp(track.audio->getReadPointer(ch), expected.getReadPointer(ch),
                                 sizeof(float) * static_cast<std::size_t>(length)))
            << "channel " << ch;
}

TEST(TrackImport, AMonoHitInAStereoTrackFillsBothChannels)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "hit_1.wav", kovani::test::decayingHit(2, 800, 0.5f));
    kovani::test::writeWav(folder / "hit_2.wav", kovani::test::decayingHit(1, 600, 0.25f));
    DrumImporter sound(false);
    // The files are passed in reverse. Sorting puts the stereo hit_1 first with 800 frames, so the
    // mono hit_2 begins at frame 800, where both channels are read below.
    sound.addTrack(kovani::test::fileUrls({folder / "hit_2.wav", folder / "hit_1.wav"}), Mode::individualWavs, {});
    const auto& audio = *sound.tracks->front()->audio;
    EXPECT_EQ(audio.getNumChannels(), 2);
    EXPECT_NEAR(audio.getSample(0, 800), 0.25f, 1.0e-6f);
    EXPECT_NEAR(audio.getSample(1, 800), 0.25f, 1.0e-6f);
}

TEST(TrackImport, IndividualTracksAreRealignedHitByHit)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "a" / "a_1.wav", kovani::test::decayingHit(1, 1000, 0.8f, 50.0));
    kovani::test::writeWav(folder / "a" / "a_2.wav", kovani::test::decayingHit(1, 800, 0.4f, 50.0));
    kovani::test::writeWav(folder / "b" / "b_1.wav", kovani::test::decayingHit(2, 1500, 0.7f, 50.0));
    kovani::test::writeWav(folder / "b" / "b_2.wav", kovani::test::decayingHit(2, 600, 0.3f, 50.0));

    DrumImporter sound(false);
    sound.addTrack(kovani::test::fileUrls({folder / "a" / "a_1.wav", folder / "a" / "a_2.wav"}), Mode::individualWavs,
                   {});
    // With one track, the second hit follows directly on the 1000 frames of the first.
    EXPECT_EQ(starts(*sound.tracks->front()), (std::vector<int>{0, 1000}));
    sound.addTrack(kovani::test::fileUrls({folder / "b" / "b_2.wav", folder / "b" / "b_1.wav"}), Mode::individualWavs,
                   {});

    struct Expected
    {
        std::vector<int> ends;
        int channels;
    };
    // Each slot is as wide as its longest hit: max(1000, 1500) = 1500 and max(800, 600) = 800,
    // 2300 frames together. A hit keeps its own length within its slot, so the first track ends at
    // 1000 and 1500 + 800 = 2300, and the second at 1500 and 1500 + 600 = 2100.
    const Expected expected[] = {{{1000, 2300}, 1}, {{1500, 2100}, 2}};
    for (std::size_t t = 0; t < 2; ++t)
    {
        const auto& track = *(*sound.tracks)[t];
        EXPECT_EQ(starts(track), (std::vector<int>{0, 1500}));
        EXPECT_EQ(track.audio->getNumSamples(), 2300);
        // Sharing slots does not change a track's channel count: the mono track stays mono beside
        // the stereo one.
        EXPECT_EQ(track.audio->getNumChannels(), expected[t].channels);
        std::vector<int> ends;
        for (const auto& [start, chop] : *track.chops)
            ends.push_back(chop->end);
        EXPECT_EQ(ends, expected[t].ends);
    }
    // The audio moved with the hits: the first track's second hit now starts at 1500.
    EXPECT_NEAR(sound.tracks->front()->audio->getSample(0, 1500), 0.4f, 1.0e-4f);
    // Before the move, frame 1200 lay inside the first track's second hit, with a value of 0.4 /
    // 16 = 0.025. It is now in the gap after the first hit, so an exact 0 shows that the old audio
    // was cleared.
    EXPECT_EQ(sound.tracks->front()->audio->getSample(0, 1200), 0.0f);
    // This counts the hits' own lengths and not the buffer with its gaps: 1500 + 600 = 2100 for
    // the second track against 1000 + 800 = 1800 for the first.
    EXPECT_EQ(sound.maxTrackLength, 2100);
    EXPECT_EQ(sound.tracks->front()->numSamples, 1800);
    // There are four files but two slots; the list has one entry for each slot, shared by the
    // tracks.
    EXPECT_EQ(sound.fatSamples->size(), 2u);
}

// Tracks added one by one: each addition that widens a slot moves every track's hits,
// one that fits the slots leaves the earlier tracks as they are. Either way every track
// holds each hit at its slot and silence everywhere else.
TEST(TrackImport, EveryIndividualTrackHoldsItsHitsAtTheirSlotsAndSilenceElsewhere)
{
    TempFolder folder;
    // Chosen so that the additions act differently: the second track widens the first slot from
    // 1000 to 1500, the third widens the second slot from 800 to 900, and the fourth fits in both.
    const std::vector<std::vector<int>> lengths = {{1000, 800}, {1500, 600}, {1200, 900}, {1000, 500}};
    std::vector<std::vector<juce::AudioBuffer<float>>> hits;
    DrumImporter sound(false);
    for (std::size_t t = 0; t < lengths.size(); ++t)
    {
        std::vector<std::filesystem::path> files;
        hits.emplace_back();
        for (std::size_t h = 0; h < lengths[t].size(); ++h)
        {
            // Each track has a peak of its own, from 0.9 down to 0.6, so audio put in the wrong
            // track is noticed. The slow halving leaves a hit well above zero at its end, which
            // makes leftovers of a moved hit visible.
            hits.back().push_back(
                kovani::test::decayingHit(1, lengths[t][h], 0.9f - 0.1f * static_cast<float>(t), 900.0));
            files.push_back(folder / fmt::format("t{}", t) / fmt::format("hit_{}.wav", h + 1));
            kovani::test::writeWav(files.back(), hits.back().back());
        }
        sound.addTrack(kovani::test::fileUrls(files), Mode::individualWavs, {});

        // The second slot starts after the longest first hit added so far: 1000 after one track,
        // then 1500 for the rest.
        int firstSlot = 0;
        for (std::size_t u = 0; u <= t; ++u)
            firstSlot = std::max(firstSlot, lengths[u][0]);
        // Goes over the earlier tracks again after each addition, since the new one may have moved
        // their hits.
        for (std::size_t u = 0; u <= t; ++u)
        {
            const auto& track = *(*sound.tracks)[u];
            ASSERT_EQ(starts(track), (std::vector<int>{0, firstSlot})) << "after track " << t + 1;
            const float* audio = track.audio->getReadPointer(0);
            // Marks the end of the last hit checked. Frames from here to the next start must be
            // exactly 0, and it moves on to each chop's end in turn.
            int expectedSilenceFrom = 0;
            std::size_t h = 0;
            for (const auto& [start, chop] : *track.chops)
            {
                for (int i = expectedSilenceFrom; i < start; ++i)
                    ASSERT_EQ(audio[i], 0.0f) << "track " << u + 1 << " before hit " << h + 1 << " at " << i;
                // Pairs the chops with the hits by position, which relies on the map going through
                // its starts in ascending order. The check on starts above ensures there are two,
                // so h stays within the list.
                const auto& hit = hits[u][h++];
                for (int i = 0; i < chop->end - start; ++i)
                    ASSERT_NEAR(audio[start + i], hit.getSample(0, i), 1.0e-4f) << "track " << u + 1 << " at " << i;
                expectedSilenceFrom = chop->end;
            }
            // Covers the stretch after the last hit up to the end of the buffer, which is there
            // when another track's hit in that slot is longer.
            for (int i = expectedSilenceFrom; i < track.audio->getNumSamples(); ++i)
                ASSERT_EQ(audio[i], 0.0f) << "track " << u + 1 << " after its last hit at " << i;
        }
    }
}

TEST(TrackImport, RefusesBadImportsAndLeavesTheSoundUnchanged)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "a_1.wav", kovani::test::decayingHit(1, 1000, 0.5f));
    kovani::test::writeWav(folder / "a_2.wav", kovani::test::decayingHit(1, 1000, 0.5f));
    kovani::test::writeWav(folder / "rate48.wav", kovani::test::decayingHit(1, 1000, 0.5f), 48000.0);
    kovani::test::writeFile(folder / "text.wav", "this is not audio");
    kovani::test::writeFile(folder / "empty.wav", "");
    const auto two = kovani::test::fileUrls({folder / "a_1.wav", folder / "a_2.wav"});

    // The two sounds select which rules apply. This one already has a track of two individual
    // files, so mode, file count and rate are judged against it; the other has no track, so its
    // errors come from the request and the files alone.
    DrumImporter individual(false);
    individual.addTrack(two, Mode::individualWavs, {});
    DrumImporter empty(false);

    struct Case
    {
        DrumImporter* sound;
        juce::Array<juce::URL> files;
        Mode mode;
        std::string message;
    };
    // The text of a missing file depends on the mode: a long take "does not exist", while
    // individual files report "Can't find". The file with the other rate comes as the second of
    // two, so that the count matches the earlier track and the rate is what gets refused.
    const std::vector<Case> cases{
        {&empty, {}, Mode::individualWavs, "A track must contain at least one WAV file"},
        {&empty, two, Mode::longWav, "A long-WAV track must contain exactly one WAV file"},
        {&individual, kovani::test::fileUrls({folder / "a_1.wav"}), Mode::longWav,
         "Individual-WAV and long-WAV tracks cannot be mixed in the same sound"},
        {&individual, kovani::test::fileUrls({folder / "a_1.wav"}), Mode::individualWavs,
         "This track must have the same number of wavs as the previous one"},
        {&empty, kovani::test::fileUrls({folder / "gone.wav"}), Mode::longWav,
         (folder / "gone.wav").string() + " does not exist"},
        // A file that is there but is not audio is not reported as missing.
        {&empty, kovani::test::fileUrls({folder / "text.wav"}), Mode::longWav,
         (folder / "text.wav").string() + " is not an audio file that Studio can read."},
        {&empty, kovani::test::fileUrls({folder / "empty.wav"}), Mode::longWav,
         (folder / "empty.wav").string() + " is not an audio file that Studio can read."},
        {&empty, kovani::test::fileUrls({folder / "a_1.wav", folder / "text.wav"}), Mode::individualWavs,
         (folder / "text.wav").string() + " is not an audio file that Studio can read."},
        {&empty, kovani::test::fileUrls({folder / "a_1.wav", folder / "empty.wav"}), Mode::individualWavs,
         (folder / "empty.wav").string() + " is not an audio file that Studio can read."},
        {&empty, kovani::test::fileUrls({folder / "a_1.wav", folder / "gone_2.wav"}), Mode::individualWavs,
         "Can't find: " + (folder / "gone_2.wav").string()},
        {&individual, kovani::test::fileUrls({folder / "a_1.wav", folder / "rate48.wav"}), Mode::individualWavs,
         (folder / "rate48.wav").string() +
             " has a sample rate of 48000 Hz, but the first file of the track has 44100 Hz"},
    };
    for (const auto& c : cases)
    {
        // Taken anew for each case, as the cases share the two sounds. Comparing the project text
        // as well as the track count also catches a refusal that changes a setting without adding
        // a track.
        const auto before = c.sound->toProjectJson();
        const auto trackCount = c.sound->tracks->size();
        EXPECT_EQ(importError(*c.sound, c.files, c.mode), c.message);
        EXPECT_EQ(c.sound->tracks->size(), trackCount);
        EXPECT_EQ(c.sound->toProjectJson(), before);
    }
}

// A path that names no file a reader can open was reported as missing, though it was
// there: the user learns what it is instead.
TEST(TrackImport, WhatIsNoAudioFileIsNamedForWhatItIs)
{
    TempFolder folder;
    fs::create_directory(folder / "takes");
    // A link that points to its own name: following it never reaches a file, so the system gives
    // up with a loop error.
    fs::create_symlink("loop.wav", folder / "loop.wav");
    const auto socketPath = folder / "socket.wav";
    // Binding a Unix socket to a path creates an entry of type socket there, which exists but
    // cannot be opened as a file.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit the fixed array with its terminating zero. The address starts out zeroed
    // and the copy leaves out the last byte, so the terminator is already in place.
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Common file systems allow 255 bytes for a name; this one has 304 with its extension.
    const std::string longName(300, 'a');
    struct Case
    {
        std::string name;    // in the folder
        std::string message; // after the path
    };
    const std::vector<Case> cases{
        {"takes", " is a folder, not an audio file."},
        {".", " is a folder, not an audio file."},
        {"socket.wav", " is a socket, not an audio file."},
        {"loop.wav", " is a symbolic link that leads round in a loop, not an audio file."},
        {longName + ".wav", " is a name too long for the file system to open."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The expected text starts with the path as it was passed in, so the "." case keeps its
        // dot in the message.
        const auto path = (folder / c.name).string();
        // A project names the file relative to its folder, as the user's do.
        kovani::test::writeFile(folder / "take.k-studio",
                                R"({"name": "Take", "transientAttack": 0.01, "transientDuration": 0.05,
            "separationDb": 3.0, "silenceDb": -60.0, "sampleFadeOutMs": 10, "audioFiles": [")" +
                                    c.name + R"("]})");
        // Both modes are tried because each has its own wording for a missing file, and neither
        // may be used for something that is there.
        for (const auto mode : {Mode::longWav, Mode::individualWavs})
        {
            DrumImporter sound(false);
            EXPECT_EQ(importError(sound, kovani::test::fileUrls({path}), mode), path + c.message);
        }
        // Loading has to end in the same text as adding the track, with the relative name resolved
        // to the same path from the project's folder.
        DrumImporter loaded(false);
        double progress = 0.0;
        EXPECT_EQ(
            kovani::test::errorOf([&] { loaded.loadProject(folder / "take.k-studio", progress, nullptr, nullptr); }),
            path + c.message);
    }
    ::close(listener);
}

TEST(TrackImport, TracksOfAnotherSampleRateAreRefused)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "kick.wav", kovani::test::longTake(1, 5000, {{0, 0.5f}}), 44100.0);
    kovani::test::writeWav(folder / "room.wav", kovani::test::longTake(2, 5000, {{0, 0.5f}}), 48000.0);
    DrumImporter sound(false);
    sound.addTrack(kovani::test::fileUrls({folder / "kick.wav"}), Mode::longWav, {});
    EXPECT_EQ(importError(sound, kovani::test::fileUrls({folder / "room.wav"}), Mode::longWav),
              "This track's sample rate is 48000 Hz, but the sound's tracks use 44100 Hz");
    // The refused track must leave nothing behind: the track count, the sound's rate and the list
    // of names all stay as the first track set them.
    EXPECT_EQ(sound.tracks->size(), 1u);
    EXPECT_EQ(sound.sampleRate, 44100.0);
    EXPECT_EQ(sound.trackBaseNames.size(), 1u);
}

TEST(TrackImport, LengthsBeyondAnIntAreRefusedBeforeReading)
{
    TempFolder folder;
    // Headers that claim more samples than an int counts; nothing is read or allocated.
    kovani::test::writeLyingWavHeader(folder / "huge8.wav", 8, 0xFFFFFFF0u);
    // 0x80000000 is 2147483648, one more than an int can hold. Both files make the same false
    // claim, and the message names the first.
    kovani::test::writeLyingWavHeader(folder / "half_1.wav", 16, 0x80000000u);
    kovani::test::writeLyingWavHeader(folder / "half_2.wav", 16, 0x80000000u);
    // Honest and sparse: 2^31 frames of 8 bits, and two files of 2^30, each beyond a track's memory.
    const auto sparse = [&](const std::string& name, std::uint32_t bytes)
    {
        kovani::test::writeLyingWavHeader(folder / name, 8, bytes);
        // Extending the file to 44 header bytes plus the claimed data makes the claim true, and on
        // file systems with sparse files the added part takes up almost no disk. The sum is made
        // in uintmax_t so that it cannot wrap at 32 bits.
        fs::resize_file(folder / name, 44 + std::uintmax_t{bytes});
    };
    // At one channel of 8 bits a byte is a frame, so this is 2^31 frames, one above the limit of
    // 2147483647. The two files after it have 2^30 each, which an int can count, but as 4-byte
    // floats one alone needs 4096 MB.
    sparse("long.wav", 0x80000000u);
    sparse("long_1.wav", 0x40000000u);
    sparse("long_2.wav", 0x40000000u);
    const auto at = [&](const char* name) { return (folder / name).string(); };
    struct Case
    {
        std::vector<fs::path> files;
        Mode mode;
        std::string message;
    };
    const std::vector<Case> cases{
        {{folder / "huge8.wav"},
         Mode::longWav,
         at("huge8.wav") +
             " is damaged: its header claims 4294967280 bytes of audio, but the file holds only 46 bytes."},
        {{folder / "half_1.wav", folder / "half_2.wav"},
         Mode::individualWavs,
         at("half_1.wav") +
             " is damaged: its header claims 2147483648 bytes of audio, but the file holds only 46 bytes."},
        {{folder / "long.wav"},
         Mode::longWav,
         "file length too big: " + at("long.wav") + " has 2147483648 frames; a track holds at most 2147483647."},
        {{folder / "long_1.wav", folder / "long_2.wav"},
         Mode::individualWavs,
         at("long_1.wav") + " is too long to import: its 1073741824 frames of 1 channels need more than 1024 MB of "
                            "memory."},
    };
    // One sound serves all the cases and must still have no track after the last of them.
    DrumImporter sound(false);
    for (const auto& c : cases)
        EXPECT_EQ(importError(sound, kovani::test::fileUrls(c.files), c.mode), c.message);
    EXPECT_TRUE(sound.tracks->empty());
}

TEST(TrackImport, LongTracksArePaddedToTheLongestOne)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "long.wav", kovani::test::longTake(1, 30000, {{0, 0.5f}}));
    kovani::test::writeWav(folder / "short.wav", kovani::test::longTake(2, 20000, {{0, 0.5f}}));
    kovani::test::writeWav(folder / "longer.wav", kovani::test::longTake(1, 40000, {{0, 0.5f}}));
    DrumImporter sound(false);
    sound.addTrack(kovani::test::fileUrls({folder / "long.wav"}), Mode::longWav, {});
    sound.addTrack(kovani::test::fileUrls({folder / "short.wav"}), Mode::longWav, {});
    // The shorter track's buffer grows to the 30000 frames of the first, while numSamples keeps
    // its own 20000. Frame 25000 therefore lies in the padding and must be silent.
    EXPECT_EQ((*sound.tracks)[1]->audio->getNumSamples(), 30000);
    EXPECT_EQ((*sound.tracks)[1]->numSamples, 20000);
    EXPECT_EQ((*sound.tracks)[1]->audio->getSample(1, 25000), 0.0f);
    sound.addTrack(kovani::test::fileUrls({folder / "longer.wav"}), Mode::longWav, {});
    EXPECT_EQ(sound.maxTrackLength, 40000);
    // Padding applies to the track being added: the first buffer stays at 30000 although the
    // sound's longest track now has 40000. Code that walks all tracks up to maxTrackLength must
    // check each buffer's own length.
    EXPECT_EQ((*sound.tracks)[0]->audio->getNumSamples(), 30000);
    EXPECT_EQ(sound.trackBaseNames, (std::vector<std::string>{"long", "short", "longer"}));
}

TEST(TrackImport, RestoredCutsKeepTheLaterOfTwoEqualStarts)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "take.wav", kovani::test::longTake(1, 30000, {{100, 0.5f}, {15000, 0.25f}}));
    // Two cuts share the start 100 and differ in active and in the measurement. Chops are keyed by
    // start, so only one of them can remain, and active tells which.
    std::vector<Track::Chop> cuts(3);
    cuts[0].start = 100;
    cuts[1].start = 100;
    cuts[1].active = false;
    cuts[1].rmsMeasurement = Track::RmsMeasurement{};
    cuts[2].start = 15000;
    cuts[2].active = false;
    DrumImporter sound(false);
    sound.addTrack(kovani::test::fileUrls({folder / "take.wav"}), Mode::longWav, cuts);
    const auto& chops = *sound.tracks->front()->chops;
    ASSERT_EQ(starts(*sound.tracks->front()), (std::vector<int>{100, 15000}));
    EXPECT_FALSE(chops.at(100)->active);
    // The cuts above give no length, so the import has to work it out for the restored chop.
    EXPECT_GT(chops.at(100)->length, 0);
    // One entry for each remaining start, though both of those cuts are inactive.
    EXPECT_EQ(sound.fatSamples->size(), 2u);
}

TEST(TrackImport, CopyActiveFlagNeedsTheExactStart)
{
    Track::ChopMap chops;
    chops[1000] = std::make_shared<Track::Chop>();
    Track::Chop cut;
    // One frame beside the existing chop: close is not enough, so the call logs a message and
    // leaves the chop as it was.
    cut.start = 1001;
    cut.active = false;
    cut.rrShift = 2;
    copyActiveFlag(chops, cut);
    EXPECT_TRUE(logContains("can't copy active flag, cut was not found"));
    EXPECT_TRUE(chops[1000]->active);
    // The same cut with the exact start is applied, and it carries over rrShift as well as the
    // active flag.
    cut.start = 1000;
    copyActiveFlag(chops, cut);
    EXPECT_FALSE(chops[1000]->active);
    EXPECT_EQ(chops[1000]->rrShift, 2);
}

TEST(TrackImport, NotifiesAfterTheRecalculation)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "take.wav", kovani::test::longTake(1, 30000, {{0, 0.5f}}));
    // Unlike the other sounds in these tests, this one is made with true and held by a shared_ptr,
    // and its notifications are read after the message loop has run.
    auto sound = std::make_shared<DrumImporter>(true);
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);
    std::vector<Track::Chop> cuts(1);
    sound->addTrack(kovani::test::fileUrls({folder / "take.wav"}), Mode::longWav, cuts);
    // The events arrive as posted messages, so the list may be read only after the loop has
    // delivered them.
    kovani::test::deliverPendingNotifications();
    // Checks the exact order and that each notification comes once: the statistics and samples are
    // out before listeners hear of the tracks.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"stats", "fat", "tracks", "info"}));
    EXPECT_EQ(listener.lastLength, 30000);
    // The listener is declared after the sound and so is destroyed first; removing it keeps the
    // sound from holding a pointer to it beyond that.
    sound->removeListener(&listener);
}
