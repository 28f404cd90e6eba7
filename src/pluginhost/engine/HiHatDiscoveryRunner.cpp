/*
 * Runs a hi-hat scan as one batch of plug-in captures and, where the analysis asks for it, a
 * second batch that repeats the tentative boundary values. start() queues all 128 controller
 * values through beginBatch(), whose item callback measures each hit into a shared batch object.
 * The completion callback adds those observations to State, analyses them and either begins the
 * confirmation batch or ends in finishRun(). Callbacks hold State weakly, so they can tell when
 * the runner has gone. The running flag stays set across both batches.
 */
#include "pluginhost/engine/HiHatDiscoveryRunner.h"

#include "pluginhost/engine/PluginRealtimeProcessor.h"

#include <cmath>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
// Shared by the callbacks of one batch, so its measurements stay out of State until the batch has
// ended without an error.
struct DiscoveryBatch
{
    HiHatDiscoverySettings settings;
    std::vector<int> values;
    std::vector<HiHatObservation> observations;
    bool final = false;
};

using StatePtr = std::shared_ptr<HiHatDiscoveryRunner::State>;

// Channels count from 1 but the status byte stores them from 0: base 0x90 on channel 10 gives
// 0x99. The clamp keeps the sum within the sixteen values of that message type.
juce::uint8 statusFor(int base, int channel)
{
    return static_cast<juce::uint8>(base + juce::jlimit(1, 16, channel) - 1);
}

// Rounded to whole samples: 10 s at 44100 Hz gives 441000.
int fullLength(const HiHatDiscoverySettings& s)
{
    return static_cast<int>(std::lround(s.maximumCaptureSeconds * s.sampleRate));
}

// Clears the run before calling out, because onComplete may start another one at once: start()
// needs running to be false, and callbacks cleared afterwards would wipe the new ones. A destroyed
// runner has attached set to false, so its owner hears nothing.
void finishRun(const StatePtr& state, std::optional<HiHatDiscoveryResult> result, const juce::String& error,
               bool cancelled)
{
    state->running = false;
    state->captureInFlight = false;
    auto onComplete = std::move(state->callbacks.onComplete);
    state->callbacks = {};
    if (state->attached && onComplete)
        onComplete(std::move(result), error, cancelled);
}

