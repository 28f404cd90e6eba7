/*
 * Turns the captures of one note into a folder of WAV files per output bus and a similarity
 * report. The constructor fixes the velocity schedule and reserves a locked working folder beside
 * the destination. addCaptureResult then takes one capture per schedule entry, strictly in order:
 * it trims the audio, writes a file for each active bus and keeps a short window for comparison.
 * The last capture also runs finalise, which downmixes buses, picks out duplicates and writes the
 * report. finish moves the folder to its destination; a sampler that ends before that removes it.
 */
#include "pluginhost/engine/AutomaticPluginSampler.h"

#include "common/Files.h"
#include "platform/ExclusivePublish.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "pluginhost/engine/CapturedAudioCheck.h"
#include "pluginhost/engine/CapturedWav.h"
#include "pluginhost/engine/OutputProbe.h"
#include "common/Text.h"
#include "sound/CheckedAudioFile.h"
#include "sound/TailDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace kovani::pluginhost
{
namespace
{
const char* const cancelledText = "Automatic sampling was cancelled";
const char* const noAudioText =
    "No audio reached the buses assigned to mixer inputs.\n"
    "For multibus capture, click Show plug-in and route the instrument to separate outputs.\n"
    "For stereo capture, assign the Master/main bus to a mixer input instead of Unused.\n"
    "Also check that the selected MIDI note plays a sound.";
const char* const noReferenceText =
    "No audio reached an output marked RR ref. for this sound. Mark at least one output that carries this "
    "instrument as a round robin reference, and check its routing in the plug-in.";

// Used for failures the user should read; broken call orders throw std::logic_error instead.
[[noreturn]] void fail(const juce::String& text)
{
    throw std::runtime_error(text.toStdString());
}

// The pointer refers into the result and is valid as long as that result. Null means that the
// capture has no such bus.
const CapturedOutputBus* findBus(const CaptureResult& result, int busIndex)
{
    for (const auto& bus : result.outputBuses)
        if (bus.busIndex == busIndex)
            return &bus;
    return nullptr;
}

// Replaces characters that file names cannot hold and cuts at a byte limit without splitting a
// character. With a limit of 5, "abcdé" becomes "abcd", because the last letter needs two bytes
// and would bring the total to 6.
juce::String utf8Prefix(const juce::String& text, unsigned byteLimit)
{
    juce::String result;
    unsigned bytes = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        auto c = *p;
        // The replacement comes before the size is taken, so the bytes counted are those of the
        // character really written.
        if (c < 0x20 || c == 0x7F || juce::String("<>:\"/\\|?*").containsChar(c))
            c = '-';
        const auto size = static_cast<unsigned>(juce::CharPointer_UTF8::getBytesRequiredFor(c));
        if (bytes + size > byteLimit)
            break;
        bytes += size;
        result += juce::String::charToString(c);
    }
    return result;
}

// Windows reserves these names with any extension, hence the test on the part before the first
// dot. "con.wav" is caught, and so is "COM1", while "COM10" passes because its stem has five
// characters.
bool isReservedDeviceName(const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf(".", false, false).toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) &&
           juce::String(juce::CharPointer_UTF8("123456789\xc2\xb9\xc2\xb2\xc2\xb3")).containsChar(stem[3]);
}
} // namespace

// Yields a non-empty name within byteLimit that no platform rule for device names or trailing dots
// refuses. An empty result falls back to the given name and then to "Sound"; the limit must
// therefore leave room for at least one byte, or the fallback would come out empty too.
juce::String sanitiseCaptureFileName(const juce::String& name, const juce::String& fallback, unsigned byteLimit)
{
    // Trimmed again after the cut, which can leave a space at the end that was inside the name
    // before.
    auto result = utf8Prefix(name.trim(), byteLimit).trimEnd();
    // Windows drops trailing dots and spaces, which would make the folder's real name differ from
    // the one recorded. "Kick. ." loses its last three characters and becomes "Kick".
    while (result.endsWithChar(' ') || result.endsWithChar('.'))
        result = result.dropLastCharacters(1);
    if (result.isEmpty())
    {
        if (fallback.isNotEmpty())
            return sanitiseCaptureFileName(fallback, "Sound", byteLimit);
        return sanitiseCaptureFileName("Sound", "", byteLimit);
    }
    // The underscore changes the stem, so "AUX" becomes "_AUX". The new name goes through the byte
    // limit again, as it has grown by one.
    if (isReservedDeviceName(result))
        return sanitiseCaptureFileName("_" + result, fallback, byteLimit);
    return result;
}

namespace
{
// The first attempt uses the bare name, later ones add their number. The suffix is paid for out of
// the 48 bytes: attempt 2 leaves 46 for the name plus "-2", so a long name is shortened and its
// number survives.
juce::File candidateCaptureDirectory(const juce::File& parent, const juce::String& name, int attempt)
{
    const auto suffix = attempt == 1 ? juce::String() : "-" + juce::String(attempt);
    const auto limit = 48u - static_cast<unsigned>(suffix.getNumBytesAsUTF8());
    return parent.getChildFile(sanitiseCaptureFileName(name, "Sound", limit) + suffix);
}

constexpr int maxCaptureDirectoryAttempts = 10000;

// Built under a random work name, locked and marked, then moved to the first free
// name: a folder of that name never exists without its marker, so a kill at any
// moment leaves either a reservation nobody holds or a marked capture folder.
juce::File reserveMarkedCaptureDirectory(const juce::File& parent, const juce::String& name,
                                         platform::WorkEntryLock& lock)
{
    juce::File reservation;
    try
    {
        reservation = createCaptureReservation(parent, lock);
    }
    catch (const std::exception& error)
    {
        fail("Could not create a capture directory in " + parent.getFullPathName() + " (" + error.what() + ")");
    }
    // Removes the reservation while its lock is still held, then throws. The callers below rely on
    // it not returning.
    const auto giveUp = [&](const juce::String& why)
    {
        removeOwnCaptureFolder(reservation.getFullPathName().toStdString(), lock);
        fail(why);
    };
    for (int attempt = 1; attempt <= maxCaptureDirectoryAttempts; ++attempt)
    {
        const auto candidate = candidateCaptureDirectory(parent, name, attempt);
        const auto error =
            platform::publishFolderExclusively(std::filesystem::path(reservation.getFullPathName().toStdString()),
                                               std::filesystem::path(candidate.getFullPathName().toStdString()));
        if (!error)
            return candidate;
        // Both codes mean that the name is taken, so the next number is tried. Another error would
        // come back for each candidate and ends the search.
        if (error != std::errc::file_exists && error != std::errc::directory_not_empty)
            giveUp("Could not create capture directory: " + candidate.getFullPathName() + " (" +
                   juce::String(error.message()) + ")");
    }
    giveUp("Could not reserve a unique capture directory");
    // Satisfies the return type; giveUp has already thrown.
    return {};
}
} // namespace

