#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/CaptureLeftoverJob.h"
#include "pluginhost/engine/HostedPluginSession.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kovani::pluginhost
{
// What a run stopped by the user reports, from the runner and from its item step.
inline constexpr const char* bulkCaptureCancelledText = "Bulk plug-in capture was cancelled";

// What the runner reports while it captures a kit; every report is the sound's
// template with a few fields changed.
struct BulkCaptureProgress
{
    enum class Phase : std::int32_t
    {
        capturing = 0,
        analysingSimilarity = 1,
        savingSound = 2,
        addingToKit = 3
    };

    Phase phase = Phase::capturing;
    std::size_t soundIndex = 0;
    std::size_t soundCount = 0;
    juce::String instrumentName;
    int midiNote = 0;
    int velocity = 0;
    int pass = 1;
    std::size_t completedCaptures = 0;
    std::size_t totalCaptures = 0;
    std::size_t analysisDone = 0;
    std::size_t analysisTotal = 0;
    juce::String soundName;
};

// The sound project of a finished sweep, written and waiting to be committed.
struct CompletedBulkSound
{
    juce::File soundFile;
    std::size_t trackCount = 0;
    std::vector<std::size_t> keptPositions;
};

// One sound of a run. Its folder is locked and marked as an unfinished capture
// (CaptureLeftovers.h) until the sound is released: without having been committed, it
// deletes its folder; committed, it removes the mark.
struct CurrentBulkSound
{
    CurrentBulkSound() = default;
    ~CurrentBulkSound();
    CurrentBulkSound(const CurrentBulkSound&) = delete;
    CurrentBulkSound& operator=(const CurrentBulkSound&) = delete;

    juce::File folder;
    platform::WorkEntryLock folderLock;
    BulkCaptureInstrument instrument;
    juce::String soundName;
    AutomaticSamplingSettings settings;
    std::optional<CaptureRequest> controllerSetupRequest;
    BulkCaptureProgress progress;
    std::shared_ptr<AutomaticPluginSampler> sampler;
    std::optional<CompletedBulkSound> completedSound;
    std::size_t samplesGenerated = 0;
    std::size_t removedAsDuplicates = 0;
    std::size_t aboveMaxRoundRobins = 0;
    std::size_t samplesKept = 0;
    std::size_t clippedTakes = 0;
    std::atomic<bool> cancelled{false};
    bool committed = false;
};

// Captures a whole kit from the hosted instrument, one enabled row after another,
// each as a sound project committed to the kit through the caller.
class BulkPluginCaptureRunner
{
public:
    using Progress = BulkCaptureProgress;

    struct Completion
    {
        juce::String message;
        bool cancelled = false;
        std::size_t soundsAdded = 0;
        std::size_t soundCount = 0;
        std::size_t samplesGenerated = 0;
        std::size_t removedAsDuplicates = 0;
        std::size_t aboveMaxRoundRobins = 0;
        std::size_t samplesKept = 0;
        // Takes of the added sounds that reached full scale and were clipped.
        std::size_t clippedTakes = 0;
    };

    struct HostDriver
    {
        std::function<bool(std::vector<CaptureRequest>, HostedPluginSession::CaptureBatchCallbacks)> captureBatch;
        std::function<void()> cancel;
    };

    struct Callbacks
    {
        std::function<void(const Progress&)> progress;
        std::function<juce::Result(const juce::File& soundFile, const BulkCaptureInstrument& row)> commitSound;
        std::function<void(const Completion&)> completion;
    };

    struct State;

    explicit BulkPluginCaptureRunner(HostDriver driver);
    explicit BulkPluginCaptureRunner(HostedPluginSession& session);
    ~BulkPluginCaptureRunner();

    BulkPluginCaptureRunner(const BulkPluginCaptureRunner&) = delete;
    BulkPluginCaptureRunner& operator=(const BulkPluginCaptureRunner&) = delete;

    juce::Result start(BulkCaptureConfiguration configuration, juce::File kitFolder, Callbacks callbacks,
                       juce::StringArray existingSoundNames);
    bool isRunning() const;
    void cancel();
    // Where a run clears what killed runs left in the kit folder before its first sound.
    CaptureLeftoverJob& leftoverJob();

private:
    std::shared_ptr<State> state;
};

// Everything a run needs; the runner is its only lasting owner, so callbacks
// that arrive after the runner is gone find nothing to act on.
struct BulkPluginCaptureRunner::State
{
    std::weak_ptr<State> self;
    HostDriver driver;
    BulkCaptureConfiguration configuration;
    std::vector<BulkCaptureInstrument> instruments;
    std::vector<juce::String> soundNames;
    juce::File kitFolder;
    Callbacks callbacks;
    std::shared_ptr<CurrentBulkSound> current;
    std::size_t currentIndex = 0;
    std::size_t soundsAdded = 0;
    std::size_t samplesGenerated = 0;
    std::size_t removedAsDuplicates = 0;
    std::size_t aboveMaxRoundRobins = 0;
    std::size_t samplesKept = 0;
    std::size_t clippedTakes = 0;
    bool running = false;
    bool stopRequested = false;
    bool alive = true;
    juce::String failure;
    CaptureLeftoverJob leftovers;

    juce::Result beginCurrent();
    // The first sound, once the kit folder's leftovers are gone; a cancelled clean-up
    // ends the run as cancelled.
    juce::Result beginAfterLeftovers(bool finished);
    void finish(const juce::String& message, bool cancelled);
    void requestStop();
    static void publishFromWorker(std::weak_ptr<State> state, std::shared_ptr<CurrentBulkSound> sound,
                                  Progress progress);

    // The batch callbacks of one sound.
    void reportBatchProgress(const std::shared_ptr<CurrentBulkSound>& sound, std::size_t setupItems, std::size_t done);
    void completeSound(const std::shared_ptr<CurrentBulkSound>& sound, juce::String error, bool cancelled);

private:
    bool mayReport() const;
    // Calls the progress callback through a copy while this State is held.
    void report(const Progress& progress);
    void commitCompleted(const std::shared_ptr<CurrentBulkSound>& sound);
    void afterCommit(const std::shared_ptr<CurrentBulkSound>& sound);
    HostedPluginSession::CaptureBatchCallbacks batchCallbacks(const std::shared_ptr<CurrentBulkSound>& sound,
                                                              std::size_t setupItems);
};

// The item step of a sound's batch, on the capture worker: checks the controller
// set-up, feeds the sampler and, after the last capture, builds and saves the sound.
void buildBulkSoundItem(const std::weak_ptr<BulkPluginCaptureRunner::State>& state,
                        const std::shared_ptr<CurrentBulkSound>& sound, std::size_t setupItems, std::size_t batchIndex,
                        CaptureResult&& result);
} // namespace kovani::pluginhost
