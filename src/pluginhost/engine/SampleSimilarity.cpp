/*
 * Finds pairs of captured takes whose audio is nearly the same, allowing for a small time shift,
 * and gathers them into groups. The analysis validates settings and audio, gives each bus window a
 * running energy sum, then compares two takes when their full lengths are close enough. A
 * comparison uses FFT cross-correlation to put an upper bound on the score of every lag, then
 * computes exact correlations from the highest bound down until no remaining lag can win. The
 * transform, spectrum cache and counters are shared across the whole sweep without locking. A
 * cancelled run returns the matches found up to that point.
 */
#include "pluginhost/engine/SampleSimilarity.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
// 128 MiB of float data. This is a target for eviction, not a hard cap: one window larger than
// this is still stored once the cache is empty.
constexpr std::size_t spectrumCacheBytes = 134217728;

[[noreturn]] void throwInvalid(const char* text)
{
    throw std::invalid_argument(text);
}

bool isFinite(double value)
{
    return std::isfinite(value);
}

// One bus of a take as the comparison sees it.
struct BusWindow
{
    int busIndex = 0;
    const juce::AudioBuffer<float>* audio = nullptr;
    int channels = 0;
    int len = 0;
    // Entry t holds the squares of all channels summed over samples 0 to t - 1, so the energy of a
    // range is one subtraction, whatever its length.
    std::vector<double> energy; // cumulative, len + 1 entries
    int key = 0;                // spectrum cache key

    float sample(int channel, int t) const
    {
        // A buffer flagged as cleared reads as silence without its memory being touched.
        return audio->hasBeenCleared() ? 0.0f : audio->getReadPointer(channel)[t];
    }
    // Energy of the half-open range from a to b, summed over the channels. Callers keep b at or
    // below len, and a reversed range yields 0.
    double energyOf(int a, int b) const
    {
        return std::max(energy[static_cast<std::size_t>(b)] - energy[static_cast<std::size_t>(a)], 0.0);
    }
};

struct PreparedTake
{
    int captureIndex = 0;
    int velocity = 0;
    // Length of the whole capture, which may exceed the audio in the windows. It decides whether a
    // pair is close enough in duration to be compared.
    std::int64_t full = 0;
    std::vector<BusWindow> windows;
};

// One time shift under consideration. A positive lag starts the second take later, a negative one
// the first: lag 3 compares first[0..n) with second[3..3+n), lag -3 compares first[3..3+n) with
// second[0..n).
struct Candidate
{
    int lag = 0;
    // Upper limit on the score this lag can reach. It starts at infinity, each bus may lower it,
    // and -1 rules the lag out because the minimum correlation is above zero.
    double bound = std::numeric_limits<double>::infinity();
    // Set once a bus is above the silence floor in either take at this lag.
    bool active = false;
};

// Spectra of bus windows, most recently used first, bounded in bytes.
class SpectrumCache
{
public:
    using Spectra = std::shared_ptr<const std::vector<std::vector<float>>>;

    SpectrumCache(juce::dsp::FFT& transform, int size, SampleSimilarityStatistics& counters)
        : fft(transform), fftSize(size), statistics(counters), work(static_cast<std::size_t>(2 * size))
    {
    }

