/*
 * Checks the test instrument that other tests rely on, first as a processor created directly and
 * then as a loaded VST3. renderHit plays one note through processBlock and collects all output
 * channels, and peakOf measures a stretch of the result. The direct tests set switches from text,
 * prepare the processor, render and compare peaks. Processors used for several hits are reset in
 * between, so one note does not ring into the next.
 */
#include "TestInstrumentLoader.h"
#include "TestInstrumentProcessor.h"

#include <gtest/gtest.h>

using kovani::test::TestInstrumentProcessor;
using kovani::test::TestInstrumentSwitches;

namespace
{
float peakOf(const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int count = -1)
{
    // A negative count means everything from start to the end.
    if (count < 0)
        count = buffer.getNumSamples() - start;
    return buffer.getMagnitude(channel, start, count);
}

// Renders one note at the given velocity through every bus, in blocks.
juce::AudioBuffer<float> renderHit(juce::AudioProcessor& processor, int velocity, int samples, int controller = -1)
{
    const int block = 256;
    juce::AudioBuffer<float> result(processor.getTotalNumOutputChannels(), samples);
    result.clear();
    juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), block);
    for (int start = 0; start < samples; start += block)
    {
        const auto n = std::min(block, samples - start);
        // The last block may be shorter: 4800 samples make 18 blocks of 256 and one of 192. The
        // final argument reuses the allocated memory when the size shrinks.
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        juce::MidiBuffer midi;
        if (start == 0)
        {
            // Added ahead of the note at the same position. MidiBuffer keeps insertion order for
            // equal times, so the controller takes effect before the hit.
            if (controller >= 0)
                midi.addEvent(juce::MidiMessage::controllerEvent(10, 4, controller), 0);
            midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(velocity)), 0);
        }
        processor.processBlock(buffer, midi);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            result.copyFrom(channel, start, buffer, channel, 0, n);
    }
    return result;
}
} // namespace

TEST(TestInstrument, SwitchesAreReadFromText)
{
    // The space after the first comma is deliberate input: names must be recognised with blanks
    // around them. Switches not listed stay off, as the last two checks show.
    const auto switches = TestInstrumentSwitches::fromText("latency=64, endless-tail,emit-notes,refuse-layout");
    EXPECT_EQ(switches.latencySamples, 64);
    EXPECT_TRUE(switches.endlessTail);
    EXPECT_TRUE(switches.emitNotes);
    EXPECT_TRUE(switches.refuseLayout);
    EXPECT_FALSE(switches.failPrepare);
    EXPECT_FALSE(switches.failCreation);
    EXPECT_THROW(TestInstrumentProcessor(TestInstrumentSwitches::fromText("fail-creation")), std::runtime_error);
}

TEST(TestInstrument, HitLevelFollowsVelocityOnEveryBus)
{
    TestInstrumentProcessor processor;
    // The channel numbers below depend on this layout: 0 and 1 are main, 2 is mono, 3 and 4 are
    // the twin bus, and 5 and 6 must stay silent.
    ASSERT_EQ(processor.getTotalNumOutputChannels(), 7);
    processor.prepareToPlay(48000.0, 256);
    const auto loud = renderHit(processor, 127, 4800);
    processor.reset();
    const auto soft = renderHit(processor, 32, 4800);

    const auto loudPeak = peakOf(loud, 0);
    EXPECT_NEAR(loudPeak, TestInstrumentProcessor::fullLevel, 0.02f);
    // The level is linear in velocity, so 32 against 127 should give a ratio of about 0.252.
    EXPECT_NEAR(peakOf(soft, 0) / loudPeak, 32.0f / 127.0f, 0.01f);
    EXPECT_NEAR(peakOf(loud, 1), 0.5f * loudPeak, 1e-4f); // main right is half of left
    EXPECT_NEAR(peakOf(loud, 2), TestInstrumentProcessor::monoGain * loudPeak, 1e-4f);
    for (int i = 0; i < loud.getNumSamples(); ++i)
        ASSERT_EQ(loud.getSample(3, i), loud.getSample(4, i)); // the twin bus has identical sides
    EXPECT_GT(peakOf(loud, 3), 0.0f);
    EXPECT_EQ(peakOf(loud, 5), 0.0f);
    EXPECT_EQ(peakOf(loud, 6), 0.0f);
}

