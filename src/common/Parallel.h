#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The number of cores this process may run on (its CPU affinity, so `taskset` counts), at least 1.
int usableCoreCount();

// Runs task(0) to task(count - 1) on the calling thread and up to threads - 1 helpers,
// each index once. afterTask(done) is called on the calling thread after each task it
// ran, with the number of tasks finished so far. The first exception a task throws is
// rethrown once every started task has ended; tasks not yet started are skipped.
// The helpers are those of the ParallelWorkers living on the calling thread when it has
// some to spare, else threads started for this call.
void runInParallel(std::size_t count, int threads, const std::function<void(std::size_t index)>& task,
                   const std::function<void(std::size_t done)>& afterTask = {});

// Helper threads kept for the length of one long operation, so that its many short
// parallel steps (a track read, a layer file each) do not each start and stop threads,
// which costs more than the work here. While it lives, runInParallel on the thread that
// made it hands work to these helpers; they are started on first use and stopped when
// it goes. One per thread at a time: a newer one hides an older until it goes.
class ParallelWorkers
{
public:
    explicit ParallelWorkers(int threads);
    ~ParallelWorkers();

    ParallelWorkers(const ParallelWorkers&) = delete;
    ParallelWorkers& operator=(const ParallelWorkers&) = delete;

    // The helpers started so far.
    std::size_t helperCount() const;

private:
    struct Batch;
    friend void runInParallel(std::size_t, int, const std::function<void(std::size_t)>&,
                              const std::function<void(std::size_t)>&);

    void run(Batch& batch, std::size_t helpersWanted);
    void helperLoop();

    const std::size_t mostHelpers;
    ParallelWorkers* hidden;
    bool running = false; // a batch of the owning thread is under way

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable left;
    std::vector<std::thread> helpers;
    Batch* batch = nullptr;
    std::uint64_t generation = 0;
    std::size_t joinable = 0; // helpers that may still join the current batch
    std::size_t inBatch = 0;  // helpers working on it
    bool stopping = false;
};
