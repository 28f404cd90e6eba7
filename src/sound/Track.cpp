#include "sound/Track.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "common/Log.h"
#include "sound/Levels.h"
#include "sound/TailDetector.h"

Track::Chop Track::Chop::movedBy(int offset) const
{
    Chop moved = *this;
    moved.start += offset;
    moved.end += offset;
    if (moved.rmsMeasurement)
        moved.rmsMeasurement->start += offset;
    return moved;
}

Track::Track(std::size_t trackIndex) : index(trackIndex), chops(std::make_shared<ChopMap>())
{
    formatManager.registerBasicFormats();
}

void Track::validateCuts(int trackIndex, std::map<int, float>& referenceHits, float silenceDb, double maxChopLength)
{
    if (trackIndex == 0)
        referenceHits.clear();

    const double sr = sampleRate;
    // Computed in double and clamped: a huge maxChopLength means no practical limit.
    const int maxLen = maxChopLength > 0.0 ? std::max(1, roundToIntClamped(sr * maxChopLength)) : 0;

    auto validated = std::make_shared<ChopMap>();
    if (chops->empty())
    {
        chops = validated;
        tailMeasurements.clear();
        return;
    }
    std::map<int, TailMeasurement> measurements;

    const std::int64_t gap = roundToIntClamped(sr * 0.035);
    const auto detector = TailDetector::forSound(silenceDb, sr);
    const int audioLength = audio != nullptr ? audio->getNumSamples() : 0;
    int hitNumber = 0;

    for (auto it = chops->begin(); it != chops->end(); ++it)
    {
        const Chop& chop = *it->second;
        const int start = chop.start;
        const int key = individualWav ? hitNumber : start;

        if (start < 0 || start >= audioLength)
            throw std::runtime_error(fmt::format("Cut {} is outside the audio buffer", start));

        std::int64_t limit = audioLength;
        if (individualWav)
        {
            limit = std::min<std::int64_t>(limit, chop.end);
        }
        else if (auto next = std::next(it); next != chops->end())
        {
            const std::int64_t nextStart = next->second->start;
            limit = nextStart - gap > start ? std::min(limit, nextStart - gap) : std::min(limit, nextStart);
        }

        const std::int64_t endBound =
            maxChopLength > 0.0 ? start + std::min<std::int64_t>(maxLen, limit - start) : limit;
        if (endBound <= start)
            throw std::runtime_error(fmt::format("Cut {} has no audio before its end", start));

        const int bound = static_cast<int>(endBound);
        TailMeasurement measurement;
        const auto cached = tailMeasurements.find(start);
        if (cached != tailMeasurements.end() && cached->second.source.lock() == audio &&
            cached->second.endBound == bound && cached->second.threshold == detector.threshold &&
            cached->second.decay == detector.decay && cached->second.holdSamples == detector.holdSamples)
        {
            measurement = cached->second;
        }
        else
        {
            measurement.source = audio;
            measurement.endBound = bound;
            measurement.threshold = detector.threshold;
            measurement.decay = detector.decay;
            measurement.holdSamples = detector.holdSamples;
            measurement.tailEnd = detector.findEnd(*audio, start, bound).value_or(bound);
        }
        const int tailEnd = measurement.tailEnd;

        if (trackIndex == 0)
        {
            if (!measurement.peakDb)
                measurement.peakDb = peakDb(*audio, start, tailEnd);
            referenceHits[key] = *measurement.peakDb;
        }
        measurements.emplace(start, std::move(measurement));

        if (individualWav)
            ++hitNumber;

        const auto reference = referenceHits.find(key);
        if (reference == referenceHits.end())
            throw std::runtime_error(fmt::format("Cut {} has no matching hit in the reference track", start));

        auto copy = std::make_shared<Chop>(chop);
        if (!individualWav)
            copy->end = tailEnd;
        copy->length = tailEnd - start;
        copy->db = reference->second;
        validated->emplace(start, std::move(copy));
    }

    chops = validated;
    tailMeasurements = std::move(measurements);
}

void Track::shiftChop(int start, bool later, bool notify)
{
    const auto found = chops->find(start);
    if (found == chops->end())
    {
        logLine(LogLevel::warn, "you're trying to shift a chop that doesn't exist!");
        return;
    }
    found->second->rrShift += later ? 1 : -1;
    if (notify)
        notifyCutsChanged(delegate, true);
}

void notifyCutsChanged(Track::Delegate* delegate, bool flag)
{
    if (delegate == nullptr)
    {
        logLine(LogLevel::warn, "can't update cuts, delegate was not set!");
        return;
    }
    delegate->cutsChanged(flag);
}
