#pragma once

#include "pluginhost/engine/CaptureRequest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kovani::pluginhost
{
struct SpareCaptureBuffer
{
    int busIndex = 0;
    juce::AudioBuffer<float> audio;
    std::int64_t capacity = 0;
};

// The hosted plug-in made ready for one capture timeline: settings switched,
// capture play head installed, buffers of the captured buses allocated.
// Prepared and released on the message thread, rendered by the worker.
class PreparedCapture
{
public:
    class CapturePlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;

        double sampleRate = 1.0;
        bool transportPlaying = false;
        std::atomic<std::int64_t> position{0};
    };

    static std::unique_ptr<PreparedCapture> prepare(juce::AudioPluginInstance& plugin, const CaptureRequest& request,
                                                    std::uint64_t memoryBudgetBytes);

    // Throws unless the previous item completed and nothing was cancelled.
    void checkReadyForNext(const CaptureRequest& request);
    // Whether the request renders with the same settings as the current one.
    bool hasSameSettings(const CaptureRequest& request) const;
    // Readies this preparation for the next item with equal settings.
    void prepareNext(const CaptureRequest& request, std::uint64_t memoryBudgetBytes);

    bool isReleasedCleanly() const;
    void requestCancel();
    bool isCancelRequested() const { return cancelRequested.load(); }

    // Deletes a preparation, or abandons it when it may still be in use.
    static void dispose(std::unique_ptr<PreparedCapture> prepared);

    ~PreparedCapture();

private:
    PreparedCapture() = default;
    friend class HostedPluginSession;

    juce::AudioPluginInstance* plugin = nullptr;
    CaptureRequest request;
    CapturePlayHead playHead;
    juce::AudioProcessor::BusesLayout savedLayout;
    juce::AudioPlayHead* playHeadAfterRelease = nullptr;
    bool savedNonRealtime = false;
    double savedSampleRate = 0.0;
    int savedBlockSize = 0;
    juce::AudioProcessor::BusesLayout captureLayout;
    std::vector<CapturedOutputBus> capturedBuses;
    // Samples allocated per channel for each captured bus, in their order.
    std::vector<std::int64_t> capturedCapacities;
    // Buffers of the previous item that its onItem callback did not keep,
    // reused by the next item of equal shape.
    std::vector<SpareCaptureBuffer> spareBuffers;
    std::vector<unsigned long> watchedPositions;
    int channelCount = 0;
    int latency = 0;
    std::int64_t renderedSamples = 0;

    mutable std::mutex stateMutex;
    std::mutex pacingMutex;
    std::condition_variable wakeUp;
    bool playHeadInstalled = false, resourcesPrepared = false, processed = false, completed = false, processing = false,
         released = false;
    std::atomic<bool> cancelRequested{false};
};

// The audio of each entry is sized to the request's sampleCount but not
// zeroed: the renderer writes every sample before it is read or delivered.
// Buffers of matching buses in spare are taken over instead of allocating;
// capacities receives the samples allocated per channel of each entry.
std::vector<CapturedOutputBus> selectCapturedOutputBuses(juce::AudioProcessor& plugin, const CaptureRequest& request,
                                                         std::uint64_t memoryBudgetBytes,
                                                         std::vector<SpareCaptureBuffer>* spare = nullptr,
                                                         std::vector<std::int64_t>* capacities = nullptr);

void requireCaptureMessageThread(const juce::String& operation);
} // namespace kovani::pluginhost
