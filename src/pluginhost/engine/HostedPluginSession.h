#pragma once

#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/PluginRealtimeProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kovani::pluginhost
{
class PreparedCapture;

// Hosts one instrument plug-in: plays it live through the shared audio device
// and renders capture batches on a worker thread.
//
// Threads: every public operation except cancelCapture and the device
// callbacks runs on the message thread. The audio thread runs the live
// processor; the capture worker renders one item at a time while the session
// is off the device. Results reach the message thread through the
// asynchronous updater.
class HostedPluginSession final : public juce::AudioIODeviceCallback, private juce::AsyncUpdater
{
public:
    struct CaptureBatchCallbacks
    {
        std::function<void(unsigned long itemIndex, CaptureResult&& result)> onItem;
        std::function<void(unsigned long done, unsigned long total)> onProgress;
        std::function<void(juce::String error, bool cancelled)> onComplete;
    };

    enum class State : int
    {
        unloaded = 0,
        liveStarting = 1,
        live = 2,
        handOverRequested = 3,
        nextItemDue = 4,
        rendering = 5,
        itemRendered = 6
    };

    // Captured buffers of one item may take at most this much memory.
    static constexpr std::uint64_t defaultCaptureMemoryBudget = std::uint64_t{2} << 30;

    explicit HostedPluginSession(juce::AudioDeviceManager& deviceManager);
    ~HostedPluginSession() override;

    juce::String hostPlugin(std::unique_ptr<juce::AudioPluginInstance>& instance);
    void unloadPlugin();

    juce::String getLiveAudioError() const;
    juce::AudioDeviceManager& getDeviceManager() const { return deviceManager; }
    juce::AudioPluginInstance* getPluginInstance() const { return plugin.get(); }
    PluginRealtimeProcessor* getRealtimeProcessor() const { return liveProcessor.get(); }
    bool isLiveAudioRunning() const;
    State getState() const { return static_cast<State>(state.load()); }

    bool captureBatch(std::vector<CaptureRequest> requests, CaptureBatchCallbacks callbacks);
    // One request as a batch; throws std::runtime_error when the batch is refused.
    void capture(CaptureRequest request, std::function<void(std::optional<CaptureResult>, juce::String)> completion);
    void cancelCapture();
    bool isBatchRunning() const { return batchRunning.load(); }

    void setCaptureMemoryBudget(std::uint64_t bytes) { captureMemoryBudget = bytes; }

    // A plug-in that has spent this long in one audio block is not answering.
    static constexpr double notAnsweringSeconds = 2.0;
    // How long the plug-in has been in its current audio block, live or rendering; 0 when in none. Any thread.
    double secondsInPluginBlock() const;
    bool isPluginNotAnswering() const { return secondsInPluginBlock() >= notAnsweringSeconds; }
    // Leaving the live path without waiting on the audio thread: no live block starts
    // any more, and true once none runs, so that unloading does not wait for one.
    // An ordinary block ends within the patience given; a plug-in stuck in its
    // block is polled, never joined.
    bool releaseLiveAudio(std::chrono::milliseconds patience = std::chrono::milliseconds(0));

    static void requireHostMessageThread(const juce::String& operation);
    static void enableAllOutputBuses(juce::AudioProcessor& processor);
    static void releasePreparedCapture(PreparedCapture& prepared);
    static void runCaptureWorker(HostedPluginSession& session, PreparedCapture& prepared, unsigned long itemIndex);

    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError(const juce::String& errorMessage) override;

private:
    void handleAsyncUpdate() override;
    void startLiveAudio();
    void setLiveError(const juce::String& text);
    void startNextItem();
    void prepareTimeline();
    void deliverCapturedItem();
    void finishBatch(juce::String error, bool cancelled);
    // The prepared capture, taken out of the session under the worker lock.
    std::unique_ptr<PreparedCapture> takePreparedCapture();
    bool compareAndSetState(State expected, State desired);
    void setState(State newState) { state = static_cast<int>(newState); }

    juce::AudioDeviceManager& deviceManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<PluginRealtimeProcessor> liveProcessor;
    std::atomic<int> state{static_cast<int>(State::unloaded)};
    std::atomic<bool> batchRunning{false};
    // Written on the message thread, read by the capture worker.
    std::atomic<bool> cancelRequested{false};
    bool registered = false;
    std::vector<CaptureRequest> requestQueue;
    CaptureBatchCallbacks callbacks;
    unsigned long nextItem = 0;
    std::thread worker;
    // Where the last item rendered; the next worker starts there.
    std::atomic<int> workerCore{-1};
    std::unique_ptr<PreparedCapture> preparedCapture;
    std::mutex workerMutex;
    juce::String batchError;
    mutable std::mutex liveErrorMutex;
    juce::String liveError;
    std::uint64_t captureMemoryBudget = defaultCaptureMemoryBudget;
    // When the plug-in's current audio block started (high-resolution milliseconds), 0 when none runs.
    std::atomic<double> pluginBlockStarted{0.0};
    // The live callback announces itself before it looks at liveReleased, and the
    // message thread sets liveReleased before it looks at the callback: one of them
    // sees the other.
    std::atomic<bool> liveReleased{false};
    std::atomic<bool> liveCallbackRunning{false};
};

// Marks a plug-in audio block from its start until it returns.
class ScopedPluginBlock
{
public:
    explicit ScopedPluginBlock(std::atomic<double>& startedAt) : started(startedAt)
    {
        started = juce::Time::getMillisecondCounterHiRes();
    }
    ~ScopedPluginBlock() { started = 0.0; }
    ScopedPluginBlock(const ScopedPluginBlock&) = delete;
    ScopedPluginBlock& operator=(const ScopedPluginBlock&) = delete;

private:
    std::atomic<double>& started;
};
} // namespace kovani::pluginhost