    // Returns one spectrum per channel, computing them on a miss. The shared pointer keeps the
    // data alive for the caller even if a later call evicts the entry.
    Spectra get(const BusWindow& window)
    {
        if (const auto found = index.find(window.key); found != index.end())
        {
            // Splicing moves the list node without invalidating its iterator, so the index needs
            // no update.
            entries.splice(entries.begin(), entries, found->second);
            ++statistics.spectrumCacheHits;
            return found->second->spectra;
        }
        // A real signal of fftSize samples has fftSize / 2 + 1 complex bins, which is fftSize + 2
        // floats of 4 bytes each.
        const auto bytes = static_cast<std::size_t>(window.channels) * static_cast<std::size_t>(fftSize + 2) * 4u;
        while (!entries.empty() && heldBytes + bytes > spectrumCacheBytes)
        {
            heldBytes -= entries.back().bytes;
            index.erase(entries.back().key);
            entries.pop_back();
        }
        auto spectra = std::make_shared<std::vector<std::vector<float>>>();
        for (int channel = 0; channel < window.channels; ++channel)
        {
            // The transform works in place, so the previous channel's spectrum must be wiped. The
            // zeros after the window are also the padding that keeps shifted copies from wrapping
            // into each other.
            std::fill(work.begin(), work.end(), 0.0f);
            for (int t = 0; t < window.len; ++t)
                work[static_cast<std::size_t>(t)] = window.sample(channel, t);
            fft.performRealOnlyForwardTransform(work.data(), true);
            ++statistics.forwardTransforms;
            // Just the non-negative frequencies are kept; the rest of a real signal's spectrum is
            // their mirror image.
            std::vector<float> kept(work.begin(), work.begin() + fftSize + 2);
            // Finite but huge samples can still overflow float while being summed by the
            // transform, and an infinite bin would spoil every lag of the correlation.
            for (const auto value : kept)
                if (!std::isfinite(value))
                    throwInvalid("Sample similarity audio exceeds FFT numeric range");
            spectra->push_back(std::move(kept));
        }
        entries.push_front({window.key, spectra, bytes});
        index[window.key] = entries.begin();
        heldBytes += bytes;
        return spectra;
    }

private:
    struct Entry
    {
        int key = 0;
        Spectra spectra;
        std::size_t bytes = 0;
    };

    juce::dsp::FFT& fft;
    int fftSize;
    SampleSimilarityStatistics& statistics;
    std::vector<float> work;
    std::list<Entry> entries;
    std::map<int, std::list<Entry>::iterator> index;
    std::size_t heldBytes = 0;
};

