#pragma once

#include "pluginhost/engine/HiHatDiscovery.h"
#include "pluginhost/engine/HostedPluginSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kovani::pluginhost
{
// Hits a hi-hat at every controller value, measures the tails, confirms the
// tentative boundaries with repeated captures and reports the openings.
// Every operation and both callbacks run on the message thread.
class HiHatDiscoveryRunner
{
public:
    struct CaptureDriver
    {
        std::function<bool(std::vector<CaptureRequest>, HostedPluginSession::CaptureBatchCallbacks)> captureBatch;
        std::function<void()> cancel;
        std::function<void(int channel, int note)> sendNoteOff;
    };

    struct Callbacks
    {
        std::function<void(unsigned long done, unsigned long total, juce::String phase)> onProgress;
        std::function<void(std::optional<HiHatDiscoveryResult>, juce::String error, bool cancelled)> onComplete;
    };

    struct State
    {
        CaptureDriver driver;
        Callbacks callbacks;
        HiHatDiscoverySettings settings;
        std::vector<HiHatObservation> observations;
        bool running = false;
        bool cancelled = false;
        bool captureInFlight = false;
        bool attached = true;
        std::weak_ptr<State> self;
    };

    explicit HiHatDiscoveryRunner(CaptureDriver driver);
    explicit HiHatDiscoveryRunner(HostedPluginSession& session);
    ~HiHatDiscoveryRunner();

    HiHatDiscoveryRunner(const HiHatDiscoveryRunner&) = delete;
    HiHatDiscoveryRunner& operator=(const HiHatDiscoveryRunner&) = delete;

    juce::Result start(HiHatDiscoverySettings settings, Callbacks callbacks);
    void cancel();
    bool isRunning() const { return state->running; }

    // Measures one hit; public for tests.
    static HiHatObservation measureHit(const HiHatDiscoverySettings& settings, int controllerValue,
                                       const CaptureResult& result);

private:
    std::shared_ptr<State> state;
};
} // namespace kovani::pluginhost
