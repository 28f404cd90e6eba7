/*
 * Checks that DrumImporter's JSON project files survive the way from text to sound and back, and
 * that bad ones are refused with a useful message. Small helpers build a minimal valid project,
 * which the tests vary one member at a time, either straight against the static validation or
 * through a file in a temporary folder and loadProject(). Written text is compared literally,
 * spaces included, so a change to the writer's format shows up here. The later tests cover
 * progress, cancelling, failed loads, and saves that succeed or fail.
 */
#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Json.h"
#include "sound/AudioFilesShape.h"
#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

using kovani::test::TempFolder;
using testing::HasSubstr;

namespace
{
// Compared character for character, so the four spaces inside the empty arrays count. A sound
// without tracks has neither trackNames nor alternativeSampleDbRanges here.
const char* const emptySoundText = R"({
    "name": "",
    "audioFiles": [    ],
    "mixerInputs": [    ],
    "pregains": [    ],
    "chokeTime": 0.0,
    "selfDampening": false,
    "crossFading": false,
    "transientAttack": 0.0,
    "transientDuration": 0.0,
    "silenceDb": -85.0,
    "maxChopLength": 0.0,
    "sampleFadeOutMs": 20,
    "separationDb": 2.0,
    "maxRoundRobins": 0,
    "roundRobinGrouping": "rms",
    "rmsWindowMs": 50,
    "cuts": [    ]
})";

// The required members; extra members are spliced in before the closing brace.
std::string projectText(const std::string& extra = "", const std::string& audioFiles = "[]")
{
    // The object stays open so that extra members can follow the audio files. Tests that switch a
    // setting back rely on the values here, such as the name Kick and -85 for silenceDb.
    std::string text = R"({"name": "Kick", "transientAttack": 0.0, "transientDuration": 0.0, "separationDb": 2.0,
        "silenceDb": -85.0, "sampleFadeOutMs": 20, "audioFiles": )" +
                       audioFiles;
    if (!extra.empty())
        text += ", " + extra;
    return text + "}";
}

// Replaces the value in place, since passing it as an extra member would give the object two of
// that name. The fade is raw JSON text, so numbers outside the range of an int can be tried too.
std::string withFade(const std::string& fade)
{
    auto text = projectText();
    const std::string standard = "\"sampleFadeOutMs\": 20";
    // The searched text must match projectText() to the letter; if it isn't found, replace()
    // throws std::out_of_range.
    return text.replace(text.find(standard), standard.size(), "\"sampleFadeOutMs\": " + fade);
}

// Runs only the validation, with no sound and no file, so the audio files named in the text need
// not exist. An accepted project gives an empty message.
std::string gateMessage(const std::string& text)
{
    rapidjson::Document document;
    // A typing error in a test's JSON gives a text that no case expects, so it fails accepted and
    // refused cases alike.
    if (parseJson(document, text).IsError())
        return "unparsable test text";
    return kovani::test::errorOf([&] { DrumImporter::validateProjectSettings(document); });
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    kovani::test::writeFile(path, text);
}

// Loads with neither a cancel callback nor a progress callback. Exceptions pass through to the
// caller, which the test of empty entries relies on.
std::shared_ptr<DrumImporter> load(const std::filesystem::path& path)
{
    auto sound = std::make_shared<DrumImporter>(false);
    double progress = 0.0;
    sound->loadProject(path, progress, nullptr, nullptr);
    return sound;
}

