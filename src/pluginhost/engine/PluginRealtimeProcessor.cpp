/*
 * Runs a plug-in live in an audio device callback and mixes its output buses into the device's
 * channels. prepare saves the plug-in's settings, switches it to real-time single precision and
 * sets ready; process then renders one block per call, and stop clears ready and puts the settings
 * back. MIDI comes in through a collector, while levels and notes the plug-in made itself go out
 * through atomics, so they can be read while blocks are running. prepare and stop resize the
 * buffers that process works in without taking a lock, so neither may overlap with process.
 */
#include "pluginhost/engine/PluginRealtimeProcessor.h"

#include "pluginhost/engine/OutputProbe.h"

#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
// A note-on sent to the plug-in, kept for comparison after processBlock. matched lets each record
// account for only one note-on coming back.
struct NoteOnRecord
{
    int position = 0;
    int note = 0;
    int velocity = 0;
    int channel = 0;
    bool matched = false;
};

bool isNoteOnEvent(const juce::MidiMessageMetadata& event)
{
    // The length test must come before data[2] is read. A note-on with velocity 0 means note-off
    // in MIDI, so 0x90 0x3c 0x00 is not counted.
    if (event.numBytes <= 2)
        return false;
    const auto status = event.data[0];
    return status >= 0x90 && status <= 0x9f && event.data[2] != 0;
}

void raiseToAtLeast(std::atomic<float>& stored, float value)
{
    // A failed exchange reloads current, so the test is repeated on the value there now. If 0.5 is
    // offered over 0.2 and a reader resets it to 0 in between, the retry still stores 0.5. A NaN
    // fails the comparison and is not stored.
    auto current = stored.load();
    while (current < value && !stored.compare_exchange_weak(current, value))
    {
    }
}
} // namespace

struct PluginRealtimeProcessor::Impl
{
    // The clock the plug-in sees: the samples rendered so far, with the transport reported as not
    // playing. Host time is left out until a device callback has supplied one. At 48000 Hz,
    // position 24000 reads as 0.5 seconds.
    class LivePlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples(position);
            info.setTimeInSeconds(static_cast<double>(position) / sampleRate);
            if (hostTimeNs)
                info.setHostTimeNs(*hostTimeNs);
            info.setIsPlaying(false);
            return info;
        }

        juce::int64 position = 0;
        double sampleRate = 1.0;
        std::optional<juce::uint64> hostTimeNs;
    };

    explicit Impl(juce::AudioPluginInstance& instance)
        : plugin(&instance), busCount(juce::jmax(0, instance.getBusCount(false))),
          peaks(new std::atomic<float>[static_cast<size_t>(juce::jmax(1, busCount))]),
          differences(new std::atomic<float>[static_cast<size_t>(juce::jmax(1, busCount))])
    {
        // The collector needs a sample rate before it can take messages, so it gets a nominal one
        // until prepare sets the real one.
        collector.reset(44100.0);
        resetLevels();
    }

    // Peaks restart at 0 but differences at -1, because 0 is a possible measurement. The
    // constructor relies on this call to give the atomic arrays their first values.
    void resetLevels()
    {
        for (int bus = 0; bus < busCount; ++bus)
        {
            peaks[static_cast<size_t>(bus)] = 0.0f;
            differences[static_cast<size_t>(bus)] = -1.0f;
        }
        generatedNoteOn = 0;
    }

    void measureAndMix(int firstChannel, int channels, float* const* outputs, int outputCount, int numSamples, int bus);

    juce::AudioPluginInstance* plugin;
    juce::AudioBuffer<float> processingBuffer{1, 1};
    juce::MidiMessageCollector collector;
    juce::MidiBuffer blockMidi;
    LivePlayHead livePlayHead;
    juce::int64 renderedSamples = 0;
    int preparedBlockSize = 0;
    // Must stay declared before peaks and differences: members are initialised in this order, and
    // both arrays take their size from it.
    const int busCount;
    std::unique_ptr<std::atomic<float>[]> peaks;
    std::unique_ptr<std::atomic<float>[]> differences;
    // -90 dB as a linear amplitude: 10 to the power -4.5, about 0.0000316.
    const float differenceFloor = std::pow(10.0f, -90.0f / 20.0f);
    // Note-ons sent into the current block; only process uses them.
    std::array<NoteOnRecord, 256> records{};
    // Velocity in the low byte, note from bit 8, channel (1 to 16) from bit 16. Channel 1, note
    // 60, velocity 100 is 65536 + 15360 + 100 = 80996. 0 means no note, which a packed note cannot
    // be, as its velocity is not 0.
    std::atomic<int> generatedNoteOn{0};
    double savedSampleRate = 0.0;
    int savedBlockSize = 0;
    bool savedNonRealtime = false;
    juce::AudioProcessor::ProcessingPrecision savedPrecision = juce::AudioProcessor::singlePrecision;
    // Each flag marks a step of prepare that stop has to undo, so stop also works after a prepare
    // that failed halfway.
    bool settingsSaved = false, prepared = false, playHeadInstalled = false;
    std::atomic<bool> ready{false};
};

