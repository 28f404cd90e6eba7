/*
 * Plays audio into memory instead of hardware. Opening a device sizes its buffers and, with
 * own-thread pacing, starts a thread that delivers blocks by the clock; with manual pacing the
 * caller pumps them. Either way pumpBlock runs the callback and appends its output to a recording
 * until that is full, and takePlayedAudio hands the recording over. One mutex guards the callback
 * pointer and both buffers. A callback can start only on an opened device, and closing detaches it
 * before joining the thread.
 */
#include "platform/audio/VirtualAudioDevice.h"

#include <chrono>

namespace kovani::platform
{
namespace
{
constexpr int outputChannelCount = 2;
// 480000 samples per channel: ten seconds at 48000 Hz, but five at 96000 Hz.
constexpr int listeningCapacitySamples = 48000 * 10;
} // namespace

VirtualAudioDevice::VirtualAudioDevice(const juce::String& deviceName, VirtualAudioPacing pacingToUse,
                                       int playedCapacitySamples)
    : juce::AudioIODevice(deviceName, VirtualAudioDeviceType::typeName), pacing(pacingToUse),
      playedCapacity(juce::jmax(0, playedCapacitySamples))
{
}

VirtualAudioDevice::~VirtualAudioDevice()
{
    close();
}

juce::StringArray VirtualAudioDevice::getOutputChannelNames()
{
    return {"Left", "Right"};
}

juce::StringArray VirtualAudioDevice::getInputChannelNames()
{
    return {};
}

juce::Array<double> VirtualAudioDevice::getAvailableSampleRates()
{
    return {44100.0, 48000.0, 88200.0, 96000.0};
}

juce::Array<int> VirtualAudioDevice::getAvailableBufferSizes()
{
    return {32, 64, 128, 256, 480, 512, 1024, 2048};
}

int VirtualAudioDevice::getDefaultBufferSize()
{
    return 512;
}

juce::String VirtualAudioDevice::open(const juce::BigInteger&, const juce::BigInteger& outputChannels,
                                      double newSampleRate, int bufferSizeSamples)
{
    // Joins an earlier thread before the fields below change: runThread reads the rate and buffer
    // size without the lock, and assigning to a std::thread still joinable would terminate the
    // program.
    close();
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
    activeOutputs = outputChannels;
    // Drops channels beyond the stereo pair. With bits 0 to 5 requested, the highest bit is 5, so
    // six bits from bit 2 are cleared and 0 and 1 remain. With none requested it is -1 and the
    // range is empty.
    activeOutputs.setRange(outputChannelCount, activeOutputs.getHighestBit() + 1, false);
    {
        std::lock_guard lock(callbackMutex);
        // With no active output the buffers still get one channel, though the callback is told of
        // zero.
        const auto channels = juce::jmax(1, activeOutputs.countNumberOfSetBits());
        blockBuffer.setSize(channels, bufferSize);
        // A capacity of 0 still allocates one sample, but pumpBlock measures against
        // playedCapacity and so records nothing.
        played.setSize(channels, juce::jmax(1, playedCapacity));
        played.clear();
        playedSamples = 0;
    }
    opened = true;
    if (pacing == VirtualAudioPacing::ownThread)
    {
        // close has just set this flag; left set, it would end the new thread at once.
        threadShouldExit = false;
        thread = std::thread([this] { runThread(); });
    }
    return {};
}

void VirtualAudioDevice::close()
{
    stop();
    threadShouldExit = true;
    // The join may wait out the thread's sleep, about one block: 10.7 ms for 512 samples at 48000
    // Hz. With no thread running it is skipped, so closing twice does no harm.
    if (thread.joinable())
        thread.join();
    opened = false;
}

bool VirtualAudioDevice::isOpen()
{
    return opened;
}

void VirtualAudioDevice::start(juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || newCallback == nullptr)
        return;
    // The previous callback hears that it stopped before the new one prepares, and the new one is
    // stored only once prepared, so no block reaches it early.
    stop();
    newCallback->audioDeviceAboutToStart(this);
    std::lock_guard lock(callbackMutex);
    callback = newCallback;
    playing = true;
}

void VirtualAudioDevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        // Taking the lock waits for a block in progress. Once the pointer is null no further block
        // can reach the old callback, so audioDeviceStopped follows its last block, and a second
        // stop notifies nobody.
        std::lock_guard lock(callbackMutex);
        old = callback;
        callback = nullptr;
        playing = false;
    }
    if (old != nullptr)
        old->audioDeviceStopped();
}

bool VirtualAudioDevice::isPlaying()
{
    return playing;
}

juce::String VirtualAudioDevice::getLastError()
{
    return {};
}

int VirtualAudioDevice::getCurrentBufferSizeSamples()
{
    return bufferSize;
}

double VirtualAudioDevice::getCurrentSampleRate()
{
    return sampleRate;
}

int VirtualAudioDevice::getCurrentBitDepth()
{
    return 32;
}

juce::BigInteger VirtualAudioDevice::getActiveOutputChannels() const
{
    return activeOutputs;
}

juce::BigInteger VirtualAudioDevice::getActiveInputChannels() const
{
    return {};
}

