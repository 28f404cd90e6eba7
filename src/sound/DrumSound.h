#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "sound/DrumImporter.h"

// The sound record of the device's synthesiser.
class KovaniSynthesiserSound : public juce::ReferenceCountedObject
{
public:
    ~KovaniSynthesiserSound() override = default;
    virtual bool appliesToNote(int note) = 0;
    virtual bool appliesToChannel(int channel) = 0;
};

// One drum sound of the device: its dB layers (round-robin groups) and its layer count.
class DrumSound : public KovaniSynthesiserSound
{
public:
    explicit DrumSound(int numLayers);
    ~DrumSound() override = default;

    bool appliesToNote(int note) override;
    bool appliesToChannel(int channel) override;

    // Sorts the groups by their centre, then re-bases their ranges so that the first
    // starts at -100 dB, the last ends at 0.01 dB and each starts 0.01 dB below the end
    // of the one before it.
    void orderGroups();

    std::vector<int> midiNotes;
    std::vector<std::unique_ptr<DrumImporter::RoundRobinGroup>> groups;
    std::vector<bool> layerFlags;
    int numLayers = 0;
    std::chrono::steady_clock::time_point created;
};

// Ascending by the centre of the group's dB range.
bool groupCentreLess(const std::unique_ptr<DrumImporter::RoundRobinGroup>& a,
                     const std::unique_ptr<DrumImporter::RoundRobinGroup>& b);
