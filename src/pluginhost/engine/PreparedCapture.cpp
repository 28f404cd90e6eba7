/*
 * Renders MIDI timelines through a hosted plug-in into audio buffers, item after item on one
 * prepared plug-in. prepare saves the plug-in's settings, applies those of the capture and sizes
 * the output memory; runCaptureWorker renders an item and hands it to the session's callback;
 * checkReadyForNext and prepareNext set up the following one; releasePreparedCapture puts the
 * saved settings back. The flags processed, processing, completed and released, set under
 * stateMutex, keep these steps in order. Audio memory the callback leaves behind travels through
 * spareBuffers to the next item.
 */
#include "pluginhost/engine/PreparedCapture.h"

#include "pluginhost/engine/HostedPluginSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
// Without a message manager there is no message thread to be off, so the answer is false and
// callers go ahead.
bool isOffMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && !manager->isThisTheMessageThread();
}

juce::String megabytes(std::uint64_t bytes)
{
    // Rounds up, so a small need does not read as 0 MB: 1 byte gives 1, and 1048577 bytes give 2.
    return juce::String((bytes + (1u << 20) - 1) >> 20);
}

// Returns positions within captured, not bus indexes: with buses 0 and 2 captured, a listed bus 2
// gives position 1. A listed bus that is not among the captured ones throws. Without a list the
// stop listens to all captured buses; without a silence stop the result is empty.
std::vector<unsigned long> selectSilenceStopBuses(const CaptureRequest& request,
                                                  const std::vector<CapturedOutputBus>& captured)
{
    std::vector<unsigned long> positions;
    if (!request.silenceStop)
        return positions;
    if (const auto& listed = request.silenceStop->outputBuses)
    {
        for (const auto index : *listed)
        {
            const auto found = std::find_if(captured.begin(), captured.end(),
                                            [index](const CapturedOutputBus& bus) { return bus.busIndex == index; });
            if (found == captured.end())
                throw std::runtime_error(
                    ("The selected silence-stop output bus is not exposed by the plug-in: " + juce::String(index))
                        .toStdString());
            positions.push_back(static_cast<unsigned long>(found - captured.begin()));
        }
        return positions;
    }
    for (unsigned long position = 0; position < captured.size(); ++position)
        positions.push_back(position);
    return positions;
}

bool sameLayout(const juce::AudioProcessor::BusesLayout& a, const juce::AudioProcessor::BusesLayout& b)
{
    return a.inputBuses == b.inputBuses && a.outputBuses == b.outputBuses;
}
} // namespace

