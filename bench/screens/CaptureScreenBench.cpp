// The single-sound capture screen's figures, each side in the same run, in turns:
// - a velocity sweep of 127 takes started from the screen against the same sweep
//   driven by the engine alone (session, sampler, finish);
// - live latency: from an audition note queued by the screen to the first
//   sounding sample the device plays, against the wait for the next device buffer;
// - one meter tick of 32 buses (levels, mono/stereo evidence and the table's
//   repaint) against a bare loop over the same levels, within a 60 Hz frame.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "TestInstrumentLoader.h"
#include "Turns.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/PluginCaptureComponent.h"

using namespace kovani::pluginhost;
namespace bench = kovani::bench;

namespace
{
// An unset, non-numeric, zero or negative value falls back to 5, since atoi gives 0 for text it
// can't read. The latency takes twice as many rounds and the meters four times: 10 and 20 by
// default.
int pairs()
{
    const char* text = std::getenv("KOVANI_BENCH_ROUNDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 5;
}

// Must run on the message thread, as the awaited callbacks arrive through its queue. The condition
// is tested before the clock, so one that holds at the start returns true at once.
bool pumpUntil(const std::function<bool()>& done, double seconds = 120.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

// Every bus to an input, the first as the round-robin reference.
PluginOutputMapping mapped(PluginOutputMapping mapping)
{
    const char* inputs[] = {"kick-in", "snare-top-dyn", "toms-racktom-1", "room-cymbals"};
    // The four inputs repeat, so output 4 gets "kick-in" again. The mapping came in by value, and
    // the caller's own stays as it was.
    for (std::size_t i = 0; i < mapping.outputs.size(); ++i)
        mapping.outputs[i].assignMixerInput(inputs[i % 4]);
    if (!mapping.outputs.empty())
        mapping.outputs[0].roundRobinReference = true;
    return mapping;
}

// Sent to the engine's instance and to the screen's alike, so that both sides of the sweep play
// the plug-in with the same controller setting.
void shortestDecay(PluginRealtimeProcessor& live)
{
    live.addMidiMessage(juce::MidiMessage::controllerEvent(1, 4, 127));
}

void benchSweep(juce::AudioDeviceManager& devices, PluginCaptureComponent& screen, const juce::File& folder)
{
    // The engine alone, on its own instance of the same plug-in and the same device.
    HostedPluginSession session(devices);
    juce::String error;
    auto instance = kovani::test::createTestInstrument({}, 44100.0, 512, error);
    // hostPlugin returns an error text, empty on success. The null test comes first, so a failed
    // load never reaches it.
    if (instance == nullptr || session.hostPlugin(instance).isNotEmpty())
        std::abort();
    pumpUntil([&] { return session.isLiveAudioRunning(); });
    shortestDecay(*session.getRealtimeProcessor());
    // Leaves the audio thread time to take in the controller message before the first take. A
    // buffer lasts 256 / 48000 = 5.3 ms, so 50 ms is about nine of them.
    juce::Thread::sleep(50);

    // Taken from the screen's own table, so that the engine records the same buses as the screen.
    const auto mapping = screen.mappingTable.mapping;
    // These settings reach only the engine's side. The screen sweeps with its own, and the two
    // must agree for the ratio to mean anything.
    const auto settings = capturescreen::sweepSettings(61, 1.0, 5.0, 1, true);
    const auto screenFolder = capturescreen::captureFolderFor(screen.getSound());
    bool captured = false;
    // Only the arrival of the result matters here; the recorded files are deleted after each turn.
    screen.onCaptured = [&](const juce::File&, AutomaticSamplingResult) { captured = true; };

    // Each side returns its own seconds, so that resetting before a sweep and deleting its files
    // afterwards stay outside the measured time.
    const auto turns = bench::takeTurns(
        pairs(),
        [&]
        {
            // Must be cleared before each sweep, or the flag of the last one would end the wait at
            // once.
            captured = false;
            const double seconds = bench::secondsOf(
                [&]
                {
                    screen.startAutomaticCapture();
                    if (!pumpUntil([&] { return captured; }))
                        std::abort();
                });
            screenFolder.deleteRecursively();
            return seconds;
        },
        [&]
        {
            const auto destination = folder.getChildFile("engine-sweep");
            const double seconds = bench::secondsOf(
                [&]
                {
                    // Shared because the onItem callback holds the sampler too, and may outlast
                    // this scope inside the session.
                    auto sampler = std::make_shared<AutomaticPluginSampler>(destination, mapping, nullptr, settings);
                    bool complete = false;
                    HostedPluginSession::CaptureBatchCallbacks callbacks;
                    callbacks.onItem = [sampler](unsigned long index, CaptureResult&& result)
                    { sampler->addCaptureResult(index, std::move(result)); };
                    // complete is a local taken by reference, so the wait below has to see it set
                    // before this scope ends.
                    callbacks.onComplete = [&](juce::String, bool) { complete = true; };
                    if (!session.captureBatch(createVelocitySweepRequests(settings, mapping), callbacks))
                        std::abort();
                    pumpUntil([&] { return complete; });
                    // Called only after the batch has completed, when the results have been added.
                    // It counts in the time, since the engine's side is meant to cover session,
                    // sampler and finish.
                    sampler->finish();
                });
            destination.deleteRecursively();
            return seconds;
        });
    std::printf("%s\n", bench::compare("Velocity sweep of 127 takes from the screen", turns, "the engine alone",
                                       "<= 1.05x", 1.0, "s", 3)
                            .c_str());
}

// Seconds until the device has played a block whose samples pass the test.
double untilPlayed(kovani::platform::VirtualAudioDevice& device, const std::function<bool(float)>& test)
{
    // The clock starts here, after any note has been queued, so the queuing call itself is not
    // counted.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        // Takes the audio in whole blocks, so the result is the moment a matching block was seen
        // and not the sample's place within it. An empty block matches nothing, whatever the test.
        const auto played = device.takePlayedAudio();
        for (int c = 0; c < played.getNumChannels(); ++c)
            for (int i = 0; i < played.getNumSamples(); ++i)
                if (test(played.getSample(c, i)))
                    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        // Two seconds without a match end the run, so that a silent plug-in can't hang it.
        if (juce::Time::getMillisecondCounterHiRes() - start > 2000.0)
            std::abort();
        // Yields instead of sleeping, because a sleep of a millisecond or more would be coarse
        // beside a buffer of 5.3 ms. No messages are dispatched during this wait.
        juce::Thread::yield();
    }
}

void benchLatency(juce::AudioDeviceManager& devices, PluginCaptureComponent& screen)
{
    auto* device = kovani::platform::currentVirtualAudioDevice(devices);
    if (device == nullptr)
        std::abort();
    // Brings both sides to the same quiet start: no audition note held, the last hit faded, and
    // the audio played so far thrown away. Without that last step untilPlayed would find the old
    // hit's samples at once.
    auto settle = [&]
    {
        pumpUntil([&] { return screen.auditionNote == -1; });
        juce::Thread::sleep(100); // the hit dies away
        device->takePlayedAudio();
    };
    const auto turns = bench::takeTurns(
        pairs() * 2,
        [&]
        {
            settle();
            screen.auditionSelectedMidiNote();
            // Any sample other than exactly 0 counts as sound, so this depends on the plug-in's
            // silence being true zeros after settle.
            return untilPlayed(*device, [](float sample) { return sample != 0.0f; });
        },
        [&]
        {
            settle();
            // Every sample passes, silence included, so this ends with the first block that isn't
            // empty.
            return untilPlayed(*device, [](float) { return true; });
        });
    // In seconds: 256 / 48000 gives 5.33 ms, so the two buffers named as the limit are about 10.7
    // ms.
    const double buffer = device->getCurrentBufferSizeSamples() / device->getCurrentSampleRate();
    std::printf(
        "%s; one buffer is %.2f ms\n",
        bench::compare("Audition note to its first sounding sample", turns, "the next device buffer", "<= 2 buffers")
            .c_str(),
        buffer * 1e3);
}

// Puts 32 made-up buses in place of the plug-in's mapping in the table, so it has to run after
// benchSweep, which reads the real one.
void benchMeters(PluginCaptureComponent& screen)
{
    PluginOutputMapping mapping;
    std::vector<OutputBusLevel> levels;
    for (int bus = 0; bus < 32; ++bus)
    {
        OutputBusMapping row;
        row.busIndex = bus;
        row.busIdentifier = "output-bus:" + juce::String(bus);
        row.pluginBusName = "Bus " + juce::String(bus + 1);
        row.trackName = row.pluginBusName;
        row.sourceChannelCount = 2;
        mapping.outputs.push_back(row);
        // Each level carries the same bus index as the row added above, which ties the two
        // together.
        levels.push_back({bus, 0.0f, 0.0});
    }
    screen.mappingTable.setMapping(mapped(mapping));
    juce::Image frame(juce::Image::ARGB, screen.getWidth(), screen.getHeight(), true);
    int tick = 0;
    // Changes every level before a turn, outside the measured time, so the table has something new
    // to show.
    auto nextLevels = [&]
    {
        ++tick;
        for (auto& level : levels)
        {
            // The peak swings between 0.1 and 0.9, shifted from bus to bus.
            level.peak = static_cast<float>(0.5 + 0.4 * std::sin(tick * 0.7 + level.busIndex));
            // A third of the buses show a stereo difference, and which ones moves with the tick:
            // tick 1 has buses 2, 5, 8 and so on, tick 2 has 1, 4, 7. Every bus so keeps changing
            // its evidence.
            level.stereoDifference = (tick + level.busIndex) % 3 == 0 ? 0.01 : 0.0;
        }
    };
    // Collects the floor's sums and is read in the printf below, so that the compiler can't drop a
    // loop without other effect. It never goes below 0, so nothing extra is printed.
    double sink = 0.0;
    const auto turns = bench::takeTurns(
        pairs() * 4,
        [&]
        {
            nextLevels();
            return bench::secondsOf(
                [&]
                {
                    // Painting straight into the image makes the repaint happen inside the
                    // measured time, not in a later paint message.
                    screen.applyLiveLevels(levels);
                    juce::Graphics g(frame);
                    screen.mappingTable.paintEntireComponent(g, false);
                });
        },
        [&]
        {
            nextLevels();
            return bench::secondsOf(
                [&]
                {
                    for (const auto& level : levels)
                        sink += level.peak + level.stereoDifference.value_or(0.0);
                });
        });
    std::printf("%s (frame 16.7 ms)%s\n",
                bench::compare("Meter tick of 32 buses with the table's repaint", turns, "a bare loop over the levels",
                               "well within a 60 Hz frame", 1e3, "ms", 3)
                    .c_str(),
                sink < 0.0 ? " " : "");
}
} // namespace

void benchCaptureScreen(const juce::File& folder)
{
    // Declared before the screen, which uses it, and so outlives it.
    juce::AudioDeviceManager devices;
    if (kovani::platform::openVirtualAudioDevice(devices, kovani::platform::VirtualAudioPacing::ownThread, 48000.0, 256)
            .isNotEmpty())
        std::abort();
    const auto sound = folder.getChildFile("bench.k-studio");
    sound.replaceWithText("{}");
    {
        // The inner block destroys the screen, and the plug-in session with it, before the device
        // is closed below.
        PluginCaptureComponent screen(devices, sound, std::make_shared<PluginCatalog>(),
                                      kovani::test::findTestInstrument(), {}, {});
        // The plug-in loads through messages, so they are dispatched until loading has ended and
        // live audio runs; only then is there a realtime processor to address.
        if (!pumpUntil([&] { return !screen.loadingPlugin && screen.isLive(); }, 20.0))
            std::abort();
        // Closed so that the plug-in's own window takes no painting time from the measurements.
        screen.getEditorWindow().close();
        shortestDecay(*screen.getSession().getRealtimeProcessor());
        // Gives every bus of the loaded plug-in an input and sets the reference; benchSweep then
        // copies this mapping for the engine.
        screen.mappingTable.setMapping(mapped(screen.mappingTable.mapping));
        screen.updateControls();

        benchSweep(devices, screen, folder);
        benchLatency(devices, screen);
        benchMeters(screen);
    }
    devices.closeAudioDevice();
}
