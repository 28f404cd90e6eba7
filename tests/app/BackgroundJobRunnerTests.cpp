/*
 * Runs small jobs on a background job runner and checks what happens to their tokens, their
 * records and their captures. Jobs report back through atomics and shared pointers, and the test
 * waits by pumping the message loop until a condition holds or the wait gives up. Several tests
 * put the runner in an inner block, so that the checks after the block see the state its
 * destructor left. A job is held in place either by a shut gate or by a loop that ends on
 * cancellation, which makes the order of events certain rather than a matter of timing.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/BackgroundJobRunner.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"

namespace
{
using kovani::studio::BackgroundJobRunner;
using kovani::studio::CancellationToken;
using kovani::test::pumpMessagesUntil;
using namespace std::chrono_literals;

// A gate the test opens to let a job finish.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void release()
    {
        // The flag changes under the mutex, so a waiter that has just found it false cannot miss
        // the notification before it goes to sleep.
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups, and a job that arrives after the release passes
        // straight through.
        changed.wait(lock, [this] { return open; });
    }
};

// The second run may already have reaped the first job: look at whatever is listed.
bool allListedJobsDone(const BackgroundJobRunner& runner)
{
    for (std::size_t i = 0; i < runner.getNumJobs(); ++i)
        if (!runner.getJob(i).done->load())
            return false;
    // An empty list counts as done too.
    return true;
}

TEST(CancellationToken, DefaultTokenHoldsNoFlag)
{
    CancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    // A default token has no flag to set, so cancelling it does nothing and the state stays false.
    token.cancel();
    EXPECT_FALSE(token.isCancelled());
}

TEST(CancellationToken, CopiesShareOneFlag)
{
    auto token = CancellationToken::makeNew();
    // The copy is taken before the cancellation, so it can turn true only through a flag both
    // share.
    auto copy = token;
    EXPECT_FALSE(copy.isCancelled());
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
}

TEST(BackgroundJobRunner, FinishedJobsAreReapedWhenTheNextStarts)
{
    std::atomic<int> finished{0};
    BackgroundJobRunner runner;
    runner.run([&](CancellationToken) { ++finished; });
    runner.run([&](CancellationToken) { ++finished; });
    // One or two records may be listed here. With both jobs done, the third run drops what is left
    // and adds its own record, so the count is 1 whichever way the second run went.
    ASSERT_TRUE(pumpMessagesUntil([&] { return allListedJobsDone(runner); }));

    runner.run([&](CancellationToken) { ++finished; });
    EXPECT_EQ(runner.getNumJobs(), 1u);
}

TEST(BackgroundJobRunner, RunningJobsKeepTheirOrder)
{
    // The gate outlives the runner, which joins jobs still leaving it.
    Gate gate;
    BackgroundJobRunner runner;
    const auto first = runner.run([&](CancellationToken) { gate.wait(); });
    runner.run([](CancellationToken) {});
    // Index 1 is the second job: the first is held at the gate, so it is not done and keeps index
    // 0.
    ASSERT_TRUE(pumpMessagesUntil([&] { return runner.getJob(1).done->load(); }));

    // This run reaps the finished middle job. The first stays at index 0 and the new one takes
    // index 1, so two records are left of three started.
    const auto third = runner.run([&](CancellationToken) { gate.wait(); });
    ASSERT_EQ(runner.getNumJobs(), 2u);
    EXPECT_FALSE(runner.getJob(0).done->load());

    // The job records share the flags of the tokens handed out, in start order.
    runner.getJob(0).token.isCancelled();
    auto firstCopy = first;
    firstCopy.cancel();
    EXPECT_TRUE(runner.getJob(0).token.isCancelled());
    EXPECT_FALSE(runner.getJob(1).token.isCancelled());
    // Both remaining jobs wait at the gate without looking at their tokens, so the runner's
    // destructor could not join them while it is shut.
    gate.release();
}

TEST(BackgroundJobRunner, CancellingTheReturnedTokenReachesTheJob)
{
    BackgroundJobRunner runner;
    std::atomic<bool> sawCancel{false};
    auto token = runner.run(
        [&](CancellationToken jobToken)
        {
            while (!jobToken.isCancelled())
                std::this_thread::sleep_for(1ms);
            sawCancel = true;
        });
    token.cancel();
    // The runner is still alive here, so the cancellation the job saw came from the returned token
    // and not from the runner's end.
    EXPECT_TRUE(pumpMessagesUntil([&] { return sawCancel.load(); }));
}

TEST(BackgroundJobRunner, DestroyingTheRunnerCancelsEveryJobBeforeJoiningAny)
{
    std::atomic<int> cancelledJobs{0};
    std::atomic<bool> firstSawSecondCancelled{false};
    CancellationToken secondToken;
    {
        BackgroundJobRunner runner;
        runner.run(
            [&](CancellationToken token)
            {
                while (!token.isCancelled())
                    std::this_thread::sleep_for(1ms);
                // By the time the first job sees its cancellation, the second must be cancelled too.
                std::this_thread::sleep_for(5ms);
                // If the runner cancelled and joined one job at a time, it would still be joining
                // this one and the second token would read false.
                firstSawSecondCancelled = secondToken.isCancelled();
                ++cancelledJobs;
            });
        // The assignment is over before the runner's destructor starts cancelling, and the first
        // job reads this token only after its own cancellation.
        secondToken = runner.run(
            [&](CancellationToken token)
            {
                while (!token.isCancelled())
                    std::this_thread::sleep_for(1ms);
                ++cancelledJobs;
            });
    }
    // A count of 2 right after the block shows that the destructor waited for both jobs.
    EXPECT_EQ(cancelledJobs.load(), 2);
    EXPECT_TRUE(firstSawSecondCancelled.load());
}

// Records the thread it is destroyed on and whether the job was done by then.
struct Capture
{
    std::shared_ptr<std::thread::id> destroyedOn = std::make_shared<std::thread::id>();
    std::shared_ptr<std::atomic<bool>> jobRan = std::make_shared<std::atomic<bool>>(false);
    // False once the object has been moved from, so that the husk of a move records nothing.
    bool live = true;

    Capture() = default;
    Capture(const Capture&) = default;
    Capture(Capture&& other) noexcept : destroyedOn(other.destroyedOn), jobRan(other.jobRan) { other.live = false; }
    ~Capture()
    {
        // Copies destroyed on the way into the runner, before the job has run, leave the id alone.
        // If several live ones go afterwards, the last one's thread stays.
        if (live && jobRan->load())
            *destroyedOn = std::this_thread::get_id();
    }
};

TEST(BackgroundJobRunner, CapturesAreDestroyedOnTheJobThreadAfterItRan)
{
    Capture capture;
    auto destroyedOn = capture.destroyedOn;
    auto jobRan = capture.jobRan;
    std::thread::id jobThread;
    {
        BackgroundJobRunner runner;
        runner.run(
            [capture, &jobThread](CancellationToken)
            {
                jobThread = std::this_thread::get_id();
                capture.jobRan->store(true);
            });
        // The test's own object lives until the end of the test and must not write its thread into
        // the shared id.
        capture.live = false;
    }
    EXPECT_TRUE(jobRan->load());
    EXPECT_EQ(*destroyedOn, jobThread);
    // Rules out that the captures lived on in the job's record and were destroyed by the runner on
    // the test's thread.
    EXPECT_NE(*destroyedOn, std::this_thread::get_id());
}

TEST(BackgroundJobRunner, AnEscapingExceptionEndsOnlyTheJob)
{
    BackgroundJobRunner runner;
    runner.run([](CancellationToken) { throw std::runtime_error("disk on fire"); });
    // A string is not a std::exception, yet its text is expected in the log as well.
    runner.run([](CancellationToken) { throw std::string("can't create folder: x, it already exists"); });
    ASSERT_TRUE(pumpMessagesUntil([&] { return allListedJobsDone(runner); }));

    EXPECT_TRUE(kovani::test::logContains("[error]: background job failed: disk on fire"));
    EXPECT_TRUE(kovani::test::logContains("[error]: background job failed: can't create folder: x, it already exists"));
}

// A job that may be left, held where nothing answers (a drive that hangs), does not hold
// up the runner's end: it is cancelled and left, and sees the cancellation once it goes on.
TEST(BackgroundJobRunner, AJobThatMayBeLeftDoesNotHoldUpTheEnd)
{
    // Shared pointers captured by value: the job may go on after the runner's block has ended, so
    // it must hold what it uses.
    const auto gate = std::make_shared<Gate>();
    const auto started = std::make_shared<std::atomic<bool>>(false);
    const auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    {
        BackgroundJobRunner runner;
        runner.run(
            [gate, started, sawCancel](CancellationToken token)
            {
                started->store(true);
                gate->wait();
                sawCancel->store(token.isCancelled());
            },
            BackgroundJobRunner::AtEnd::leave);
        // Makes sure the runner ends while the job is running, not before it has begun.
        ASSERT_TRUE(pumpMessagesUntil([&] { return started->load(); }));
    }
    // The gate is still shut when the block ends, so a destructor that joined this job would never
    // get here.
    gate->release();
    EXPECT_TRUE(pumpMessagesUntil([&] { return sawCancel->load(); }));
}
} // namespace
