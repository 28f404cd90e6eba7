/*
 * Exercises batches of offline capture requests on a hosted plug-in that also serves a live audio
 * device. The session accepts or refuses a batch at once, waits for the audio thread to let go of
 * the plug-in, renders the items in order and hands each result to a callback, after which live
 * playback returns. The tests must pump messages, and in places device blocks too, or a batch
 * makes no progress. Errors and cancellations come back through the completion callback, so a test
 * reads its record only after that has run or after an unload. The last tests render the same
 * requests under different conditions and compare the audio bit for bit.
 */
#include "SessionFixture.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kovani;
using kovani::pluginhost::CaptureProcessingMode;
using kovani::pluginhost::CaptureRequest;
using kovani::pluginhost::CaptureResult;
using State = kovani::pluginhost::HostedPluginSession::State;

namespace
{
// Returns the largest absolute sample over the bus's channels, or 0 for a bus without channels.
// `bus` is a position in outputBuses, not the plug-in's bus index: after capturing buses {0, 2},
// plug-in bus 2 is at position 1. The caller must make sure that the position exists.
float peakOf(const CaptureResult& result, size_t bus)
{
    const auto& audio = result.outputBuses[bus].audio;
    float peak = 0.0f;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        peak = juce::jmax(peak, audio.getMagnitude(channel, 0, audio.getNumSamples()));
    return peak;
}

// Builds a request that has MIDI but no note, so the instrument gets input and stays silent. The
// second event is at sample 1, so `samples` must be at least 2: an event at or past the end makes
// the request invalid.
CaptureRequest controllerOnly(int samples)
{
    CaptureRequest request;
    request.sampleRate = 48000.0;
    request.blockSize = 64;
    request.sampleCount = samples;
    request.midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, 0), 0);
    request.midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, 10), 1);
    return request;
}
} // namespace