// With a lock the folder is built and marked under a work name first; without one, creating the
// folder is itself the reservation.
juce::File reserveUniqueCaptureDirectory(const juce::File& parent, const juce::String& name,
                                         platform::WorkEntryLock* lock)
{
    if (lock != nullptr)
        return reserveMarkedCaptureDirectory(parent, name, *lock);
    for (int attempt = 1; attempt <= maxCaptureDirectoryAttempts; ++attempt)
    {
        const auto candidate = candidateCaptureDirectory(parent, name, attempt);
        std::error_code error;
        const auto path = std::filesystem::path(candidate.getFullPathName().toStdString());
        // create_directory returns true for the one caller that made the folder, so two processes
        // cannot both win the same name.
        if (std::filesystem::create_directory(path, error))
            return candidate;
        // An existing directory gives false without an error, a file in the way gives file_exists.
        // Both just mean that the name is taken.
        if (!error || error == std::errc::file_exists)
            continue;
        fail("Could not create capture directory: " + candidate.getFullPathName() + " (" +
             juce::String(error.message()) + ")");
    }
    fail("Could not reserve a unique capture directory");
}

juce::File reserveUniqueCaptureDirectory(const juce::File& parent, const juce::String& name)
{
    return reserveUniqueCaptureDirectory(parent, name, nullptr);
}

// Does every check that needs no audio before it touches the disk, so a bad setting or an
// oversized sweep leaves no folder behind. The working folder is reserved last.
AutomaticPluginSampler::AutomaticPluginSampler(juce::File destinationFolder, PluginOutputMapping outputMapping,
                                               Progress progress, const AutomaticSamplingSettings& sweepSettings,
                                               std::uint64_t memoryBudget)
    : settings(sweepSettings), mapping(std::move(outputMapping)), destination(std::move(destinationFolder)),
      similarityProgress(std::move(progress)), analysisMemoryBudget(memoryBudget)
{
    validateAutomaticSamplingSettings(settings);
    // Needed by checkAnalysisMemory below, as is the velocity schedule; both must be set before
    // that call.
    similarityWindowSamples =
        validateSampleSimilaritySettings(settings.similaritySettings, settings.sampleRate).analysisSamples;
    if (destination.getFullPathName().isEmpty())
        throw std::invalid_argument("Automatic sampling needs an output directory");
    // An early refusal with a clear text. finish still publishes exclusively, since something may
    // appear at this path during the sweep.
    if (destination.exists())
        fail("Capture destination already exists: " + destination.getFullPathName());

    velocitySchedule = createVelocitySchedule(settings);
    // The buses are known from the mapping when it has rows; otherwise the
    // first capture shows them and the check runs there.
    if (!mapping.outputs.empty())
    {
        std::vector<int> channels;
        // A row without a known channel count is counted as one channel, so the estimate does not
        // leave the bus out.
        for (const auto& row : mapping.outputs)
            if (row.enabled)
                channels.push_back(std::max(1, row.sourceChannelCount));
        checkAnalysisMemory(channels);
    }

    // The working folder is made in the same parent as the destination, which lets finish publish
    // it by a move instead of a copy.
    const auto parent = destination.getParentDirectory();
    if (!parent.isDirectory() && !parent.createDirectory().wasOk())
        fail("Could not create capture parent directory: " + parent.getFullPathName());
    similarityCaptures.reserve(velocitySchedule.size());
    // Locked from its creation until the sampler ends: a clean-up of killed sweeps'
    // folders never touches it, and after finish the lock goes on holding the
    // published folder until its owner has taken it over.
    workingDirectory = reserveUniqueCaptureDirectory(parent, ".capture-tmp", &workingLock);
}

AutomaticPluginSampler::~AutomaticPluginSampler()
{
    discardUncommittedCapture();
}

// Removes the working folder unless finish has published it. It runs from the destructor, so
// errors are swallowed: an exception leaving there would end the program.
void AutomaticPluginSampler::discardUncommittedCapture() noexcept
{
    try
    {
        if (!committed && workingDirectory.isDirectory())
            removeOwnCaptureFolder(workingDirectory.getFullPathName().toStdString(), workingLock);
    }
    catch (...)
    {
    }
    // Forgetting the path makes a second call find nothing to remove.
    workingDirectory = juce::File();
    // Released after the removal, so that no clean-up can take the folder for an abandoned one in
    // the meantime. A published folder stays locked here.
    if (!committed)
        workingLock.release();
}

// Called between the longer steps. The flag is read with load because a cancellation can come from
// another thread while a capture is being processed.
void AutomaticPluginSampler::checkNotCancelled() const
{
    if (cancelled.load())
        fail(cancelledText);
}

// Estimates what similarityCaptures will hold: captures x channels x window samples x 4 bytes. 40
// captures of one stereo bus with a 44100-sample window need 14,112,000 bytes. Checking up front
// refuses the sweep before it has spent time and memory.
void AutomaticPluginSampler::checkAnalysisMemory(const std::vector<int>& channelsPerBus) const
{
    std::uint64_t channels = 0;
    // Negative counts are taken as 0, as the cast would otherwise turn them into huge unsigned
    // values.
    for (const auto count : channelsPerBus)
        channels += static_cast<std::uint64_t>(std::max(0, count));
    const auto bytes = static_cast<std::uint64_t>(velocitySchedule.size()) * channels *
                       static_cast<std::uint64_t>(similarityWindowSamples) * sizeof(float);
    if (bytes > analysisMemoryBudget)
    {
        // Rounds up to whole megabytes, so 14,112,000 bytes are reported as 14 MB and a small
        // non-zero amount never as 0.
        const auto megabytes = [](std::uint64_t value) { return juce::String((value + (1u << 20) - 1) >> 20); };
        fail("The sample similarity analysis would keep " + megabytes(bytes) + " MB of audio for " +
             juce::String(velocitySchedule.size()) + " captures, more than the " + megabytes(analysisMemoryBudget) +
             " MB allowed. Use fewer passes or velocities, a shorter similarity window, or fewer output buses.");
    }
}

