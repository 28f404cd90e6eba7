/*
 * Hosts one plug-in and moves it between live playback on the audio device and captures rendered
 * on a worker thread. The atomic state says who may use the plug-in: captureBatch() asks the audio
 * callback to let go, and handleAsyncUpdate() then takes the callback off the device and works
 * through the queue. For each item prepareTimeline() starts a worker and deliverCapturedItem()
 * joins it; finishBatch() releases the capture, restarts live audio and reports. unloadPlugin()
 * can break in at any stage, so it stops the worker before it destroys anything.
 */
#include "pluginhost/engine/HostedPluginSession.h"

#include "pluginhost/engine/PreparedCapture.h"

#include <algorithm>
#include <stdexcept>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace kovani::pluginhost
{
namespace
{
juce::String messageOf(const std::exception& error)
{
    return juce::String(error.what());
}

// Each item runs on a new thread; left to the scheduler, every one starts on
// whichever core is idle, with cold caches (and, on virtual machines, a
// halted virtual CPU to wake). The worker starts on the core the previous
// item rendered on, then may move like any other thread. The new thread
// inherits the creating thread's affinity, so that is narrowed for a moment.
template <typename Function> std::thread startOnCore(int core, Function function)
{
#if defined(__linux__)
    const auto self = pthread_self();
    cpu_set_t allowed;
    // A core outside the thread's allowed set is not used; the thread is then started without a
    // preference.
    if (core >= 0 && pthread_getaffinity_np(self, sizeof allowed, &allowed) == 0 && CPU_ISSET(core, &allowed))
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (pthread_setaffinity_np(self, sizeof one, &one) == 0)
        {
            std::thread thread;
            try
            {
                thread = std::thread(
                    [allowed, function = std::move(function)]() mutable
                    {
                        // Gives the worker the full set back before any work is done, so only its
                        // starting place is fixed.
                        pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
                        function();
                    });
            }
            catch (...)
            {
                // Thread creation can throw, and the calling thread must not stay tied to one
                // core.
                pthread_setaffinity_np(self, sizeof allowed, &allowed);
                throw;
            }
            pthread_setaffinity_np(self, sizeof allowed, &allowed);
            return thread;
        }
    }
#else
    (void)core;
#endif
    return std::thread(std::move(function));
}

// A negative result means the core is unknown, which startOnCore() takes as no preference.
int currentCore()
{
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}
} // namespace

HostedPluginSession::HostedPluginSession(juce::AudioDeviceManager& manager) : deviceManager(manager) {}

HostedPluginSession::~HostedPluginSession()
{
    unloadPlugin();
}

// Passes when no message manager exists, as there is then no message thread to compare with.
void HostedPluginSession::requireHostMessageThread(const juce::String& operation)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && !manager->isThisTheMessageThread())
        throw std::logic_error(("Hosted plug-in " + operation + " must run on the JUCE message thread").toStdString());
}

// Collects the changes in a copy of the layout and applies them in one call, then reads the buses
// back, since a plug-in may accept a layout without activating each bus. Throws when a bus stays
// disabled or has no channels.
void HostedPluginSession::enableAllOutputBuses(juce::AudioProcessor& processor)
{
    const auto busCount = processor.getBusCount(false);
    if (busCount < 1)
        throw std::runtime_error("The plug-in exposes no audio output buses");
    auto layout = processor.getBusesLayout();
    juce::StringArray changed;
    for (int index = 0; index < busCount; ++index)
    {
        const auto* bus = processor.getBus(false, index);
        if (bus == nullptr || index >= layout.outputBuses.size())
            throw std::runtime_error("The plug-in returned an invalid audio output bus");
        if (!bus->getCurrentLayout().isDisabled())
            continue;
        // Prefers the layout the bus last had in use and falls back to its default: a bus that was
        // last stereo comes back as stereo.
        auto set = bus->getLastEnabledLayout();
        if (set.isDisabled())
            set = bus->getDefaultLayout();
        if (set.isDisabled())
            throw std::runtime_error(
                ("Plug-in output bus '" + bus->getName() + "' has no usable channel layout").toStdString());
        layout.outputBuses.getReference(index) = set;
        changed.add(bus->getName());
    }
    if (!changed.isEmpty() && !processor.setBusesLayout(layout))
        throw std::runtime_error(
            ("Could not enable plug-in output buses: " + changed.joinIntoString(", ")).toStdString());
    for (int index = 0; index < busCount; ++index)
    {
        const auto* bus = processor.getBus(false, index);
        if (bus == nullptr || bus->getCurrentLayout().isDisabled() || bus->getNumberOfChannels() < 1)
            throw std::runtime_error("The plug-in did not activate every audio output bus");
    }
}

