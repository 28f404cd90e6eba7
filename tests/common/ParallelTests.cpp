#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Parallel.h"

namespace
{
struct RunRecord
{
    std::vector<int> runs;               // per index, how often it ran
    std::vector<std::size_t> afterCalls; // what the caller was told, in order
    std::set<std::thread::id> threads;   // where the tasks ran
    bool afterTaskOffTheCaller = false;
};

RunRecord runRecorded(std::size_t count, int threads)
{
    RunRecord record;
    record.runs.assign(count, 0);
    std::mutex mutex;
    const auto caller = std::this_thread::get_id();
    runInParallel(
        count, threads,
        [&](std::size_t index)
        {
            std::lock_guard lock(mutex);
            ++record.runs[index];
            record.threads.insert(std::this_thread::get_id());
        },
        [&](std::size_t done)
        {
            record.afterCalls.push_back(done);
            record.afterTaskOffTheCaller |= std::this_thread::get_id() != caller;
        });
    return record;
}

void expectEveryIndexOnce(const RunRecord& record, int threads)
{
    for (std::size_t i = 0; i < record.runs.size(); ++i)
        EXPECT_EQ(record.runs[i], 1) << "index " << i;
    EXPECT_LE(record.threads.size(), static_cast<std::size_t>(std::max(1, threads)));
    EXPECT_FALSE(record.afterTaskOffTheCaller);
    for (std::size_t i = 1; i < record.afterCalls.size(); ++i)
        EXPECT_LT(record.afterCalls[i - 1], record.afterCalls[i]);
    if (!record.afterCalls.empty())
    {
        EXPECT_LE(record.afterCalls.back(), record.runs.size());
    }
}
} // namespace

// With or without an operation's workers: every index runs once, on at most the
// threads asked for, and the caller alone hears of its own tasks.
TEST(RunInParallel, RunsEveryIndexOnceOnTheThreadsAskedFor)
{
    struct Case
    {
        std::size_t count;
        int threads;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {5, 1}, {7, 0}, {100, 3}, {1000, 8}};
    for (const bool withWorkers : {false, true})
    {
        std::optional<ParallelWorkers> workers;
        if (withWorkers)
            workers.emplace(8);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message()
                         << c.count << " tasks on " << c.threads << " threads" << (withWorkers ? " with workers" : ""));
            expectEveryIndexOnce(runRecorded(c.count, c.threads), c.threads);
        }
    }
}

// An operation's workers run call after call without new threads, never more than asked.
TEST(RunInParallel, AnOperationsWorkersServeEveryCall)
{
    ParallelWorkers workers(4);
    EXPECT_EQ(workers.helperCount(), 0u);
    std::set<std::thread::id> seen;
    for (int call = 0; call < 50; ++call)
    {
        const auto record = runRecorded(64, 4);
        expectEveryIndexOnce(record, 4);
        seen.insert(record.threads.begin(), record.threads.end());
    }
    EXPECT_EQ(workers.helperCount(), 3u);
    EXPECT_LE(seen.size(), 4u);
    // A call asking for fewer threads uses fewer of them.
    EXPECT_LE(runRecorded(64, 2).threads.size(), 2u);
}

// The first failure is rethrown after the started tasks end, tasks not started are
// skipped (on one thread, exactly those after it), and the workers stay usable.
TEST(RunInParallel, AFailureStopsTheRestAndIsRethrown)
{
    for (const int threads : {1, 4})
        for (const bool withWorkers : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << threads << " threads" << (withWorkers ? " with workers" : ""));
            std::optional<ParallelWorkers> workers;
            if (withWorkers)
                workers.emplace(4);
            std::vector<std::atomic<int>> runs(1000);
            EXPECT_THROW(runInParallel(runs.size(), threads,
                                       [&](std::size_t index)
                                       {
                                           ++runs[index];
                                           if (index == 3)
                                               throw std::runtime_error("task 3 failed");
                                       }),
                         std::runtime_error);
            int started = 0;
            for (const auto& count : runs)
            {
                EXPECT_LE(count.load(), 1);
                started += count.load();
            }
            if (threads == 1)
            {
                EXPECT_EQ(started, 4);
            }
            expectEveryIndexOnce(runRecorded(20, 4), 4);
        }
}

// A task that runs a parallel step of its own gets threads of its own: nothing waits on itself.
TEST(RunInParallel, NestedCallsFinish)
{
    ParallelWorkers workers(3);
    std::atomic<int> inner{0};
    runInParallel(6, 3, [&](std::size_t) { runInParallel(10, 3, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 60);
}

// Workers belong to the thread that made them; a newer set hides an older one until it goes.
TEST(RunInParallel, WorkersServeOnlyTheirThreadAndNest)
{
    ParallelWorkers outer(3);
    {
        ParallelWorkers inner(2);
        runRecorded(32, 3);
        EXPECT_EQ(inner.helperCount(), 1u);
        EXPECT_EQ(outer.helperCount(), 0u);
    }
    runRecorded(32, 3);
    EXPECT_EQ(outer.helperCount(), 2u);
    std::thread other([] { expectEveryIndexOnce(runRecorded(32, 3), 3); });
    other.join();
    EXPECT_EQ(outer.helperCount(), 2u);
}
