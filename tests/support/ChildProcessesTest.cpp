// The test support's view of this process's children, while children come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcesses.h"

namespace
{
// Children that live a fraction of a millisecond, each reaped at once by the thread
// that started it: now and then one ends between the listing's reads of its stat
// and of its command line.
TEST(ChildProcesses, ChildrenThatEndWhileTheyAreListedAreNotRunning)
{
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> churn;
    for (int thread = 0; thread < 12; ++thread)
        churn.emplace_back(
            [&]
            {
                while (!stop)
                {
                    const pid_t pid = ::fork();
                    if (pid == 0)
                    {
                        ::usleep(static_cast<useconds_t>(200 + ::getpid() % 300));
                        ::_exit(0);
                    }
                    if (pid > 0)
                    {
                        ++started;
                        ::waitpid(pid, nullptr, 0);
                    }
                }
            });
    int failures = 0;
    for (int round = 0; round < 400; ++round)
    {
        try
        {
            EXPECT_TRUE(kovani::test::runningChildrenWithArgument("--no-child-has-this-argument").empty());
        }
        catch (const std::exception& error)
        {
            if (++failures == 1)
                ADD_FAILURE() << error.what();
        }
    }
    stop = true;
    for (auto& thread : churn)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(started.load(), 0);
}
} // namespace
