/*
 * Turns the settings of a velocity sweep into capture requests, one for each velocity and pass,
 * highest velocity first. createVelocitySweepRequests validates the settings, picks the output
 * buses and converts seconds to whole samples, then walks createVelocitySchedule and fills in one
 * request per entry. Settings that fail a check here throw std::invalid_argument with a shared
 * prefix, before a request is built. No state is kept between calls.
 */
#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/Numbers.h"

#include <cmath>
#include <cstdint>

namespace kovani::pluginhost
{
namespace
{
// A negative value wraps to a huge unsigned number, so one comparison rejects both ends: with a
// 32-bit int, -1 becomes 4294967295 and fails against 127.
bool inUnsignedRange(int value, unsigned highest)
{
    return static_cast<unsigned>(value) <= highest;
}
} // namespace

std::invalid_argument invalidAutomaticSamplingSettingsError(const juce::String& detail)
{
    return std::invalid_argument(("Invalid automatic sampling settings: " + detail).toStdString());
}

double roundHalfEven(double value)
{
    return std::nearbyint(value); // the default rounding mode is to nearest, ties to even
}

// Throws at the first check that fails, so a later check can rely on the earlier ones: the note
// length is known to be finite when the capture length is compared with it.
void validateAutomaticSamplingSettings(const AutomaticSamplingSettings& s)
{
    if (s.midiChannel < 1 || s.midiChannel > 16)
        throw invalidAutomaticSamplingSettingsError("MIDI channel must be between 1 and 16");
    if (!inUnsignedRange(s.noteNumber, 127))
        throw invalidAutomaticSamplingSettingsError("MIDI note must be between 0 and 127");
    if (!inUnsignedRange(s.controllerNumber, 119))
        throw invalidAutomaticSamplingSettingsError("MIDI controller must be between 0 and 119");
    if (s.controllerValue && !inUnsignedRange(*s.controllerValue, 127))
        throw invalidAutomaticSamplingSettingsError("MIDI controller value must be between 0 and 127");
    // Bounding the outer ends and checking their order keeps both velocities within 1 to 127. The
    // lower limit matters because MIDI treats a note-on with velocity 0 as a note-off.
    if (s.lowestVelocity < 1 || s.highestVelocity > 127 || s.lowestVelocity > s.highestVelocity)
        throw invalidAutomaticSamplingSettingsError("velocity range must be within 1 to 127");
    if (s.passes < 1 || s.passes > 32)
        throw invalidAutomaticSamplingSettingsError("passes must be between 1 and 32");
    if (s.maxRoundRobins < 1 || s.maxRoundRobins > 128)
        throw invalidAutomaticSamplingSettingsError("maximum round robins must be between 1 and 128");
    if (!isPositiveFinite(s.sampleRate))
        throw invalidAutomaticSamplingSettingsError("sample rate must be finite and positive");
    if (s.blockSize <= 0)
        throw invalidAutomaticSamplingSettingsError("block size must be positive");
    if (!isPositiveFinite(s.noteLengthSeconds))
        throw invalidAutomaticSamplingSettingsError("note length must be finite and positive");
    if (!std::isfinite(s.maximumCaptureSeconds) || !(s.maximumCaptureSeconds > s.noteLengthSeconds))
        throw invalidAutomaticSamplingSettingsError("maximum capture length must exceed the note length");
    if (!std::isfinite(s.minimumTailCaptureSeconds) || s.minimumTailCaptureSeconds < 0.0)
        throw invalidAutomaticSamplingSettingsError("minimum tail capture length must be finite and non-negative");
    if (!isPositiveFinite(s.tailReleaseSeconds) || !isPositiveFinite(s.tailHoldSeconds))
        throw invalidAutomaticSamplingSettingsError("tail detector times must be finite and positive");
    if (!std::isfinite(s.activityThresholdDb) || !std::isfinite(s.tailSilenceThresholdDb))
        throw invalidAutomaticSamplingSettingsError("silence thresholds must be finite");
    if (!std::isfinite(s.monoDifferenceThreshold) || s.monoDifferenceThreshold < 0.0)
        throw invalidAutomaticSamplingSettingsError("mono difference threshold must be finite and non-negative");
    if (!std::isfinite(s.monoDetectionSignalFloorDb))
        throw invalidAutomaticSamplingSettingsError("mono detection signal floor must be finite");
    validateSampleSimilaritySettings(s.similaritySettings, s.sampleRate);
}

std::vector<int> createVelocitySchedule(const AutomaticSamplingSettings& settings)
{
    std::vector<int> schedule;
    // The casts would turn a negative span or pass count into an enormous reservation. Such
    // settings skip it, and the loops below then yield an empty schedule.
    if (settings.highestVelocity >= settings.lowestVelocity && settings.passes > 0)
        schedule.reserve(static_cast<std::size_t>(settings.highestVelocity - settings.lowestVelocity + 1) *
                         static_cast<std::size_t>(settings.passes));
    // A range of 2 to 3 with two passes gives 3, 3, 2, 2.
    for (int velocity = settings.highestVelocity; velocity >= settings.lowestVelocity; --velocity)
        for (int pass = 0; pass < settings.passes; ++pass)
            schedule.push_back(velocity);
    return schedule;
}

std::vector<CaptureRequest> createVelocitySweepRequests(const AutomaticSamplingSettings& settings,
                                                        const PluginOutputMapping& mapping)
{
    validateAutomaticSamplingSettings(settings);

    // Without rows the selection stays unset; with rows that are all disabled it is set but empty,
    // so the request can tell the two cases apart.
    std::optional<std::vector<int>> selection;
    if (!mapping.outputs.empty())
    {
        selection.emplace();
        for (const auto& row : mapping.outputs)
            if (row.enabled)
                selection->push_back(row.busIndex);
    }

    const auto captureLength = settings.sampleRate * settings.maximumCaptureSeconds;
    // The limit is one below the largest 32-bit int, because c + 1 is stored as the sample count.
    if (!std::isfinite(captureLength) || captureLength > 2147483646.0)
        throw invalidAutomaticSamplingSettingsError("maximum capture length exceeds the supported sample count");
    const auto c = static_cast<int>(roundHalfEven(captureLength));
    const auto noteLength = roundHalfEven(settings.sampleRate * settings.noteLengthSeconds);
    // Compared after rounding, since a very short note can round to 0 samples and two close
    // lengths to the same count. Passing means n is at most c - 1, so the note-off at n + 1 is no
    // later than c, the last sample index.
    if (!(noteLength > 0.0) || noteLength >= c)
        throw invalidAutomaticSamplingSettingsError("note-off must fall inside the capture");
    const auto n = static_cast<int>(noteLength);

    const auto tail = roundHalfEven(settings.sampleRate * settings.minimumTailCaptureSeconds);
    // Summed as doubles so that a very long tail is capped at the whole capture instead of
    // overflowing an int. The default settings give 22050 + 1 + 22050 = 44101, well below the cap
    // of 441001.
    const auto minimumSamples =
        static_cast<int>(std::min(static_cast<double>(c) + 1.0, static_cast<double>(n) + 1.0 + tail));

    const auto channel = settings.midiChannel;
    std::vector<CaptureRequest> requests;
    for (const auto velocity : createVelocitySchedule(settings))
    {
        CaptureRequest request;
        request.sampleRate = settings.sampleRate;
        request.blockSize = settings.blockSize;
        // The note starts at sample 1, so the extra sample leaves c samples from the note-on to
        // the end.
        request.sampleCount = c + 1;
        request.processingMode = settings.processingMode;
        request.transportIsPlaying = settings.transportIsPlaying;
        request.capturedOutputBuses = selection;
        SilenceStopPolicy stop;
        stop.minimumSamples = minimumSamples;
        // The lower threshold wins, so a tail still above the activity threshold is not taken for
        // silence: -60 and -90 give -90.
        stop.thresholdDb = std::min(settings.tailSilenceThresholdDb, settings.activityThresholdDb);
        stop.releaseSeconds = settings.tailReleaseSeconds;
        stop.holdSeconds = settings.tailHoldSeconds;
        stop.outputBuses = selection;
        request.silenceStop = stop;
        if (settings.controllerValue)
        {
            // The low four bits of a status byte hold the channel counted from 0: channel 1 gives
            // 0xB0, channel 16 gives 0xBF.
            const juce::uint8 bytes[] = {static_cast<juce::uint8>(0xB0 + channel - 1),
                                         static_cast<juce::uint8>(settings.controllerNumber & 0x7F),
                                         static_cast<juce::uint8>(*settings.controllerValue & 0x7F)};
            // Sample 0 places the controller change ahead of the note-on at sample 1.
            request.midi.addEvent(bytes, 3, 0);
        }
        const juce::uint8 on[] = {static_cast<juce::uint8>(0x90 + channel - 1),
                                  static_cast<juce::uint8>(settings.noteNumber), static_cast<juce::uint8>(velocity)};
        request.midi.addEvent(on, 3, 1);
        const juce::uint8 off[] = {static_cast<juce::uint8>(0x80 + channel - 1),
                                   static_cast<juce::uint8>(settings.noteNumber), 0};
        // Shifted by the same sample as the note-on, so the note lasts exactly n samples: 1 to
        // 22051 for a length of 22050.
        request.midi.addEvent(off, 3, n + 1);
        requests.push_back(std::move(request));
    }
    return requests;
}
} // namespace kovani::pluginhost
