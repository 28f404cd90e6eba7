/*
 * Exercises the checks that decide whether an automatic sampling result may be used. One helper
 * builds a valid result with files on disk, a second thins its outputs and index lists together,
 * and the tests then break one rule at a time and compare the exact error text. Some cases break
 * several rules at once, so the order of the checks is pinned too. Each temporary folder must
 * outlive the results built in it, because acceptance depends on the files still being there.
 */
#include "pluginhost/bulk/SamplingResultValidation.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kovani::pluginhost;

namespace
{
// A consistent sweep of `captures` velocities from `highest` down, all retained,
// one output whose files exist in `folder`.
AutomaticSamplingResult sweep(const std::filesystem::path& folder, int highest, int lowest, int passes)
{
    AutomaticSamplingResult result;
    result.passes = passes;
    result.maxRoundRobins = 5;
    result.duplicateRemovalEnabled = true;
    SampledOutputBus output;
    output.pluginBusName = "Main";
    // Both ends count: 127 down to 1 in two passes gives 127 * 2 = 254 captures.
    const auto total = (highest - lowest + 1) * passes;
    for (int i = 0; i < total; ++i)
    {
        // Integer division keeps the passes of one velocity next to each other: from 127 with two
        // passes, i = 0 and 1 give 127 and i = 2 gives 126.
        const auto velocity = highest - i / passes;
        result.captureVelocities.push_back(velocity);
        // Every capture is retained and the removed list stays empty, so positions in the output
        // match capture indices one to one. retainOnly relies on that.
        result.retainedCaptureIndices.push_back(i);
        output.velocities.push_back(velocity);
        const auto file = folder / ("take-" + std::to_string(i) + ".wav");
        // A result is accepted only while its files exist, so each take gets a real file, though
        // its content is no complete WAV.
        kovani::test::writeFile(file, "RIFF");
        output.files.add(juce::File(file.string()));
    }
    result.outputs.push_back(output);
    return result;
}

// Keeps the takes at `retained` on every output, as the sampler does.
void retainOnly(AutomaticSamplingResult& result, std::vector<int> retained, std::vector<int> removed)
{
    // Indices are looked up as positions in the output, so the outputs must still hold the
    // complete sweep; a second call on the same result would pick the wrong takes.
    for (auto& output : result.outputs)
    {
        SampledOutputBus kept = output;
        kept.velocities.clear();
        kept.files.clear();
        // An index outside the output is skipped here but still reaches the result's list below,
        // so a case can pass bad indices without reading out of bounds.
        for (const auto index : retained)
            if (index >= 0 && static_cast<std::size_t>(index) < output.velocities.size())
            {
                kept.velocities.push_back(output.velocities[static_cast<std::size_t>(index)]);
                kept.files.add(output.files[index]);
            }
        output = kept;
    }
    // Moved only after the loop, which reads the list again for each output.
    result.retainedCaptureIndices = std::move(retained);
    result.removedDuplicateCaptureIndices = std::move(removed);
}

// Compared character for character, line breaks included.
const juce::String noAudio = "No audio reached the buses assigned to mixer inputs.\n"
                             "For multibus capture, click Show plug-in and route the instrument to separate "
                             "outputs.\nFor stereo capture, assign the Master/main bus to a mixer input instead of "
                             "Unused.\nAlso check that the selected MIDI note plays a sound.";
// One text covers wrong order, overlap, gaps and indices out of range.
const juce::String unaccounted = "The retained and duplicate samples do not account for the complete sweep";
} // namespace

TEST(SamplingResultValidation, AcceptsCompleteSweeps)
{
    kovani::test::TempFolder folder;
    const auto twoPasses = sweep(folder.path(), 127, 1, 2);
    ASSERT_EQ(twoPasses.captureVelocities.size(), 254u);
    EXPECT_EQ(twoPasses.captureVelocities[0], 127);
    EXPECT_EQ(twoPasses.captureVelocities[1], 127);
    EXPECT_EQ(twoPasses.captureVelocities[2], 126);
    EXPECT_TRUE(validateSamplingResult(twoPasses, 127, 1).wasOk());

    // One velocity in three passes is the smallest range: (64 - 64 + 1) * 3 = 3 captures, all at
    // 64.
    kovani::test::TempFolder other;
    EXPECT_TRUE(validateSamplingResult(sweep(other.path(), 64, 64, 3), 64, 64).wasOk());
}

