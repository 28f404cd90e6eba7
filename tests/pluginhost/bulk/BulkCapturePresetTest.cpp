/*
 * Checks the JSON form of a bulk capture preset by serialising configurations, writing the text
 * into a temporary folder and reading it back through BulkCapturePresetStore. Most refusal cases
 * start from one rich configuration and swap a single fragment of its text, so the result can be
 * put down to that fragment. They therefore depend on the exact spacing and number format that the
 * writer produces. Failures are compared as the text errorOf returns, where an empty string means
 * that the call succeeded.
 */
#include "pluginhost/bulk/BulkCapturePresetStore.h"
#include "pluginhost/bulk/BulkFixtures.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace kovani::pluginhost;
using kovani::test::errorOf;
using kovani::test::fileAt;
using kovani::test::TempFolder;
using kovani::test::validConfiguration;

namespace
{
std::string presetText(const BulkCaptureConfiguration& configuration)
{
    return BulkCapturePresetStore::serialisePreset(configuration).toStdString();
}

// Only the first occurrence is swapped, so a caller has to pick a fragment whose first match is
// the intended one. A fragment that is not found fails the test, which shows when the writer's
// format has moved away from the fragments used here.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE records a failure but carries on, and std::string::replace throws when given npos
    // as a position, so the swap needs its own guard.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Each call uses the same file name, which is why the truncated case can look for "preset.json: "
// in its error.
BulkCaptureConfiguration readText(const TempFolder& folder, const std::string& text)
{
    const auto path = folder / "preset.json";
    kovani::test::writeFile(path, text);
    return BulkCapturePresetStore::readPreset(fileAt(path));
}

std::string readError(const TempFolder& folder, const std::string& text)
{
    return errorOf([&] { readText(folder, text); });
}

// Gives three rows: the Kick of validConfiguration and two Hat rows in group g1, the second of
// them disabled. The step size 5, the 2 passes, the -72.5 threshold and the chosen modes appear
// literally in the fragments replaced further down, so changing one here means changing those too.
BulkCaptureConfiguration richConfiguration()
{
    auto configuration = validConfiguration();
    configuration.name = juce::String::fromUTF8("Kit \xf0\x9f\xa5\x81 one");
    configuration.controllerStepSize = 5;
    configuration.mapping.outputs[0].channelMode = 2;
    // The padding is deliberate input: the round trip expects the name back as "Main".
    configuration.mapping.outputs[0].trackName = "  Main  ";
    configuration.settings.passes = 2;
    configuration.settings.activityThresholdDb = -72.5f;
    configuration.settings.processingMode = CaptureProcessingMode::pacedRealtime;
    configuration.settings.similaritySettings.comparisonMode = SampleSimilaritySettings::allChannels;
    configuration.settings.removeDuplicates = false;
    BulkCaptureInstrument hat;
    hat.name = "Hat";
    hat.midiNote = 46;
    hat.controllerValue = 0;
    hat.articulation = "Open";
    hat.mappingGroup = "g1";
    hat.mappingGroupName = "Hi-Hat";
    configuration.instruments.push_back(hat);
    // push_back stored a copy, so changing hat here leaves the row already added at controller
    // value 0 and enabled.
    hat.controllerValue = 127;
    hat.enabled = false;
    configuration.instruments.push_back(hat);
    return configuration;
}
} // namespace

TEST(BulkCapturePreset, RoundTripKeepsTheConfiguration)
{
    TempFolder folder;
    auto original = richConfiguration();
    // These five values are set so that their loss can be seen. The rate returns as 44100, the
    // controller value and the detection results return unset, and a group name on a row without a
    // group returns empty.
    original.settings.sampleRate = 96000.0;
    original.settings.controllerValue = 5;
    original.mapping.outputs[0].normalisedDifference = 0.25;
    original.mapping.outputs[0].detectedMode = 2;
    original.instruments[0].mappingGroupName = "ignored without a group";

    const auto back = readText(folder, presetText(original));
    EXPECT_EQ(back.name, original.name); // the emoji survives as one code point
    EXPECT_EQ(back.controllerStepSize, 5);
    EXPECT_EQ(back.instruments.size(), 3u);
    EXPECT_EQ(back.instruments[0].mappingGroupName, "");
    EXPECT_EQ(back.instruments[1], original.instruments[1]);
    EXPECT_EQ(back.instruments[2], original.instruments[2]);
    EXPECT_EQ(back.settings.sampleRate, 44100.0);
    EXPECT_FALSE(back.settings.controllerValue.has_value());
    EXPECT_EQ(back.settings.passes, 2);
    EXPECT_EQ(back.settings.activityThresholdDb, -72.5f);
    EXPECT_EQ(back.settings.processingMode, CaptureProcessingMode::pacedRealtime);
    EXPECT_EQ(back.settings.similaritySettings.comparisonMode, SampleSimilaritySettings::allChannels);
    EXPECT_FALSE(back.settings.removeDuplicates);
    EXPECT_EQ(back.settings.similaritySettings.minimumCorrelation, 0.999);
    const auto& bus = back.mapping.outputs.at(0);
    EXPECT_EQ(bus.trackName, "Main");
    EXPECT_EQ(bus.channelMode, 2);
    EXPECT_EQ(bus.detectedMode, 0);
    EXPECT_FALSE(bus.normalisedDifference.has_value());
    EXPECT_EQ(back.mapping.identity.uniqueId, 7);
    EXPECT_EQ(back.mapping.identity.manufacturer, "Maker");

    // A second save writes the same text.
    EXPECT_EQ(presetText(back), presetText(readText(folder, presetText(back))));
}