// Updates the levels of one bus, whose channels start at firstChannel in processingBuffer, and
// adds its audio to the outputs. Because it adds, the buses sum, and whatever the outputs already
// hold stays in the mix.
void PluginRealtimeProcessor::Impl::measureAndMix(int firstChannel, int channels, float* const* outputs,
                                                  int outputCount, int numSamples, int bus)
{
    float peak = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
        peak = juce::jmax(peak, processingBuffer.getMagnitude(firstChannel + channel, 0, numSamples));
    if (peak > 0.0f && std::isfinite(peak))
        raiseToAtLeast(peaks[static_cast<size_t>(bus)], peak);

    const auto* left = processingBuffer.getReadPointer(firstChannel);
    if (channels == 2)
    {
        const auto measured = measureStereoDifference(left, processingBuffer.getReadPointer(firstChannel + 1),
                                                      numSamples, 0.0, differenceFloor);
        const auto difference = static_cast<float>(measured.normalisedDifference);
        // Never negative, so it also replaces the -1 meaning "not measured".
        if (measured.measuredSamples > 0 && std::isfinite(difference))
            raiseToAtLeast(differences[static_cast<size_t>(bus)], difference);
    }

    // A stereo bus on a single output is averaged, so two full-scale channels cannot add up past
    // full scale: left 0.8 and right 0.4 give 0.6.
    if (channels == 2 && outputCount == 1)
    {
        if (outputs[0] != nullptr)
        {
            juce::FloatVectorOperations::addWithMultiply(outputs[0], left, 0.5f, numSamples);
            juce::FloatVectorOperations::addWithMultiply(outputs[0], processingBuffer.getReadPointer(firstChannel + 1),
                                                         0.5f, numSamples);
        }
        return;
    }
    for (int output = 0; output < outputCount; ++output)
    {
        if (outputs[output] == nullptr)
            continue;
        // A mono bus feeds the first two outputs alike. From the third output on, a channel goes
        // only to the output with its own number, and an output without such a channel gets
        // nothing from this bus.
        int source = -1;
        if (output == 0)
            source = 0;
        else if (output == 1)
            source = channels > 1 ? 1 : 0;
        else if (output < channels)
            source = output;
        if (source >= 0)
            juce::FloatVectorOperations::add(outputs[output], processingBuffer.getReadPointer(firstChannel + source),
                                             numSamples);
    }
}

PluginRealtimeProcessor::PluginRealtimeProcessor(juce::AudioPluginInstance& plugin)
    : impl(std::make_unique<Impl>(plugin))
{
}

PluginRealtimeProcessor::~PluginRealtimeProcessor()
{
    // stop rethrows what the plug-in threw, and an exception leaving a destructor would end the
    // program.
    try
    {
        stop();
    }
    catch (...)
    {
    }
}

void PluginRealtimeProcessor::addMidiMessage(const juce::MidiMessage& message)
{
    auto stamped = message;
    // The collector places messages by time stamps in seconds on the millisecond counter's clock,
    // so a message without one is stamped as arriving now.
    if (stamped.getTimeStamp() <= 0.0)
        stamped.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
    impl->collector.addMessageToQueue(stamped);
}

