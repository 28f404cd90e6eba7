// What the capture screens say about live audio: the reason, with the way out
// only when no output device is open, and the learn and waiting texts.
#include <gtest/gtest.h>

#include "pluginhost/screens/LiveAudioStatus.h"

namespace kovani::pluginhost
{
// Each case pairs an error with whether a device is open. The advice follows deviceOpen alone and
// not the error's words, and a full stop is added only where the error lacks one: "Audio device
// error: gone." does not end in two. An error of nothing but spaces counts as none and gets the
// general sentence.
TEST(LiveAudioStatus, TheReasonNamesTheWayOutOnlyWithoutAnOutputDevice)
{
    // The leading space belongs to the expected text, since the advice is joined straight onto the
    // sentence before it.
    const juce::String advice = " Choose one in File > Audio and press Apply to keep it.";
    struct Case
    {
        const char* error;
        bool deviceOpen;
        juce::String expected;
    } cases[] = {
        {"No Studio audio output device is active", false, "No Studio audio output device is active." + advice},
        {"Studio audio output device stopped", true, "Studio audio output device stopped."},
        {"Audio device error: gone.", true, "Audio device error: gone."},
        {"", true, "The Studio audio engine is not running."},
        {"  ", false, "The Studio audio engine is not running." + advice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(liveaudio::inactiveReason(c.error, c.deviceOpen), c.expected) << c.error;
}

// With live audio off, the reason comes before any hint about the plug-in, even when the second
// argument is true.
TEST(LiveAudioStatus, LearningWithoutLiveAudioDoesNotBlameThePlugin)
{
    // Ends in a full stop, as inactiveReason's results do; the texts below insert it as it stands
    // and add no second one.
    const juce::String reason = "Studio audio output device stopped.";
    EXPECT_EQ(liveaudio::learnStartStatus(true, true, reason),
              "Learning: click a drum in the plug-in editor, or play it on an enabled MIDI input.");
    EXPECT_TRUE(liveaudio::learnStartStatus(true, false, reason).endsWith("may not report its note."));
    EXPECT_TRUE(liveaudio::learnStartStatus(false, true, reason)
                    .startsWith("Live plug-in audio is inactive: Studio audio output device stopped. Until it plays"));
    EXPECT_EQ(liveaudio::learnTimeoutStatus(false, reason),
              "No MIDI note was received. Live plug-in audio is inactive: Studio audio output device stopped.");
    EXPECT_TRUE(liveaudio::learnTimeoutStatus(true, reason).contains("may keep editor clicks internal"));
    // Seconds are shown whole, so 12.4 reads "12 s".
    EXPECT_EQ(liveaudio::notAnsweringStatus(12.4, "Then."),
              "The plug-in is not answering: it has spent 12 s in one audio block. Then.");
}

TEST(LiveAudioStatus, EachReasonIsSaidOnceAndTheResumeOnlyAfterAReason)
{
    using Say = liveaudio::LiveAudioReports::Say;
    // One object runs through the whole test, as each answer depends on what earlier calls said;
    // reordering the calls changes the expected results.
    liveaudio::LiveAudioReports reports;
    EXPECT_EQ(reports.next(true, false, ""), Say::nothing);
    EXPECT_EQ(reports.next(false, true, "Device stopped"), Say::nothing); // busy: later
    EXPECT_EQ(reports.next(false, false, ""), Say::nothing);
    // Said now because the busy call two steps earlier returned nothing without marking this
    // reason as said.
    EXPECT_EQ(reports.next(false, false, "Device stopped"), Say::inactive);
    EXPECT_EQ(reports.next(false, false, "Device stopped"), Say::nothing);
    // A changed reason is said at once, with no resume needed in between.
    EXPECT_EQ(reports.next(false, false, "Device gone"), Say::inactive);
    EXPECT_EQ(reports.next(true, false, ""), Say::resumed);
    EXPECT_EQ(reports.next(true, false, ""), Say::nothing);

    // The load's notice said it already.
    reports.alreadySaid("Device stopped");
    EXPECT_EQ(reports.next(false, false, "Device stopped"), Say::nothing);
    // Busy holds back a reason but not the resume. The resume is due because alreadySaid counts as
    // having said the reason.
    EXPECT_EQ(reports.next(true, true, ""), Say::resumed);
}

// Several flags can be set at once, and one text wins: quitting beats cancelling, and cancelling
// beats both running and leaving. With no flag set there is nothing to wait for, yet the text
// about live audio is still given.
TEST(LiveAudioStatus, AWaitForAStuckPluginSaysWhatHappensOnceItReturns)
{
    struct Case
    {
        liveaudio::PluginWait wait;
        bool waits;
        juce::String expected;
    } cases[] = {
        {{}, false, "Live audio goes on as soon as it returns."},
        {{.leaving = true}, true, "The screen closes as soon as it returns."},
        {{.quitting = true}, true, "Studio closes as soon as it returns."},
        {{.running = true, .cancelling = true, .quitting = true}, true, "Studio closes as soon as it returns."},
        {{.running = true}, true, "The render goes on when it returns; Cancel stops it then."},
        {{.running = true, .cancelling = true}, true, "Cancelling ends as soon as it returns."},
        {{.leaving = true, .cancelling = true}, true, "Cancelling ends as soon as it returns."},
    };
    // "render" is the noun put into the running text; the other expected texts do not contain it.
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.wait.waits(), c.waits) << c.expected;
        EXPECT_EQ(liveaudio::onceItReturns(c.wait, "render"), c.expected);
    }
}

// A stuck plug-in is said while it is stuck, with the time growing, and once it
// returns "answering again" replaces only its own words.
TEST(LiveAudioStatus, AStuckPluginIsSaidWhileItIsStuckAndItsReturnOnlyOverItsOwnWords)
{
    // The same words that onceItReturns gives for a wait with no flag set.
    const juce::String goesOn = "Live audio goes on as soon as it returns.";
    const auto stuckFor = [&](double seconds) { return liveaudio::notAnsweringStatus(seconds, goesOn); };
    // The last argument of next is the status on screen now. The result is the text to replace it
    // with, or an empty string to leave it alone.
    liveaudio::UnansweredPluginReports reports;
    EXPECT_EQ(reports.next(false, 0.0, goesOn, "Auditioning MIDI note 60."), juce::String());
    EXPECT_EQ(reports.next(true, 2.2, goesOn, "Auditioning MIDI note 60."), stuckFor(2.2));
    // 2.2 and 2.3 both read "2 s", so the new text equals the one shown and nothing is returned;
    // 3.1 reads "3 s" and replaces it.
    EXPECT_EQ(reports.next(true, 2.3, goesOn, stuckFor(2.2)), juce::String()) << "the same words again";
    EXPECT_EQ(reports.next(true, 3.1, goesOn, stuckFor(2.2)), stuckFor(3.1));
    EXPECT_EQ(reports.next(false, 0.0, goesOn, stuckFor(3.1)), liveaudio::answeringAgainStatus);
    EXPECT_EQ(reports.next(false, 0.0, goesOn, liveaudio::answeringAgainStatus), juce::String());

    // Something said meanwhile, such as a finished sweep, stays.
    EXPECT_EQ(reports.next(true, 2.0, goesOn, "Rendering..."), stuckFor(2.0));
    // The status shown is no longer the report's own, so the return passes silently. It still uses
    // up the message, which is why the next call stays empty even over the report's own words.
    EXPECT_EQ(reports.next(false, 0.0, goesOn, "Velocity sweep cancelled."), juce::String());
    EXPECT_EQ(reports.next(false, 0.0, goesOn, stuckFor(2.0)), juce::String()) << "said once only";
}
} // namespace kovani::pluginhost