TEST(BulkCapturePreset, BothFileVersionsAndEveryRefusal)
{
    TempFolder folder;
    const auto text = presetText(richConfiguration());
    const std::string prefix = "Invalid bulk capture preset: ";
    struct Case
    {
        const char* what;
        std::string text;
        std::string expected; // detail; empty means the file reads
    };
    // The preset's own version is 2 and the one inside the mapping is 1, so each search reaches
    // the right field. If the two numbers were ever equal, the first match would be taken for
    // both.
    const auto v1 = replaced(text, "\"schemaVersion\": 2", "\"schemaVersion\": 1");
    // The trailing comma is part of the fragment, so the JSON stays well formed once the property
    // is gone.
    const auto withoutController = [](std::string t) { return replaced(t, "\"controllerNumber\": 4,", ""); };
    // The large pass counts are chosen to wrap: 18446744073709551619 is 2^64 + 3 and 4294967298 is
    // 2^32 + 2, so narrowing without a range check would give 3 and 2, ordinary looking counts. In
    // the same way -1e39 fits a double but not a float, whose limit is about 3.4e38.
    const std::vector<Case> cases{
        {"version 2", text, ""},
        {"version 1", v1, ""},
        {"version 1 without controllerNumber", withoutController(v1), ""},
        {"version 2 without controllerNumber", withoutController(text), "missing property 'controllerNumber'"},
        {"version 3", replaced(text, "\"schemaVersion\": 2", "\"schemaVersion\": 3"),
         "unsupported preset format or schemaVersion"},
        {"format in capitals", replaced(text, "\"kovani-bulk-capture\"", "\"KOVANI-BULK-CAPTURE\""),
         "unsupported preset format or schemaVersion"},
        {"root array", "[" + text + "]", "expected a JSON object"},
        {"passes 2.0", replaced(text, "\"passes\": 2", "\"passes\": 2.0"), "'passes' must be an integer"},
        {"passes past 64 bits", replaced(text, "\"passes\": 2", "\"passes\": 18446744073709551619"),
         "'passes' is outside the integer range"},
        {"passes past 32 bits", replaced(text, "\"passes\": 2", "\"passes\": 4294967298"),
         "'passes' is outside the integer range"},
        {"sampleRate integer", replaced(text, "\"sampleRate\": 44100.0", "\"sampleRate\": 48000"), ""},
        {"sampleRate 0", replaced(text, "\"sampleRate\": 44100.0", "\"sampleRate\": 0"),
         "Invalid automatic sampling settings: "},
        {"threshold past float", replaced(text, "\"activityThresholdDb\": -72.5", "\"activityThresholdDb\": -1e39"),
         "'activityThresholdDb' exceeds the floating-point range"},
        {"channelMode STEREO", replaced(text, "\"stereo\"", "\"STEREO\""), ""},
        {"channelMode Automatic", replaced(text, "\"stereo\"", "\"Automatic\""), ""},
        {"channelMode left", replaced(text, "\"stereo\"", "\"left\""),
         "output channelMode must be auto, mono, or stereo"},
        {"processingMode Offline", replaced(text, "\"paced-realtime\"", "\"Offline\""),
         "processingMode must be offline or paced-realtime"},
        {"comparisonMode", replaced(text, "\"all-channels\"", "\"both\""),
         "comparisonMode must be single-channel or all-channels"},
        {"controllerStepSize null", replaced(text, "\"controllerStepSize\": 5", "\"controllerStepSize\": null"),
         "'controllerStepSize' must be an integer"},
        {"name not a string", replaced(text, "\"name\": \"Kit", "\"name\": 3, \"x\": \"Kit"),
         "'name' must be a string"},
        {"mapping version 2", replaced(text, "\"schemaVersion\": 1", "\"schemaVersion\": 2"),
         "The output mapping version is not supported."},
        {"truncated", text.substr(0, text.size() / 2), "preset.json: "},
        {"deep nesting", std::string(200000, '['), "nests deeper"},
        {"not UTF-8", replaced(text, "Kit ", "Kit \xff"), "not valid UTF-8"},
    };
    for (const auto& c : cases)
    {
        const auto error = readError(folder, c.text);
        if (c.expected.empty())
            EXPECT_EQ(error, "") << c.what;
        else
        {
            // The prefix and the detail are checked separately, so other text, such as the file
            // name, may stand between them.
            EXPECT_TRUE(error.starts_with(prefix)) << c.what << ": " << error;
            EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        }
    }

    EXPECT_EQ(readText(folder, withoutController(v1)).settings.controllerNumber, 4);
    // A missing step size falls back to 10, whereas the null in the table above is refused.
    EXPECT_EQ(readText(folder, replaced(text, "\"controllerStepSize\": 5,", "")).controllerStepSize, 10);
    // A valid rate in the file is accepted but not used: 96000 still gives 44100.
    EXPECT_EQ(readText(folder, replaced(text, "\"sampleRate\": 44100.0", "\"sampleRate\": 96000")).settings.sampleRate,
              44100.0);
    // Applied twice below because both Hat rows carry the property and one call removes only the
    // first. The group name then falls back to the row's own name, "Hat", while the ungrouped Kick
    // row keeps an empty one.
    const auto withoutName = [](std::string t) { return replaced(t, "\"mappingGroupName\": \"Hi-Hat\",", ""); };
    const auto groupWithoutName = readText(folder, withoutName(withoutName(text)));
    EXPECT_EQ(groupWithoutName.instruments[1].mappingGroupName, "Hat");
    EXPECT_EQ(groupWithoutName.instruments[0].mappingGroupName, "");
}

