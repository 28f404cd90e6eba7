/*
 * Creates default bulk capture configurations and checks given ones before use. Validation passes
 * through the name, controller step, instruments, settings and output mapping, and returns the
 * first problem as text for the user; an empty string means none was found. Strict mode adds
 * fuller instrument and output checks. The last step builds a trial sweep request, so that limits
 * enforced by the request builder show up here as well.
 */
#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include "common/MixerInputs.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"

#include <cmath>
#include <exception>
#include <set>

namespace kovani::pluginhost
{
namespace
{
constexpr double largestBufferLength = 2147483646.0;

bool fitsBuffer(double samples)
{
    // Infinity and NaN are refused explicitly. At 48000 Hz the limit allows about 44739 seconds.
    return std::isfinite(samples) && samples <= largestBufferLength;
}

juce::String checkInstruments(const std::vector<BulkCaptureInstrument>& rows, bool strict)
{
    // The lenient path leaves the choice of problems to firstRowProblem(); the strict one
    // validates the rows in full and reports the first issue alone.
    if (!strict)
        return firstRowProblem(rows);
    const auto issues = validateBulkCaptureInstruments(rows);
    return issues.empty() ? juce::String() : issues.front().message;
}

juce::String checkSettingsRanges(const AutomaticSamplingSettings& s)
{
    if (s.midiChannel < 1 || s.midiChannel > 16)
        return "The sampling MIDI channel must be between 1 and 16.";
    if (s.controllerNumber < 0 || s.controllerNumber > 119)
        return "The sampling MIDI controller must be between 0 and 119.";
    // Three comparisons are enough: with lowest at least 1, highest at most 127 and lowest not
    // above highest, both ends lie in the range.
    if (s.lowestVelocity < 1 || s.highestVelocity > 127 || s.lowestVelocity > s.highestVelocity)
        return "The sampling velocity range must be within 1 to 127.";
    if (s.passes < 1 || s.passes > 32)
        return "The sampling pass count must be between 1 and 32.";
    // Compared as a number because an enum variable can hold a value that matches no enumerator.
    const auto mode = static_cast<int>(s.processingMode);
    if (mode != 0 && mode != 1)
        return "The sampling processing mode is invalid.";
    const auto rate = s.sampleRate;
    const auto note = s.noteLengthSeconds * rate;
    const auto tail = s.minimumTailCaptureSeconds * rate;
    // Note and tail are also checked as a sum: at 48000 Hz, 30000 seconds of each fit alone, but
    // together they make 2880000000 samples, which is too many.
    if (!fitsBuffer(s.maximumCaptureSeconds * rate) || !fitsBuffer(note) || !fitsBuffer(tail) ||
        !fitsBuffer(note + tail))
        return "Sampling durations exceed the supported audio-buffer length.";
    return {};
}

juce::String checkMapping(const PluginOutputMapping& mapping)
{
    if (mapping.schemaVersion != 1)
        return "The output mapping version is not supported.";
    const auto& id = mapping.identity;
    if (!mapping.presetName.containsNonWhitespaceChars() || !id.identifier.containsNonWhitespaceChars() ||
        !id.name.containsNonWhitespaceChars() || !id.format.containsNonWhitespaceChars())
        return "The output mapping needs a name and complete plug-in identity.";
    std::set<int> seen;
    for (const auto& row : mapping.outputs)
    {
        // The insertion reports false for an index already seen, so of the buses 0, 1, 1 the third
        // row is refused.
        if (row.busIndex < 0 || !seen.insert(row.busIndex).second)
            return "Plug-in output bus indices must be unique and non-negative.";
        if (row.sourceChannelCount < 0)
            return "Plug-in output channel counts must not be negative.";
        if (row.channelMode < 0 || row.channelMode > 2)
            return "An output bus has an invalid channel mode.";
        // An empty mixer input is allowed and means no assignment; an index of 0 marks a name that
        // was not recognised.
        if (row.mixerInput.isNotEmpty() && mixerInputIndex(row.mixerInput.toStdString()) == 0)
            return "A plug-in output has an unknown Kovani mixer input.";
        if (row.explicitlyUnused && (row.enabled || row.mixerInput.isNotEmpty()))
            return "An unused plug-in output must be disabled and have no mixer assignment.";
    }
    return {};
}

// Builds one request only, so the check costs the same for any velocity range. The request
// takes only the enabled buses of the mapping, which the track names do not change.
juce::String checkSweep(const BulkCaptureConfiguration& configuration)
{
    // Works on a copy narrowed to one velocity, one pass and no controller value. The built
    // request is dropped, as only an exception from the builder matters, and its text becomes the
    // problem.
    auto settings = configuration.settings;
    settings.controllerValue.reset();
    settings.lowestVelocity = settings.highestVelocity;
    settings.passes = 1;
    try
    {
        createVelocitySweepRequests(settings, configuration.mapping);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}
} // namespace

// Instruments and settings keep the defaults of their types; only the name and the mapping come
// from the plug-in.
BulkCaptureConfiguration createDefaultBulkCaptureConfiguration(const juce::PluginDescription& description,
                                                               const std::vector<OutputBusDescription>& buses)
{
    BulkCaptureConfiguration configuration;
    configuration.name = description.name + " bulk capture";
    configuration.mapping = normaliseOutputTrackNames(createDefaultOutputMapping(description, buses));
    return configuration;
}

// Gives each row a non-empty track name: its own trimmed name, else the plug-in's bus name, else a
// number counted from 1, so bus index 0 becomes "Output 1". The mapping is taken by value, which
// leaves the caller's object unchanged.
PluginOutputMapping normaliseOutputTrackNames(PluginOutputMapping mapping)
{
    for (auto& row : mapping.outputs)
    {
        auto name = row.trackName.trim();
        if (name.isEmpty())
            name = row.pluginBusName.trim();
        if (name.isEmpty())
            name = "Output " + juce::String(row.busIndex + 1);
        row.trackName = name;
    }
    return mapping;
}

juce::String validateBulkCaptureConfiguration(const BulkCaptureConfiguration& configuration, bool strict)
{
    if (!configuration.name.containsNonWhitespaceChars())
        return "The bulk capture configuration needs a name.";
    if (configuration.controllerStepSize < 1 || configuration.controllerStepSize > 127)
        return "The controller step size must be between 1 and 127.";
    if (auto problem = checkInstruments(configuration.instruments, strict); problem.isNotEmpty())
        return problem;
    if (auto problem = checkSettingsRanges(configuration.settings); problem.isNotEmpty())
        return problem;
    if (auto problem = checkMapping(configuration.mapping); problem.isNotEmpty())
        return problem;
    if (strict)
        if (auto problem = firstOutputMappingProblem(configuration.mapping.outputs); problem.isNotEmpty())
            return problem;
    // Runs last, so the request builder sees only settings and a mapping that have passed the
    // range checks above.
    return checkSweep(configuration);
}
} // namespace kovani::pluginhost
