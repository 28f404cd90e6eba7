/*
 * Turns what an action throws into its message, if wanted under a file size limit that holds for
 * the whole process, other threads included.
 */
#include "support/Errors.h"

#include <csignal>
#include <exception>
#include <stdexcept>

#include <sys/resource.h>

namespace kovani::test
{
std::string errorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

std::string errorOfWithFileSizeLimit(std::size_t bytes, const std::function<void()>& action)
{
    // Past the limit the kernel would send SIGXFSZ, which ends the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // afterwards.
    rlimit small = previous;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
        throw std::runtime_error("The file size limit could not be set.");
    const auto message = errorOf(action);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Restored after the limit, so the signal is ignored as long as the limit holds.
    std::signal(SIGXFSZ, previousHandler);
    return message;
}
} // namespace kovani::test
