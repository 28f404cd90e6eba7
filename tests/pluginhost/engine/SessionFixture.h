/*
 * Runs a HostedPluginSession against a virtual audio device, so tests can host the test instrument
 * and capture from it without sound hardware. A test hosts an instrument, passes the callbacks
 * from recordInto to a capture batch, then calls waitFor, which keeps messages and, under manual
 * pacing, audio blocks moving until the batch reports completion. The BatchRecord is the state
 * shared between those callbacks and the waiting test. hitRequest builds the single-note capture
 * to run.
 */
#pragma once

#include "TestInstrumentLoader.h"
#include "TestInstrumentProcessor.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/engine/HostedPluginSession.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace kovani::test
{
// What a batch reported, in the order it arrived.
struct BatchRecord
{
    // Filled together with results, so the same position in both belongs to the same item.
    std::vector<unsigned long> items;
    std::vector<pluginhost::CaptureResult> results;
    std::vector<std::pair<unsigned long, unsigned long>> progress;
    bool complete = false;
    juce::String error;
    bool cancelled = false;
    // Counts the calls instead of only flagging them, so a test can tell a single completion from
    // a repeated one.
    int completions = 0;
    // Overwritten by every item, so it describes the last one.
    bool onItemOnMessageThread = false;
};

// A session on a virtual device opened at 48 kHz with 256-sample blocks.
struct SessionFixture
{
    explicit SessionFixture(platform::VirtualAudioPacing pacing = platform::VirtualAudioPacing::manual)
        : pumpsByHand(pacing == platform::VirtualAudioPacing::manual)
    {
        // The members are built before this body runs, so the session already exists on the
        // manager when the device opens.
        EXPECT_EQ(platform::openVirtualAudioDevice(manager, pacing, 48000.0, 256), "");
        device = platform::currentVirtualAudioDevice(manager);
    }

    juce::String hostVst3(const juce::String& switches = {})
    {
        // Loaded with the loader's default block size of 512, while the device runs at 256.
        auto instance = loadTestInstrumentVst3(switches);
        return session.hostPlugin(instance);
    }

    TestInstrumentProcessor* hostInProcess(TestInstrumentSwitches switches = {})
    {
        auto processor = std::make_unique<TestInstrumentProcessor>(switches);
        // Kept so the test can inspect the processor after ownership has moved. It does not own
        // the processor and is valid only while the hosted instance lives.
        auto* raw = processor.get();
        // hostPlugin gets a named pointer of the base type, so ownership is moved over from the
        // derived one first.
        std::unique_ptr<juce::AudioPluginInstance> instance(processor.release());
        const auto error = session.hostPlugin(instance);
        EXPECT_EQ(error, "");
        return raw;
    }

    pluginhost::HostedPluginSession::CaptureBatchCallbacks recordInto(BatchRecord& record)
    {
        // The callbacks hold a reference to the record, so it must outlive the batch.
        pluginhost::HostedPluginSession::CaptureBatchCallbacks callbacks;
        callbacks.onItem = [&record](unsigned long index, pluginhost::CaptureResult&& result)
        {
            record.onItemOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            record.items.push_back(index);
            record.results.push_back(std::move(result));
        };
        callbacks.onProgress = [&record](unsigned long done, unsigned long total)
        { record.progress.emplace_back(done, total); };
        callbacks.onComplete = [&record](juce::String error, bool cancelled)
        {
            record.complete = true;
            record.error = error;
            record.cancelled = cancelled;
            ++record.completions;
        };
        return callbacks;
    }

    // Runs the message loop, pumping device blocks, until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return pumpMessagesUntil(
            [&]
            {
                // The device pointer was fetched once in the constructor, so it is used only while
                // the manager still has a current device. One block of 256 samples, about 5.3 ms
                // of audio, is pumped before each test of the condition.
                if (pumpsByHand && device != nullptr && manager.getCurrentAudioDevice() != nullptr)
                    device->pumpBlock(256);
                return condition();
            },
            timeout);
    }

    // Runs the message loop, pumping device blocks, until the batch completes.
    bool waitFor(const BatchRecord& record, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // A failed or cancelled batch also counts as complete, so look at error and cancelled
        // after a true result.
        return pumpUntil([&] { return record.complete; }, timeout);
    }

    // Set from the pacing, as only a manually paced device needs its blocks pumped here.
    const bool pumpsByHand;
    juce::AudioDeviceManager manager;
    platform::VirtualAudioDevice* device = nullptr;
    // Declared after the manager it refers to, so it is built later and destroyed earlier.
    pluginhost::HostedPluginSession session{manager};
};

// One note at the given velocity, captured over every bus.
inline pluginhost::CaptureRequest
hitRequest(int velocity, int samples = 4800, int blockSize = 256,
           pluginhost::CaptureProcessingMode mode = pluginhost::CaptureProcessingMode::offline)
{
    pluginhost::CaptureRequest request;
    request.sampleRate = 48000.0;
    request.blockSize = blockSize;
    request.sampleCount = samples;
    request.processingMode = mode;
    // The note starts at sample 0 and gets no note-off. Velocity should be 1 to 127, since MIDI
    // treats a note-on with velocity 0 as a note-off.
    request.midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(velocity)), 0);
    return request;
}
} // namespace kovani::test
