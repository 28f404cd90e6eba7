/*
 * Works out where each hit of a track ends and how loud it is, in two phases. listChops takes a
 * snapshot of the map, and checkCuts or takeListedCuts turns it into checkedChops without changing
 * a chop. makeCheckedLevelsRelative can then adjust the levels there, and applyCheckedCuts writes
 * them back. Both lists hold raw Chop pointers, so the chops must stay alive from listing to
 * applying. Track 0 has to be checked first, because it produces the reference levels that later
 * tracks look up.
 */
#include "sound/Track.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "log/Log.h"
#include "common/SharedOwner.h"
#include "sound/Levels.h"
#include "sound/TailDetector.h"

// The measurement's start is part of its key, so shifting it too lets sameKey still match at the
// new position. Length and level do not depend on position and stay as they are.
Track::Chop Track::Chop::movedBy(int offset) const
{
    Chop moved = *this;
    moved.start += offset;
    moved.end += offset;
    if (moved.rmsMeasurement)
        moved.rmsMeasurement->start += offset;
    return moved;
}

// The map exists from the start, if empty, because listChops and shiftChop dereference it without
// a null check.
Track::Track(std::size_t trackIndex) : index(trackIndex), chops(std::make_shared<ChopMap>())
{
    formatManager.registerBasicFormats();
}

void Track::validateCuts(int trackIndex, std::map<int, float>& referenceHits, float silenceDb, double maxChopLength)
{
    listChops(listedScratch);
    // Copying from a std::map gives ascending keys, which the forward walk in checkCuts relies on.
    ReferenceLevels reference(referenceHits.begin(), referenceHits.end());
    const auto keepReference = [&]
    {
        if (trackIndex == 0)
            referenceHits = std::map<int, float>(reference.begin(), reference.end());
    };
    try
    {
        checkCuts(trackIndex, reference, silenceDb, maxChopLength, listedScratch);
    }
    catch (...)
    {
        // On failure track 0 still hands back the levels gathered before the bad cut, while the
        // rethrow skips applyCheckedCuts.
        keepReference();
        throw;
    }
    keepReference();
    applyCheckedCuts();
}

void Track::listChops(std::vector<ListedChop>& listed) const
{
    listed.clear();
    listed.reserve(chops->size());
    for (const auto& entry : *chops)
        listed.push_back(Track::listed(entry));
}

