// What the screen does with the live sound and with incoming MIDI: note
// learning, live levels and mono/stereo evidence, the live-audio report and
// the audition of the chosen note.
#include "pluginhost/screens/PluginCaptureComponent.h"

#include <algorithm>

#include "platform/audio/OutputDeviceAdvice.h"
#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "pluginhost/screens/LiveAudioStatus.h"

namespace kovani::pluginhost
{
namespace
{
// Readings come from a running counter, not the time of day, so only differences count:
// learnDeadline has to be set and compared through this same function.
double nowMilliseconds()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// Does nothing when the text is already shown, so repeated calls cost no repaint.
void PluginCaptureComponent::setLearnButtonText(const juce::String& text)
{
    if (learnButton.getButtonText() == text)
        return;
    learnButton.setButtonText(text);
    learnButton.repaint();
}

// Cancel, timeout, a learned note, an audition and stopLearningAndAudition all end learning here.
// The flag falls first so that the MIDI callback stops storing notes, then a note caught but not
// yet used is dropped by setting the slot back to -1.
void PluginCaptureComponent::endNoteLearning()
{
    noteLearning = false;
    learnedNote = -1;
    learnDeadline = 0.0;
    setLearnButtonText("Learn note");
}

// Raising the generation makes a delayed note-off from an earlier audition a no-op, because the
// note is ended here instead. With nothing sounding, auditionNote is -1, the range check fails and
// no message is sent.
void PluginCaptureComponent::silenceAuditionNote()
{
    ++auditionGeneration;
    if (auditionNote >= 0 && auditionNote <= 127 && isHosted())
        if (auto* live = session.getRealtimeProcessor())
            live->addMidiMessage(juce::MidiMessage::noteOff(1, auditionNote, static_cast<juce::uint8>(0)));
    auditionNote = -1;
}

void PluginCaptureComponent::resetDetectionAndLevels()
{
    // The levels waiting in the processor are fetched and dropped before the rows are reset, so
    // that sound from before the reset is not counted as new evidence.
    if (auto* live = session.getRealtimeProcessor())
        live->takeOutputLevels();
    for (auto& row : mappingTable.mapping.outputs)
        capturescreen::resetDetection(row);
    for (auto& row : mappingTable.rows)
        row->refreshDetectedMode();
    mappingTable.resetBusLevels();
}

void PluginCaptureComponent::learnButtonClicked()
{
    // The button is a toggle. Cancelling is handled before the hosted and busy checks, so learning
    // can be ended even in a state in which it could not be started.
    if (noteLearning)
    {
        endNoteLearning();
        setStatus("MIDI note learn cancelled.", juce::Colour(normalStatusColour));
        return;
    }
    if (!isHosted() || isBusy())
        return;
    // Drops a note clicked in the editor since the last timer tick; otherwise the next tick would
    // learn a click made before learning began.
    if (auto* live = session.getRealtimeProcessor())
        live->takeEditorNote();
    resetDetectionAndLevels();
    // Slot and deadline are prepared before the flag goes up, because the MIDI callback may store
    // a note as soon as noteLearning is true. A click at counter 200000 gives up on the first tick
    // at or after 215000.
    learnedNote = -1;
    learnDeadline = nowMilliseconds() + 15000.0;
    noteLearning = true;
    setLearnButtonText("Cancel learn");
    // Without live audio the plug-in never runs, so an editor click cannot report a note: said now, not at the
    // deadline. A MIDI input still can.
    const bool live = isLive();
    // getPluginInstance is dereferenced unchecked here; the isHosted test above is what allows it.
    setStatus(liveaudio::learnStartStatus(live, session.getPluginInstance()->producesMidi(), liveAudioReason()),
              juce::Colour(live ? normalStatusColour : errorStatusColour));
}

juce::String PluginCaptureComponent::liveAudioReason() const
{
    return liveaudio::inactiveReason(session.getLiveAudioError(), platform::hasOpenAudioOutput(deviceManager));
}

void PluginCaptureComponent::timerCallback()
{
    guardGuiCallback("watching the live plug-in",
                     [this]
                     {
                         auto* live = session.getRealtimeProcessor();
                         // Taken on each tick, also outside learning, so that old editor clicks do
                         // not pile up. Zero means no note; otherwise the note number sits in bits
                         // 8 to 14, so 0x3c01 gives 0x3c, which is note 60.
                         const int editorNote = live != nullptr ? live->takeEditorNote() : 0;
                         if (noteLearning)
                         {
                             // exchange reads the slot and empties it in one step, so a note is
                             // handled once. An external note wins over an editor click in the
                             // same tick, and both win over the deadline, so a note that arrives
                             // at the last moment still counts.
                             if (const int external = learnedNote.exchange(-1); external >= 0 && external <= 127)
                                 learnMidiNote(external, true);
                             else if (editorNote != 0)
                                 learnMidiNote((editorNote >> 8) & 0x7f, false);
                             else if (nowMilliseconds() >= learnDeadline)
                             {
                                 endNoteLearning();
                                 setErrorStatus(liveaudio::learnTimeoutStatus(isLive(), liveAudioReason()));
                             }
                         }
                         showLiveLevels();
                         // A quit drives the wait itself, from the main window.
                         if (leaving && !quitting)
                             leaveWhenPluginReturns();
                         reportLiveAudio();
                         reportUnansweredPlugin();
                     });
}

void PluginCaptureComponent::reportUnansweredPlugin()
{
    const liveaudio::PluginWait wait{leaving && !quitting, sweepRunning || probeRunning,
                                     sweepCancelRequested || probeCancelRequested, quitting};
    // An empty text leaves the status line as it is. The text saying that the plug-in answers
    // again is recognised by its value and shown in the normal colour; other texts are shown as
    // errors.
    const auto text = unansweredReports.next(session.isPluginNotAnswering(), session.secondsInPluginBlock(),
                                             liveaudio::onceItReturns(wait, "render"), getStatusText());
    if (text == liveaudio::answeringAgainStatus)
        setStatus(text, juce::Colour(normalStatusColour));
    else if (text.isNotEmpty())
        setErrorStatus(text);
}

void PluginCaptureComponent::showLiveLevels()
{
    if (auto* live = session.getRealtimeProcessor())
        applyLiveLevels(live->takeOutputLevels());
}

void PluginCaptureComponent::applyLiveLevels(const std::vector<OutputBusLevel>& levels)
{
    // Meters move whatever the state, but the mono/stereo evidence is only touched while live
    // audio runs and the screen is not busy.
    const bool gatherEvidence = !isBusy() && isLive();
    auto& outputs = mappingTable.mapping.outputs;
    for (const auto& level : levels)
    {
        mappingTable.setBusLevel(level.busIndex, level.peak);
        if (!gatherEvidence)
            continue;
        const auto row =
            std::find_if(outputs.begin(), outputs.end(),
                         [&](const OutputBusMapping& output) { return output.busIndex == level.busIndex; });
        // A bus without a row in the mapping is skipped, and the table is refreshed only when
        // takeLiveEvidence reports true for the row.
        if (row == outputs.end() || !capturescreen::takeLiveEvidence(*row, level.stereoDifference))
            continue;
        // Rows are matched by address, so each shown row's output has to point into
        // mappingTable.mapping.outputs itself; a pointer into a copy would not match and the row
        // would not refresh.
        for (auto& shown : mappingTable.rows)
            if (shown->output == &*row)
                shown->refreshDetectedMode();
    }
}

void PluginCaptureComponent::reportLiveAudio()
{
    // Asked on each timer tick. Results other than resumed and inactive change nothing, so the
    // status line keeps what other operations wrote there.
    const auto say = liveAudioReports.next(isLive(), !isHosted() || isBusy(), session.getLiveAudioError());
    if (say == liveaudio::LiveAudioReports::Say::resumed)
        setStatus("Live plug-in audio resumed.", juce::Colour(normalStatusColour));
    else if (say == liveaudio::LiveAudioReports::Say::inactive)
        setErrorStatus(liveaudio::inactiveStatus(liveAudioReason()));
}

// JUCE calls this on its MIDI thread, so it touches only the two atomics and no component;
// timerCallback picks the note up on the message thread.
void PluginCaptureComponent::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    if (!noteLearning.load())
        return;
    // With false, a note-on of velocity 0 is treated as a note-off and is not learned.
    if (message.isNoteOn(false))
    {
        // Stores only into an empty slot, so the first note wins until the timer takes it: of 60
        // and 64 played within one tick, 60 is learned and 64 is dropped. A failed exchange
        // overwrites none, which is why it is a fresh local on each call.
        int none = -1;
        learnedNote.compare_exchange_strong(none, message.getNoteNumber());
    }
}

void PluginCaptureComponent::learnMidiNote(int note, bool fromExternalInput)
{
    endNoteLearning();
    // Item ids are the note plus one, since a JUCE combo box uses id 0 for no selection: note 0
    // has id 1 and note 127 has id 128. The synchronous notification lets listeners finish before
    // the audition below.
    noteChooser.setSelectedId(note + 1, juce::sendNotificationSync);
    if (fromExternalInput && isLive())
        auditionSelectedMidiNote();
    // Set after the audition, so this text replaces the one auditionSelectedMidiNote leaves.
    setStatus("Learned MIDI note " + noteChooser.getText() +
                  (fromExternalInput ? " from an external MIDI input." : " from the plug-in editor.") +
                  " It will be used for output detection and the velocity sweep.",
              juce::Colour(normalStatusColour));
}

void PluginCaptureComponent::auditionSelectedMidiNote()
{
    if (!isHosted() || sweepRunning || probeRunning || loadingPlugin)
        return;
    auto* live = session.getRealtimeProcessor();
    if (!isLive() || live == nullptr)
    {
        setErrorStatus("Cannot audition the note: " + liveAudioReason());
        return;
    }
    endNoteLearning();
    resetDetectionAndLevels();
    // Has to run before auditionNote is overwritten below, because it reads that field to know
    // which note to end.
    silenceAuditionNote();

    const int note = selectedNote();
    // The new value identifies this audition. If note 60 is auditioned twice within 300 ms, the
    // note alone cannot tell the two apart, but the first callback finds a newer generation and
    // leaves the second note sounding.
    const auto generation = ++auditionGeneration;
    auditionNote = note;
    auto on = juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100));
    on.setTimeStamp(0.0);
    live->addMidiMessage(on);

    juce::Component::SafePointer<PluginCaptureComponent> self(this);
    juce::Timer::callAfterDelay(300,
                                [self, generation, note]
                                {
                                    guardGuiCallback("ending the audition note",
                                                     [&]
                                                     {
                                                         // The component may be gone after the delay, so self
                                                         // is tested before anything is read through it. A
                                                         // changed generation or note means that another
                                                         // audition or silenceAuditionNote has already dealt
                                                         // with this one.
                                                         if (self == nullptr ||
                                                             self->auditionGeneration != generation ||
                                                             self->auditionNote != note || !self->isHosted())
                                                             return;
                                                         if (auto* processor = self->session.getRealtimeProcessor())
                                                             processor->addMidiMessage(juce::MidiMessage::noteOff(
                                                                 1, note, static_cast<juce::uint8>(0)));
                                                         self->auditionNote = -1;
                                                     });
                                });
    setStatus("Auditioning MIDI note " + noteChooser.getText() + ".", juce::Colour(normalStatusColour));
}
} // namespace kovani::pluginhost
