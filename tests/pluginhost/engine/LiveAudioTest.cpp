/*
 * Plays a hosted test instrument through a virtual audio device that renders only when a test
 * pumps it. MIDI is queued on the session's realtime processor, blocks are pumped, and the tests
 * then read back the played audio, the output meters, the packed editor note or the live error
 * text. Queued MIDI needs a later block to be heard, and the take calls hand over what has
 * gathered since the last one, so the order of queue, pump and take matters. Two tests step
 * outside this path: one drives the realtime processor directly, the other pumps from a second
 * thread while the plug-in is stuck.
 */
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kovani;
using namespace std::chrono_literals;
using kovani::pluginhost::HostedPluginSession;
using State = HostedPluginSession::State;

namespace
{
// The default of 256 samples stays within the prepared block size; 512 goes beyond it and stops
// live audio, as a test below shows.
void pumpBlocks(test::SessionFixture& fixture, int count, int size = 256)
{
    for (int i = 0; i < count; ++i)
        fixture.device->pumpBlock(size);
}
} // namespace

TEST(LiveAudio, HostingAVst3StartsLiveAudioOnTheDevice)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    EXPECT_EQ(fixture.session.getState(), State::live);
    EXPECT_TRUE(fixture.session.isLiveAudioRunning());
    EXPECT_EQ(fixture.session.getLiveAudioError(), "");
    ASSERT_NE(fixture.session.getRealtimeProcessor(), nullptr);

    // The mix of all buses: left = main L + mono + twin L, right = main R + mono + twin R.
    fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::noteOn(10, 38, (juce::uint8)127));
    pumpBlocks(fixture, 20);
    const auto played = fixture.device->takePlayedAudio();
    ASSERT_EQ(played.getNumSamples(), 20 * 256);
    const auto left = played.getMagnitude(0, 0, played.getNumSamples());
    const auto right = played.getMagnitude(1, 0, played.getNumSamples());
    EXPECT_GT(left, 1.0f);
    // Dividing right by left cancels the loudness of the note, leaving only the bus weights: 1.8 /
    // 2.3, about 0.783. A bus missing from the mix or a swapped channel would shift this ratio.
    EXPECT_NEAR(right / left, (0.5f + 0.7f + 0.6f) / (1.0f + 0.7f + 0.6f), 1e-3f);

    const auto levels = fixture.session.getRealtimeProcessor()->takeOutputLevels();
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_GT(levels[0].peak, 0.8f);
    EXPECT_NEAR(*levels[0].stereoDifference, 0.5, 1e-3);
    EXPECT_NEAR(levels[1].peak, 0.7f * levels[0].peak, 1e-3f);
    EXPECT_FALSE(levels[1].stereoDifference.has_value()); // mono bus: nothing to measure
    EXPECT_NEAR(*levels[2].stereoDifference, 0.0, 1e-6);
    // The fourth bus is silent. Its difference has to be absent rather than 0.0, because 0.0 is
    // what two identical channels give, as on the twin bus above.
    EXPECT_EQ(levels[3].peak, 0.0f);
    EXPECT_FALSE(levels[3].stereoDifference.has_value());

    // Taking resets; a silent block leaves every meter at rest.
    fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::allSoundOff(10));
    pumpBlocks(fixture, 2);
    // The result is dropped on purpose: this take clears the peaks gathered while the note was
    // still sounding, so the next single block is measured alone.
    fixture.session.getRealtimeProcessor()->takeOutputLevels();
    pumpBlocks(fixture, 1);
    for (const auto& level : fixture.session.getRealtimeProcessor()->takeOutputLevels())
    {
        EXPECT_EQ(level.peak, 0.0f) << level.busIndex;
        EXPECT_FALSE(level.stereoDifference.has_value()) << level.busIndex;
    }

    fixture.session.unloadPlugin();
    EXPECT_EQ(fixture.session.getState(), State::unloaded);
    EXPECT_EQ(fixture.session.getPluginInstance(), nullptr);
    // The processor goes away with the plug-in, so a pointer fetched before unloading must not be
    // used afterwards.
    EXPECT_EQ(fixture.session.getRealtimeProcessor(), nullptr);
}

TEST(LiveAudio, HostingFailuresLeaveNothingHosted)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    std::unique_ptr<juce::AudioPluginInstance> empty;
    // A plug-in is already hosted here. The failed attempt still ends in the unloaded state, so
    // hosting does not fall back to the previous plug-in.
    EXPECT_EQ(fixture.session.hostPlugin(empty), "Cannot host an empty plug-in instance");
    EXPECT_EQ(fixture.session.getState(), State::unloaded);
    EXPECT_EQ(fixture.session.getPluginInstance(), nullptr);

    // A bus the plug-in refuses to enable: the instance stays with the caller.
    auto refusing = test::loadTestInstrumentVst3("refuse-layout");
    ASSERT_NE(refusing, nullptr);
    // The pointer is passed by reference, not moved in, which lets a refused instance remain with
    // the caller.
    EXPECT_EQ(fixture.session.hostPlugin(refusing), "Could not enable plug-in output buses: Silent");
    EXPECT_NE(refusing, nullptr);
    EXPECT_EQ(fixture.session.getPluginInstance(), nullptr);
}

