/*
 * Forks a child to run work that is meant to die by SIGKILL, and turns the way it ended into a
 * result for the test. The kill comes from a counted step, from the end of the work or from a
 * seccomp filter that catches a write to one descriptor. Memory the work changes stays in the
 * child, so the parent can judge only what it left outside, such as files.
 */
#include "support/KilledChild.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include <cstddef>

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
    // A signal handled in the parent can interrupt the wait; without the retry the child would be
    // left unreaped and its result lost.
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child)
        throw std::system_error(errno, std::generic_category(), "The test could not wait for its child process");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return true;
    // Status 3 (an exception left the work) and status 5 (the filter of killOnWriteTo could not be
    // installed) both end up here.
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
                    // With step 3, the first two calls return and the third kills the child before
                    // afterStep returns, so nothing after that call runs. A step of 0 is never
                    // matched, as the count is 1 at the first call.
                    if (++steps == step)
                        ::raise(SIGKILL);
                });
            if (whenStepsRunOut == WhenStepsRunOut::beKilled)
                ::raise(SIGKILL);
        });
}

void killOnWriteTo(int fd)
{
    // The filter traps each call that writes through a descriptor, given in its first
    // argument, and the trap kills the process before the call does anything.
    struct sigaction trap
    {
    };
    trap.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
    ::sigaction(SIGSYS, &trap, nullptr);
    const auto number = [](int call) { return static_cast<unsigned>(call); };
    // Jump offsets count from the following instruction: write skips 5, pwritev2 skips 1, and both
    // land on the load of the descriptor. Other calls fall through to the first ALLOW. An
    // instruction added in between changes these offsets.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_write), 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_pwrite64), 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_writev), 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_pwritev), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_pwritev2), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The descriptor's low 32 bits, first on a little-endian machine.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged process may install a filter only after giving up new privileges, so the
    // order of the two calls matters. The filter cannot be removed again and lasts until the
    // process ends.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(5);
}
} // namespace kovani::test