std::vector<OutputBusLevel> PluginRealtimeProcessor::takeOutputLevels()
{
    std::vector<OutputBusLevel> levels;
    levels.reserve(static_cast<size_t>(impl->busCount));
    for (int bus = 0; bus < impl->busCount; ++bus)
    {
        OutputBusLevel level;
        level.busIndex = bus;
        // exchange reads and resets in one step, so a peak raised by process at the same moment
        // lands either in this result or in the next.
        level.peak = impl->peaks[static_cast<size_t>(bus)].exchange(0.0f);
        const auto difference = impl->differences[static_cast<size_t>(bus)].exchange(-1.0f);
        if (difference >= 0.0f)
            level.stereoDifference = difference;
        levels.push_back(level);
    }
    return levels;
}

int PluginRealtimeProcessor::takeEditorNote()
{
    // Returns the packed note and frees the slot; until then process drops any later note it
    // finds.
    return impl->generatedNoteOn.exchange(0);
}

bool PluginRealtimeProcessor::isPrepared() const
{
    return impl->ready.load();
}

void PluginRealtimeProcessor::prepare(double sampleRate, int blockSize)
{
    // Both arguments are checked before any state changes, so a bad call leaves a running
    // processor as it was.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0)
        throw std::invalid_argument("Live plug-in sample rate must be finite and positive");
    if (blockSize <= 0)
        throw std::invalid_argument("Live plug-in block size must be positive");
    auto& d = *impl;
    // Without this, the live settings of the earlier prepare would be saved as the plug-in's own,
    // and stop could no longer restore the originals.
    if (d.settingsSaved || d.prepared || d.playHeadInstalled || d.ready)
        stop();

    auto& plugin = *d.plugin;
    for (int bus = 0; bus < plugin.getBusCount(false); ++bus)
    {
        const auto* output = plugin.getBus(false, bus);
        if (output == nullptr || output->getCurrentLayout().isDisabled() || output->getNumberOfChannels() < 1)
            throw std::logic_error("Every plug-in output bus must be enabled before live processing");
    }

    d.savedNonRealtime = plugin.isNonRealtime();
    d.savedSampleRate = plugin.getSampleRate();
    d.savedBlockSize = plugin.getBlockSize();
    d.savedPrecision = plugin.getProcessingPrecision();
    d.settingsSaved = true;
    d.preparedBlockSize = blockSize;
    // processBlock works in place, so the buffer needs room for whichever is larger: 2 inputs and
    // 6 outputs need 6 channels.
    const auto channelCount = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    d.processingBuffer.setSize(juce::jmax(1, channelCount), blockSize);
    d.processingBuffer.clear();

    d.collector.reset(sampleRate);
    d.collector.ensureStorageAllocated(2048);
    d.blockMidi.ensureSize(2048);
    d.resetLevels();

    try
    {
        plugin.setNonRealtime(false);
        plugin.setProcessingPrecision(juce::AudioProcessor::singlePrecision);
        plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
        d.livePlayHead.sampleRate = sampleRate;
        d.livePlayHead.position = 0;
        plugin.setPlayHead(&d.livePlayHead);
        // Set before prepareToPlay, so that if it throws, stop still releases the resources and
        // removes the play head.
        d.prepared = true;
        d.playHeadInstalled = true;
        plugin.prepareToPlay(sampleRate, blockSize);
        d.ready = true;
    }
    catch (...)
    {
        // An error from the clean-up is swallowed so that the caller gets the one that made
        // prepare fail.
        try
        {
            stop();
        }
        catch (...)
        {
        }
        throw;
    }
}

