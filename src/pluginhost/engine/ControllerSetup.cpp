/*
 * Builds the render that sends one controller change ahead of sampling, and judges afterwards
 * whether the plug-in's output settled. createControllerSetupRequest turns checked settings into a
 * capture request with a silence-stop policy; measureControllerSettling then takes that same
 * request together with its result. A result shorter than requested counts as settled, while a
 * full-length one is followed with an envelope to see whether it ends in a long enough quiet
 * stretch. Bad settings and malformed captures throw std::invalid_argument, audio that did not die
 * away throws std::runtime_error.
 */
#include "pluginhost/engine/ControllerSetup.h"
#include "pluginhost/engine/Numbers.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kovani::pluginhost
{
namespace
{
[[noreturn]] void invalid(const char* detail)
{
    throw std::invalid_argument(std::string("Invalid plug-in controller setup: ") + detail);
}

bool isSampleCount(double value)
{
    // The upper bound is one below the largest int, so a value that passes can be rounded and cast
    // without overflow. Fractions such as 0.3 pass too and may round to 0, which is why the casts
    // below are wrapped in std::max(1, ...).
    return std::isfinite(value) && value > 0.0 && value < 2147483646.0;
}
} // namespace

std::optional<CaptureRequest> createControllerSetupRequest(const AutomaticSamplingSettings& s,
                                                           std::span<const OutputBusMapping> rows)
{
    // Without a controller value there is nothing to send, and the other settings are not checked.
    if (!s.controllerValue)
        return std::nullopt;
    if (s.midiChannel < 1 || s.midiChannel > 16)
        invalid("MIDI channel must be between 1 and 16");
    // Controller numbers 120 to 127 are channel mode messages in MIDI, such as All Notes Off.
    if (s.controllerNumber < 0 || s.controllerNumber > 119)
        invalid("MIDI controller must be between 0 and 119");
    if (*s.controllerValue < 0 || *s.controllerValue > 127)
        invalid("MIDI controller value must be between 0 and 127");
    if (!isPositiveFinite(s.sampleRate))
        invalid("sample rate must be finite and positive");
    if (s.blockSize <= 0)
        invalid("block size must be positive");
    if (!isPositiveFinite(s.maximumCaptureSeconds))
        invalid("maximum capture length must be finite and positive");
    if (!std::isfinite(s.activityThresholdDb) || !std::isfinite(s.tailSilenceThresholdDb))
        invalid("silence thresholds must be finite");
    // The lower threshold is the stricter one: with -50 and -60 dB the output has to fall below
    // -60 dB.
    const auto thresholdDb = std::min(s.activityThresholdDb, s.tailSilenceThresholdDb);
    if (std::isinf(juce::Decibels::decibelsToGain(thresholdDb)))
        invalid("silence threshold is outside the supported range");
    if (!isPositiveFinite(s.tailReleaseSeconds) || !isPositiveFinite(s.tailHoldSeconds))
        invalid("tail detector times must be finite and positive");
    if (!isSampleCount(s.maximumCaptureSeconds * s.sampleRate))
        invalid("maximum capture length is outside the supported sample range");
    if (!isSampleCount(0.1 * s.sampleRate))
        invalid("controller settling length is outside the supported sample range");
    if (!isSampleCount(s.sampleRate * s.tailReleaseSeconds))
        invalid("tail release is outside the supported sample range");
    if (!isSampleCount(s.sampleRate * s.tailHoldSeconds))
        invalid("tail hold is outside the supported sample range");

    CaptureRequest request;
    request.sampleRate = s.sampleRate;
    request.blockSize = s.blockSize;
    // For example, 2.5 s at 44100 Hz gives 110250 samples.
    request.sampleCount = std::max(1, static_cast<int>(roundHalfEven(s.maximumCaptureSeconds * s.sampleRate)));
    // A control change message: channel 10 gives the status byte 0xB0 + 9 = 0xB9. It is placed at
    // sample 0, so the whole render follows it.
    const juce::uint8 bytes[] = {static_cast<juce::uint8>(0xB0 + s.midiChannel - 1),
                                 static_cast<juce::uint8>(s.controllerNumber & 0x7F),
                                 static_cast<juce::uint8>(*s.controllerValue & 0x7F)};
    request.midi.addEvent(bytes, 3, 0);
    request.processingMode = s.processingMode;
    request.transportIsPlaying = s.transportIsPlaying;

    // Two cases are kept apart: no rows leaves this unset, while rows that are all disabled give a
    // list that is set but empty.
    std::optional<std::vector<int>> buses;
    if (!rows.empty())
    {
        buses.emplace();
        for (const auto& row : rows)
            if (row.enabled)
                buses->push_back(row.busIndex);
    }
    SilenceStopPolicy stop;
    const auto settling = std::max(1, static_cast<int>(roundHalfEven(0.1 * s.sampleRate)));
    // A tenth of a second, 4410 samples at 44100 Hz, but capped so that the minimum cannot exceed
    // a very short capture.
    stop.minimumSamples = std::min(request.sampleCount, settling);
    stop.thresholdDb = thresholdDb;
    stop.releaseSeconds = s.tailReleaseSeconds;
    stop.holdSeconds = s.tailHoldSeconds;
    stop.outputBuses = buses;
    request.silenceStop = stop;
    request.capturedOutputBuses = buses;
    return request;
}

void measureControllerSettling(const CaptureRequest& request, const CaptureResult& result)
{
    if (!request.silenceStop)
        invalid("capture request has no silence-stop policy");
    if (!isPositiveFinite(request.sampleRate) || request.sampleCount < 1)
        invalid("capture request has invalid render bounds");
    if (!isPositiveFinite(result.sampleRate) || std::abs(result.sampleRate - request.sampleRate) > 0.5)
        invalid("capture has an unexpected sample rate");
    if (result.sampleCount < 1 || result.sampleCount > request.sampleCount)
        invalid("capture has an invalid sample count");
    if (result.outputBuses.empty())
        invalid("capture contains no output buses");
    for (const auto& bus : result.outputBuses)
    {
        if (bus.audio.getNumChannels() < 1 || bus.audio.getNumSamples() != result.sampleCount)
            invalid("capture contains an invalid output bus");
        if (bus.audio.hasBeenCleared())
            continue;
        // A NaN has to be caught here: std::max further down would skip it, and a broken channel
        // would pass for silence.
        for (int channel = 0; channel < bus.audio.getNumChannels(); ++channel)
            for (int t = 0; t < result.sampleCount; ++t)
                if (!std::isfinite(bus.audio.getSample(channel, t)))
                    invalid("capture contains a non-finite audio sample");
    }
    if (result.sampleCount < request.sampleCount)
        return; // stopped on silence: settled

    const auto& stop = *request.silenceStop;
    const auto threshold = juce::Decibels::decibelsToGain(stop.thresholdDb);
    if (std::isinf(threshold))
        invalid("silence threshold is outside the supported range");
    const double releaseSamples = stop.releaseSeconds * result.sampleRate;
    const double holdSamples = stop.holdSeconds * result.sampleRate;
    if (!isSampleCount(releaseSamples))
        invalid("tail release is outside the supported sample range");
    if (!isSampleCount(holdSamples))
        invalid("tail hold is outside the supported sample range");
    // The factor per sample that brings the envelope down to 0.001, or -60 dB, over the release
    // time. With 0.1 s at 48000 Hz that is 4800 samples and a factor of about 0.99856.
    const auto decay = static_cast<float>(std::pow(0.001, 1.0 / releaseSamples));

    // Cleared buses are silent throughout: only the others are read.
    std::vector<const float*> channels;
    for (const auto& bus : result.outputBuses)
        if (!bus.audio.hasBeenCleared())
            for (int channel = 0; channel < bus.audio.getNumChannels(); ++channel)
                channels.push_back(bus.audio.getReadPointer(channel));

    float envelope = 0.0f;
    double quiet = 0.0;
    bool loud = false;
    for (int t = 0; t < result.sampleCount; ++t)
    {
        float peak = 0.0f;
        for (const auto* channel : channels)
            peak = std::max(peak, std::abs(channel[t]));
        // Rises at once with a peak and falls by the decay factor, so zero crossings within a
        // sounding wave do not count as quiet.
        envelope = std::max(envelope * decay, peak);
        // Counted before the test below, which resets it, so quiet ends up as the number of
        // samples since the last loud one: loud until t = 99 of 300 samples leaves 200.
        if (loud)
            quiet += 1.0;
        if (envelope > threshold)
        {
            quiet = 0.0;
            loud = true;
        }
    }
    // Output that was not loud at any point passes, even if the capture is shorter than the hold.
    // A fractional hold is rounded up: 100.4 needs 101 quiet samples.
    if (loud && quiet < std::ceil(holdSamples))
        throw std::runtime_error(
            "The plug-in produced audio while setting the controller and did not return to silence before the first "
            "sampled note. Stop grooves or sustained audio, or increase the maximum capture time.");
}
} // namespace kovani::pluginhost