// Queues a settle and a hit for each value, then one closing settle. Values {10, 60} give settle
// 10, hit 10, settle 60, hit 60 and closing, at indices 0 to 4. Returns false when the driver
// refuses the batch and throws on bad settings or values.
bool beginBatch(const StatePtr& state, std::vector<int> values, bool final)
{
    auto batch = std::make_shared<DiscoveryBatch>();
    batch->settings = state->settings;
    batch->values = std::move(values);
    batch->final = final;
    const auto& s = batch->settings;
    if (const auto problem = validateHiHatDiscoverySettings(s); problem.isNotEmpty())
        throw std::invalid_argument(problem.toStdString());
    if (batch->values.empty())
        throw std::invalid_argument("Hi-hat discovery needs at least one controller value");
    for (const auto value : batch->values)
        if (value < 0 || value > 127)
            throw std::invalid_argument("Hi-hat controller values must be between 0 and 127");

    CaptureRequest common;
    common.sampleRate = s.sampleRate;
    common.blockSize = s.blockSize;
    common.sampleCount = fullLength(s);
    common.processingMode = static_cast<CaptureProcessingMode>(s.processingMode);
    SilenceStopPolicy stop;
    stop.minimumSamples = static_cast<int>(std::lround(0.1 * s.sampleRate));
    stop.thresholdDb = s.audioFloorDb;
    stop.releaseSeconds = 0.015;
    stop.holdSeconds = 0.1;
    common.silenceStop = stop;

    const juce::uint8 noteOff[] = {statusFor(0x80, s.midiChannel), static_cast<juce::uint8>(s.noteNumber & 0x7F), 0};
    std::vector<CaptureRequest> requests;
    CaptureRequest lastSettle;
    for (const auto value : batch->values)
    {
        // Stops the previous note and then moves the controller, both at sample 0 of a capture of
        // their own, so the change is made before the hit is rendered.
        auto settle = common;
        settle.midi.addEvent(noteOff, 3, 0);
        const juce::uint8 control[] = {statusFor(0xB0, s.midiChannel),
                                       static_cast<juce::uint8>(s.controllerNumber & 0x7F),
                                       static_cast<juce::uint8>(value & 0x7F)};
        settle.midi.addEvent(control, 3, 0);
        auto hit = settle;
        hit.midi.clear();
        // The cap matters because a MIDI data byte has seven bits; a velocity of 200 would set the
        // top bit, which marks a status byte.
        const juce::uint8 noteOn[] = {statusFor(0x90, s.midiChannel), static_cast<juce::uint8>(s.noteNumber & 0x7F),
                                      static_cast<juce::uint8>(std::min(s.velocity, 127))};
        hit.midi.addEvent(noteOn, 3, 0);
        // A hit gets a longer minimum than a settle: 44100 samples against 4410 at the default
        // rate.
        hit.silenceStop->minimumSamples = static_cast<int>(std::lround(s.sampleRate));
        lastSettle = settle;
        requests.push_back(std::move(settle));
        requests.push_back(std::move(hit));
    }
    // Releases the last note without touching the controller. Its index is even, so the settling
    // check below covers it as well.
    auto closing = lastSettle;
    closing.midi.clear();
    closing.midi.addEvent(noteOff, 3, 0);
    requests.push_back(std::move(closing));

    // The closing capture has exactly this index, so only a larger one is out of range: 128 values
    // make 257 captures, the last at index 256.
    const auto itemCount = 2 * batch->values.size();
    std::weak_ptr<HiHatDiscoveryRunner::State> weak = state;
    HostedPluginSession::CaptureBatchCallbacks callbacks;
    callbacks.onItem = [batch, itemCount](unsigned long index, CaptureResult&& result)
    {
        if (index > itemCount)
            throw std::runtime_error("Unexpected hi-hat discovery capture index");
        // Even indices are settles. Their audio is not measured, but one that fills the whole
        // capture length never fell silent, and its sound would run into the next hit.
        if (index % 2 == 0)
        {
            if (result.sampleCount >= fullLength(batch->settings))
                throw std::runtime_error("Plug-in audio did not settle before the next hi-hat hit. Stop grooves or "
                                         "sustained audio and try again.");
            return;
        }
        // Odd indices are hits: index 5 belongs to values[2].
        const auto value = batch->values[(index - 1) / 2];
        batch->observations.push_back(HiHatDiscoveryRunner::measureHit(batch->settings, value, result));
    };
    // The literal is split after the dash because a hex escape swallows all hex digits that follow
    // it, so 127 would become part of the last byte.
    const juce::String phase = final ? "Checking boundaries"
                                     : juce::String(juce::CharPointer_UTF8("Scanning CC 0\xe2\x80\x93"
                                                                           "127"));
    callbacks.onProgress = [weak, phase](unsigned long done, unsigned long total)
    {
        const auto locked = weak.lock();
        if (!locked || !locked->attached || !locked->running || locked->cancelled || !locked->callbacks.onProgress)
            return;
        // Two captures make one step, and the division drops the closing one: 257 captures show a
        // total of 128.
        locked->callbacks.onProgress(std::min(done / 2, total / 2), total / 2, phase);
    };
    // Copied out of State so that the note can still be released once State no longer exists.
    const auto sendNoteOff = state->driver.sendNoteOff;
    callbacks.onComplete = [weak, batch, sendNoteOff](juce::String error, bool cancelled)
    {
        // A batch that stops early may not have rendered the note-off after its last hit. This
        // comes before the check of the weak pointer, so it also happens for a destroyed runner,
        // and an exception here must not keep the run from ending.
        if ((cancelled || error.isNotEmpty()) && sendNoteOff)
        {
            try
            {
                sendNoteOff(batch->settings.midiChannel, batch->settings.noteNumber);
            }
            catch (...)
            {
            }
        }
        const auto locked = weak.lock();
        if (!locked || !locked->attached || !locked->running)
            return;
        locked->captureInFlight = false;
        if (cancelled)
            return finishRun(locked, std::nullopt, error, true);
        // The flag can be set although the batch itself ended normally; the run then still counts
        // as cancelled and is not analysed.
        if (locked->cancelled || error.isNotEmpty())
            return finishRun(locked, std::nullopt, error, locked->cancelled);
        try
        {
            // Confirmation hits join those of the scan, so the final analysis sees both.
            auto& all = locked->observations;
            all.insert(all.end(), batch->observations.begin(), batch->observations.end());
            auto result = analyseHiHatObservations(locked->settings, all, batch->final);
            if (batch->final)
                return finishRun(locked, std::move(result), {}, false);
            if (!result.confirmationValues.empty())
            {
                std::vector<int> values;
                const auto& tentative = result.confirmationValues;
                // Starts at 1 because the scan was the first observation. With 3 observations and
                // values {10, 20, 60} the order is 10, 20, 60, 60, 20, 10, so 20 is reached once
                // from 10 and once from 60.
                for (int repetition = 1; repetition < locked->settings.confirmationObservations; ++repetition)
                {
                    if (repetition % 2 == 1)
                        values.insert(values.end(), tentative.begin(), tentative.end());
                    else
                        values.insert(values.end(), tentative.rbegin(), tentative.rend());
                }
                if (!beginBatch(locked, std::move(values), true))
                    return finishRun(locked, std::nullopt, "The plug-in could not start boundary confirmation", false);
                return;
            }
            // With nothing to confirm, the scan alone is analysed again as final.
            auto finalResult = analyseHiHatObservations(locked->settings, all, true);
            finishRun(locked, std::move(finalResult), {}, false);
        }
        catch (const std::exception& e)
        {
            finishRun(locked, std::nullopt, e.what(), false);
        }
        catch (...)
        {
            finishRun(locked, std::nullopt, "Hi-hat discovery analysis failed", false);
        }
    };

    if (!state->driver.captureBatch)
        throw std::bad_function_call();
    state->captureInFlight = state->driver.captureBatch(std::move(requests), std::move(callbacks));
    return state->captureInFlight;
}
} // namespace

