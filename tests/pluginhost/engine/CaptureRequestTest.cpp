/*
 * Checks the rules a capture request must satisfy before it is run, and that a copied request
 * stands on its own. A table of small changes is applied one at a time to a request known to be
 * valid, and each result goes to validateCaptureRequest. That call either returns quietly or
 * throws std::invalid_argument with an exact text, so the table also fixes the wording and the
 * order of the checks. A second test changes a request after copying it and looks at what the copy
 * still holds.
 */
#include "pluginhost/engine/CaptureRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace kovani::pluginhost;

namespace
{
// Baseline that must itself pass validation, since each table case differs from it only by its own
// change. The 1000 samples have indices 0 to 999, and the MIDI position and silence-stop minimum
// cases are built around that length.
CaptureRequest validRequest()
{
    CaptureRequest request;
    request.sampleRate = 48000.0;
    request.blockSize = 256;
    request.sampleCount = 1000;
    return request;
}

// The minimum of 10 lies inside the 1000 samples of validRequest, so a case that breaks one field
// of this policy gets the message for that field. Changing the baseline length below 10 would make
// the other silence-stop cases fail for the wrong reason.
SilenceStopPolicy validStop()
{
    SilenceStopPolicy stop;
    stop.minimumSamples = 10;
    stop.thresholdDb = -60.0f;
    stop.releaseSeconds = 0.05;
    stop.holdSeconds = 0.01;
    return stop;
}

struct Case
{
    const char* name;
    std::function<void(CaptureRequest&)> change;
    // Only the part after the fixed prefix is kept here; the loop puts "Invalid plug-in capture
    // request: " in front before comparing.
    const char* detail; // nullptr: valid
};
} // namespace

