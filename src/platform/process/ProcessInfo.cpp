/*
 * Reports this process's id and its start time as wall-clock milliseconds. The start time is read
 * from the kernel's stat line in clock ticks since boot, then added to a boot instant worked out
 * from two clocks. Parsing and arithmetic stand apart from the system calls, so they work on given
 * values.
 */
#include "platform/process/ProcessInfo.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include <time.h>
#include <unistd.h>

namespace kovani::platform
{
std::int64_t currentProcessId()
{
    return static_cast<std::int64_t>(::getpid());
}

std::optional<std::uint64_t> parseProcStatStartTicks(std::string_view statLine)
{
    const auto nameEnd = statLine.rfind(')');
    if (nameEnd == std::string_view::npos)
        return std::nullopt;

    // After the name come field 3 (state) onwards; the start time is field 22.
    std::string_view rest = statLine.substr(nameEnd + 1);
    // The name is field 2, so the first token after it raises the count to 3.
    int field = 2;
    while (!rest.empty())
    {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        ++field;
        if (field == 22)
        {
            std::uint64_t ticks = 0;
            const auto token = rest.substr(0, end);
            const auto [last, error] = std::from_chars(token.data(), token.data() + token.size(), ticks);
            // The whole token must be digits that fit 64 bits; a partly numeric one is refused.
            if (error != std::errc() || last != token.data() + token.size())
                return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::int64_t processStartMsFromTicks(std::uint64_t startTicks, long ticksPerSecond, std::int64_t bootMs)
{
    if (ticksPerSecond < 1)
        return 0;
    const auto rate = static_cast<std::uint64_t>(ticksPerSecond);
    // Whole seconds and the rest are converted apart, so that multiplying by 1000 does not
    // overflow early. At 100 ticks per second, 12345 ticks give 123000 + 450 = 123450 ms.
    const auto sinceBootMs = static_cast<std::int64_t>(startTicks / rate * 1000 + startTicks % rate * 1000 / rate);
    return bootMs + sinceBootMs;
}

std::int64_t currentProcessStartMs()
{
    std::ifstream stream("/proc/self/stat");
    const std::string line((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const auto ticks = parseProcStatStartTicks(line);
    // An unreadable stat file gives an empty line, which has no parenthesis and so ends here too.
    if (!ticks)
        return 0;

    // The start ticks count from boot on the clock that includes suspend; the boot
    // instant is the wall clock minus that clock, read together.
    timespec wall{};
    timespec sinceBoot{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return 0;
    const std::int64_t wallMs = std::int64_t(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
    const std::int64_t bootClockMs = std::int64_t(sinceBoot.tv_sec) * 1000 + sinceBoot.tv_nsec / 1000000;
    return processStartMsFromTicks(*ticks, ::sysconf(_SC_CLK_TCK), wallMs - bootClockMs);
}
} // namespace kovani::platform
