// readJsonDocument + jsonToString on a 5 MB sound-project-like file, against a
// bare RapidJSON parse and pretty write of the same bytes (the floor).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Turns.h"
#include "common/Json.h"

namespace
{
// Tracks with audio file names, cut lists and per-hit levels, as a large sound project has.
std::string makeSoundProjectText(std::size_t targetBytes)
{
    // The fixed seed gives every run of the same build the same text, so figures from separate
    // runs measure the same input.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> level(-60.0, 0.0);
    std::string text = "{\n    \"name\": \"Benchmark Kit\",\n    \"fileExportType\": \"wav24bit\",\n"
                       "    \"silenceDb\": -85.0,\n    \"separationDb\": 2.0,\n    \"tracks\": [\n";
    int track = 0;
    // The size is tested only between tracks, so the text ends with a complete track and
    // overshoots the target by less than one track.
    while (text.size() < targetBytes)
    {
        if (track > 0)
            text += ",\n";
        text += fmt::format("        {{\"name\": \"track {}\", \"mixerInput\": \"kick-in\", \"pregain\": 0.0, "
                            "\"audioFiles\": [\"Recordings/take-{}.wav\"], \"cuts\": [",
                            track, track);
        // Cuts start 24000 apart and last 20000, so they never overlap: cut 3 becomes [72000,
        // 92000, level]. The first cut goes without the separator to keep the JSON valid.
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
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~Fixture() { std::filesystem::remove(path); }
};

Fixture& fixture()
{
    // Built on the first call and destroyed at program exit, which is when the temporary file is
    // removed.
    static Fixture instance;
    return instance;
}

std::size_t readAndWriteWithHelpers()
{
    const auto document = readJsonDocument(fixture().path);
    const auto text = jsonToString(*document);
    benchmark::DoNotOptimize(text.data());
    return text.size();
}

void readAndWriteBareRapidJson()
{
    // The file is read again on every call, because the helpers' side also starts from the path.
    std::ifstream stream(fixture().path, std::ios::binary);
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
} // namespace

int main()
{
    // This untimed call also builds the fixture, so generating and writing the input stays out of
    // the first timed turn.
    const auto outputBytes = readAndWriteWithHelpers();
    // The helpers and the bare parse + write take turns.
    const auto turns = kovani::bench::takeTimedTurns(
        21, [] { readAndWriteWithHelpers(); }, readAndWriteBareRapidJson);
    // Sizes are in units of 1e6 bytes, so the 5 * 1024 * 1024 target shows as about 5.2 MB.
    std::printf(
        "input %.1f MB, output %.1f MB\n%s\n", static_cast<double>(fixture().bytes.size()) / 1e6,
        static_cast<double>(outputBytes) / 1e6,
        kovani::bench::compare("readJsonDocument + jsonToString", turns, "bare RapidJSON parse + write", "reported")
            .c_str());
    return 0;
}
