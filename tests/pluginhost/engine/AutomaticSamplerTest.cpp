/*
 * Tests the path from captured plug-in audio to 24-bit WAV files on disk. Synthetic hits are
 * wrapped as output buses and capture results, then handed to a sampler in schedule order, index 0
 * upwards. The sampler writes into a hidden working folder beside the destination, and finish()
 * compares the captures, writes a JSON report and moves the folder into place. Other tests cover
 * the WAV writer, folder naming, the refusals, the analysis memory limit and the clean-up of a
 * sweep that never finishes. Each test that writes files does so under its own temporary folder.
 */
#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/CapturedWav.h"
#include "SamplingFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

#include <cmath>
#include "support/Errors.h"

using namespace kovani;
using namespace kovani::pluginhost;

namespace
{
using kovani::test::errorOf;
using kovani::test::rate;
using kovani::test::readWav;

// A decaying sine of `seconds` on every channel; right = `rightGain` × left.
juce::AudioBuffer<float> hit(int channels, int length, float level, double frequency, float rightGain = 1.0f,
                             int start = 0)
{
    // `length` and `start` are in samples. Everything before `start` stays at zero because of the
    // clear, which gives a late onset.
    juce::AudioBuffer<float> audio(channels, length);
    audio.clear();
    for (int t = start; t < length; ++t)
    {
        // Age counts from the onset, so phase and decay both begin there and the first sample is
        // zero. The level falls by a factor of e every 400 samples: 4000 samples after the onset
        // it is about 87 dB down, so a hit of that length ends close to silence.
        const auto age = t - start;
        const auto value =
            level * std::exp(-age / 400.0f) * static_cast<float>(std::sin(6.2831853 * frequency * age / rate));
        // Only channel 1 gets the gain. With the default of 1 both channels are identical, which
        // is how a test makes a stereo bus that measures as mono.
        for (int c = 0; c < channels; ++c)
            audio.setSample(c, t, c == 1 ? rightGain * value : value);
    }
    return audio;
}

CapturedOutputBus bus(int index, juce::AudioBuffer<float> audio, const juce::String& name = {})
{
    CapturedOutputBus result;
    result.busIndex = index;
    result.name = name;
    // The layout is read from the audio before the audio is moved away on the next line; swapping
    // the two would read a moved-from buffer.
    result.layout = juce::AudioChannelSet::canonicalChannelSet(audio.getNumChannels());
    result.audio = std::move(audio);
    return result;
}

CaptureResult capture(std::vector<CapturedOutputBus> buses, int latency = 0)
{
    CaptureResult result;
    result.sampleRate = rate;
    // The length comes from the first bus, so callers give all buses of one capture the same
    // length. It must be read before the vector is moved below; an empty vector gives zero.
    result.sampleCount = buses.empty() ? 0 : buses[0].audio.getNumSamples();
    result.latencySamples = latency;
    result.outputBuses = std::move(buses);
    return result;
}

// The sweep expects (highest - lowest + 1) × passes captures: smallSweep(4, 1) needs four, and so
// does smallSweep(2, 1, 2). Adding fewer makes finish() refuse.
AutomaticSamplingSettings smallSweep(int highest, int lowest, int passes = 1)
{
    AutomaticSamplingSettings settings;
    settings.sampleRate = rate;
    settings.highestVelocity = highest;
    settings.lowestVelocity = lowest;
    settings.passes = passes;
    settings.noteLengthSeconds = 0.1;
    settings.maximumCaptureSeconds = 1.0;
    // The comparison window is cut to a twentieth of a second so that hits of a few thousand
    // samples are enough to compare. The lag has to stay within the window, or the settings are
    // refused.
    settings.similaritySettings.windowSeconds = 0.05;
    settings.similaritySettings.maxLagSeconds = 0.001;
    settings.similaritySettings.minimumWindowSeconds = 0.01;
    return settings;
}

juce::File folderOf(const test::TempFolder& temp)
{
    return juce::File(temp.path().string());
}

// Makes an enabled row for a stereo source. Tests that feed a mono bus set sourceChannelCount to 1
// afterwards so that the row agrees with the audio.
OutputBusMapping row(int busIndex, const juce::String& track, bool reference = false, int mode = 0)
{
    OutputBusMapping mapping;
    mapping.busIndex = busIndex;
    mapping.enabled = true;
    mapping.trackName = track;
    mapping.roundRobinReference = reference;
    mapping.channelMode = mode;
    mapping.sourceChannelCount = 2;
    return mapping;
}
} // namespace

