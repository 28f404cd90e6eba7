/*
 * Runs a clean-up as a cancellable job, or in place when no runner is set, and reports its end on
 * the message thread. Each start cancels the previous token and raises the generation, which makes
 * older reports stale. A plain cancel leaves the generation alone, so done is still called.
 */
#include "pluginhost/engine/CaptureLeftoverJob.h"

#include "log/Log.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace kovani::pluginhost
{
CaptureLeftoverJob::CaptureLeftoverJob() : generation(std::make_shared<std::uint64_t>(0)) {}

CaptureLeftoverJob::~CaptureLeftoverJob()
{
    cancel();
}

void CaptureLeftoverJob::start(Clear clear, std::function<void(bool finished)> done)
{
    token.cancel();
    const auto current = ++*generation;
    running = true;
    // Reached only while this lives, and this start is the last: the generation says both.
    auto report =
        [this, started = std::weak_ptr<std::uint64_t>(generation), current, done = std::move(done)](bool finished)
    {
        const auto latest = started.lock();
        if (latest == nullptr || *latest != current)
            return;
        // Cleared before done runs, so that done may call start again without its running flag
        // being overwritten afterwards.
        running = false;
        try
        {
            done(finished);
        }
        catch (const std::exception& failure)
        {
            logLine(LogLevel::error, "Starting the capture after its clean-up failed: {}", loggedText(failure.what()));
        }
    };
    auto clearing = [clear = std::move(clear), step = beforeStep](const studio::CancellationToken& own)
    {
        clear(
            [&]
            {
                if (step)
                    step(own);
                return !own.isCancelled();
            });
        // Read again after clear returns, so a cancel during the last entry also counts as
        // unfinished.
        return !own.isCancelled();
    };
    if (!startJob)
    {
        // Set before clearing, so cancel() called from within a step reaches this run.
        token = studio::CancellationToken::makeNew();
        report(clearing(token));
        return;
    }
    token = startJob(
        [clearing = std::move(clearing), report = std::move(report)](studio::CancellationToken own) mutable
        {
            const bool finished = clearing(own);
            juce::MessageManager::callAsync([report = std::move(report), finished] { report(finished); });
        });
}
} // namespace kovani::pluginhost