// Returns the first row for the bus, enabled or not. Null is normal when the mapping is empty.
const OutputBusMapping* AutomaticPluginSampler::rowFor(int busIndex) const
{
    for (const auto& row : mapping.outputs)
        if (row.busIndex == busIndex)
            return &row;
    return nullptr;
}

// An empty mapping means that nothing was chosen, so all buses take part. Otherwise a bus needs an
// enabled row.
bool AutomaticPluginSampler::includesBus(int busIndex) const
{
    if (mapping.outputs.empty())
        return true;
    for (const auto& row : mapping.outputs)
        if (row.busIndex == busIndex && row.enabled)
            return true;
    return false;
}

// Starts recording a bus at the first capture in which it sounds, so buses that stay silent
// throughout get no folder. The earlier captures are filled with silence to keep one file per
// capture index.
void AutomaticPluginSampler::activateBus(const CapturedOutputBus& source, std::size_t captureIndex, int analysisStart)
{
    ActiveBus bus;
    bus.busIndex = source.busIndex;
    bus.pluginBusName = source.name.isNotEmpty() ? source.name : "Output " + juce::String(source.busIndex + 1);
    const auto* row = mapping.outputs.empty() ? nullptr : rowFor(source.busIndex);
    bus.trackName = row != nullptr ? row->trackName.trim() : bus.pluginBusName;
    bus.mixerInput = row != nullptr ? row->mixerInput : juce::String();
    bus.channelMode = row != nullptr ? row->channelMode : 0;
    bus.sourceLayout = source.layout;

    const auto channels = source.audio.getNumChannels();
    if (channels == 2)
    {
        // A first verdict from this capture, measured after the latency. If nothing rises above
        // the signal floor, detectedMode stays at its initial value and later captures decide.
        const auto measurement =
            measureStereoDifference(source.audio, analysisStart, source.audio.getNumSamples() - analysisStart,
                                    settings.monoDifferenceThreshold, settings.monoDetectionSignalFloorDb);
        if (measurement.measuredSamples > 0)
        {
            bus.maximumDifference = measurement.normalisedDifference;
            bus.detectedMode = measurement.mode == 2 ? 2 : 1;
        }
    }
    else if (channels == 1)
        bus.detectedMode = 1;

    // Mode 2 stores stereo and mode 1 mono, whatever the plug-in delivers. The other modes follow
    // the source; a two-channel bus in automatic mode starts as stereo and may become mono in
    // finalise, once all captures have been heard.
    if (bus.channelMode == 2)
    {
        bus.storedLayout = juce::AudioChannelSet::stereo();
        bus.storedChannelCount = 2;
    }
    else if (bus.channelMode == 1)
    {
        bus.storedLayout = juce::AudioChannelSet::mono();
        bus.storedChannelCount = 1;
    }
    else if (channels == 2)
    {
        bus.storedLayout = juce::AudioChannelSet::stereo();
        bus.storedChannelCount = 2;
    }
    else if (channels == 1)
    {
        bus.storedLayout = juce::AudioChannelSet::mono();
        bus.storedChannelCount = 1;
    }
    else
    {
        bus.storedLayout = source.layout;
        bus.storedChannelCount = channels;
    }

    bus.fileLabel = sanitiseCaptureFileName(bus.trackName.trim().replace(" ", "_"),
                                            "Output_" + juce::String(source.busIndex + 1), 48);
    // The bus number keeps folders apart when two tracks share a name: bus 0 named "Kick" gives
    // "01-Kick", bus 4 gives "05-Kick".
    bus.folderName = juce::String(source.busIndex + 1).paddedLeft('0', 2) + "-" + bus.fileLabel;
    bus.velocities = velocitySchedule;

    const auto folder = workingDirectory.getChildFile(bus.folderName);
    if (!folder.createDirectory().wasOk())
        fail("Could not create output-bus capture directory: " + folder.getFullPathName());

    if (captureIndex > 0)
    {
        // One length must be on record for each earlier capture; otherwise the silent files could
        // not match their neighbours on the other buses.
        if (keptSampleCounts.size() != captureIndex)
            throw std::logic_error("Cannot backfill an out-of-order output bus");
        // A bus first heard at capture 3 gets silent files for captures 0, 1 and 2, each as long
        // as the files the other buses have for that capture.
        for (std::size_t i = 0; i < captureIndex; ++i)
        {
            juce::AudioBuffer<float> silence(std::max(1, bus.storedChannelCount), keptSampleCounts[i]);
            silence.clear();
            const auto file = capturedWavFileName(folder, static_cast<int>(i), velocitySchedule[i]);
            writeCapturedWav(file, silence, 0, keptSampleCounts[i], settings.sampleRate);
            bus.files.add(file);
        }
    }
    activeBuses.push_back(std::move(bus));
}

