#pragma once

#include <cstddef>
#include <functional>

// The number of cores this process may run on (its CPU affinity, so `taskset` counts), at least 1.
int usableCoreCount();

// Runs task(0) to task(count - 1) on the calling thread and up to threads - 1 helpers,
// each index once. afterTask(done) is called on the calling thread after each task it
// ran, with the number of tasks finished so far. The first exception a task throws is
// rethrown once every started task has ended; tasks not yet started are skipped.
void runInParallel(std::size_t count, int threads, const std::function<void(std::size_t index)>& task,
                   const std::function<void(std::size_t done)>& afterTask = {});