namespace
{
// A bare instance with the buses it is given and no sound.
struct BusesOnly final : juce::AudioPluginInstance
{
    enum class Kind
    {
        disabledWithoutLayouts,
        inputOnly
    };
    // The base class needs its buses before this object has any members, so they come from a
    // static function.
    explicit BusesOnly(Kind kind) : juce::AudioPluginInstance(busesFor(kind)) {}
    static BusesProperties busesFor(Kind kind)
    {
        // With just an input declared, the instance has no output bus at all.
        if (kind == Kind::inputOnly)
            return BusesProperties().withInput("In", juce::AudioChannelSet::stereo(), true);
        // Ghost is off and its default layout is disabled too, so there is no channel layout to
        // enable it with.
        return BusesProperties()
            .withOutput("Main", juce::AudioChannelSet::stereo(), true)
            .withOutput("Ghost", juce::AudioChannelSet::disabled(), false);
    }
    void fillInPluginDescription(juce::PluginDescription&) const override {}
    const juce::String getName() const override { return "buses"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
} // namespace

TEST(LiveAudio, UnusableOutputBusesAreReported)
{
    const struct
    {
        BusesOnly::Kind kind;
        const char* error;
    } cases[] = {
        {BusesOnly::Kind::disabledWithoutLayouts, "Plug-in output bus 'Ghost' has no usable channel layout"},
        {BusesOnly::Kind::inputOnly, "The plug-in exposes no audio output buses"},
    };
    for (const auto& c : cases)
    {
        test::SessionFixture fixture;
        // The pointer is declared with the base type because hostPlugin takes it by non-const
        // reference, and a unique_ptr to BusesOnly would not bind to that.
        std::unique_ptr<juce::AudioPluginInstance> instance = std::make_unique<BusesOnly>(c.kind);
        EXPECT_EQ(fixture.session.hostPlugin(instance), c.error);
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(fixture.session.getState(), State::unloaded);
    }
}

TEST(LiveAudio, PrepareFailureBecomesTheLiveError)
{
    test::SessionFixture fixture;
    // Hosting itself succeeds with an empty error. The refusal to prepare shows up only in the
    // live error, and the state stays at liveStarting instead of going back to unloaded.
    ASSERT_EQ(fixture.hostVst3("fail-prepare"), "");
    EXPECT_EQ(fixture.session.getLiveAudioError(),
              "Could not start live plug-in audio: The test instrument refused to prepare");
    EXPECT_EQ(fixture.session.getState(), State::liveStarting);
    EXPECT_FALSE(fixture.session.isLiveAudioRunning());
}

TEST(LiveAudio, ABlockLargerThanPreparedMutesLiveAudio)
{
    test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::noteOn(10, 38, (juce::uint8)127));
    fixture.device->pumpBlock(512);
    EXPECT_EQ(fixture.session.getLiveAudioError(),
              "Live plug-in processing failed: The audio device exceeded the prepared plug-in block size");
    EXPECT_FALSE(fixture.session.isLiveAudioRunning());
    // These blocks have an allowed size again, yet they must stay silent: one oversized block
    // mutes live audio until the device restarts.
    pumpBlocks(fixture, 4);
    const auto played = fixture.device->takePlayedAudio();
    EXPECT_EQ(played.getMagnitude(0, played.getNumSamples()), 0.0f);

