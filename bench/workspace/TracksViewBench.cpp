// The whole chopping workspace at 1920×1080: loading a sound of 16 tracks of 5
// minutes (rows built, markers laid out, first paint) above the model's own load,
// a warm repaint with 8 rows, and one step of a chart boundary drag that recolours
// every marker of 16 rows × 1,000 chops. Each is printed beside its floor.
#include <cmath>
#include <iostream>
#include <map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "WorkspaceBench.h"
#include "sound/DrumImporter.h"
#include "sound/FatSamplesPlayer.h"
#include "workspace/TracksViewComponent.h"

namespace
{
using namespace workspacebench;

constexpr double rate = 48000.0;
// 14,400,000 samples per channel.
constexpr int length = static_cast<int>(300 * rate);
constexpr int cutCount = 1000;
constexpr int width = 1920;
constexpr int height = 1056; // below the menu bar of a 1080-pixel window

// Keyed by the name each repaint benchmark passes; main looks the runs up by the same names once
// all benchmarks are done.
std::map<std::string, std::vector<double>> results; // seconds of every run
// The load benchmark appends one project time and one floor time per iteration, so the two lists
// stay equally long.
kovani::bench::Turns loads;
kovani::bench::Turns drags;

// The sound as the model leaves it after loading: 16 tracks of decaying bursts at
// 1,000 cuts (one buffer shared by the tracks, so the benchmark fits in memory),
// grouped into four levels.
std::shared_ptr<DrumImporter> makeSound(int trackCount)
{
    auto sound = std::make_shared<DrumImporter>(false);
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, length);
    audio->clear();
    juce::Random random(1);
    // 14,400 samples from one cut to the next. A burst starts 100 samples into its slot and lasts
    // 14,200, which leaves 100 silent samples at its end and keeps the last burst inside the
    // buffer.
    const int spacing = length / cutCount;
    auto chops = std::make_shared<Track::ChopMap>();
    auto stats = std::make_shared<std::vector<DrumImporter::Stat>>(4);
    // Upper edges of -18, -12, -6 and 0 dB, from the quietest group to the loudest.
    for (int g = 0; g < 4; ++g)
        (*stats)[static_cast<std::size_t>(g)].maxDb = -6.0f * static_cast<float>(3 - g);
    for (int i = 0; i < cutCount; ++i)
    {
        const int start = i * spacing + 100;
        // Steps down by 1.5 dB per cut and starts again every twenty: cut 0 peaks at 0 dB, cut 19
        // at -28.5 dB, cut 20 at 0 dB again.
        const float peak = std::pow(10.0f, -static_cast<float>(i % 20) * 1.5f / 20.0f);
        for (int c = 0; c < 2; ++c)
        {
            float* samples = audio->getWritePointer(c);
            // Noise between -1 and 1 whose envelope halves every 2,400 samples, 50 ms at this
            // rate.
            for (int j = 0; j < spacing - 200; ++j)
                samples[start + j] =
                    peak * std::pow(0.5f, static_cast<float>(j) / 2400.0f) * (random.nextFloat() * 2.0f - 1.0f);
        }
        auto chop = std::make_shared<Track::Chop>();
        chop->start = start;
        chop->end = start + spacing / 2;
        chop->length = spacing / 2;
        chop->db = 20.0 * std::log10(peak);
        (*chops)[start] = chop;
        // Groups are 6 dB wide, counted down from the loudest. A chop at -7.5 dB gives 3 - 1 = 2;
        // one at -28.5 dB gives 3 - 4 = -1, which the clamp puts in group 0 with the other quiet
        // ones.
        const int group = std::clamp(3 - static_cast<int>(-chop->db / 6.0), 0, 3);
        auto& stat = (*stats)[static_cast<std::size_t>(group)];
        stat.members.push_back(start);
        // Counted along with the member because every chop here takes part.
        ++stat.activeMembers;
    }
    sound->tracks = std::make_shared<DrumImporter::TrackList>();
    for (int t = 0; t < trackCount; ++t)
    {
        auto track = std::make_shared<Track>(static_cast<std::size_t>(t));
        track->name = fmt::format("mic {}", t + 1);
        track->sampleRate = rate;
        track->numSamples = length;
        // All tracks hold the same audio and the same chop map, so a change made through one would
        // show in all of them.
        track->audio = audio;
        track->chops = chops;
        sound->tracks->push_back(track);
    }
    sound->maxTrackLength = length;
    sound->samplesStats = stats;
    return sound;
}

// Seconds of each phase of every load, in the order they run.
const std::vector<std::string> loadPhases{"rows", "tracksLoaded", "samplesStatsUpdated and infoUpdated", "first paint"};
// Keyed by the texts of loadPhases, which main uses again to print them in running order.
std::map<std::string, std::vector<double>> phaseRuns;

// Gives a view of full size attached to the sound but still without rows; loadInto adds those. Its
// timer is stopped so that no periodic work falls into a timed section.
std::unique_ptr<TracksViewComponent> makeView(const std::shared_ptr<DrumImporter>& sound)
{
    auto view = std::make_unique<TracksViewComponent>();
    view->stopTimer();
    view->previewPlayer = std::make_shared<FatSamplesPlayer>();
    view->setSize(width, height);
    view->setImporter(sound);
    return view;
}

