// Velocity-sweep figures: the FFT engine JUCE's DSP module uses, the similarity
// analysis over 127 and 381 takes (1 and 8 buses), and a full 3-pass sweep of
// the test instrument split into rendering, filing and analysis.
// KOVANI_BENCH_LONG=1 adds 1,270 takes and 381 and 1,270 takes of 8 buses, and
// sweeps the instrument with 3 passes instead of 1.
#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/HostedPluginSession.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include "TestInstrumentLoader.h"
#include "Turns.h"

using namespace kovani::pluginhost;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr double analysisRate = 44100.0;

// Only the first character of the variable counts: "1" and "10" select the long run, while an
// unset or empty variable or "true" leaves the default sizes.
bool longRun()
{
    const char* value = std::getenv("KOVANI_BENCH_LONG");
    return value != nullptr && *value == '1';
}

// Stays 0.0 unless fftForward runs, so main leaves out the FFT line when a benchmark filter
// excludes it.
double fftMicroseconds = 0.0;

void fftForward(benchmark::State& state)
{
    const int order = 15;
    juce::dsp::FFT fft(order);
    // 2u << 15 is 65,536 floats, twice the 32,768 points, because JUCE's real-only transform works
    // in place and needs that room for its complex output.
    std::vector<float> data(2u << order);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto _ : state)
    {
        // The transform overwrites its input, so each iteration needs new noise in the first
        // 32,768 floats; the clock is paused to keep that filling out of the figure.
        state.PauseTiming();
        for (size_t i = 0; i < (1u << order); ++i)
            data[i] = noise(random);
        state.ResumeTiming();
        fft.performRealOnlyForwardTransform(data.data(), true);
        benchmark::DoNotOptimize(data.data());
    }
    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i)
        fft.performRealOnlyForwardTransform(data.data(), true);
    // The library's own timing isn't readable from inside the benchmark, so main's summary uses
    // this separate average over 200 transforms. The library may call this function several times
    // while it settles the iteration count, and the last call's figure stays.
    fftMicroseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 200.0;
    state.counters["us_per_transform"] = fftMicroseconds;
}
BENCHMARK(fftForward)->Unit(benchmark::kMicrosecond);

// Takes as a 3-pass sweep makes them: one drum hit per velocity whose timbre
// and tail length follow the velocity, each pass a near-copy of the first.
std::vector<SampleSimilarityCapture> sweepTakes(int takes, int buses)
{
    // The default settings turned into sample counts at 44.1 kHz. similarityAnalysis changes only
    // the comparison mode, so the takes have the length its analysis works with.
    const auto windows = validateSampleSimilaritySettings({}, analysisRate);
    std::vector<SampleSimilarityCapture> captures;
    // A fixed seed gives the same takes in every run, which keeps figures from different runs
    // comparable.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const int passes = 3;
    for (int index = 0; index < takes; ++index)
    {
        // Three neighbouring indices share a velocity, counting down: 0 to 2 give 127, 3 to 5 give
        // 126, 378 to 380 give 1, and 381 starts again at 127. So 381 takes cover each velocity
        // three times, while 127 takes reach down only to 85, which gets a single take.
        const int velocity = 127 - (index / passes) % 127;
        SampleSimilarityCapture capture;
        capture.captureIndex = index;
        capture.velocity = velocity;
        // Louder hits ring longer above the silence floor.
        capture.fullSampleCount = static_cast<std::int64_t>(analysisRate * (0.4 + 1.2 * velocity / 127.0));
        // From 181.5 Hz at velocity 1 to 370.5 Hz at 127, so neighbouring velocities differ by 1.5
        // Hz on bus 0.
        const double frequency = 180.0 + velocity * 1.5;
        for (int bus = 0; bus < buses; ++bus)
        {
            SampleSimilarityBusAudio audio;
            audio.busIndex = bus;
            // The buffer holds only the analysis window; the length of the whole hit travels
            // separately in fullSampleCount.
            audio.audio.setSize(2, windows.analysisSamples);
            for (int t = 0; t < windows.analysisSamples; ++t)
            {
                // The tone falls to 1/e after 3,000 samples, about 68 ms, and each further bus
                // sounds a tenth of the base frequency higher. Takes of one velocity share this
                // tone exactly, and only the faint noise, drawn onward from one generator, makes
                // them near-copies instead of duplicates.
                const float value =
                    static_cast<float>(velocity / 127.0 * std::exp(-t / 3000.0) *
                                       std::sin(6.2831853 * frequency * (1.0 + 0.1 * bus) * t / analysisRate)) +
                    1.0e-5f * noise(random);
                audio.audio.setSample(0, t, value);
                audio.audio.setSample(1, t, 0.7f * value);
            }
            capture.buses.push_back(std::move(audio));
        }
        captures.push_back(std::move(capture));
    }
    return captures;
}

