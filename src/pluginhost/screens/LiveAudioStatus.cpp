/*
 * Builds the status sentences about live plug-in audio and decides when a repeated check has
 * something new to say. The free functions keep no state; inactiveStatus wraps a reason, and the
 * two learning statuses reuse it when audio is not live. LiveAudioReports and
 * UnansweredPluginReports each remember the last text they said in `said`, so repeated calls stay
 * quiet until something changes.
 */
#include "pluginhost/screens/LiveAudioStatus.h"

#include "platform/audio/OutputDeviceAdvice.h"

namespace kovani::pluginhost::liveaudio
{
juce::String inactiveReason(const juce::String& sessionError, bool outputDeviceOpen)
{
    auto reason = sessionError.trim();
    if (reason.isEmpty())
        reason = "The Studio audio engine is not running";
    // "Device lost" and "Device lost." both come out as "Device lost.", so the advice below can
    // follow as its own sentence.
    if (!reason.endsWithChar('.'))
        reason << ".";
    if (!outputDeviceOpen)
        reason << " " << platform::chooseAudioOutputAdvice();
    return reason;
}

juce::String inactiveStatus(const juce::String& reason)
{
    return "Live plug-in audio is inactive: " + reason;
}

juce::String learnStartStatus(bool live, bool producesMidi, const juce::String& reason)
{
    if (!live)
        return inactiveStatus(reason) +
               " Until it plays, a click in the plug-in editor reports no note: play the note on an enabled MIDI "
               "input, or choose it in the list.";
    juce::String text = "Learning: click a drum in the plug-in editor, or play it on an enabled MIDI input.";
    if (!producesMidi)
        text << " This plug-in does not advertise MIDI output, so an editor click may not report its note.";
    return text;
}

juce::String learnTimeoutStatus(bool live, const juce::String& reason)
{
    if (!live)
        return "No MIDI note was received. " + inactiveStatus(reason);
    return "No MIDI note was received. The plug-in may keep editor clicks internal; choose a named note and use "
           "Audition, or enable a MIDI input.";
}

juce::String notAnsweringStatus(double secondsInBlock, const juce::String& onceItReturns)
{
    return "The plug-in is not answering: it has spent " + juce::String(juce::roundToInt(secondsInBlock)) +
           " s in one audio block. " + onceItReturns;
}

LiveAudioReports::Say LiveAudioReports::next(bool live, bool quiet, const juce::String& error)
{
    // Live is tested before quiet, so a resume is reported even while the screen is busy.
    if (live)
    {
        const bool wasSaid = said.isNotEmpty();
        // Forgetting the reason lets the same error be said again if audio stops later.
        said.clear();
        return wasSaid ? Say::resumed : Say::nothing;
    }
    if (quiet || error.isEmpty() || error == said)
        return Say::nothing;
    said = error;
    return Say::inactive;
}

juce::String onceItReturns(const PluginWait& wait, const juce::String& work)
{
    // The order sets the priority: a quit hides a cancel, and a cancel hides the operation still
    // running.
    if (wait.quitting)
        return "Studio closes as soon as it returns.";
    if (wait.cancelling)
        return "Cancelling ends as soon as it returns.";
    if (wait.running)
        return "The " + work + " goes on when it returns; Cancel stops it then.";
    if (wait.leaving)
        return "The screen closes as soon as it returns.";
    return "Live audio goes on as soon as it returns.";
}

juce::String UnansweredPluginReports::next(bool notAnswering, double secondsInBlock, const juce::String& onceItReturns,
                                           const juce::String& shownStatus)
{
    if (notAnswering)
    {
        // The seconds are rounded, so 4.2 and 4.4 give the same text and the second call returns
        // empty while the first still shows.
        said = notAnsweringStatus(secondsInBlock, onceItReturns);
        return said == shownStatus ? juce::String() : said;
    }
    // Something else said since (a finished sweep, a cancel) stays.
    const bool stillShown = said.isNotEmpty() && said == shownStatus;
    // Cleared after the comparison above, so the return is announced at most once per wait.
    said.clear();
    return stillShown ? answeringAgainStatus : juce::String();
}
} // namespace kovani::pluginhost::liveaudio
