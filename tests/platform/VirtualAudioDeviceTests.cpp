/*
 * Drives an audio device that needs no sound hardware, both through JUCE's device manager and
 * directly. With manual pacing a block is played only when the test calls pumpBlock, so counts and
 * samples are exact; with its own thread the device calls back by itself and the test can only
 * wait and count. What the callback writes is recorded up to a capacity and collected with
 * takePlayedAudio. The ramp callback also counts starts and stops, which shows when the manager
 * attaches and detaches it.
 */
#include "platform/audio/VirtualAudioDevice.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using kovani::platform::VirtualAudioPacing;

namespace
{
// Writes a counting ramp so the played audio shows block boundaries.
struct RampCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputCount,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // The second channel is the ramp negated, so swapped or doubled channels show up in
            // the recording.
            for (int channel = 0; channel < outputCount; ++channel)
                outputs[channel][i] = static_cast<float>(next) * (channel == 0 ? 1.0f : -1.0f);
            // Advances once per sample, not per channel, and is not reset between blocks: after a
            // block of 128 the next one begins at 128.
            ++next;
        }
        blocks++;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        startedRate = device->getCurrentSampleRate();
        startedBlock = device->getCurrentBufferSizeSamples();
        starts++;
    }
    void audioDeviceStopped() override { stops++; }

    int next = 0;
    // Atomic because with its own thread the device adds to the block count while the test reads
    // it.
    std::atomic<int> blocks{0}, starts{0}, stops{0};
    double startedRate = 0.0;
    int startedBlock = 0;
};
} // namespace

TEST(VirtualAudioDevice, ManualPumpingDeliversBlocksOfAnyLengthAndRecordsThem)
{
    juce::AudioDeviceManager manager;
    ASSERT_EQ(kovani::platform::openVirtualAudioDevice(manager, VirtualAudioPacing::manual, 44100.0, 128), "");
    auto* device = kovani::platform::currentVirtualAudioDevice(manager);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 128);

    RampCallback callback;
    manager.addAudioCallback(&callback);
    // Adding a callback while a device is open starts it at once, before any block is pumped.
    EXPECT_EQ(callback.starts, 1);
    EXPECT_EQ(callback.startedRate, 44100.0);
    EXPECT_EQ(callback.startedBlock, 128);

    EXPECT_TRUE(device->pumpBlock(128));
    EXPECT_TRUE(device->pumpBlock(300)); // larger than the buffer size on purpose
    const auto played = device->takePlayedAudio();
    ASSERT_EQ(played.getNumChannels(), 2);
    // 128 + 300 samples, joined without a gap.
    ASSERT_EQ(played.getNumSamples(), 428);
    for (int i = 0; i < 428; ++i)
    {
        ASSERT_EQ(played.getSample(0, i), static_cast<float>(i));
        ASSERT_EQ(played.getSample(1, i), -static_cast<float>(i));
    }
    // Taking the audio empties the recording, so a second take gets nothing.
    EXPECT_EQ(device->takePlayedAudio().getNumSamples(), 0);

    manager.removeAudioCallback(&callback);
    EXPECT_EQ(callback.stops, 1);
}

TEST(VirtualAudioDevice, StopAndRestartNotifyTheCallback)
{
    juce::AudioDeviceManager manager;
    ASSERT_EQ(kovani::platform::openVirtualAudioDevice(manager, VirtualAudioPacing::manual), "");
    RampCallback callback;
    manager.addAudioCallback(&callback);

    manager.closeAudioDevice();
    EXPECT_EQ(callback.stops, 1);
    // Closing leaves no current device, so the pointer has to be fetched again after the restart.
    // The callback stays registered with the manager and is started a second time without being
    // added again.
    EXPECT_EQ(kovani::platform::currentVirtualAudioDevice(manager), nullptr);

    manager.restartLastAudioDevice();
    auto* device = kovani::platform::currentVirtualAudioDevice(manager);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(callback.starts, 2);
    EXPECT_TRUE(device->pumpBlock(64));
    EXPECT_EQ(callback.blocks, 1);
    manager.removeAudioCallback(&callback);
}

TEST(VirtualAudioDevice, OwnThreadCallsAtTheBlockRate)
{
    juce::AudioDeviceManager manager;
    ASSERT_EQ(kovani::platform::openVirtualAudioDevice(manager, VirtualAudioPacing::ownThread, 48000.0, 480), "");
    RampCallback callback;
    manager.addAudioCallback(&callback);
    // 480 samples at 48 kHz: one block every 10 ms.
    EXPECT_TRUE(kovani::test::pumpMessagesUntil([&] { return callback.blocks >= 5; }, std::chrono::seconds(20)));
    manager.removeAudioCallback(&callback);
    // Read after the removal has returned, when no further call may reach the callback.
    const auto afterRemoval = callback.blocks.load();
    // Four block periods of 10 ms, enough for a device still calling to raise the count.
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(40));
    EXPECT_EQ(callback.blocks, afterRemoval);
}

// The app's output is never listened to, so by default nothing is kept.
TEST(VirtualAudioDevice, RecordsOnlyUpToItsCapacity)
{
    // Capacity and expected samples after two blocks of 64: of the 128 played, a capacity of 100
    // keeps 100 and one of 1000 keeps all 128.
    const std::pair<int, int> cases[] = {{0, 0}, {100, 100}, {1000, 128}};
    for (const auto& [capacity, expected] : cases)
    {
        kovani::platform::VirtualAudioDevice device("out", VirtualAudioPacing::manual, capacity);
        // The 3 is a bit mask that turns on output channels 0 and 1; the empty set means no
        // inputs.
        ASSERT_EQ(device.open({}, 3, 48000.0, 64), "");
        RampCallback callback;
        device.start(&callback);
        EXPECT_TRUE(device.pumpBlock(64));
        EXPECT_TRUE(device.pumpBlock(64));
        const auto played = device.takePlayedAudio();
        EXPECT_EQ(played.getNumChannels(), 2);
        EXPECT_EQ(played.getNumSamples(), expected) << "capacity " << capacity;
        device.stop();
    }

    // Made through the device type, where no capacity is given, so this checks the default.
    std::unique_ptr<juce::AudioIODevice> fromType(kovani::platform::VirtualAudioDeviceType().createDevice(
        kovani::platform::VirtualAudioDeviceType::deviceName, {}));
    auto* device = dynamic_cast<kovani::platform::VirtualAudioDevice*>(fromType.get());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->open({}, 3, 48000.0, 64), "");
    RampCallback callback;
    device->start(&callback);
    EXPECT_TRUE(device->pumpBlock(64));
    EXPECT_EQ(device->takePlayedAudio().getNumSamples(), 0);
}
