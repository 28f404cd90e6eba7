/*
 * Decides whether a finished velocity sweep is complete and consistent, returning at the first
 * rule that fails. The order of the tests matters: the ranges are checked before the expected
 * capture count is calculated from them, the count before the velocity schedule, and the indices
 * before they are used to look up velocities for the outputs. Moving a test earlier can leave it
 * working on values that are not yet known to fit.
 */
#include "pluginhost/bulk/SamplingResultValidation.h"

#include <algorithm>

namespace kovani::pluginhost
{
namespace
{
const char* const noAudioText =
    "No audio reached the buses assigned to mixer inputs.\n"
    "For multibus capture, click Show plug-in and route the instrument to separate outputs.\n"
    "For stereo capture, assign the Master/main bus to a mixer input instead of Unused.\n"
    "Also check that the selected MIDI note plays a sound.";

juce::Result fail(const juce::String& text)
{
    return juce::Result::fail(text);
}

// Each velocity is held for passes captures in a row and then drops by one: with highest 100 and
// passes 2, index 3 gives 3 / 2 = 1, so 99 is expected. The caller must have ruled out passes of
// 0, which would divide by zero.
bool velocitiesFollowSchedule(const std::vector<int>& velocities, int highest, int passes)
{
    for (std::size_t i = 0; i < velocities.size(); ++i)
        if (velocities[i] != highest - static_cast<int>(i / static_cast<std::size_t>(passes)))
            return false;
    return true;
}

// Reads captureVelocities without a bounds test, so it may run only after the index lists have
// been checked against the sweep.
juce::Result checkOutputs(const AutomaticSamplingResult& result)
{
    std::vector<int> retainedVelocities;
    retainedVelocities.reserve(result.retainedCaptureIndices.size());
    for (const auto index : result.retainedCaptureIndices)
        retainedVelocities.push_back(result.captureVelocities[static_cast<std::size_t>(index)]);

    for (const auto& output : result.outputs)
    {
        if (output.velocities != retainedVelocities ||
            static_cast<std::size_t>(output.files.size()) != result.retainedCaptureIndices.size())
            return fail("Output bus '" + output.pluginBusName +
                        "' does not contain the same retained hits as the other tracks");
        for (const auto& file : output.files)
            if (file.getFullPathName().isEmpty() || !file.existsAsFile())
                return fail("Captured sample is missing: " + file.getFullPathName());
    }
    return juce::Result::ok();
}
} // namespace

bool markCaptureIndices(std::size_t captureCount, std::vector<bool>& marked, const std::vector<int>& indices)
{
    long long previous = -1;
    for (const auto index : indices)
    {
        // The sign test comes before the casts, since a negative index would turn into a huge
        // size. The marked test catches an index that an earlier call has already claimed.
        if (index < 0 || index <= previous || static_cast<std::size_t>(index) >= captureCount ||
            static_cast<std::size_t>(index) >= marked.size() || marked[static_cast<std::size_t>(index)])
            return false;
        marked[static_cast<std::size_t>(index)] = true;
        previous = index;
    }
    return true;
}

juce::Result validateSamplingResult(const AutomaticSamplingResult& result, int highestVelocity, int lowestVelocity)
{
    if (highestVelocity < lowestVelocity || highestVelocity > 127 || lowestVelocity < 1)
        return fail("Invalid captured velocity range");
    if (result.passes < 1 || result.passes > 32)
        return fail("Invalid captured pass count");
    if (result.maxRoundRobins < 1 || result.maxRoundRobins > 128)
        return fail("Invalid captured maximum round robins");

    const auto total =
        static_cast<std::size_t>(highestVelocity - lowestVelocity + 1) * static_cast<std::size_t>(result.passes);
    if (result.captureVelocities.size() != total)
        return fail("The plug-in did not complete the entire velocity sweep");
    if (!velocitiesFollowSchedule(result.captureVelocities, highestVelocity, result.passes))
        return fail("The captured velocities are missing or out of order");
    if (result.outputs.empty())
        return fail(noAudioText);
    if (result.retainedCaptureIndices.empty())
        return fail("The captured sound has no retained samples");
    if (!result.duplicateRemovalEnabled && !result.removedDuplicateCaptureIndices.empty())
        return fail("Captured samples were omitted while duplicate removal was disabled");

    std::vector<bool> marked(total, false);
    // Both calls share one vector, so an index in both lists fails the second call and an index in
    // neither is found as a false. For 4 captures, retained 0, 2 with removed 1 leaves index 3
    // unmarked and fails.
    const auto accounted = markCaptureIndices(total, marked, result.retainedCaptureIndices) &&
                           markCaptureIndices(total, marked, result.removedDuplicateCaptureIndices) &&
                           std::find(marked.begin(), marked.end(), false) == marked.end();
    if (!accounted)
        return fail("The retained and duplicate samples do not account for the complete sweep");

    return checkOutputs(result);
}
} // namespace kovani::pluginhost