// Rows for every track, the sound's posted notifications as they arrive, and the first
// paint; each phase is timed when phases is given.
void loadInto(TracksViewComponent& view, DrumImporter& sound, juce::Image& image,
              std::map<std::string, std::vector<double>>* phases = nullptr)
{
    // One entry per phase, pushed in the order of loadPhases. The two are matched by index at the
    // end, so a phase added or moved here has to be added or moved there too.
    std::vector<double> seconds;
    seconds.push_back(timed(
        [&]
        {
            for (std::size_t t = 0; t < sound.tracks->size(); ++t)
                view.addTrack(static_cast<int>(t), false);
        }));
    // The listeners are called directly instead of through a posted message, so their work falls
    // inside this phase's time.
    seconds.push_back(timed(
        [&] {
            sound.listeners.call([&](DrumImporter::Listener& l)
                                 { l.tracksLoaded(sound.tracks, sound.maxTrackLength); });
        }));
    seconds.push_back(timed(
        [&]
        {
            sound.listeners.call([&](DrumImporter::Listener& l)
                                 { l.samplesStatsUpdated(sound.samplesStats, sound.tracks, {}, 0.02, 0.0); });
            sound.listeners.call([&](DrumImporter::Listener& l) { l.infoUpdated(&sound); });
        }));
    // Done between two phases, so it is not timed; from here on the rows do no timer work during
    // paints.
    for (auto& row : view.trackComponents)
        row->waveform.stopTimer();
    seconds.push_back(timed([&] { paintInto(image, view); }));
    if (phases != nullptr)
        for (std::size_t i = 0; i < loadPhases.size(); ++i)
            (*phases)[loadPhases[i]].push_back(seconds[i]);
}

// Floor of the load: one pass over every sample of the 16 tracks.
void largestMagnitude(const DrumImporter& sound)
{
    // The larger of the negated minimum and the maximum is the magnitude: a range of -0.8 to 0.5
    // gives 0.8. Because the tracks share one buffer, 16 tracks mean 16 passes over the same
    // memory, 460,800,000 samples read in total.
    float largest = 0.0f;
    for (const auto& track : *sound.tracks)
        for (int c = 0; c < 2; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax(track->audio->getReadPointer(c), length);
            largest = std::max({largest, -range.getStart(), range.getEnd()});
        }
    // The result is otherwise unused, and the compiler could then drop the whole pass.
    benchmark::DoNotOptimize(largest);
}

// Each load builds a new view, as opening a sound does; the load and its floor take turns.
void BM_LoadSixteenTracks(benchmark::State& state)
{
    auto sound = makeSound(16);
    juce::Image image(juce::Image::ARGB, width, height, true);
    int pair = 0;
    for (auto _ : state)
    {
        // Odd pairs run the floor first and even pairs the load first, so the order is load,
        // floor, floor, load, load, floor. Neither side always profits from what the other leaves
        // in the caches.
        if (pair % 2 == 1)
            loads.floor.push_back(timed([&] { largestMagnitude(*sound); }));
        // Building the empty view is left out of the time; only loadInto counts.
        auto view = makeView(sound);
        const double seconds = timed([&] { loadInto(*view, *sound, image, &phaseRuns); });
        state.SetIterationTime(seconds);
        loads.project.push_back(seconds);
        // The sound outlives each view in this loop, so the view is detached before it is
        // destroyed.
        view->setImporter(nullptr);
        if (pair++ % 2 == 0)
            loads.floor.push_back(timed([&] { largestMagnitude(*sound); }));
    }
}

// zoomSteps 0 shows every marker of the track (1,000 in 1,680 pixels, overlapping);
// 3 shows an eighth of it.
void repaintEightRows(benchmark::State& state, int zoomSteps, const std::string& name)
{
    auto sound = makeSound(8);
    juce::Image image(juce::Image::ARGB, width, height, true);
    auto view = makeView(sound);
    loadInto(*view, *sound, image);
    for (int i = 0; i < zoomSteps; ++i)
        view->zoomHorizontally(true);
    // The first paint after the zoom is left out, since only warm repaints are wanted.
    paintInto(image, *view);
    results[name] = everyRun(state, [&] { paintInto(image, *view); });
    view->setImporter(nullptr);
}

void BM_RepaintEightRows(benchmark::State& state)
{
    repaintEightRows(state, 0, "repaint");
}

void BM_RepaintEightRowsEighth(benchmark::State& state)
{
    repaintEightRows(state, 3, "repaintEighth");
}

// Floor of a repaint: one opaque blit of a whole frame.
void BM_RepaintFloor(benchmark::State& state)
{
    juce::Image frame(juce::Image::ARGB, width, height, true);
    juce::Image target(juce::Image::ARGB, width, height, true);
    // Darkgrey is fully opaque, so the blit has no transparent pixels to mix.
    frame.clear(frame.getBounds(), juce::Colours::darkgrey);
    results["repaintFloor"] = everyRun(state,
                                       [&]
                                       {
                                           juce::Graphics g(target);
                                           g.drawImageAt(frame, 0, 0);
                                       });
}

