#include "common/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

int usableCoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void runInParallel(std::size_t count, int threads, const std::function<void(std::size_t index)>& task,
                   const std::function<void(std::size_t done)>& afterTask)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;

    const auto work = [&](bool caller)
    {
        for (std::size_t index = next++; index < count && !failed; index = next++)
        {
            try
            {
                task(index);
                const auto finished = ++done;
                if (caller && afterTask)
                    afterTask(finished);
            }
            catch (...)
            {
                std::lock_guard lock(errorMutex);
                if (!firstError)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    };

    const auto helpers = static_cast<std::size_t>(std::max(1, threads)) - 1;
    std::vector<std::thread> started;
    try
    {
        for (std::size_t i = 0; i < std::min(helpers, count > 0 ? count - 1 : 0); ++i)
            started.emplace_back(work, false);
    }
    catch (const std::system_error&)
    {
        // Fewer helpers than asked for: the ones started and this thread do the work.
    }
    work(true);
    for (auto& thread : started)
        thread.join();
    if (firstError)
        std::rethrow_exception(firstError);
}
