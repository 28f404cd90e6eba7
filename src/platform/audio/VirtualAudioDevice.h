#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kovani::platform
{
// How a virtual device delivers its blocks: from its own thread at the block
// rate, like a sound card, or only when someone calls pumpBlock (tests).
enum class VirtualAudioPacing
{
    ownThread,
    manual
};

// An output-only audio device with no hardware behind it. It remembers what
// was played (up to a fixed capacity) so tests can listen to it.
class VirtualAudioDevice final : public juce::AudioIODevice
{
public:
    VirtualAudioDevice(const juce::String& deviceName, VirtualAudioPacing pacing, int playedCapacitySamples);
    ~VirtualAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;

    // Calls the device callback once with a block of the given length, which
    // may differ from the buffer size. Returns false when no callback runs.
    bool pumpBlock(int numSamples);

    // What the callback wrote since the last call, one buffer channel per
    // active output channel; recording stops at the capacity.
    juce::AudioBuffer<float> takePlayedAudio();

private:
    void runThread();

    const VirtualAudioPacing pacing;
    const int playedCapacity;
    juce::BigInteger activeOutputs;
    double sampleRate = 48000.0;
    int bufferSize = 512;
    bool opened = false;
    std::atomic<bool> playing{false};

    // Held while a block is delivered, so start and stop wait for it.
    std::mutex callbackMutex;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> blockBuffer;
    juce::AudioBuffer<float> played;
    int playedSamples = 0;

    std::atomic<bool> threadShouldExit{false};
    std::thread thread;
};

// The device type that a juce::AudioDeviceManager lists next to real ones. Its
// devices record what is played only when given a capacity: the app's output
// keeps nothing, tests that listen ask for room.
class VirtualAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Kovani Virtual";
    static constexpr const char* deviceName = "Kovani Virtual Output";

    explicit VirtualAudioDeviceType(VirtualAudioPacing pacing = VirtualAudioPacing::ownThread,
                                    int playedCapacitySamples = 0);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    VirtualAudioPacing pacing;
    int playedCapacitySamples;
};

// Adds the virtual device type to the manager and opens its stereo output at
// the given rate and buffer size, recording up to 10 s of what is played; the
// pacing applies when the type is added. Returns the error text, empty on success.
juce::String openVirtualAudioDevice(juce::AudioDeviceManager& manager, VirtualAudioPacing pacing,
                                    double sampleRate = 48000.0, int bufferSize = 512);

// The manager's current device when it is a virtual one, else null.
VirtualAudioDevice* currentVirtualAudioDevice(juce::AudioDeviceManager& manager);
} // namespace kovani::platform
