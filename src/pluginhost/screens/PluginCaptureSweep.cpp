// The velocity sweep: its start from the controls, its progress, the similarity
// phase reported from the capture worker, and its completion and hand-over.
#include "pluginhost/screens/PluginCaptureComponent.h"

#include "pluginhost/engine/CaptureLeftovers.h"
#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
// Checks the target and the mapping, then clears leftovers on a job; the rendering itself starts
// in beginSweepAfterLeftovers once that job reports back.
void PluginCaptureComponent::startAutomaticCapture()
{
    if (!isHosted() || sweepRunning || probeRunning)
        return;
    stopLearningAndAudition();
    try
    {
        if (!targetSoundFile.existsAsFile())
            throw std::runtime_error("The target Kovani sound is no longer available");
        rebuildOutputMapping();
        // This copy travels through the job to the sampler, so edits made in the table meanwhile
        // do not change the running sweep.
        const auto mapping = mappingTable.mapping;
        if (const auto problems = validateOutputMapping(mapping.outputs); !problems.empty())
        {
            // Only the first problem is looked at. One in a field other than the bus ends the
            // start quietly with refreshed controls; a bus problem goes to the status line through
            // the catch below.
            if (problems.front().field != OutputMappingField::bus)
            {
                updateControls();
                return;
            }
            throw std::runtime_error(problems.front().message.toStdString());
        }
        const auto settings = capturescreen::sweepSettings(
            noteChooser.getSelectedId(), passesSlider.getValue(), roundRobinSlider.getValue(),
            renderModeChooser.getSelectedId(), removeDuplicatesToggle.getToggleState());
        // Raised before the job starts, so that a second start is refused and cancelOperation can
        // reach the sweep while leftovers are still being cleared.
        sweepRunning = true;
        sweepCancelRequested = false;
        sweepPasses = settings.passes;
        progressValue = 0.0;
        updateControls();
        // cancelOperation disables this button, so a new sweep has to enable it again.
        cancelButton.setEnabled(true);
        setStatus("Clearing what earlier sweeps of this sound left...", juce::Colour(normalStatusColour));
        // What sweeps of this sound killed on the way left beside it goes first, on a job; a
        // live one holds its own. Only their working folders and reservations: a capture
        // folder a killed sweep published may hold takes another sound of the kit uses, and
        // only the kit's clean-up, which reads every sound the kit names, decides on it. It
        // keeps its name meanwhile, so the new sweep never writes under it.
        const auto generation = ++sweepGeneration;
        // The work receives its own copy of the file, so it reads nothing from the component while
        // it runs.
        leftoverJob.start(
            [sound = targetSoundFile](const std::function<bool()>& keepGoing)
            {
                removeStaleCaptureWork(
                    sound.getParentDirectory().getFullPathName().toStdString(), [](std::string_view) { return false; },
                    {}, keepGoing);
            },
            [this, generation, settings, mapping](bool finished)
            {
                guardGuiCallback("starting the velocity sweep",
                                 [&] { beginSweepAfterLeftovers(generation, finished, settings, mapping); });
            });
    }
    catch (const std::exception& failure)
    {
        sweepStartFailed(juce::String("Could not start the velocity sweep: ") + failure.what());
    }
    catch (...)
    {
        sweepStartFailed("Could not start the velocity sweep.");
    }
}

