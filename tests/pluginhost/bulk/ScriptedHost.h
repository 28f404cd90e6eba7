/*
 * Runs capture batches without a plug-in, so the capture runner can be tested through the driver
 * it is given. Accepting a batch starts a worker that renders the requests and hands over each
 * item on its own thread, while progress and completion are posted to the message thread.
 * Completion joins the worker, frees the host for the next batch and only then reports. The tests
 * must keep the message loop running, and the host must outlive both the driver and the posted
 * messages, which refer back to it.
 */
#pragma once

#include "pluginhost/bulk/BulkPluginCaptureRunner.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace kovani::test
{
// Stands in for the plug-in session: renders each request as a decaying tone whose
// level follows the note-on velocity in steps of two (so neighbouring velocities
// are near-duplicates), on a worker thread, with progress and completion on the
// message thread, the way the session calls a batch's callbacks.
class ScriptedHost
{
public:
    // The worker uses this object, and destroying a std::thread that is still joinable would end
    // the process.
    ~ScriptedHost()
    {
        if (worker.joinable())
            worker.join();
    }

    pluginhost::BulkPluginCaptureRunner::HostDriver driver()
    {
        return {[this](std::vector<pluginhost::CaptureRequest> requests,
                       pluginhost::HostedPluginSession::CaptureBatchCallbacks callbacks)
                {
                    // One batch runs at a time, and a refused one is not counted in batches.
                    if (busy || refuse)
                        return false;
                    // Set before the worker exists, so idle() is already false when the driver
                    // returns true.
                    busy = true;
                    ++batches;
                    start(std::move(requests), std::move(callbacks));
                    return true;
                },
                [this] { cancelRequested = true; }};
    }

    bool idle() const { return !busy; }

    std::atomic<bool> busy{false};
    // Read by the worker between items, so a cancel lets the item being rendered finish.
    std::atomic<bool> cancelRequested{false};
    bool refuse = false;
    int batches = 0;
    int buses = 2;

private:
    // Takes the first note-on. Without one the result is 0, which render turns into level 0 and
    // therefore silence.
    static int velocityOf(const juce::MidiBuffer& midi)
    {
        for (const auto event : midi)
            if (event.getMessage().isNoteOn())
                return event.getMessage().getVelocity();
        return 0;
    }

    pluginhost::CaptureResult render(const pluginhost::CaptureRequest& request) const
    {
        pluginhost::CaptureResult result;
        result.sampleRate = request.sampleRate;
        result.sampleCount = request.sampleCount;
        // Integer division pairs the velocities: 99 and 100 both give step 50, and 127 gives 64,
        // which is level 1.0.
        const auto step = (velocityOf(request.midi) + 1) / 2;
        const auto level = static_cast<float>(step) / 64.0f;
        // A request that names no buses gets buses 0 and 1.
        const auto selection = request.capturedOutputBuses.value_or(std::vector<int>{0, 1});
        for (const auto index : selection)
        {
            pluginhost::CapturedOutputBus bus;
            bus.busIndex = index;
            bus.name = "Out " + juce::String(index + 1);
            bus.layout = juce::AudioChannelSet::stereo();
            bus.audio.setSize(2, request.sampleCount);
            for (int t = 0; t < request.sampleCount; ++t)
            {
                // Pitch depends on bus and step, so sounds differ in more than level: bus 0 at
                // step 1 plays 257 Hz, bus 1 plays 367 Hz. The level falls to about 37 percent
                // after 300 samples.
                const auto value = level * std::exp(-t / 300.0f) *
                                   static_cast<float>(std::sin(6.2831853 * (220.0 + 110.0 * index + 37.0 * step) * t /
                                                               request.sampleRate));
                bus.audio.setSample(0, t, value);
                bus.audio.setSample(1, t, value * 0.5f);
            }
            result.outputBuses.push_back(std::move(bus));
        }
        return result;
    }

    void start(std::vector<pluginhost::CaptureRequest> requests,
               pluginhost::HostedPluginSession::CaptureBatchCallbacks callbacks)
    {
        // Assigning to a std::thread that is still joinable would end the process.
        if (worker.joinable())
            worker.join();
        // Clears a cancel from an earlier batch, which would otherwise stop this one before its
        // first item.
        cancelRequested = false;
        // Shared by the worker and the posted messages, so the requests and callbacks live until
        // the last of them is done.
        auto batch = std::make_shared<Batch>();
        batch->requests = std::move(requests);
        batch->callbacks = std::move(callbacks);
        worker = std::thread(
            [this, batch]
            {
                const auto total = batch->requests.size();
                for (std::size_t i = 0; i < total && !cancelRequested && !batch->stopped; ++i)
                {
                    try
                    {
                        // Runs on the worker thread. An exception from rendering or from the
                        // callback ends the batch, and its text is passed on at completion.
                        batch->callbacks.onItem(i, render(batch->requests[i]));
                    }
                    catch (const std::exception& error)
                    {
                        batch->error = error.what();
                        break;
                    }
                    // Progress is a count, not an index: the first item reports 1.
                    juce::MessageManager::callAsync(
                        [this, batch, done = i + 1, total]
                        {
                            // Progress still queued after a cancel or a failed callback is
                            // dropped.
                            if (batch->finished || cancelRequested || batch->stopped)
                                return;
                            try
                            {
                                batch->callbacks.onProgress(done, total);
                            }
                            catch (const std::exception& error)
                            {
                                batch->error = "The capture progress callback failed: " + juce::String(error.what());
                                // Seen by the worker before its next item.
                                batch->stopped = true;
                            }
                        });
                }
                // Posted after the progress messages, and also after an error or a cancel, so busy
                // is cleared in those cases too.
                juce::MessageManager::callAsync([this, batch] { finish(batch); });
            });
    }

    struct Batch
    {
        std::vector<pluginhost::CaptureRequest> requests;
        pluginhost::HostedPluginSession::CaptureBatchCallbacks callbacks;
        juce::String error;
        bool finished = false;
        std::atomic<bool> stopped{false};
    };

    void finish(const std::shared_ptr<Batch>& batch)
    {
        // Posting this call is the worker's last step, so the wait is short.
        if (worker.joinable())
            worker.join();
        batch->finished = true;
        // Taken out first, because the next line destroys the callbacks and whatever they hold.
        auto onComplete = std::move(batch->callbacks.onComplete);
        batch->callbacks = {};
        // Read before busy is cleared, since a new batch may start from then on and reset the
        // flag.
        const bool cancelled = cancelRequested;
        // Cleared before the call, so onComplete can start the next batch itself.
        busy = false;
        onComplete(batch->error, cancelled);
    }

    std::thread worker;
};
} // namespace kovani::test
