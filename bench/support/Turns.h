#pragma once

// How every benchmark reports: runs of the project's side and of its floor taken in
// turns (the side going first changing from pair to pair, since the first of a pair
// tends to run faster), each side's median and range, and the machine's load beside
// them. The fastest run alone is never the headline: a loaded machine only adds
// time, but a user meets the median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovani::bench
{
struct Spread
{
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
    std::size_t runs = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    spread.runs = values.size();
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    spread.median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

// The number of rounds KOVANI_BENCH_ROUNDS asks for, or the benchmark's own default.
inline int roundsWanted(int fallback)
{
    const char* text = std::getenv("KOVANI_BENCH_ROUNDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The one-minute load average, or -1 where the system does not say.
inline double loadAverage()
{
    double load[1] = {-1.0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

inline std::string loadText()
{
    return fmt::format("load average {:.2f}", loadAverage());
}

// "12.30 ms (median of 5, 11.02-14.21)"; scale turns seconds into the unit.
inline std::string describe(const Spread& spread, double scale = 1e3, const char* unit = "ms", int decimals = 2)
{
    return fmt::format("{:.{}f} {} (median of {}, {:.{}f}-{:.{}f})", spread.median * scale, decimals, unit, spread.runs,
                       spread.low * scale, decimals, spread.high * scale, decimals);
}

inline double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of every run of each side.
struct Turns
{
    std::vector<double> project;
    std::vector<double> floor;

    Spread projectSpread() const { return spreadOf(project); }
    Spread floorSpread() const { return spreadOf(floor); }
    // The ratio of each pair, project over floor.
    Spread pairRatios() const
    {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(project.size(), floor.size()); ++i)
            if (floor[i] > 0.0)
                ratios.push_back(project[i] / floor[i]);
        return spreadOf(ratios);
    }
};

// Runs each side `pairs` times in turns; each returns the seconds it measured itself,
// so that its own set-up stays out of the figure.
inline Turns takeTurns(int pairs, const std::function<double()>& project, const std::function<double()>& floor)
{
    Turns turns;
    for (int pair = 0; pair < pairs; ++pair)
    {
        if (pair % 2 == 1)
            turns.floor.push_back(floor());
        turns.project.push_back(project());
        if (pair % 2 == 0)
            turns.floor.push_back(floor());
    }
    return turns;
}

// The same for work that times nothing itself.
inline Turns takeTimedTurns(int pairs, const std::function<void()>& project, const std::function<void()>& floor)
{
    return takeTurns(
        pairs, [&] { return secondsOf(project); }, [&] { return secondsOf(floor); });
}

// The same, each pair in a new process of its own: work a user meets once per
// process (memory the process never touched before) measured as often as wanted.
// The benchmark's own executable runs again as `<self> <switchName> <pair>`; that
// run calls reportFreshProcessPair, which measures both sides in the pair's order and
// prints their seconds. A run that fails to report leaves its pair out.
inline Turns takeTurnsInNewProcesses(int pairs, const char* switchName)
{
    Turns turns;
    for (int pair = 0; pair < pairs; ++pair)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            break;
        const std::string pairText = std::to_string(pair);
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::dup2(channel[1], STDOUT_FILENO);
            ::close(channel[0]);
            ::close(channel[1]);
            char* const arguments[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(switchName),
                                       const_cast<char*>(pairText.c_str()), nullptr};
            ::execv("/proc/self/exe", arguments);
            std::_Exit(127);
        }
        ::close(channel[1]);
        std::string output;
        char buffer[256];
        for (ssize_t got; child > 0 && (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(got));
        ::close(channel[0]);
        int status = 1;
        if (child > 0)
            ::waitpid(child, &status, 0);
        double project = 0.0;
        double floor = 0.0;
        if (status == 0 && std::sscanf(output.c_str(), "%lf %lf", &project, &floor) == 2)
        {
            turns.project.push_back(project);
            turns.floor.push_back(floor);
        }
    }
    return turns;
}

// The new process's side of takeTurnsInNewProcesses.
inline int reportFreshProcessPair(const char* pairText, const std::function<double()>& project,
                                  const std::function<double()>& floor)
{
    const bool floorFirst = std::atoi(pairText) % 2 == 1;
    double floorSeconds = floorFirst ? floor() : 0.0;
    const double projectSeconds = project();
    if (!floorFirst)
        floorSeconds = floor();
    std::printf("%.9f %.9f\n", projectSeconds, floorSeconds);
    return 0;
}

// "label: 12.30 ms (median of 5, ...) against floor-name 10.00 ms (...); time ratio of medians 1.23
// (pairs 1.10-1.40), goal ...; load average 1.50"
inline std::string compare(const std::string& label, const Turns& turns, const std::string& floorName,
                           const std::string& goal, double scale = 1e3, const char* unit = "ms", int decimals = 2)
{
    const auto project = turns.projectSpread();
    const auto floor = turns.floorSpread();
    const auto pairs = turns.pairRatios();
    return fmt::format("{}: {} against {} {}; time ratio of medians {:.2f} (pairs {:.2f}-{:.2f}), goal {}; {}", label,
                       describe(project, scale, unit, decimals), floorName, describe(floor, scale, unit, decimals),
                       floor.median > 0.0 ? project.median / floor.median : 0.0, pairs.low, pairs.high, goal,
                       loadText());
}
} // namespace kovani::bench
