// Loading the plug-in into the screen's session, the mapping rebuilt before
// every render, cancelling, and the output-mode detection's test hit.
#include "pluginhost/screens/PluginCaptureComponent.h"

#include <algorithm>
#include <utility>

#include "platform/audio/MidiNoteNames.h"
#include "pluginhost/engine/OutputProbe.h"
#include "pluginhost/engine/PluginLoadFailure.h"
#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "pluginhost/screens/LiveAudioStatus.h"

namespace kovani::pluginhost
{
// Starts an asynchronous load that ends in pluginInstanceCreated. Each call raises loadGeneration,
// so when a second load starts before the first has answered, only the second answer is accepted.
void PluginCaptureComponent::loadPlugin(juce::PluginDescription description)
{
    const auto generation = ++loadGeneration;
    loadingPlugin = true;
    updateControls();
    auto catalogue = catalog;
    juce::Component::SafePointer<PluginCaptureComponent> self(this);
    try
    {
        // The plug-in is created for 44100 Hz and blocks of 512 samples.
        catalogue->getFormatManager().createPluginInstanceAsync(
            description, 44100.0, 512,
            [self, generation, description, catalogue](std::unique_ptr<juce::AudioPluginInstance> instance,
                                                       const juce::String& error)
            {
                guardGuiCallback("taking the created plug-in",
                                 [&]
                                 {
                                     if (self != nullptr)
                                         self->pluginInstanceCreated(generation, description, std::move(instance),
                                                                     error);
                                 });
            });
    }
    catch (const std::exception& failure)
    {
        // A throw from the creation call goes through the same handler as a reported failure, so
        // loadingPlugin is cleared and the controls come back.
        pluginInstanceCreated(generation, description, nullptr, failure.what());
    }
}

void PluginCaptureComponent::pluginInstanceCreated(std::uint64_t generation, const juce::PluginDescription& description,
                                                   std::unique_ptr<juce::AudioPluginInstance> instance,
                                                   const juce::String& error)
{
    // A late answer to a superseded load is dropped, and its instance is destroyed with the
    // unique_ptr. loadingPlugin stays set because it now belongs to the newer load.
    if (generation != loadGeneration)
        return;
    loadingPlugin = false;
    const auto& name = description.name;
    if (instance == nullptr)
    {
        updateControls();
        setErrorStatus("Could not load " + name + ": " + pluginLoadFailure(description, error));
        return;
    }
    // An empty text means the session accepted the plug-in. loadedDescription is set only after
    // that, so a refusal leaves the previous description in place.
    if (const auto refused = session.hostPlugin(instance); refused.isNotEmpty())
    {
        updateControls();
        setErrorStatus("Could not host " + name + ": " + refused);
        return;
    }
    loadedDescription = description;

    // From here on the plug-in counts as loaded. Trouble with note names, outputs or the editor
    // does not undo that; it is gathered in notice and appended to the final status.
    juce::String notice;
    try
    {
        NoteChoices names;
        auto& hosted = *session.getPluginInstance();
        // Asks for all 128 notes on channel 1. A note without a name gets an empty string, so the
        // list has an entry for each note.
        for (int note = 0; note < 128; ++note)
            names.emplace_back(note, platform::midiNoteName(hosted, note, 1).value_or(juce::String()).trim());
        populateNoteChoices(names);
    }
    catch (const std::exception& failure)
    {
        // A list cut short by the exception is thrown away whole and replaced by the defaults.
        populateNoteChoices(defaultNoteChoices());
        notice << " MIDI note names could not be read (" << failure.what() << ").";
    }
    try
    {
        // Needs loadedDescription, set above. It runs before the editor opens, so an editor that
        // fails to open still leaves the outputs mapped.
        rebuildOutputMapping();
        editorWindow.show(*session.getPluginInstance());
    }
    catch (const std::exception& failure)
    {
        notice << " The plug-in editor or outputs could not be opened: " << failure.what() << ".";
    }
    updateControls();
    if (!session.isLiveAudioRunning())
    {
        // Said here once; the timer's report waits for another reason or for live audio to resume.
        liveAudioReports.alreadySaid(session.getLiveAudioError());
        notice << " Live audio is inactive: " << liveAudioReason();
    }
    setStatus("Loaded " + name + ". Assign every bus to a mixer input or choose Unused before capturing." + notice,
              juce::Colour(normalStatusColour));
}

// Builds a new mapping from the plug-in's present buses, then brings over what the table already
// knew. Without a hosted plug-in or a description it starts from an empty mapping. Loading, the
// detection and the sweep each call it first, so that they work with the buses as they are now.
void PluginCaptureComponent::rebuildOutputMapping()
{
    PluginOutputMapping fresh;
    if (auto* instance = session.getPluginInstance(); instance != nullptr && loadedDescription.has_value())
        fresh = createDefaultOutputMapping(*loadedDescription, describeOutputBuses(*instance));
    const auto stored = mappingTable.mapping;
    mergeStoredOutputMappings(stored, fresh);
    for (auto& row : fresh.outputs)
    {
        const auto match = std::find_if(stored.outputs.begin(), stored.outputs.end(),
                                        [&](const OutputBusMapping& old) { return old.busIndex == row.busIndex; });
        // Detection results are kept only for the same bus index with the same channel count. If
        // bus 2 changes from two channels to one, its old stereo result no longer applies and the
        // fresh row's own values stay.
        if (match != stored.outputs.end() && match->sourceChannelCount == row.sourceChannelCount)
        {
            row.detectedMode = match->detectedMode;
            row.normalisedDifference = match->normalisedDifference;
        }
    }
    mappingTable.setMapping(std::move(fresh));
    mappingTable.showAllBuses();
    updateControls();
}

// One button with several meanings: it cancels a detection, cancels a sweep, or leaves the screen
// when neither runs. Cancelling is only a request; the running flags stay up until probeFinished
// or the sweep's own ending clears them, and further presses meanwhile do nothing.
void PluginCaptureComponent::cancelOperation()
{
    if (probeRunning)
    {
        if (!probeCancelRequested)
        {
            probeCancelRequested = true;
            cancelButton.setEnabled(false);
            setStatus("Cancelling output-mode detection...", juce::Colour(normalStatusColour));
            session.cancelCapture();
            return;
        }
        if (!sweepRunning)
            return;
    }
    else if (!sweepRunning)
    {
        leaveWhenPluginReturns();
        return;
    }
    if (sweepCancelRequested)
        return;
    sweepCancelRequested = true;
    cancelButton.setEnabled(false);
    setStatus("Cancelling capture and analysis...", juce::Colour(normalStatusColour));
    // A sweep can be clearing leftovers, rendering or comparing samples, so the sampler, the job
    // and the session are all told. The sampler is still null while leftovers are being cleared.
    if (sampler != nullptr)
        sampler->cancelled = true;
    leftoverJob.cancel();
    session.cancelCapture();
}

// Called by the button and then again on timer ticks for as long as leaving is set. The first try
// may block for 20 ms; later ones do not wait, so the message thread stays responsive.
void PluginCaptureComponent::leaveWhenPluginReturns()
{
    // The first try waits for an ordinary audio block to end, so that Back leaves at once.
    if (!session.releaseLiveAudio(leaving ? std::chrono::milliseconds(0) : std::chrono::milliseconds(20)))
    {
        // exchange returns the old value, so learning is stopped and the message shown only on the
        // first failed try.
        if (!std::exchange(leaving, true))
        {
            stopLearningAndAudition();
            updateControls();
            setStatus("Leaving: waiting for the plug-in to return from its audio block...",
                      juce::Colour(normalStatusColour));
        }
        return;
    }
    leaving = false;
    if (onClose != nullptr)
        onClose();
}

// With quitting set, the timer no longer tries to leave by itself. leaving is raised as well, and
// the clean-up is skipped if an earlier press of Back has already done it.
void PluginCaptureComponent::holdForQuit()
{
    quitting = true;
    if (!std::exchange(leaving, true))
    {
        stopLearningAndAudition();
        updateControls();
    }
    setStatus(liveaudio::closingStudioStatus, juce::Colour(normalStatusColour));
    // Reported at once instead of on the next tick; quitting has to be set by now because the wait
    // description is built from it.
    reportUnansweredPlugin();
}

void PluginCaptureComponent::stopLearningAndAudition()
{
    endNoteLearning();
    silenceAuditionNote();
}

void PluginCaptureComponent::startOutputProbe()
{
    if (sweepRunning || probeRunning || loadingPlugin || !isHosted())
        return;
    stopLearningAndAudition();
    try
    {
        if (auto* live = session.getRealtimeProcessor())
            live->takeOutputLevels();
        rebuildOutputMapping();
        const auto settings =
            capturescreen::probeSettings(noteChooser.getSelectedId(), renderModeChooser.getSelectedId());
        // Only the first request is rendered, so front() relies on the list not being empty.
        auto requests = createVelocitySweepRequests(settings, PluginOutputMapping{});
        // The flags are set before the capture starts, so a second start is refused and
        // cancelOperation finds a detection to cancel.
        probeRunning = true;
        probeCancelRequested = false;
        progressValue = 0.0;
        showProgressText("Detecting output modes...");
        updateControls();
        setStatus("Rendering MIDI velocity 127 to detect active mono/stereo outputs...",
                  juce::Colour(normalStatusColour));
        juce::Component::SafePointer<PluginCaptureComponent> self(this);
        session.capture(std::move(requests.front()),
                        [self](std::optional<CaptureResult> result, juce::String error)
                        {
                            guardGuiCallback("taking the detection's result",
                                             [&]
                                             {
                                                 if (self != nullptr)
                                                     self->probeFinished(std::move(result), error);
                                             });
                        });
    }
    catch (const std::exception& failure)
    {
        // capture may throw after the flags were raised; without this reset the screen would go on
        // refusing new detections and sweeps.
        probeRunning = false;
        probeCancelRequested = false;
        updateControls();
        setErrorStatus(juce::String("Could not detect output modes: ") + failure.what());
    }
}

void PluginCaptureComponent::probeFinished(std::optional<CaptureResult> result, const juce::String& error)
{
    // Read before the reset below. Cancellation is then tested ahead of error and result, so a
    // cancelled render is not reported as a failure.
    const bool cancelled = probeCancelRequested;
    probeRunning = false;
    probeCancelRequested = false;
    updateControls();
    if (cancelled)
    {
        setStatus("Output-mode detection cancelled.", juce::Colour(normalStatusColour));
        return;
    }
    if (error.isNotEmpty())
    {
        setErrorStatus("Output-mode detection failed: " + error);
        return;
    }
    if (!result.has_value())
    {
        setErrorStatus("Output-mode detection failed: no audio result was returned");
        return;
    }
    try
    {
        // The analysis works on a copy, so if it throws, the table keeps its previous mapping.
        auto mapping = mappingTable.mapping;
        const auto summary = analyseOutputProbe(*result, mapping, capturescreen::probeAnalysisSettings());
        mappingTable.setMapping(std::move(mapping));
        mappingTable.showAllBuses();
        updateControls();
        setStatus(capturescreen::detectionSummary(summary), juce::Colour(normalStatusColour));
    }
    catch (const std::exception& failure)
    {
        setErrorStatus(juce::String("Could not analyse plug-in outputs: ") + failure.what());
    }
}
} // namespace kovani::pluginhost