TEST(CapturedWav, NamesAndTwentyFourBitFilesReadBack)
{
    const juce::File folder("/tmp/x");
    // The number is the capture index plus one and both fields are padded to three digits. Index
    // 999 gives 1000, so the padding is a minimum width and longer numbers are not cut.
    EXPECT_EQ(capturedWavFileName(folder, 0, 127).getFileName(), "001-v127.wav");
    EXPECT_EQ(capturedWavFileName(folder, 11, 64).getFileName(), "012-v064.wav");
    EXPECT_EQ(capturedWavFileName(folder, 12, 5).getFileName(), "013-v005.wav");
    EXPECT_EQ(capturedWavFileName(folder, 999, 9).getFileName(), "1000-v009.wav");

    test::TempFolder temp;
    const auto file = folderOf(temp).getChildFile("a.wav");
    const auto audio = hit(2, 1000, 0.5f, 440.0, 0.25f);
    // Writes 500 samples starting at sample 100, so sample 10 of the file must equal sample 110 of
    // the buffer.
    writeCapturedWav(file, audio, 100, 500, rate);
    const auto info = readWav(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bits, 24);
    EXPECT_EQ(info.length, 500);
    EXPECT_EQ(info.sampleRate, rate);
    // One step of a 24-bit sample is about 1.2e-7, so this tolerance allows for rounding but not
    // for a 16-bit round trip.
    EXPECT_NEAR(info.audio.getSample(1, 10), audio.getSample(1, 110), 1e-6);

    // An existing name is refused and left as it was, rather than appended to.
    const auto before = file.getSize();
    // Only the start of the message is compared, up to the bracket, because the reason inside it
    // comes from the system.
    const auto error = errorOf([&] { writeCapturedWav(file, audio, 0, 1000, rate); });
    EXPECT_TRUE(juce::String(error).startsWith("Could not create captured WAV: " + file.getFullPathName() + " ("))
        << error;
    EXPECT_EQ(file.getSize(), before);
    EXPECT_EQ(readWav(file).length, 500);

    // The writer does not make missing parent folders; it reports that the file could not be
    // created.
    const auto missing = folderOf(temp).getChildFile("no/such/folder/b.wav");
    EXPECT_TRUE(juce::String(errorOf([&] { writeCapturedWav(missing, audio, 0, 10, rate); }))
                    .startsWith("Could not create captured WAV: "));
}

// A file system that takes only part of a write, then refuses the rest (here a file size
// limit; a full disk does the same): the error names the system's reason.
TEST(CapturedWav, AFailedWriteSaysWhy)
{
    test::TempFolder temp;
    const auto file = folderOf(temp).getChildFile("a.wav");
    rlimit earlier{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &earlier), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write call fails with EFBIG instead, and that is the error under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = earlier;
    // Only the soft limit is lowered, since an ordinary process may raise that again up to the
    // untouched hard limit. The audio needs 48000 × 2 channels × 3 bytes = 288000 bytes, far above
    // 20000, so the write must break off part way.
    small.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = errorOf([&] { writeCapturedWav(file, hit(2, 48000, 0.5f, 440.0, 0.25f), 0, 48000, rate); });
    ::setrlimit(RLIMIT_FSIZE, &earlier);
    // The limit and the signal handler belong to the whole process, so both go back before
    // anything is checked; otherwise later tests would run under them.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(error, "Could not write captured WAV: " + file.getFullPathName().toStdString() + " (" +
                         std::strerror(EFBIG) + ")");
}