TEST(CaptureRequest, ValidationReportsTheFirstProblemInOrder)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no MIDI at all", [](CaptureRequest&) {}, nullptr},
        {"subnormal rate", [](CaptureRequest& r) { r.sampleRate = std::numeric_limits<double>::denorm_min(); },
         nullptr},
        {"zero rate", [](CaptureRequest& r) { r.sampleRate = 0.0; },
         "sample rate must be finite and greater than zero"},
        {"infinite rate", [&](CaptureRequest& r) { r.sampleRate = inf; },
         "sample rate must be finite and greater than zero"},
        {"NaN rate", [](CaptureRequest& r) { r.sampleRate = std::nan(""); },
         "sample rate must be finite and greater than zero"},
        {"zero block", [](CaptureRequest& r) { r.blockSize = 0; }, "block size must be greater than zero"},
        {"zero length", [](CaptureRequest& r) { r.sampleCount = 0; }, "sample count must be greater than zero"},
        {"event on the last sample",
         [](CaptureRequest& r) { r.midi.addEvent(juce::MidiMessage::noteOn(1, 36, 1.0f), 999); }, nullptr},
        {"event at the length",
         [](CaptureRequest& r) { r.midi.addEvent(juce::MidiMessage::noteOn(1, 36, 1.0f), 1000); },
         "every MIDI event must fall inside the capture timeline"},
        {"buses 2 and 0",
         [](CaptureRequest& r) {
             // The selection may be in any order and may leave gaps: 2 before 0 is accepted
             // without bus 1.
             r.capturedOutputBuses = std::vector<int>{2, 0};
         },
         nullptr},
        {"empty bus list", [](CaptureRequest& r) { r.capturedOutputBuses = std::vector<int>{}; },
         "captured output bus selection must not be empty"},
        {"duplicate bus",
         [](CaptureRequest& r) {
             r.capturedOutputBuses = std::vector<int>{1, 1};
         },
         "captured output bus indices must be unique"},
        {"negative before duplicate",
         [](CaptureRequest& r) {
             // This list breaks two rules at once, a negative index and a repeated 1. Expecting
             // the negative message fixes which of the two is reported.
             r.capturedOutputBuses = std::vector<int>{-1, 1, 1};
         },
         "captured output bus indices must be non-negative"},
        {"minimum equals length",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             // The allowed minimum runs from 1 to the sample count inclusive: 1000 of 1000 passes
             // here, while 0 and 1001 are refused in the next two cases.
             r.silenceStop->minimumSamples = 1000;
         },
         nullptr},
        {"minimum zero",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->minimumSamples = 0;
         },
         "silence-stop minimum must fall inside the capture timeline"},
        {"minimum beyond",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->minimumSamples = 1001;
         },
         "silence-stop minimum must fall inside the capture timeline"},
        {"threshold -inf",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->thresholdDb = -std::numeric_limits<float>::infinity();
         },
         "silence-stop threshold must be finite"},
        {"threshold -300",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             // The threshold only has to be finite, so even a level this low is accepted, unlike
             // negative infinity above.
             r.silenceStop->thresholdDb = -300.0f;
         },
         nullptr},
        {"release zero",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->releaseSeconds = 0.0;
         },
         "silence-stop release must be finite and positive"},
        {"hold infinite",
         [&](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->holdSeconds = inf;
         },
         "silence-stop hold must be finite and positive"},
        {"stop buses empty",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->outputBuses = std::vector<int>{};
         },
         "silence-stop output bus selection must not be empty"},
        {"stop buses negative",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             // The bad index is in second place, so a check that looked at just the first entry
             // would miss it.
             r.silenceStop->outputBuses = std::vector<int>{0, -2};
         },
         "silence-stop output bus indices must be non-negative"},
        {"stop buses duplicate",
         [](CaptureRequest& r)
         {
             r.silenceStop = validStop();
             r.silenceStop->outputBuses = std::vector<int>{3, 3};
         },
         "silence-stop output bus indices must be unique"},
        {"mode -1", [](CaptureRequest& r) { r.processingMode = static_cast<CaptureProcessingMode>(-1); },
         "processing mode is not supported"},
        {"mode 2", [](CaptureRequest& r) { r.processingMode = static_cast<CaptureProcessingMode>(2); },
         "processing mode is not supported"},
        {"mode paced", [](CaptureRequest& r) { r.processingMode = CaptureProcessingMode::pacedRealtime; }, nullptr},
        {"block checked before length",
         [](CaptureRequest& r)
         {
             // Both values are invalid, and one message comes back: the block size is looked at
             // first. Swapping the checks in the validator would fail this case.
             r.blockSize = -1;
             r.sampleCount = -1;
         },
         "block size must be greater than zero"},
    };
    for (const auto& c : cases)
    {
        // A fresh request for each case keeps one change from leaking into the next.
        auto request = validRequest();
        c.change(request);
        if (c.detail == nullptr)
        {
            EXPECT_NO_THROW(validateCaptureRequest(request)) << c.name;
            continue;
        }
        try
        {
            validateCaptureRequest(request);
            // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets the
            // loop go on, so one run shows all the failing cases.
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::invalid_argument& error)
        {
            // Both sides are made std::string so that the characters are compared and not the
            // addresses of two C strings.
            EXPECT_EQ(std::string(error.what()), std::string("Invalid plug-in capture request: ") + c.detail) << c.name;
        }
    }
}

TEST(CaptureRequest, CopiesCarryMidiAndOptionalLists)
{
    auto request = validRequest();
    request.midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(100)), 5);
    request.capturedOutputBuses = std::vector<int>{1};
    request.silenceStop = validStop();
    request.silenceStop->outputBuses = std::vector<int>{1};
    // The copy is taken before the original is changed. Clearing the MIDI and adding bus 3 to the
    // original must leave the copy with its one event and one bus, which would fail if either were
    // shared between the two.
    const auto copy = request;
    request.midi.clear();
    request.capturedOutputBuses->push_back(3);
    EXPECT_EQ(copy.midi.getNumEvents(), 1);
    EXPECT_EQ(copy.capturedOutputBuses->size(), 1u);
    EXPECT_EQ(copy.silenceStop->outputBuses->front(), 1);
}