// Takes the next capture of the schedule: checks it, activates buses, finds the span to keep,
// writes the files and stores the comparison window. Indices must come without gaps, because file
// names, kept lengths and velocities are all matched by position.
void AutomaticPluginSampler::addCaptureResult(std::size_t captureIndex, CaptureResult&& result)
{
    checkNotCancelled();
    if (committed)
        throw std::logic_error("Cannot add audio to a finished sampling sweep");
    if (captureIndex != completedCaptures || captureIndex >= velocitySchedule.size())
        throw std::logic_error("Automatic sampling captures arrived out of order");

    // The finite test is needed because a NaN rate makes the comparison false and would pass as
    // equal. Half a hertz of difference is tolerated.
    const auto rateDiffers =
        std::abs(result.sampleRate - settings.sampleRate) > 0.5 || !std::isfinite(result.sampleRate);
    // The first capture fixes the bus layout for the whole sweep. Later captures are held against
    // it, so a mistake in the mapping shows up here and not halfway through.
    if (captureIndex == 0)
    {
        if (result.outputBuses.empty())
            fail("The plug-in capture returned no output buses");
        if (rateDiffers)
            fail("The plug-in returned an unexpected capture sample rate");
        std::vector<CapturedBusLayout> layouts;
        for (const auto& bus : result.outputBuses)
        {
            if (bus.audio.getNumChannels() < 1 || bus.audio.getNumSamples() != result.sampleCount)
                fail("The plug-in returned an invalid output bus buffer");
            layouts.push_back({bus.busIndex, bus.name, bus.layout, bus.audio.getNumChannels()});
        }
        for (const auto& row : mapping.outputs)
        {
            if (!row.enabled)
                continue;
            if (row.trackName.trim().isEmpty())
                fail("An enabled output mapping has no Kovani track name");
            // A mapped bus that the plug-in no longer delivers would otherwise be missing from the
            // results without a word.
            if (std::none_of(layouts.begin(), layouts.end(),
                             [&](const CapturedBusLayout& layout) { return layout.busIndex == row.busIndex; }))
                fail("The plug-in output layout changed after it was mapped");
        }
        std::vector<int> channels;
        for (const auto& layout : layouts)
            if (includesBus(layout.busIndex))
                channels.push_back(layout.channelCount);
        // Repeated with the real channel counts, which may differ from the mapped ones or were
        // unknown with an empty mapping.
        checkAnalysisMemory(channels);
        busLayouts = std::move(layouts);
    }

    if (rateDiffers)
        fail("The plug-in changed capture sample rate during the sweep");
    // Equal counts together with the lookup of each recorded bus below mean that no bus was added
    // or lost.
    if (result.outputBuses.size() != busLayouts.size())
        fail("The plug-in changed its output bus count during the sweep");
    for (const auto& layout : busLayouts)
    {
        const auto* bus = findBus(result, layout.busIndex);
        if (bus == nullptr)
            fail("The plug-in removed an active output bus during the sweep");
        // Files of one bus share a channel layout and length across buses within a capture, so any
        // change ends the sweep.
        if (bus->audio.getNumChannels() != layout.channelCount || bus->layout != layout.layout ||
            bus->audio.getNumSamples() != result.sampleCount)
            fail("The plug-in changed output bus layout during the sweep");
    }
    // Garbage never reaches a WAV file: the sweep ends here, before this take is written.
    refuseInvalidPluginAudio(
        result, [this](int busIndex) { return includesBus(busIndex); }, velocitySchedule[captureIndex],
        static_cast<int>(captureIndex % static_cast<std::size_t>(std::max(1, settings.passes))) + 1);

    const auto sampleCount = result.sampleCount;
    const double rate = result.sampleRate;
    // Converts decibels to a linear peak: -60 dB gives 0.001. At -200 dB or below the level is 0,
    // and any non-zero sample counts as activity.
    const float activityLevel =
        settings.activityThresholdDb > -200.0f ? std::pow(10.0f, settings.activityThresholdDb / 20.0f) : 0.0f;

    // Activation of buses that sound for the first time.
    const int analysisStart = juce::jlimit(0, sampleCount, result.latencySamples);
    // With a latency as long as the capture nothing is left to judge, so no bus is activated.
    if (analysisStart < sampleCount)
        for (const auto& bus : result.outputBuses)
        {
            if (!includesBus(bus.busIndex))
                continue;
            // A bus is activated once; a second entry would write its files twice.
            if (std::any_of(activeBuses.begin(), activeBuses.end(),
                            [&](const ActiveBus& active) { return active.busIndex == bus.busIndex; }))
                continue;
            if (capturedPeak(bus.audio, analysisStart, sampleCount - analysisStart) > activityLevel)
                activateBus(bus, captureIndex, analysisStart);
        }

    // Kept span: from the latency to the end of the longest tail.
    const int searchStart = juce::jlimit(0, std::max(sampleCount - 1, 0), result.latencySamples);
    ::TailDetector detector;
    // The decay factor multiplies out to 0.001 over the release time: at 44100 Hz and 0.1 s it is
    // 0.001^(1/4410). Hold and release are at least one sample, which avoids a division by zero.
    detector.threshold = silenceThreshold(settings.tailSilenceThresholdDb);
    detector.holdSamples = std::max(1, static_cast<int>(std::lround(rate * settings.tailHoldSeconds)));
    detector.decay = static_cast<float>(
        std::pow(0.001, 1.0 / std::max(1.0, static_cast<double>(std::lround(rate * settings.tailReleaseSeconds)))));
    // Empty until an active bus sounds in this capture, which tells "no sound" from an end at
    // position 0.
    std::optional<int> end;
    bool anySounded = false;
    for (const auto& active : activeBuses)
    {
        const auto* bus = findBus(result, active.busIndex);
        if (bus == nullptr)
            fail("The plug-in removed an active output bus during the sweep");
        // A bus that is silent in this capture has no say in the length, or its empty tail would
        // be searched for nothing. The negated form also treats a NaN peak as silent.
        if (!(capturedPeak(bus->audio, searchStart, sampleCount - searchStart) > activityLevel))
            continue;
        anySounded = true;
        const auto tailEnd = detector.findEnd(bus->audio, searchStart, sampleCount);
        if (!tailEnd)
        {
            // Without a found end the whole capture is kept. No other bus can ask for more, so the
            // search stops.
            end = sampleCount;
            break;
        }
        // The longest tail counts for all buses: ends at 20000 and 35000 give 35000, and the files
        // of one capture stay equally long and aligned.
        end = std::max(end.value_or(0), *tailEnd);
    }
    // A silent capture still needs files. It gets the note length plus 0.1 s: with 0.5 s at 44100
    // Hz and a start at 512 the end is 512 + 26460 = 26972, limited to the capture's length.
    if (!anySounded)
        end = static_cast<int>(
            std::min<double>(sampleCount, searchStart + std::round((settings.noteLengthSeconds + 0.1) * rate)));
    int keptEnd = std::min(*end, sampleCount);
    // At least one sample is kept, as an empty file could not be read back in convertToMono.
    if (keptEnd <= searchStart)
        keptEnd = searchStart + 1;
    const int kept = keptEnd - searchStart;

    const double referenceSamples = rate * 50.0 / 1000.0;
    if (!std::isfinite(referenceSamples) || referenceSamples <= 0.0 || referenceSamples > 2147483647.0)
        throw std::invalid_argument("Invalid sample rate for RMS measurement");
    // The round robin reference is measured over the first 50 ms, which is 2205 samples at 44100
    // Hz, or over the whole kept span if that is shorter.
    const int referenceWindow = std::clamp(static_cast<int>(std::lround(referenceSamples)), 1, std::max(1, kept));

    const auto velocity = velocitySchedule[captureIndex];
    bool clipped = false;
    for (auto& active : activeBuses)
    {
        const auto& bus = *findBus(result, active.busIndex);
        const auto& audio = bus.audio;
        const int channels = audio.getNumChannels();
        // Differs from kept only when the capture is empty: with a sampleCount of 0, kept is
        // forced to 1 and available is 0, and the padded branch below writes one silent sample.
        const int available = std::min(kept, audio.getNumSamples() - searchStart);
        if (channels == 2)
        {
            const auto measurement = measureStereoDifference(audio, searchStart, kept, settings.monoDifferenceThreshold,
                                                             settings.monoDetectionSignalFloorDb);
            if (measurement.measuredSamples > 0)
            {
                // Keeps the largest difference of the sweep, so one clearly stereo capture is not
                // averaged away by narrow ones.
                if (!active.maximumDifference || measurement.normalisedDifference > *active.maximumDifference)
                    active.maximumDifference = measurement.normalisedDifference;
                // Stereo sticks: mode 1 is set only while nothing has been detected, so a single
                // stereo capture keeps the bus from being downmixed.
                if (measurement.mode == 2)
                    active.detectedMode = 2;
                else if (active.detectedMode == 0)
                    active.detectedMode = 1;
            }
        }
        else if (channels == 1 && active.detectedMode == 0)
            active.detectedMode = 1;

        const auto* row = rowFor(active.busIndex);
        // Only reference outputs are measured, since finish compares the power of no others.
        if (row != nullptr && row->roundRobinReference && available > 0 && !audio.hasBeenCleared())
        {
            const int window = std::min(referenceWindow, available);
            double sum = 0.0, monoSum = 0.0;
            for (int t = searchStart; t < searchStart + window; ++t)
            {
                // Two figures are summed side by side: the power of the audio as stored now, and
                // that of its mono mix. For samples 1 and -1 the channel power is 1 while the mix
                // has 0, so one cannot be derived from the other later.
                double mean = 0.0;
                for (int channel = 0; channel < channels; ++channel)
                    mean += audio.getSample(channel, t);
                mean /= channels;
                monoSum += mean * mean;
                if (active.storedChannelCount == 1 && channels > 1)
                    sum += mean * mean;
                else
                {
                    const int used = std::max(1, std::min(active.storedChannelCount, channels));
                    double squares = 0.0;
                    for (int channel = 0; channel < used; ++channel)
                        squares += static_cast<double>(audio.getSample(channel, t)) * audio.getSample(channel, t);
                    sum += squares / used;
                }
            }
            // The mean power of each capture is added up over the sweep; finish picks the
            // reference output with the largest sum as the lead.
            active.signalPower += sum / window;
            // Recorded for the buses finalise may turn into mono; convertToMono then puts this
            // figure in place of signalPower.
            if (active.channelMode == 0 && active.sourceLayout.size() == 2)
                active.monoSignalPower += monoSum / window;
        }

        if (active.storedChannelCount < 1)
            throw std::logic_error("Mapped output channel count must be positive");
        const auto file = capturedWavFileName(workingDirectory.getChildFile(active.folderName),
                                              static_cast<int>(captureIndex), velocity);
        // The usual case writes straight from the capture buffer. A copy is made only if channels
        // have to be mixed, doubled or padded.
        if (active.storedChannelCount == channels && available == kept)
        {
            clipped = clipped || reachesFullScale(capturedPeak(audio, searchStart, kept));
            writeCapturedWav(file, audio, searchStart, kept, rate);
        }
        else
        {
            juce::AudioBuffer<float> stored(active.storedChannelCount, kept);
            stored.clear();
            const int span = std::max(0, available);
            if (!audio.hasBeenCleared() && span > 0)
            {
                // Channels are averaged, not summed, so a downmix cannot become louder than its
                // source: 1.0 on the left and 0 on the right give 0.5.
                if (active.storedChannelCount == 1 && channels > 1)
                    for (int channel = 0; channel < channels; ++channel)
                        stored.addFrom(0, 0, audio, channel, searchStart, span, 1.0f / static_cast<float>(channels));
                else if (active.storedChannelCount == 2 && channels == 1)
                {
                    stored.copyFrom(0, 0, audio, 0, searchStart, span);
                    stored.copyFrom(1, 0, audio, 0, searchStart, span);
                }
                else
                    for (int channel = 0; channel < std::min(active.storedChannelCount, channels); ++channel)
                        stored.copyFrom(channel, 0, audio, channel, searchStart, span);
            }
            // Tested on the mixed audio, because that is what the file holds; a full-scale channel
            // may have dropped well below the limit in the mix.
            clipped = clipped || reachesFullScale(capturedPeak(stored, 0, kept));
            writeCapturedWav(file, stored, 0, kept, rate);
        }
        active.files.add(file);
    }
    // Counts captures, not buses: a take that clips on three outputs adds one.
    if (clipped)
        ++clippedCaptures;

    // Recorded after the files are written, so its size equals captureIndex while activateBus
    // runs.
    keptSampleCounts.push_back(kept);
    SimilarityCapture capture;
    capture.captureIndex = static_cast<int>(captureIndex);
    capture.velocity = velocity;
    capture.fullSampleCount = kept;
    // Windows are kept for all included buses, sounding or not, and with their source channels.
    // Each capture then has the same set of buses to compare, whatever becomes active later.
    for (const auto& bus : result.outputBuses)
    {
        if (!includesBus(bus.busIndex))
            continue;
        // The shortest of three limits: 99488 samples after the latency, a window of 44100 and a
        // kept span of 30000 give 30000. The comparison thus does not reach beyond what the files
        // hold.
        const int length = std::max(0, std::min({sampleCount - analysisStart, similarityWindowSamples, kept}));
        SimilarityBusWindow window;
        window.busIndex = bus.busIndex;
        window.audio.setSize(bus.audio.getNumChannels(), length);
        window.audio.clear();
        if (!bus.audio.hasBeenCleared())
            for (int channel = 0; channel < bus.audio.getNumChannels(); ++channel)
                window.audio.copyFrom(channel, 0, bus.audio, channel, analysisStart, length);
        capture.buses.push_back(std::move(window));
    }
    similarityCaptures.push_back(std::move(capture));

    if (captureIndex + 1 == velocitySchedule.size())
        finalise();
    // Advanced after everything above has succeeded. If finalise throws, the count stays one short
    // and finish refuses the sweep as incomplete.
    completedCaptures = captureIndex + 1;
}