bool isCancelRequested(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

// Builds groups around a seed, not by following chains: each ungrouped take collects the ungrouped
// takes it matched directly. With matches 1-2 and 2-3, take 1 forms {1, 2}, and take 3 stays alone
// because 2 is already taken. Takes must arrive sorted by capture index, so that the seed is the
// lowest member of its group.
void formGroups(const std::vector<PreparedTake>& takes, SampleSimilarityResult& result)
{
    std::set<int> grouped;
    for (const auto& take : takes)
    {
        const auto index = take.captureIndex;
        if (grouped.count(index) != 0)
            continue;
        std::vector<int> members{index};
        for (const auto& match : result.matches)
        {
            // Capture indices are validated as non-negative, so -1 can stand for a match that does
            // not involve this take.
            int other = -1;
            if (match.firstCaptureIndex == index)
                other = match.secondCaptureIndex;
            else if (match.secondCaptureIndex == index)
                other = match.firstCaptureIndex;
            if (other >= 0 && grouped.count(other) == 0 &&
                std::find(members.begin(), members.end(), other) == members.end())
                members.push_back(other);
        }
        if (members.size() < 2)
            continue;
        std::sort(members.begin(), members.end());
        grouped.insert(members.begin(), members.end());
        result.groups.push_back({index, members});
    }
}

// One bus index seen from both takes; a side is null when that take has no such bus.
struct PairEntry
{
    const BusWindow* first = nullptr;
    const BusWindow* second = nullptr;
};

class PairComparer
{
public:
    PairComparer(const SampleSimilarityWindows& w, double floor, double minimum, SpectrumCache& spectra,
                 juce::dsp::FFT& transform, int size, const std::function<bool()>& cancel,
                 SampleSimilarityStatistics& counters)
        : windows(w), floorPower(floor), minimumCorrelation(minimum), cache(spectra), fft(transform), fftSize(size),
          isCancelled(cancel), statistics(counters), accumulator(static_cast<std::size_t>(2 * size))
    {
    }

    // Returns the best shift at which every audible bus correlates well enough, or nothing. A
    // cancelled comparison also returns nothing, so the caller has to poll the cancel callback
    // again to tell the two apart.
    std::optional<SampleSimilarityMatch> compare(const PreparedTake& a, const PreparedTake& b)
    {
        // Outer join of the bus windows by bus index; both lists are sorted.
        std::vector<PairEntry> entries;
        std::size_t i = 0, j = 0;
        while (i < a.windows.size() || j < b.windows.size())
        {
            if (j >= b.windows.size() || (i < a.windows.size() && a.windows[i].busIndex < b.windows[j].busIndex))
                entries.push_back({&a.windows[i++], nullptr});
            else if (i >= a.windows.size() || b.windows[j].busIndex < a.windows[i].busIndex)
                entries.push_back({nullptr, &b.windows[j++]});
            else
                entries.push_back({&a.windows[i++], &b.windows[j++]});
        }
        // A window passes when its total energy exceeds the floor for the minimum window length.
        // The compared length n is never shorter than that minimum, so a bus failing here on both
        // sides could not be audible at any lag and can be dropped.
        const auto carries = [&](const BusWindow* w)
        {
            return w != nullptr && w->energyOf(0, w->len) >
                                       floorPower * windows.minimumWindowSamples * static_cast<double>(w->channels);
        };
        std::vector<PairEntry> kept;
        for (const auto& entry : entries)
            if (carries(entry.first) || carries(entry.second))
                kept.push_back(entry);
        if (kept.empty())
            return std::nullopt;

        // The shortest remaining window, on either side, limits the length for all buses, so that
        // one lag range and one compared length fit every bus.
        int ao = windows.analysisSamples;
        for (const auto& entry : kept)
            for (const auto* w : {entry.first, entry.second})
                if (w != nullptr)
                    ao = std::min(ao, w->len);
        if (ao < windows.minimumWindowSamples)
            return std::nullopt;
        // The shift may use up only what exceeds the minimum window. With 500 common samples, a
        // minimum of 400 and a configured lag of 200, maxLag becomes 100 and n becomes 400 for a
        // 1000-sample window. As maxLag + n never exceeds ao, the shifted ranges stay inside both
        // windows.
        const int maxLag = std::min(ao - windows.minimumWindowSamples, windows.maxLagSamples);
        const int n = std::min(ao - maxLag, windows.windowSamples);
        // Silence threshold in energy for n samples of one channel; it is multiplied by the
        // channel count wherever it is used.
        const double thr = floorPower * n;

        std::vector<Candidate> candidates;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
            candidates.push_back({lag});

        // Each bus can only lower the bounds, so a lag rejected by one bus needs no work on the
        // next.
        for (const auto& entry : kept)
        {
            if (isCancelRequested(isCancelled))
                return std::nullopt;
            // Buses with different channel counts cannot be correlated. They are tolerated only at
            // lags where both sides are silent.
            const bool formed =
                entry.first != nullptr && entry.second != nullptr && entry.first->channels == entry.second->channels;
            // Overwrites the shared accumulator, so its values must be read by the candidate loop
            // below before the next bus is processed.
            if (formed)
                crossCorrelate(*entry.first, *entry.second);
            for (auto& candidate : candidates)
            {
                const int si = std::max(-candidate.lag, 0), sj = std::max(candidate.lag, 0);
                const double ei = entry.first != nullptr ? entry.first->energyOf(si, si + n) : 0.0;
                const double ej = entry.second != nullptr ? entry.second->energyOf(sj, sj + n) : 0.0;
                const bool ai = entry.first != nullptr && ei > entry.first->channels * thr;
                const bool aj = entry.second != nullptr && ej > entry.second->channels * thr;
                // Silence on both sides says nothing about similarity, so it neither lowers the
                // bound nor marks the lag active.
                if (!ai && !aj)
                    continue;
                candidate.active = true;
                if (ai && aj && formed)
                {
                    const auto& x = *entry.first;
                    const auto& y = *entry.second;
                    // Length of the full overlap at this lag. The FFT result covers all v samples,
                    // while the score covers only the first n.
                    const int v = std::min(y.len - sj, x.len - si);
                    // Energies of the overlap beyond the compared n samples, needed to allow for
                    // what that tail contributed to the FFT result.
                    const double ti = x.energyOf(si + n, si + v), tj = y.energyOf(sj + n, sj + v);
                    const double totalI = x.energyOf(0, x.len), totalJ = y.energyOf(0, y.len);
                    // Negative lags wrap to the end of the circular result: lag -3 with an FFT of
                    // 4096 is found at 4093.
                    const auto index = candidate.lag >= 0 ? candidate.lag : fftSize + candidate.lag;
                    const double c = accumulator[static_cast<std::size_t>(index)];
                    // The wanted product sum is c minus the tail's share, and by Cauchy-Schwarz
                    // that share is no lower than -sqrt(ti * tj). Adding this root therefore gives
                    // an upper limit, the 0.0001 term leaves room for float rounding in the FFT,
                    // and the division normalises it like the exact score.
                    const double bound =
                        (std::sqrt(ti * tj) + c + 0.0001 * std::sqrt(totalI * totalJ)) / std::sqrt(ei * ej);
                    // A bound that overflowed proves nothing, so the lag keeps its earlier bound
                    // and remains open to exact checking.
                    if (std::isfinite(bound))
                        candidate.bound = std::min(candidate.bound, bound);
                }
                else
                    candidate.bound = -1.0;
            }
            std::erase_if(candidates, [&](const Candidate& c) { return c.bound < minimumCorrelation; });
            if (candidates.empty())
                return std::nullopt;
        }
        // Lags at which no bus was audible still have an infinite bound and would otherwise be
        // sorted to the front.
        std::erase_if(candidates, [](const Candidate& c) { return !c.active; });
        if (candidates.empty())
            return std::nullopt;
        // The highest bound comes first so the search can stop early. Ties prefer the smaller
        // shift, then the negative one, which keeps the order deterministic.
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& x, const Candidate& y)
                  {
                      if (x.bound != y.bound)
                          return x.bound > y.bound;
                      if (std::abs(x.lag) != std::abs(y.lag))
                          return std::abs(x.lag) < std::abs(y.lag);
                      return x.lag < y.lag;
                  });

        std::optional<SampleSimilarityMatch> best;
        for (const auto& candidate : candidates)
        {
            if (isCancelRequested(isCancelled))
                return std::nullopt;
            // Later bounds are no higher than this one, so none of them can beat the best score.
            // The comparison is strict because an equal score with a smaller shift still replaces
            // the best.
            if (best && best->score > candidate.bound)
                break;
            ++statistics.verifiedCandidates;
            const int si = std::max(-candidate.lag, 0), sj = std::max(candidate.lag, 0);
            // The score is the lowest correlation among the audible buses: buses at 0.99 and 0.80
            // give 0.80.
            double score = 1.0;
            std::vector<SampleSimilarityBusCorrelation> buses;
            for (const auto& entry : kept)
            {
                // Skipping is sound here because the bound pass already removed the lags at which
                // such an unpaired or mismatched bus was audible.
                if (entry.first == nullptr || entry.second == nullptr ||
                    entry.first->channels != entry.second->channels)
                    continue;
                double xx = 0.0, yy = 0.0, xy = 0.0;
                for (int channel = 0; channel < entry.first->channels; ++channel)
                    for (int t = 0; t < n; ++t)
                    {
                        const double x = entry.first->sample(channel, si + t);
                        const double y = entry.second->sample(channel, sj + t);
                        xx += x * x;
                        yy += y * y;
                        xy += x * y;
                    }
                const double threshold = entry.first->channels * thr;
                // Loudness is judged again from the direct sums, which can round differently from
                // the differences of running sums used for the bounds.
                const bool loudX = xx > threshold, loudY = yy > threshold;
                if (!loudX && !loudY)
                    continue;
                if (loudX != loudY)
                {
                    score = -1.0;
                    break;
                }
                // No mean is subtracted, and a pure gain difference does not change the result.
                // The clamp removes rounding excess such as 1.0000000000000002.
                const double r = std::clamp(xy / std::sqrt(xx * yy), -1.0, 1.0);
                buses.push_back({entry.first->busIndex, r});
                score = std::min(score, r);
                if (score < minimumCorrelation)
                    break;
            }
            // Without an audible bus the score would still be its initial 1.0, so an empty list
            // must not count as a match.
            if (!buses.empty() && score >= minimumCorrelation)
            {
                if (!best || score > best->score ||
                    (score == best->score && std::abs(candidate.lag) < std::abs(best->lagSamples)))
                    best = SampleSimilarityMatch{a.captureIndex, b.captureIndex, a.velocity,      b.velocity,
                                                 candidate.lag,  score,          std::move(buses)};
            }
            // A perfect score without a shift cannot be improved on, either by score or by the tie
            // rule.
            if (best && best->score >= 1.0 && best->lagSamples == 0)
                break;
        }
        return best;
    }