TEST(CaptureBatch, ItemsArriveInOrderAfterTheLiveBlockAndLiveAudioResumes)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::BatchRecord record;
    // The shortest decay, so no tail reaches the next item (items share one preparation and no reset).
    std::vector<CaptureRequest> requests;
    for (const int velocity : {127, 64, 32})
    {
        auto request = test::hitRequest(velocity);
        // The events of hitRequest are dropped so that the controller can go in first. MidiBuffer
        // keeps insertion order for events at the same sample, so the decay is set before the note
        // starts.
        request.midi.clear();
        request.midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, 127), 0);
        request.midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(velocity)), 0);
        requests.push_back(request);
    }
    ASSERT_TRUE(fixture.session.captureBatch(requests, fixture.recordInto(record)));
    // No device block has been delivered since the request, so the batch can only be waiting for
    // the audio thread.
    EXPECT_EQ(fixture.session.getState(), State::handOverRequested);
    EXPECT_FALSE(fixture.session.captureBatch({test::hitRequest(1)}, {})); // one batch at a time

    // Messages are pumped here but no device block, which shows that passing time and message
    // handling alone do not start the render.
    test::pumpMessagesFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(record.items.empty()) << "nothing renders before the audio thread hands over";
    EXPECT_EQ(fixture.session.getState(), State::handOverRequested);

    ASSERT_TRUE(fixture.waitFor(record));
    EXPECT_EQ(record.error, "");
    EXPECT_FALSE(record.cancelled);
    // onItem is called from another thread than onProgress's consumer would expect of UI code: a
    // callback that touches message-thread state must hand the result over itself.
    EXPECT_FALSE(record.onItemOnMessageThread);
    EXPECT_EQ(record.items, (std::vector<unsigned long>{0, 1, 2}));
    // Each pair is (finished items, total), reported after an item is done, so the first is {1, 3}
    // and there is no {0, 3}.
    EXPECT_EQ(record.progress, (std::vector<std::pair<unsigned long, unsigned long>>{{1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(record.results.size(), 3u);
    for (const auto& result : record.results)
    {
        EXPECT_EQ(result.sampleRate, 48000.0);
        EXPECT_EQ(result.sampleCount, 4800);
        EXPECT_EQ(result.latencySamples, 0);
        ASSERT_EQ(result.outputBuses.size(), 4u);
        EXPECT_EQ(result.outputBuses[1].name, "Mono");
        EXPECT_EQ(result.outputBuses[1].layout, juce::AudioChannelSet::mono());
        EXPECT_EQ(result.outputBuses[2].audio.getNumSamples(), 4800);
        // The hit does not sound on this bus, so its samples must be exactly zero; leftovers in an
        // uncleared buffer would show here.
        EXPECT_EQ(peakOf(result, 3), 0.0f);
    }
    // Ratios make the check independent of the instrument's gain. Velocity 64 against 127 gives
    // about 0.504, and 32 against 127 about 0.252. A tail leaking from the louder item before
    // would push the ratio up.
    EXPECT_NEAR(peakOf(record.results[1], 0) / peakOf(record.results[0], 0), 64.0f / 127.0f, 0.01f);
    EXPECT_NEAR(peakOf(record.results[2], 1) / peakOf(record.results[0], 1), 32.0f / 127.0f, 0.01f);

    EXPECT_EQ(fixture.session.getState(), State::live);
    EXPECT_TRUE(fixture.session.isLiveAudioRunning());
    EXPECT_FALSE(fixture.session.isBatchRunning());
}

TEST(CaptureBatch, SelectedBusesComeInAscendingOrderAndLatencyIsReported)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3("latency=32"), "");
    auto request = test::hitRequest(127, 1000);
    // Given in descending order on purpose: the result is sorted by bus index, so callers must
    // look at busIndex and not rely on the order they asked for.
    request.capturedOutputBuses = std::vector<int>{2, 0};
    test::BatchRecord record;
    ASSERT_TRUE(fixture.session.captureBatch({request}, fixture.recordInto(record)));
    ASSERT_TRUE(fixture.waitFor(record));
    ASSERT_EQ(record.error, "");
    const auto& result = record.results.at(0);
    EXPECT_EQ(result.latencySamples, 32);
    ASSERT_EQ(result.outputBuses.size(), 2u);
    EXPECT_EQ(result.outputBuses[0].busIndex, 0);
    EXPECT_EQ(result.outputBuses[1].busIndex, 2);
    // The capture keeps the latency at its start instead of trimming it. With 32 samples of delay
    // the hit's first sample lands at index 32 and is itself zero, so samples 0 to 32 (33 of them)
    // are silent and sound may begin at index 33.
    EXPECT_EQ(result.outputBuses[0].audio.getMagnitude(0, 0, 33), 0.0f); // delayed by the latency
    EXPECT_GT(result.outputBuses[0].audio.getMagnitude(0, 33, 100), 0.0f);
}

TEST(CaptureBatch, SilenceStopEndsAtTheMinimumPlusLatencyWhenNothingSounds)
{
    test::SessionFixture fixture;
    auto* instrument = fixture.hostInProcess(test::TestInstrumentSwitches::fromText("latency=20"));
    ASSERT_NE(instrument, nullptr);
    // 4800 samples is only the upper limit here; the silence stop has to end the item well before
    // it.
    auto request = controllerOnly(4800);
    request.silenceStop = pluginhost::SilenceStopPolicy{100, -60.0f, 0.01, 0.01, std::nullopt};
    test::BatchRecord record;
    ASSERT_TRUE(fixture.session.captureBatch({request}, fixture.recordInto(record)));
    ASSERT_TRUE(fixture.waitFor(record));
    ASSERT_EQ(record.error, "");
    const auto& result = record.results.at(0);
    // Minimum 100 plus latency 20 gives 120. The block size is 64, so the end falls 56 samples
    // into the second block: the result is cut to the exact sample, not to a block boundary. It is
    // also shorter than the 480 samples of a 0.01 s hold, so an item that never sounded does not
    // wait for the hold.
    EXPECT_EQ(result.sampleCount, 120);
    for (const auto& bus : result.outputBuses)
        EXPECT_EQ(bus.audio.getNumSamples(), 120);
}

TEST(CaptureBatch, SilenceStopWaitsForTheHoldAfterTheHitFades)
{
    test::SessionFixture fixture;
    fixture.hostInProcess();
    auto request = test::hitRequest(127, 48000);
    request.midi.clear();
    request.midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, 127), 0); // shortest decay
    request.midi.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8)127), 0);
    // Only bus 1 is watched, so the other buses have no say in when the item ends. The checks
    // below therefore look at bus 1 alone.
    pluginhost::SilenceStopPolicy stop{10, -60.0f, 0.005, 0.01, std::vector<int>{1}};
    request.silenceStop = stop;
    test::BatchRecord record;
    ASSERT_TRUE(fixture.session.captureBatch({request}, fixture.recordInto(record)));
    ASSERT_TRUE(fixture.waitFor(record));
    ASSERT_EQ(record.error, "");
    const auto& result = record.results.at(0);
    // Converts -60 dB to a linear gain: 10^(-60 / 20) = 10^-3 = 0.001.
    const auto threshold = std::pow(10.0f, -60.0f * 0.05f);
    // The policy's 0.01 s at 48000 Hz.
    const int hold = 480;
    // Also protects the ranges below: with a count of 480 or less, the part before the hold would
    // be empty or start at a negative index.
    ASSERT_GT(result.sampleCount, hold);
    ASSERT_LT(result.sampleCount, 48000);
    const auto& mono = result.outputBuses[1].audio;
    // The last 480 samples stay at or below the threshold, while something before them was above
    // it. Together they show that the stop came from a fade after real sound and not from silence
    // at the start.
    EXPECT_LE(mono.getMagnitude(0, result.sampleCount - hold, hold), threshold);
    EXPECT_GT(mono.getMagnitude(0, 0, result.sampleCount - hold), threshold);
}