void writeKickTake(const std::filesystem::path& path, double rate = 44100.0)
{
    // The hits are placed at 0, 10000 and 20000, the same positions as the cuts in the project
    // that the rewriting test loads.
    kovani::test::writeWav(path, kovani::test::longTake(2, 30000, {{0, 0.8f}, {10000, 0.4f}, {20000, 0.2f}}), rate);
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted to be compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(SoundProjectFile, AnEmptySoundIsWrittenExactly)
{
    DrumImporter sound(false);
    EXPECT_EQ(sound.toProjectJson(), emptySoundText);
    // The saved text is filled in from the start, before anything has been written, so a new sound
    // has a state to be compared with.
    EXPECT_EQ(sound.savedProjectJson, emptySoundText);
}

// The first case is the unchanged project, which must pass; that ties the refusals of its variants
// to the one member they alter.
TEST(SoundProjectFile, TheGateRefusesEveryBadMemberWithItsMessage)
{
    struct Case
    {
        std::string text;
        std::string message; // empty: accepted
    };
    // Limits are tried from both sides, such as 128 and 129 for maxRoundRobins. 4294967296 is
    // 2^32, which would become an allowed 0 if it were cut to 32 bits, and 5.0 is refused although
    // it is whole. In the messages about members not found, the expected text has a backslash
    // before each quote.
    const std::vector<Case> cases{
        {projectText(), ""},
        {"[1, 2]", "The sound project must be a JSON object"},
        {R"({"transientAttack": 0.0})", "name"},
        {projectText(R"("printReport": 1)"), "printReport: must be a boolean"},
        {withFade("-1"), "sampleFadeOutMs: must be a positive integer"},
        {withFade("4294967295"), "sampleFadeOutMs: must be an int"},
        {withFade("2147483647"), ""},
        {projectText("", "[[]]"), "an individual-WAV track must contain at least one file"},
        {projectText("", R"(["a.wav", ["b.wav"]])"), "audioFiles cannot mix individual-WAV and long-WAV tracks"},
        {projectText("", R"([["a.wav"], "b.wav"])"), "audioFiles cannot mix individual-WAV and long-WAV tracks"},
        {projectText("", "[1]"), "long-WAV track entries must be filenames"},
        {projectText("", "[[1]]"), "individual-WAV track entries must be filenames"},
        // An empty name would name the project's own folder, or no path at all.
        {projectText("", R"([""])"), "audioFiles[0] is empty; it must name an audio file"},
        {projectText("", R"([["a.wav"], ["a.wav", ""]])"), "audioFiles[1][1] is empty; it must name an audio file"},
        {projectText("", R"({"a": 1})"), "audioFiles: must be an array"},
        {projectText(R"("maxRoundRobins": 129)"),
         "maxRoundRobins must be an integer from 0 to 128 (0 means unlimited)"},
        {projectText(R"("maxRoundRobins": -1)"), "maxRoundRobins must be an integer from 0 to 128 (0 means unlimited)"},
        {projectText(R"("maxRoundRobins": 5.0)"),
         "maxRoundRobins must be an integer from 0 to 128 (0 means unlimited)"},
        {projectText(R"("maxRoundRobins": 4294967296)"),
         "maxRoundRobins must be an integer from 0 to 128 (0 means unlimited)"},
        {projectText(R"("maxRoundRobins": 0)"), ""},
        {projectText(R"("maxRoundRobins": 128)"), ""},
        {projectText(R"("roundRobinGrouping": "loudness")"),
         "roundRobinGrouping must be peak, rms or peakNormalizedRms"},
        {projectText(R"("roundRobinGrouping": 1)"), "roundRobinGrouping must be peak, rms or peakNormalizedRms"},
        {projectText(R"("roundRobinGrouping": "peakNormalizedRms")"), ""},
        {projectText(R"("rmsWindowMs": 0)"), "rmsWindowMs must be an integer from 1 to 1000"},
        {projectText(R"("rmsWindowMs": 1001)"), "rmsWindowMs must be an integer from 1 to 1000"},
        {projectText(R"("rmsWindowMs": 1)"), ""},
        {projectText(R"("rmsWindowMs": 1000)"), ""},
        {projectText(R"("trackNames": ["a", "b"])", R"(["a.wav"])"),
         "trackNames must contain one name per audio layer"},
        {projectText(R"("trackNames": [])", R"(["a.wav"])"), "trackNames must contain one name per audio layer"},
        {projectText(R"("trackNames": ["a", 2])", R"(["a.wav", "b.wav"])"), "trackNames[1] must be a string"},
        {projectText(R"("mixerInputs": ["kick-in", null])"), "mixerInputs[1] must be a string"},
        {projectText(R"("pregains": [0.0, 1, "2"])"), "pregains[2] must be a number"},
        {projectText(R"("alternativeSampleDbRanges": [{"min": -3, "max": 0}, {"min": -6}])"),
         "alternativeSampleDbRanges[1] ->  \\\"max\\\" not found"},
        {projectText(R"("alternativeSampleDbRanges": [{"min": -3, "max": 0}, 4])"),
         "alternativeSampleDbRanges[1] must be an object"},
        {projectText(R"("cuts": [{"cut": 0}])"), "cuts[0] ->  \\\"active\\\" not found"},
        {projectText(R"("cuts": [{"cut": 0, "active": true}, {"active": true}])"), "cuts[1] ->  \\\"cut\\\" not found"},
        {projectText(R"("cuts": [{"cut": 0, "active": true}, {"cut": 5, "active": 1}])"),
         "cuts[1] ->  active: must be a boolean"},
        {projectText(R"("cuts": [{"cut": 0, "active": true}, {"cut": 5, "active": true, "rrShift": 0.5}])"),
         "cuts[1] ->  rrShift: must be an int"},
        {projectText(R"("cuts": [{"cut": 3000000000, "active": true}])"), "cuts[0] ->  cut: must be an int"},
        {projectText(R"("cuts": [{"cut": 0, "active": true, "rrShift": -2}])"), ""},
        {projectText(R"("transientMode": "snare")"), "transientMode not recognised, it must be either cymbal or drum"},
        {projectText(R"("transientMode": "cymbal")"), ""},
        {projectText(R"("fileExportType": "mp3")"), "fileExportType not recognised"},
        {projectText(R"("fileExportType": "flac24bit")"), ""},
    };
    for (const auto& c : cases)
    {
        const auto message = gateMessage(c.text);
        // Accepted cases need an exact comparison, because every text contains the empty string
        // and HasSubstr would let any message pass.
        if (c.message.empty())
            EXPECT_EQ(message, "") << c.text;
        else
            EXPECT_THAT(message, HasSubstr(c.message)) << c.text;
    }
}

TEST(SoundProjectFile, ClassifiesTheShapesOfAudioFiles)
{
    struct Case
    {
        const char* json;
        // 0 is an empty list, 1 a list of filenames (long WAVs) and 2 a list of lists (individual
        // WAVs).
        int shape;
    };
    for (const auto& c :
         {Case{"[]", 0}, Case{R"(["a.wav", "b.wav"])", 1}, Case{R"([["a.wav"], ["b.wav", "c.wav"]])", 2}})
    {
        // The array itself is the document here, not a project that holds it.
        rapidjson::Document document;
        parseJson(document, c.json);
        EXPECT_EQ(kitdocument::classifyAudioFiles(document), c.shape) << c.json;
    }
    // A value that is no array has no shape and throws instead of returning a number.
    rapidjson::Document notArray;
    parseJson(notArray, "\"a.wav\"");
    EXPECT_THROW(kitdocument::classifyAudioFiles(notArray), std::invalid_argument);
}

TEST(SoundProjectFile, ALoadedSoundIsRewrittenInTheWritersForm)
{
    TempFolder folder;
    writeKickTake(folder / "kick.wav");
    // Differs from the written form on purpose: other member order, an unknown member, whole
    // numbers where decimals are written, a cut without rrShift, and two mixer inputs and pregains
    // for a single track.
    writeText(folder / "Kick.k-studio", R"({
        "name": "Kick", "printReport": true, "fileExportType": "flac16bit", "extra": "kept",
        "transientMode": "drum", "audioFiles": ["kick.wav"], "trackNames": ["Kick In"],
        "mixerInputs": ["kick-in", "kick-out"], "pregains": [1.5, 2], "chokeTime": 0.25,
        "selfDampening": true, "transientAttack": 0.12345, "transientDuration": 0.5, "silenceDb": -60,
        "sampleFadeOutMs": 10, "separationDb": 3, "maxRoundRobins": 4, "roundRobinGrouping": "peakNormalizedRms",
        "rmsWindowMs": 25, "alternativeSampleDbRanges": [{"min": -10, "max": 0}],
        "cuts": [{"cut": 0, "active": true}, {"cut": 10000, "active": false, "rrShift": 1}, {"cut": 20000, "active": true}]
    })");

    auto sound = load(folder / "Kick.k-studio");
    // peakNormalizedRms loads as the same value as rms and is written back as rms. Its stored dB
    // ranges are dropped, whereas files that say rms keep theirs.
    EXPECT_EQ(sound->roundRobinGrouping, 1);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());
    EXPECT_EQ(sound->fileExportType, "flac16bit");
    EXPECT_EQ(sound->exportFolderName, "Kick");
    EXPECT_EQ(sound->projectFolder, folder.path().string());
    EXPECT_EQ(sound->trackBaseNames, std::vector<std::string>{"kick"});
    // The file's text is not what the writer would give, yet that difference alone doesn't count
    // as an unsaved change.
    EXPECT_FALSE(sound->hasUnsavedChanges());

    // Members the writer has no place for come first, in the file's order, then the rest in a
    // fixed order. 0.12345 is rounded to 0.123, -60 becomes -60.0, and absent ones such as
    // crossFading and maxChopLength get their defaults.
    EXPECT_EQ(sound->toProjectJson(), R"({
    "printReport": true,
    "fileExportType": "flac16bit",
    "extra": "kept",
    "transientMode": "drum",
    "name": "Kick",
    "audioFiles": [
        "kick.wav"
    ],
    "trackNames": [
        "Kick In"
    ],
    "mixerInputs": [
        "kick-in"
    ],
    "pregains": [
        1.5
    ],
    "chokeTime": 0.25,
    "selfDampening": true,
    "crossFading": false,
    "transientAttack": 0.123,
    "transientDuration": 0.5,
    "silenceDb": -60.0,
    "maxChopLength": 0.0,
    "sampleFadeOutMs": 10,
    "separationDb": 3.0,
    "maxRoundRobins": 4,
    "roundRobinGrouping": "rms",
    "rmsWindowMs": 25,
    "cuts": [
        {"cut":0,"active":true,"rrShift":0},
        {"cut":10000,"active":false,"rrShift":1},
        {"cut":20000,"active":true,"rrShift":0}
    ]
})");

    ASSERT_TRUE(sound->save());
    EXPECT_EQ(kovani::test::readFile(folder / "Kick.k-studio"), sound->toProjectJson());
    // The exact list shows that saving leaves no temporary file beside the project.
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"Kick.k-studio", "kick.wav"}));

    auto reloaded = load(folder / "Kick.k-studio");
    // The written form must be stable: loading it and writing it again changes nothing more, so
    // 0.123 stays 0.123.
    EXPECT_EQ(reloaded->toProjectJson(), sound->toProjectJson());
}

