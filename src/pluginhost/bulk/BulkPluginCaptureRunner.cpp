/*
 * Runs a capture through a host driver, one enabled row at a time, and passes each finished sound
 * to the caller for the kit. A start first clears leftovers, then a folder is reserved and a batch
 * handed to the driver; the batch's completion leads to the commit, and from there to the next
 * sound or the end of the run. All of it shares one State, whose current sound decides which
 * callbacks still count. Callbacks to the caller may stop the run or destroy the runner, so steps
 * that go on afterwards hold the State and look at the stop and alive flags again.
 */
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"

#include "pluginhost/bulk/CapturedSoundNames.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "pluginhost/engine/ControllerSetup.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <filesystem>
#include <optional>

namespace kovani::pluginhost
{
namespace
{
const char* const availableAt = "\nThe completed sound is available at:\n";

// The sampler's analysis progress, posted once per whole percentage.
AutomaticPluginSampler::Progress samplerProgress(std::weak_ptr<BulkPluginCaptureRunner::State> state,
                                                 std::weak_ptr<CurrentBulkSound> sound)
{
    // Both pointers are weak because the sound owns the sampler that holds this function; a strong
    // one to the sound would keep it, and its folder lock, alive for good. Starting at -1 lets 0%
    // be reported.
    return [state, sound, lastPercentage = -1](std::size_t done, std::size_t total) mutable
    {
        // Rounded down: 2 of 300 is still 0%, 3 of 300 is 1%. An empty analysis counts as done
        // instead of dividing by zero.
        const auto percentage =
            total == 0 ? 100 : static_cast<int>(std::floor(static_cast<double>(done) * 100.0 / total));
        if (percentage == lastPercentage)
            return;
        lastPercentage = percentage;
        if (auto held = sound.lock())
        {
            auto progress = held->progress;
            progress.phase = BulkCaptureProgress::Phase::analysingSimilarity;
            progress.completedCaptures = progress.totalCaptures;
            progress.analysisDone = done;
            progress.analysisTotal = total;
            BulkPluginCaptureRunner::State::publishFromWorker(state, std::move(held), std::move(progress));
        }
    };
}

// The sampler's capture carries its own marker: the kit takes over both, the capture
// first, so that a kill between the two leaves the sound folder marked as a whole.
void handOver(const juce::File& soundFolder)
{
    markCaptureHandedOver(soundFolder.getChildFile("capture"));
    markCaptureHandedOver(soundFolder);
}
} // namespace

CurrentBulkSound::~CurrentBulkSound()
{
    // Lets go of the sampler before the folder it was given is deleted or handed over.
    sampler.reset();
    // The normal path has already handed the folder over in commitCompleted. The branch below also
    // covers a sound marked as committed in an exception handler before that point was reached.
    if (!committed && folder.isDirectory())
        removeOwnCaptureFolder(folder.getFullPathName().toStdString(), folderLock);
    else if (committed)
        handOver(folder);
}

BulkPluginCaptureRunner::BulkPluginCaptureRunner(HostDriver driver) : state(std::make_shared<State>())
{
    // Weak, or the State would own itself and never be freed.
    state->self = state;
    state->driver = std::move(driver);
}

// The session is held by reference and must outlive the runner, whose destructor still cancels
// through it when a run is on.
BulkPluginCaptureRunner::BulkPluginCaptureRunner(HostedPluginSession& session)
    : BulkPluginCaptureRunner(HostDriver{
          [&session](std::vector<CaptureRequest> requests, HostedPluginSession::CaptureBatchCallbacks callbacks)
          { return session.captureBatch(std::move(requests), std::move(callbacks)); },
          [&session] { session.cancelCapture(); }})
{
}

BulkPluginCaptureRunner::~BulkPluginCaptureRunner()
{
    // Cleared before the stop, because cancelling may complete the batch at once: completeSound
    // and finish then leave the owner's callbacks alone.
    state->alive = false;
    state->requestStop();
}

bool BulkPluginCaptureRunner::isRunning() const
{
    return state->running;
}

void BulkPluginCaptureRunner::cancel()
{
    // Only asks for the end. The run may still count as running until the clean-up or the batch
    // reports back and finish is reached.
    state->requestStop();
}

CaptureLeftoverJob& BulkPluginCaptureRunner::leftoverJob()
{
    return state->leftovers;
}

juce::Result BulkPluginCaptureRunner::start(BulkCaptureConfiguration configuration, juce::File kitFolder,
                                            Callbacks callbacks, juce::StringArray existingSoundNames)
{
    auto& s = *state;
    if (s.running)
        return juce::Result::fail("A bulk capture is already running");
    if (!s.driver.captureBatch || !s.driver.cancel || !callbacks.commitSound)
        return juce::Result::fail("Bulk capture requires a host driver and sound commit callback");
    if (kitFolder.getFullPathName().isEmpty() || !kitFolder.isDirectory())
        return juce::Result::fail("The destination kit folder does not exist");
    // Done before the validation, so that the names checked are the ones the run uses.
    configuration.mapping = normaliseOutputTrackNames(std::move(configuration.mapping));
    if (const auto problem = validateBulkCaptureConfiguration(configuration, true); problem.isNotEmpty())
        return juce::Result::fail(problem);

    s.configuration = std::move(configuration);
    s.kitFolder = std::move(kitFolder);
    s.callbacks = std::move(callbacks);
    // From here on sounds are counted in this list of enabled rows, not in the table: with rows 0
    // and 2 enabled, sound index 1 is table row 2.
    s.instruments.clear();
    for (const auto& row : s.configuration.instruments)
        if (row.enabled)
            s.instruments.push_back(row);
    try
    {
        s.soundNames = assignCapturedSoundNames(s.instruments, existingSoundNames);
    }
    catch (const std::exception& error)
    {
        return juce::Result::fail(error.what());
    }

    // The State is reused from run to run, so flags, counters and failure text must start afresh.
    s.stopRequested = false;
    s.currentIndex = s.soundsAdded = s.samplesGenerated = s.removedAsDuplicates = 0;
    s.aboveMaxRoundRobins = s.samplesKept = s.clippedTakes = 0;
    s.failure = {};
    // Set before the clean-up begins, since requestStop ignores a run that is not running and
    // beginAfterLeftovers would not begin one.
    s.running = true;
    const auto keep = state; // the first report may destroy the runner
    // Sound folders of runs killed before their sounds reached the kit go first, on a job;
    // a live run holds its own. The first sound begins once they are gone.
    // Begun in place (no job to run the clean-up on), the first sound's failure is start's.
    const auto starting = std::make_shared<bool>(true);
    // Shared with the completion below, which may run after start has returned and its locals are
    // gone.
    const auto begunInPlace = std::make_shared<std::optional<juce::Result>>();
    s.leftovers.start([folder = std::filesystem::path(s.kitFolder.getFullPathName().toStdString())](
                          const std::function<bool()>& keepGoing)
                      { removeStaleCaptureWorkInKitFolder(folder, keepGoing); },
                      [weak = s.self, starting, begunInPlace](bool finished)
                      {
                          // The State owns the job that is given this callback, so the callback
                          // holds it only weakly.
                          const auto held = weak.lock();
                          if (held == nullptr)
                              return;
                          auto begun = held->beginAfterLeftovers(finished);
                          // While start is still on the stack its caller gets the failure as the
                          // result; later only finish can tell it.
                          if (*starting)
                              *begunInPlace = std::move(begun);
                          else if (begun.failed())
                              held->finish(begun.getErrorMessage(), held->stopRequested);
                      });
    *starting = false;
    if (begunInPlace->has_value() && (*begunInPlace)->failed())
    {
        // Undone by hand rather than through finish, so the failure is not sent to the completion
        // callback as well. Dropping the sound lets its destructor remove the uncommitted folder.
        keep->running = false;
        keep->current.reset();
        return **begunInPlace;
    }
    return juce::Result::ok();
}

juce::Result BulkPluginCaptureRunner::State::beginAfterLeftovers(bool finished)
{
    if (!running)
        return juce::Result::ok();
    if (!finished || stopRequested || !alive)
    {
        // A clean-up cut short counts as a cancel. The result is ok because finish has already
        // reported the end, and a failure would make the caller report it again.
        finish({}, true);
        return juce::Result::ok();
    }
    return beginCurrent();
}

bool BulkPluginCaptureRunner::State::mayReport() const
{
    // A stopped run sends no more progress, even if reports are still on their way.
    return alive && running && !stopRequested && static_cast<bool>(callbacks.progress);
}

void BulkPluginCaptureRunner::State::report(const Progress& progress)
{
    if (!mayReport())
        return;
    // The callback may destroy the runner, which would otherwise free this State and the function
    // being run. Callers must check for a stop afterwards.
    const auto keep = self.lock();
    const auto callback = callbacks.progress;
    callback(progress);
}

HostedPluginSession::CaptureBatchCallbacks
BulkPluginCaptureRunner::State::batchCallbacks(const std::shared_ptr<CurrentBulkSound>& sound, std::size_t setupItems)
{
    HostedPluginSession::CaptureBatchCallbacks batch;
    // The State is held weakly but the sound strongly, so the sound's folder is not deleted while
    // the batch still holds its callbacks, even after finish has dropped the current sound.
    batch.onItem = [weak = self, sound, setupItems](unsigned long index, CaptureResult&& result)
    { buildBulkSoundItem(weak, sound, setupItems, index, std::move(result)); };
    batch.onProgress = [weak = self, sound, setupItems](unsigned long done, unsigned long)
    {
        if (auto held = weak.lock())
            held->reportBatchProgress(sound, setupItems, done);
    };
    batch.onComplete = [weak = self, sound](juce::String error, bool cancelled)
    {
        if (auto held = weak.lock())
            held->completeSound(sound, std::move(error), cancelled);
    };
    return batch;
}

juce::Result BulkPluginCaptureRunner::State::beginCurrent()
{
    // Failures are returned, not reported: start passes them to its caller, the other callers hand
    // them to finish.
    if (stopRequested || !alive)
        return juce::Result::fail(bulkCaptureCancelledText);
    const auto keep = self.lock();
    try
    {
        const auto& row = instruments[currentIndex];
        auto settings = configuration.settings;
        settings.noteNumber = row.midiNote;
        settings.controllerValue = row.controllerValue;
        auto requests = createVelocitySweepRequests(settings, configuration.mapping);
        // Counted before the set-up request is put in front. With 20 sweep requests and a set-up,
        // the batch has 21 items while progress still shows 20.
        const auto totalCaptures = requests.size();
        auto setupRequest = createControllerSetupRequest(settings, configuration.mapping.outputs);
        const std::size_t setupItems = setupRequest ? 1 : 0;
        if (setupRequest)
            requests.insert(requests.begin(), *setupRequest);

        auto sound = std::make_shared<CurrentBulkSound>();
        // Locked and marked from the moment it has its name.
        sound->folder = reserveUniqueCaptureDirectory(kitFolder, soundNames[currentIndex], &sound->folderLock);
        sound->instrument = row;
        sound->soundName = soundNames[currentIndex];
        sound->settings = settings;
        sound->controllerSetupRequest = std::move(setupRequest);
        auto& progress = sound->progress;
        progress.soundIndex = currentIndex;
        progress.soundCount = instruments.size();
        progress.instrumentName = row.name;
        progress.midiNote = row.midiNote;
        progress.velocity = settings.highestVelocity;
        progress.totalCaptures = totalCaptures;
        progress.soundName = sound->soundName;
        sound->sampler = std::make_shared<AutomaticPluginSampler>(
            sound->folder.getChildFile("capture"), configuration.mapping, samplerProgress(self, sound), settings);
        // Set before the first report and the batch: a stop reaches the sound and its sampler
        // through current, and the batch callbacks ignore any sound that is not current.
        current = sound;

        report(sound->progress);
        // The report may have cancelled the run or destroyed the runner, so no batch must start.
        if (stopRequested || !alive)
            return juce::Result::fail(bulkCaptureCancelledText);
        const auto capture = driver.captureBatch;
        if (!capture(std::move(requests), batchCallbacks(sound, setupItems)))
            return juce::Result::fail("The plug-in is unavailable or another capture is running");
        return juce::Result::ok();
    }
    catch (const std::exception& error)
    {
        return juce::Result::fail(error.what());
    }
    catch (...)
    {
        return juce::Result::fail("Could not start bulk plug-in capture");
    }
}

void BulkPluginCaptureRunner::State::reportBatchProgress(const std::shared_ptr<CurrentBulkSound>& sound,
                                                         std::size_t setupItems, std::size_t done)
{
    // The set-up item comes first in the count and is no capture; a callback of an earlier sound
    // is dropped too.
    if (done <= setupItems || current != sound)
        return;
    const auto n = done - setupItems;
    // After the last capture there is no next one to name, and the sums below would point past the
    // end of the sweep.
    if (n >= sound->progress.totalCaptures)
        return;
    auto progress = sound->progress;
    const auto passes = static_cast<std::size_t>(std::max(1, sound->settings.passes));
    progress.completedCaptures = n;
    // Names the capture now under way, counting velocities down with all passes of one before the
    // next. With highest velocity 127, 2 passes and n = 3 this gives velocity 126, pass 2.
    progress.velocity = sound->settings.highestVelocity - static_cast<int>(n / passes);
    progress.pass = static_cast<int>(n % passes) + 1;
    report(progress);
}

void BulkPluginCaptureRunner::State::publishFromWorker(std::weak_ptr<State> state,
                                                       std::shared_ptr<CurrentBulkSound> sound, Progress progress)
{
    // The State is read on the message thread only, so the worker posts a finished copy of the
    // progress instead of calling the callback itself.
    juce::MessageManager::callAsync(
        [state = std::move(state), sound = std::move(sound), progress = std::move(progress)]
        {
            const auto held = state.lock();
            // By the time the message arrives the run may have stopped or gone on to another
            // sound.
            if (held == nullptr || held->current != sound || !held->mayReport())
                return;
            try
            {
                const auto callback = held->callbacks.progress;
                callback(progress);
            }
            catch (...)
            {
                // A failed report ends the run as a failure, not as a user's cancel.
                if (held->alive && held->running)
                {
                    held->failure = "The bulk capture progress callback failed";
                    held->requestStop();
                }
            }
        });
}

void BulkPluginCaptureRunner::State::completeSound(const std::shared_ptr<CurrentBulkSound>& sound, juce::String error,
                                                   bool cancelled)
{
    // finish and afterCommit clear current, so a late or second completion of the same sound ends
    // here.
    if (current != sound || !alive)
        return;
    const auto keep = self.lock();
    // Looked at before the stop flag, because a failed progress callback sets both and would
    // otherwise pass for a cancel.
    if (failure.isNotEmpty())
        return finish(failure, false);
    // The sweep's own text after a requested stop only says it was cancelled: the run
    // ends as cancelled, not as a failure the user must read.
    if (cancelled || stopRequested)
        return finish({}, true);
    if (error.isNotEmpty())
        return finish(error, false);
    if (!sound->completedSound)
        return finish("The capture ended without a complete sound project", false);
    commitCompleted(sound);
}

void BulkPluginCaptureRunner::State::commitCompleted(const std::shared_ptr<CurrentBulkSound>& sound)
{
    const auto path = sound->completedSound->soundFile.getFullPathName();
    try
    {
        auto progress = sound->progress;
        progress.phase = Progress::Phase::addingToKit;
        progress.completedCaptures = progress.totalCaptures;
        report(progress);
        // The last point at which a stop discards the sound; once it is marked as committed its
        // folder stays.
        if (stopRequested || !alive)
            return finish({}, true);
        sound->committed = true;
        // Handed over before the kit names it: a kill on the way leaves a marked folder
        // that nothing references, which goes, or a finished sound the user keeps; never
        // one the kit references and a later clean-up would still take for unfinished.
        handOver(sound->folder);
        const auto commit = callbacks.commitSound;
        // A refused commit ends the run, but the sound project is kept and the message says where
        // it is.
        const auto result = commit(sound->completedSound->soundFile, sound->instrument);
        if (result.failed())
            return finish(result.getErrorMessage() + availableAt + path, false);
        afterCommit(sound);
    }
    catch (const std::exception& failed)
    {
        // Also reached when the progress report above throws, before the sound was marked. Setting
        // the mark here keeps the finished work from being deleted.
        sound->committed = true;
        finish(juce::String(failed.what()) + availableAt + path, false);
    }
    catch (...)
    {
        sound->committed = true;
        finish("Could not add the completed sound to the kit:\n" + path, false);
    }
}

void BulkPluginCaptureRunner::State::afterCommit(const std::shared_ptr<CurrentBulkSound>& sound)
{
    // The totals grow only after a successful commit, so they describe added sounds alone.
    ++soundsAdded;
    samplesGenerated += sound->samplesGenerated;
    removedAsDuplicates += sound->removedAsDuplicates;
    aboveMaxRoundRobins += sound->aboveMaxRoundRobins;
    samplesKept += sound->samplesKept;
    clippedTakes += sound->clippedTakes;
    current.reset();
    // Tested before the end of the list: a stop during the last commit still ends the run as
    // cancelled, with that sound counted.
    if (stopRequested || !alive)
        return finish({}, true);
    // With three sounds the index becomes 3 after the last one, which equals the size and ends the
    // run.
    if (++currentIndex == instruments.size())
        return finish({}, false);
    const auto begun = beginCurrent();
    if (begun.failed())
        finish(begun.getErrorMessage(), stopRequested);
}

void BulkPluginCaptureRunner::State::finish(const juce::String& message, bool cancelled)
{
    const auto keep = self.lock();
    // The run is closed before the completion callback, which may start the next one. That start
    // resets the counters and replaces the callbacks, so the totals and the function are copied
    // first.
    running = false;
    current.reset();
    const Completion completion{message,          cancelled,           soundsAdded,         instruments.size(),
                                samplesGenerated, removedAsDuplicates, aboveMaxRoundRobins, samplesKept,
                                clippedTakes};
    const auto callback = callbacks.completion;
    if (alive && callback)
        callback(completion);
}

void BulkPluginCaptureRunner::State::requestStop()
{
    if (!running)
        return;
    // Set before anything is cancelled, since either cancel may call back at once and must find
    // the run stopped.
    stopRequested = true;
    leftovers.cancel();
    if (current != nullptr)
    {
        // Atomic, so that the capture worker can see the stop while it is still busy with this
        // sound.
        current->cancelled = true;
        if (current->sampler != nullptr)
            current->sampler->cancelled = true;
    }
    if (driver.cancel)
    {
        try
        {
            // An exception from the driver is dropped: the runner's destructor comes through here
            // and must not throw.
            const auto cancelBatch = driver.cancel;
            cancelBatch();
        }
        catch (...)
        {
        }
    }
}
} // namespace kovani::pluginhost
