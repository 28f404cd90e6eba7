#pragma once

#include <juce_core/juce_core.h>

// What the capture screens say about the live path of their plug-in: why it
// does not play, note learning without it, and a plug-in that does not come
// back from its audio block. Kept apart from the screens so both say it alike.
namespace kovani::pluginhost::liveaudio
{
// Why live plug-in audio does not run, as a sentence: the session's error, or
// "The Studio audio engine is not running" when it has none, then, when no
// output device is open, where to choose one.
juce::String inactiveReason(const juce::String& sessionError, bool outputDeviceOpen);

// "Live plug-in audio is inactive: " and the reason.
juce::String inactiveStatus(const juce::String& reason);

// The status when note learning starts: without live audio the plug-in cannot
// report an editor click, and the status says so at once.
juce::String learnStartStatus(bool live, bool producesMidi, const juce::String& reason);

// The status when note learning ran out of time without a note.
juce::String learnTimeoutStatus(bool live, const juce::String& reason);

// A wait for a plug-in that has spent the given time in one audio block: it is
// not answering, and the screen says what happens once it returns.
juce::String notAnsweringStatus(double secondsInBlock, const juce::String& onceItReturns);

// What a capture screen's timer says about live audio: why it does not run, once
// for each new reason while the screen has a plug-in and is idle, and that it
// resumed, once, after a reason was said.
class LiveAudioReports
{
public:
    enum class Say
    {
        nothing,
        inactive,
        resumed
    };

    // live: the plug-in plays; quiet: the screen has no plug-in or is busy.
    Say next(bool live, bool quiet, const juce::String& error);
    // The reason was said elsewhere (the load's notice): the timer does not say it again.
    void alreadySaid(const juce::String& error) { said = error; }

private:
    juce::String said;
};

// What a capture screen waits for while its plug-in may be stuck in an audio block.
struct PluginWait
{
    bool leaving = false;    // Back was pressed while idle
    bool running = false;    // an operation that drives the plug-in runs
    bool cancelling = false; // its cancel was asked for
    bool quitting = false;   // Studio closes once the plug-in returns

    bool waits() const { return leaving || running || quitting; }
};

// What happens once the plug-in returns, as a sentence; `work` names what goes on
// ("capture", "render"). With nothing waiting, live audio (an audition) goes on.
juce::String onceItReturns(const PluginWait& wait, const juce::String& work);

// What a screen says while a confirmed quit waits for its plug-in to leave an audio block.
inline const juce::String closingStudioStatus{
    "Closing Studio: waiting for the plug-in to return from its audio block..."};

// Said once a plug-in that was not answering returns while nothing waited for it.
inline const juce::String answeringAgainStatus{"The plug-in is answering again."};

// What a capture screen's timer says about a plug-in stuck in its audio block: the
// wait while it is stuck, and, when the wait was said and still shows, that it
// returned. Empty when nothing is to be said.
class UnansweredPluginReports
{
public:
    juce::String next(bool notAnswering, double secondsInBlock, const juce::String& onceItReturns,
                      const juce::String& shownStatus);

private:
    juce::String said;
};
} // namespace kovani::pluginhost::liveaudio