void Track::checkCuts(int trackIndex, ReferenceLevels& reference, float silenceDb, double maxChopLength,
                      const std::vector<ListedChop>& listed)
{
    const double sr = sampleRate;
    // Computed in double and clamped: a huge maxChopLength means no practical limit.
    const int maxLen = maxChopLength > 0.0 ? std::max(1, roundToIntClamped(sr * maxChopLength)) : 0;
    checkedChops.clear();
    if (trackIndex == 0)
        reference.clear();

    if (listed.empty())
    {
        tailMeasurements.clear();
        return;
    }

    // At 48000 Hz this is 1680 samples. The 64-bit type keeps the subtraction from the next start
    // from overflowing.
    const std::int64_t gap = roundToIntClamped(sr * 0.035);
    const auto detector = TailDetector::forSound(silenceDb, sr);
    const int audioLength = audio != nullptr ? audio->getNumSamples() : 0;
    if (!sameOwner(tailSource, audio) || tailSettings.threshold != detector.threshold ||
        tailSettings.decay != detector.decay || tailSettings.holdSamples != detector.holdSamples)
    {
        tailMeasurements.clear();
        tailSource = audio;
        tailSettings = detector;
    }
    int hitNumber = 0;

    // The reference levels and the tail measurements are in the chops' ascending order,
    // so each is walked once beside them instead of searched for every cut.
    std::size_t referenced = 0;
    std::size_t measured = 0;
    // With as many cuts as measurements (a cut moved, none added or removed) they are
    // updated where they are; otherwise merged by start into the spare vector.
    const std::size_t count = listed.size();
    const bool inPlace = tailMeasurements.size() == count;
    if (!inPlace)
    {
        nextTailMeasurements.clear();
        nextTailMeasurements.reserve(count);
    }
    checkedChops.reserve(count);

    for (std::size_t i = 0; i < count; ++i)
    {
        const ListedChop& chop = listed[i];
        const int start = chop.start;
        // Individual files are matched by hit position (0, 1, 2...), other tracks by identical
        // start sample.
        const int key = individualWav ? hitNumber : start;

        // Without audio the length is 0, so every cut throws here and the buffer is never
        // dereferenced below.
        if (start < 0 || start >= audioLength)
            throw std::runtime_error(fmt::format("Cut {} is outside the audio buffer", start));

        std::int64_t limit = audioLength;
        if (individualWav)
        {
            limit = std::min<std::int64_t>(limit, chop.end);
        }
        else if (i + 1 < count)
        {
            const std::int64_t nextStart = listed[i + 1].start;
            // The hit stops one gap before the next cut, unless that leaves nothing. With a gap of
            // 1680 and a start of 10000, a next cut at 20000 gives 18320, but one at 11000 gives
            // 11000 itself, since 9320 lies before the start.
            limit = nextStart - gap > start ? std::min(limit, nextStart - gap) : std::min(limit, nextStart);
        }

        const std::int64_t endBound =
            maxChopLength > 0.0 ? start + std::min<std::int64_t>(maxLen, limit - start) : limit;
        // Also catches two cuts with the same start, and an individual file's cut whose end is not
        // after its start.
        if (endBound <= start)
            throw std::runtime_error(fmt::format("Cut {} has no audio before its end", start));

        const int bound = static_cast<int>(endBound);
        TailMeasurement* measurement = nullptr;
        if (inPlace)
        {
            measurement = &tailMeasurements[i];
        }
        else
        {
            while (measured < tailMeasurements.size() && tailMeasurements[measured].start < start)
                ++measured;
            measurement = &nextTailMeasurements.emplace_back();
            if (measured < tailMeasurements.size() && tailMeasurements[measured].start == start)
                *measurement = tailMeasurements[measured++];
        }
        // A fresh entry has endBound 0, which no accepted bound equals because bound exceeds a
        // start of at least 0, so it is always measured.
        if (measurement->start != start || measurement->endBound != bound || measurement->endBound == 0)
        {
            measurement->start = start;
            measurement->endBound = bound;
            // When the sound does not die away within the range, the hit runs to its bound. The
            // peak covers start to tailEnd, so it is dropped with the old tail.
            measurement->tailEnd = detector.findEnd(*audio, start, bound).value_or(bound);
            measurement->peakDb.reset();
        }
        const int tailEnd = measurement->tailEnd;

        if (trackIndex == 0)
        {
            if (!measurement->peakDb)
                measurement->peakDb = peakDb(*audio, start, tailEnd);
            // Keys rise with the starts, so the levels stay in ascending key order.
            reference.emplace_back(key, *measurement->peakDb);
            referenced = reference.size() - 1;
        }
        else
        {
            // Reference hits this track lacks are passed over: with reference keys 0, 5000 and
            // 9000, cuts at 0 and 9000 are accepted. The reverse, a cut without a reference hit,
            // throws below.
            while (referenced < reference.size() && reference[referenced].first < key)
                ++referenced;
        }

        if (individualWav)
            ++hitNumber;

        if (referenced >= reference.size() || reference[referenced].first != key)
            throw std::runtime_error(fmt::format("Cut {} has no matching hit in the reference track", start));

        // The level comes from the reference track, not from this track's own audio. An individual
        // file keeps its listed end, so its length can be shorter than end minus start.
        checkedChops.push_back({chop.chop, chop.key, start, individualWav ? chop.end : tailEnd, tailEnd - start,
                                reference[referenced].second, chop.rrShift, chop.active});
        ++referenced;
    }
    // Reached only when every cut passed, so a throw during a merge leaves the previous
    // measurements whole.
    if (!inPlace)
        std::swap(tailMeasurements, nextTailMeasurements);
}

void Track::takeListedCuts(const std::vector<ListedChop>& listed)
{
    checkedChops.clear();
    checkedChops.reserve(listed.size());
    for (const auto& chop : listed)
        checkedChops.push_back(
            {chop.chop, chop.key, chop.start, chop.end, chop.chop->length, chop.chop->db, chop.rrShift, chop.active});
}

// Inactive cuts do not set the reference but are shifted too: active levels of -6 and -12 with an
// inactive -3 become 0, -6 and +3.
void Track::makeCheckedLevelsRelative()
{
    float loudest = -100.0f;
    for (const auto& result : checkedChops)
        if (result.active && !(loudest > static_cast<float>(result.db)))
            loudest = static_cast<float>(result.db);
    // Without an active cut above the floor there is no loudest hit to measure from:
    // raising silence by 100 dB would make it the loudest level of the sound.
    if (loudest <= -100.0f)
        return;
    for (auto& result : checkedChops)
        result.db -= loudest;
}

// Call only after a check that did not throw, since a failed checkCuts leaves just the cuts before
// the bad one in the list.
void Track::applyCheckedCuts()
{
    for (const auto& result : checkedChops)
    {
        result.chop->end = result.end;
        result.chop->length = result.length;
        result.chop->db = result.db;
    }
}

void Track::shiftChop(int start, bool later, bool notify)
{
    const auto found = chops->find(start);
    if (found == chops->end())
    {
        logLine(LogLevel::warn, "you're trying to shift a chop that doesn't exist!");
        return;
    }
    // The shift has no bounds here and can go negative. With notify false the delegate is not
    // told.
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
