/*
 * Assigns one sound to another, giving the receiver its own tracks, chops and project document.
 * The new tracks and document are built first, then the old tracks are detached and replaced, the
 * lists and caches that belonged to them are emptied, and the settings are copied last. copyTrack
 * builds each track and ties it to the receiving sound.
 */
#include "sound/DrumImporter.h"

namespace
{
std::shared_ptr<Track> copyTrack(const Track& from, Track::Delegate* delegate)
{
    auto track = std::make_shared<Track>(from.index);
    track->individualWav = from.individualWav;
    track->name = from.name;
    track->sampleRate = from.sampleRate;
    track->audioFiles = from.audioFiles;
    track->mixerInput = from.mixerInput;
    track->pregain = from.pregain;
    track->numSamples = from.numSamples;
    if (from.audio != nullptr)
        track->audio = std::make_shared<juce::AudioBuffer<float>>(*from.audio);
    // Null chops are left out, so the copy's map holds only starts that have a chop.
    for (const auto& [start, chop] : *from.chops)
        if (chop != nullptr)
            track->chops->emplace(start, std::make_shared<Track::Chop>(*chop));
    // The copy reports to the receiving sound, not to the delegate of the track it came from.
    track->delegate = delegate;
    return track;
}
} // namespace

DrumImporter& DrumImporter::operator=(const DrumImporter& other)
{
    if (this == &other)
        return *this;

    // Built first, so an allocation failure leaves this sound as it was.
    auto copiedTracks = std::make_shared<TrackList>();
    copiedTracks->reserve(other.tracks->size());
    for (const auto& track : *other.tracks)
        copiedTracks->push_back(copyTrack(*track, this));
    auto document = std::make_shared<rapidjson::Document>();
    // Copied with the new document's own allocator, so its nodes do not live in the other
    // document's memory. A null source leaves an empty document, not a null pointer.
    if (other.projectDocument != nullptr)
        document->CopyFrom(*other.projectDocument, document->GetAllocator());

    // Someone else may still hold an old track; without a delegate it can no longer call back into
    // this sound.
    for (auto& track : *tracks)
        track->delegate = nullptr;
    tracks = std::move(copiedTracks);
    projectDocument = std::move(document);
    // A new list instead of a cleared one: a holder of the old list keeps its hits.
    fatSamples = std::make_shared<FatSampleList>();
    samplesStats.reset();
    layerCache.clear();
    fatSamplePool.clear();

    projectPath = other.projectPath;
    savedProjectJson = other.savedProjectJson;
    sampleRate = other.sampleRate;
    maxRoundRobins = other.maxRoundRobins;
    roundRobinGrouping = other.roundRobinGrouping;
    rmsWindowMs = other.rmsWindowMs;
    individualWav = other.individualWav;
    maxTrackLength = other.maxTrackLength;
    name = other.name;
    transientMode = other.transientMode;
    transientAttack = other.transientAttack;
    transientDuration = other.transientDuration;
    silenceDb = other.silenceDb;
    maxChopLength = other.maxChopLength;
    sampleFadeOutMs = other.sampleFadeOutMs;
    chokeTime = other.chokeTime;
    selfDampening = other.selfDampening;
    crossFading = other.crossFading;
    fileExportType = other.fileExportType;
    trackBaseNames = other.trackBaseNames;
    separationDb = other.separationDb;
    maxLayersDb = other.maxLayersDb;
    alternativeSampleDbRanges = other.alternativeSampleDbRanges;
    projectFolder = other.projectFolder;
    exportFolderName = other.exportFolderName;
    renderFolderName = other.renderFolderName;
    return *this;
}
