#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <rapidjson/document.h>

#include "sound/FatSample.h"
#include "sound/FatSamplePool.h"
#include "sound/Track.h"

// One sound project in memory: tracks, cuts, settings, alternative samples and the
// text of the last load or save. Always held by std::shared_ptr; used by one thread
// at a time. Listeners are called on the message thread only.
class DrumImporter : public Track::Delegate
{
public:
    using TrackList = std::vector<std::shared_ptr<Track>>;
    using DbRanges = std::vector<std::pair<float, float>>;

    enum class TrackImportMode
    {
        individualWavs = 0,
        longWav = 1
    };

    struct Stat
    {
        int activeMembers = 0;
        float minDb = 0.0f;
        float maxDb = 0.0f;
        float separationDb = 0.0f;
        std::vector<int> members; // start of each member hit on the first track
    };

    // One round-robin group, which is one dB layer of the sound.
    struct RoundRobinGroup
    {
        std::vector<std::shared_ptr<FatSample>> hits;
        float minDb = 0.0f;
        float maxDb = 0.0f;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void infoUpdated(DrumImporter* importer) {}
        virtual void progressChanged(float progress) {}
        virtual void samplesStatsUpdated(const std::shared_ptr<std::vector<Stat>>& stats,
                                         const std::shared_ptr<TrackList>& tracks, const DbRanges& dbRanges,
                                         double sampleFadeOutSeconds, double unused)
        {
        }
        virtual void tracksLoaded(const std::shared_ptr<TrackList>& tracks, int maxTrackLength) {}
        virtual void fatSamplesUpdated(const std::shared_ptr<FatSampleList>& fatSamples) {}
    };

    // Shows an error box and returns a handle that keeps it open; dropping the handle
    // closes the box. The application sets it; left empty, errors are logged instead,
    // which keeps this model free of the GUI modules.
    using ErrorBoxPresenter =
        std::function<std::shared_ptr<void>(const std::string& title, const std::string& message)>;
    static ErrorBoxPresenter errorBoxPresenter;

    explicit DrumImporter(bool notifyListeners);
    ~DrumImporter();

    DrumImporter(const DrumImporter&) = delete;
    // Deep copy of the document, settings and tracks (audio and cuts included), each
    // copied track reporting to this sound. Listeners, hits and statistics are not
    // copied. Lets a job work on a sound the user goes on editing.
    DrumImporter& operator=(const DrumImporter& other);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void updateInfo();
    void updateSamplesStats();
    void updateTracksLoad();
    void updateFatSamples();

    void cutsChanged(bool flag) override;
    void clear();
    void setTrackMetadata(int index, std::string trackName, std::string trackMixerInput);

    // Sound project file.
    // Throws the first thing wrong with the project; an entry naming no audio file names
    // the project file, when given, too.
    static void validateProjectSettings(const rapidjson::Document& document,
                                        const std::filesystem::path& projectFile = {});
    // Empty when the text would load as a sound project again, else why not.
    static std::string reopenProblem(const std::string& text);
    void loadProject(const std::filesystem::path& file, double& progress, std::function<bool()> isCancelled,
                     std::function<void(double)> onProgress);
    std::string toProjectJson() const;
    // The cuts a save writes and a reload hands every long-WAV track: the first
    // track's cuts with their on/off state and round-robin shift.
    std::vector<Track::Chop> savedCuts() const;
    bool hasUnsavedChanges() const;
    bool save();
    juce::String writeProjectFile();
    // As writeProjectFile, but never replaces a file: fails when one exists at the destination.
    juce::String writeNewProjectFile();

    // Track import.
    void addTrack(juce::Array<juce::URL> files, TrackImportMode mode, const std::vector<Track::Chop>& cuts);

    // Alternative samples.
    void calculateAlternativeSamples(bool keepSampleEdits);
    static bool activeHitCountsMatch(const TrackList& trackList);
    std::shared_ptr<FatSampleList> buildFatSamples();
    std::vector<std::unique_ptr<RoundRobinGroup>> groupAlternativeSamples(FatSampleList& hits);
    static void overrideCutDb(Track::ChopMap& chopMap, int start, float db);
    static void removeFatSample(FatSampleList& hits, int index);
    void showError(const std::string& title, const std::string& message);

    // Sound export: the layer files and the sound preset file, optionally packed as a ".sound-zip"
    // whose temporary is recorded in workRecords (platform/WorkRecords.h; empty: nowhere).
    int exportToFile(double& progress, bool packArchive, const std::function<void(double)>& onProgress,
                     const std::filesystem::path& workRecords = {});

    // Captured-sound import.
    void setMaxRoundRobins(int maximum);
    std::vector<std::size_t> planRoundRobinImport(const juce::Array<juce::URL>& referenceFiles);
    std::vector<std::size_t> cleanUpCapturedSound(const std::function<bool()>& isCancelled);