// One line of main's summary. The times cover all runs of the benchmark, while result and
// statistics come from the last run alone.
struct AnalysisFigure
{
    int takes = 0, buses = 0;
    double seconds = 0.0; // the median run
    kovani::bench::Spread spread;
    SampleSimilarityResult result;
    SampleSimilarityStatistics statistics;
};
// Filled in the order the benchmarks run and read by main afterwards. The fixed iteration count
// spares the library its trial calls, which would otherwise add rows of their own.
std::vector<AnalysisFigure> analysisFigures;

void similarityAnalysis(benchmark::State& state)
{
    const auto takes = static_cast<int>(state.range(0));
    const auto buses = static_cast<int>(state.range(1));
    // Built before the timed loop, so that synthesising the takes doesn't count and every run
    // analyses the same input.
    const auto captures = sweepTakes(takes, buses);
    SampleSimilaritySettings settings;
    settings.comparisonMode =
        buses > 1 ? SampleSimilaritySettings::allChannels : SampleSimilaritySettings::singleChannel;
    AnalysisFigure figure;
    figure.takes = takes;
    figure.buses = buses;
    std::vector<double> runs;
    for (auto _ : state)
    {
        // Declared inside the loop so that each run starts from zero and the figure holds the
        // counts of one run, not the sum of three.
        SampleSimilarityStatistics statistics;
        const auto start = Clock::now();
        auto result = analyseSampleSimilarity(captures, settings, analysisRate, {}, {}, &statistics);
        runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        figure.result = std::move(result);
        figure.statistics = statistics;
    }
    figure.spread = kovani::bench::spreadOf(runs);
    figure.seconds = figure.spread.median;
    // Pairs skipped for their duration count as handled too, so the rate describes the whole
    // workload and not just the pairs that were compared.
    state.counters["pairs_per_s"] =
        static_cast<double>(figure.result.comparedPairCount + figure.result.durationSkippedPairCount) / figure.seconds;
    analysisFigures.push_back(std::move(figure));
}

void registerAnalysisBenchmarks()
{
    std::vector<std::pair<int, int>> sizes = {{127, 1}, {381, 1}, {127, 8}};
    if (longRun())
        sizes.insert(sizes.end(), {{1270, 1}, {381, 8}, {1270, 8}});
    for (const auto& [takes, buses] : sizes)
        benchmark::RegisterBenchmark("similarityAnalysis", similarityAnalysis)
            ->Args({takes, buses})
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
}

// The error text is dropped; a null result is all the caller gets to see. The rate equals the
// sampleRate fullSweep puts in its settings.
std::unique_ptr<juce::AudioPluginInstance> loadInstrument()
{
    juce::String error;
    return kovani::test::createTestInstrument({}, 48000.0, 512, error);
}

// Times are in seconds. captures stays 0 until a sweep has finished, and main prints the sweep
// line only when it is above 0.
struct SweepFigure
{
    double total = 0.0, filing = 0.0, analysis = 0.0;
    int captures = 0, retained = 0;
    juce::String error;
} sweepFigure;