// Returns an empty string on success and the reason otherwise. The current plug-in is unloaded
// before the new one is looked at, so even a null instance ends the old one. Ownership is taken
// only once the buses are enabled; if that step fails, the caller still holds the instance.
juce::String HostedPluginSession::hostPlugin(std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    try
    {
        requireHostMessageThread("loading");
    }
    catch (const std::exception& error)
    {
        return messageOf(error);
    }
    unloadPlugin();
    if (instance == nullptr)
        return "Cannot host an empty plug-in instance";
    try
    {
        enableAllOutputBuses(*instance);
        plugin = std::move(instance);
        liveProcessor = std::make_unique<PluginRealtimeProcessor>(*plugin);
        startLiveAudio();
        return {};
    }
    catch (const std::exception& error)
    {
        unloadPlugin();
        return messageOf(error);
    }
    catch (...)
    {
        unloadPlugin();
        return "The plug-in failed while starting its live audio engine";
    }
}

// The order matters: the worker is stopped and joined first, then the prepared capture is released
// while its plug-in still exists, then the device callback is removed, and only then are the live
// processor and the plug-in destroyed. Also serves as cleanup after a failed load, so it copes
// with parts that were not yet created.
void HostedPluginSession::unloadPlugin()
{
    cancelPendingUpdate();
    cancelRequested = true;
    {
        // The lock keeps the prepared capture from being swapped out between the null test and the
        // call.
        std::lock_guard lock(workerMutex);
        if (preparedCapture != nullptr)
            preparedCapture->requestCancel();
    }
    if (worker.joinable())
        worker.join();
    auto prepared = takePreparedCapture();
    if (prepared != nullptr)
    {
        try
        {
            releasePreparedCapture(*prepared);
        }
        catch (...)
        {
        }
    }
    // Repeated because an update may have been posted while the worker was being joined, as the
    // audio callback was still registered.
    cancelPendingUpdate();
    requestQueue.clear();
    callbacks = {};
    nextItem = 0;
    batchError = {};
    batchRunning = false;
    cancelRequested = false;
    PreparedCapture::dispose(std::move(prepared));
    // Set before the callback is removed: JUCE calls audioDeviceStopped() during the removal, and
    // that method would otherwise report a stopped device and set liveStarting.
    setState(State::unloaded);
    if (registered)
    {
        registered = false;
        deviceManager.removeAudioCallback(this);
    }
    if (liveProcessor != nullptr)
    {
        try
        {
            liveProcessor->stop();
        }
        catch (...)
        {
        }
        // Goes before the plug-in because it was built on a reference to it.
        liveProcessor.reset();
    }
    plugin.reset();
    liveReleased = false;
    std::lock_guard lock(liveErrorMutex);
    liveError = {};
}