TEST(SamplingResultValidation, RefusesEachBrokenRuleWithItsText)
{
    kovani::test::TempFolder folder;
    // Captures 0 to 4 hold velocities 5, 4, 3, 2, 1; the indices in the cases below refer to
    // these.
    const auto base = sweep(folder.path(), 5, 1, 1);
    struct Case
    {
        const char* what;
        std::function<void(AutomaticSamplingResult&)> change;
        int highest;
        int lowest;
        juce::String expected;
    };
    // Where a case breaks two rules, the expected text shows which check comes first: with highest
    // 128 and no passes, the range is reported, not the pass count.
    const std::vector<Case> cases{
        {"highest above 127", [](auto&) {}, 128, 1, "Invalid captured velocity range"},
        {"lowest 0", [](auto&) {}, 5, 0, "Invalid captured velocity range"},
        {"highest below lowest", [](auto&) {}, 4, 5, "Invalid captured velocity range"},
        {"range before passes", [](auto& r) { r.passes = 0; }, 128, 1, "Invalid captured velocity range"},
        {"no passes", [](auto& r) { r.passes = 0; }, 5, 1, "Invalid captured pass count"},
        {"33 passes", [](auto& r) { r.passes = 33; }, 5, 1, "Invalid captured pass count"},
        {"no round robins", [](auto& r) { r.maxRoundRobins = 0; }, 5, 1, "Invalid captured maximum round robins"},
        {"129 round robins", [](auto& r) { r.maxRoundRobins = 129; }, 5, 1, "Invalid captured maximum round robins"},
        {"capture missing", [](auto& r) { r.captureVelocities.pop_back(); }, 5, 1,
         "The plug-in did not complete the entire velocity sweep"},
        {"velocity out of order", [](auto& r) { std::swap(r.captureVelocities[1], r.captureVelocities[2]); }, 5, 1,
         "The captured velocities are missing or out of order"},
        {"no outputs and nothing retained",
         [](auto& r)
         {
             // With no outputs either, the advice on routing wins over the plain text about no
             // retained samples.
             r.outputs.clear();
             r.retainedCaptureIndices.clear();
         },
         5, 1, noAudio},
        {"nothing retained",
         [](auto& r) {
             // All five captures are listed as duplicates, so the accounting adds up and only the
             // empty retained list is wrong.
             retainOnly(r, {}, {0, 1, 2, 3, 4});
         },
         5, 1, "The captured sound has no retained samples"},
        {"omitted while removal off",
         [](auto& r)
         {
             // Index 1 is in both lists and 2 to 4 are in neither, yet the disabled removal must
             // be reported before the accounting.
             retainOnly(r, {0, 1}, {1});
             r.duplicateRemovalEnabled = false;
         },
         5, 1, "Captured samples were omitted while duplicate removal was disabled"},
        {"retained not ascending",
         [](auto& r) {
             // The output's takes are reordered in the same way, which leaves the order of the
             // indices as the only fault.
             retainOnly(r, {2, 0, 1, 3, 4}, {});
         },
         5, 1, unaccounted},
        {"index in both lists",
         [](auto& r) {
             retainOnly(r, {0, 1, 2, 3, 4}, {1});
         },
         5, 1, unaccounted},
        {"capture unaccounted",
         [](auto& r) {
             // Index 4, the capture at velocity 1, is in neither list.
             retainOnly(r, {0, 1, 2, 3}, {});
         },
         5, 1, unaccounted},
        {"index past the sweep",
         [](auto& r) {
             // Five captures end at index 4, so 4 is a proper duplicate and 5 is the first index
             // past the end.
             retainOnly(r, {0, 1, 2, 3}, {4, 5});
         },
         5, 1, unaccounted},
        {"negative index",
         [](auto& r) {
             retainOnly(r, {0, 1, 2, 3, 4}, {-1});
         },
         5, 1, unaccounted},
        {"output one file short", [](auto& r) { r.outputs[0].files.removeLast(); }, 5, 1,
         "Output bus 'Main' does not contain the same retained hits as the other tracks"},
        {"output velocity differs", [](auto& r) { r.outputs[0].velocities[3] = 9; }, 5, 1,
         "Output bus 'Main' does not contain the same retained hits as the other tracks"},
    };
    for (const auto& c : cases)
    {
        // Each case changes its own copy; the files on disk are shared and stay as they are.
        auto result = base;
        c.change(result);
        const auto outcome = validateSamplingResult(result, c.highest, c.lowest);
        EXPECT_TRUE(outcome.failed()) << c.what;
        EXPECT_EQ(outcome.getErrorMessage(), c.expected) << c.what;
    }
}