HiHatDiscoveryRunner::HiHatDiscoveryRunner(CaptureDriver driver) : state(std::make_shared<State>())
{
    // sendNoteOff may be empty and is tested before use; the other two are needed to run and stop
    // a batch.
    if (!driver.captureBatch || !driver.cancel)
        throw std::invalid_argument("Hi-hat discovery requires a capture driver");
    state->driver = std::move(driver);
    state->self = state;
}

// The driver keeps a reference to the session, so the session must outlive the runner.
HiHatDiscoveryRunner::HiHatDiscoveryRunner(HostedPluginSession& session)
    : HiHatDiscoveryRunner(CaptureDriver{
          [&session](std::vector<CaptureRequest> requests, HostedPluginSession::CaptureBatchCallbacks callbacks)
          { return session.captureBatch(std::move(requests), std::move(callbacks)); },
          [&session] { session.cancelCapture(); },
          [&session](int channel, int note)
          {
              if (auto* processor = session.getRealtimeProcessor())
              {
                  const juce::uint8 bytes[] = {statusFor(0x80, channel), static_cast<juce::uint8>(note & 0x7F), 0};
                  processor->addMidiMessage(juce::MidiMessage(bytes, 3, 0.0));
              }
          }})
{
}

// Detaches first, so a completion that arrives during or after the driver's cancel no longer
// reaches the owner. Exceptions are swallowed because one that leaves a destructor ends the
// program.
HiHatDiscoveryRunner::~HiHatDiscoveryRunner()
{
    state->attached = false;
    if (state->running && !state->cancelled)
    {
        state->cancelled = true;
        if (state->captureInFlight)
        {
            try
            {
                if (state->driver.cancel)
                    state->driver.cancel();
            }
            catch (...)
            {
            }
        }
    }
    state->callbacks = {};
}

// Settings are checked before State is touched, so a refused start leaves a running scan and
// earlier data alone. When the batch cannot begin, the reason comes back in the Result and
// onComplete is not called.
juce::Result HiHatDiscoveryRunner::start(HiHatDiscoverySettings settings, Callbacks callbacks)
{
    if (state->running)
        return juce::Result::fail("Hi-hat discovery is already running");
    if (const auto problem = validateHiHatDiscoverySettings(settings); problem.isNotEmpty())
        return juce::Result::fail(problem);
    state->settings = settings;
    state->callbacks = std::move(callbacks);
    state->observations.clear();
    state->running = true;
    state->cancelled = false;
    try
    {
        std::vector<int> values;
        for (int value = 0; value <= 127; ++value)
            values.push_back(value);
        if (!beginBatch(state, std::move(values), false))
            throw std::runtime_error("Load a plug-in and finish other captures before discovering hi-hat openings");
    }
    catch (const std::exception& e)
    {
        state->running = false;
        state->callbacks = {};
        return juce::Result::fail(e.what());
    }
    return juce::Result::ok();
}

