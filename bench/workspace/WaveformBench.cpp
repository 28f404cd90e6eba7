// The waveform row on a 10-minute stereo 48 kHz track with 1,000 cuts: peak pyramid
// build (the first of a load, and a rebuild) taking turns with one pass that finds the
// largest magnitude of the same samples,
// paint of a 1920-pixel row warm and after a zoom, a workspace of 8 rows, the
// calculated hits after a threshold change and the marker rebuild.
#include <cmath>
#include <iostream>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "WorkspaceBench.h"
#include "workspace/WaveformComponent.h"

namespace
{
using namespace workspacebench;

constexpr double rate = 48000.0;
// 28,800,000 samples per channel, so a pass over both channels reads 57,600,000.
constexpr int length = static_cast<int>(600 * rate);
constexpr int cutCount = 1000;
constexpr int rowWidth = 1920;
constexpr int rowHeight = 120;

// Made once by makeTrack and then used by every benchmark and by the floor, so makeTrack has to
// run before any of them.
std::shared_ptr<DrumImporter::TrackList> tracks;
std::shared_ptr<std::vector<DrumImporter::Stat>> groups;

std::map<std::string, std::vector<double>> results; // seconds of every run
// Build and floor times in pairs, kept apart for new and for reused renderers, and printed by main
// after the run.
kovani::bench::Turns firstBuilds;
kovani::bench::Turns rebuilds;

// Decaying noise bursts at every cut, at one of twenty levels.
void makeTrack()
{
    auto track = std::make_shared<Track>(0);
    track->sampleRate = rate;
    track->numSamples = length;
    track->audio = std::make_shared<juce::AudioBuffer<float>>(2, length);
    track->audio->clear();
    juce::Random random(1);
    // 28,800 samples from one cut to the next; each burst fills 28,600 of them, with 100 silent
    // samples on either side.
    const int spacing = length / cutCount;
    groups = std::make_shared<std::vector<DrumImporter::Stat>>(4);
    // The ranges meet without gaps: -30 to -18, -18 to -12, -12 to -6 and -6 to 0 dB. The lowest
    // is wider so that it takes in the quietest bursts at -28.5 dB.
    for (int g = 0; g < 4; ++g)
        (*groups)[g].minDb = g == 0 ? -30.0f : -6.0f * (4 - g), (*groups)[g].maxDb = -6.0f * (3 - g);
    for (int i = 0; i < cutCount; ++i)
    {
        const int start = i * spacing + 100;
        const float peak = std::pow(10.0f, -static_cast<float>(i % 20) * 1.5f / 20.0f);
        for (int c = 0; c < 2; ++c)
        {
            float* samples = track->audio->getWritePointer(c);
            for (int j = 0; j < spacing - 200; ++j)
                samples[start + j] = peak * std::pow(0.5f, j / 2400.0f) * (random.nextFloat() * 2.0f - 1.0f);
        }
        auto chop = std::make_shared<Track::Chop>();
        chop->start = start;
        chop->end = start + spacing / 2;
        chop->length = spacing / 2;
        chop->db = 20.0 * std::log10(peak);
        // Every seventh chop, starting with the first, is inactive: 143 of the 1,000. Rows
        // therefore have both kinds to draw.
        chop->active = i % 7 != 0;
        (*track->chops)[start] = chop;
        // Six dB to a group, counted from the loudest: -13.5 dB gives 3 - 2 = 1. Anything below
        // -24 dB would go negative and is held at group 0. Inactive chops are listed as members
        // too.
        const int group = std::clamp(3 - static_cast<int>(-chop->db / 6.0), 0, 3);
        (*groups)[static_cast<std::size_t>(group)].members.push_back(start);
    }
    tracks = std::make_shared<DrumImporter::TrackList>();
    tracks->push_back(track);
}

// A row showing the whole track (zoomSteps 0), or 1 / 2^zoomSteps of it.
std::unique_ptr<WaveformComponent> makeRow(int zoomSteps = 0)
{
    auto row = std::make_unique<WaveformComponent>(0, false);
    // No timer callback should add work to the measured paints.
    row->stopTimer();
    row->setSize(rowWidth, rowHeight);
    // Hands over the tracks before the groups that refer to their chops by start position, and
    // zooms last, once there is a track to zoom into.
    row->tracksLoaded(tracks, length);
    row->samplesStatsUpdated(groups, tracks, {}, 0.02, 0.0);
    for (int i = 0; i < zoomSteps; ++i)
        row->zoomChanged(true);
    return row;
}

// Runs work per iteration, timing only it; keeps every run under name.
template <typename Work> void measure(benchmark::State& state, const std::string& name, Work&& work)
{
    // Assigns instead of appending, so if the library calls a benchmark again, its latest runs
    // replace the earlier ones.
    results[name] = everyRun(state, work);
}

// The floor of the pyramid: one pass that finds the largest magnitude of the samples.
void largestMagnitude()
{
    const auto& audio = *tracks->front()->audio;
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax(audio.getReadPointer(c), length);
        // Comparing the negated minimum with the maximum gives the largest absolute value without
        // taking it per sample.
        largest = std::max({largest, -range.getStart(), range.getEnd()});
    }
    benchmark::DoNotOptimize(largest);
}

