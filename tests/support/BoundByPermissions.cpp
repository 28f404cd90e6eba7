/*
 * Runs an action on a fresh thread after clearing three capabilities from that thread's effective
 * set. The caller waits for the thread to end, so the action may use the caller's locals, and what
 * it throws is thrown again in the caller.
 */
#include "support/BoundByPermissions.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
// Capabilities belong to each thread: the calling one alone loses these.
void dropFileOverrides()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        throw std::runtime_error("cannot read the thread's capabilities");
    // Each word of the set holds 32 capabilities: number 1 is bit 1 of word 0.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    if (::syscall(SYS_capset, &header, data) != 0)
        throw std::runtime_error("cannot give up the thread's capabilities");
}
} // namespace

void runBoundByPermissions(const std::function<void()>& action)
{
    std::exception_ptr failure;
    std::thread thread(
        [&]
        {
            try
            {
                dropFileOverrides();
                action();
            }
            catch (...)
            {
                // An exception that left the thread's function would end the whole process.
                failure = std::current_exception();
            }
        });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}
} // namespace kovani::test
