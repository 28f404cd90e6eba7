#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "common/SortedVectorMap.h"
#include "sound/TailDetector.h"

// One audio layer (microphone) of a sound, with the cuts that divide it into hits.
class Track
{
public:
    // The key and result of a hit's last RMS measurement; reused only while the key matches.
    struct RmsMeasurement
    {
        int windowMs = 0;
        int start = 0;
        int sampleCount = 0;
        int channelCount = 0;
        double sampleRate = 0.0;
        float levelDb = -100.0f;

        bool sameKey(const RmsMeasurement& other) const
        {
            return windowMs == other.windowMs && start == other.start && sampleCount == other.sampleCount &&
                   channelCount == other.channelCount && sampleRate == other.sampleRate;
        }
    };

    struct Chop
    {
        int start = 0;
        int end = 0;
        int length = 0;
        bool active = true;
        double db = -100.0;
        int rrShift = 0;
        std::optional<RmsMeasurement> rmsMeasurement;

        // A copy moved by offset samples; the cached measurement moves with it.
        Chop movedBy(int offset) const;
    };

    // Kept in ascending start order; walked on every recalculation.
    using ChopMap = SortedVectorMap<int, std::shared_ptr<Chop>>;

    class Delegate
    {
    public:
        virtual void cutsChanged(bool flag) = 0;

    protected:
        ~Delegate() = default;
    };

    explicit Track(std::size_t index);

    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // The reference levels of one validation pass, in ascending key order.
    using ReferenceLevels = std::vector<std::pair<int, float>>;

    // Checks and completes the cuts against the reference track (position 0), which
    // fills referenceHits for the later tracks of the same pass. Throws
    // std::runtime_error on the first bad cut and then keeps the old chops; otherwise
    // sets every chop's end, length and level in place.
    void validateCuts(int trackIndex, std::map<int, float>& referenceHits, float silenceDb, double maxChopLength);

    // A chop as its track's map lists it, with what validation reads of it.
    struct ListedChop
    {
        int key = 0;
        Chop* chop = nullptr;
        int start = 0;
        int end = 0;
        int rrShift = 0;
        bool active = false;
    };
    // A chop with the values it takes when the cuts are applied.
    struct CheckedChop
    {
        Chop* chop = nullptr;
        int key = 0;
        int start = 0;
        int end = 0;
        int length = 0;
        double db = 0.0;
        int rrShift = 0;
        bool active = false;
    };

    // The track's chops as the map lists them now, in ascending start order.
    void listChops(std::vector<ListedChop>& listed) const;
    // One entry of the map as listChops lists it.
    static ListedChop listed(const ChopMap::value_type& entry)
    {
        const Chop& chop = *entry.second;
        return {entry.first, entry.second.get(), chop.start, chop.end, chop.rrShift, chop.active};
    }

    // validateCuts over the listed chops, without touching them: the reference levels
    // in a flat vector, the results in checkedCuts until applyCheckedCuts, so a sound
    // can check every track before it changes any.
    void checkCuts(int trackIndex, ReferenceLevels& reference, float silenceDb, double maxChopLength,
                   const std::vector<ListedChop>& listed);
    // Takes the listed chops into checkedCuts as they are, unvalidated.
    void takeListedCuts(const std::vector<ListedChop>& listed);
    // Makes the checked levels relative to the loudest active cut's.
    void makeCheckedLevelsRelative();
    // What the last checkCuts or takeListedCuts gave, in start order; a sound's later
    // steps read and set the levels here before they are applied.
    std::vector<CheckedChop>& checkedCuts() { return checkedChops; }
    // Writes the checked end, length and level into each chop.
    void applyCheckedCuts();

    // Moves the chop starting exactly at start to a later or earlier round-robin group.
    void shiftChop(int start, bool later, bool notify);

    bool individualWav = false;
    std::string name;
    double sampleRate = 0.0;
    juce::Array<juce::URL> audioFiles;
    std::string mixerInput;
    double pregain = 0.0;
    std::size_t index;
    std::shared_ptr<ChopMap> chops;
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    int numSamples = 0;
    juce::AudioFormatManager formatManager;
    Delegate* delegate = nullptr;

private:
    // What the last validation found for each hit: reused while the audio, the range and
    // the detector settings are the same, so editing one cut re-reads only that hit.
    struct TailMeasurement
    {
        int start = 0;
        int endBound = 0;
        int tailEnd = 0;
        std::optional<float> peakDb; // measured when first needed
    };
    // What every measurement was made with; a change of either drops them all.
    std::weak_ptr<juce::AudioBuffer<float>> tailSource;
    TailDetector tailSettings;
    // In ascending start order; rebuilt into the spare vector when cuts come or go.
    std::vector<TailMeasurement> tailMeasurements;
    std::vector<TailMeasurement> nextTailMeasurements;

    std::vector<CheckedChop> checkedChops; // kept between runs to spare the allocation
    std::vector<ListedChop> listedScratch; // scratch of validateCuts
};

// Tells the delegate that a track's cuts changed; warns when there is none.
void notifyCutsChanged(Track::Delegate* delegate, bool flag);