void PluginRealtimeProcessor::process(float* const* outputs, int outputCount, int numSamples,
                                      const juce::AudioIODeviceCallbackContext& context)
{
    auto& d = *impl;
    if (!d.ready)
        throw std::logic_error("The live plug-in processor is not prepared");
    if (numSamples < 1 || numSamples > d.preparedBlockSize)
        throw std::runtime_error("The audio device exceeded the prepared plug-in block size");

    // The last argument avoids reallocation when a block is shorter than the prepared size. The
    // buffer is then cleared because the plug-in reads its input from it.
    d.processingBuffer.setSize(d.processingBuffer.getNumChannels(), numSamples, false, false, true);
    d.processingBuffer.clear();
    d.blockMidi.clear();
    d.collector.removeNextBlockOfMessages(d.blockMidi, numSamples);

    unsigned long recordCount = 0;
    bool recordsOverflowed = false;
    for (const auto event : d.blockMidi)
    {
        if (!isNoteOnEvent(event))
            continue;
        // The 257th note-on of a block does not fit. The comparison below is then skipped, since
        // an unrecorded note would look like one the plug-in made.
        if (recordCount >= d.records.size())
        {
            recordsOverflowed = true;
            break;
        }
        d.records[recordCount++] = {event.samplePosition, event.data[1], event.data[2], (event.data[0] & 0x0f) + 1,
                                    false};
    }

    // The position of the block's first sample, as renderedSamples grows only at the end of the
    // call.
    d.livePlayHead.position = d.renderedSamples;
    if (context.hostTimeNs != nullptr)
        d.livePlayHead.hostTimeNs = *context.hostTimeNs;

    auto& plugin = *d.plugin;
    {
        // Held across the suspension test and processBlock, so that suspendProcessing, which takes
        // the same lock, cannot change the state in mid-block.
        const juce::ScopedLock lock(plugin.getCallbackLock());
        if (!plugin.isSuspended())
        {
            plugin.processBlock(d.processingBuffer, d.blockMidi);

            // blockMidi now holds what the plug-in left in it. A note-on that equals an unused
            // record in position, note, velocity and channel was passed through; the first without
            // such a record counts as the plug-in's own.
            if (!recordsOverflowed)
            {
                for (const auto event : d.blockMidi)
                {
                    if (!isNoteOnEvent(event))
                        continue;
                    const int note = event.data[1], velocity = event.data[2], channel = (event.data[0] & 0x0f) + 1;
                    bool found = false;
                    for (unsigned long i = 0; i < recordCount && !found; ++i)
                    {
                        auto& record = d.records[i];
                        if (!record.matched && record.position == event.samplePosition && record.note == note &&
                            record.velocity == velocity && record.channel == channel)
                            record.matched = found = true;
                    }
                    if (!found)
                    {
                        int expected = 0;
                        // Stores only when the slot is 0, so the earliest note not yet taken is
                        // kept.
                        d.generatedNoteOn.compare_exchange_strong(expected, velocity | (note << 8) | (channel << 16));
                        break;
                    }
                }
            }

            int firstChannel = 0;
            // The level arrays were sized at construction, so a bus added since then must not be
            // indexed.
            const auto buses = juce::jmin(d.busCount, plugin.getBusCount(false));
            for (int bus = 0; bus < buses; ++bus)
            {
                const auto* output = plugin.getBus(false, bus);
                const auto channels = output != nullptr ? output->getNumberOfChannels() : 0;
                if (channels > 0 && !output->getCurrentLayout().isDisabled() &&
                    firstChannel + channels <= d.processingBuffer.getNumChannels())
                    d.measureAndMix(firstChannel, channels, outputs, outputCount, numSamples, bus);
                // Advances past a skipped bus too, so later buses keep their place: with two
                // stereo buses, the second starts at channel 2.
                firstChannel += channels;
            }
        }
    }
    // Counted for a suspended plug-in as well, so its clock keeps pace with the device.
    d.renderedSamples += numSamples;
}

void PluginRealtimeProcessor::stop()
{
    auto& d = *impl;
    d.ready = false;
    std::exception_ptr firstError;
    auto& plugin = *d.plugin;
    if (d.prepared)
    {
        // Each flag is cleared before its step runs, so a step that throws is not repeated by the
        // next stop.
        d.prepared = false;
        try
        {
            plugin.releaseResources();
        }
        catch (...)
        {
            // Kept rather than thrown at once, so that the play head, the settings and the buffers
            // are still reset; the first error is rethrown at the end.
            firstError = std::current_exception();
        }
    }
    if (d.playHeadInstalled)
    {
        d.playHeadInstalled = false;
        try
        {
            plugin.setPlayHead(nullptr);
        }
        catch (...)
        {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (d.settingsSaved)
    {
        d.settingsSaved = false;
        plugin.setNonRealtime(d.savedNonRealtime);
        plugin.setProcessingPrecision(d.savedPrecision);
        plugin.setRateAndBufferSizeDetails(d.savedSampleRate, d.savedBlockSize);
    }
    d.processingBuffer.setSize(1, 1);
    d.blockMidi.clear();
    d.renderedSamples = 0;
    d.preparedBlockSize = 0;
    d.resetLevels();
    if (firstError)
        std::rethrow_exception(firstError);
}
} // namespace kovani::pluginhost
