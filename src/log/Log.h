#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

enum class LogLevel
{
    debug,
    info,
    warn,
    error
};

// The last lines logged by the process, kept in memory for diagnosis.
class LogHistory
{
public:
    static constexpr std::size_t maxLines = 100;

    static LogHistory& instance();

    void append(const std::string& line);
    std::vector<std::string> snapshot() const;

private:
    LogHistory() = default;

    std::deque<std::string> lines;
    mutable std::mutex mutex;
};

void writeLogLine(LogLevel level, const std::string& message);

// An error shown to the user in a message box goes to the log as well, at error
// level, as "title: text". Boxes show sentences, never a password.
void logShownError(const std::string& title, const std::string& text);

// A path as a log line shows it: control characters (a newline in a file name), line
// separators, bytes that are no UTF-8 and backslashes escaped, so that one line of the
// log is always one entry and reads back unambiguously.
std::string loggedPath(const std::filesystem::path& path);
// The same for a text that may carry paths: an error's message, a message box's text.
std::string loggedText(std::string_view text);

template <typename... Args> void logLine(LogLevel level, fmt::format_string<Args...> format, Args&&... args)
{
    writeLogLine(level, fmt::format(format, std::forward<Args>(args)...));
}
