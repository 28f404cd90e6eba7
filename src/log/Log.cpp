#include "log/Log.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

LogHistory& LogHistory::instance()
{
    static LogHistory history;
    return history;
}

void LogHistory::append(const std::string& line)
{
    std::lock_guard lock(mutex);
    if (lines.size() >= maxLines)
        lines.pop_front();
    lines.push_back(line);
}

std::vector<std::string> LogHistory::snapshot() const
{
    std::lock_guard lock(mutex);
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
    spdlog::log(consoleLevel(level), "{}", message);
}

void logShownError(const std::string& title, const std::string& text)
{
    writeLogLine(LogLevel::error, title + ": " + text);
}

std::string loggedPath(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '\\')
            shown += "\\\\";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (c < 0x20 || c == 0x7f)
            shown += fmt::format("\\x{:02x}", c);
        // The controls above ASCII (U+0085 is a line break to some readers), in UTF-8.
        else if (c == 0xc2 && next >= 0x80 && next <= 0x9f)
        {
            shown += fmt::format("\\u{:04x}", next);
            ++i;
        }
        else
            shown += static_cast<char>(c);
    }
    return shown;
}
