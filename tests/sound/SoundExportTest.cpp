/*
 * Exports small generated sounds through DrumImporter::exportToFile and checks what lands on disk.
 * The tests mostly follow one path: make a temporary folder, build a sound with exportableSound,
 * change its public fields, export, then read the layer files and the preset JSON back. Field
 * changes have to come before the export call, which works from the sound's state at that moment.
 * Expected audio comes from concatenatedHits, given the hits from quiet to loud. The tests share
 * only constant input, and each export goes into a folder of its own.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/Json.h"
#include "sound/DrumImporter.h"
#include "sound/SoundExport.h"
#include "sound/SoundExportFixtures.h"
#include "support/TempFolder.h"

using kovani::test::ExportHit;
using kovani::test::ExportTrack;
using kovani::test::TempFolder;

namespace
{
namespace fs = std::filesystem;

// The sources and the layers are both 24-bit: a step or two of quantisation.
constexpr float wavTolerance = 1.0e-6f;

// Three hits given loud, quiet, medium in file order, so the export order differs.
const std::vector<ExportHit> threeHits{{300, 0.5f}, {100, 0.125f}, {200, 0.25f}};
// Both tracks carry the same label, so only the layer number keeps their files apart. They differ
// in channel count and gain, so swapped layers would show up.
const std::vector<ExportTrack> kickTracks{{"Kick In", 2, 1.0f}, {"Kick In", 1, 0.5f}};

rapidjson::Document readPreset(const fs::path& file)
{
    rapidjson::Document document;
    parseJson(document, kovani::test::readFile(file));
    return document;
}

// The result refers into preset, so the document must outlive it; a temporary document lasts only
// to the end of its statement.
const rapidjson::Value& description(const rapidjson::Document& preset)
{
    return preset["sounds"][0];
}

using Positions = std::vector<std::vector<std::pair<int, int>>>;

// Unpacks one group into hits, each with a start and end frame per layer: [[0, 100], [0, 100]]
// becomes one hit with the pair (0, 100) twice.
Positions positionsOf(const rapidjson::Value& group)
{
    Positions hits;
    for (const auto& hit : group["fatSamples"].GetArray())
    {
        std::vector<std::pair<int, int>> layers;
        for (const auto& range : hit.GetArray())
            layers.emplace_back(range[0].GetInt(), range[1].GetInt());
        hits.push_back(layers);
    }
    return hits;
}

// A hit has the same place in both layer files, so one range is repeated for the two tracks of
// kickTracks.
std::vector<std::pair<int, int>> twoLayers(int start, int end)
{
    return {{start, end}, {start, end}};
}
} // namespace

// The temporary folder a killed export left is told by its name.
TEST(SoundExport, ItsTemporaryFolderIsToldByItsName)
{
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(soundExportRootNames.isName("kovani-sound-export-" + hex32));
    // With 33 digits the name still starts correctly, so this shows that the whole name must match
    // and not just its beginning.
    EXPECT_FALSE(isSoundExportRootName("kovani-sound-export-" + hex32 + "0"));
}

TEST(SoundExport, WritesOneWavPerLayerWithTheActiveHitsFromQuietToLoud)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    std::vector<double> reported;
    // Starts outside the range 0 to 1, so the 1.0 expected below must have been written by the
    // export.
    double progress = -5.0;

    const int exported = sound->exportToFile(progress, false, [&](double value) { reported.push_back(value); });

    // The return value counts hits, not layers: three hits on two tracks give 3.
    EXPECT_EQ(exported, 3);
    EXPECT_EQ(progress, 1.0);
    const auto render = folder / "Kick" / "render";
    EXPECT_THAT(kovani::test::fileNamesIn(render),
                ::testing::ElementsAre("track-1-Kick In.wav", "track-2-Kick In.wav"));

    // Quietest first: 100 frames at 0.125, 200 at 0.25, 300 at 0.5, scaled by the track gain.
    for (int layer = 0; layer < 2; ++layer)
    {
        const auto file = render / fmt::format("track-{}-Kick In.wav", layer + 1);
        const auto read = kovani::test::readAudioFile(file);
        EXPECT_EQ(read.bitsPerSample, 24) << file;
        EXPECT_EQ(read.sampleRate, 44100.0);
        EXPECT_EQ(read.audio.getNumChannels(), kickTracks[static_cast<std::size_t>(layer)].channels);
        ASSERT_EQ(read.audio.getNumSamples(), 600);
        const float gain = kickTracks[static_cast<std::size_t>(layer)].gain;
        const auto expected = kovani::test::concatenatedHits({threeHits[1], threeHits[2], threeHits[0]},
                                                             read.audio.getNumChannels(), gain);
        EXPECT_LE(kovani::test::largestDifference(read.audio, expected), wavTolerance) << file;
    }

    ASSERT_EQ(sound->maxLayersDb.size(), 2u);
    // Peaks are 20 * log10 of the loudest sample. The first layer peaks at 0.5, which is -6.0206
    // dB; the second at 0.5 * 0.5 = 0.25, which is -12.0412 dB.
    EXPECT_NEAR(sound->maxLayersDb[0], -6.0206f, 1.0e-3f);
    EXPECT_NEAR(sound->maxLayersDb[1], -12.0412f, 1.0e-3f);

    const auto preset = readPreset(folder / "Kick" / "Kick.preset.json");
    const auto& groups = description(preset)["alternativeSamples"];
    ASSERT_EQ(groups.Size(), 3u);
    // The three levels differ, so each hit forms a group of its own. Ranges are running sums of
    // the sorted lengths 100, 200 and 300, and the end is exclusive: one hit ends at 100 and the
    // next starts there.
    EXPECT_EQ(positionsOf(groups[0]), Positions{twoLayers(0, 100)});
    EXPECT_EQ(positionsOf(groups[1]), Positions{twoLayers(100, 300)});
    EXPECT_EQ(positionsOf(groups[2]), Positions{twoLayers(300, 600)});

    // Rendering moves with every hit placed, then as the layer files are written
    // (those are written in parallel: only the writes of the calling thread report).
    const auto rendering = [](double x) { return 0.4 + 0.55 * x; };
    // Placing the hits fills the first half of the rendering span in equal steps of one sixth per
    // hit, whatever the hit's length. That gives 0.4, about 0.492, about 0.583 and 0.675.
    const std::vector<double> placing{
        0.0, 0.1, 0.3, 0.4, rendering(0.0), rendering(1.0 / 6.0), rendering(2.0 / 6.0), rendering(0.5)};
    // Only a lower bound can be checked, because the number of reports from the parallel writes
    // varies. The two extra values are the end of rendering, at 0.95, and the final 1.0.
    ASSERT_GE(reported.size(), placing.size() + 2);
    for (std::size_t i = 0; i < placing.size(); ++i)
        EXPECT_NEAR(reported[i], placing[i], 1.0e-9) << i;
    // Equal neighbours are allowed, and needed: 0.4 is reported twice, as the last step before
    // rendering and as rendering(0.0).
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_NEAR(reported[reported.size() - 2], rendering(1.0), 1.0e-9);
    EXPECT_EQ(reported.back(), 1.0);
}

// Compares the whole file as text, so member order, indentation and number format are all pinned
// down. Adding, renaming or moving a member in the preset means changing the expected text here.
TEST(SoundExport, ThePresetFileHasItsFixedLayout)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    sound->transientMode = "fast";
    sound->chokeTime = 0.25;
    sound->transientAttack = 1.5;
    sound->transientDuration = 20.0;
    sound->selfDampening = true;
    (*sound->tracks)[0]->mixerInput = "kick-in";
    (*sound->tracks)[1]->pregain = -3.5;
    // One range for each of the three groups, so the export keeps these values instead of
    // computing its own.
    sound->alternativeSampleDbRanges = {{-100.0f, -20.0f}, {-20.0f, -10.0f}, {-10.0f, 0.5f}};
    double progress = 0.0;

    sound->exportToFile(progress, false, {});

    // Member lines stand 4 spaces in at every depth; array elements 4 more per depth.
    const std::string expected = R"({
    "name": "Kick",
    "sounds": [
        {
    "name": "Kick",
    "transientMode": "fast",
    "chokeTime": 0.25,
    "transientAttack": 1.5,
    "transientDuration": 20.0,
    "numOfLayers": 2,
    "sampleRate": 44100.0,
    "sampleFadeOutMs": 0,
    "selfDampening": true,
    "crossFading": false,
    "audioFiles": [
                "render/track-1-Kick In.wav",
                "render/track-2-Kick In.wav"
            ],
    "maxLayersDb": [
                -6.02,
                -12.041
            ],
    "mixerInputs": [
                "kick-in",
                ""
            ],
    "pregains": [
                0.0,
                -3.5
            ],
    "alternativeSamples": [
                {
    "min": -100.0,
    "max": -20.0,
    "fatSamples": [
                        [[0, 100], [0, 100]]
                    ]
                },
                {
    "min": -20.0,
    "max": -10.0,
    "fatSamples": [
                        [[100, 300], [100, 300]]
                    ]
                },
                {
    "min": -10.0,
    "max": 0.5,
    "fatSamples": [
                        [[300, 600], [300, 600]]
                    ]
                }
            ]
        }
    ]
})";
    // Peaks are written to three decimals without trailing zeros: -6.0206 becomes -6.02 and
    // -12.0412 becomes -12.041. The pregain of -3.5 is listed but does not change the second
    // layer's peak. The text ends at the closing brace, with no newline after it.
    EXPECT_EQ(kovani::test::readFile(folder / "Kick" / "Kick.preset.json"), expected);
}

// Edited ranges survive only when there are as many of them as groups; otherwise the export
// computes new ones from the hit levels. The members this sound leaves unset must be missing from
// the preset.
TEST(SoundExport, OptionalMembersAndDbRanges)
{
    struct Case
    {
        const char* what;
        std::vector<ExportHit> hits;
        std::vector<std::pair<float, float>> editedRanges;
        double sampleRate;
        // min and max of every group as written
        std::vector<std::pair<double, double>> ranges;
    };
    // Two hits of equal level share one group, so the first two cases expect a single range. In
    // the third, one edited range meets three groups and is replaced. Levels count from the
    // loudest hit: 0.25 against 0.5 is -6.02 dB. Each group ends 0.01 dB above its level, the
    // first starts at -100 and the last ends at 0.01.
    const std::vector<Case> cases{
        {"one group, re-based", {{100, 0.5f}, {100, 0.5f}}, {}, 44100.0, {{-100.0, 0.01}}},
        {"one group, edited range kept", {{100, 0.5f}, {100, 0.5f}}, {{-30.0f, -1.0f}}, 44100.0, {{-30.0, -1.0}}},
        // Levels 0, -6.02 and -12.04 dB: each group starts 0.01 dB below the end of the one before.
        {"count differs, re-based",
         threeHits,
         {{-1.0f, 0.0f}},
         48000.0,
         {{-100.0, -12.031}, {-12.041, -6.01}, {-6.02, 0.01}}},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        auto sound = kovani::test::exportableSound(folder.path(), kickTracks, c.hits, c.sampleRate);
        sound->alternativeSampleDbRanges = c.editedRanges;
        double progress = 0.0;
        sound->exportToFile(progress, false, {});

        const auto preset = readPreset(folder / "Kick" / "Kick.preset.json");
        const auto& sound0 = description(preset);
        EXPECT_FALSE(sound0.HasMember("chokeTime")) << c.what;
        EXPECT_FALSE(sound0.HasMember("transientMode")) << c.what;
        // RapidJSON reads a number without a decimal point as an integer, so this requires 44100.0
        // in the file and not 44100.
        EXPECT_TRUE(sound0["sampleRate"].IsDouble()) << c.what;
        EXPECT_EQ(sound0["sampleRate"].GetDouble(), c.sampleRate) << c.what;
        // These arrays run parallel, one entry per layer, so their sizes must equal numOfLayers.
        for (const char* perTrack : {"audioFiles", "maxLayersDb", "mixerInputs", "pregains"})
            EXPECT_EQ(sound0[perTrack].Size(), static_cast<unsigned>(sound0["numOfLayers"].GetInt())) << perTrack;

        const auto& groups = sound0["alternativeSamples"];
        // Has to stop the test on a mismatch, because the loop uses the group index on c.ranges
        // too.
        ASSERT_EQ(groups.Size(), c.ranges.size()) << c.what;
        for (rapidjson::SizeType g = 0; g < groups.Size(); ++g)
        {
            // The tolerance covers rounding in the file and in the table: -6.0206 + 0.01 is
            // -6.0106, written as -6.011, which is 0.001 away from the -6.01 listed above.
            EXPECT_NEAR(groups[g]["min"].GetDouble(), c.ranges[g].first, 1.5e-3) << c.what << " group " << g;
            EXPECT_NEAR(groups[g]["max"].GetDouble(), c.ranges[g].second, 1.5e-3) << c.what << " group " << g;
        }
    }
}

TEST(SoundExport, FlacLayersHaveTheBitDepthOfTheFormat)
{
    struct Case
    {
        const char* type;
        int bits;
        float tolerance;
    };
    // The 16-bit case allows one more 16-bit step, 1 / 32768. Both types produce the same file
    // names, so only the bit depth read back tells them apart.
    for (const auto& c : {Case{"flac16bit", 16, 1.0f / 32768.0f + wavTolerance}, Case{"flac24bit", 24, wavTolerance}})
    {
        TempFolder folder;
        auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
        sound->fileExportType = c.type;
        double progress = 0.0;
        EXPECT_EQ(sound->exportToFile(progress, false, {}), 3);

        const auto render = folder / "Kick" / "render";
        EXPECT_THAT(kovani::test::fileNamesIn(render),
                    ::testing::ElementsAre("track-1-Kick In.flac", "track-2-Kick In.flac"))
            << c.type;
        const auto read = kovani::test::readAudioFile(render / "track-1-Kick In.flac");
        EXPECT_EQ(read.bitsPerSample, c.bits) << c.type;
        ASSERT_EQ(read.audio.getNumSamples(), 600) << c.type;
        // Two channels at gain 1.0 are the values of the first kickTracks entry, the layer read
        // here.
        const auto expected = kovani::test::concatenatedHits({threeHits[1], threeHits[2], threeHits[0]}, 2, 1.0f);
        EXPECT_LE(kovani::test::largestDifference(read.audio, expected), c.tolerance) << c.type;
    }
}

TEST(SoundExport, LayerFileLabelsAreLegalFileNames)
{
    TempFolder folder;
    // Covers a duplicate, labels with nothing usable left, one that would climb out of the render
    // folder, and one with outer spaces and a colon.
    const std::vector<ExportTrack> tracks{{"Kick In", 1, 1.0f},     {"Kick In", 1, 1.0f}, {"   ", 1, 1.0f},
                                          {"<>|", 1, 1.0f},         {"..", 1, 1.0f},      {"../../etc/x", 1, 1.0f},
                                          {" Snare: Top ", 1, 1.0f}};
    auto sound = kovani::test::exportableSound(folder.path(), tracks, threeHits);
    sound->fileExportType = "flac16bit";
    double progress = 0.0;
    sound->exportToFile(progress, false, {});

    // Slashes are dropped but dots stay, so "../../etc/x" becomes "....etcx" and remains a single
    // file name. Labels with nothing usable become "Track". The layer number keeps repeated labels
    // from overwriting each other.
    EXPECT_THAT(kovani::test::fileNamesIn(folder / "Kick" / "render"),
                ::testing::UnorderedElementsAre("track-1-Kick In.flac", "track-2-Kick In.flac", "track-3-Track.flac",
                                                "track-4-Track.flac", "track-5-Track.flac", "track-6-....etcx.flac",
                                                "track-7-Snare Top.flac"));
}

// The hit is switched off on both tracks, because switching it off on one alone would make the
// tracks disagree and the export return 0.
TEST(SoundExport, InactiveHitsAreLeftOut)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    // The medium hit, third in file order.
    for (auto& track : *sound->tracks)
        std::next(track->chops->begin(), 2)->second->active = false;
    double progress = 0.0;

    EXPECT_EQ(sound->exportToFile(progress, false, {}), 2);

    const auto read = kovani::test::readAudioFile(folder / "Kick" / "render" / "track-1-Kick In.wav");
    // The remaining hits of 100 and 300 frames close up, with no gap where the 200 frames of the
    // medium hit would have been.
    EXPECT_EQ(read.audio.getNumSamples(), 400);
    const auto expected = kovani::test::concatenatedHits({threeHits[1], threeHits[0]}, 2, 1.0f);
    EXPECT_LE(kovani::test::largestDifference(read.audio, expected), wavTolerance);

    const auto preset = readPreset(folder / "Kick" / "Kick.preset.json");
    // Counts hits over all groups, so the check does not depend on how the hits are grouped.
    std::size_t listed = 0;
    for (const auto& group : description(preset)["alternativeSamples"].GetArray())
        listed += group["fatSamples"].Size();
    EXPECT_EQ(listed, 2u);
}

// The first hit is off on the second track only, so the tracks no longer have the same active
// hits. The export must then return 0 and create neither folder nor archive, whichever way its
// second argument is set.
TEST(SoundExport, NothingIsWrittenWhenTheTracksDisagree)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    (*sound->tracks)[1]->chops->begin()->second->active = false;
    std::vector<double> reported;
    double progress = 0.0;

    EXPECT_EQ(sound->exportToFile(progress, true, [&](double value) { reported.push_back(value); }), 0);
    EXPECT_EQ(sound->exportToFile(progress, false, [&](double value) { reported.push_back(value); }), 0);

    EXPECT_EQ(progress, 1.0);
    // Both calls append to the same vector. A refused export still reports its start and its end,
    // so 0 and 1 appear twice.
    EXPECT_EQ(reported, (std::vector<double>{0.0, 1.0, 0.0, 1.0}));
    EXPECT_FALSE(fs::exists(folder / "Kick"));
    EXPECT_FALSE(fs::exists(folder / "Kick.sound-zip"));
    EXPECT_TRUE(kovani::test::temporaryExportFolders().empty());
}

TEST(SoundExport, AnUnknownFormatStopsBeforeAnyLayerFile)
{
    for (const bool pack : {false, true})
    {
        TempFolder folder;
        auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
        sound->fileExportType = "mp3";
        double progress = 0.0;
        try
        {
            sound->exportToFile(progress, pack, {});
            // Reached only if the export returned normally. It records the failure without leaving
            // the test, so the checks on leftover files still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "fileExportType not recognised");
        }
        // Holds whether the render folder is empty or was never created, since fileNamesIn gives
        // an empty list for both.
        EXPECT_TRUE(kovani::test::fileNamesIn(folder / "Kick" / "render").empty()) << pack;
        EXPECT_FALSE(fs::exists(folder / "Kick.sound-zip"));
        EXPECT_TRUE(kovani::test::temporaryExportFolders().empty()) << pack;
    }
}

TEST(SoundExport, AnExportRepeatedWithFewerTracksOrAnotherFormatRemovesOnlyTheOldLayerFiles)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), kickTracks, threeHits);
    double progress = 0.0;
    sound->exportToFile(progress, false, {});
    const auto render = folder / "Kick" / "render";
    // Files of the user's own in the render folder, some close to the layer file form.
    const std::vector<std::string> userFiles{"notes.txt", "track-x-Kick.wav", "track-3-Kick.aiff", "track-.wav",
                                             "mytrack-1-Kick.wav"};
    // Near misses of the form track-<number>-<label> with a layer extension: no number, another
    // extension, or text before "track". The clean-up must leave them alone.
    for (const auto& name : userFiles)
        kovani::test::writeFile(render / name, "mine");
    // The name fits the layer file form exactly, but it is a directory and so must stay.
    fs::create_directory(render / "track-9-Folder.wav");

    // Entry i of trackBaseNames belongs to track i, so both lists shrink together.
    sound->tracks->pop_back();
    sound->trackBaseNames.pop_back();
    // Still 3, as hits are counted and not tracks. The second layer file of the first export is
    // now stale and must be gone from the listing.
    EXPECT_EQ(sound->exportToFile(progress, false, {}), 3);

    std::vector<std::string> expected = userFiles;
    expected.push_back("track-1-Kick In.wav");
    expected.push_back("track-9-Folder.wav");
    EXPECT_THAT(kovani::test::fileNamesIn(render), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(description(readPreset(folder / "Kick" / "Kick.preset.json"))["numOfLayers"].GetInt(), 1);

    // FLAC after WAV: the WAV layer file goes.
    sound->fileExportType = "flac24bit";
    EXPECT_EQ(sound->exportToFile(progress, false, {}), 3);
    // The second entry from the end is the layer file, because the folder name was pushed after
    // it; changing the order of those two pushes would break this index.
    expected[expected.size() - 2] = "track-1-Kick In.flac";
    EXPECT_THAT(kovani::test::fileNamesIn(render), ::testing::UnorderedElementsAreArray(expected));
}

// A gain of 0 makes each sample of the second track zero, whose level in dB would be minus
// infinity. The export gives -100 instead, a number that JSON can hold.
TEST(SoundExport, ASilentLayerHasTheFloorAsItsPeak)
{
    TempFolder folder;
    auto sound = kovani::test::exportableSound(folder.path(), {{"Kick In", 1, 1.0f}, {"Room", 1, 0.0f}}, threeHits);
    double progress = 0.0;
    // The silent layer does not cost any hits: all three are still exported on both tracks.
    EXPECT_EQ(sound->exportToFile(progress, false, {}), 3);

    ASSERT_EQ(sound->maxLayersDb.size(), 2u);
    EXPECT_NEAR(sound->maxLayersDb[0], -6.0206f, 1.0e-3f);
    EXPECT_EQ(sound->maxLayersDb[1], -100.0f);
    const auto preset = readPreset(folder / "Kick" / "Kick.preset.json");
    EXPECT_EQ(description(preset)["maxLayersDb"][1].GetDouble(), -100.0);
    const auto read = kovani::test::readAudioFile(folder / "Kick" / "render" / "track-2-Room.wav");
    EXPECT_EQ(read.audio.getMagnitude(0, read.audio.getNumSamples()), 0.0f);
}
