#include <gtest/gtest.h>

#include "platform/audio/VirtualAudioDevice.h"

namespace
{
using kovani::platform::VirtualAudioDevice;
using kovani::platform::VirtualAudioPacing;

struct OnesCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputCount,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            juce::FloatVectorOperations::fill(outputs[channel], 1.0f, numSamples);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

// The app's output is never listened to, so by default nothing is kept.
TEST(VirtualAudioDevice, RecordsOnlyUpToItsCapacity)
{
    const std::pair<int, int> cases[] = {{0, 0}, {100, 100}, {1000, 128}};
    for (const auto& [capacity, expected] : cases)
    {
        VirtualAudioDevice device("out", VirtualAudioPacing::manual, capacity);
        ASSERT_EQ(device.open({}, 3, 48000.0, 64), "");
        OnesCallback callback;
        device.start(&callback);
        EXPECT_TRUE(device.pumpBlock(64));
        EXPECT_TRUE(device.pumpBlock(64));
        const auto played = device.takePlayedAudio();
        EXPECT_EQ(played.getNumChannels(), 2);
        EXPECT_EQ(played.getNumSamples(), expected) << "capacity " << capacity;
        device.stop();
    }

    std::unique_ptr<juce::AudioIODevice> fromType(kovani::platform::VirtualAudioDeviceType().createDevice(
        kovani::platform::VirtualAudioDeviceType::deviceName, {}));
    auto* device = dynamic_cast<VirtualAudioDevice*>(fromType.get());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->open({}, 3, 48000.0, 64), "");
    OnesCallback callback;
    device->start(&callback);
    EXPECT_TRUE(device->pumpBlock(64));
    EXPECT_EQ(device->takePlayedAudio().getNumSamples(), 0);
}
} // namespace
