// Capture engine figures: offline rendering of a velocity sweep through the
// engine against a bare processBlock loop over the same plug-in instance and
// blocks, paced-mode timing, and cancellation latency.
// KOVANI_BENCH_LONG=1 renders longer items; KOVANI_BENCH_ROUNDS=n runs n rounds
// instead of 10.
#include "pluginhost/engine/HostedPluginSession.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "Turns.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include "TestInstrumentLoader.h"

using namespace kovani::pluginhost;
using Clock = std::chrono::steady_clock;

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // JUCE's own, not in its headers
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Figures
{
    kovani::bench::Turns wall;    // the engine and the bare loop, seconds per round
    kovani::bench::Turns cpu;     // the same by process CPU time
    std::vector<double> threaded; // the bare loop with a new thread per item
    std::vector<double> storing;  // the bare loop storing every block
    double audioSeconds = 0.0;
    double engineEnergy = 0.0;
    double bareEnergy = 0.0;
    double pacedRatio = 0.0;
    double cancelWorstMs = 0.0;
};
Figures figures;

// Each item's best time over the rounds, summed: a busy machine disturbs
// this less than the best total, as a stall spoils one item, not a round.
std::vector<double> engineItemSeconds, bareItemSeconds, bareStoringItemSeconds;

void keepBest(std::vector<double>& best, size_t item, double seconds)
{
    if (best.size() <= item)
        best.resize(item + 1, seconds);
    best[item] = std::min(best[item], seconds);
}

double sumOf(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const auto value : values)
        sum += value;
    return sum;
}

int rounds()
{
    return kovani::bench::roundsWanted(10);
}

int itemSamples()
{
    const char* longRun = std::getenv("KOVANI_BENCH_LONG");
    return static_cast<int>(sampleRate * (longRun != nullptr && *longRun == '1' ? 2.0 : 0.25));
}

std::unique_ptr<juce::AudioPluginInstance> loadInstrument()
{
    juce::String error;
    return kovani::test::createTestInstrument({}, sampleRate, blockSize, error);
}

std::vector<CaptureRequest> sweep(CaptureProcessingMode mode = CaptureProcessingMode::offline)
{
    std::vector<CaptureRequest> requests;
    for (int velocity = 127; velocity >= 1; --velocity)
    {
        CaptureRequest request;
        request.sampleRate = sampleRate;
        request.blockSize = blockSize;
        request.sampleCount = itemSamples();
        request.processingMode = mode;
        request.midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(velocity)), 0);
        requests.push_back(std::move(request));
    }
    return requests;
}

double energyOf(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    double sum = 0.0;
    const auto* data = buffer.getReadPointer(channel, start);
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(data[i]) * data[i];
    return sum;
}

// Polls the message loop: JUCE's timed loop sleeps 1 ms whenever the queue is empty.
bool runBatch(HostedPluginSession& session, std::vector<CaptureRequest> requests,
              HostedPluginSession::CaptureBatchCallbacks callbacks, juce::String& error)
{
    bool done = false;
    auto complete = std::move(callbacks.onComplete);
    callbacks.onComplete = [&](juce::String text, bool cancelled)
    {
        error = text;
        done = true;
        if (complete)
            complete(text, cancelled);
    };
    if (!session.captureBatch(std::move(requests), std::move(callbacks)))
        return false;
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    return true;
}

// Runs the batch on a blocking message loop, as the application does, so each
// hand-back costs a wake-up instead of a 1 ms poll. JUCE's timed loop polls,
// so this waits on the system queue itself.
void runBatchOnBlockingLoop(HostedPluginSession& session, std::vector<CaptureRequest> requests,
                            HostedPluginSession::CaptureBatchCallbacks callbacks, juce::String& error)
{
    bool done = false;
    callbacks.onComplete = [&](juce::String text, bool)
    {
        error = text;
        done = true;
    };
    if (!session.captureBatch(std::move(requests), std::move(callbacks)))
        return;
    while (!done)
        juce::dispatchNextMessageOnSystemQueue(false);
}

// The engine's captured result is the product; summing it (the fingerprint)
// is left out of the timed runs of both sides and done once afterwards.
double renderThroughEngine(HostedPluginSession& session, const std::vector<CaptureRequest>& requests, bool fingerprint,
                           juce::String& error)
{
    double energy = 0.0;
    HostedPluginSession::CaptureBatchCallbacks callbacks;
    // An item's time runs from the previous item's delivery (or the batch
    // start) to its own: preparation, worker start, rendering and hand-over.
    auto last = Clock::now();
    callbacks.onItem = [&energy, &last, fingerprint](unsigned long item, CaptureResult&& result)
    {
        const auto now = Clock::now();
        if (!fingerprint)
            keepBest(engineItemSeconds, item, std::chrono::duration<double>(now - last).count());
        last = now;
        if (!fingerprint)
            return;
        for (const auto& bus : result.outputBuses)
            for (int channel = 0; channel < bus.audio.getNumChannels(); ++channel)
                energy += energyOf(bus.audio, channel, 0, bus.audio.getNumSamples());
    };
    runBatchOnBlockingLoop(session, requests, std::move(callbacks), error);
    return energy;
}

