#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/CancellationToken.h"

namespace kovani::studio
{
// Runs each long operation of the main window on a thread of its own. Finished
// jobs are joined when the next one starts; every job still running is cancelled
// and joined when the runner goes, but one that may wait on a drive that does not
// answer, which is cancelled and left to end with the process. run and
// cancelAndJoinAll belong to the message thread.
class BackgroundJobRunner
{
public:
    using JobFunction = std::function<void(CancellationToken)>;

    // What becomes of a job still running when the runner goes.
    enum class AtEnd
    {
        join,
        // Cancelled and left running: a job that owns all it uses and holds nothing the
        // user waits for, such as the removal of what earlier runs left.
        leave
    };

    struct Job
    {
        std::thread thread;
        CancellationToken token;
        std::shared_ptr<std::atomic<bool>> done;
        AtEnd atEnd = AtEnd::join;

        ~Job();
    };

    BackgroundJobRunner() = default;
    ~BackgroundJobRunner();

    BackgroundJobRunner(const BackgroundJobRunner&) = delete;
    BackgroundJobRunner& operator=(const BackgroundJobRunner&) = delete;

    CancellationToken run(JobFunction job, AtEnd atEnd = AtEnd::join);
    void cancelAndJoinAll();

    // The jobs not yet reaped, in start order.
    std::size_t getNumJobs() const { return jobs.size(); }
    const Job& getJob(std::size_t index) const { return *jobs[index]; }

private:
    void reapFinished();

    std::vector<std::unique_ptr<Job>> jobs;
};
} // namespace kovani::studio
