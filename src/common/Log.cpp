/*
 * Sends each message two ways: as a tagged line into a bounded history held in memory, and to
 * spdlog at the matching level. The history is one object for the whole process, and its mutex
 * lets several threads append and read.
 */
#include "common/Log.h"

#include <spdlog/spdlog.h>

LogHistory& LogHistory::instance()
{
    static LogHistory history;
    return history;
}

void LogHistory::append(const std::string& line)
{
    std::lock_guard lock(mutex);
    // Dropping the oldest line first keeps the count within maxLines.
    if (lines.size() >= maxLines)
        lines.pop_front();
    lines.push_back(line);
}

std::vector<std::string> LogHistory::snapshot() const
{
    std::lock_guard lock(mutex);
    // The copy is made under the lock, so the caller can walk it without holding up writers.
    return {lines.begin(), lines.end()};
}

namespace
{
const char* historyTag(LogLevel level)
{
    switch (level)
    {
    case LogLevel::debug: return "[debug]: ";
    case LogLevel::info: return "[info]: ";
    case LogLevel::warn: return "[warn]: ";
    case LogLevel::error: return "[error]: ";
    }
    return "";
}

spdlog::level::level_enum consoleLevel(LogLevel level)
{
    switch (level)
    {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}
} // namespace

void writeLogLine(LogLevel level, const std::string& message)
{
    LogHistory::instance().append(historyTag(level) + message);
    // Passing the message as an argument keeps braces in it from being read as format fields.
    spdlog::log(consoleLevel(level), "{}", message);
}

void logShownError(const std::string& title, const std::string& text)
{
    writeLogLine(LogLevel::error, title + ": " + text);
}
