// The kit capture screen's shorter operations: output detection, hi-hat
// discovery, auditioning, the controller step and the plug-in editor modes.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "platform/audio/OutputDeviceAdvice.h"
#include "pluginhost/engine/ControllerSetup.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "pluginhost/screens/LiveAudioStatus.h"

namespace kovani::pluginhost
{
// What one detection's callbacks share; the item callback fills the snapshot on
// the capture worker, the session joins that worker before it reports the end.
struct BulkPluginCaptureComponent::DetectionRun
{
    // Private copy of the mapping in which the evidence gathers, so the visible table is not
    // written from the capture worker.
    PluginOutputMapping snapshot;
    // Its batch is moved out when the run starts; the setups, thresholds and note counts stay here
    // for the callbacks to read.
    OutputDetectionPlan plan;
};

// Evidence gathers in a shared DetectionRun and reaches the table through detectionFinished. A
// busy screen or a missing plug-in makes the call do nothing, while errors after that point end up
// in the status line.
void BulkPluginCaptureComponent::startDetection()
{
    if (isBusy() || session.getPluginInstance() == nullptr)
        return;
    endAudition();
    try
    {
        // Brings the rows in line with the buses the plug-in has now, before they are copied, so
        // the probes and the table describe the same outputs.
        refreshOutputMapping();
        // The table keeps its earlier results until this detection has finished:
        // a refused, failed or cancelled one changes nothing there.
        auto run = std::make_shared<DetectionRun>();
        run->snapshot = outputMapping.mapping;
        resetDetectionResults(run->snapshot);
        outputMapping.resetBusLevels();
        run->plan = planOutputDetection(collectConfiguration());
        // Taken out of the plan, whose setups the callbacks go on indexing by the batch's item
        // numbers.
        auto batch = std::move(run->plan.batch);

        detectionRunning = true;
        cancelRequested = false;
        progress = 0.0;
        // Raised before detectionCallbacks reads it: the new callbacks carry the new number, and
        // late ones of an earlier operation no longer match.
        ++operationGeneration;
        // A refusal is thrown so that it takes the same way out as a planning error, through the
        // catch block that clears the running flag set above.
        if (!session.captureBatch(std::move(batch), detectionCallbacks(run)))
            throw std::runtime_error("The plug-in is already processing another capture");
        updateControls();
        setInformationStatus("Detecting mono/stereo across the selected notes...");
    }
    catch (const std::exception& error)
    {
        detectionRunning = false;
        cancelRequested = false;
        updateControls();
        setStatus(juce::String::fromUTF8(error.what()));
    }
}

HostedPluginSession::CaptureBatchCallbacks
BulkPluginCaptureComponent::detectionCallbacks(std::shared_ptr<DetectionRun> run)
{
    juce::Component::SafePointer<BulkPluginCaptureComponent> self(this);
    const auto generation = operationGeneration;
    HostedPluginSession::CaptureBatchCallbacks callbacks;
    // Holds the run but not the component, because it is called on the capture worker, where GUI
    // state must not be touched.
    callbacks.onItem = [run](unsigned long index, CaptureResult&& result)
    {
        const auto& setup = run->plan.setups.at(index);
        // An item with a setup entry only measures how a controller settles; its audio must not
        // count as evidence about the outputs.
        if (setup.has_value())
        {
            measureControllerSettling(*setup, result);
            return;
        }
        // Each note is analysed in a copy and then merged, so one note's reading is weighed
        // against the earlier evidence instead of overwriting it.
        auto probe = run->snapshot;
        analyseOutputProbe(result, probe, run->plan.thresholds);
        mergeProbeEvidence(run->snapshot, probe, run->plan.thresholds.monoDifferenceThreshold);
    };
    callbacks.onProgress = [self, generation, run](unsigned long done, unsigned long)
    {
        if (self == nullptr || self->operationGeneration != generation)
            return;
        const auto& notesDone = run->plan.notesDone;
        // Translates finished batch items into finished notes, since setup items are not notes.
        // With notesDone {0, 0, 1, 2} and a noteCount of 2, two items done give note 1 and a
        // progress of 0.5. A count past the table reads its last entry; the table must not be
        // empty.
        const auto notes = notesDone.at(std::min<std::size_t>(done, notesDone.size() - 1));
        const auto total = run->plan.noteCount;
        self->progress = total == 0 ? 0.0 : static_cast<double>(notes) / static_cast<double>(total);
        self->setInformationStatus("Detecting outputs: note " + juce::String(static_cast<juce::uint64>(notes)) + " / " +
                                   juce::String(static_cast<juce::uint64>(total)) + ".");
    };
    // Checks only that the component still exists; detectionFinished compares the generation.
    // Holding the run keeps the snapshot alive until then.
    callbacks.onComplete = [self, generation, run](juce::String error, bool cancelled)
    {
        if (self != nullptr)
            guardGuiCallback("finishing the output detection",
                             [&] { self->detectionFinished(generation, run->snapshot, error, cancelled); });
    };
    return callbacks;
}

void BulkPluginCaptureComponent::detectionFinished(std::uint64_t generation, const PluginOutputMapping& result,
                                                   const juce::String& error, bool cancelled)
{
    // A later operation owns the flags and the status line by now, so an outdated end must leave
    // both alone.
    if (generation != operationGeneration)
        return;
    detectionRunning = false;
    cancelRequested = false;
    // Tested before the error text, so a cancelled run is reported as cancelled even if it also
    // carries an error.
    if (cancelled)
        setInformationStatus("Output detection cancelled.");
    else if (error.isEmpty())
    {
        outputMapping.setMapping(result);
        outputMapping.showAllBuses();
        setInformationStatus("Output detection complete. Assign every bus to a mixer input or choose Unused; all "
                             "buses remain visible for review.");
    }
    else
        setStatus(error);
    updateControls();
}

// Runs beside the capture code with its own runner and settings, and creates no sounds. Its
// callbacks check only that the component still exists; they carry no generation number.
void BulkPluginCaptureComponent::startHiHatDiscovery(int note, int controller, int velocity)
{
    if (isBusy() || session.getPluginInstance() == nullptr)
        return;
    endAudition();
    HiHatDiscoverySettings settings;
    settings.midiChannel = configuration.settings.midiChannel;
    settings.noteNumber = note;
    settings.controllerNumber = controller;
    settings.velocity = velocity;
    settings.sampleRate = 44100.0;
    settings.blockSize = 512;
    settings.maximumCaptureSeconds = 10.0;
    // The mode is a plain number here, while collectConfiguration sets the enum from the same
    // chooser. Id 2 means paced realtime in both places, so a change to the chooser's ids has to
    // reach both.
    settings.processingMode = processingModeChooser.getSelectedId() == 2 ? 1 : 0;
    cancelRequested = false;

    juce::Component::SafePointer<BulkPluginCaptureComponent> self(this);
    HiHatDiscoveryRunner::Callbacks callbacks;
    callbacks.onProgress = [self](unsigned long done, unsigned long total, juce::String phase)
    {
        if (self != nullptr)
            self->discoveryPanel.showProgress(done, total, phase);
    };
    callbacks.onComplete = [self](std::optional<HiHatDiscoveryResult> result, juce::String error, bool cancelled)
    {
        if (self == nullptr)
            return;
        guardGuiCallback("finishing the hi-hat discovery",
                         [&]
                         {
                             self->cancelRequested = false;
                             // The order decides the text: a cancelled run saves no ranges even if
                             // a result arrived, and the error is used when there is neither.
                             self->discoveryPanel.showResult(cancelled ? juce::String("Discovery cancelled. No ranges "
                                                                                      "saved.")
                                                             : result.has_value()
                                                                 ? describeHiHatDiscoveryResult(*result)
                                                                 : "Discovery failed: " + error);
                             if (cancelled)
                                 self->setInformationStatus("Hi-hat discovery cancelled.");
                             else if (error.isNotEmpty())
                                 self->setStatus(error);
                             else
                                 self->setInformationStatus(
                                     "Hi-hat discovery finished. Results are shown in the discovery section.");
                             self->updateControls();
                         });
    };
    // A start that fails is shown in the discovery section as well as in the status line, as the
    // user may be looking at either.
    const auto started = discoveryRunner->start(settings, std::move(callbacks));
    if (started.failed())
    {
        discoveryPanel.showResult(started.getErrorMessage());
        setStatus(started.getErrorMessage());
    }
    else
        setInformationStatus("Discovering hi-hat openings. No sounds or tracks will be created.");
    updateControls();
}

// Plays one row's note through the live plug-in and ends it by timer. An invalid note is ignored
// silently, an invalid CC value is reported.
void BulkPluginCaptureComponent::audition(BulkCaptureInstrument row)
{
    if (isBusy() || session.getPluginInstance() == nullptr || row.midiNote < 0 || row.midiNote > 127)
        return;
    if (row.controllerValue.has_value() && (*row.controllerValue < 0 || *row.controllerValue > 127))
    {
        setStatus("CC values must be Off or between 0 and 127.");
        return;
    }
    // The note is queued for the realtime processor, so it needs live audio that is running and
    // prepared; otherwise the reason is shown and nothing is queued.
    auto* processor = session.getRealtimeProcessor();
    if (session.getState() != HostedPluginSession::State::live || processor == nullptr || !processor->isPrepared())
    {
        setStatus("Cannot audition: " + liveAudioReason());
        return;
    }
    // Comes before auditionNote and auditionChannel are overwritten, while they still name the
    // earlier note.
    endAudition();
    const auto generation = ++auditionGeneration;
    auditionNote = row.midiNote;
    auditionChannel = juce::jlimit(1, 16, configuration.settings.midiChannel);
    const int controller = juce::roundToInt(controllerSlider.getValue());
    // Queued ahead of the note, so the plug-in already has the controller position when the note
    // starts.
    if (row.controllerValue.has_value())
        queueMidi(juce::MidiMessage::controllerEvent(auditionChannel, controller & 0x7f, *row.controllerValue & 0x7f));
    queueMidi(juce::MidiMessage::noteOn(auditionChannel, row.midiNote & 0x7f, static_cast<juce::uint8>(100)));

    juce::Component::SafePointer<BulkPluginCaptureComponent> self(this);
    // The generation ties the timer to its own note. If a second audition starts after 200 ms, the
    // first timer finds a newer number at 300 ms and does nothing, and the second note gets its
    // full length.
    juce::Timer::callAfterDelay(300,
                                [self, generation]
                                {
                                    guardGuiCallback("ending the audition",
                                                     [&]
                                                     {
                                                         if (self != nullptr && self->auditionGeneration == generation)
                                                             self->endAudition();
                                                     });
                                });
    auto text = "Auditioning MIDI note " + juce::String(row.midiNote) + " at velocity 100";
    if (row.controllerValue.has_value())
        text << ", CC" << controller << " = " << *row.controllerValue;
    setInformationStatus(text + ".");
}

juce::String BulkPluginCaptureComponent::liveAudioReason() const
{
    return liveaudio::inactiveReason(session.getLiveAudioError(),
                                     platform::hasOpenAudioOutput(session.getDeviceManager()));
}

void BulkPluginCaptureComponent::reportLiveAudio()
{
    // The report object decides from the running state, the error and the quiet condition (no
    // plug-in, or busy) whether there is news; the other outcomes leave the status line as it is.
    const auto say = liveAudioReports.next(
        session.isLiveAudioRunning(), session.getPluginInstance() == nullptr || isBusy(), session.getLiveAudioError());
    if (say == liveaudio::LiveAudioReports::Say::resumed)
        setInformationStatus("Live plug-in audio resumed.");
    else if (say == liveaudio::LiveAudioReports::Say::inactive)
        setStatus(liveaudio::inactiveStatus(liveAudioReason()));
}

void BulkPluginCaptureComponent::reportUnansweredPlugin()
{
    const bool running = detectionRunning || (captureRunner != nullptr && captureRunner->isRunning()) ||
                         (discoveryRunner != nullptr && discoveryRunner->isRunning());
    // Quitting takes precedence over leaving: holdForQuit sets both flags, and the wait text
    // should then speak of quitting.
    const liveaudio::PluginWait wait{leaving && !quitting, running, cancelRequested, quitting};
    const auto text = unansweredReports.next(session.isPluginNotAnswering(), session.secondsInPluginBlock(),
                                             liveaudio::onceItReturns(wait, "capture"), statusLabel.getText());
    // An empty text means there is nothing new to say, so the present status stays.
    if (text == liveaudio::answeringAgainStatus)
        setInformationStatus(text);
    else if (text.isNotEmpty())
        setStatus(text);
}

void BulkPluginCaptureComponent::controllerStepChanged()
{
    setTableControllerStep(juce::jlimit(1, 127, juce::roundToInt(stepsSlider.getValue())));
    updateControls();
}

void BulkPluginCaptureComponent::setTableControllerStep(int step)
{
    noteTable.controllerStepSize = step;
    // Rows already at this step are skipped, so their open popups survive; a popup is closed
    // before its step changes under it.
    for (auto& row : noteTable.rows)
        if (row->controllerControl.getStep() != step)
        {
            row->controllerControl.closePopup();
            row->controllerControl.setStep(step);
        }
}

void BulkPluginCaptureComponent::applyEditorMode()
{
    auto* instance = session.getPluginInstance();
    if (isBusy() || instance == nullptr)
    {
        // Puts the chooser back to the mode in force. Without dontSendNotification the correction
        // would count as a new choice and call back into this screen.
        pluginViewChooser.setSelectedId(editorInPanel ? 2 : 1, juce::dontSendNotification);
        return;
    }
    editorInPanel = pluginViewChooser.getSelectedId() == 2;
    embeddedEditor.setVisible(editorInPanel);
    editorCaption.setVisible(editorInPanel);
    try
    {
        if (editorInPanel)
        {
            // The window is closed before the panel opens the editor, and the other branch does
            // the reverse, so the editor is shown in one place at a time.
            if (editorWindow != nullptr)
                editorWindow->close();
            embeddedEditor.openEditor(*instance);
        }
        else
        {
            embeddedEditor.closeEditor();
            if (editorWindow == nullptr)
                editorWindow = std::make_unique<PluginEditorWindow>();
            // Editing is allowed while no lock is held, that is while editorLocked is 0.
            editorWindow->setEditingEnabled(editorLocked == 0);
            editorWindow->show(*instance);
        }
    }
    catch (const std::exception& error)
    {
        setStatus(juce::String::fromUTF8(error.what()));
    }
    // Also reached after a failed open, because editorInPanel has changed by then and the layout
    // depends on it.
    resized();
}
} // namespace kovani::pluginhost