// A start value of zero or less means no block is in progress. The counter is in milliseconds: a
// start of 5000 read at 5250 gives 0.25 s.
double HostedPluginSession::secondsInPluginBlock() const
{
    const auto started = pluginBlockStarted.load();
    if (started <= 0.0)
        return 0.0;
    return std::max(0.0, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
}

// Silences live audio and waits up to the given time for a callback already under way. False means
// a callback was still running at the end, so the plug-in may still be in use. The flag stays set
// until unloadPlugin() clears it.
bool HostedPluginSession::releaseLiveAudio(std::chrono::milliseconds patience)
{
    requireHostMessageThread("live audio release");
    liveReleased = true;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (liveCallbackRunning.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !liveCallbackRunning.load();
}

juce::String HostedPluginSession::getLiveAudioError() const
{
    std::lock_guard lock(liveErrorMutex);
    return liveError;
}

// The mutex is needed because device callbacks write the text while other threads may read it.
void HostedPluginSession::setLiveError(const juce::String& text)
{
    std::lock_guard lock(liveErrorMutex);
    liveError = text;
}

bool HostedPluginSession::isLiveAudioRunning() const
{
    return getState() == State::live && liveProcessor != nullptr && liveProcessor->isPrepared();
}

bool HostedPluginSession::compareAndSetState(State expected, State desired)
{
    // A local copy takes the write that a failed exchange makes, so callers learn only whether the
    // state changed.
    auto value = static_cast<int>(expected);
    return state.compare_exchange_strong(value, static_cast<int>(desired));
}

void HostedPluginSession::startLiveAudio()
{
    if (plugin == nullptr || liveProcessor == nullptr || registered)
        return;
    // State and registered are set first because addAudioCallback() calls
    // audioDeviceAboutToStart() before it returns when a device is open, and that method goes live
    // only from liveStarting.
    setState(State::liveStarting);
    registered = true;
    deviceManager.addAudioCallback(this);
    // Having no device does not fail the load: the state stays liveStarting until a device starts,
    // and captures can run meanwhile.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        setLiveError("No Studio audio output device is active");
}

void HostedPluginSession::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    if (device == nullptr || liveProcessor == nullptr)
        return;
    // A running batch has first claim on the plug-in, so it is not prepared for live use; the
    // queue is moved on instead.
    if (batchRunning)
    {
        setState(State::nextItemDue);
        triggerAsyncUpdate();
        return;
    }
    try
    {
        liveProcessor->prepare(device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    }
    catch (const std::exception& error)
    {
        setLiveError("Could not start live plug-in audio: " + messageOf(error));
        // Going back to liveStarting lets the next device start try again.
        setState(State::liveStarting);
        return;
    }
    catch (...)
    {
        setLiveError("Could not start live plug-in audio");
        setState(State::liveStarting);
        return;
    }
    // Checked again because a batch may have been accepted while prepare() was running.
    if (batchRunning)
    {
        setState(State::nextItemDue);
        triggerAsyncUpdate();
        return;
    }
    // Uses the raw exchange because on failure it writes the actual state into expected, which the
    // next branch needs to find a waiting hand-over.
    auto expected = static_cast<int>(State::liveStarting);
    if (state.compare_exchange_strong(expected, static_cast<int>(State::live)))
        setLiveError({});
    else if (expected == static_cast<int>(State::handOverRequested) || expected == static_cast<int>(State::nextItemDue))
    {
        setState(State::nextItemDue);
        triggerAsyncUpdate();
    }
}

void HostedPluginSession::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs,
                                                           int outputCount, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext& context)
{
    // Clearing comes first so that each early return below leaves silence and not old buffer
    // contents.
    for (int channel = 0; channel < outputCount; ++channel)
        if (outputs[channel] != nullptr)
            juce::FloatVectorOperations::clear(outputs[channel], numSamples);

    // Raised before liveReleased is read. The other way round, a callback could pass the check and
    // still look idle to releaseLiveAudio() just before it enters the plug-in.
    liveCallbackRunning = true;
    struct Leaving
    {
        std::atomic<bool>& running;
        ~Leaving() { running = false; }
    } leaving{liveCallbackRunning};
    if (liveReleased)
        return;

    const auto current = getState();
    // The audio thread answers the request itself, which shows that it is not inside the plug-in.
    // The update then carries the batch on to the message thread.
    if (current == State::handOverRequested)
    {
        setState(State::nextItemDue);
        triggerAsyncUpdate();
        return;
    }
    if (current != State::live || liveProcessor == nullptr || !liveProcessor->isPrepared())
        return;

    try
    {
        const ScopedPluginBlock block(pluginBlockStarted);
        liveProcessor->process(outputs, outputCount, numSamples, context);
    }
    catch (const std::exception& error)
    {
        setLiveError("Live plug-in processing failed: " + messageOf(error));
        // Leaving the live state keeps later callbacks out of the failed plug-in, and also lets a
        // batch that was waiting for the hand-over go on.
        setState(State::nextItemDue);
        triggerAsyncUpdate();
        return;
    }
    catch (...)
    {
        setLiveError("Live plug-in processing failed with an unknown error");
        setState(State::nextItemDue);
        triggerAsyncUpdate();
        return;
    }
    // Catches a request made while this block was being processed, without waiting for the next
    // callback. The exchange leaves other states untouched.
    if (compareAndSetState(State::handOverRequested, State::nextItemDue))
        triggerAsyncUpdate();
}

void HostedPluginSession::audioDeviceStopped()
{
    if (liveProcessor != nullptr)
    {
        try
        {
            liveProcessor->stop();
        }
        catch (const std::exception& error)
        {
            setLiveError("Could not stop live plug-in audio cleanly: " + messageOf(error));
        }
        catch (...)
        {
            setLiveError("Could not stop live plug-in audio cleanly");
        }
    }
    const auto current = getState();
    // In these states the stop is expected, as the session removed the callback itself or a
    // capture holds the plug-in.
    if (current == State::unloaded || current == State::rendering || current == State::itemRendered)
        return;
    // A stopped device sends no further callback to answer a hand-over request, so the batch is
    // moved on from here.
    if (batchRunning)
    {
        setState(State::nextItemDue);
        triggerAsyncUpdate();
        return;
    }
    setLiveError("Studio audio output device stopped");
    setState(State::liveStarting);
}

void HostedPluginSession::audioDeviceError(const juce::String& errorMessage)
{
    setLiveError("Audio device error: " + errorMessage);
}

// True only means that the batch was accepted; results and errors arrive later through the
// callbacks. False means there is no plug-in, no request, or a batch already running.
bool HostedPluginSession::captureBatch(std::vector<CaptureRequest> requests, CaptureBatchCallbacks batchCallbacks)
{
    requireHostMessageThread("capture batch request");
    if (plugin == nullptr || liveProcessor == nullptr || requests.empty())
        return false;
    // Tested last, so a refusal for another reason does not leave the flag set; the exchange
    // admits one batch at a time.
    if (batchRunning.exchange(true))
        return false;

    requestQueue = std::move(requests);
    callbacks = std::move(batchCallbacks);
    nextItem = 0;
    batchError = {};
    cancelRequested = false;

    auto* device = deviceManager.getCurrentAudioDevice();
    // Waits for the audio thread only if a playing device will call back to answer. The state
    // exchange stands last because it has an effect and must not happen unless the other
    // conditions hold. Otherwise the first item is due at once.
    if (registered && liveProcessor->isPrepared() && device != nullptr && device->isPlaying() &&
        compareAndSetState(State::live, State::handOverRequested))
        return true;
    setState(State::nextItemDue);
    triggerAsyncUpdate();
    return true;
}

// Wraps a batch of one: the result is kept until the batch completes, so the plug-in has been
// released by the time completion runs. A cancel discards the result, while an error on release
// can arrive together with one. Throws if the batch is refused, and completion is then not called.
void HostedPluginSession::capture(CaptureRequest request,
                                  std::function<void(std::optional<CaptureResult>, juce::String)> completion)
{
    struct SingleCaptureState
    {
        std::optional<CaptureResult> result;
        std::function<void(std::optional<CaptureResult>, juce::String)> completion;
    };
    auto shared = std::make_shared<SingleCaptureState>();
    shared->completion = std::move(completion);

    CaptureBatchCallbacks single;
    single.onItem = [shared](unsigned long, CaptureResult&& result) { shared->result = std::move(result); };
    single.onComplete = [shared](juce::String error, bool cancelled)
    {
        if (cancelled)
        {
            shared->result.reset();
            if (error.isEmpty())
                error = "Plug-in capture was cancelled";
        }
        if (shared->completion)
            shared->completion(std::move(shared->result), error);
    };
    std::vector<CaptureRequest> requests;
    requests.push_back(std::move(request));
    if (!captureBatch(std::move(requests), std::move(single)))
        throw std::runtime_error("Another plug-in render is already running");
}

// Reaches each stage of a batch: the flag is read between items, requestCancel() addresses the
// capture in hand, and the update wakes a batch still waiting for the audio thread. Completion is
// reported later from finishBatch(), not from this call.
void HostedPluginSession::cancelCapture()
{
    if (!batchRunning)
        return;
    cancelRequested = true;
    {
        std::lock_guard lock(workerMutex);
        if (preparedCapture != nullptr)
            preparedCapture->requestCancel();
    }
    triggerAsyncUpdate();
}

void HostedPluginSession::handleAsyncUpdate()
{
    if (!batchRunning)
        return;
    switch (getState())
    {
    case State::nextItemDue: startNextItem(); break;
    case State::itemRendered: deliverCapturedItem(); break;
    case State::liveStarting:
    case State::live:
    case State::handOverRequested:
        // The batch has not begun to render here, so a cancel need not wait for the hand-over;
        // startNextItem() sees the flag and finishes.
        if (cancelRequested)
        {
            setState(State::nextItemDue);
            startNextItem();
        }
        break;
    default: break;
    }
}

void HostedPluginSession::startNextItem()
{
    if (!batchRunning || requestQueue.empty() || plugin == nullptr)
        return;
    // Must precede the removal, which makes JUCE call audioDeviceStopped(): in the rendering state
    // that method stops the live processor and returns without queuing another update.
    setState(State::rendering);
    if (registered)
    {
        deviceManager.removeAudioCallback(this);
        registered = false;
    }
    if (cancelRequested)
        finishBatch({}, true);
    else
        prepareTimeline();
}

// Prepares and starts the item at nextItem, or ends the batch when none is left. Failures go to
// finishBatch() and are not thrown, so that live audio comes back in each case.
void HostedPluginSession::prepareTimeline()
{
    if (!batchRunning)
        return;
    // Also catches a cancel made by the progress callback, which runs just before this for later
    // items.
    if (cancelRequested)
        return finishBatch({}, true);
    if (nextItem >= requestQueue.size())
        return finishBatch({}, false);
    if (plugin == nullptr)
        return finishBatch("The hosted plug-in was unloaded during capture", false);

    try
    {
        const auto& request = requestQueue[nextItem];
        PreparedCapture* existing = nullptr;
        {
            std::lock_guard lock(workerMutex);
            existing = preparedCapture.get();
        }
        if (existing == nullptr)
        {
            // Prepared outside the lock, which is then held only for the pointer swap, so a cancel
            // is not blocked by slow plug-in code.
            auto prepared = PreparedCapture::prepare(*plugin, request, captureMemoryBudget);
            std::unique_ptr<PreparedCapture> older;
            {
                std::lock_guard lock(workerMutex);
                older = std::move(preparedCapture);
                preparedCapture = std::move(prepared);
            }
            PreparedCapture::dispose(std::move(older));
        }
        else
        {
            existing->checkReadyForNext(request);
            // Equal settings let the prepared capture be used again. Otherwise the old one is
            // released before the new one is prepared, because both work on the same plug-in.
            if (existing->hasSameSettings(request))
                existing->prepareNext(request, captureMemoryBudget);
            else
            {
                std::unique_ptr<PreparedCapture> old;
                {
                    std::lock_guard lock(workerMutex);
                    old = std::move(preparedCapture);
                }
                releasePreparedCapture(*old);
                PreparedCapture::dispose(std::move(old));
                auto prepared = PreparedCapture::prepare(*plugin, request, captureMemoryBudget);
                std::lock_guard lock(workerMutex);
                preparedCapture = std::move(prepared);
            }
        }
    }
    catch (const std::exception& error)
    {
        return finishBatch(messageOf(error), false);
    }
    catch (...)
    {
        return finishBatch("The plug-in failed while preparing an item for capture", false);
    }

    if (cancelRequested)
        return finishBatch({}, true);

    batchError = {};
    // Set before the thread exists, so it cannot overwrite a state set when the item ends; it also
    // replaces itemRendered left by the item before.
    setState(State::rendering);
    try
    {
        auto* prepared = preparedCapture.get();
        const auto item = nextItem;
        // Starts from the core the last worker ended on, or from this thread's own core when none
        // is known.
        auto core = workerCore.load();
        if (core < 0)
            core = currentCore();
        worker = startOnCore(core,
                             [this, prepared, item]
                             {
                                 // The raw reference holds because the prepared capture is
                                 // destroyed only after this thread has been joined.
                                 runCaptureWorker(*this, *prepared, item);
                                 workerCore = currentCore();
                             });
    }
    catch (const std::exception& error)
    {
        finishBatch("Could not start the plug-in capture worker: " + messageOf(error), false);
    }
}

void HostedPluginSession::deliverCapturedItem()
{
    // Joining makes the worker's writes visible before batchError is read, and leaves the thread
    // object free: assigning a new thread to a joinable one ends the program.
    if (worker.joinable())
        worker.join();
    const auto error = std::exchange(batchError, juce::String());
    const bool cancelled = cancelRequested;
    if (cancelled || error.isNotEmpty())
        return finishBatch(error, cancelled);

    // Counted up first, so progress reports finished items: the first of 257 is reported as 1 of
    // 257.
    ++nextItem;
    if (callbacks.onProgress)
    {
        try
        {
            callbacks.onProgress(nextItem, requestQueue.size());
        }
        catch (const std::exception& failure)
        {
            return finishBatch("The capture progress callback failed: " + messageOf(failure), false);
        }
        catch (...)
        {
            return finishBatch("The capture progress callback failed", false);
        }
    }
    prepareTimeline();
}

// Leaves the member empty under the lock, so a later cancel finds nothing to call while the caller
// releases the capture.
std::unique_ptr<PreparedCapture> HostedPluginSession::takePreparedCapture()
{
    std::lock_guard lock(workerMutex);
    return std::move(preparedCapture);
}

// The single way out of a batch that was not unloaded. The plug-in is released from capture before
// live audio starts again, and the caller is told last.
void HostedPluginSession::finishBatch(juce::String error, bool cancelled)
{
    auto prepared = takePreparedCapture();
    if (prepared != nullptr)
    {
        try
        {
            releasePreparedCapture(*prepared);
        }
        catch (const std::exception& failure)
        {
            // An earlier error is kept, as it is the likelier cause of the trouble on release.
            if (error.isEmpty())
                error = "Could not release the plug-in after capture: " + messageOf(failure);
        }
        catch (...)
        {
            if (error.isEmpty())
                error = "Could not release the plug-in after capture";
        }
        PreparedCapture::dispose(std::move(prepared));
    }
    // A cancel that came after the caller's last check is still reported as one.
    cancelled = cancelled || cancelRequested;
    // Moved out and the batch state reset before the call, so onComplete can queue another batch
    // at once, as hi-hat discovery does for its confirmation round.
    auto onComplete = std::move(callbacks.onComplete);
    callbacks = {};
    requestQueue.clear();
    nextItem = 0;
    batchError = {};
    // Must be false before live audio starts, or audioDeviceAboutToStart() would treat the batch
    // as still running and not go live.
    batchRunning = false;
    cancelRequested = false;
    if (plugin != nullptr)
        startLiveAudio();
    else
        setState(State::unloaded);
    if (onComplete)
        onComplete(error, cancelled);
}
} // namespace kovani::pluginhost