TEST(CaptureBatch, EqualSettingsReuseThePreparationAndTheClockRunsOn)
{
    test::SessionFixture fixture;
    fixture.manager.closeAudioDevice(); // no live preparations in the count
    auto* instrument = fixture.hostInProcess();
    std::vector<double> lastBlockTimes;
    test::BatchRecord record;
    auto callbacks = fixture.recordInto(record);
    // Copied before onItem is replaced, so the wrapper can still pass the result on to the record.
    auto recordItem = callbacks.onItem;
    callbacks.onItem = [&](unsigned long index, CaptureResult&& result)
    {
        // Read inside onItem, while the play head still shows the last block of the item just
        // rendered; after the batch only the last item's time would be left.
        lastBlockTimes.push_back(instrument->getLastPlayHeadSeconds());
        recordItem(index, std::move(result));
    };
    // The first two requests differ only in velocity, which is not a preparation setting. The
    // third changes the block size to 128.
    ASSERT_TRUE(fixture.session.captureBatch(
        {test::hitRequest(127), test::hitRequest(64), test::hitRequest(64, 4800, 128)}, std::move(callbacks)));
    ASSERT_TRUE(fixture.waitFor(record));
    ASSERT_EQ(record.error, "");
    EXPECT_EQ(instrument->getPrepareCount(), 2); // the block size change prepares again
    ASSERT_EQ(lastBlockTimes.size(), 3u);
    // The start of the item's last block: 4800 samples in blocks of 256 make 18 full blocks, and
    // the 19th starts at 18 × 256 = 4608.
    EXPECT_NEAR(lastBlockTimes[0], 4608.0 / 48000.0, 1e-9);
    // The clock goes on from the first item's 4800 samples, not from its last block rounded up to
    // full size.
    EXPECT_NEAR(lastBlockTimes[1], (4800.0 + 4608.0) / 48000.0, 1e-9);
    // With blocks of 128 the last one starts at 37 × 128 = 4736, and nothing of the two earlier
    // items is added.
    EXPECT_NEAR(lastBlockTimes[2], 4736.0 / 48000.0, 1e-9); // a new preparation starts at zero
}