// Rewrites each stereo file of the bus as the average of its channels. The bus is updated after
// the last file, so its description does not claim mono while files are still being converted.
void AutomaticPluginSampler::convertToMono(ActiveBus& bus)
{
    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), true);
    for (const auto& file : bus.files)
    {
        checkNotCancelled();
        const auto path = file.getFullPathName();
        if (!file.existsAsFile())
            fail("Could not reopen captured WAV: " + path);
        std::string problem;
        auto reader = createCheckedReader(formats, file, problem);
        if (!problem.empty())
            fail(problem);
        // The upper limit is the largest int, the type in which JUCE buffers count their samples.
        if (reader == nullptr || reader->numChannels != 2 || reader->lengthInSamples < 1 ||
            reader->lengthInSamples > 2147483647)
            fail("Captured stereo WAV cannot be converted to mono: " + path);
        const auto length = static_cast<int>(reader->lengthInSamples);
        juce::AudioBuffer<float> stereo(2, length);
        if (!reader->read(&stereo, 0, length, 0, true, true))
            fail("Could not read captured stereo WAV: " + path);
        const auto rate = reader->sampleRate;
        // Gives up the reader before its file is replaced below.
        reader.reset();
        juce::AudioBuffer<float> mono(1, length);
        mono.clear();
        // Half of each channel, the same mix for which addCaptureResult summed monoSignalPower.
        mono.addFrom(0, 0, stereo, 0, 0, length, 0.5f);
        mono.addFrom(0, 0, stereo, 1, 0, length, 0.5f);
        const auto temporary = file.getSiblingFile("." + file.getFileName() + ".mono-tmp");
        // Clears away a leftover of the same name, so the writer starts on a free path.
        temporary.deleteFile();
        writeCapturedWav(temporary, mono, 0, length, rate);
        // The mix is complete before it takes the final name, so a failed write leaves the stereo
        // file as it was. On POSIX the rename replaces the old file in one step.
        if (std::rename(temporary.getFullPathName().toRawUTF8(), path.toRawUTF8()) != 0)
        {
            temporary.deleteFile();
            fail("Could not commit captured mono WAV: " + path);
        }
    }
    bus.storedChannelCount = 1;
    bus.storedLayout = juce::AudioChannelSet::mono();
    // Makes the lead choice in finish use the level of the audio that the files now hold.
    bus.signalPower = bus.monoSignalPower;
}