void requireCaptureMessageThread(const juce::String& operation)
{
    if (isOffMessageThread())
        throw std::logic_error(("Plug-in capture " + operation + " must run on the JUCE message thread").toStdString());
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PreparedCapture::CapturePlayHead::getPosition() const
{
    PositionInfo info;
    // Loaded once, so samples and seconds describe the same moment even if the renderer moves the
    // position meanwhile. At 48000 Hz, 24000 samples read as 0.5 seconds.
    const auto samples = position.load();
    info.setTimeInSamples(samples);
    info.setTimeInSeconds(static_cast<double>(samples) / sampleRate);
    info.setIsPlaying(transportPlaying);
    return info;
}

// Works in two passes: the first checks the buses and adds up the memory, the second sizes the
// buffers. The result is in ascending bus order whatever the order of the request's list, and a
// bus listed twice appears once. When capacities is given, one entry per captured bus is appended
// to it in the same order.
std::vector<CapturedOutputBus> selectCapturedOutputBuses(juce::AudioProcessor& plugin, const CaptureRequest& request,
                                                         std::uint64_t memoryBudgetBytes,
                                                         std::vector<SpareCaptureBuffer>* spare,
                                                         std::vector<std::int64_t>* capacities)
{
    const auto busCount = plugin.getBusCount(false);
    if (const auto& listed = request.capturedOutputBuses)
        for (const auto index : *listed)
            if (index >= busCount)
                throw std::runtime_error(
                    ("The selected capture output bus is not exposed by the plug-in: " + juce::String(index))
                        .toStdString());

    const auto isSelected = [&request](int index)
    {
        const auto& listed = request.capturedOutputBuses;
        return !listed || std::find(listed->begin(), listed->end(), index) != listed->end();
    };

    // Checked before anything is allocated: a shared preset may ask for a
    // capture far longer than memory allows.
    std::uint64_t channels = 0;
    for (int index = 0; index < busCount; ++index)
    {
        if (!isSelected(index))
            continue;
        const auto* bus = plugin.getBus(false, index);
        // With no list in the request every output bus counts as selected, so a single disabled
        // one is enough to refuse the capture.
        if (bus == nullptr || bus->getCurrentLayout().isDisabled() || bus->getNumberOfChannels() < 1)
            throw std::runtime_error(("Plug-in output bus '" + (bus != nullptr ? bus->getName() : juce::String(index)) +
                                      "' is not capturable")
                                         .toStdString());
        channels += static_cast<std::uint64_t>(bus->getNumberOfChannels());
    }
    // Widened to 64 bits before multiplying, since long captures of many channels pass the range
    // of int. Two channels of 480000 samples need 2 * 480000 * 4 = 3840000 bytes, reported as 4
    // MB. A need equal to the budget is still accepted.
    const auto bytes = channels * static_cast<std::uint64_t>(request.sampleCount) * sizeof(float);
    if (bytes > memoryBudgetBytes)
        throw std::runtime_error(("The capture would need " + megabytes(bytes) + " MB of memory for " +
                                  juce::String(channels) + " channels of " + juce::String(request.sampleCount) +
                                  " samples, more than the " + megabytes(memoryBudgetBytes) +
                                  " MB one capture may use; shorten the capture or capture fewer output buses.")
                                     .toStdString());

    std::vector<CapturedOutputBus> captured;
    for (int index = 0; index < busCount; ++index)
    {
        if (!isSelected(index))
            continue;
        const auto* bus = plugin.getBus(false, index);
        CapturedOutputBus entry;
        entry.busIndex = index;
        entry.name = bus->getName();
        entry.layout = bus->getCurrentLayout();
        const auto channelCount = bus->getNumberOfChannels();
        std::int64_t capacity = request.sampleCount;
        if (spare != nullptr)
        {
            // Reusing last item's memory spares allocating, faulting in and
            // returning megabytes per item; a much larger buffer is not kept
            // alive for a short item.
            const auto reusable =
                std::find_if(spare->begin(), spare->end(),
                             [&](const SpareCaptureBuffer& old)
                             {
                                 // capacity still equals the requested sample count here, so an
                                 // item of 48000 samples accepts a buffer with room for 48000 to
                                 // 96000.
                                 return old.busIndex == index && old.audio.getNumChannels() == channelCount &&
                                        old.capacity >= request.sampleCount && old.capacity <= 2 * capacity;
                             });
            if (reusable != spare->end())
            {
                entry.audio = std::move(reusable->audio);
                // The room the memory really has is carried on, because the buffer itself reports
                // just its current length. Without it a long buffer used for a short item would
                // look too small for the next long one.
                capacity = reusable->capacity;
                // Removed from the list, so the emptied buffer is not offered to another bus.
                spare->erase(reusable);
            }
        }
        // Keeps reused memory; never zeroed.
        entry.audio.setSize(channelCount, request.sampleCount, false, false, true);
        if (capacities != nullptr)
            capacities->push_back(capacity);
        captured.push_back(std::move(entry));
    }
    return captured;
}

std::unique_ptr<PreparedCapture> PreparedCapture::prepare(juce::AudioPluginInstance& plugin,
                                                          const CaptureRequest& request,
                                                          std::uint64_t memoryBudgetBytes)
{
    validateCaptureRequest(request);
    requireCaptureMessageThread("preparation");

    std::unique_ptr<PreparedCapture> prepared(new PreparedCapture());
    auto& p = *prepared;
    p.plugin = &plugin;
    p.request = request;
    p.playHead.sampleRate = request.sampleRate;
    p.playHead.transportPlaying = request.transportIsPlaying;
    p.playHead.position = 0;
    // What the release restores is read before the first change below: enableAllOutputBuses may
    // alter the layout, and the calls after it replace mode, rate and block size. The play head to
    // leave behind comes from the request instead.
    p.savedLayout = plugin.getBusesLayout();
    p.playHeadAfterRelease = request.playHeadAfterRelease;
    p.savedNonRealtime = plugin.isNonRealtime();
    p.savedSampleRate = plugin.getSampleRate();
    p.savedBlockSize = plugin.getBlockSize();

    try
    {
        HostedPluginSession::enableAllOutputBuses(plugin);
        plugin.setNonRealtime(request.processingMode == CaptureProcessingMode::offline);
        plugin.setRateAndBufferSizeDetails(request.sampleRate, request.blockSize);
        plugin.setPlayHead(&p.playHead);
        {
            // Set before prepareToPlay, so that if it or a later step throws, the release in the
            // catch block still calls releaseResources and replaces the play head, which lives
            // inside this object.
            std::lock_guard lock(p.stateMutex);
            p.playHeadInstalled = true;
            p.resourcesPrepared = true;
        }
        plugin.prepareToPlay(request.sampleRate, request.blockSize);
        plugin.reset();
        // Read after prepareToPlay, in case the plug-in settles its layout there. Rendering
        // compares the output buses with this copy after each block, and prepareNext compares the
        // whole layout with it.
        p.captureLayout = plugin.getBusesLayout();
        p.capturedBuses = selectCapturedOutputBuses(plugin, request, memoryBudgetBytes, nullptr, &p.capturedCapacities);
        p.watchedPositions = selectSilenceStopBuses(request, p.capturedBuses);
        // processBlock uses the same channels for input and output, so the block needs the larger
        // of the two counts: 2 inputs and 6 outputs take 6 channels.
        p.channelCount = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        if (p.channelCount < 1)
            throw std::runtime_error("The plug-in exposes no active audio output channels");
        p.latency = plugin.getLatencySamples();
    }
    catch (...)
    {
        // An error during the clean-up is swallowed so that the bare throw below passes on the one
        // that made the preparation fail. dispose then frees the object, or gives it up if the
        // release did not finish.
        try
        {
            HostedPluginSession::releasePreparedCapture(p);
        }
        catch (...)
        {
        }
        dispose(std::move(prepared));
        throw;
    }
    return prepared;
}

void PreparedCapture::checkReadyForNext(const CaptureRequest& nextRequest)
{
    requireCaptureMessageThread("next-timeline preparation");
    validateCaptureRequest(nextRequest);
    std::lock_guard lock(stateMutex);
    // completed is set at the end of a successful render alone, so no further item is accepted
    // after one that failed.
    if (!completed || processing || released)
        throw std::logic_error("Cannot prepare another timeline before the previous capture completed successfully");
    if (cancelRequested)
        throw std::runtime_error("Plug-in capture was cancelled");
}

bool PreparedCapture::hasSameSettings(const CaptureRequest& next) const
{
    // These are the settings prepare hands to the plug-in or its play head. Sample count, MIDI,
    // buses and silence stop are left out, because prepareNext takes them anew for each item.
    return next.sampleRate == request.sampleRate && next.blockSize == request.blockSize &&
           next.processingMode == request.processingMode && next.transportIsPlaying == request.transportIsPlaying &&
           next.playHeadAfterRelease == request.playHeadAfterRelease;
}

// Neither prepares nor resets the plug-in again, and leaves renderedSamples alone, so the play
// head of the next item carries on from where the last one ended.
void PreparedCapture::prepareNext(const CaptureRequest& next, std::uint64_t memoryBudgetBytes)
{
    if (!sameLayout(plugin->getBusesLayout(), captureLayout))
        throw std::runtime_error("The plug-in changed its bus layout between capture items");
    // A fresh list, because the selection appends: added to the previous item's values, the
    // capacities would no longer match capturedBuses by position.
    std::vector<std::int64_t> capacities;
    capturedBuses = selectCapturedOutputBuses(*plugin, next, memoryBudgetBytes, &spareBuffers, &capacities);
    capturedCapacities = std::move(capacities);
    // Buffers that suited no bus of this item are freed here.
    spareBuffers.clear();
    request = next;
    watchedPositions = selectSilenceStopBuses(request, capturedBuses);
    latency = plugin->getLatencySamples();
    // The flags change last. If a step above throws, processed is still true from the previous
    // item and runCaptureWorker refuses to render a half-made one.
    std::lock_guard lock(stateMutex);
    processed = false;
    completed = false;
}

bool PreparedCapture::isReleasedCleanly() const
{
    std::lock_guard lock(stateMutex);
    return !processing && released && !playHeadInstalled;
}

void PreparedCapture::requestCancel()
{
    {
        // The flag is set under the mutex although it can be read without it. Otherwise it could
        // change, and the notification pass, between the worker's check and its going to sleep,
        // and the worker would sleep on until its block is due.
        std::lock_guard lock(pacingMutex);
        cancelRequested = true;
    }
    wakeUp.notify_all();
}

void PreparedCapture::dispose(std::unique_ptr<PreparedCapture> prepared)
{
    // A cleanly released capture is freed by the parameter going out of scope on return.
    if (prepared == nullptr || prepared->isReleasedCleanly())
        return;
    if (isOffMessageThread())
    {
        // The plug-in may still hold its play head: never freed.
        (void)prepared.release();
        return;
    }
    try
    {
        HostedPluginSession::releasePreparedCapture(*prepared);
    }
    catch (...)
    {
    }
    // Still not clean, for instance because a worker is processing and the release threw: the
    // object is leaked on purpose, since freeing it would pull the memory from under whoever still
    // uses it.
    if (!prepared->isReleasedCleanly())
        (void)prepared.release();
}

PreparedCapture::~PreparedCapture() = default;

// Undoes prepare. A failing step does not stop the later ones: the first error is kept and thrown
// at the end, once the rest has been tried. A second call returns without touching the plug-in,
// and a call during processing throws before anything has changed.
void HostedPluginSession::releasePreparedCapture(PreparedCapture& p)
{
    requireCaptureMessageThread("release");
    bool hadResources = false, hadPlayHead = false;
    {
        std::lock_guard lock(p.stateMutex);
        if (p.processing)
            throw std::logic_error("Cannot release a plug-in capture while it is processing");
        if (p.released)
            return;
        // Marked before the work starts, so from here no worker can begin a render and a repeated
        // call does not redo the steps, even if one of them fails.
        p.released = true;
        // A preparation whose release fails is abandoned: keep no audio in it.
        p.spareBuffers.clear();
        // Copied out under the lock and acted on after it, so the plug-in's own code below runs
        // without stateMutex held.
        hadResources = p.resourcesPrepared;
        hadPlayHead = p.playHeadInstalled;
        p.resourcesPrepared = false;
    }
    auto& plugin = *p.plugin;
    std::exception_ptr firstError;
    if (hadResources)
    {
        try
        {
            plugin.releaseResources();
        }
        catch (...)
        {
            firstError = std::current_exception();
        }
    }
    if (hadPlayHead)
    {
        try
        {
            plugin.setPlayHead(p.playHeadAfterRelease);
        }
        catch (...)
        {
            if (!firstError)
                firstError = std::current_exception();
        }
        std::lock_guard lock(p.stateMutex);
        p.playHeadInstalled = false;
    }
    plugin.setNonRealtime(p.savedNonRealtime);
    // The layout differs if enabling the output buses changed it or the plug-in did so itself. A
    // refusal comes back as false and is turned into an exception, so that it joins the other
    // errors.
    if (!sameLayout(plugin.getBusesLayout(), p.savedLayout))
    {
        try
        {
            if (!plugin.setBusesLayout(p.savedLayout))
                throw std::runtime_error("Could not restore the plug-in's previous bus layout");
        }
        catch (...)
        {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    plugin.setRateAndBufferSizeDetails(p.savedSampleRate, p.savedBlockSize);
    if (firstError)
        std::rethrow_exception(firstError);
}

// Renders one item. An exception from the plug-in, a cancellation or the session's callback ends
// up as text in batchError instead of leaving the function, and the session is told itemRendered
// on success and failure alike.
void HostedPluginSession::runCaptureWorker(HostedPluginSession& session, PreparedCapture& p, unsigned long itemIndex)
{
    try
    {
        {
            // Claimed in one step under the lock: once processing is true, releasePreparedCapture
            // throws, so the plug-in is not released in the middle of a render.
            std::lock_guard lock(p.stateMutex);
            if (p.released)
                throw std::logic_error("Cannot process a released plug-in capture");
            if (p.processed)
                throw std::logic_error("A prepared plug-in capture can only be processed once");
            p.processed = true;
            p.processing = true;
        }

        const auto& request = p.request;
        auto& plugin = *p.plugin;
        juce::AudioBuffer<float> buffer(p.channelCount, request.blockSize);
        juce::MidiBuffer blockMidi;
        // Reserved ahead of the loop, so ordinary blocks can add their events without allocating.
        blockMidi.ensureSize(2048);
        const auto start = std::chrono::steady_clock::now();
        const auto sampleCount = request.sampleCount;

        int minimumEnd = sampleCount, hold = 1;
        float threshold = 0.0f, decay = 0.0f, envelope = 0.0f;
        bool heard = false;
        int quietCount = 0;
        if (const auto& stop = request.silenceStop)
        {
            // minimumEnd is the shortest length the silence stop may leave. It covers the
            // requested minimum and the last event, plus the latency, by which the sound comes out
            // late. With a minimum of 24000, a last event at sample 47999 and a latency of 512, it
            // is 48000 + 512 = 48512, capped at sampleCount. The sum is 64-bit so that it cannot
            // overflow before the cap.
            int lastEvent = 0;
            for (const auto event : request.midi)
                lastEvent = juce::jmax(lastEvent, event.samplePosition + 1);
            std::int64_t end = juce::jmax(stop->minimumSamples, lastEvent);
            if (p.latency > 0)
                end += p.latency;
            minimumEnd = static_cast<int>(juce::jmin<std::int64_t>(end, sampleCount));
            // The hold time in samples, rounded up and kept between 1 and sampleCount: 0.25
            // seconds at 48000 Hz gives 12000.
            hold = static_cast<int>(
                juce::jlimit<double>(1.0, sampleCount, std::ceil(stop->holdSeconds * request.sampleRate)));
            // The floor of -200 replaces JUCE's default of -100 dB, at which a threshold of -120
            // dB would turn into a gain of 0.
            threshold = juce::Decibels::decibelsToGain(stop->thresholdDb, -200.0f);
            // The factor per sample that brings the envelope down to 0.001, or 60 dB lower, after
            // releaseSeconds. For 0.5 seconds at 48000 Hz it is the 24000th root of 0.001.
            decay = static_cast<float>(std::pow(0.001, 1.0 / (request.sampleRate * stop->releaseSeconds)));
        }

        // Channels of each bus start after those of all lower buses.
        std::vector<int> firstChannels;
        for (const auto& bus : p.capturedBuses)
        {
            int first = 0;
            // Buses nobody captures count too, because the plug-in's block contains their
            // channels. With buses of 2, 1 and 2 channels, bus 2 starts at channel 3.
            for (int index = 0; index < bus.busIndex; ++index)
                first += p.captureLayout.outputBuses[index].size();
            firstChannels.push_back(first);
        }

        // The plug-in renders straight into the captured buses' memory, which
        // saves copying every sample; channels nobody captures (and inputs
        // beyond the outputs) use the scratch buffer.
        std::vector<std::pair<int, int>> channelSources(static_cast<size_t>(p.channelCount), {-1, 0});
        // Maps a channel of the block to a captured bus and the channel in it; entries left at -1
        // use the scratch buffer. For a captured bus that starts at channel 3, block channel 4
        // gets its channel 1.
        for (size_t i = 0; i < p.capturedBuses.size(); ++i)
            for (int channel = 0; channel < p.capturedBuses[i].audio.getNumChannels(); ++channel)
                if (firstChannels[i] + channel < p.channelCount)
                    channelSources[static_cast<size_t>(firstChannels[i] + channel)] = {static_cast<int>(i), channel};
        std::vector<float*> channelPointers(static_cast<size_t>(p.channelCount));
        juce::AudioBuffer<float> block;

        // Every channel the silence stop listens to; the captured memory stays
        // where it is until the loop ends.
        std::vector<const float*> watchedChannels;
        for (const auto watched : p.watchedPositions)
        {
            const auto& audio = p.capturedBuses[watched].audio;
            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                watchedChannels.push_back(audio.getReadPointer(channel));
        }
        // The timeline's events are in time order: each block takes those up
        // to its end from where the previous block stopped.
        auto nextEvent = request.midi.cbegin();

        const auto cancelled = [] { return std::runtime_error("Plug-in capture was cancelled"); };
        int renderedEnd = 0;
        for (int position = 0; position < sampleCount;)
        {
            if (p.cancelRequested)
                throw cancelled();
            // The last block may be shorter: 1000 samples in blocks of 512 give 512 and then 488.
            const auto n = juce::jmin(request.blockSize, sampleCount - position);
            for (int channel = 0; channel < p.channelCount; ++channel)
            {
                const auto [bus, busChannel] = channelSources[static_cast<size_t>(channel)];
                // Captured memory is addressed at the item's current position, while the scratch
                // buffer starts over with each block.
                channelPointers[static_cast<size_t>(channel)] =
                    bus < 0 ? buffer.getWritePointer(channel)
                            : p.capturedBuses[static_cast<size_t>(bus)].audio.getWritePointer(busChannel, position);
            }
            block.setDataToReferTo(channelPointers.data(), p.channelCount, n);
            // The block refers to the captured memory, which was never zeroed, and the plug-in
            // reads its input from these same channels. Without the clear it would be fed leftover
            // audio.
            block.clear();
            blockMidi.clear();
            for (; nextEvent != request.midi.cend() && (*nextEvent).samplePosition < position + n; ++nextEvent)
            {
                const auto event = *nextEvent;
                // Event times become relative to the block: an event at 700 in the block that
                // starts at 512 is added at 188.
                blockMidi.addEvent(event.data, event.numBytes, event.samplePosition - position);
            }
            p.playHead.position = p.renderedSamples;

            {
                const juce::ScopedLock lock(plugin.getCallbackLock());
                // Asked under the callback lock, which JUCE also takes to suspend a processor, so
                // the answer holds for the block. Going on would record silence as if it were the
                // plug-in's sound.
                if (plugin.isSuspended())
                    throw std::runtime_error("The plug-in suspended audio processing during capture");
                const ScopedPluginBlock timed(session.pluginBlockStarted);
                plugin.processBlock(block, blockMidi);
                // The channel mapping was built once from captureLayout, so after a change of
                // layout the samples would land in the wrong buses. The count is compared first,
                // which keeps the index into outputBuses valid in the loop below.
                if (plugin.getBusCount(false) != p.captureLayout.outputBuses.size())
                    throw std::runtime_error("The plug-in changed its output bus count while rendering");
                for (int index = 0; index < plugin.getBusCount(false); ++index)
                {
                    const auto* bus = plugin.getBus(false, index);
                    if (bus == nullptr || bus->getCurrentLayout() != p.captureLayout.outputBuses[index])
                        throw std::runtime_error("The plug-in changed an output bus layout while rendering");
                }
            }
            p.renderedSamples += n;
            if (p.cancelRequested)
                throw cancelled();

            bool endedEarly = false;
            renderedEnd = position + n;
            if (request.silenceStop)
            {
                // The envelope jumps up to each new peak and decays between peaks, so the zero
                // crossings of a wave do not count as silence. envelope, heard and quietCount live
                // outside the block loop, so a quiet stretch may span several blocks. With a hold
                // of 12000 and the envelope last above the threshold at sample 50000, quietCount
                // reaches 12000 at sample 62000 and the item ends with 62001 samples, provided
                // minimumEnd is not later.
                for (int s = position; s < position + n; ++s)
                {
                    float peak = 0.0f;
                    for (const auto* channel : watchedChannels)
                        peak = juce::jmax(peak, std::abs(channel[s]));
                    envelope = juce::jmax(envelope * decay, peak);
                    if (heard)
                        ++quietCount;
                    if (envelope > threshold)
                    {
                        heard = true;
                        quietCount = 0;
                    }
                    // s is an index and minimumEnd a length, hence the -1: for a minimum of 1000
                    // the first possible stop is at sample 999. An item in which nothing has
                    // passed the threshold ends right there, without waiting for the hold.
                    if (s >= minimumEnd - 1 && (!heard || quietCount >= hold))
                    {
                        renderedEnd = s + 1;
                        endedEarly = true;
                        break;
                    }
                }
            }

            if (request.processingMode == CaptureProcessingMode::pacedRealtime)
            {
                // Measured from the start of the item and not from the previous block, so small
                // delays do not add up. At 48000 Hz, 24000 rendered samples are due 0.5 seconds
                // after the start.
                const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                             static_cast<double>(renderedEnd) / request.sampleRate * 1.0e9));
                std::unique_lock lock(p.pacingMutex);
                if (p.cancelRequested)
                    throw cancelled();
                // The predicate makes the wait ignore spurious wake-ups and end early for a
                // cancellation alone. A due time already past returns at once, so a plug-in that
                // fell behind can catch up.
                p.wakeUp.wait_until(lock, due, [&p] { return p.cancelRequested.load(); });
                if (p.cancelRequested)
                    throw cancelled();
            }
            // Leaves after the pacing above, so an item cut short still takes its own, shorter
            // time.
            if (endedEarly)
                break;
            position += n;
        }

        // Shortens the buffers to the rendered length while keeping samples and memory. This drops
        // what the last block rendered past an early stop.
        for (auto& bus : p.capturedBuses)
            bus.audio.setSize(bus.audio.getNumChannels(), renderedEnd, true, false, true);
        // Noted before the buses move into the result. It records which bus each entry of
        // capacities belongs to.
        std::vector<int> capturedIndices;
        for (const auto& bus : p.capturedBuses)
            capturedIndices.push_back(bus.busIndex);
        const auto& capacities = p.capturedCapacities;
        CaptureResult result{request.sampleRate, renderedEnd, p.latency, std::move(p.capturedBuses)};
        p.capturedBuses.clear();
        {
            std::lock_guard lock(p.stateMutex);
            p.completed = true;
            p.processing = false;
        }
        // A cancelled session gets no item; its buffers then go to spareBuffers below.
        if (!session.cancelRequested && session.callbacks.onItem)
            session.callbacks.onItem(itemIndex, std::move(result));
        // Whatever the callback left in the result serves the next item.
        p.spareBuffers.clear();
        for (auto& bus : result.outputBuses)
        {
            // Looked up by bus index, because the callback could have reordered or removed buses
            // in a result it was free to change. A buffer without channels has been taken and is
            // skipped.
            const auto position = std::find_if(capturedIndices.begin(), capturedIndices.end(),
                                               [&bus](int index) { return index == bus.busIndex; });
            if (position != capturedIndices.end() && bus.audio.getNumChannels() > 0)
                p.spareBuffers.push_back({bus.busIndex, std::move(bus.audio),
                                          capacities[static_cast<size_t>(position - capturedIndices.begin())]});
        }
    }
    catch (const std::exception& error)
    {
        {
            std::lock_guard lock(p.stateMutex);
            // Clearing the flag lets the capture be released after a failure.
            p.processing = false;
        }
        session.batchError = error.what();
    }
    catch (...)
    {
        {
            std::lock_guard lock(p.stateMutex);
            p.processing = false;
        }
        session.batchError = "The plug-in failed with an unknown processing error";
    }
    // Comes after batchError is set, so whoever reacts to the new state finds the error in place.
    // The async update passes the news on to the message thread.
    session.setState(State::itemRendered);
    session.triggerAsyncUpdate();
}
} // namespace kovani::pluginhost