void PluginCaptureComponent::beginSweepAfterLeftovers(std::uint64_t generation, bool finished,
                                                      const AutomaticSamplingSettings& settings,
                                                      const PluginOutputMapping& mapping)
{
    // Ignores the answer of a job that belongs to an earlier sweep, or one that arrives after its
    // sweep has ended.
    if (generation != sweepGeneration || !sweepRunning)
        return;
    // A cancel at this stage needs no discard, because the sampler has not been made yet.
    if (!finished || sweepCancelRequested)
    {
        sweepRunning = false;
        sweepCancelRequested = false;
        updateControls();
        setStatus("Velocity sweep cancelled.", juce::Colour(normalStatusColour));
        return;
    }
    try
    {
        // Plug-in and sound were checked before the job, but either may have gone while it ran.
        if (!isHosted())
            throw std::runtime_error("The plug-in is no longer loaded");
        if (!targetSoundFile.existsAsFile())
            throw std::runtime_error("The target Kovani sound is no longer available");
        const auto folder = capturescreen::captureFolderFor(targetSoundFile);
        auto requests = createVelocitySweepRequests(settings, mapping);
        // The sampler's working folder carries the unfinished-capture marker, which goes with
        // it when the sweep publishes it, until the sound has taken it over.
        sampler =
            std::make_shared<AutomaticPluginSampler>(folder, mapping, makeSimilarityProgress(generation), settings);

        showProgressText("0 / " + juce::String(requests.size()));
        setStatus(capturescreen::sweepStartStatus(settings.passes, requests.size(), settings.processingMode),
                  juce::Colour(normalStatusColour));

        // The item callback runs on the capture worker: it reaches the sampler and nothing else.
        auto held = sampler;
        juce::Component::SafePointer<PluginCaptureComponent> self(this);
        HostedPluginSession::CaptureBatchCallbacks callbacks;
        // held shares ownership of the sampler, so results still have a place to go after the
        // component has been deleted or has let go of its own pointer.
        callbacks.onItem = [held](unsigned long index, CaptureResult&& result)
        { held->addCaptureResult(index, std::move(result)); };
        callbacks.onProgress = [self](unsigned long done, unsigned long total)
        {
            guardGuiCallback("showing the sweep's progress",
                             [&]
                             {
                                 if (self != nullptr)
                                     self->sweepProgressed(done, total);
                             });
        };
        // If the component no longer exists, nobody else would drop the unfinished capture, so it
        // is discarded here. Otherwise sweepCompleted decides what happens to it.
        callbacks.onComplete = [self, held](juce::String error, bool cancelled)
        {
            guardGuiCallback("ending the velocity sweep",
                             [&]
                             {
                                 if (self == nullptr)
                                     held->discardUncommittedCapture();
                                 else
                                     self->sweepCompleted(held, error, cancelled);
                             });
        };
        // A refused batch is turned into an exception, so that the sampler just made is discarded
        // by sweepStartFailed like after any other failure.
        if (!session.captureBatch(std::move(requests), std::move(callbacks)))
            throw std::runtime_error("Another plug-in capture is already running");
    }
    catch (const std::exception& failure)
    {
        sweepStartFailed(juce::String("Could not start the velocity sweep: ") + failure.what());
    }
    catch (...)
    {
        sweepStartFailed("Could not start the velocity sweep.");
    }
}

// Puts the screen back to idle after a failed start. The sampler is null if the failure came
// before it was made; otherwise its capture is discarded before the pointer is let go.
void PluginCaptureComponent::sweepStartFailed(const juce::String& text)
{
    if (sampler != nullptr)
        sampler->discardUncommittedCapture();
    sampler.reset();
    sweepRunning = false;
    sweepCancelRequested = false;
    updateControls();
    setErrorStatus(text);
}

