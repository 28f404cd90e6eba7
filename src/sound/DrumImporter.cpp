/*
 * Keeps the state of one drum sound, resets it to defaults and reports changes to listeners. The
 * update methods hand their data to post, which queues the call for the message thread, so
 * listeners hear of a change after the method that made it has gone on. Tracks and fat samples
 * travel as shared pointers and stay alive until delivery, even if the sound is cleared or
 * destroyed first. A sound built with notify false posts nothing and shows no errors.
 */
#include "sound/DrumImporter.h"

#include <stdexcept>

#include "log/Log.h"
#include "common/MixerInputs.h"

DrumImporter::ErrorBoxPresenter DrumImporter::errorBoxPresenter;

namespace
{
std::shared_ptr<rapidjson::Document> makeEmptyDocument()
{
    auto document = std::make_shared<rapidjson::Document>();
    document->SetObject();
    return document;
}
} // namespace

DrumImporter::DrumImporter(bool notify)
    : notifyListeners(notify), projectDocument(makeEmptyDocument()), tracks(std::make_shared<TrackList>()),
      fatSamples(std::make_shared<FatSampleList>())
{
    formatManager.registerBasicFormats();
    savedProjectJson = toProjectJson();
}

DrumImporter::~DrumImporter()
{
    // Views may still hold tracks: they must not call back into a dead sound.
    for (auto& track : *tracks)
        track->delegate = nullptr;
    // Makes the weak references in queued posts null, so a message that arrives later finds no
    // importer and does nothing.
    masterReference.clear();
}

void DrumImporter::addListener(Listener* listener)
{
    listeners.add(listener);
}

void DrumImporter::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

template <typename Call> void DrumImporter::post(Call call)
{
    if (!notifyListeners)
        return;
    // A plain this could dangle by the time the message runs.
    juce::WeakReference<DrumImporter> weak(this);
    juce::MessageManager::callAsync(
        [weak, call = std::move(call)]() mutable
        {
            if (auto* importer = weak.get())
                importer->listeners.call([&](Listener& listener) { call(*importer, listener); });
        });
}

void DrumImporter::updateInfo()
{
    post([](DrumImporter& importer, Listener& listener) { listener.infoUpdated(&importer); });
}

void DrumImporter::updateSamplesStats()
{
    // Fade and ranges are copied now, so later edits don't alter them; the track list is shared,
    // so listeners see its content at delivery. A fade of 20 ms is sent as 0.02 seconds.
    post([stats = samplesStats, trackList = tracks, fade = static_cast<double>(sampleFadeOutMs / 1000.0f),
          ranges = alternativeSampleDbRanges](DrumImporter&, Listener& listener)
         { listener.samplesStatsUpdated(stats, trackList, ranges, fade, 0.0); });
}

void DrumImporter::updateTracksLoad()
{
    post([trackList = tracks, length = maxTrackLength](DrumImporter&, Listener& listener)
         { listener.tracksLoaded(trackList, length); });
}

void DrumImporter::updateFatSamples()
{
    post([samples = fatSamples](DrumImporter&, Listener& listener) { listener.fatSamplesUpdated(samples); });
}

void DrumImporter::cutsChanged(bool)
{
    calculateAlternativeSamples(false);
}

void DrumImporter::clear()
{
    // The document and fat sample list are replaced, not emptied, so holders of the old ones keep
    // their content; the track list is emptied in place, for its holders too.
    projectDocument = makeEmptyDocument();
    fatSamples = std::make_shared<FatSampleList>();
    layerCache.clear();
    fatSamplePool.clear();

    // Must precede emptying the list: a track still held elsewhere would otherwise keep calling
    // this sound.
    for (auto& track : *tracks)
        track->delegate = nullptr;
    tracks->clear();
    trackBaseNames.clear();
    maxLayersDb.clear();
    alternativeSampleDbRanges.clear();
    if (samplesStats != nullptr)
        samplesStats->clear();

    name.clear();
    transientMode.clear();
    transientAttack = 0.0;
    transientDuration = 0.0;
    maxChopLength = 0.0;
    chokeTime = 0.0;
    silenceDb = -85.0f;
    sampleFadeOutMs = 20;
    selfDampening = false;
    crossFading = false;
    separationDb = 2.0f;
    maxRoundRobins = 0;
    roundRobinGrouping = 1;
    rmsWindowMs = 50;
    maxTrackLength = 0;
    sampleRate = -1.0;
    individualWav = false;
    fileExportType = "wav24bit";
    projectPath.clear();
    projectFolder.clear();
    exportFolderName.clear();

    // Taken after the resets, so the snapshot is of the emptied project and not of the old
    // settings.
    savedProjectJson = toProjectJson();

    updateSamplesStats();
    updateInfo();
    updateFatSamples();
}

void DrumImporter::setTrackMetadata(int index, std::string trackName, std::string trackMixerInput)
{
    // All checks come before the first assignment, so a throw leaves the track as it was. An empty
    // mixer input is allowed; index 0 marks an unknown name.
    if (index < 0 || static_cast<std::size_t>(index) >= tracks->size())
        throw std::out_of_range("Track metadata index is out of range");
    if (trackName.empty())
        throw std::invalid_argument("Track name must not be empty");
    if (!trackMixerInput.empty() && kovani::pluginhost::mixerInputIndex(trackMixerInput) == 0)
        throw std::invalid_argument("Mixer input is not a known Kovani input");

    auto& track = *(*tracks)[static_cast<std::size_t>(index)];
    track.name = std::move(trackName);
    track.mixerInput = std::move(trackMixerInput);
    updateTracksLoad();
}

void DrumImporter::showError(const std::string& title, const std::string& message)
{
    if (!notifyListeners)
        return;
    // Without a presenter the message goes to the log instead of a box.
    if (!errorBoxPresenter)
    {
        logLine(LogLevel::error, "{}: {}", loggedText(title), loggedText(message));
        return;
    }
    // The new box replaces, and so closes, the one this sound showed before.
    errorBox = errorBoxPresenter(title, message);
}

std::string safeFolderName(const std::string& soundName)
{
    std::string safe;
    safe.reserve(soundName.size());
    // Unsigned, so UTF-8 bytes from 0x80 up don't compare as below 0x20 and are kept.
    for (const unsigned char c : soundName)
        safe += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
    if (safe.size() > 255)
    {
        // Cut at a character boundary so the name stays valid UTF-8.
        std::size_t cut = 255;
        // safe[cut] is the first byte dropped. If a two-byte character fills bytes 254 and 255,
        // byte 255 is a continuation, so cut steps back to 254 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut;
        safe.resize(cut);
    }
    // "." and ".." would name the folder itself or its parent.
    if (safe.empty() || safe == "." || safe == "..")
        safe = "sound";
    return safe;
}