// Runs a table of failing batches through the same checks. In each case captureBatch still returns
// true, since the failure is found while the batch is running and arrives as the text given to
// onComplete.
TEST(CaptureBatch, FailuresEndTheBatchWithTheirSentence)
{
    struct Case
    {
        const char* name;
        std::vector<CaptureRequest> requests;
        // Changes the recording callbacks before the batch starts. It may be empty when the
        // requests alone cause the failure.
        std::function<void(test::SessionFixture&, pluginhost::HostedPluginSession::CaptureBatchCallbacks&)> adjust;
        // How many items the record holds at the end; items delivered before the failure stay
        // valid.
        size_t delivered;
        juce::String error;
        bool inProcess = false; // the VST3 wrapper does not let a host disable its buses
    };
    auto lateEvent = test::hitRequest(100, 1000);
    // Positions run from 0 to 999 in a request of 1000 samples, so an event at 1000 is the first
    // one outside.
    lateEvent.midi.addEvent(juce::MidiMessage::noteOn(10, 40, (juce::uint8)100), 1000);
    auto unknownBus = test::hitRequest(100, 1000);
    unknownBus.capturedOutputBuses = std::vector<int>{0, 7};
    auto unknownStopBus = test::hitRequest(100, 1000);
    // The plug-in does have bus 1, but this request captures only bus 0, and the silence stop can
    // watch only buses that are captured.
    unknownStopBus.capturedOutputBuses = std::vector<int>{0};
    unknownStopBus.silenceStop = pluginhost::SilenceStopPolicy{10, -60.0f, 0.1, 0.1, std::vector<int>{1}};

    std::vector<Case> cases;
    // The valid first item is still delivered, because a request is checked when its turn comes
    // and not when the batch is accepted.
    cases.push_back({"invalid second request",
                     {test::hitRequest(100, 1000), lateEvent},
                     {},
                     1,
                     "Invalid plug-in capture request: every MIDI event must fall inside the capture timeline"});
    cases.push_back(
        {"unknown bus", {unknownBus}, {}, 0, "The selected capture output bus is not exposed by the plug-in: 7"});
    cases.push_back({"unknown silence-stop bus",
                     {unknownStopBus},
                     {},
                     0,
                     "The selected silence-stop output bus is not exposed by the plug-in: 1"});
    cases.push_back({"layout changed between items",
                     {test::hitRequest(100, 1000), test::hitRequest(90, 1000)},
                     [](test::SessionFixture& fixture, auto& callbacks)
                     {
                         // Copied, and captured by value below, because the new callback runs
                         // after this adjust function has returned. The fixture can be captured by
                         // reference, since it lives until the end of the loop pass.
                         auto progress = callbacks.onProgress;
                         callbacks.onProgress = [&fixture, progress](unsigned long done, unsigned long total)
                         {
                             progress(done, total);
                             auto* plugin = fixture.session.getPluginInstance();
                             auto layout = plugin->getBusesLayout();
                             // Disables output bus 2 after the first item is done, so the second
                             // item meets a layout other than the one the batch began with.
                             layout.getChannelSet(false, 2) = juce::AudioChannelSet::disabled();
                             ASSERT_TRUE(plugin->setBusesLayout(layout));
                         };
                     },
                     1,
                     "The plug-in changed its bus layout between capture items",
                     true});
    // An exception from onItem ends the batch with its own text and no prefix. The replacement
    // never records, hence zero delivered items.
    cases.push_back({"onItem throws",
                     {test::hitRequest(100, 1000), test::hitRequest(90, 1000)},
                     [](test::SessionFixture&, auto& callbacks) {
                         callbacks.onItem = [](unsigned long, CaptureResult&&)
                         { throw std::runtime_error("disk full"); };
                     },
                     0,
                     "disk full"});
    // Here the first item has already reached the record when onProgress throws, so one item
    // counts as delivered. The sentence names the callback, unlike the one for onItem.
    cases.push_back({"onProgress throws",
                     {test::hitRequest(100, 1000), test::hitRequest(90, 1000)},
                     [](test::SessionFixture&, auto& callbacks)
                     { callbacks.onProgress = [](unsigned long, unsigned long) { throw std::runtime_error("no"); }; },
                     1,
                     "The capture progress callback failed: no"});

    for (auto& c : cases)
    {
        // A fresh session per case, so a changed layout or a failed batch cannot influence the
        // next one.
        test::SessionFixture fixture;
        if (c.inProcess)
            fixture.hostInProcess();
        else
            ASSERT_EQ(fixture.hostVst3(), "") << c.name;
        test::BatchRecord record;
        auto callbacks = fixture.recordInto(record);
        if (c.adjust)
            c.adjust(fixture, callbacks);
        ASSERT_TRUE(fixture.session.captureBatch(c.requests, std::move(callbacks))) << c.name;
        ASSERT_TRUE(fixture.waitFor(record)) << c.name;
        EXPECT_EQ(record.error, c.error) << c.name;
        // Failure and cancellation are reported separately: an error text alone does not set the
        // cancelled flag.
        EXPECT_FALSE(record.cancelled) << c.name;
        EXPECT_EQ(record.items.size(), c.delivered) << c.name;
        // However the batch fails, onComplete must run exactly once; a second call could release
        // or restart something twice in the caller.
        EXPECT_EQ(record.completions, 1) << c.name;
        EXPECT_TRUE(fixture.session.isLiveAudioRunning()) << c.name;
        // The plug-in got its full layout back.
        EXPECT_EQ(fixture.session.getPluginInstance()->getTotalNumOutputChannels(), 7) << c.name;
    }
}