// The same pass as a plain loop, in case the compiler does better than the library.
void BM_LargestMagnitudeLoop(benchmark::State& state)
{
    const auto& audio = *tracks->front()->audio;
    measure(state, "floorLoop",
            [&]
            {
                float largest = 0.0f;
                for (int c = 0; c < 2; ++c)
                {
                    const float* samples = audio.getReadPointer(c);
                    for (int i = 0; i < length; ++i)
                        largest = std::max(largest, std::abs(samples[i]));
                }
                // Without a use of the result, the compiler could remove the loop and the time
                // would mean nothing.
                benchmark::DoNotOptimize(largest);
            });
}

// A load builds the pyramid in a new renderer, as the user meets it; an edit rebuilds it
// in the renderer that has one. Each takes turns with the floor.
void BM_PeakPyramidFirstBuild(benchmark::State& state)
{
    firstBuilds = inTurns(
        state,
        [&]
        {
            // Created inside the timed work so that every run starts with no pyramid and has to
            // allocate one; destroying the renderer is timed as well.
            WaveformRenderer renderer;
            renderer.setBuffer(tracks->front()->audio, rate);
        },
        largestMagnitude);
}

void BM_PeakPyramidRebuild(benchmark::State& state)
{
    WaveformRenderer renderer;
    // Untimed, so that every measured call finds a pyramid already there. It gets the same buffer
    // each time, which leaves the build as the only work that varies from the first case.
    renderer.setBuffer(tracks->front()->audio, rate);
    rebuilds = inTurns(
        state, [&] { renderer.setBuffer(tracks->front()->audio, rate); }, largestMagnitude);
}

// Every marker of the whole track in view (1,000 in 1,920 pixels, overlapping),
// or an eighth of it (about 125 markers, 75 s).
constexpr int wholeTrack = 0;
constexpr int eighth = 3;

void paintWarm(benchmark::State& state, int zoomSteps, const std::string& name)
{
    auto row = makeRow(zoomSteps);
    juce::Image image(juce::Image::ARGB, rowWidth, rowHeight, true);
    // Takes the cost of the first paint out of the measured runs.
    paintInto(image, *row);
    measure(state, name, [&] { paintInto(image, *row); });
}

void BM_PaintWarm(benchmark::State& state)
{
    paintWarm(state, wholeTrack, "warm");
}

void BM_PaintWarmEighth(benchmark::State& state)
{
    paintWarm(state, eighth, "warmEighth");
}

void BM_PaintAfterZoom(benchmark::State& state)
{
    auto row = makeRow(eighth);
    juce::Image image(juce::Image::ARGB, rowWidth, rowHeight, true);
    paintInto(image, *row);
    bool in = true;
    measure(state, "zoom",
            [&]
            {
                // Starting from an eighth, the runs alternate between a sixteenth and an eighth of
                // the track, so every paint follows a real change of view. The time covers the
                // zoom as well as the paint.
                row->zoomChanged(in);
                in = !in;
                paintInto(image, *row);
            });
}

void paintEightRows(benchmark::State& state, int zoomSteps, const std::string& name)
{
    // Declared before the rows, so it is destroyed after them; addAndMakeVisible leaves their
    // ownership with the vector.
    juce::Component workspace;
    workspace.setSize(rowWidth, 8 * rowHeight);
    std::vector<std::unique_ptr<WaveformComponent>> rows;
    for (int i = 0; i < 8; ++i)
    {
        rows.push_back(makeRow(zoomSteps));
        // Stacked without gaps: row 3 starts at 360, and the eighth ends at 960, the height of the
        // workspace.
        rows.back()->setTopLeftPosition(0, i * rowHeight);
        workspace.addAndMakeVisible(*rows.back());
    }
    juce::Image image(juce::Image::ARGB, rowWidth, 8 * rowHeight, true);
    paintInto(image, workspace);
    measure(state, name, [&] { paintInto(image, workspace); });
}

void BM_PaintEightRows(benchmark::State& state)
{
    paintEightRows(state, wholeTrack, "eight");
}

void BM_PaintEightRowsEighth(benchmark::State& state)
{
    paintEightRows(state, eighth, "eightEighth");
}

void BM_CalculatedHitsAfterThresholdChange(benchmark::State& state)
{
    CalculatedHits hits;
    hits.setBuffer(tracks->front()->audio, rate);
    // A single run, timed before the threshold is ever changed here, so that the first detection
    // can be reported apart from the updates.
    results["hitsFirst"] = {timed([&] { hits.update(); })};
    bool high = true;
    measure(state, "hits",
            [&]
            {
                // Switches between -40 and -50 dB so that each update faces another threshold than
                // the previous one. It is set through a free function and not on hits, and it is
                // not put back afterwards.
                setHitDetectThresholdDb(high ? -40.0f : -50.0f);
                high = !high;
                hits.update();
            });
    // The number of hits at whichever threshold the last run used.
    state.counters["hits"] = static_cast<double>(hits.hits.size());
}