void fullSweep(benchmark::State& state)
{
    juce::AudioDeviceManager devices; // no device: the session renders only
    HostedPluginSession session(devices);
    auto instance = loadInstrument();
    if (instance == nullptr || session.hostPlugin(instance).isNotEmpty())
    {
        state.SkipWithError("could not host the test instrument");
        return;
    }
    AutomaticSamplingSettings settings;
    settings.sampleRate = 48000.0;
    // The default run sweeps one pass; the long run the full three (381 captures).
    settings.passes = longRun() ? 3 : 1;
    settings.controllerValue = 64;
    settings.noteLengthSeconds = 0.05;
    settings.maximumCaptureSeconds = 2.0;
    settings.minimumTailCaptureSeconds = 0.05;
    // createTempFile only picks an unused name, so the folder has to be made; each iteration then
    // files into a randomly named child of it.
    const auto parent = juce::File::createTempFile("sweep-bench");
    parent.createDirectory();
    for (auto _ : state)
    {
        const auto destination = parent.getChildFile(juce::String(juce::Random::getSystemRandom().nextInt64()));
        double filing = 0.0;
        // Both start at the same zero point, so the analysis time comes out as 0 if the progress
        // callback never reports.
        Clock::time_point analysisStart{}, analysisEnd{};
        auto sampler = std::make_shared<AutomaticPluginSampler>(
            destination, PluginOutputMapping{},
            [&](std::size_t done, std::size_t total)
            {
                if (done == 0)
                    analysisStart = Clock::now();
                if (done == total)
                    analysisEnd = Clock::now();
            },
            settings);
        HostedPluginSession::CaptureBatchCallbacks callbacks;
        callbacks.onItem = [&](unsigned long index, CaptureResult&& result)
        {
            const auto start = Clock::now();
            sampler->addCaptureResult(index, std::move(result));
            filing += std::chrono::duration<double>(Clock::now() - start).count();
        };
        // The callbacks hold references to this flag and the other locals, so the iteration must
        // not end before onComplete has run.
        bool done = false;
        callbacks.onComplete = [&](juce::String error, bool)
        {
            sweepFigure.error = error;
            done = true;
        };
        const auto start = Clock::now();
        if (!session.captureBatch(createVelocitySweepRequests(settings, {}), callbacks))
        {
            state.SkipWithError("the batch was refused");
            return;
        }
        // Dispatches messages for about 1 ms per turn. The flag is a plain bool, so this loop
        // relies on onComplete arriving on this same thread.
        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        // Called once all items are in and before the total is read, so its time is part of the
        // total.
        const auto result = sampler->finish();
        sweepFigure.total = std::chrono::duration<double>(Clock::now() - start).count();
        sweepFigure.analysis = std::chrono::duration<double>(analysisEnd - analysisStart).count();
        // addCaptureResult's time is taken to include the analysis, which must come off to avoid
        // counting it twice. With 1.5 s measured in the calls and 1.0 s of analysis, filing is 0.5
        // s; of a 4 s total, main then reports 2.5 s as rendering.
        sweepFigure.filing = filing - sweepFigure.analysis;
        sweepFigure.captures = static_cast<int>(result.captureVelocities.size());
        sweepFigure.retained = static_cast<int>(result.retainedCaptureIndices.size());
    }
    parent.deleteRecursively();
}
BENCHMARK(fullSweep)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Creates the message manager whose loop fullSweep runs, so it must come before the benchmarks
    // and live until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    // These depend on the environment and so are registered at run time, which has to happen
    // before RunSpecifiedBenchmarks.
    registerAnalysisBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (fftMicroseconds > 0.0)
        std::printf("\nFFT, 2^15 real points forward: %.1f us (JUCE's fallback engine measured 2700 us; "
                    "ratio fallback/this %.1fx; FFTW expected well under 1000 us)\n",
                    fftMicroseconds, fftMicroseconds > 0.0 ? 2700.0 / fftMicroseconds : 0.0);
    std::printf("Similarity analysis (0.25 s window, 5 ms lag, 44.1 kHz, 3 passes per velocity):\n");
    for (const auto& f : analysisFigures)
    {
        const auto pairs = f.result.comparedPairCount + f.result.durationSkippedPairCount;
        std::printf("  %4d takes x %d bus%s: %s, %9.0f pairs/s, compared %zu, skipped %zu, forward FFTs %zu, "
                    "inverse FFTs %zu, cache hits %zu, verified %zu, groups %zu\n",
                    f.takes, f.buses, f.buses == 1 ? " " : "es", kovani::bench::describe(f.spread, 1.0, "s", 3).c_str(),
                    static_cast<double>(pairs) / f.seconds, f.result.comparedPairCount,
                    f.result.durationSkippedPairCount, f.statistics.forwardTransforms, f.statistics.inverseTransforms,
                    f.statistics.spectrumCacheHits, f.statistics.verifiedCandidates, f.result.groups.size());
        // The goal applies to this one size; a median of 2.5 s prints "met" and 0.50.
        if (f.takes == 381 && f.buses == 1)
            std::printf("    goal: 381 takes x 1 bus under 5 s on one core -> %s (%.2f of the goal)\n",
                        f.seconds < 5.0 ? "met" : "missed", f.seconds / 5.0);
    }
    if (sweepFigure.captures > 0)
        std::printf("Sweep of the test instrument, %d captures (%d retained): total %.2f s = rendering "
                    "%.2f s + filing %.2f s + analysis %.2f s\n",
                    sweepFigure.captures, sweepFigure.retained, sweepFigure.total,
                    sweepFigure.total - sweepFigure.filing - sweepFigure.analysis, sweepFigure.filing,
                    sweepFigure.analysis);
    // Stands apart from the captures test, so an error shows even when the sweep yielded nothing.
    if (sweepFigure.error.isNotEmpty())
        std::printf("  sweep error: %s\n", sweepFigure.error.toRawUTF8());
    std::printf("%s\n", kovani::bench::loadText().c_str());
    return 0;
}