int VirtualAudioDevice::getOutputLatencyInSamples()
{
    return 0;
}

int VirtualAudioDevice::getInputLatencyInSamples()
{
    return 0;
}

bool VirtualAudioDevice::pumpBlock(int numSamples)
{
    std::lock_guard lock(callbackMutex);
    if (callback == nullptr || numSamples <= 0)
        return false;

    const auto channels = blockBuffer.getNumChannels();
    // Only a block longer than any before it allocates.
    blockBuffer.setSize(channels, numSamples, false, false, true);
    // The reused memory may hold the previous block, which would be heard again in a channel the
    // callback leaves unwritten.
    blockBuffer.clear();
    const juce::AudioIODeviceCallbackContext context{};
    callback->audioDeviceIOCallbackWithContext(nullptr, 0, blockBuffer.getArrayOfWritePointers(),
                                               activeOutputs.countNumberOfSetBits(), numSamples, context);

    // The block that reaches the capacity is cut: with room for 1000 samples and 900 recorded, a
    // block of 512 keeps 100, and later ones keep none until the recording is taken.
    const auto toKeep = juce::jmin(numSamples, playedCapacity - playedSamples);
    if (toKeep > 0)
    {
        for (int channel = 0; channel < channels; ++channel)
            played.copyFrom(channel, playedSamples, blockBuffer, channel, 0, toKeep);
        playedSamples += toKeep;
    }
    return true;
}

juce::AudioBuffer<float> VirtualAudioDevice::takePlayedAudio()
{
    std::lock_guard lock(callbackMutex);
    juce::AudioBuffer<float> result(played.getNumChannels(), playedSamples);
    for (int channel = 0; channel < played.getNumChannels(); ++channel)
        result.copyFrom(channel, 0, played, channel, 0, playedSamples);
    // Only the count goes back to zero; the storage keeps its size and later blocks overwrite it.
    playedSamples = 0;
    return result;
}

void VirtualAudioDevice::runThread()
{
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (!threadShouldExit)
    {
        const auto blockDuration = std::chrono::duration<double>(bufferSize / sampleRate);
        // Counts from the previous deadline, not from now, so a late block shortens the next sleep
        // and the average rate holds.
        next += std::chrono::duration_cast<clock::duration>(blockDuration);
        // A stop may come between this check and the call; pumpBlock looks at the callback again
        // under the lock.
        if (playing)
            pumpBlock(bufferSize);
        const auto now = clock::now();
        if (next < now - std::chrono::milliseconds(200))
            next = now; // fell far behind (debugger, loaded machine): do not burst
        std::this_thread::sleep_until(next);
    }
}

VirtualAudioDeviceType::VirtualAudioDeviceType(VirtualAudioPacing pacingToUse, int capacity)
    : juce::AudioIODeviceType(typeName), pacing(pacingToUse), playedCapacitySamples(capacity)
{
}

juce::StringArray VirtualAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    if (wantInputNames)
        return {};
    return {deviceName};
}

int VirtualAudioDeviceType::getDefaultDeviceIndex(bool forInput) const
{
    return forInput ? -1 : 0;
}

int VirtualAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    if (asInput || device == nullptr)
        return -1;
    // One name is listed, so every virtual device has index 0.
    return dynamic_cast<VirtualAudioDevice*>(device) != nullptr ? 0 : -1;
}

juce::AudioIODevice* VirtualAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName)
{
    // An empty name counts as no preference, so two empty names still create the device, which the
    // caller then owns.
    if (outputDeviceName.isNotEmpty() && outputDeviceName != deviceName)
        return nullptr;
    if (inputDeviceName.isNotEmpty() && inputDeviceName != deviceName)
        return nullptr;
    return new VirtualAudioDevice(deviceName, pacing, playedCapacitySamples);
}

juce::String openVirtualAudioDevice(juce::AudioDeviceManager& manager, VirtualAudioPacing pacing, double sampleRate,
                                    int bufferSize)
{
    // Asking the manager for its type list would make it probe the system's
    // drivers first, so only the current type is looked at.
    auto* current = manager.getCurrentDeviceTypeObject();
    // When the virtual type is already current it is used again, with the pacing and capacity it
    // was added with.
    if (current == nullptr || current->getTypeName() != VirtualAudioDeviceType::typeName)
    {
        manager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>(pacing, listeningCapacitySamples));
        manager.setCurrentAudioDeviceType(VirtualAudioDeviceType::typeName, true);
    }

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = VirtualAudioDeviceType::deviceName;
    setup.inputDeviceName = {};
    setup.sampleRate = sampleRate;
    setup.bufferSize = bufferSize;
    // With the default flags left on, the manager would choose the channels itself and pass over
    // the masks set here.
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.setRange(0, outputChannelCount, true);
    return manager.setAudioDeviceSetup(setup, true);
}

VirtualAudioDevice* currentVirtualAudioDevice(juce::AudioDeviceManager& manager)
{
    return dynamic_cast<VirtualAudioDevice*>(manager.getCurrentAudioDevice());
}
} // namespace kovani::platform