TEST(SamplingResultValidation, AcceptsDuplicatesAccountedForAndChecksEveryFile)
{
    kovani::test::TempFolder folder;
    auto result = sweep(folder.path(), 5, 1, 1);
    // Keeps velocities 5, 3 and 1 and accounts for 4 and 2 as duplicates.
    retainOnly(result, {0, 2, 4}, {1, 3});
    EXPECT_TRUE(validateSamplingResult(result, 5, 1).wasOk());

    // The copy agrees with the first bus in velocities and file count, so only the replaced file
    // can fail. It sits on the second bus at position 1, which a check of the first bus or first
    // file alone would miss.
    auto second = result.outputs[0];
    second.pluginBusName = "Room";
    result.outputs.push_back(second);
    // A folder exists on disk but must not pass for a sample file.
    const juce::File folderPath(folder.path().string());
    result.outputs[1].files.set(1, folderPath);
    EXPECT_EQ(validateSamplingResult(result, 5, 1).getErrorMessage(),
              "Captured sample is missing: " + folderPath.getFullPathName());

    // A default File has an empty path, so the message ends right after the colon and space.
    result.outputs[1].files.set(1, juce::File());
    EXPECT_EQ(validateSamplingResult(result, 5, 1).getErrorMessage(), "Captured sample is missing: ");

    result.outputs[1].files.set(1, folderPath.getChildFile("gone.wav"));
    EXPECT_EQ(validateSamplingResult(result, 5, 1).getErrorMessage(),
              "Captured sample is missing: " + folderPath.getChildFile("gone.wav").getFullPathName());
}

TEST(SamplingResultValidation, MarkCaptureIndicesKeepsEachListAscendingAndEveryBitOnce)
{
    // Marks add up over the calls while the order is checked within each list: 1 may follow the 4
    // of the earlier call.
    std::vector<bool> marked(5, false);
    EXPECT_TRUE(markCaptureIndices(5, marked, {}));
    EXPECT_TRUE(markCaptureIndices(5, marked, {0, 2, 4}));
    EXPECT_TRUE(markCaptureIndices(5, marked, {1, 3}));
    EXPECT_EQ(marked, std::vector<bool>(5, true));

    std::vector<bool> partial(5, false);
    EXPECT_FALSE(markCaptureIndices(5, partial, {1, 3, 2}));
    EXPECT_EQ(partial, (std::vector<bool>{false, true, false, true, false})); // bits set so far stay set
    // A list in good order is still refused when its index was marked by an earlier call.
    EXPECT_FALSE(markCaptureIndices(5, partial, {1}));
    std::vector<bool> fresh(5, false);
    // Five captures allow indices 0 to 4, so 5 and -1 lie just outside.
    EXPECT_FALSE(markCaptureIndices(5, fresh, {5}));
    EXPECT_FALSE(markCaptureIndices(5, fresh, {-1}));
    EXPECT_FALSE(markCaptureIndices(5, fresh, {2, 2}));
}