TEST(SoundProjectFile, UnsavedChangesFollowEveryWrittenSetting)
{
    TempFolder folder;
    writeText(folder / "s.k-studio", projectText());
    auto sound = load(folder / "s.k-studio");
    EXPECT_FALSE(sound->hasUnsavedChanges());
    // Without "roundRobinGrouping" a file means peak grouping.
    EXPECT_EQ(sound->roundRobinGrouping, 0);
    EXPECT_THAT(sound->toProjectJson(), HasSubstr(R"("roundRobinGrouping": "peak")"));
    EXPECT_THAT(sound->toProjectJson(), testing::Not(HasSubstr("trackNames")));

    // Each edit sets a value when on and puts back the loaded one when off, which is the value in
    // projectText() or the default of an absent member. A new edit must restore exactly that
    // value.
    const std::vector<std::function<void(DrumImporter&, bool)>> edits{
        [](DrumImporter& s, bool on) { s.silenceDb = on ? -60.0f : -85.0f; },
        [](DrumImporter& s, bool on) { s.name = on ? "Snare" : "Kick"; },
        [](DrumImporter& s, bool on) { s.maxRoundRobins = on ? 3 : 0; },
        [](DrumImporter& s, bool on) { s.crossFading = on; },
        [](DrumImporter& s, bool on) { s.rmsWindowMs = on ? 10 : 50; },
        [](DrumImporter& s, bool on)
        {
            // The ranges count as a change here because this sound groups by peak, and ranges are
            // written with that grouping.
            if (on)
                s.alternativeSampleDbRanges = {{-10.0f, 0.0f}};
            else
                s.alternativeSampleDbRanges.clear();
        },
    };
    for (std::size_t i = 0; i < edits.size(); ++i)
    {
        edits[i](*sound, true);
        EXPECT_TRUE(sound->hasUnsavedChanges()) << i;
        // Undoing the edit must clear the state again, so it has to follow the content and not
        // merely remember that something was touched. It also leaves the sound clean for the next
        // edit.
        edits[i](*sound, false);
        EXPECT_FALSE(sound->hasUnsavedChanges()) << i;
    }
}

