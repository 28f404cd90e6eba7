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
    // A box's text names paths, and may run over several lines.
    writeLogLine(LogLevel::error, loggedText(title) + ": " + loggedText(text));
}

namespace
{
// The length of the well-formed UTF-8 sequence at the start of the text, 0 for a byte
// that starts none: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    const auto within = [&](std::size_t i, unsigned char low, unsigned char high)
    { return byte(i) >= low && byte(i) <= high; };
    const auto lead = byte(0);
    if (lead >= 0xc2 && lead <= 0xdf)
        return within(1, 0x80, 0xbf) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef)
    {
        const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        return within(1, low, high) && within(2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4)
    {
        const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return within(1, low, high) && within(2, 0x80, 0xbf) && within(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

// The code point of a well-formed UTF-8 sequence.
char32_t codePointOf(std::string_view sequence)
{
    const auto lead = static_cast<unsigned char>(sequence[0]);
    char32_t point = sequence.size() == 2 ? lead & 0x1f : sequence.size() == 3 ? lead & 0x0f : lead & 0x07;
    for (std::size_t i = 1; i < sequence.size(); ++i)
        point = (point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3f);
    return point;
}

// The controls above ASCII (U+0085 is a line break to some readers), the line and
// paragraph separators, and the bidirectional controls: a name holding one could make
// the rest of its line read backwards, or hide what follows.
bool isEscapedAboveAscii(char32_t point)
{
    return (point >= 0x80 && point <= 0x9f) || point == 0x2028 || point == 0x2029 || point == 0x061c ||
           point == 0x200e || point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}
} // namespace

std::string loggedText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
        {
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
            else
                shown += static_cast<char>(c);
            ++i;
            continue;
        }
        const auto length = utf8SequenceLength(text.substr(i));
        // A byte that is no part of a character is shown as its value, never passed on raw.
        if (length == 0)
        {
            shown += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        const auto sequence = text.substr(i, length);
        const auto point = codePointOf(sequence);
        if (isEscapedAboveAscii(point))
            shown += fmt::format("\\u{:04x}", static_cast<unsigned>(point));
        else
            shown += sequence;
        i += length;
    }
    return shown;
}

std::string loggedPath(const std::filesystem::path& path)
{
    return loggedText(path.native());
}