// Only asks for the stop: running stays true until the driver's completion reaches finishRun(),
// and start() is refused until then.
void HiHatDiscoveryRunner::cancel()
{
    if (!state->running || state->cancelled)
        return;
    state->cancelled = true;
    if (state->captureInFlight)
        state->driver.cancel();
}

// Goes over each bus twice, first for its overall peak and then for the span above a threshold
// derived from that peak. Malformed captures throw instead of giving a doubtful duration.
HiHatObservation HiHatDiscoveryRunner::measureHit(const HiHatDiscoverySettings& s, int value,
                                                  const CaptureResult& result)
{
    if (const auto problem = validateHiHatDiscoverySettings(s); problem.isNotEmpty())
        throw std::invalid_argument(problem.toStdString());
    if (value < 0 || value > 127)
        throw std::invalid_argument("Hi-hat discovery CC value must be between 0 and 127");
    // Sample counts are turned into seconds with the rate in the settings, so a capture at another
    // rate would give wrong durations.
    if (!std::isfinite(result.sampleRate) || !(result.sampleRate > 0.0) ||
        std::abs(result.sampleRate - s.sampleRate) > 0.5)
        throw std::invalid_argument("Hi-hat discovery capture has an unexpected sample rate");
    if (result.sampleCount < 0)
        throw std::invalid_argument("Hi-hat discovery capture has a negative sample count");

    HiHatObservation observation;
    observation.controllerValue = value;
    // The explicit -200 replaces JUCE's default limit of -100 dB, at which a low floor would
    // already become a gain of zero.
    const auto audioFloor = juce::Decibels::decibelsToGain(s.audioFloorDb, -200.0f);
    const auto tailRatio = juce::Decibels::decibelsToGain(s.tailFloorDb, -200.0f);
    const int audioNeeded = std::max(1, static_cast<int>(std::lround(s.audioConfirmationSeconds * s.sampleRate)));
    const int quietNeeded = std::max(1, static_cast<int>(std::lround(s.tailConfirmationSeconds * s.sampleRate)));
    for (const auto& bus : result.outputBuses)
    {
        const auto& audio = bus.audio;
        if (audio.getNumChannels() < 1 || audio.getNumSamples() != result.sampleCount)
            throw std::invalid_argument("Hi-hat discovery capture contains an invalid output bus");
        HiHatOutputTail tail;
        tail.busIndex = bus.busIndex;
        tail.busName = bus.name;
        const bool cleared = audio.hasBeenCleared();
        if (!cleared)
            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                for (int t = 0; t < audio.getNumSamples(); ++t)
                {
                    const auto x = audio.getSample(channel, t);
                    // std::max would silently pass over a NaN, since comparisons with it are
                    // false.
                    if (!std::isfinite(x))
                        throw std::invalid_argument("Hi-hat discovery capture contains a non-finite audio sample");
                    tail.peak = std::max(tail.peak, std::abs(x));
                }
        if (tail.peak > audioFloor)
        {
            // The tail is judged against the peak of its own bus, but not below the audio floor. A
            // peak of 0.5 with -45 dB gives about 0.0028, far above the roughly 0.00003 of a -90
            // dB floor.
            const auto threshold = std::max(tail.peak * tailRatio, audioFloor);
            int count = 0, first = -1, last = -1;
            for (int t = 0; t < audio.getNumSamples(); ++t)
            {
                float peak = 0.0f;
                for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                    peak = std::max(peak, std::abs(audio.getSample(channel, t)));
                if (peak > threshold)
                {
                    ++count;
                    if (first < 0)
                        first = t;
                    // Keeping the last loud sample lets the signal dip, as at a zero crossing,
                    // without ending the tail.
                    last = t;
                }
            }
            if (count >= audioNeeded)
            {
                tail.hasAudio = true;
                tail.firstAudibleSample = first;
                tail.endSample = last + 1;
                // With first 100 and last 22149, endSample is 22150 and the tail is 22050 / 44100
                // = 0.5 s.
                tail.tailSeconds = (tail.endSample - tail.firstAudibleSample) / s.sampleRate;
                // Asks for enough quiet samples after the tail, 2205 at the defaults, so a capture
                // cut off while still ringing stays incomplete.
                tail.tailComplete = result.sampleCount - tail.endSample >= quietNeeded;
            }
        }
        // Silent buses are kept too, with hasAudio false and no duration.
        observation.outputs.push_back(std::move(tail));
    }
    return observation;
}
} // namespace kovani::pluginhost
