#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kovani::platform
{
std::int64_t currentProcessId();

// Start time of this process in milliseconds since 1970-01-01 UTC; 0 when the
// kernel does not give the full record.
std::int64_t currentProcessStartMs();

// The start time field (22nd, in clock ticks since boot) of a /proc/<pid>/stat line.
// The command name in parentheses may hold spaces and parentheses itself, so fields
// are counted from the last closing parenthesis.
std::optional<std::uint64_t> parseProcStatStartTicks(std::string_view statLine);

// Process start in ms since the epoch from its start ticks, the clock tick rate and
// the boot instant in ms since the epoch; 0 for a tick rate below 1.
std::int64_t processStartMsFromTicks(std::uint64_t startTicks, long ticksPerSecond, std::int64_t bootMs);
} // namespace kovani::platform