    std::string projectPath;
    bool notifyListeners;
    std::shared_ptr<rapidjson::Document> projectDocument;
    std::string savedProjectJson;
    double sampleRate = -1.0;
    int maxRoundRobins = 0;
    int roundRobinGrouping = 1;
    int rmsWindowMs = 50;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    bool individualWav = false;
    std::shared_ptr<void> errorBox;
    int maxTrackLength = 0;
    std::string name;
    std::string transientMode;
    double transientAttack = 0.0;
    double transientDuration = 0.0;
    float silenceDb = -85.0f;
    double maxChopLength = 0.0;
    int sampleFadeOutMs = 20;
    double chokeTime = 0.0;
    bool selfDampening = false;
    bool crossFading = false;
    std::string fileExportType = "wav24bit";
    std::vector<std::string> trackBaseNames;
    float separationDb = 2.0f;
    std::vector<float> maxLayersDb;
    DbRanges alternativeSampleDbRanges;
    std::string projectFolder;
    std::string exportFolderName;
    std::string renderFolderName = "render";
    juce::AudioFormatManager formatManager;
    std::shared_ptr<TrackList> tracks;
    std::shared_ptr<std::vector<Stat>> samplesStats;
    std::shared_ptr<FatSampleList> fatSamples;

private:
    // The checks and bookkeeping of a save around the step that puts the text in place,
    // which returns the failure as a sentence, or nothing.
    juce::String
    writeProject(const std::function<juce::String(const std::filesystem::path&, const std::string&)>& publish);

    template <typename Call> void post(Call call);
    void realignIndividualTracks();
    // Lists every track's chops in ascending start order, as the maps hold them now.
    void listChopsInOrder();
    // Whether every listed track has as many active chops as the first.
    bool listedActiveCountsMatch() const;
    // Lists the chops and takes them, unchecked, as every track's checked cuts.
    void takeAllListedCuts();
    // Checks every listed track's cuts, the reference track first, into the tracks'
    // checked cuts. A failing track applies the tracks before it (validated, with their
    // levels as measured) and leaves the others as they were.
    void checkAllCuts();
    // checkAllCuts, then applies every track's cuts; with relativeLevels, each track's
    // cut levels relative to its loudest active cut.
    void validateAllCuts(bool relativeLevels);
    void applyAllCheckedCuts();
    // buildFatSamples over the tracks' checked cuts.
    std::shared_ptr<FatSampleList> buildCheckedFatSamples();

    // One round-robin group as positions in the list of hits grouped.
    struct HitGroup
    {
        std::vector<std::uint32_t> members;
        float minDb = 0.0f;
        float maxDb = 0.0f;
    };
    // The grouping over the tracks' checked cuts, whose levels it sets: fills groups
    // and the hits' order by level, as positions in hits.
    // groupAlternativeSamples over the tracks' checked cuts as they are.
    std::vector<std::unique_ptr<RoundRobinGroup>> groupCheckedHits(FatSampleList& hits);
    void groupListedHits(const std::vector<FatSample*>& hits, std::vector<HitGroup>& groups,
                         std::vector<std::uint32_t>& levelOrder);
    // Sets each start's level on the checked cut at that start on every track.
    void writeCutLevels(const std::vector<std::pair<int, float>>& levels);

    std::vector<std::vector<Track::ListedChop>> listedChops;
    Track::ReferenceLevels referenceLevels;

    // The layers of the last build, per track position, in ascending start order;
    // reused while the track audio, the range and the fade are the same.
    struct CachedLayer
    {
        int start = 0;
        int length = 0;
        std::shared_ptr<const HitLayer> layer;
    };
    struct TrackLayers
    {
        std::weak_ptr<juce::AudioBuffer<float>> source;
        int fadeMs = 0;
        double sampleRate = 0.0;
        std::vector<CachedLayer> entries;
        std::vector<CachedLayer> spare; // rebuilt into when cuts come or go
    };
    std::vector<TrackLayers> layerCache;
    FatSamplePool fatSamplePool;
    std::vector<std::size_t> staleLayers;

    // Scratch of the grouping, kept to spare the allocations.
    struct GroupingScratch
    {
        std::vector<FatSample*> hits;
        std::vector<HitGroup> groups;
        std::vector<std::uint32_t> levelOrder;
        std::vector<std::pair<int, float>> recorded;
        std::vector<std::pair<int, float>> relative;
        std::vector<std::pair<int, float>> groupLevels;
        std::vector<std::pair<int, float>> cutLevels;
        std::vector<std::pair<float, std::pair<int, std::uint32_t>>> ordered;
        std::vector<std::pair<float, std::pair<int, std::uint32_t>>> unordered;
        std::vector<std::uint64_t> sortKeys;
        std::vector<std::uint64_t> sortBuffer;
        std::vector<std::uint32_t> groupOf;
        std::vector<std::uint32_t> moved;
    };
    GroupingScratch grouping;

    JUCE_DECLARE_WEAK_REFERENCEABLE(DrumImporter)
};

// The "name" of a sound as one safe folder name: it never leaves the folder it is joined to.
std::string safeFolderName(const std::string& soundName);
