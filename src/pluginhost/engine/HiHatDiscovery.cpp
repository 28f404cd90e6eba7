/*
 * Infers which ranges of a controller's values belong to the same hi-hat opening, judging by how
 * long the output rings at each value. Durations are grouped by bus and value, sharp steps between
 * neighbouring values become candidate boundaries, and confirmed boundaries split 0 to 127 into
 * ranges. A call that is not final stops at the candidates and returns the values beside them for
 * repeated capture; a later final call tests them against the scatter of those repeats. Nothing is
 * kept between calls, so each call needs the full set of observations.
 */
#include "pluginhost/engine/HiHatDiscovery.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
bool finite(double value)
{
    return std::isfinite(value);
}

// Takes a copy because it sorts. The list must not be empty, or the index n / 2 - 1 would wrap
// around; callers check this first. An even count averages the middle two: {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The median distance from the median, which a single outlier barely moves: {1.0, 1.1, 1.2, 5.0}
// has the centre 1.15 and a spread of 0.1. A single value gives 0.
double spread(const std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const auto centre = median(values);
    std::vector<double> deviations;
    for (const auto value : values)
        deviations.push_back(std::abs(value - centre));
    return median(deviations);
}

double noise(const std::vector<double>& values)
{
    // The usual factor that makes a median absolute deviation comparable to a standard deviation
    // for normally distributed values.
    return 1.4826 * spread(values);
}

// The step must be large both in seconds and relative to the longer duration. With limits of 0.1 s
// and 0.2, going from 0.3 to 0.5 s passes (0.2 s, 0.4), while 5.0 to 5.2 s fails on the fraction
// (about 0.04). The direction does not matter.
bool jumps(const HiHatDiscoverySettings& s, double a, double b)
{
    const auto scale = std::max(std::abs(a), std::abs(b));
    const auto step = std::abs(b - a);
    return scale > 0.0 && step >= s.durationJumpSeconds && step / scale >= s.durationJumpFraction;
}

using Durations = std::map<int, std::map<int, std::vector<double>>>; // bus -> value -> durations

// Null for a missing value as well as an empty list, so a non-null result can go straight to
// median.
const std::vector<double>* durationsAt(const std::map<int, std::vector<double>>& bus, int value)
{
    const auto found = bus.find(value);
    return found == bus.end() || found->second.empty() ? nullptr : &found->second;
}
} // namespace

// Returns the first problem found, or an empty string when the settings can be used;
// analyseHiHatObservations throws with the same text.
juce::String validateHiHatDiscoverySettings(const HiHatDiscoverySettings& s)
{
    if (s.midiChannel < 1 || s.midiChannel > 16)
        return "MIDI channel must be between 1 and 16.";
    if (s.noteNumber < 0 || s.noteNumber > 127)
        return "MIDI note must be between 0 and 127.";
    if (s.controllerNumber < 0 || s.controllerNumber > 119)
        return "MIDI controller must be between 0 and 119.";
    if (s.velocity < 1 || s.velocity > 127)
        return "MIDI velocity must be between 1 and 127.";
    if (!finite(s.sampleRate) || s.sampleRate < 8000.0 || s.sampleRate > 192000.0)
        return "Sample rate must be between 8000 and 192000 Hz.";
    if (s.blockSize < 16 || s.blockSize > 8192)
        return "Block size must be between 16 and 8192 samples.";
    if (!finite(s.maximumCaptureSeconds) || s.maximumCaptureSeconds < 1.0 || s.maximumCaptureSeconds > 60.0)
        return "Maximum capture length must be between 1 and 60 seconds.";
    if (!finite(s.audioFloorDb) || !(s.audioFloorDb < 0.0f) || !finite(s.tailFloorDb) || !(s.tailFloorDb < 0.0f))
        return "Tail floors must be finite negative decibel values.";
    const auto fits = [&](double seconds)
    { return finite(seconds) && seconds > 0.0 && seconds <= s.maximumCaptureSeconds; };
    if (!fits(s.audioConfirmationSeconds) || !fits(s.tailConfirmationSeconds))
        return "Audio and tail confirmation durations must fit within the capture length.";
    // The fraction has to stay below 1: durations are positive, so a step divided by the longer
    // one cannot reach 1 and no jump would be found.
    if (!finite(s.durationJumpSeconds) || !(s.durationJumpSeconds > 0.0) || !finite(s.durationJumpFraction) ||
        !(s.durationJumpFraction > 0.0) || !(s.durationJumpFraction < 1.0))
        return "Duration jump thresholds are invalid.";
    if (s.durationNeighborhoodRadius < 3 || s.durationNeighborhoodRadius > 16)
        return "Duration neighborhood radius must be between 3 and 16.";
    if (!finite(s.edgeDominanceRatio) || !(s.edgeDominanceRatio >= 1.0))
        return "Edge dominance ratio must be finite and at least 1.";
    if (s.confirmationObservations < 3 || s.confirmationObservations > 16)
        return "Confirmation observations must be between 3 and 16.";
    if (!finite(s.variabilityMultiplier) || !(s.variabilityMultiplier >= 0.0))
        return "Variability multiplier must be finite and non-negative.";
    if (!finite(s.flatDurationToleranceSeconds) || !(s.flatDurationToleranceSeconds >= 0.0) ||
        s.flatDurationToleranceSeconds > s.maximumCaptureSeconds || !finite(s.flatDurationToleranceFraction) ||
        !(s.flatDurationToleranceFraction >= 0.0) || !(s.flatDurationToleranceFraction < 1.0))
        return "Flat-duration tolerances are invalid.";
    return {};
}