// The returned function runs on the capture worker, so it only computes numbers and posts the
// display work to the message thread. The last percentage is held by shared_ptr because copies of
// the function must share one value; it starts at -1 so that 0 percent is posted too.
AutomaticPluginSampler::Progress PluginCaptureComponent::makeSimilarityProgress(std::uint64_t generation)
{
    juce::Component::SafePointer<PluginCaptureComponent> self(this);
    auto lastPosted = std::make_shared<int>(-1);
    return [self, generation, lastPosted](std::size_t done, std::size_t total)
    {
        const int percent = capturescreen::similarityPercent(done, total);
        // Calls that come to the same percentage post nothing, which keeps a long comparison from
        // flooding the message queue.
        if (percent == *lastPosted)
            return;
        *lastPosted = percent;
        // Nothing to compare counts as finished, which also avoids dividing by zero. 2 of 8 gives
        // 0.25, shown as 25%.
        const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        juce::MessageManager::callAsync(
            [self, generation, fraction]
            {
                guardGuiCallback("showing the similarity progress",
                                 [&]
                                 {
                                     // The message may arrive late. It is dropped if its sweep has
                                     // ended, been replaced or been cancelled, so it cannot
                                     // overwrite a newer status.
                                     if (self == nullptr || self->sweepGeneration != generation ||
                                         !self->sweepRunning || self->sweepCancelRequested)
                                         return;
                                     self->progressValue = juce::jlimit(0.0, 1.0, fraction);
                                     self->showProgressText("Sample similarity: " +
                                                            juce::String(juce::roundToInt(fraction * 100.0)) + "%");
                                     self->setStatus("Comparing matching-length samples on the reference channel...",
                                                     juce::Colour(normalStatusColour));
                                 });
            });
    };
}

void PluginCaptureComponent::sweepProgressed(unsigned long done, unsigned long total)
{
    // Guards the division below and ignores progress that arrives after the sweep has ended.
    if (total == 0 || !sweepRunning)
        return;
    progressValue = static_cast<double>(done) / static_cast<double>(total);
    showProgressText(juce::String(done) + " / " + juce::String(total));
    // Bar and count follow each report, but the text stays once the last item is done or a cancel
    // was requested, so that the cancelling message remains visible.
    if (done < total && !sweepCancelRequested)
        setStatus(capturescreen::renderingStatus(done, total, sweepPasses) + "...", juce::Colour(normalStatusColour));
}

void PluginCaptureComponent::sweepCompleted(const std::shared_ptr<AutomaticPluginSampler>& heldSampler,
                                            const juce::String& error, bool cancelled)
{
    // The sampler is taken out and the flags are cleared before any branch, so each way out leaves
    // the screen ready for another sweep.
    auto own = std::move(sampler);
    sampler.reset();
    sweepRunning = false;
    sweepCancelRequested = false;
    updateControls();
    if (own == nullptr)
    {
        // The component had already let go of its sampler, so the capture is discarded through the
        // reference the callback carried.
        heldSampler->discardUncommittedCapture();
        setErrorStatus("The velocity sweep ended without a sampling session.");
        return;
    }
    // Tested before the error, so a cancelled batch that also carries an error text is still
    // reported as cancelled.
    if (cancelled)
    {
        own->discardUncommittedCapture();
        setStatus("Velocity sweep cancelled.", juce::Colour(normalStatusColour));
        return;
    }
    if (error.isNotEmpty())
    {
        own->discardUncommittedCapture();
        setErrorStatus(capturescreen::sweepFailureStatus(error, renderModeChooser.getSelectedId()));
        return;
    }
    try
    {
        finishSweep(own);
    }
    catch (const std::exception& failure)
    {
        own->discardUncommittedCapture();
        setErrorStatus(juce::String("Could not finish the captured samples:\n") + failure.what());
    }
    catch (...)
    {
        own->discardUncommittedCapture();
        setErrorStatus("Could not finish the captured samples.");
    }
}

// Exceptions from finish or from onCaptured are left to sweepCompleted, which discards the capture
// and shows the reason.
void PluginCaptureComponent::finishSweep(const std::shared_ptr<AutomaticPluginSampler>& finished)
{
    auto result = finished->finish();
    // Counted before result is moved into onCaptured below.
    const auto captures = juce::String(result.captureVelocities.size());
    progressValue = 1.0;
    showProgressText(captures + " / " + captures);
    setStatus("Velocity sweep complete. Adding captured buses to the sound...", juce::Colour(normalStatusColour));
    if (onCaptured != nullptr)
        onCaptured(targetSoundFile, std::move(result));
}
} // namespace kovani::pluginhost
