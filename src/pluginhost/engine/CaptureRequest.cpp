/*
 * Turns down a capture request that cannot be rendered as asked, by throwing at the first rule it
 * breaks. Checks run from the basic numbers to the parts that depend on them: the silence stop and
 * the MIDI events are measured against a sample count already known to be positive. Both optional
 * bus selections go through one shared list check. The request is only read, so a caller can
 * correct it and validate again.
 */
#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/Numbers.h"

#include <algorithm>
#include <cmath>

namespace kovani::pluginhost
{
namespace
{
// The three texts let each caller name its own bus list in the error. An empty list is refused
// here, while an absent one never gets this far.
void checkBusList(const std::vector<int>& buses, const char* empty, const char* negative, const char* duplicate)
{
    if (buses.empty())
        throw invalidCaptureRequestError(empty);
    if (std::any_of(buses.begin(), buses.end(), [](int index) { return index < 0; }))
        throw invalidCaptureRequestError(negative);
    // Sorts a copy because the request is const. Sorting brings equal indices together, which
    // adjacent_find needs: {2, 0, 2} becomes {0, 2, 2} and is refused.
    auto sorted = buses;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw invalidCaptureRequestError(duplicate);
}
} // namespace

std::invalid_argument invalidCaptureRequestError(const juce::String& detail)
{
    return std::invalid_argument(("Invalid plug-in capture request: " + detail).toStdString());
}

void validateCaptureRequest(const CaptureRequest& request)
{
    if (!isPositiveFinite(request.sampleRate))
        throw invalidCaptureRequestError("sample rate must be finite and greater than zero");
    if (request.blockSize <= 0)
        throw invalidCaptureRequestError("block size must be greater than zero");
    if (request.sampleCount <= 0)
        throw invalidCaptureRequestError("sample count must be greater than zero");
    if (request.capturedOutputBuses)
        checkBusList(*request.capturedOutputBuses, "captured output bus selection must not be empty",
                     "captured output bus indices must be non-negative", "captured output bus indices must be unique");
    if (const auto& stop = request.silenceStop)
    {
        // With a sample count of 480, minimums from 1 to 480 pass.
        if (stop->minimumSamples < 1 || stop->minimumSamples > request.sampleCount)
            throw invalidCaptureRequestError("silence-stop minimum must fall inside the capture timeline");
        if (!std::isfinite(stop->thresholdDb))
            throw invalidCaptureRequestError("silence-stop threshold must be finite");
        if (!isPositiveFinite(stop->releaseSeconds))
            throw invalidCaptureRequestError("silence-stop release must be finite and positive");
        if (!isPositiveFinite(stop->holdSeconds))
            throw invalidCaptureRequestError("silence-stop hold must be finite and positive");
        if (stop->outputBuses)
            checkBusList(*stop->outputBuses, "silence-stop output bus selection must not be empty",
                         "silence-stop output bus indices must be non-negative",
                         "silence-stop output bus indices must be unique");
    }
    // The unsigned cast lets one comparison refuse both sides: -1 becomes 4294967295. A new
    // enumerator needs this bound raised too.
    if (static_cast<std::uint32_t>(request.processingMode) >= 2u)
        throw invalidCaptureRequestError("processing mode is not supported");
    // Positions count from zero, so with 480 samples the last one accepted is 479. An empty MIDI
    // buffer passes.
    for (const auto metadata : request.midi)
        if (metadata.samplePosition < 0 || metadata.samplePosition >= request.sampleCount)
            throw invalidCaptureRequestError("every MIDI event must fall inside the capture timeline");
}
} // namespace kovani::pluginhost
