#include "app/BackgroundJobRunner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <exception>
#include <string>

#include "log/Log.h"
#include "common/Parallel.h"

namespace kovani::studio
{
BackgroundJobRunner::Job::~Job()
{
    if (thread.joinable())
        thread.join();
}

BackgroundJobRunner::~BackgroundJobRunner()
{
    cancelAndJoinAll();
}

void BackgroundJobRunner::reapFinished()
{
    std::erase_if(jobs, [](const std::unique_ptr<Job>& job) { return job->done->load(); });
}

CancellationToken BackgroundJobRunner::run(JobFunction job, AtEnd atEnd)
{
    reapFinished();

    auto entry = std::make_unique<Job>();
    entry->done = std::make_shared<std::atomic<bool>>(false);
    entry->token = CancellationToken::makeNew();
    entry->atEnd = atEnd;

    entry->thread = std::thread(
        [function = std::move(job), token = entry->token, done = entry->done]() mutable
        {
            {
                auto copy = token;
                // The parallel steps of the job share these helpers instead of starting threads each.
                ParallelWorkers workers(usableCoreCount());
                // Job functions report their own failures; one that escapes anyway
                // must not take the application down.
                try
                {
                    function(copy);
                }
                catch (const std::exception& e)
                {
                    logLine(LogLevel::error, "background job failed: {}", loggedText(e.what()));
                }
                catch (const std::string& message)
                {
                    logLine(LogLevel::error, "background job failed: {}", loggedText(message));
                }
                catch (...)
                {
                    logLine(LogLevel::error, "background job failed with an unknown error");
                }
            }
            done->store(true);
            function = nullptr;
            done.reset();
            token = CancellationToken();
        });

    auto token = entry->token;
    jobs.push_back(std::move(entry));
    return token;
}

void BackgroundJobRunner::cancelAndJoinAll()
{
    for (auto& job : jobs)
        job->token.cancel();
    // A job that may be left gets a moment to see its cancellation, as it does between
    // entries; one still held after it (in a drive that does not answer) ends with the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (auto& job : jobs)
        if (job->atEnd == AtEnd::leave && job->thread.joinable())
        {
            while (!job->done->load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!job->done->load())
                job->thread.detach();
        }
    while (!jobs.empty())
        jobs.pop_back();
}
} // namespace kovani::studio