private:
    // Leaves in the accumulator, at index lag, the sum of x[t] * y[t + lag] over all channels.
    // Adding the channels' products in the frequency domain needs just one inverse transform per
    // bus. Both windows must have the same number of channels.
    void crossCorrelate(const BusWindow& x, const BusWindow& y)
    {
        // Both pointers are held until the products are done, since fetching the second spectrum
        // may evict the first.
        const auto sx = cache.get(x);
        const auto sy = cache.get(y);
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (std::size_t channel = 0; channel < sx->size(); ++channel)
        {
            const auto& p = (*sx)[channel];
            const auto& q = (*sy)[channel];
            for (int bin = 0; bin <= fftSize / 2; ++bin)
            {
                const auto re = static_cast<std::size_t>(2 * bin), im = re + 1;
                // conj(p) * q
                accumulator[re] += p[re] * q[re] + p[im] * q[im];
                accumulator[im] += p[re] * q[im] - p[im] * q[re];
            }
        }
        fft.performRealOnlyInverseTransform(accumulator.data());
        ++statistics.inverseTransforms;
    }

    const SampleSimilarityWindows& windows;
    double floorPower;
    double minimumCorrelation;
    SpectrumCache& cache;
    juce::dsp::FFT& fft;
    int fftSize;
    const std::function<bool()>& isCancelled;
    SampleSimilarityStatistics& statistics;
    std::vector<float> accumulator;
};
} // namespace