TEST(SoundProjectFile, StoredDbRangesAreKeptForRmsAndPeakGrouping)
{
    TempFolder folder;
    writeText(folder / "s.k-studio",
              projectText(R"("roundRobinGrouping": "rms", "alternativeSampleDbRanges": [{"min": -10.5, "max": 0}])"));
    auto sound = load(folder / "s.k-studio");
    ASSERT_EQ(sound->alternativeSampleDbRanges.size(), 1u);
    // The pair holds the minimum first, then the maximum. -10.5 has an exact float value, so it
    // returns unrounded in the text below.
    EXPECT_FLOAT_EQ(sound->alternativeSampleDbRanges[0].first, -10.5f);
    EXPECT_THAT(sound->toProjectJson(),
                HasSubstr("\"alternativeSampleDbRanges\": [\n        {\"min\":-10.5,\"max\":0.0}\n    ],"));
    EXPECT_FALSE(sound->hasUnsavedChanges());
}

TEST(SoundProjectFile, ExtraMixerInputsAndPregainsAreDroppedAtTheNextSave)
{
    TempFolder folder;
    writeKickTake(folder / "kick.wav");
    writeText(folder / "s.k-studio",
              projectText(R"("mixerInputs": ["kick-in", "x"], "pregains": [1, 2, 3])", R"(["kick.wav"])"));
    // One track meets two mixer inputs and three pregains. The validation allows the surplus, and
    // only the first of each reaches the track and the written text.
    auto sound = load(folder / "s.k-studio");
    EXPECT_EQ(sound->tracks->front()->mixerInput, "kick-in");
    EXPECT_EQ(sound->tracks->front()->pregain, 1.0);
    EXPECT_THAT(sound->toProjectJson(), HasSubstr("\"pregains\": [\n        1.0\n    ],"));
}