TEST(TestInstrument, Controller4StepsTheDecay)
{
    TestInstrumentProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    // Starts at full scale, so the first tail has a bound to stay under as well.
    float previousTail = 1.0f;
    for (const int value : {0, 40, 70, 127}) // long decay to short
    {
        processor.reset();
        const auto hit = renderHit(processor, 127, 9600, value);
        EXPECT_EQ(processor.getController4(), value);
        // Measures 50 to 100 ms after the hit, where a shorter decay shows as a lower peak. The
        // strict comparison needs every listed value to fall in a different step.
        const auto tail = peakOf(hit, 0, 2400, 2400);
        EXPECT_LT(tail, previousTail) << "controller value " << value;
        previousTail = tail;
    }
    // The decay changes in steps: 0 and 31 share one, and the next begins at 32.
    EXPECT_EQ(TestInstrumentProcessor::decaySecondsForController(31),
              TestInstrumentProcessor::decaySecondsForController(0));
    EXPECT_NE(TestInstrumentProcessor::decaySecondsForController(32),
              TestInstrumentProcessor::decaySecondsForController(31));
}

TEST(TestInstrument, LatencyDelaysTheHitAndEndlessTailNeverFallsSilent)
{
    TestInstrumentProcessor delayed(TestInstrumentSwitches::fromText("latency=100"));
    EXPECT_EQ(delayed.getLatencySamples(), 100);
    delayed.prepareToPlay(48000.0, 256);
    const auto hit = renderHit(delayed, 127, 1000);
    // The range covers samples 0 to 100, which is the 100 of latency plus the silent start of the
    // sine.
    EXPECT_EQ(peakOf(hit, 0, 0, 101), 0.0f); // first sample of the sine is 0 too
    EXPECT_GT(peakOf(hit, 0, 101, 50), 0.0f);

    TestInstrumentProcessor endless(TestInstrumentSwitches::fromText("endless-tail"));
    endless.prepareToPlay(48000.0, 256);
    const auto long_ = renderHit(endless, 127, 48000 * 3);
    // Looks at the last 10 ms of a 3 s render. Half the floor leaves room for a peak somewhat
    // below it.
    EXPECT_GT(peakOf(long_, 0, 48000 * 3 - 480, 480), 0.5f * TestInstrumentProcessor::tailFloor);
}

TEST(TestInstrument, RefusesToEnableTheSilentBusWhenToldTo)
{
    TestInstrumentProcessor processor(TestInstrumentSwitches::fromText("refuse-layout"));
    auto layout = processor.getBusesLayout();
    EXPECT_TRUE(layout.getChannelSet(false, TestInstrumentProcessor::silentBus).isDisabled());
    // getChannelSet returns a reference, so this edits the local layout; the processor is not
    // asked until setBusesLayout.
    layout.getChannelSet(false, TestInstrumentProcessor::silentBus) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE(processor.setBusesLayout(layout));
}

TEST(TestInstrument, LoadsAsVst3WithItsFourBuses)
{
    auto instance = kovani::test::loadTestInstrumentVst3();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getName(), "KovaniTestInstrument");
    // Stops the test on a wrong count, because getBus returns null for a missing index and the
    // lines below dereference it.
    ASSERT_EQ(instance->getBusCount(false), 4);
    EXPECT_EQ(instance->getBus(false, 0)->getName(), "Main");
    EXPECT_EQ(instance->getBus(false, 1)->getName(), "Mono");
    EXPECT_EQ(instance->getBus(false, 1)->getDefaultLayout(), juce::AudioChannelSet::mono());

    auto latency = kovani::test::loadTestInstrumentVst3("latency=32");
    ASSERT_NE(latency, nullptr);
    latency->setRateAndBufferSizeDetails(48000.0, 512);
    latency->prepareToPlay(48000.0, 512); // a hosted VST3 reports its latency once prepared
    EXPECT_EQ(latency->getLatencySamples(), 32);
    latency->releaseResources();
}