// A left-button event at the given x and a fixed height, built without any real input. The
// mouse-down position is set to the same point, so the event reports no distance dragged; a
// handler has to work from the position itself.
juce::MouseEvent mouseAt(juce::Component& component, float x)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at(x, 150.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, at, now, 1, false);
}

// Floor of a drag step: the velocity of every marker, computed in a bare loop.
struct VelocityFloor
{
    std::vector<float> levels = std::vector<float>(16 * cutCount);
    std::vector<int> velocities = std::vector<int>(16 * cutCount);

    VelocityFloor()
    {
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = -1.5f * static_cast<float>(i % 20);
    }

    void operator()()
    {
        // Level to velocity is 127 x 10^(dB / 40), rounded: 0 dB gives 127, -12 dB gives 63.65 and
        // so 64, and -28.5 dB gives 25.
        for (std::size_t i = 0; i < levels.size(); ++i)
            velocities[i] =
                std::clamp(static_cast<int>(std::nearbyint(127.0f * std::pow(10.0f, levels[i] / 40.0f))), 0, 127);
        benchmark::DoNotOptimize(velocities.data());
    }
};

void BM_ChartBoundaryDrag(benchmark::State& state)
{
    auto sound = makeSound(16);
    juce::Image image(juce::Image::ARGB, width, height, true);
    auto view = makeView(sound);
    loadInto(*view, *sound, image);
    auto& chart = view->chart;
    // The pixel position of the boundary at the upper end of the second range. The press must land
    // there and come before the timed steps, which continue that one gesture.
    const float x = chart.xOf(ChartComponent::levelOf(chart.dbRanges[1].second));
    chart.mouseDown(mouseAt(chart, x));
    int step = 0;
    VelocityFloor floor;
    drags = inTurns(
        state,
        [&]
        {
            // Sweeps from 20 pixels left of the start to 19 right of it, then jumps back: step 0
            // is x - 20, step 39 is x + 19, step 40 is x - 20. Each step differs from the one
            // before, so no drag repeats a position.
            const float to = x + static_cast<float>((step++ % 40) - 20);
            chart.mouseDrag(mouseAt(chart, to));
        },
        floor);
    // Ends the gesture before the view is detached.
    chart.mouseUp(mouseAt(chart, x));
    // The tracks share their chops, so the first row's count times 16 stands for all rows.
    state.counters["markers"] = static_cast<double>(16 * view->trackComponents[0]->waveform.markers.size());
    view->setImporter(nullptr);
}

// Expects the benchmark of that name to have run; for another name the map would create an empty
// list.
std::string ms(const std::string& name)
{
    return kovani::bench::describe(kovani::bench::spreadOf(results[name]));
}
} // namespace

int main(int argc, char** argv)
{
    // Comes before any component or image is made and lasts until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    spdlog::set_level(spdlog::level::warn);
    std::cout << fmt::format("workspace {}x{}; tracks: 2 channels x 300 s at {:.0f} Hz, {} cuts\n", width, height, rate,
                             cutCount);

    // Fills loads, drags, results and phaseRuns, so all the printing that uses them follows. The
    // load stands first in the list, ahead of benchmarks that also build views.
    run(argc, argv,
        {{"LoadSixteenTracks", BM_LoadSixteenTracks, 15},
         {"RepaintFloor", BM_RepaintFloor, 50},
         {"RepaintEightRows", BM_RepaintEightRows, 50},
         {"RepaintEightRowsEighth", BM_RepaintEightRowsEighth, 50},
         {"ChartBoundaryDrag", BM_ChartBoundaryDrag, 50}});

    // The first load is shown separately because it meets a process that has not loaded anything
    // yet, which the median hides. Taking front() needs at least one load to have run.
    std::cout << kovani::bench::compare("load of 16 tracks x 5 min into the workspace (rows, markers, first paint), "
                                        "above the model's load",
                                        loads, "one pass over every sample", "under 200 ms at the median")
              << "; first load " << fmt::format("{:.1f} ms", loads.project.front() * 1e3) << "\n";
    std::cout << "  its phases:";
    for (const auto& phase : loadPhases)
        std::cout << fmt::format(" {} {};", phase, kovani::bench::describe(kovani::bench::spreadOf(phaseRuns[phase])));
    std::cout << "\n";
    // The arguments follow the sentence: an eighth of the tracks, then all markers, then the
    // floor.
    std::cout << fmt::format("repaint of the whole workspace with 8 rows, warm (goal 16 ms): {} showing an "
                             "eighth of the tracks, {} showing all 1,000 markers; floor, one full-frame blit: "
                             "{}\n",
                             ms("repaintEighth"), ms("repaint"), ms("repaintFloor"));
    std::cout << kovani::bench::compare(
                     fmt::format("chart boundary drag step, recolouring 16 rows x {} chops", cutCount), drags,
                     "the velocities in a bare loop", "under 16 ms at the median", 1e3, "ms", 3)
              << "\n";
    std::cout << kovani::bench::loadText() << "\n";
    benchmark::Shutdown();
    return 0;
}