TEST(SoundProjectFile, AudioPathsAreReadFromTheProjectFolderAndWrittenRelative)
{
    TempFolder folder;
    writeKickTake(folder / "takes" / "kick.wav");
    writeKickTake(folder / "elsewhere" / "room.wav");
    const auto absolute = (folder / "elsewhere" / "room.wav").string();
    // The absolute path goes into the JSON without escaping, so the temporary folder's path must
    // contain no quote or backslash.
    writeText(folder / "project" / "s.k-studio", projectText("", R"(["../takes/kick.wav", ")" + absolute + R"("])"));
    auto sound = load(folder / "project" / "s.k-studio");
    ASSERT_EQ(sound->tracks->size(), 2u);
    // Relative means relative to the project's folder, even for the entry given as an absolute
    // path, which is written with a leading "../" as well.
    EXPECT_THAT(
        sound->toProjectJson(),
        HasSubstr("\"audioFiles\": [\n        \"../takes/kick.wav\",\n        \"../elsewhere/room.wav\"\n    ],"));
}

TEST(SoundProjectFile, AnIndividualWavSoundKeepsItsLayoutAndHitFlags)
{
    TempFolder folder;
    // The files are 3500, 4000 and 4500 frames long, so the second hit of each track begins at
    // 3500, the key used for its chop below.
    for (const auto* track : {"snare", "room"})
        for (int i = 1; i <= 3; ++i)
            kovani::test::writeWav(folder / track / (std::string(track) + "_" + std::to_string(i) + ".wav"),
                                   kovani::test::decayingHit(1, 3000 + 500 * i, 0.9f / i, 100.0));

    auto sound = std::make_shared<DrumImporter>(false);
    sound->addTrack(kovani::test::fileUrls({folder / "snare" / "snare_1.wav", folder / "snare" / "snare_2.wav",
                                            folder / "snare" / "snare_3.wav"}),
                    DrumImporter::TrackImportMode::individualWavs, {});
    // Given in the order 3, 1, 2, but expected in the saved text as 1, 2, 3.
    sound->addTrack(kovani::test::fileUrls({folder / "room" / "room_3.wav", folder / "room" / "room_1.wav",
                                            folder / "room" / "room_2.wav"}),
                    DrumImporter::TrackImportMode::individualWavs, {});
    // Each track has chops of its own while the project stores a single list of cuts, so the flag
    // is set on both tracks to keep them in step.
    sound->tracks->front()->chops->at(3500)->active = false;
    sound->tracks->back()->chops->at(3500)->active = false;
    // No project was loaded, so both paths are set by hand: without a project path there is no
    // destination to save to, and the audio paths are written relative to the folder.
    sound->projectPath = (folder / "Snare.k-studio").string();
    sound->projectFolder = folder.path().string();
    ASSERT_TRUE(sound->save());

    const auto text = kovani::test::readFile(folder / "Snare.k-studio");
    EXPECT_THAT(text, HasSubstr(R"("audioFiles": [[
            "snare/snare_1.wav",
            "snare/snare_2.wav",
            "snare/snare_3.wav"
        ], [
            "room/room_1.wav",
            "room/room_2.wav",
            "room/room_3.wav"
        ]],)"));
    EXPECT_THAT(text, HasSubstr(R"({"cut":3500,"active":false,"rrShift":0})"));

    auto reloaded = load(folder / "Snare.k-studio");
    EXPECT_TRUE(reloaded->individualWav);
    // Checked on the last track, to show that the single list of cuts reaches more than the first
    // one.
    EXPECT_FALSE(reloaded->tracks->back()->chops->at(3500)->active);
    EXPECT_FALSE(reloaded->hasUnsavedChanges());
    EXPECT_EQ(reloaded->toProjectJson(), text);
}

