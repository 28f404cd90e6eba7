#include "support/KilledChild.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovani::test
{
bool killedInChild(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "The test could not start a child process");
    if (child == 0)
    {
        // Nothing of the child may run on into the test's own code.
        try
        {
            work();
        }
        catch (...)
        {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    pid_t waited = 0;
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child)
        throw std::system_error(errno, std::generic_category(), "The test could not wait for its child process");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "The child process ended "
                      << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                              : "with status " + std::to_string(WEXITSTATUS(status)))
                      << " rather than killed or normally.";
    return false;
}

bool killedAtStep(int step, const StepwiseWork& work, WhenStepsRunOut whenStepsRunOut)
{
    return killedInChild(
        [&]
        {
            int steps = 0;
            work(
                [&]
                {
                    if (++steps == step)
                        ::raise(SIGKILL);
                });
            if (whenStepsRunOut == WhenStepsRunOut::beKilled)
                ::raise(SIGKILL);
        });
}
} // namespace kovani::test
