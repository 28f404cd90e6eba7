// readJsonDocument + jsonToString on a 5 MB sound-project-like file, against a
// bare RapidJSON parse and pretty write of the same bytes (the floor).
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/Json.h"

namespace
{
// Tracks with audio file names, cut lists and per-hit levels, as a large sound project has.
std::string makeSoundProjectText(std::size_t targetBytes)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> level(-60.0, 0.0);
    std::string text = "{\n    \"name\": \"Benchmark Kit\",\n    \"fileExportType\": \"wav24bit\",\n"
                       "    \"silenceDb\": -85.0,\n    \"separationDb\": 2.0,\n    \"tracks\": [\n";
    int track = 0;
    while (text.size() < targetBytes)
    {
        if (track > 0)
            text += ",\n";
        text += fmt::format("        {{\"name\": \"track {}\", \"mixerInput\": \"kick-in\", \"pregain\": 0.0, "
                            "\"audioFiles\": [\"Recordings/take-{}.wav\"], \"cuts\": [",
                            track, track);
        for (int cut = 0; cut < 2000; ++cut)
            text += fmt::format("{}[{}, {}, {:.3f}]", cut == 0 ? "" : ", ", cut * 24000, cut * 24000 + 20000,
                                level(random));
        text += "]}";
        ++track;
    }
    return text + "\n    ]\n}\n";
}

struct Fixture
{
    std::filesystem::path path;
    std::string bytes;

    Fixture()
    {
        bytes = makeSoundProjectText(5 * 1024 * 1024);
        path = std::filesystem::temp_directory_path() / "kovani-json-bench.k-studio";
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~Fixture() { std::filesystem::remove(path); }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void readAndWriteWithHelpers(benchmark::State& state)
{
    const auto& f = fixture();
    std::size_t outputSize = 0;
    for (auto _ : state)
    {
        const auto document = readJsonDocument(f.path);
        const auto text = jsonToString(*document);
        outputSize = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
    state.counters["output_bytes"] = static_cast<double>(outputSize);
}

void readAndWriteBareRapidJson(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state)
    {
        std::ifstream stream(f.path, std::ios::binary);
        std::stringstream contents;
        contents << stream.rdbuf();
        const auto text = contents.str();
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 4);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

BENCHMARK(readAndWriteWithHelpers)->Unit(benchmark::kMillisecond);
BENCHMARK(readAndWriteBareRapidJson)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of the helpers to the floor.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto helpers = reporter.times.find("readAndWriteWithHelpers");
    const auto bare = reporter.times.find("readAndWriteBareRapidJson");
    if (helpers != reporter.times.end() && bare != reporter.times.end())
        std::printf("input %.1f MB; readJsonDocument+jsonToString / bare RapidJSON parse+write: %.2fx\n",
                    static_cast<double>(fixture().bytes.size()) / 1e6, helpers->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