TEST(SoundProjectFile, ProgressIsReportedPerAudioEntry)
{
    TempFolder folder;
    std::string files = "[";
    for (int i = 0; i < 4; ++i)
    {
        writeKickTake(folder / ("t" + std::to_string(i) + ".wav"));
        files += std::string(i ? ", " : "") + "\"t" + std::to_string(i) + ".wav\"";
    }
    writeText(folder / "four.k-studio", projectText("", files + "]"));
    writeText(folder / "none.k-studio", projectText());

    struct Case
    {
        const char* file;
        std::vector<double> reports;
        double progress;
    };
    // Loading the entries takes up the first 0.9: with four of them the steps are 0.9 * 1 / 4 =
    // 0.225, then 0.45, 0.675 and 0.9, and a final 1.0 ends the load. Without entries the callback
    // still gets 0.0 and 1.0, but the progress variable stays at 0.0.
    for (const auto& c :
         {Case{"four.k-studio", {0.0, 0.225, 0.45, 0.675, 0.9, 1.0}, 1.0}, Case{"none.k-studio", {0.0, 1.0}, 0.0}})
    {
        DrumImporter sound(false);
        // Starts at a value that is never reported, so the expected 0.0 must have been set by the
        // load.
        double progress = -1.0;
        std::vector<double> reports;
        sound.loadProject(folder / c.file, progress, nullptr, [&](double value) { reports.push_back(value); });
        ASSERT_EQ(reports.size(), c.reports.size()) << c.file;
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_NEAR(reports[i], c.reports[i], 1.0e-12) << c.file << " " << i;
        EXPECT_EQ(progress, c.progress);
    }
}