// Checks the settings and converts seconds to samples, rounding up. Throws std::invalid_argument
// on a value out of range, including NaN and infinity. The lag and the minimum window may not
// exceed the window, which the length arithmetic of the comparison relies on.
SampleSimilarityWindows validateSampleSimilaritySettings(const SampleSimilaritySettings& s, double sampleRate)
{
    const auto invalid = [] { throwInvalid("Invalid sample similarity settings"); };
    if (s.comparisonMode != 0 && s.comparisonMode != 1)
        invalid();
    if (!isFinite(sampleRate) || !(sampleRate > 0.0))
        invalid();
    if (!isFinite(s.windowSeconds) || !(s.windowSeconds > 0.0))
        invalid();
    if (!isFinite(s.maxLagSeconds) || s.maxLagSeconds < 0.0 || s.maxLagSeconds > s.windowSeconds)
        invalid();
    if (!isFinite(s.minimumWindowSeconds) || !(s.minimumWindowSeconds > 0.0) ||
        s.minimumWindowSeconds > s.windowSeconds)
        invalid();
    if (!isFinite(s.minimumCorrelation) || !(s.minimumCorrelation > 0.0) || s.minimumCorrelation > 1.0)
        invalid();
    if (!isFinite(s.silenceFloorDb) || s.silenceFloorDb < -300.0 || s.silenceFloorDb > 0.0)
        invalid();
    if (!isFinite(s.durationToleranceSeconds) || s.durationToleranceSeconds < 0.0)
        invalid();
    if (!isFinite(s.durationToleranceFraction) || s.durationToleranceFraction < 0.0 ||
        s.durationToleranceFraction > 1.0)
        invalid();

    const double window = std::ceil(s.windowSeconds * sampleRate);
    const double lag = std::ceil(s.maxLagSeconds * sampleRate);
    // The limit of 2^20 samples is tested while the values are still doubles, so the int
    // conversions below cannot overflow and the FFT size stays at or below 2^21.
    if (!isFinite(window + lag) || window + lag > 1048576.0)
        throwInvalid("Sample similarity analysis window is too large");
    SampleSimilarityWindows result;
    result.windowSamples = static_cast<int>(window);
    result.maxLagSamples = static_cast<int>(lag);
    result.minimumWindowSamples = static_cast<int>(std::ceil(s.minimumWindowSeconds * sampleRate));
    // A window shifted by the largest lag still has to fit, so the analysed stretch is the sum of
    // both.
    result.analysisSamples = result.windowSamples + result.maxLagSamples;
    return result;
}

