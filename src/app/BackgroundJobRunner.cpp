#include "app/BackgroundJobRunner.h"

#include <algorithm>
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

CancellationToken BackgroundJobRunner::run(JobFunction job)
{
    reapFinished();

    auto entry = std::make_unique<Job>();
    entry->done = std::make_shared<std::atomic<bool>>(false);
    entry->token = CancellationToken::makeNew();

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
    while (!jobs.empty())
        jobs.pop_back();
}
} // namespace kovani::studio