// The same instance, prepared the same way, with the same blocks. With
// threadPerItem each item runs on a new thread, as the engine's worker does,
// which separates the cost of that threading from the engine's own work.
double renderBare(juce::AudioPluginInstance& plugin, const std::vector<CaptureRequest>& requests, bool fingerprint,
                  bool threadPerItem = false, bool storeOutput = false)
{
    plugin.setNonRealtime(true);
    plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin.prepareToPlay(sampleRate, blockSize);
    plugin.reset();
    const auto channels = plugin.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    double energy = 0.0;
    // With storeOutput every block is also copied into one full-length buffer,
    // allocated once: the least a capture must do with the audio.
    juce::AudioBuffer<float> stored(storeOutput ? channels : 0, storeOutput ? itemSamples() : 0);
    const auto renderItem = [&](const CaptureRequest& request)
    {
        for (int position = 0; position < request.sampleCount; position += blockSize)
        {
            const auto n = std::min(blockSize, request.sampleCount - position);
            buffer.setSize(channels, n, false, false, true);
            buffer.clear();
            midi.clear();
            for (const auto event : request.midi)
                if (event.samplePosition >= position && event.samplePosition < position + n)
                    midi.addEvent(event.data, event.numBytes, event.samplePosition - position);
            plugin.processBlock(buffer, midi);
            if (storeOutput)
                for (int channel = 0; channel < channels; ++channel)
                    stored.copyFrom(channel, position, buffer, channel, 0, n);
            if (fingerprint)
                for (int channel = 0; channel < channels; ++channel)
                    energy += energyOf(buffer, channel, 0, n);
        }
    };
    for (size_t item = 0; item < requests.size(); ++item)
    {
        const auto& request = requests[item];
        if (threadPerItem)
            std::thread([&] { renderItem(request); }).join();
        else
        {
            const auto start = Clock::now();
            renderItem(request);
            if (!fingerprint)
                keepBest(storeOutput ? bareStoringItemSeconds : bareItemSeconds, item,
                         std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    plugin.releaseResources();
    return energy;
}

void engineAgainstBareLoop(benchmark::State& state)
{
    juce::AudioDeviceManager devices; // no device: the session renders only
    HostedPluginSession session(devices);
    auto instance = loadInstrument();
    if (instance == nullptr || session.hostPlugin(instance).isNotEmpty())
    {
        state.SkipWithError("the test instrument did not load");
        return;
    }
    const auto requests = sweep();
    const auto audioSeconds = static_cast<double>(requests.size()) * itemSamples() / sampleRate;
    juce::String error;
    figures.audioSeconds = audioSeconds;
    int round = 0;
    for (auto _ : state)
    {
        // The engine and the bare loop take turns, the one going first changing every round.
        const auto bare = [&]
        {
            const auto bareStart = Clock::now();
            const auto bareCpuStart = std::clock();
            renderBare(*session.getPluginInstance(), requests, false);
            figures.wall.floor.push_back(std::chrono::duration<double>(Clock::now() - bareStart).count());
            figures.cpu.floor.push_back(static_cast<double>(std::clock() - bareCpuStart) / CLOCKS_PER_SEC);
        };
        if (round % 2 == 1)
            bare();
        const auto engineStart = Clock::now();
        const auto engineCpuStart = std::clock();
        renderThroughEngine(session, requests, false, error);
        figures.wall.project.push_back(std::chrono::duration<double>(Clock::now() - engineStart).count());
        figures.cpu.project.push_back(static_cast<double>(std::clock() - engineCpuStart) / CLOCKS_PER_SEC);
        if (error.isNotEmpty())
        {
            state.SkipWithError(error.toRawUTF8());
            return;
        }
        if (round++ % 2 == 0)
            bare();

        figures.threaded.push_back(
            kovani::bench::secondsOf([&] { renderBare(*session.getPluginInstance(), requests, false, true); }));
        figures.storing.push_back(
            kovani::bench::secondsOf([&] { renderBare(*session.getPluginInstance(), requests, false, false, true); }));
        state.counters["engine_x_realtime"] = audioSeconds / figures.wall.project.back();
        state.counters["bare_x_realtime"] = audioSeconds / figures.wall.floor.back();
    }
    figures.engineEnergy = renderThroughEngine(session, requests, true, error);
    figures.bareEnergy = renderBare(*session.getPluginInstance(), requests, true);
}

void pacedTiming(benchmark::State& state)
{
    juce::AudioDeviceManager devices;
    HostedPluginSession session(devices);
    auto instance = loadInstrument();
    if (instance == nullptr || session.hostPlugin(instance).isNotEmpty())
    {
        state.SkipWithError("the test instrument did not load");
        return;
    }
    for (auto _ : state)
    {
        auto requests = sweep(CaptureProcessingMode::pacedRealtime);
        requests.resize(4); // one second of audio by default
        const auto audioSeconds = static_cast<double>(requests.size()) * itemSamples() / sampleRate;
        juce::String error;
        const auto start = Clock::now();
        runBatch(session, requests, {}, error);
        const std::chrono::duration<double> wall = Clock::now() - start;
        figures.pacedRatio = wall.count() / audioSeconds;
        state.counters["wall_over_audio"] = figures.pacedRatio;

        // Cancellation while an item waits for the clock.
        double worst = 0.0;
        for (int round = 0; round < 5; ++round)
        {
            auto longItem = sweep(CaptureProcessingMode::pacedRealtime);
            longItem.resize(1);
            longItem[0].sampleCount = static_cast<int>(sampleRate * 10);
            bool done = false;
            Clock::time_point cancelledAt, completedAt;
            HostedPluginSession::CaptureBatchCallbacks callbacks;
            callbacks.onComplete = [&](juce::String, bool)
            {
                completedAt = Clock::now();
                done = true;
            };
            session.captureBatch(std::move(longItem), std::move(callbacks));
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
            cancelledAt = Clock::now();
            session.cancelCapture();
            while (!done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            worst = std::max(worst, std::chrono::duration<double, std::milli>(completedAt - cancelledAt).count());
        }
        figures.cancelWorstMs = worst;
        state.counters["cancel_worst_ms"] = worst;
    }
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("engineAgainstBareLoop", engineAgainstBareLoop)
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pacedTiming", pacedTiming)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Real-time factor of a median round: audio seconds over wall seconds.
    const auto realtime = [](double seconds) { return seconds > 0.0 ? figures.audioSeconds / seconds : 0.0; };
    const auto engine = figures.wall.projectSpread();
    const auto bare = figures.wall.floorSpread();
    std::printf("\nOffline sweep (127 velocities x %.2f s, all buses), %d rounds:\n", itemSamples() / sampleRate,
                rounds());
    std::printf("  %s\n", kovani::bench::compare("engine", figures.wall,
                                                 "the bare loop (same instance and blocks on the calling thread: "
                                                 "clear, block MIDI, processBlock; no capture buffers, no worker, no "
                                                 "message loop)",
                                                 "time ratio 1.11 or less (speed >= 0.9 x the bare loop)")
                              .c_str());
    std::printf("  at the median: engine %.1fx real time, bare loop %.1fx real time, speed ratio engine/bare %.3f "
                "(goal >= 0.9)\n",
                realtime(engine.median), realtime(bare.median),
                engine.median > 0.0 ? bare.median / engine.median : 0.0);
    const auto engineItems = sumOf(engineItemSeconds), bareItems = sumOf(bareItemSeconds);
    std::printf("  for reference, the sum of each item's fastest time: engine %.1f ms, bare %.1f ms, ratio engine/bare "
                "%.3f\n",
                engineItems * 1e3, bareItems * 1e3, engineItems > 0.0 ? bareItems / engineItems : 0.0);
    const auto storingItems = sumOf(bareStoringItemSeconds);
    std::printf("  the same for the bare loop storing every block: %.1f ms, ratio engine/storing %.3f\n",
                storingItems * 1e3, engineItems > 0.0 ? storingItems / engineItems : 0.0);
    const auto threaded = kovani::bench::spreadOf(figures.threaded);
    const auto storing = kovani::bench::spreadOf(figures.storing);
    std::printf("  bare loop, one new thread per item: %s, engine speed ratio to it %.3f\n",
                kovani::bench::describe(threaded).c_str(), engine.median > 0.0 ? threaded.median / engine.median : 0.0);
    std::printf("  bare loop storing every block in one reused full-length buffer: %s, engine speed ratio to it "
                "%.3f\n",
                kovani::bench::describe(storing).c_str(), engine.median > 0.0 ? storing.median / engine.median : 0.0);
    // Process CPU time, all threads: less sensitive to a loaded machine than wall time.
    std::printf("  by CPU time: %s\n", kovani::bench::compare("engine", figures.cpu, "bare loop", "reported").c_str());
    std::printf("  fingerprint: engine energy %.6f, bare energy %.6f\n", figures.engineEnergy, figures.bareEnergy);
    std::printf("Paced mode: wall / audio = %.4f (goal within 2%% of 1.0)\n", figures.pacedRatio);
    std::printf("Cancellation latency, worst of 5: %.2f ms (goal < 50 ms)\n", figures.cancelWorstMs);
    return 0;
}