TEST(SoundProjectFile, LoadingCanBeCancelledAtEachPoint)
{
    TempFolder folder;
    writeKickTake(folder / "a.wav");
    writeKickTake(folder / "b.wav");
    writeText(folder / "s.k-studio", projectText("", R"(["a.wav", "b.wav"])"));
    // Polls: at the start, before each of the two entries, after the last one.
    for (int cancelAt = 1; cancelAt <= 4; ++cancelAt)
    {
        DrumImporter sound(false);
        double progress = 0.0;
        int polls = 0;
        try
        {
            // Answers true on one poll only, the one numbered cancelAt. A load that ignored it
            // would run on to its end and reach the failure below.
            sound.loadProject(
                folder / "s.k-studio", progress, [&] { return ++polls == cancelAt; }, nullptr);
            ADD_FAILURE() << "not cancelled at poll " << cancelAt;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Sound loading was cancelled");
        }
        // A higher count would mean that loading went on polling after it was told to stop; a
        // lower one, that it gave up early.
        EXPECT_EQ(polls, cancelAt);
    }
}

TEST(SoundProjectFile, LoadFailuresPassTheirMessages)
{
    TempFolder folder;
    writeText(folder / "bad.k-studio", "{ not json");
    writeText(folder / "missing.k-studio", projectText("", R"(["gone.wav"])"));
    // The first track has two files and the second has one. All three are written below, so the
    // uneven count is what fails and not a missing file.
    writeText(folder / "uneven.k-studio", projectText("", R"([["a1.wav", "a2.wav"], ["b1.wav"]])"));
    kovani::test::writeWav(folder / "a1.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    kovani::test::writeWav(folder / "a2.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    kovani::test::writeWav(folder / "b1.wav", kovani::test::decayingHit(1, 2000, 0.5f));

    struct Case
    {
        const char* file;
        std::string message;
    };
    // The first project is never written, so opening it fails. The others fail in turn at parsing,
    // at finding the audio and at matching the tracks.
    for (const auto& c :
         {Case{"nothing.k-studio", "can't open: "}, Case{"bad.k-studio", "error while parsing json file"},
          Case{"missing.k-studio", "gone.wav does not exist"},
          Case{"uneven.k-studio", "This track must have the same number of wavs as the previous one"}})
    {
        DrumImporter sound(false);
        double progress = 0.0;
        try
        {
            sound.loadProject(folder / c.file, progress, nullptr, nullptr);
            ADD_FAILURE() << c.file;
        }
        catch (const std::exception& error)
        {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.file;
        }
    }
}

// An empty entry would name the project's own folder; the sentence says which project holds it.
TEST(SoundProjectFile, AnEmptyAudioFileEntryNamesTheProjectFile)
{
    TempFolder folder;
    for (const std::string entries : {R"([""])", R"([["a.wav"], ["a.wav", ""]])"})
    {
        SCOPED_TRACE(entries);
        const auto project = folder / "empty-entry.k-studio";
        // No a.wav is written either, yet the message expected is about the empty name: entries
        // are validated before files are looked for.
        writeText(project, projectText("", entries));
        // A flat list gives the position as one index, a nested one as track and then file.
        const auto entry = entries == R"([""])" ? "audioFiles[0]" : "audioFiles[1][1]";
        // The whole sentence is compared here, while the validation test looks only for the part
        // about the entry.
        EXPECT_EQ(kovani::test::errorOf([&] { load(project); }),
                  fmt::format("The sound project {} cannot be loaded: {} is empty; it must name an audio file.",
                              project.string(), entry));
    }
}

TEST(SoundProjectFile, ASharedNameNeverLeavesTheProjectFolder)
{
    struct Case
    {
        std::string name;
        std::string folder;
    };
    // Slashes, backslashes and control characters turn into underscores, and dots stay, so
    // "../../evil" becomes one harmless component, ".._.._evil". Names that are empty or only "."
    // or ".." have nothing usable left and become "sound".
    const std::vector<Case> cases{
        {"Snare", "Snare"},
        {"Snare 1.5", "Snare 1.5"},
        {"../../evil", ".._.._evil"},
        {"/etc/cron.d", "_etc_cron.d"},
        {"..", "sound"},
        {".", "sound"},
        {"", "sound"},
        {"a\\b", "a_b"},
        {std::string("tab\there"), "tab_here"},
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        rapidjson::Document document;
        parseJson(document, projectText());
        // Set through the document so that the JSON writer escapes the tab and the backslash;
        // spliced in as raw text they would not parse as meant.
        document["name"].SetString(c.name.c_str(), document.GetAllocator());
        writeText(folder / "s.k-studio", jsonToString(document));
        auto sound = load(folder / "s.k-studio");
        // The name itself is kept as the file gives it; only the export folder's name is altered.
        EXPECT_EQ(sound->name, c.name);
        EXPECT_EQ(sound->exportFolderName, c.folder) << c.name;
    }
    // The limit is 255 bytes, not characters. In the check below, 254 letters and a two-byte
    // character make 256 bytes, and cutting at 255 would split that character, so the result falls
    // back to 254.
    EXPECT_EQ(safeFolderName(std::string(300, 'a')).size(), 255u);
    // A multi-byte character is not cut in half.
    EXPECT_EQ(safeFolderName(std::string(254, 'a') + "\xc3\xa9").size(), 254u);
}

TEST(SoundProjectFile, ASaveThatCannotWriteLeavesEverythingAsItWas)
{
    TempFolder folder;
    DrumImporter sound(false);
    // Makes the sound differ from its saved text, so that the check for unsaved changes at the end
    // means something.
    sound.name = "Edited";

    // Failures come back as the returned message and are not thrown.
    EXPECT_EQ(sound.writeProjectFile(), "The sound project has no destination filename");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    const auto before = sound.savedProjectJson;
    // The parent folder does not exist, and saving must not create it; the folder listing at the
    // end would show it.
    sound.projectPath = (folder / "missing" / "s.k-studio").string();
    EXPECT_EQ(sound.writeProjectFile(),
              juce::String("Could not create a temporary sound project beside ") + sound.projectPath);

    // A directory already stands where the project file should go, so it cannot be replaced by
    // one.
    std::filesystem::create_directories(folder / "dir.k-studio");
    sound.projectPath = (folder / "dir.k-studio").string();
    EXPECT_THAT(sound.writeProjectFile().toStdString(), HasSubstr("Could not create a temporary sound project beside"));
    // The saved text may move on only after a successful write; otherwise the edit would look
    // saved and could be lost.
    EXPECT_EQ(sound.savedProjectJson, before);
    EXPECT_TRUE(sound.hasUnsavedChanges());
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"dir.k-studio"});
}