TEST(CaptureBatch, CapturesBeyondTheMemoryBudgetFailBeforeAllocating)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    // A shared preset asking for about 60 GB: refused with a sentence, nothing allocated.
    auto huge = test::hitRequest(100, std::numeric_limits<int>::max());
    test::BatchRecord record;
    ASSERT_TRUE(fixture.session.captureBatch({huge}, fixture.recordInto(record)));
    ASSERT_TRUE(fixture.waitFor(record));
    // 2147483647 samples × 7 channels × 4 bytes is 28 bytes short of 57344 MB, and the sentence
    // gives the rounded-up figure. The product does not fit in 32 bits, so the size has to be
    // computed in a wider type.
    EXPECT_EQ(record.error, "The capture would need 57344 MB of memory for 7 channels of 2147483647 samples, more "
                            "than the 2048 MB one capture may use; shorten the capture or capture fewer output buses.");
    EXPECT_TRUE(record.items.empty());

    // Lowers the limit to 1048576 bytes for the captures that follow on the same session.
    fixture.session.setCaptureMemoryBudget(1 << 20);
    auto small = test::hitRequest(100, 48000);
    small.capturedOutputBuses = std::vector<int>{1};
    test::BatchRecord fits;
    ASSERT_TRUE(fixture.session.captureBatch({small}, fixture.recordInto(fits)));
    ASSERT_TRUE(fixture.waitFor(fits));
    EXPECT_EQ(fits.error, ""); // 1 channel × 48000 × 4 bytes is under 1 MB
    // Without a selection all buses are captured, which turns the same request from 1 channel into
    // 7.
    small.capturedOutputBuses.reset();
    test::BatchRecord tooBig;
    ASSERT_TRUE(fixture.session.captureBatch({small}, fixture.recordInto(tooBig)));
    ASSERT_TRUE(fixture.waitFor(tooBig));
    // 7 × 48000 × 4 = 1344000 bytes, about 1.28 MB, which is shown as 2 MB. Rounding up keeps the
    // sentence from claiming a need of 1 MB against a budget of 1 MB.
    EXPECT_TRUE(tooBig.error.startsWith("The capture would need 2 MB of memory for 7 channels of 48000 samples"));
}

TEST(CaptureBatch, CancelBeforeTheHandOverRendersNothing)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    // An empty batch is refused at once and does not occupy the session: the next call is
    // accepted.
    EXPECT_FALSE(fixture.session.captureBatch({}, {}));
    test::BatchRecord record;
    ASSERT_TRUE(fixture.session.captureBatch({test::hitRequest(100)}, fixture.recordInto(record)));
    fixture.session.cancelCapture();
    // No device block is pumped, so the cancellation must complete without help from the audio
    // thread.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return record.complete; }));
    // A batch cancelled before its first item has no error text; only the flag tells the caller. A
    // cancel in the middle of an item does give a text.
    EXPECT_EQ(record.error, "");
    EXPECT_TRUE(record.cancelled);
    EXPECT_TRUE(record.items.empty());
    EXPECT_TRUE(record.progress.empty());
    // Polled rather than checked once, because live audio may come back a little after the
    // completion callback.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return fixture.session.isLiveAudioRunning(); }));
}

TEST(CaptureBatch, CancelDuringAPacedItemEndsItPromptly)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::BatchRecord record;
    // Five seconds of audio at real-time pace, long enough for the cancel to arrive in the middle
    // of the item.
    ASSERT_TRUE(fixture.session.captureBatch(
        {test::hitRequest(100, 48000 * 5, 256, CaptureProcessingMode::pacedRealtime)}, fixture.recordInto(record)));
    // The audio thread hands over during a block, so blocks are fed until the session reports that
    // it is rendering.
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&]
        {
            fixture.device->pumpBlock(256);
            return fixture.session.getState() == State::rendering;
        }));
    test::pumpMessagesFor(std::chrono::milliseconds(50));
    fixture.session.cancelCapture();
    // The limit of 20 seconds is longer than the item itself, so it is the empty item list below
    // that shows the item was cut off.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return record.complete; }, std::chrono::seconds(20)));
    EXPECT_EQ(record.error, "Plug-in capture was cancelled");
    EXPECT_TRUE(record.cancelled);
    // A partly rendered item is dropped, not delivered short.
    EXPECT_TRUE(record.items.empty());
}

TEST(CaptureBatch, SingleCaptureDeliversOrReportsCancellation)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    std::optional<CaptureResult> received;
    // A start value that differs from the expected empty text, so the check below proves that the
    // completion set it.
    juce::String error = "unset";
    bool done = false;
    const auto completion = [&](std::optional<CaptureResult> result, juce::String text)
    {
        // Assigning an empty optional also clears the result of the first capture, which the check
        // after the cancellation depends on.
        received = std::move(result);
        error = text;
        done = true;
    };
    ASSERT_NO_THROW(fixture.session.capture(test::hitRequest(127, 2000), completion));
    test::BatchRecord never;
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&]
        {
            fixture.device->pumpBlock(256);
            return done;
        }));
    EXPECT_EQ(error, "");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->sampleCount, 2000);

    // Reset before the second capture, or the later wait would end at once on the first one's
    // flag.
    done = false;
    ASSERT_NO_THROW(fixture.session.capture(test::hitRequest(127, 2000), completion));
    // A second render while one runs is refused with a sentence, not a silent false.
    EXPECT_EQ(kovani::test::errorOf([&] { fixture.session.capture(test::hitRequest(127, 2000), completion); }),
              "Another plug-in render is already running");
    // Cancels the capture that is still pending; the refused call before it must not have replaced
    // or ended it.
    fixture.session.cancelCapture();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return done; }));
    EXPECT_FALSE(received.has_value());
    // A single capture has no cancelled flag, so it reports the text even when cancelled before
    // the hand-over, where a batch leaves the error empty.
    EXPECT_EQ(error, "Plug-in capture was cancelled");
}