// Runs once, within the last addCaptureResult, as both the mono verdict and the comparison need
// the whole sweep. The files of duplicates are not deleted; they are just left out of the retained
// list.
void AutomaticPluginSampler::finalise()
{
    for (auto& bus : activeBuses)
        if (bus.channelMode == 0 && bus.sourceLayout.size() == 2 && bus.detectedMode == 1 &&
            bus.storedChannelCount != 1)
            convertToMono(bus);
    checkNotCancelled();
    analyseCapturedSamples();

    retainedCaptureIndices.clear();
    removedDuplicateCaptureIndices.clear();
    const int n = static_cast<int>(velocitySchedule.size());
    std::vector<bool> removed(static_cast<std::size_t>(n), false);
    if (settings.removeDuplicates)
    {
        std::set<int> seen;
        for (const auto& group : similarityResult.groups)
        {
            const auto representative = group.representativeCaptureIndex;
            const auto& members = group.memberCaptureIndices;
            // The grouping is checked before it may drop a capture: a wrong index here would lose
            // a sample without notice.
            if (representative < 0 || representative >= n ||
                std::find(members.begin(), members.end(), representative) == members.end())
                throw std::logic_error("Similarity group has no valid representative");
            for (const auto member : members)
            {
                // The representative must have the lowest index of its group, so the earliest take
                // survives, and an index may appear in one group only.
                if (member < 0 || member >= n || member < representative || !seen.insert(member).second)
                    throw std::logic_error("Similarity group has inconsistent capture indices");
                if (member == representative)
                    continue;
                // Membership through a chain is not enough. In a group of 2, 5 and 7 with
                // representative 2, both 5 and 7 need a match with 2 itself; a match between 5 and
                // 7 does not count.
                const auto direct = std::any_of(
                    similarityResult.matches.begin(), similarityResult.matches.end(),
                    [&](const SampleSimilarityMatch& match)
                    {
                        const bool pair =
                            (match.firstCaptureIndex == member && match.secondCaptureIndex == representative) ||
                            (match.firstCaptureIndex == representative && match.secondCaptureIndex == member);
                        return pair && std::isfinite(match.score) &&
                               match.score >= settings.similaritySettings.minimumCorrelation;
                    });
                if (!direct)
                    throw std::logic_error("Similarity group lacks a direct representative match");
                removed[static_cast<std::size_t>(member)] = true;
            }
        }
    }
    // Sorts each index into one of the two lists in ascending order: of four captures with 2
    // removed, 0, 1 and 3 are retained.
    for (int index = 0; index < n; ++index)
        (removed[static_cast<std::size_t>(index)] ? removedDuplicateCaptureIndices : retainedCaptureIndices)
            .push_back(index);

    // Has to come before the windows are cleared, because the report lists their lengths.
    writeSimilarityReport();
    similarityCaptures.clear();
    // clear alone would keep the vector's own storage until the sampler ends.
    similarityCaptures.shrink_to_fit();
}