void BM_MarkerRebuild(benchmark::State& state)
{
    auto row = makeRow();
    // Times the rebuild alone, without a paint, on a row that shows the whole track.
    measure(state, "markers", [&] { row->rebuildMarkers(); });
    state.counters["markers"] = static_cast<double>(row->markers.size());
}

std::string ms(const std::string& name)
{
    return kovani::bench::describe(kovani::bench::spreadOf(results[name]));
}
} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    constexpr const char* freshProcessSwitch = "--first-build-of-process";
    // This program starts itself again with the switch and one more argument. Such a child
    // measures a single pair and returns here, before it would set up JUCE, start further
    // processes or run the benchmarks.
    if (argc == 3 && std::string_view(argv[1]) == freshProcessSwitch)
    {
        // Made as an import makes a track: the first build follows in memory the
        // process never touched.
        makeTrack();
        return kovani::bench::reportFreshProcessPair(
            argv[2],
            []
            {
                return kovani::bench::secondsOf(
                    []
                    {
                        WaveformRenderer renderer;
                        renderer.setBuffer(tracks->front()->audio, rate);
                    });
            },
            [] { return kovani::bench::secondsOf(largestMagnitude); });
    }
    // Runs before makeTrack, while this process does not yet hold its own 230 MB of samples; each
    // child makes a track for itself.
    const auto firstOfProcess =
        kovani::bench::takeTurnsInNewProcesses(kovani::bench::roundsWanted(9), freshProcessSwitch);
    makeTrack();
    juce::ScopedJuceInitialiser_GUI juce;
    std::cout << fmt::format("track: 2 channels x 600 s at {:.0f} Hz, {} cuts; row {}x{}\n", rate, cutCount, rowWidth,
                             rowHeight);

    // The first builds lead the list, and nothing before them in this process builds a pyramid, so
    // the first entry of firstBuilds really is the first of this process. The results printed
    // below are all filled here, apart from firstOfProcess.
    run(argc, argv,
        {{"PeakPyramidFirstBuild", BM_PeakPyramidFirstBuild, 10},
         {"PeakPyramidRebuild", BM_PeakPyramidRebuild, 10},
         {"LargestMagnitudeLoop", BM_LargestMagnitudeLoop, 10},
         {"PaintWarm", BM_PaintWarm, 200},
         {"PaintWarmEighth", BM_PaintWarmEighth, 200},
         {"PaintAfterZoom", BM_PaintAfterZoom, 40},
         {"PaintEightRows", BM_PaintEightRows, 50},
         {"PaintEightRowsEighth", BM_PaintEightRowsEighth, 50},
         {"CalculatedHitsAfterThresholdChange", BM_CalculatedHitsAfterThresholdChange, 20},
         {"MarkerRebuild", BM_MarkerRebuild, 20}});

    std::cout << kovani::bench::compare("peak pyramid, first build of a load (a new renderer)", firstBuilds,
                                        "one pass finding the largest magnitude", "1.5 or less")
              << fmt::format("; the first of this process {:.1f} ms", firstBuilds.project.front() * 1e3) << "\n";
    std::cout << kovani::bench::compare("peak pyramid, the first build of a process (each pair in a new process)",
                                        firstOfProcess, "the same pass in that process", "1.5 or less")
              << "\n";
    std::cout << kovani::bench::compare("peak pyramid, rebuild", rebuilds, "the same pass", "1.5 or less") << "\n";
    std::cout << "the same pass as a plain loop: " << ms("floorLoop") << "\n";
    std::cout << fmt::format("paint of one row, warm (goal well under 2 ms): {} showing an eighth of the track, "
                             "{} showing all 1,000 markers\n",
                             ms("warmEighth"), ms("warm"));
    std::cout << fmt::format("paint of one row after a zoom step: {} (goal 16 ms)\n", ms("zoom"));
    std::cout << fmt::format("paint of 8 rows, warm (goal 16.7 ms): {} showing an eighth, {} showing "
                             "everything\n",
                             ms("eightEighth"), ms("eight"));
    // hitsFirst holds one run, so its spread is that single value.
    std::cout << fmt::format("calculated hits after a threshold change: {} (goal 50 ms); first detection "
                             "after loading {}\n",
                             ms("hits"), ms("hitsFirst"));
    std::cout << fmt::format("marker rebuild, {} chops: {} (goal 10 ms)\n", cutCount, ms("markers"));
    std::cout << kovani::bench::loadText() << "\n";
    // Called once all results are printed, as the last step of the benchmark library.
    benchmark::Shutdown();
    return 0;
}