TEST(SoundProjectFile, SaveReplacesTheFileAndReportsFailuresInABox)
{
    TempFolder folder;
    std::vector<std::string> titles;
    // The presenter is static and this one holds a reference to the local titles, so it must be
    // reset before the test returns.
    DrumImporter::errorBoxPresenter = [&](const std::string& title, const std::string&)
    {
        titles.push_back(title);
        return std::shared_ptr<void>();
    };

    auto sound = std::make_shared<DrumImporter>(true);
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);
    // The old content is no JSON, which shows that a save replaces the file without needing to
    // understand it.
    writeText(folder / "s.k-studio", "old content");
    sound->projectPath = (folder / "s.k-studio").string();
    sound->name = "New";
    EXPECT_TRUE(sound->hasUnsavedChanges());
    EXPECT_TRUE(sound->save());
    EXPECT_FALSE(sound->hasUnsavedChanges());
    EXPECT_EQ(kovani::test::readFile(folder / "s.k-studio"), sound->toProjectJson());
    // Listeners are not told during save() itself; the pending notifications have to be delivered
    // before the events are checked.
    kovani::test::deliverPendingNotifications();
    EXPECT_EQ(listener.events, std::vector<std::string>{"info"});

    sound->projectPath = (folder / "nowhere" / "Kick.k-studio").string();
    EXPECT_FALSE(sound->save());
    // The title gives the filename without its folder. A single entry also shows that the earlier,
    // successful save opened no box.
    EXPECT_EQ(titles, std::vector<std::string>{"Cannot save: Kick.k-studio"});
    // The listener was declared after the sound and is destroyed before it, so it is taken off
    // first, leaving no pointer to it in the sound.
    sound->removeListener(&listener);
    DrumImporter::errorBoxPresenter = nullptr;
}