// Compares each pair of captures once and reports matches, groups and pair counts. Invalid
// metadata or non-finite audio throws before progress is first reported. The captures are read in
// place in the all-channel mode, so they must stay unchanged during the call.
SampleSimilarityResult analyseSampleSimilarity(const std::vector<SampleSimilarityCapture>& captures,
                                               const SampleSimilaritySettings& settings, double sampleRate,
                                               const std::function<bool()>& isCancelled,
                                               const std::function<void(std::size_t, std::size_t)>& progress,
                                               SampleSimilarityStatistics* statisticsOut)
{
    const auto windows = validateSampleSimilaritySettings(settings, sampleRate);
    // Converts decibels to mean square power per sample: -60 dB becomes 0.000001.
    const double floorPower = std::pow(10.0, settings.silenceFloorDb / 10.0);
    SampleSimilarityStatistics localStatistics;
    // The counters are only incremented, so a caller that reuses its statistics object accumulates
    // over several runs.
    auto& statistics = statisticsOut != nullptr ? *statisticsOut : localStatistics;

    std::set<int> seenCaptures;
    for (const auto& capture : captures)
    {
        // The insert both registers the index and detects a duplicate. Unique indices matter
        // because matches and groups refer to takes by this number.
        if (capture.captureIndex < 0 || !seenCaptures.insert(capture.captureIndex).second || capture.velocity < 0 ||
            capture.velocity > 127 || capture.fullSampleCount < 1)
            throwInvalid("Invalid or duplicate sample similarity capture metadata");
        std::set<int> seenBuses;
        for (const auto& bus : capture.buses)
        {
            if (bus.busIndex < 0 || !seenBuses.insert(bus.busIndex).second ||
                bus.audio.getNumSamples() > capture.fullSampleCount)
                throwInvalid("Invalid or duplicate sample similarity bus metadata");
            if (bus.audio.hasBeenCleared())
                continue;
            for (int channel = 0; channel < bus.audio.getNumChannels(); ++channel)
            {
                const auto* data = bus.audio.getReadPointer(channel);
                for (int t = 0; t < bus.audio.getNumSamples(); ++t)
                    if (!std::isfinite(data[t]))
                        throwInvalid("Sample similarity audio contains non-finite values");
            }
        }
    }

    const std::size_t n = captures.size();
    const std::size_t total = n < 2 ? 0 : n * (n - 1) / 2;
    SampleSimilarityResult result;
    if (progress)
        progress(0, total);
    if (isCancelRequested(isCancelled))
    {
        result.cancelled = true;
        return result;
    }

    // Single-channel mode compares one channel, chosen for the whole sweep.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> reducedAudio;
    std::vector<PreparedTake> takes;
    const auto takeOf = [](const SampleSimilarityCapture& capture) {
        return PreparedTake{capture.captureIndex, capture.velocity, capture.fullSampleCount, {}};
    };
    if (settings.comparisonMode == SampleSimilaritySettings::singleChannel)
    {
        std::vector<const SampleSimilarityCapture*> ordered;
        for (const auto& capture : captures)
            ordered.push_back(&capture);
        // Summing in capture order keeps the floating-point totals, and so the chosen channel,
        // independent of the order in which the captures were passed.
        std::sort(ordered.begin(), ordered.end(), [](auto* x, auto* y) { return x->captureIndex < y->captureIndex; });
        // Maps bus and channel index to the energy summed over the captures and to whether at
        // least one capture was audible there.
        std::map<std::pair<int, int>, std::pair<double, bool>> channelEnergy;
        for (const auto* capture : ordered)
            for (const auto& bus : capture->buses)
                for (int channel = 0; channel < bus.audio.getNumChannels(); ++channel)
                {
                    if (isCancelRequested(isCancelled))
                    {
                        result.cancelled = true;
                        return result;
                    }
                    const int d = std::min(bus.audio.getNumSamples(), windows.analysisSamples);
                    double e = 0.0;
                    if (!bus.audio.hasBeenCleared())
                    {
                        const auto* data = bus.audio.getReadPointer(channel);
                        for (int t = 0; t < d; ++t)
                            e += static_cast<double>(data[t]) * static_cast<double>(data[t]);
                    }
                    auto& [sum, active] = channelEnergy[{bus.busIndex, channel}];
                    sum += e;
                    // One capture of sufficient length with mean power above the floor is enough;
                    // quiet captures do not revoke the flag.
                    if (!active && d >= windows.minimumWindowSamples && e > d * floorPower)
                        active = true;
                }
        // Picks the audible channel with the most total energy. The map is sorted and the
        // comparison strict, so a tie goes to the lowest bus, then the lowest channel. If no
        // channel was audible, the takes get no windows and no pair can match.
        for (const auto& [key, value] : channelEnergy)
            if (value.second &&
                (!result.comparisonChannel ||
                 value.first >
                     channelEnergy[{result.comparisonChannel->busIndex, result.comparisonChannel->channelIndex}].first))
                result.comparisonChannel = SampleSimilarityChannel{key.first, key.second};

        for (const auto& capture : captures)
        {
            if (isCancelRequested(isCancelled))
            {
                result.cancelled = true;
                return result;
            }
            auto take = takeOf(capture);
            if (const auto chosen = result.comparisonChannel)
                for (const auto& bus : capture.buses)
                    if (bus.busIndex == chosen->busIndex && bus.audio.getNumChannels() > chosen->channelIndex)
                    {
                        const int d = std::min(bus.audio.getNumSamples(), windows.analysisSamples);
                        auto copy = std::make_unique<juce::AudioBuffer<float>>(1, d);
                        if (bus.audio.hasBeenCleared())
                            copy->clear();
                        else
                            copy->copyFrom(0, 0, bus.audio, chosen->channelIndex, 0, d);
                        BusWindow window;
                        window.busIndex = bus.busIndex;
                        window.audio = copy.get();
                        take.windows.push_back(std::move(window));
                        // Moving the pointer leaves the buffer at its address, so the window's
                        // pointer stays valid for as long as reducedAudio lives.
                        reducedAudio.push_back(std::move(copy));
                        break;
                    }
            takes.push_back(std::move(take));
        }
    }
    else
    {
        for (const auto& capture : captures)
        {
            auto take = takeOf(capture);
            for (const auto& bus : capture.buses)
            {
                BusWindow window;
                window.busIndex = bus.busIndex;
                window.audio = &bus.audio;
                take.windows.push_back(std::move(window));
            }
            takes.push_back(std::move(take));
        }
    }

    // Returning this late lets a single capture still report its comparison channel.
    if (n < 2)
        return result;

    // At least twice the analysed length is needed so that positive and negative lags do not
    // overlap in the circular correlation. For 22491 samples, 44982 is rounded up to 65536, which
    // is order 16.
    int order = 1;
    while ((1 << order) < 2 * windows.analysisSamples)
        ++order;
    const int fftSize = 1 << order;
    juce::dsp::FFT fft(order);

    int nextKey = 0;
    for (auto& take : takes)
    {
        for (auto& window : take.windows)
        {
            if (isCancelRequested(isCancelled))
            {
                result.cancelled = true;
                return result;
            }
            window.channels = window.audio->getNumChannels();
            window.len = std::min(window.audio->getNumSamples(), windows.analysisSamples);
            // Unique over all takes, so the same bus index in two takes gets separate cache
            // entries.
            window.key = nextKey++;
            window.energy.assign(static_cast<std::size_t>(window.len) + 1, 0.0);
            for (int t = 0; t < window.len; ++t)
            {
                double sum = 0.0;
                for (int channel = 0; channel < window.channels; ++channel)
                {
                    const double x = window.sample(channel, t);
                    sum += x * x;
                }
                window.energy[static_cast<std::size_t>(t) + 1] = window.energy[static_cast<std::size_t>(t)] + sum;
            }
        }
        // The outer join in the comparison walks both lists in step and depends on this order.
        std::sort(take.windows.begin(), take.windows.end(),
                  [](const BusWindow& x, const BusWindow& y) { return x.busIndex < y.busIndex; });
    }
    // Makes the first capture of a match the one with the lower index and gives the grouping its
    // ascending seeds.
    std::sort(takes.begin(), takes.end(),
              [](const PreparedTake& x, const PreparedTake& y) { return x.captureIndex < y.captureIndex; });
    if (isCancelRequested(isCancelled))
    {
        result.cancelled = true;
        return result;
    }

    SpectrumCache cache(fft, fftSize, statistics);
    PairComparer comparer(windows, floorPower, settings.minimumCorrelation, cache, fft, fftSize, isCancelled,
                          statistics);
    std::size_t handled = 0;
    // Take i stays fixed through the inner loop, so its spectra are requested again and again and
    // remain among the most recently used cache entries.
    for (std::size_t i = 0; i < takes.size(); ++i)
        for (std::size_t j = i + 1; j < takes.size(); ++j)
        {
            if (isCancelRequested(isCancelled))
            {
                result.cancelled = true;
                // Groups are formed from the matches so far, so a cancelled result is still
                // consistent in itself.
                formGroups(takes, result);
                return result;
            }
            const double fullI = static_cast<double>(takes[i].full), fullJ = static_cast<double>(takes[j].full);
            // The more generous of the two limits applies. At 48000 Hz, 0.05 s allows 2400 samples
            // and 2 percent of a 200000-sample take allows 4000, so a take of 196500 samples is
            // still compared.
            const double tolerance = std::max(sampleRate * settings.durationToleranceSeconds,
                                              std::max(fullI, fullJ) * settings.durationToleranceFraction);
            if (tolerance >= std::abs(fullI - fullJ))
            {
                ++result.comparedPairCount;
                if (auto match = comparer.compare(takes[i], takes[j]))
                    result.matches.push_back(std::move(*match));
                // Polled again because an empty result from the comparison may mean that it was
                // interrupted. A match it did return has already been stored.
                if (isCancelRequested(isCancelled))
                {
                    result.cancelled = true;
                    formGroups(takes, result);
                    return result;
                }
            }
            else
                ++result.durationSkippedPairCount;
            // Pairs skipped for their duration count as handled too, so progress reaches the
            // total.
            if (progress)
                progress(++handled, total);
            else
                ++handled;
        }
    formGroups(takes, result);
    return result;
}
} // namespace kovani::pluginhost