// The session must have let go of the finished batch before it calls onComplete; otherwise the
// call made inside it would be refused as a second batch.
TEST(CaptureBatch, CompletionMayStartTheNextBatch)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::BatchRecord second;
    bool accepted = false;
    // Only onComplete is set, so this also covers a batch whose item and progress callbacks are
    // empty.
    pluginhost::HostedPluginSession::CaptureBatchCallbacks first;
    first.onComplete = [&](juce::String, bool)
    { accepted = fixture.session.captureBatch({test::hitRequest(80, 1000)}, fixture.recordInto(second)); };
    ASSERT_TRUE(fixture.session.captureBatch({test::hitRequest(100, 1000)}, std::move(first)));
    ASSERT_TRUE(fixture.waitFor(second));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.items.size(), 1u);
}

TEST(CaptureBatch, DeviceStopAndRestartDuringABatch)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::BatchRecord record;
    auto callbacks = fixture.recordInto(record);
    // Keeps the recording callback so that the replacement can still call it.
    auto progress = callbacks.onProgress;
    callbacks.onProgress = [&](unsigned long done, unsigned long total)
    {
        progress(done, total);
        // The second item renders with no device open, and the device returns before the third.
        if (done == 1)
            fixture.manager.closeAudioDevice();
        if (done == 2)
        {
            fixture.manager.restartLastAudioDevice();
            // Closing the device destroys it, so the fixture's pointer has to be fetched again
            // after each restart.
            fixture.device = platform::currentVirtualAudioDevice(fixture.manager);
        }
    };
    ASSERT_TRUE(fixture.session.captureBatch(
        {test::hitRequest(127, 2000), test::hitRequest(100, 2000), test::hitRequest(80, 2000)}, std::move(callbacks)));
    // The device stops before it delivered a block: the batch goes on without it.
    fixture.manager.closeAudioDevice();
    // The new device has to join a session whose batch is already under way, without taking the
    // plug-in back from it.
    fixture.manager.restartLastAudioDevice();
    fixture.device = platform::currentVirtualAudioDevice(fixture.manager);
    ASSERT_TRUE(fixture.waitFor(record));
    EXPECT_EQ(record.error, "");
    EXPECT_EQ(record.items.size(), 3u);
    ASSERT_NE(fixture.device, nullptr);
    EXPECT_TRUE(fixture.session.isLiveAudioRunning());
    fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::noteOn(10, 38, (juce::uint8)127));
    // Discards what the device has played so far, so the level measured below comes only from the
    // next eight blocks.
    fixture.device->takePlayedAudio();
    for (int i = 0; i < 8; ++i)
        fixture.device->pumpBlock(256);
    // 8 × 256 = 2048 samples of live output. A clear peak proves that the plug-in really plays
    // again, beyond what the running flag says.
    EXPECT_GT(fixture.device->takePlayedAudio().getMagnitude(0, 0, 8 * 256), 0.5f);
}

TEST(CaptureBatch, UnloadingDuringABatchCallsNothingMore)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::BatchRecord record;
    // The long paced first item ensures that the unload hits a running render, with a second item
    // still waiting.
    ASSERT_TRUE(fixture.session.captureBatch(
        {test::hitRequest(100, 48000 * 5, 256, CaptureProcessingMode::pacedRealtime), test::hitRequest(90)},
        fixture.recordInto(record)));
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&]
        {
            fixture.device->pumpBlock(256);
            return fixture.session.getState() == State::rendering;
        }));
    fixture.session.unloadPlugin();
    // Gives callbacks that were already queued a chance to run, so the checks below would catch a
    // late one.
    test::pumpMessagesFor(std::chrono::milliseconds(30));
    // Unloading drops the batch without even calling onComplete. A caller that waits for
    // completion must handle the unload itself.
    EXPECT_FALSE(record.complete);
    EXPECT_TRUE(record.progress.empty());
    EXPECT_TRUE(record.items.empty());
    EXPECT_EQ(fixture.session.getState(), State::unloaded);
    EXPECT_FALSE(fixture.session.isBatchRunning());
}

