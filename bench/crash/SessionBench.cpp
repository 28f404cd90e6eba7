// crash_bench [Google Benchmark flags]
// Hashes the application's own executable (or KOVANI_BENCH_EXECUTABLE) and times
// beginSession on it. The framework's SHA-256 runs once by default; set
// KOVANI_BENCH_LONG=1 for repeated runs of it.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

#include "Turns.h"
#include "studio/crash/SessionCollector.h"
#include "studio/crash/Sha256.h"

using namespace kovani::studio::crash;

namespace
{
juce::File executable()
{
    if (const char* path = std::getenv("KOVANI_BENCH_EXECUTABLE"))
        return juce::File(juce::String::fromUTF8(path));
    return juce::File(APP_EXECUTABLE_PATH);
}

bool longRun()
{
    // Only the variable's presence counts, so any value, even 0, selects the long run.
    return std::getenv("KOVANI_BENCH_LONG") != nullptr;
}

juce::File benchRoot()
{
    // BM_BeginSession and the summary in main share this directory, and each deletes it when its
    // sessions are done.
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kovani-crash-bench");
}

std::string ourDigest(Sha256::Engine engine)
{
    const auto digest = sha256OfFile(executable().getFullPathName().toStdString(), engine);
    // A failed hash becomes an empty string, so main can compare it like any other digest.
    return digest ? toLowerHex(*digest) : std::string();
}

std::string frameworkDigest()
{
    // JUCE puts spaces between the bytes; without them the text has the same form as the other two
    // digests.
    return juce::SHA256(executable()).toHexString().removeCharacters(" ").toStdString();
}

std::string toolDigest()
{
    const auto command = "sha256sum '" + executable().getFullPathName().toStdString() + "'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        std::array<char, 256> buffer{};
        // fgets returns at most 255 characters at a time, so a longer line arrives in pieces that
        // are joined here.
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr)
            output += buffer.data();
        ::pclose(pipe);
    }
    // sha256sum prints the digest before the file name, and 256 bits make 64 hex digits. If the
    // pipe did not open, the output is empty and so is the result.
    return output.substr(0, 64);
}

void setBytes(benchmark::State& state)
{
    // The total over all iterations, from which the library works out bytes per second. The cast
    // keeps the product in 64 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * executable().getSize());
}

void BM_BeginSession(benchmark::State& state)
{
    const auto root = benchRoot();
    for (auto _ : state)
    {
        // Construction is timed together with beginSession, and finishSession is not. The
        // collector's destructor runs after ResumeTiming, so it counts too.
        SessionCollector collector(root, executable());
        benchmark::DoNotOptimize(collector.beginSession("bench"));
        state.PauseTiming();
        collector.finishSession();
        state.ResumeTiming();
    }
    root.deleteRecursively();
}

void BM_HashOurs(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ourDigest(Sha256::Engine::automatic));
    setBytes(state);
}

void BM_HashOursPortable(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ourDigest(Sha256::Engine::portable));
    setBytes(state);
}

void BM_HashFramework(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(frameworkDigest());
    setBytes(state);
}

void BM_HashSha256sumTool(benchmark::State& state)
{
    // Each iteration starts a shell and the tool through popen, so the time includes process start
    // as well as hashing.
    for (auto _ : state)
        benchmark::DoNotOptimize(toolDigest());
    setBytes(state);
}

} // namespace

BENCHMARK(BM_BeginSession)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_HashOurs)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// A fixed count bounds the running time here, whereas MinTime above lets the library repeat until
// half a second has been measured.
BENCHMARK(BM_HashOursPortable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HashSha256sumTool)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HashFramework)->Unit(benchmark::kMillisecond)->Iterations(longRun() ? 5 : 1);

int main(int argc, char** argv)
{
    // Initialize takes the flags it knows out of argv, so whatever is left is reported as
    // unrecognised and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const auto file = executable();
    const double megabytes = double(file.getSize()) / 1e6;
    std::printf("executable: %s (%.1f MB), SHA instructions: %s\n", file.getFullPathName().toRawUTF8(), megabytes,
                Sha256::hasHardwareSupport() ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();

    // Summary against the 50 ms start-up goal and the tools the hash is compared with.
    const auto ours = ourDigest(Sha256::Engine::automatic);
    // These digests are taken outside the timed runs and serve only the comparison at the end and
    // the exit code.
    const auto framework = frameworkDigest();
    const auto tool = toolDigest();
    std::vector<double> sessions;
    // Unlike BM_BeginSession, each of these runs times the collector's whole life, finishSession
    // included.
    for (int run = 0; run < 9; ++run)
        sessions.push_back(kovani::bench::secondsOf(
            [&]
            {
                SessionCollector collector(benchRoot(), file);
                collector.beginSession("bench");
                collector.finishSession();
            }));
    // Our hash and sha256sum take turns; the framework's, far slower, is for reference.
    const auto hashes = kovani::bench::takeTimedTurns(
        5, [] { ourDigest(Sha256::Engine::automatic); }, [] { toolDigest(); });
    std::vector<double> frameworkRuns;
    for (int run = 0; run < (longRun() ? 3 : 1); ++run)
        frameworkRuns.push_back(kovani::bench::secondsOf([] { frameworkDigest(); }));
    benchRoot().deleteRecursively();

    const auto sessionSpread = kovani::bench::spreadOf(sessions);
    // The first callable given to takeTimedTurns is the project side, the second the floor, so the
    // floor here is sha256sum. Medians are in seconds and become milliseconds.
    const double oursMs = hashes.projectSpread().median * 1e3;
    const double toolMs = hashes.floorSpread().median * 1e3;
    const double frameworkMs = kovani::bench::spreadOf(frameworkRuns).median * 1e3;
    // The last figure is the share of the goal used: a median of 0.025 s is 25 ms, or 0.50 of the
    // budget.
    std::printf("\nbeginSession+finishSession: %s (goal 50 ms: %.2f of the budget)\n",
                kovani::bench::describe(sessionSpread).c_str(), sessionSpread.median * 1e3 / 50.0);
    std::printf("hash: %s\n",
                kovani::bench::compare("ours", hashes, "sha256sum", "as fast as sha256sum or faster").c_str());
    // Megabytes over milliseconds times 1000 gives MB/s: 100 MB in 200 ms is 500 MB/s.
    std::printf("hash at the median: ours %.0f MB/s, sha256sum %.0f MB/s, framework %.1f ms (%.0f MB/s)\n",
                megabytes / oursMs * 1000, megabytes / toolMs * 1000, frameworkMs, megabytes / frameworkMs * 1000);
    // Speed is the inverse of time, so our time is the divisor: 30 ms for the tool against 20 ms
    // for ours prints 1.50x.
    std::printf("ratio: ours is %.2fx the speed of sha256sum and %.1fx that of the framework\n", toolMs / oursMs,
                frameworkMs / oursMs);
    std::printf("digest %s: %s\n", ours.substr(0, 16).c_str(),
                ours == framework && ours == tool ? "same as the framework and sha256sum" : "DIFFERS");
    benchmark::Shutdown();
    // The exit code depends on the digests alone: a mismatch fails the run, while a missed speed
    // goal is only printed.
    return ours == framework && ours == tool ? 0 : 1;
}