HiHatDiscoveryResult analyseHiHatObservations(const HiHatDiscoverySettings& s,
                                              const std::vector<HiHatObservation>& observations, bool final)
{
    if (const auto problem = validateHiHatDiscoverySettings(s); problem.isNotEmpty())
        throw std::invalid_argument(problem.toStdString());
    HiHatDiscoveryResult result;

    // observed holds the values that were captured at all, completeValues those where at least one
    // bus finished its tail.
    std::set<int> observed, completeValues;
    Durations durations;
    int audible = 0, incomplete = 0;
    for (const auto& observation : observations)
    {
        if (observation.controllerValue < 0 || observation.controllerValue > 127)
            throw std::invalid_argument("Hi-hat observation CC value must be between 0 and 127");
        observed.insert(observation.controllerValue);
        std::set<int> buses;
        for (const auto& output : observation.outputs)
        {
            // A bus listed twice in one observation would look like two separate repeats and help
            // to confirm a boundary; real repeats arrive as separate observations.
            if (!buses.insert(output.busIndex).second)
                throw std::invalid_argument("Hi-hat observation contains a duplicate output bus");
            // A silent output counts neither as audible nor as incomplete.
            if (!output.hasAudio)
                continue;
            ++audible;
            if (output.tailComplete && output.tailSeconds)
            {
                const auto seconds = *output.tailSeconds;
                if (!(seconds > 0.0) || !finite(seconds))
                    throw std::invalid_argument("Hi-hat observation contains an invalid duration");
                durations[output.busIndex][observation.controllerValue].push_back(seconds);
                completeValues.insert(observation.controllerValue);
            }
            else
                ++incomplete;
        }
    }

    if (audible == 0)
    {
        result.diagnostics.add("No meaningful audio was detected at any controller value.");
        return result;
    }
    if (incomplete > 0)
        result.diagnostics.add("Some output tails did not return to silence and were excluded.");
    if (durations.empty())
    {
        result.diagnostics.add("No complete output tail was available for duration analysis.");
        return result;
    }

    const int radius = s.durationNeighborhoodRadius;
    std::map<int, std::set<int>> candidates; // boundary k -> buses
    for (const auto& [busIndex, values] : durations)
        for (int k = 0; k < 127; ++k)
        {
            // Both neighbours need a duration on this bus; a gap in the sweep is not bridged.
            const auto* lower = durationsAt(values, k);
            const auto* upper = durationsAt(values, k + 1);
            if (lower == nullptr || upper == nullptr)
                continue;
            const double a = median(*lower), b = median(*upper), step = b - a;
            if (!jumps(s, a, b))
                continue;
            std::vector<double> left, right;
            // Windows on both sides of the boundary: with k = 60 and a radius of 3 they cover 58
            // to 60 and 61 to 63, cut off at 0 and 127. Each value adds one median, so values
            // captured more often weigh no more than the others.
            for (int v = std::max(0, k - radius + 1); v <= k; ++v)
                if (const auto* list = durationsAt(values, v))
                    left.push_back(median(*list));
            for (int v = k + 1; v <= std::min(k + radius, 127); ++v)
                if (const auto* list = durationsAt(values, v))
                    right.push_back(median(*list));
            if (left.empty() || right.empty())
                continue;
            const double l = median(left), r = median(right);
            // The windows must differ in the same direction as the step, which drops a lone odd
            // value: in 1, 1, 1, 2, 1, 1 the step up to 2 is clear, but both windows have the
            // median 1.
            if (!(step * (r - l) > 0.0) || !jumps(s, l, r))
                continue;
            // The step must stand out from the scatter within the windows, which rejects ramps:
            // for 1.0, 1.1, 1.2 and then 1.3, 1.4, 1.5 the noise is about 0.148, more than the
            // step of 0.1. Windows without noise skip this test.
            const double spreadNoise = std::max(noise(left), noise(right));
            if (spreadNoise > 0.0 && spreadNoise * s.edgeDominanceRatio > std::abs(step))
                continue;
            candidates[k].insert(busIndex);
        }

    // Without candidates a call that is not final carries on below and may already return a single
    // range.
    if (!final && !candidates.empty())
    {
        std::set<int> values;
        for (const auto& [k, buses] : candidates)
        {
            values.insert(k);
            values.insert(k + 1);
        }
        result.confirmationValues.assign(values.begin(), values.end());
        result.diagnostics.add("Tentative duration changes require repeated captures at their edges.");
        return result;
    }

    std::vector<int> confirmed;
    std::set<int> unconfirmed;
    // One bus that passes the tests is enough to confirm a boundary. The map is sorted, so
    // confirmed comes out in ascending order, which the ranges built below rely on.
    for (const auto& [k, buses] : candidates)
    {
        bool isConfirmed = false;
        for (const auto busIndex : buses)
        {
            const auto& values = durations[busIndex];
            // A bus with a gap anywhere in 0 to 127 cannot confirm a boundary. This also makes the
            // at() calls below safe.
            bool everyValue = true;
            for (int v = 0; v <= 127 && everyValue; ++v)
                everyValue = durationsAt(values, v) != nullptr;
            if (!everyValue)
                continue;
            const auto& lower = values.at(k);
            const auto& upper = values.at(k + 1);
            const auto needed = static_cast<std::size_t>(s.confirmationObservations);
            if (lower.size() < needed || upper.size() < needed)
                continue;
            const double a = median(lower), b = median(upper);
            if (!jumps(s, a, b))
                continue;
            // Here the noise comes from repeats at one value, not from neighbouring values.
            // Repeats of 1.0, 1.1 and 1.2 s give about 0.148; with a multiplier of 3 the step must
            // reach about 0.44 s.
            if (std::abs(b - a) < s.variabilityMultiplier * std::max(noise(lower), noise(upper)))
                continue;
            isConfirmed = true;
            break;
        }
        if (isConfirmed)
            confirmed.push_back(k);
        else
        {
            unconfirmed.insert(k);
            unconfirmed.insert(k + 1);
        }
    }
    // A single unconfirmed boundary holds back the ranges altogether, as the confirmed ones alone
    // could join two openings into one. The values beside it are returned so that they can be
    // captured again.
    if (!unconfirmed.empty())
    {
        result.confirmationValues.assign(unconfirmed.begin(), unconfirmed.end());
        result.diagnostics.add("Duration changes could not be confirmed above round-robin variability.");
        return result;
    }

    // Values outside 0 to 127 were refused above, so a set of 128 means that none is missing.
    if (observed.size() != 128 || completeValues.size() != 128)
    {
        result.diagnostics.add("A complete CC 0-127 sweep is required before ranges can be inferred.");
        return result;
    }

    if (!confirmed.empty())
    {
        // Boundaries 40 and 90 give 0 to 40, 41 to 90 and 91 to 127. A boundary is at most 126, so
        // the last range is not empty.
        int first = 0;
        for (const auto k : confirmed)
        {
            result.ranges.push_back({first, k});
            first = k + 1;
        }
        result.ranges.push_back({first, 127});
        result.boundariesConfirmed = true;
        return result;
    }

    // No candidate is left at this point. That alone does not prove a single opening, since slow
    // changes produce no candidates either, so the whole sweep must also be flat.
    bool tested = false, busIncomplete = false, allFlat = true;
    for (const auto& [busIndex, values] : durations)
    {
        std::vector<double> medians;
        for (int v = 0; v <= 127; ++v)
            if (const auto* list = durationsAt(values, v))
                medians.push_back(median(*list));
        // One median was added per value present, so fewer than 128 means that this bus has gaps.
        if (medians.size() != 128)
        {
            busIncomplete = true;
            continue;
        }
        tested = true;
        const auto [lowest, highest] = std::minmax_element(medians.begin(), medians.end());
        const double range = *highest - *lowest;
        const double scale = std::max(std::abs(*highest), std::abs(*lowest));
        // Compares the longest and shortest medians of the whole sweep, so a slow drift counts in
        // full: 1.00 to 1.04 s is a range of 0.04 s and a fraction of about 0.038.
        const bool flat =
            range <= s.flatDurationToleranceSeconds && scale > 0.0 && range / scale <= s.flatDurationToleranceFraction;
        allFlat = allFlat && flat;
    }
    // One unfinished tail on any bus is enough to withhold the single range, as its real length is
    // unknown.
    if (incomplete == 0 && tested && !busIncomplete && allFlat)
    {
        result.ranges.push_back({0, 127});
        result.diagnostics.add("No duration changes detected; openings with similar tails cannot be distinguished.");
        return result;
    }
    result.diagnostics.add(
        "Tail duration changes were gradual or inconsistent; no discrete opening ranges were inferred.");
    return result;
}

juce::String describeHiHatDiscoveryResult(const HiHatDiscoveryResult& result)
{
    juce::String text;
    if (result.ranges.empty())
        text = "No reliable opening ranges found.";
    else
    {
        text = juce::String(static_cast<int>(result.ranges.size())) +
               (result.ranges.size() == 1 ? " opening range found:" : " opening ranges found:");
        int number = 1;
        for (const auto& range : result.ranges)
            text += "\nOpening " + juce::String(number++) + ": CC " + juce::String(range.firstValue) +
                    juce::String(juce::CharPointer_UTF8("\xe2\x80\x93")) + juce::String(range.lastValue);
    }
    // Diagnostics follow in both cases, since a result with a range can carry one too, as the flat
    // sweep does.
    for (const auto& diagnostic : result.diagnostics)
        text += "\n" + diagnostic;
    return text;
}
} // namespace kovani::pluginhost