TEST(CaptureBatch, PacedItemsDoNotRunAheadOfTheClock)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    test::BatchRecord record;
    // Taken before the batch is accepted, so the measured time covers the whole item.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fixture.session.captureBatch({test::hitRequest(100, 9600, 256, CaptureProcessingMode::pacedRealtime)},
                                             fixture.recordInto(record)));
    ASSERT_TRUE(fixture.waitFor(record));
    EXPECT_EQ(record.error, "");
    // 9600 samples at 48000 Hz last 200 ms. Only a lower bound is checked, so a slow machine
    // cannot fail the test. The last block of 256 starts at 9472, about 197 ms, so the item must
    // also wait out that block's length.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(CaptureBatch, RunsAgainstADeviceOnItsOwnThread)
{
    // The device calls the session from its own thread here, so the hand-over happens at moments
    // the test does not control.
    test::SessionFixture fixture(platform::VirtualAudioPacing::ownThread);
    ASSERT_EQ(fixture.hostVst3(), "");
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return fixture.session.isLiveAudioRunning(); }));
    for (int round = 0; round < 3; ++round)
    {
        // Starts a live note just before the batch, so the audio thread is busy with sound when it
        // has to hand over.
        fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::noteOn(10, 38, (juce::uint8)100));
        test::BatchRecord record;
        ASSERT_TRUE(fixture.session.captureBatch({test::hitRequest(127, 3000), test::hitRequest(60, 3000)},
                                                 fixture.recordInto(record)));
        // The middle round cancels before any message is pumped and expects the same result as a
        // cancel before the hand-over: flag set, no text, no items. The last round then shows that
        // the session still works.
        if (round == 1)
            fixture.session.cancelCapture();
        ASSERT_TRUE(fixture.waitFor(record));
        EXPECT_EQ(record.error, "");
        EXPECT_EQ(record.cancelled, round == 1);
        EXPECT_EQ(record.items.size(), round == 1 ? 0u : 2u);
        // Each round has to start from running live audio, and the record of this round must no
        // longer be in use when it goes out of scope.
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return fixture.session.isLiveAudioRunning(); }));
    }
}

namespace
{
// Says how much storage onItem takes away from the engine. `everything` leaves no buffer to reuse
// and so gives the reference; `nothing` leaves them all, and `firstBusAudio` leaves a result with
// one buffer missing.
enum class Keeps
{
    everything,
    nothing,
    firstBusAudio
};

// Renders the batch on a fresh instrument; onItem copies what it reads and
// takes from the result only what `keeps` says, so the engine may reuse the rest.
std::vector<CaptureResult> renderKeeping(Keeps keeps, const std::vector<CaptureRequest>& requests)
{
    test::SessionFixture fixture;
    fixture.manager.closeAudioDevice();
    // EXPECT instead of ASSERT, because GoogleTest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_EQ(fixture.hostVst3(), "");
    std::vector<CaptureResult> seen;
    std::vector<juce::AudioBuffer<float>> kept;
    bool complete = false;
    juce::String error;
    pluginhost::HostedPluginSession::CaptureBatchCallbacks callbacks;
    callbacks.onItem = [&](unsigned long, CaptureResult&& result)
    {
        if (keeps == Keeps::everything)
            return seen.push_back(std::move(result));
        // `result` is a named variable, so this copies although its type is an rvalue reference.
        // It must come before the move below, which empties the first bus.
        seen.push_back(result); // a copy in fresh memory
        // Holding the buffer until the batch is over keeps its memory in use, so the engine has to
        // provide a new one for this bus while it reuses the others.
        if (keeps == Keeps::firstBusAudio)
            kept.push_back(std::move(result.outputBuses.at(0).audio));
    };
    callbacks.onComplete = [&](juce::String text, bool)
    {
        error = text;
        complete = true;
    };
    EXPECT_TRUE(fixture.session.captureBatch(requests, std::move(callbacks)));
    // The device is closed, so pumping messages is enough to bring the batch to its end.
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return complete; }, std::chrono::seconds(10)));
    EXPECT_EQ(error, "");
    return seen;
}

// Compares the samples as raw bytes with no tolerance, so even 0.0 and -0.0 count as different.
// Channel and sample counts are asserted first, because memcmp would otherwise read past the
// shorter buffer. A failed ASSERT leaves only this function; the caller goes on with the next
// item.
void expectSameAudio(const CaptureResult& expected, const CaptureResult& actual, size_t item)
{
    SCOPED_TRACE("item " + std::to_string(item));
    ASSERT_EQ(actual.sampleCount, expected.sampleCount);
    ASSERT_EQ(actual.outputBuses.size(), expected.outputBuses.size());
    for (size_t bus = 0; bus < expected.outputBuses.size(); ++bus)
    {
        const auto& a = expected.outputBuses[bus].audio;
        const auto& b = actual.outputBuses[bus].audio;
        EXPECT_EQ(actual.outputBuses[bus].busIndex, expected.outputBuses[bus].busIndex);
        ASSERT_EQ(b.getNumChannels(), a.getNumChannels());
        ASSERT_EQ(b.getNumSamples(), a.getNumSamples());
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            EXPECT_EQ(std::memcmp(a.getReadPointer(channel), b.getReadPointer(channel),
                                  sizeof(float) * static_cast<size_t>(a.getNumSamples())),
                      0)
                << "bus " << bus << " channel " << channel;
    }
}
} // namespace