    // A device restart brings it back.
    fixture.manager.closeAudioDevice();
    EXPECT_EQ(fixture.session.getLiveAudioError(), "Studio audio output device stopped");
    fixture.manager.restartLastAudioDevice();
    // Closing the device destroys the old object and restarting makes another, so the fixture's
    // pointer has to be fetched again before anything uses it.
    fixture.device = platform::currentVirtualAudioDevice(fixture.manager);
    EXPECT_TRUE(fixture.session.isLiveAudioRunning());
    EXPECT_EQ(fixture.session.getLiveAudioError(), "");
}

TEST(LiveAudio, NoDeviceIsReported)
{
    test::SessionFixture fixture;
    fixture.manager.closeAudioDevice();
    // Hosting works without a device; the session then waits in liveStarting with the reason in
    // the live error.
    ASSERT_EQ(fixture.hostVst3(), "");
    EXPECT_EQ(fixture.session.getLiveAudioError(), "No Studio audio output device is active");
    EXPECT_EQ(fixture.session.getState(), State::liveStarting);
}

TEST(LiveAudio, NoteLearningSeesOnlyNotesThePluginPlaysItself)
{
    for (const bool emits : {false, true})
    {
        test::SessionFixture fixture;
        ASSERT_EQ(fixture.hostVst3(emits ? "emit-notes" : ""), "");
        auto* live = fixture.session.getRealtimeProcessor();
        live->addMidiMessage(juce::MidiMessage::noteOn(10, 38, (juce::uint8)90));
        pumpBlocks(fixture, 3);
        const auto generated = live->takeEditorNote();
        if (!emits)
        {
            EXPECT_EQ(generated, 0) << "an echoed note is not the plug-in's own";
            continue;
        }
        // The note is packed as channel << 16 | note << 8 | velocity. Channel 10, note 39 and
        // velocity 90 give 655360 + 9984 + 90 = 665434. Note 39 differs from the 38 sent in, which
        // shows that it is the plug-in's own. Channels start at 1, so 0 is free to mean that no
        // note was seen.
        EXPECT_EQ(generated & 0xff, 90);
        EXPECT_EQ((generated >> 8) & 0x7f, 39);
        EXPECT_EQ(generated >> 16, 10);
        EXPECT_EQ(live->takeEditorNote(), 0); // reported once
    }
}

TEST(LiveAudio, MidiBeforeHostingDoesNothing)
{
    test::SessionFixture fixture;
    EXPECT_EQ(fixture.session.getRealtimeProcessor(), nullptr);
    // With no plug-in hosted, a capture request is turned down by its return value.
    EXPECT_FALSE(fixture.session.captureBatch({test::hitRequest(100)}, {}));
}

TEST(LiveAudio, OneDeviceOutputHearsStereoBusesAsTheirAverage)
{
    // The instrument is declared first so that it is destroyed last and outlives the processor
    // built on it.
    test::TestInstrumentProcessor instrument;
    pluginhost::PluginRealtimeProcessor live(instrument);
    live.prepare(48000.0, 256);
    live.addMidiMessage(juce::MidiMessage::noteOn(10, 38, (juce::uint8)127));
    juce::AudioBuffer<float> output(1, 256);
    float peak = 0.0f;
    for (int block = 0; block < 10; ++block)
    {
        output.clear();
        live.process(output.getArrayOfWritePointers(), 1, 256, {});
        peak = juce::jmax(peak, output.getMagnitude(0, 0, 256));
    }
    const auto levels = live.takeOutputLevels();
    // main (1 + 0.5) / 2 + mono 0.7 + twin 0.6
    EXPECT_NEAR(peak / levels[0].peak, 0.75f + 0.7f + 0.6f, 1e-3f);
    live.stop();
    EXPECT_FALSE(live.isPrepared());
    // The instrument lives on after the processor, so stop() must not leave a play head set on it.
    EXPECT_EQ(instrument.getPlayHead(), nullptr);
}

// A plug-in stuck in its live block: the block is timed, releasing the live path
// answers at once without waiting for it, and once released no block reaches the plug-in.
TEST(LiveAudio, ReleasingTheLivePathNeverWaitsForAStuckBlock)
{
    test::SessionFixture fixture;
    test::TestInstrumentSwitches switches;
    // The block hangs for four seconds, long enough for the checks below to run while it is still
    // inside the plug-in.
    switches.stuckAudioSeconds = 4;
    fixture.hostInProcess(switches);
    ASSERT_TRUE(fixture.session.isLiveAudioRunning());
    EXPECT_EQ(fixture.session.secondsInPluginBlock(), 0.0);

    fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::noteOn(1, 38, (juce::uint8)100));
    // pumpBlock does not return while the plug-in hangs, so it runs on its own thread and leaves
    // this one free to poll the session.
    std::thread audio([&] { fixture.device->pumpBlock(256); });
    // Until join() the checks must be EXPECT: a failing ASSERT would return early and destroy a
    // joinable thread, which terminates the program.
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return fixture.session.isPluginNotAnswering(); }, 10s));
    // False means that a block is still inside the plug-in. The same call answers true once the
    // audio thread has finished.
    EXPECT_FALSE(fixture.session.releaseLiveAudio());
    audio.join();
    EXPECT_EQ(fixture.session.secondsInPluginBlock(), 0.0);
    EXPECT_TRUE(fixture.session.releaseLiveAudio());

    // Throws away the audio of the stuck block so that the silence check covers only blocks pumped
    // after the release.
    fixture.device->takePlayedAudio();
    fixture.session.getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::noteOn(1, 38, (juce::uint8)100));
    pumpBlocks(fixture, 4);
    const auto played = fixture.device->takePlayedAudio();
    // The device must go on playing blocks; without this check, an empty buffer would pass as
    // silence.
    ASSERT_GT(played.getNumSamples(), 0);
    EXPECT_EQ(played.getMagnitude(0, played.getNumSamples()), 0.0f);
    fixture.session.unloadPlugin();
}
