#include "sound/Track.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "common/Log.h"
#include "common/SharedOwner.h"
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
    const double sr = sampleRate;
    // Computed in double and clamped: a huge maxChopLength means no practical limit.
    const int maxLen = maxChopLength > 0.0 ? std::max(1, roundToIntClamped(sr * maxChopLength)) : 0;

    if (chops->empty())
    {
        if (trackIndex == 0)
            referenceHits.clear();
        tailMeasurements.clear();
        validatedChops.clear();
        return;
    }

    const std::int64_t gap = roundToIntClamped(sr * 0.035);
    const auto detector = TailDetector::forSound(silenceDb, sr);
    const int audioLength = audio != nullptr ? audio->getNumSamples() : 0;
    int hitNumber = 0;

    // The reference hits and the tail measurements are in the chops' ascending order,
    // so each is walked once beside them instead of searched for every cut.
    auto reference = referenceHits.begin();
    std::size_t measured = 0;
    // With as many cuts as measurements (a cut moved, none added or removed) they are
    // updated where they are; otherwise merged by start into the spare vector.
    const bool inPlace = tailMeasurements.size() == chops->size();
    if (!inPlace)
    {
        nextTailMeasurements.clear();
        nextTailMeasurements.reserve(chops->size());
    }
    validatedChops.clear();
    validatedChops.reserve(chops->size());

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
        std::pair<int, TailMeasurement>* slot = nullptr;
        if (inPlace)
        {
            slot = &tailMeasurements[validatedChops.size()];
            if (slot->first != start)
                *slot = {start, TailMeasurement{}};
        }
        else
        {
            while (measured < tailMeasurements.size() && tailMeasurements[measured].first < start)
                ++measured;
            slot = &nextTailMeasurements.emplace_back(start, TailMeasurement{});
            if (measured < tailMeasurements.size() && tailMeasurements[measured].first == start)
                slot->second = std::move(tailMeasurements[measured++].second);
        }
        TailMeasurement& measurement = slot->second;
        if (!sameOwner(measurement.source, audio) || measurement.endBound != bound ||
            measurement.threshold != detector.threshold || measurement.decay != detector.decay ||
            measurement.holdSamples != detector.holdSamples)
        {
            measurement.source = audio;
            measurement.endBound = bound;
            measurement.threshold = detector.threshold;
            measurement.decay = detector.decay;
            measurement.holdSamples = detector.holdSamples;
            measurement.tailEnd = detector.findEnd(*audio, start, bound).value_or(bound);
            measurement.peakDb.reset();
        }
        const int tailEnd = measurement.tailEnd;

        if (trackIndex == 0)
        {
            if (!measurement.peakDb)
                measurement.peakDb = peakDb(*audio, start, tailEnd);
            while (reference != referenceHits.end() && reference->first < key)
                reference = referenceHits.erase(reference);
            if (reference == referenceHits.end() || reference->first != key)
                reference = referenceHits.emplace_hint(reference, key, *measurement.peakDb);
            else
                reference->second = *measurement.peakDb;
        }
        else
        {
            while (reference != referenceHits.end() && reference->first < key)
                ++reference;
        }

        if (individualWav)
            ++hitNumber;

        if (reference == referenceHits.end() || reference->first != key)
            throw std::runtime_error(fmt::format("Cut {} has no matching hit in the reference track", start));

        validatedChops.push_back(
            {it->second.get(), individualWav ? chop.end : tailEnd, tailEnd - start, reference->second});
        ++reference;
    }
    if (trackIndex == 0)
        referenceHits.erase(reference, referenceHits.end());
    if (!inPlace)
        std::swap(tailMeasurements, nextTailMeasurements);

    // Only a track whose every cut passed takes the new values.
    for (const auto& result : validatedChops)
    {
        result.chop->end = result.end;
        result.chop->length = result.length;
        result.chop->db = result.db;
    }
}

void Track::normaliseValidatedLevels()
{
    float loudest = -100.0f;
    for (const auto& result : validatedChops)
        if (result.chop->active && !(loudest > static_cast<float>(result.db)))
            loudest = static_cast<float>(result.db);
    for (const auto& result : validatedChops)
        result.chop->db = result.db - loudest;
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