TEST(CaptureFolderNames, SanitisedTrackNames)
{
    // Separators and wildcards become dashes, and spaces at the ends and trailing dots go. Windows
    // device names get an underscore in any letter case and even with an extension, while COM10 is
    // not such a name and stays. A name with nothing left, such as three dots, becomes the
    // fallback.
    const std::vector<std::pair<juce::String, juce::String>> cases = {
        {"  Snare Top / Rim  ", "Snare Top - Rim"},
        {"con", "_con"},
        {"COM1", "_COM1"},
        {"COM10", "COM10"},
        {"lpt3.txt", "_lpt3.txt"},
        {"...", "Fallback"},
        {"a:b*c?", "a-b-c-"},
        {"name. . ", "name"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(sanitiseCaptureFileName(name, "Fallback", 48), expected) << name;
    // With the fallback empty as well, a fixed word still gives a usable name.
    EXPECT_EQ(sanitiseCaptureFileName("", "", 48), "Sound");
    // Cut at whole characters within the byte limit.
    const auto cut = sanitiseCaptureFileName(juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xa9\xc3\xa9")), "F", 5);
    // Each of the three characters takes two bytes in UTF-8. The limit of 5 has room for two of
    // them, 4 bytes, and the odd byte left over is not filled with half a character.
    EXPECT_EQ(cut, juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xa9")));

    test::TempFolder temp;
    const auto parent = folderOf(temp);
    const auto longName = juce::String::repeatedString("x", 60);
    const auto first = reserveUniqueCaptureDirectory(parent, longName);
    EXPECT_EQ(first.getFileName().length(), 48);
    const auto second = reserveUniqueCaptureDirectory(parent, longName);
    // The suffix counts towards the 48 characters, so the name is shortened to make room: 46 + 2
    // for "-2", and 45 + 3 for "-10" below. Adding the suffix without cutting would pass the
    // limit.
    EXPECT_EQ(second.getFileName(), juce::String::repeatedString("x", 46) + "-2");
    for (int i = 3; i <= 10; ++i)
        reserveUniqueCaptureDirectory(parent, longName);
    EXPECT_TRUE(parent.getChildFile(juce::String::repeatedString("x", 45) + "-10").isDirectory());
}

// Follows a whole sweep of four captures on two buses, one of which starts to sound late, and
// checks the folders, the returned result and the report against each other.
TEST(AutomaticPluginSampler, FilesEveryBusFromItsFirstSoundAndFinishesIntoTheDestination)
{
    test::TempFolder temp;
    const auto destination = folderOf(temp).getChildFile("sweep");
    PluginOutputMapping mapping;
    mapping.identity.name = "Synth";
    mapping.outputs = {row(0, " Kick In ", true), row(1, "Snare Top / Rim")};
    mapping.outputs[1].sourceChannelCount = 1;
    auto settings = smallSweep(4, 1);
    // Duplicate removal is off so that all four captures are kept, whatever the comparison finds.
    settings.removeDuplicates = false;
    auto sampler = std::make_shared<AutomaticPluginSampler>(destination, mapping, nullptr, settings);
    const auto working = sampler->getWorkingDirectory();
    EXPECT_EQ(working.getFileName(), ".capture-tmp");
    // The destination must not appear before finish(), so that a half-done sweep is never taken
    // for a complete one.
    EXPECT_FALSE(destination.exists());

    const int length = 8000;
    for (int i = 0; i < 4; ++i)
    {
        // Levels run 0.8, 0.6, 0.4, 0.2 as the velocity falls from 4 to 1.
        const float level = 0.2f * static_cast<float>(4 - i);
        // Bus 1 stays silent until capture 2.
        auto second = i < 2 ? juce::AudioBuffer<float>(1, length) : hit(1, length, level, 300.0 + 50 * i);
        // A JUCE buffer made with a size holds undefined samples, so the silent one has to be
        // cleared explicitly.
        if (i < 2)
            second.clear();
        sampler->addCaptureResult(
            static_cast<size_t>(i),
            capture({bus(0, hit(2, length, level, 200.0 + 40 * i, 0.5f), "Main"), bus(1, std::move(second))}));
        if (i == 0)
        {
            // A bus gets its folder only once it sounds; until then there is nothing on disk for
            // it.
            EXPECT_FALSE(working.getChildFile("02-Snare_Top_-_Rim").exists());
        }
    }
    const auto result = sampler->finish();
    EXPECT_FALSE(working.exists());
    ASSERT_TRUE(destination.isDirectory());
    // The result names the final folder, and the file paths below lie inside it too, although the
    // files were written in the working folder.
    EXPECT_EQ(result.outputDirectory, destination);
    EXPECT_EQ(result.captureVelocities, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(result.retainedCaptureIndices, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(result.outputs.size(), 2u);
    // The track name is only trimmed for display, while the file label also has its spaces turned
    // into underscores. The label is what the folder name uses.
    EXPECT_EQ(result.outputs[0].trackName, "Kick In");
    EXPECT_EQ(result.outputs[0].fileLabel, "Kick_In");
    EXPECT_EQ(result.outputs[0].detectedMode, 2);
    EXPECT_EQ(result.outputs[1].fileLabel, "Snare_Top_-_Rim");
    EXPECT_EQ(result.outputs[0].files[0], destination.getChildFile("01-Kick_In").getChildFile("001-v004.wav"));
    for (const auto& output : result.outputs)
        for (const auto& file : output.files)
        {
            const auto info = readWav(file);
            EXPECT_EQ(info.bits, 24) << file.getFullPathName();
            EXPECT_GT(info.length, 0);
        }
    // The backfilled files are silent and as long as their capture's kept span.
    const auto kick = readWav(result.outputs[0].files[0]);
    const auto backfill = readWav(result.outputs[1].files[0]);
    EXPECT_EQ(backfill.length, kick.length);
    EXPECT_EQ(backfill.channels, 1);
    EXPECT_EQ(backfill.audio.getMagnitude(0, 0, static_cast<int>(backfill.length)), 0.0f);
    EXPECT_LT(kick.length, length); // trimmed at the end of the tail

    // After a successful finish the sampler is spent, and a second call reports that instead of
    // moving or writing anything again.
    EXPECT_EQ(errorOf([&] { sampler->finish(); }), "Automatic sampling sweep was already finished");
    sampler.reset();
    EXPECT_TRUE(destination.isDirectory()); // a committed sweep stays

    // The report is in the destination.
    const auto report = juce::JSON::parse(destination.getChildFile("sample-similarity.json"));
    ASSERT_TRUE(report.isObject());
    EXPECT_EQ(static_cast<int>(report["schemaVersion"]), 4);
    EXPECT_EQ(static_cast<int>(report["captureCount"]), 4);
    EXPECT_FALSE(static_cast<bool>(report["duplicateRemovalEnabled"]));
    EXPECT_EQ(report["removedDuplicateCaptureIndices"].size(), 0);
    // Fails only if the member is there without a value, which is how JUCE reads a JSON null.
    // Leaving the member out or giving it a value both pass.
    EXPECT_FALSE(report.hasProperty("comparisonChannel") && report["comparisonChannel"].isVoid());
    // The reference points into the array held by `report`, so `report` has to outlive it.
    const auto& captures = *report["captures"].getArray();
    ASSERT_EQ(captures.size(), 4);
    EXPECT_EQ(static_cast<int>(captures[2]["velocity"]), 2);
    EXPECT_EQ(static_cast<int>(captures[2]["pass"]), 1);
    const auto& buses = *report["outputBuses"].getArray();
    ASSERT_EQ(buses.size(), 2);
    EXPECT_EQ(buses[1]["velocityFiles"].size(), 4);
    // Report paths are relative to the destination and use forward slashes, so they still hold if
    // the folder is moved.
    EXPECT_EQ(buses[1]["velocityFiles"][0].toString(), "02-Snare_Top_-_Rim/001-v004.wav");
    const auto text = destination.getChildFile("sample-similarity.json").loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    // Once every CR LF pair is taken out, a remaining LF would mean that line endings are mixed.
    EXPECT_FALSE(text.replace("\r\n", "").contains("\n"));
    // Members in their order.
    EXPECT_LT(text.indexOf("\"schemaVersion\""), text.indexOf("\"analysis\""));
    EXPECT_LT(text.indexOf("\"settings\""), text.indexOf("\"plugin\""));
    EXPECT_LT(text.indexOf("\"outputBuses\""), text.indexOf("\"matches\""));
}

TEST(AutomaticPluginSampler, StereoBusThatAlwaysMeasuresMonoIsRewrittenMono)
{
    test::TempFolder temp;
    const auto destination = folderOf(temp).getChildFile("mono");
    auto settings = smallSweep(2, 1, 2);
    // Keeping every capture gives four files per bus, which the access to files[3] below relies
    // on.
    settings.removeDuplicates = false;
    auto sampler = std::make_shared<AutomaticPluginSampler>(destination, PluginOutputMapping{}, nullptr, settings);
    for (int i = 0; i < 4; ++i)
        sampler->addCaptureResult(static_cast<size_t>(i), capture({bus(0, hit(2, 4000, 0.5f, 200.0 + 30 * i)),
                                                                   bus(1, hit(2, 4000, 0.5f, 200.0 + 30 * i, 0.3f))}));
    const auto result = sampler->finish();
    ASSERT_EQ(result.outputs.size(), 2u);
    // With neither a mapping row nor a name from the plug-in, the bus is named after its index
    // plus one.
    EXPECT_EQ(result.outputs[0].pluginBusName, "Output 1");
    EXPECT_EQ(result.outputs[0].storedLayout, juce::AudioChannelSet::mono());
    // The last file is checked because the reduction to mono has to reach every capture of the
    // bus, and the rewrite must keep 24 bits.
    EXPECT_EQ(readWav(result.outputs[0].files[3]).channels, 1);
    EXPECT_EQ(readWav(result.outputs[0].files[3]).bits, 24);
    EXPECT_EQ(result.outputs[1].storedLayout, juce::AudioChannelSet::stereo());
    EXPECT_EQ(readWav(result.outputs[1].files[0]).channels, 2);
    const auto report = juce::JSON::parse(destination.getChildFile("sample-similarity.json"));
    // The report keeps both counts, so a reader can tell a bus reduced to mono from one that was
    // mono at the source.
    EXPECT_EQ(static_cast<int>(report["outputBuses"][0]["sourceChannels"]), 2);
    EXPECT_EQ(static_cast<int>(report["outputBuses"][0]["storedChannels"]), 1);
    EXPECT_TRUE(report.hasProperty("comparisonChannel"));
    // Two velocities of two passes: passes 1, 2, 1, 2.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(static_cast<int>(report["captures"][i]["pass"]), i % 2 + 1);
        EXPECT_EQ(static_cast<int>(report["captures"][i]["velocity"]), i < 2 ? 2 : 1);
    }
}

TEST(AutomaticPluginSampler, RemovesNearDuplicatesButKeepsTheirFiles)
{
    test::TempFolder temp;
    const auto destination = folderOf(temp).getChildFile("dups");
    // Duplicate removal stays at its default here, which is on.
    auto sampler =
        std::make_shared<AutomaticPluginSampler>(destination, PluginOutputMapping{}, nullptr, smallSweep(4, 1));
    // Captures 0 and 1 are one sound at two levels; 2 and 3 are other sounds.
    const double frequencies[] = {300.0, 300.0, 420.0, 560.0};
    for (int i = 0; i < 4; ++i)
        sampler->addCaptureResult(static_cast<size_t>(i),
                                  capture({bus(0, hit(1, 4000, 0.8f - 0.1f * i, frequencies[i]))}));
    const auto result = sampler->finish();
    // Capture 1 repeats the 300 Hz sound of capture 0 at level 0.7 instead of 0.8. A difference in
    // level alone does not make a new sound, so it is dropped, and the first of the pair is kept.
    EXPECT_EQ(result.retainedCaptureIndices, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(result.removedDuplicateCaptureIndices, (std::vector<int>{1}));
    ASSERT_EQ(result.outputs.size(), 1u);
    // Velocity 3 belonged to the dropped capture, so it is missing here, and the files list
    // shrinks with it.
    EXPECT_EQ(result.outputs[0].velocities, (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(result.outputs[0].files.size(), 3);
    // Removal changes only the lists in the result. The WAV of capture 1, at velocity 3, stays on
    // disk.
    EXPECT_TRUE(destination.getChildFile("01-Output_1/002-v003.wav").existsAsFile());
    ASSERT_EQ(result.similarity.groups.size(), 1u);
    EXPECT_EQ(result.similarity.groups[0].memberCaptureIndices, (std::vector<int>{0, 1}));
}

TEST(AutomaticPluginSampler, RefusesBadOrderLayoutChangesAndExistingDestinations)
{
    test::TempFolder temp;
    const auto parent = folderOf(temp);
    const auto existing = parent.getChildFile("existing");
    existing.createDirectory();
    // The destination is checked in the constructor, so a sweep is refused before any capture time
    // is spent.
    EXPECT_EQ(errorOf([&] { AutomaticPluginSampler(existing, {}, nullptr, smallSweep(2, 1)); }),
              "Capture destination already exists: " + existing.getFullPathName().toStdString());
    EXPECT_EQ(errorOf([&] { AutomaticPluginSampler(juce::File(), {}, nullptr, smallSweep(2, 1)); }),
              "Automatic sampling needs an output directory");

    // One sampler takes all the refusals below. A refused capture does not advance the expected
    // index: after two failed tries at index 0, a good capture 0 is still accepted.
    AutomaticPluginSampler sampler(parent.getChildFile("a"), {}, nullptr, smallSweep(3, 1));
    EXPECT_EQ(errorOf([&] { sampler.addCaptureResult(0, capture({})); }),
              "The plug-in capture returned no output buses");
    auto wrongRate = capture({bus(0, hit(1, 1000, 0.5f, 300.0))});
    wrongRate.sampleRate = 44100.0;
    EXPECT_EQ(errorOf([&] { sampler.addCaptureResult(0, std::move(wrongRate)); }),
              "The plug-in returned an unexpected capture sample rate");
    sampler.addCaptureResult(0, capture({bus(0, hit(1, 1000, 0.5f, 300.0))}));
    // Index 1 is due, so index 2 is refused even though its audio is fine.
    EXPECT_EQ(errorOf([&] { sampler.addCaptureResult(2, capture({bus(0, hit(1, 1000, 0.5f, 300.0))})); }),
              "Automatic sampling captures arrived out of order");
    // Capture 0 fixed bus 0 as mono; a stereo buffer for the same bus no longer matches.
    EXPECT_EQ(errorOf([&] { sampler.addCaptureResult(1, capture({bus(0, hit(2, 1000, 0.5f, 300.0))})); }),
              "The plug-in changed output bus layout during the sweep");
    // Bus 0 was present in capture 0 and is absent here, where only bus 1 arrives.
    EXPECT_EQ(errorOf([&] { sampler.addCaptureResult(1, capture({bus(1, hit(1, 1000, 0.5f, 300.0))})); }),
              "The plug-in removed an active output bus during the sweep");
    // One of the three scheduled captures has been accepted so far.
    EXPECT_EQ(errorOf([&] { sampler.finish(); }), "Cannot finish an incomplete automatic sampling sweep");
    // This capture would be valid as index 1, so the error can come only from the flag.
    sampler.cancelled = true;
    EXPECT_EQ(errorOf([&] { sampler.addCaptureResult(1, capture({bus(0, hit(1, 1000, 0.5f, 300.0))})); }),
              "Automatic sampling was cancelled");
}

TEST(AutomaticPluginSampler, CommitNeverReplacesWhatAppearedAtTheDestination)
{
    test::TempFolder temp;
    const auto destination = folderOf(temp).getChildFile("late");
    auto sampler =
        std::make_shared<AutomaticPluginSampler>(destination, PluginOutputMapping{}, nullptr, smallSweep(1, 1));
    sampler->addCaptureResult(0, capture({bus(0, hit(1, 2000, 0.5f, 300.0))}));
    // Both an empty folder and a file at the destination stay untouched.
    for (const bool asFile : {false, true})
    {
        if (asFile)
            destination.replaceWithText("keep me");
        else
            destination.createDirectory();
        // A failed commit does not count as finished: the same sampler is asked again in the next
        // round and once more after the loop. The working folder has to survive each failure, as
        // it holds the only copy of the audio.
        EXPECT_EQ(errorOf([&] { sampler->finish(); }),
                  "Could not commit captured samples to: " + destination.getFullPathName().toStdString());
        EXPECT_TRUE(sampler->getWorkingDirectory().isDirectory());
        if (asFile)
            EXPECT_EQ(destination.loadFileAsString(), "keep me");
        else
            EXPECT_TRUE(destination.isDirectory());
        // Clears the way for the next round and, after the last one, for the commit that has to
        // succeed.
        destination.deleteRecursively();
    }
    const auto working = sampler->getWorkingDirectory();
    EXPECT_NO_THROW(sampler->finish());
    EXPECT_FALSE(working.exists());
}

TEST(AutomaticPluginSampler, ReferenceAndSilenceChecksAtFinish)
{
    test::TempFolder temp;
    const auto parent = folderOf(temp);
    {
        AutomaticPluginSampler silent(parent.getChildFile("silent"), {}, nullptr, smallSweep(1, 1));
        juce::AudioBuffer<float> nothing(1, 4000);
        nothing.clear();
        silent.addCaptureResult(0, capture({bus(0, std::move(nothing))}));
        EXPECT_TRUE(juce::String(errorOf([&] { silent.finish(); })).startsWith("No audio reached the buses"));
    }
    // Both rows carry sound but neither is marked as a reference. That alone must stop the finish,
    // with a different message from the silent case above.
    PluginOutputMapping mapping;
    mapping.outputs = {row(0, "Kick"), row(1, "Snare")};
    mapping.outputs[0].sourceChannelCount = mapping.outputs[1].sourceChannelCount = 1;
    AutomaticPluginSampler noReference(parent.getChildFile("noref"), mapping, nullptr, smallSweep(1, 1));
    noReference.addCaptureResult(0, capture({bus(0, hit(1, 2000, 0.5f, 300.0)), bus(1, hit(1, 2000, 0.5f, 300.0))}));
    EXPECT_TRUE(
        juce::String(errorOf([&] { noReference.finish(); })).startsWith("No audio reached an output marked RR ref."));

    // The loudest reference leads; the others keep their mapping order.
    mapping.outputs = {row(2, "Room", true), row(0, "Kick"), row(1, "Snare", true)};
    for (auto& r : mapping.outputs)
        r.sourceChannelCount = 1;
    AutomaticPluginSampler ordered(parent.getChildFile("ordered"), mapping, nullptr, smallSweep(1, 1));
    ordered.addCaptureResult(0, capture({bus(0, hit(1, 2000, 0.5f, 300.0)), bus(1, hit(1, 2000, 0.9f, 300.0)),
                                         bus(2, hit(1, 2000, 0.2f, 300.0)), bus(3, hit(1, 2000, 0.2f, 300.0))}));
    const auto result = ordered.finish();
    ASSERT_EQ(result.outputs.size(), 3u); // bus 3 has no row and is not sampled
    // The marked rows are bus 2 at level 0.2 and bus 1 at 0.9, so bus 1 moves to the front. The
    // rest follow in row order, 2 then 0, not by level or bus index.
    EXPECT_EQ(result.outputs[0].busIndex, 1);
    EXPECT_EQ(result.outputs[1].busIndex, 2);
    EXPECT_EQ(result.outputs[2].busIndex, 0);
}

TEST(AutomaticPluginSampler, AnalysisMemoryIsBoundedBeforeTheSweepStarts)
{
    test::TempFolder temp;
    const auto parent = folderOf(temp);
    AutomaticSamplingSettings settings; // 44.1 kHz, 0.255 s of audio kept per bus and capture
    settings.passes = 32;
    PluginOutputMapping mapping;
    for (int i = 0; i < 8; ++i)
        mapping.outputs.push_back(row(i, "Track " + juce::String(i)));
    // 127 velocities × 32 passes make 4064 captures. Each keeps 11246 samples × 4 bytes × 2
    // channels on 8 buses, 719744 bytes, which comes to about 2790 MB in all. The rows give the
    // bus and channel counts, so the constructor can work this out.
    const auto error = errorOf([&] { AutomaticPluginSampler(parent.getChildFile("big"), mapping, nullptr, settings); });
    EXPECT_TRUE(juce::String(error).startsWith(
        "The sample similarity analysis would keep 2790 MB of audio for 4064 captures, more than the 1024 MB allowed."))
        << error;
    EXPECT_EQ(parent.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
    // The count above skips hidden files, so the hidden working folder needs a check of its own.
    EXPECT_FALSE(parent.getChildFile(".capture-tmp").exists());

    // Without rows the first capture shows the buses, and is refused before anything is written.
    auto small = smallSweep(2, 1);
    // The last argument lowers the memory limit to 1000. Construction still succeeds, because
    // without rows the number of buses and channels is not known yet.
    AutomaticPluginSampler sampler(parent.getChildFile("first"), {}, nullptr, small, 1000);
    EXPECT_TRUE(
        juce::String(errorOf([&] { sampler.addCaptureResult(0, capture({bus(0, hit(2, 1000, 0.5f, 300.0))})); }))
            .startsWith("The sample similarity analysis would keep"));
    // Nothing but the hidden unfinished-capture marker the folder was made with.
    EXPECT_EQ(sampler.getWorkingDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                                                  juce::File::ignoreHiddenFiles),
              0);
}

TEST(AutomaticPluginSampler, AnUnfinishedSweepLeavesNothingBehind)
{
    test::TempFolder temp;
    const auto parent = folderOf(temp);
    juce::File working;
    {
        auto sampler = std::make_shared<AutomaticPluginSampler>(parent.getChildFile("x"), PluginOutputMapping{},
                                                                nullptr, smallSweep(3, 1));
        // The path is copied out because the sampler is gone by the time it is checked.
        working = sampler->getWorkingDirectory();
        sampler->addCaptureResult(0, capture({bus(0, hit(1, 2000, 0.5f, 300.0))}));
        // Files are written as each capture arrives, not at the end, so there is something to
        // clean up here.
        EXPECT_TRUE(working.getChildFile("01-Output_1/001-v003.wav").existsAsFile());
        // A second sampler beside it gets its own working folder.
        AutomaticPluginSampler other(parent.getChildFile("y"), {}, nullptr, smallSweep(3, 1));
        // The first working folder is still in use, so the second sampler takes a numbered name
        // rather than sharing it.
        EXPECT_EQ(other.getWorkingDirectory().getFileName(), ".capture-tmp-2");
    }
    EXPECT_FALSE(working.exists());
    // Hidden entries are counted this time, so this also proves that the second sampler's working
    // folder went away.
    EXPECT_EQ(parent.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}