// Buffers the callback leaves behind serve the next item: nothing of an
// earlier, longer or louder item may show through in a later one.
TEST(CaptureBatch, ReusedCaptureBuffersCarryNothingIntoTheNextItem)
{
    std::vector<CaptureRequest> requests;
    auto stopped = test::hitRequest(127, 24000); // ends early; the next item then uses the full length
    stopped.midi.clear();
    stopped.midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, 127), 0); // shortest decay
    stopped.midi.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8)127), 0);
    stopped.silenceStop = pluginhost::SilenceStopPolicy{10, -60.0f, 0.005, 0.01, std::vector<int>{1}};
    requests.push_back(stopped);
    auto loud = test::hitRequest(127, 24000);
    loud.midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, 0), 0);
    requests.push_back(loud);
    auto quiet = test::hitRequest(1, 12000); // shorter: reuses the long buffers
    // With the hit removed and all sound stopped, this item must be exactly zero, so any sample
    // left by the loud item before it stands out.
    quiet.midi.clear();
    quiet.midi.addEvent(juce::MidiMessage::allSoundOff(10), 0);
    requests.push_back(quiet);
    // Back to 24000 after an item of 12000: samples 12000 to 23999 would show old data if only the
    // shorter length had been cleared or written.
    requests.push_back(test::hitRequest(64, 24000));
    auto oneBus = test::hitRequest(100, 24000);
    oneBus.capturedOutputBuses = std::vector<int>{2};
    requests.push_back(oneBus);
    requests.push_back(test::hitRequest(90, 40000)); // longer: needs new memory
    requests.push_back(test::hitRequest(80, 4800));  // much shorter: not kept in large buffers

    // Tails of the plug-in may run from one item into the next, so the reference uses the same
    // list in the same order. Any difference then comes from the buffers.
    const auto reference = renderKeeping(Keeps::everything, requests);
    ASSERT_EQ(reference.size(), requests.size());
    ASSERT_LT(reference[0].sampleCount, 24000); // the silence stop did end it early
    // Together with the next check this makes sure that a loud item really precedes a silent one;
    // without that contrast, leftovers could go unnoticed.
    EXPECT_GT(peakOf(reference[1], 0), 0.1f);
    EXPECT_EQ(peakOf(reference[2], 0), 0.0f);
    for (const auto keeps : {Keeps::nothing, Keeps::firstBusAudio})
    {
        SCOPED_TRACE(keeps == Keeps::nothing ? "callback keeps nothing" : "callback keeps the first bus");
        const auto reused = renderKeeping(keeps, requests);
        ASSERT_EQ(reused.size(), requests.size());
        for (size_t item = 0; item < requests.size(); ++item)
            expectSameAudio(reference[item], reused[item], item);
    }
}

// The plug-in renders into the captured buses' own memory: a bus captured
// alone must hold exactly what it holds when every bus is captured.
TEST(CaptureBatch, ABusCapturedAloneMatchesTheSameBusAmongAll)
{
    const auto all = renderKeeping(Keeps::everything, {test::hitRequest(127, 4800, 64)});
    ASSERT_EQ(all.size(), 1u);
    // Guards the indexes 0 to 2 used below.
    ASSERT_GE(all[0].outputBuses.size(), 3u);
    for (const auto index : {0, 1, 2})
    {
        SCOPED_TRACE("bus " + std::to_string(index));
        auto request = test::hitRequest(127, 4800, 64);
        request.capturedOutputBuses = std::vector<int>{index};
        // Rendered on a new instrument like the full capture, so both start from the same plug-in
        // state.
        const auto alone = renderKeeping(Keeps::everything, {request});
        ASSERT_EQ(alone.size(), 1u);
        // Reduces the full capture to the one bus under test. The copied bus keeps its busIndex,
        // so bus 2 captured alone must still call itself 2 although it is at position 0.
        CaptureResult expected{all[0].sampleRate, all[0].sampleCount, all[0].latencySamples, {}};
        expected.outputBuses.push_back(all[0].outputBuses[static_cast<size_t>(index)]);
        // Rules out a match between two silent buffers, which would prove nothing.
        EXPECT_GT(peakOf(expected, 0), 0.0f);
        expectSameAudio(expected, alone[0], 0);
    }
}