void AutomaticPluginSampler::analyseCapturedSamples()
{
    similarityStatistics = {};
    similarityResult = analyseSampleSimilarity(
        similarityCaptures, settings.similaritySettings, settings.sampleRate, [this] { return cancelled.load(); },
        similarityProgress, &similarityStatistics);
    // The flag is set as well, so later calls fail with the same text instead of going on with a
    // partial result.
    if (similarityResult.cancelled)
    {
        cancelled = true;
        fail(cancelledText);
    }
}

// Writes the sweep's settings, captures, buses, matches and groups as JSON into the working
// folder, so the report is published together with the audio.
void AutomaticPluginSampler::writeSimilarityReport()
{
    const auto object = [] { return juce::DynamicObject::Ptr(new juce::DynamicObject()); };
    const auto intArray = [](const std::vector<int>& values)
    {
        juce::Array<juce::var> array;
        for (const auto value : values)
            array.add(value);
        return juce::var(array);
    };
    const auto& s = settings.similaritySettings;

    auto report = object();
    report->setProperty("schemaVersion", 4);
    report->setProperty("analysis", "normalized-cross-correlation");
    report->setProperty("originalFilesPreserved", true);
    report->setProperty("duplicateRemovalEnabled", settings.removeDuplicates);
    report->setProperty("retainedAfterDuplicateRemovalCount", static_cast<int>(retainedCaptureIndices.size()));
    report->setProperty("retainedCaptureIndices", intArray(retainedCaptureIndices));
    report->setProperty("removedDuplicateCaptureIndices", intArray(removedDuplicateCaptureIndices));
    report->setProperty("compareAcrossVelocities", true);
    report->setProperty("sampleRate", settings.sampleRate);
    report->setProperty("midiChannel", settings.midiChannel);
    report->setProperty("noteNumber", settings.noteNumber);
    report->setProperty("passes", settings.passes);
    report->setProperty("maxRoundRobins", settings.maxRoundRobins);
    report->setProperty("captureCount", static_cast<int>(velocitySchedule.size()));
    report->setProperty("comparedPairCount", static_cast<juce::int64>(similarityResult.comparedPairCount));
    report->setProperty("durationSkippedPairCount",
                        static_cast<juce::int64>(similarityResult.durationSkippedPairCount));

    auto settingsObject = object();
    settingsObject->setProperty("comparisonMode", s.comparisonMode == SampleSimilaritySettings::singleChannel
                                                      ? "single-channel"
                                                      : "all-channels");
    settingsObject->setProperty("windowSeconds", s.windowSeconds);
    settingsObject->setProperty("maxLagSeconds", s.maxLagSeconds);
    settingsObject->setProperty("minimumCorrelation", s.minimumCorrelation);
    settingsObject->setProperty("silenceFloorDb", s.silenceFloorDb);
    settingsObject->setProperty("minimumWindowSeconds", s.minimumWindowSeconds);
    settingsObject->setProperty("durationToleranceSeconds", s.durationToleranceSeconds);
    settingsObject->setProperty("durationToleranceFraction", s.durationToleranceFraction);
    report->setProperty("settings", juce::var(settingsObject.get()));

    // Present only if the analysis chose a single channel to compare; the property is left out
    // otherwise.
    if (const auto& channel = similarityResult.comparisonChannel)
    {
        auto channelObject = object();
        channelObject->setProperty("busIndex", channel->busIndex);
        channelObject->setProperty("channelIndex", channel->channelIndex);
        report->setProperty("comparisonChannel", juce::var(channelObject.get()));
    }

    report->setProperty("plugin", pluginIdentityObject(mapping.identity));

    const std::set<int> retained(retainedCaptureIndices.begin(), retainedCaptureIndices.end());
    juce::Array<juce::var> captures;
    for (const auto& capture : similarityCaptures)
    {
        auto entry = object();
        entry->setProperty("captureIndex", capture.captureIndex);
        entry->setProperty("velocity", capture.velocity);
        // Captures of one velocity are numbered through their passes: with 3 passes, capture 4 is
        // pass 2. The invalid audio check in addCaptureResult counts the same way.
        entry->setProperty("pass", capture.captureIndex % settings.passes + 1);
        entry->setProperty("retainedAfterDuplicateRemoval", retained.count(capture.captureIndex) != 0);
        entry->setProperty("fullSampleCount", static_cast<juce::int64>(capture.fullSampleCount));
        juce::Array<juce::var> windows;
        for (const auto& bus : capture.buses)
        {
            auto window = object();
            window->setProperty("busIndex", bus.busIndex);
            window->setProperty("sourceChannels", bus.audio.getNumChannels());
            window->setProperty("retainedSamples", bus.audio.getNumSamples());
            windows.add(juce::var(window.get()));
        }
        entry->setProperty("busWindows", windows);
        captures.add(juce::var(entry.get()));
    }
    report->setProperty("captures", captures);

    juce::Array<juce::var> buses;
    for (const auto& bus : activeBuses)
    {
        auto entry = object();
        entry->setProperty("busIndex", bus.busIndex);
        entry->setProperty("pluginBusName", bus.pluginBusName);
        entry->setProperty("trackName", bus.trackName);
        entry->setProperty("mixerInput", bus.mixerInput);
        entry->setProperty("sourceChannels", bus.sourceLayout.size());
        entry->setProperty("storedChannels", bus.storedLayout.size());
        juce::Array<juce::var> files;
        for (const auto& file : bus.files)
            files.add(file.getRelativePathFrom(workingDirectory));
        entry->setProperty("velocityFiles", files);
        buses.add(juce::var(entry.get()));
    }
    report->setProperty("outputBuses", buses);

    juce::Array<juce::var> matches;
    for (const auto& match : similarityResult.matches)
    {
        auto entry = object();
        entry->setProperty("firstCaptureIndex", match.firstCaptureIndex);
        entry->setProperty("secondCaptureIndex", match.secondCaptureIndex);
        entry->setProperty("firstVelocity", match.firstVelocity);
        entry->setProperty("secondVelocity", match.secondVelocity);
        entry->setProperty("lagSamples", match.lagSamples);
        entry->setProperty("score", match.score);
        juce::Array<juce::var> correlations;
        for (const auto& bus : match.buses)
        {
            auto correlation = object();
            correlation->setProperty("busIndex", bus.busIndex);
            correlation->setProperty("correlation", bus.correlation);
            correlations.add(juce::var(correlation.get()));
        }
        entry->setProperty("buses", correlations);
        matches.add(juce::var(entry.get()));
    }
    report->setProperty("matches", matches);

    juce::Array<juce::var> groups;
    for (const auto& group : similarityResult.groups)
    {
        auto entry = object();
        entry->setProperty("representativeCaptureIndex", group.representativeCaptureIndex);
        entry->setProperty("memberCaptureIndices", intArray(group.memberCaptureIndices));
        groups.add(juce::var(entry.get()));
    }
    report->setProperty("groups", groups);

    // juce::String::replace is quadratic on a report of this size.
    const auto text = withCrLfLineEnds(juce::JSON::toString(juce::var(report.get()), false, 15).toStdString());
    const auto file = workingDirectory.getChildFile("sample-similarity.json");
    try
    {
        // Any failure is replaced by one message with the path, as the original exception may not
        // name the file.
        writeTextFile(std::filesystem::path(file.getFullPathName().toStdString()), text);
    }
    catch (...)
    {
        fail("Could not write captured sample similarity report: " + file.getFullPathName());
    }
}

