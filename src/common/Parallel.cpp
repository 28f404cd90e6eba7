/*
 * Spreads indexed tasks over the calling thread and its helpers, which all draw from one shared
 * Batch until the indices run out or a task fails. runInParallel puts the Batch on its stack and
 * either lends it to the thread's registered ParallelWorkers or starts threads for this call.
 * Either way it returns only after every helper has left the Batch. Kept helpers sleep between
 * batches, and the mutex guards what they and the owner exchange.
 */
#include "common/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include <sched.h>

namespace
{
// The workers of the operation running on this thread, if any.
thread_local ParallelWorkers* currentWorkers = nullptr;
} // namespace

int usableCoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The tasks of one runInParallel call, shared by the threads that work on them.
struct ParallelWorkers::Batch
{
    std::size_t count = 0;
    const std::function<void(std::size_t)>* task = nullptr;
    const std::function<void(std::size_t)>* afterTask = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;

    void work(bool caller)
    {
        // The atomic increment gives each index to one thread; next may run past count, which is
        // harmless.
        for (std::size_t index = next++; index < count && !failed; index = next++)
        {
            try
            {
                (*task)(index);
                // Counts tasks of all threads, so the values the caller reports can skip numbers.
                const auto finished = ++done;
                if (caller && *afterTask)
                    (*afterTask)(finished);
            }
            catch (...)
            {
                std::lock_guard lock(errorMutex);
                if (!firstError)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    }
};

// The owning thread works too, so 4 threads mean at most 3 helpers.
ParallelWorkers::ParallelWorkers(int threads)
    : mostHelpers(static_cast<std::size_t>(std::max(1, threads)) - 1), hidden(currentWorkers)
{
    currentWorkers = this;
}

ParallelWorkers::~ParallelWorkers()
{
    if (currentWorkers == this)
        currentWorkers = hidden;
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that a helper about to wait cannot miss the wake-up.
        stopping = true;
    }
    wake.notify_all();
    for (auto& helper : helpers)
        helper.join();
}

std::size_t ParallelWorkers::helperCount() const
{
    std::lock_guard lock(mutex);
    return helpers.size();
}

void ParallelWorkers::helperLoop()
{
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;)
    {
        // The generation keeps a helper from rejoining a batch it has finished; comparing
        // addresses would not do, as a later Batch can occupy the same stack space.
        wake.wait(lock, [&] { return stopping || (batch != nullptr && generation != seen && joinable > 0); });
        if (stopping)
            return;
        seen = generation;
        --joinable;
        ++inBatch;
        auto* current = batch;
        lock.unlock();
        current->work(false);
        lock.lock();
        if (--inBatch == 0)
            left.notify_all();
    }
}

void ParallelWorkers::run(Batch& work, std::size_t helpersWanted)
{
    // A task on this thread that calls runInParallel again sees this flag and gets threads of its
    // own.
    running = true;
    {
        std::lock_guard lock(mutex);
        try
        {
            while (helpers.size() < std::min(helpersWanted, mostHelpers))
                helpers.emplace_back([this] { helperLoop(); });
        }
        catch (const std::system_error&)
        {
            // Fewer helpers than asked for: the ones started and this thread do the work.
        }
        batch = &work;
        ++generation;
        joinable = std::min(helpersWanted, helpers.size());
    }
    wake.notify_all();
    work.work(true);
    {
        // No helper joins once this thread has run out of tasks; those working finish theirs.
        std::unique_lock lock(mutex);
        joinable = 0;
        // The Batch dies with the caller's stack frame, so no helper may still be using it.
        left.wait(lock, [&] { return inBatch == 0; });
        batch = nullptr;
    }
    running = false;
}

void runInParallel(std::size_t count, int threads, const std::function<void(std::size_t index)>& task,
                   const std::function<void(std::size_t done)>& afterTask)
{
    ParallelWorkers::Batch work;
    work.count = count;
    work.task = &task;
    work.afterTask = &afterTask;

    // For 5 tasks and 8 threads this is min(7, 4) = 4 helpers; the test for 0 keeps count - 1 from
    // wrapping.
    const auto helpersWanted = std::min(static_cast<std::size_t>(std::max(1, threads)) - 1, count > 0 ? count - 1 : 0);
    if (auto* workers = currentWorkers; workers != nullptr && !workers->running && helpersWanted > 0)
    {
        workers->run(work, helpersWanted);
    }
    else
    {
        std::vector<std::thread> started;
        try
        {
            for (std::size_t i = 0; i < helpersWanted; ++i)
                started.emplace_back([&work] { work.work(false); });
        }
        catch (const std::system_error&)
        {
            // Fewer helpers than asked for: the ones started and this thread do the work.
        }
        // work catches what tasks throw, so the joins below are always reached.
        work.work(true);
        for (auto& thread : started)
            thread.join();
    }
    // Needs no lock, since all helpers are done with the Batch by now.
    if (work.firstError)
        std::rethrow_exception(work.firstError);
}