TEST(BulkCapturePreset, ReaderRefusesWhatIsNotARegularFile)
{
    TempFolder folder;
    const auto missing = folder / "missing.json";
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(missing)); }),
              "Invalid bulk capture preset: file does not exist: " + missing.string());
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(folder.path())); }),
              "Invalid bulk capture preset: file does not exist: " + folder.path().string());

    const auto fifo = folder / "fifo.json";
    // Nothing opens the writing end, so a reader that used a blocking open would hang here instead
    // of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(fifo)); }).find("not a regular file"),
              std::string::npos); // returns at once: opened without blocking

    const auto huge = folder / "huge.json";
    {
        // The inner scope closes the stream before the file is resized.
        std::ofstream out(huge);
    }
    // The size is 2147483648 bytes, one more than a signed 32-bit integer holds. The shift is done
    // in uintmax_t because an int could not hold the result.
    std::filesystem::resize_file(huge, std::uintmax_t{2} << 30); // sparse
    EXPECT_NE(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(huge)); }).find("larger than"),
              std::string::npos);
}

// A preset the reader would refuse for its size is not written either; one just
// below the size is written and read back.
TEST(BulkCapturePreset, WriterRefusesAPresetLargerThanAReaderTakes)
{
    const auto withRows = [](std::size_t rows)
    {
        auto configuration = validConfiguration();
        auto row = configuration.instruments.front();
        row.articulation = juce::String::repeatedString("x", 10000);
        configuration.instruments.assign(rows, row);
        return configuration;
    };
    // Estimates the row count at the limit. With a limit of 16777216 bytes it gives 1661: 200 rows
    // more hold over 18.6 million characters of articulation alone, while 50 rows fewer leave
    // about 400 bytes a row for everything else.
    const auto rowsBelow = maxPresetBytes / 10100;
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::serialisePreset(withRows(rowsBelow + 200)); }),
              "Invalid bulk capture preset: the preset would be larger than 16 MB");

    TempFolder folder;
    const auto text = presetText(withRows(rowsBelow - 50));
    ASSERT_LE(text.size(), maxPresetBytes);
    EXPECT_EQ(readText(folder, text).instruments.size(), rowsBelow - 50);
}

TEST(BulkCapturePreset, WriterRefusesAnInvalidConfiguration)
{
    auto configuration = validConfiguration();
    // A name made of a space counts as missing, and the writer refuses it before returning any
    // text.
    configuration.name = " ";
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::serialisePreset(configuration); }),
              "Invalid bulk capture preset: The bulk capture configuration needs a name.");
}