// Publishes the sweep and describes it. It can succeed once; a complete sweep in which no assigned
// bus sounded is refused here with advice on the routing.
AutomaticSamplingResult AutomaticPluginSampler::finish()
{
    checkNotCancelled();
    if (committed)
        throw std::logic_error("Automatic sampling sweep was already finished");
    if (completedCaptures != velocitySchedule.size())
        throw std::logic_error("Cannot finish an incomplete automatic sampling sweep");
    if (activeBuses.empty())
        fail(noAudioText);

    std::unordered_map<int, std::size_t> rowPositions;
    for (std::size_t i = 0; i < mapping.outputs.size(); ++i)
        rowPositions.emplace(mapping.outputs[i].busIndex, i);
    const auto qualifies = [&](const ActiveBus& bus)
    {
        const auto found = rowPositions.find(bus.busIndex);
        return found != rowPositions.end() && mapping.outputs[found->second].roundRobinReference;
    };
    // Without a mapping there are no reference marks, so the demand applies only when rows exist.
    if (!mapping.outputs.empty() && std::none_of(activeBuses.begin(), activeBuses.end(), qualifies))
        fail(noReferenceText);

    // Sorting and moving work on a copy, so activeBuses keeps its order of activation.
    auto ordered = activeBuses;
    const auto key = [&](const ActiveBus& bus)
    {
        const auto found = rowPositions.find(bus.busIndex);
        // Orders buses by their row in the mapping. With an empty mapping all share position 0,
        // and the bus index decides.
        return std::make_pair(found != rowPositions.end() ? found->second : mapping.outputs.size(), bus.busIndex);
    };
    std::sort(ordered.begin(), ordered.end(), [&](const ActiveBus& a, const ActiveBus& b) { return key(a) < key(b); });
    if (!mapping.outputs.empty())
    {
        auto lead = ordered.end();
        for (auto it = ordered.begin(); it != ordered.end(); ++it)
            if (qualifies(*it) && (lead == ordered.end() || it->signalPower > lead->signalPower))
                lead = it;
        if (lead != ordered.end())
            std::rotate(ordered.begin(), lead, lead + 1);
    }

    AutomaticSamplingResult result;
    result.passes = settings.passes;
    result.maxRoundRobins = settings.maxRoundRobins;
    // This path and those below name the destination, although the files are still in the working
    // folder; they hold once the folder has been published.
    result.outputDirectory = destination;
    result.captureVelocities = velocitySchedule;
    result.retainedCaptureIndices = retainedCaptureIndices;
    result.removedDuplicateCaptureIndices = removedDuplicateCaptureIndices;
    result.duplicateRemovalEnabled = settings.removeDuplicates;
    result.similarityReport = destination.getChildFile("sample-similarity.json");
    result.clippedCaptureCount = clippedCaptures;
    for (auto& bus : ordered)
    {
        // Guards the one-file-per-capture rule that the backfill in activateBus and the loop in
        // addCaptureResult keep up together.
        if (static_cast<std::size_t>(bus.files.size()) != velocitySchedule.size())
            throw std::logic_error("An active output bus is missing captured velocity files");
        SampledOutputBus output = std::move(static_cast<SampledOutputBus&>(bus));
        // The full lists are rebuilt from the retained captures. File names keep the original
        // capture index, so removed duplicates leave gaps in the numbering.
        output.velocities.clear();
        output.files.clear();
        for (const auto index : retainedCaptureIndices)
        {
            const auto velocity = velocitySchedule[static_cast<std::size_t>(index)];
            output.velocities.push_back(velocity);
            output.files.add(capturedWavFileName(destination.getChildFile(bus.folderName), index, velocity));
        }
        result.outputs.push_back(std::move(output));
    }
    // The last point at which a cancellation still has an effect; after this the folder becomes
    // visible.
    checkNotCancelled();

    // Never replaces anything that appeared at the destination meanwhile.
    const auto error = platform::publishFolderExclusively(workingDirectory.getFullPathName().toStdString(),
                                                          destination.getFullPathName().toStdString());
    // On failure committed stays false, so the destructor still removes the working folder.
    if (error)
        fail("Could not commit captured samples to: " + destination.getFullPathName());
    result.similarity = std::move(similarityResult);
    similarityResult = {};
    // From here on the folder belongs to the result, and discardUncommittedCapture neither deletes
    // it nor releases its lock.
    committed = true;
    workingDirectory = juce::File();
    return result;
}
} // namespace kovani::pluginhost
