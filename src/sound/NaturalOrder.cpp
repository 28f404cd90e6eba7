/*
 * Orders file URLs by the numbers in their local paths, and copies flags between chops. Both paths
 * are split into alternating digit and text runs, and digit runs at the same index are compared by
 * value. If none differ, the number of runs decides, then the plain path text.
 */
#include "sound/NaturalOrder.h"

#include <cstring>

#include "log/Log.h"

namespace
{
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1, 0 or 1 by the natural order rule alone.
int compareNatural(const std::string& a, const std::string& b)
{
    const auto left = splitDigitRuns(a.c_str());
    const auto right = splitDigitRuns(b.c_str());
    const auto common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i)
    {
        // An index where either side holds text is passed over, so "b1" comes before "a2".
        if (!isDigitRun(left[i]) || !isDigitRun(right[i]))
            continue;
        if (const int order = compareDigitRuns(left[i], right[i]); order != 0)
            return order;
    }
    // With no digit runs differing, fewer runs sort first: "take1" (2) before "take1b" (3).
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return 0;
}
} // namespace

bool isDigitRun(const std::string& run)
{
    return !run.empty() && isAsciiDigit(run.front());
}

std::vector<std::string> splitDigitRuns(const char* text)
{
    std::vector<std::string> tokens;
    if (text == nullptr)
        return tokens;
    const std::size_t length = std::strlen(text);
    std::size_t begin = 0;
    while (begin < length)
    {
        const bool digits = isAsciiDigit(text[begin]);
        std::size_t end = begin + 1;
        while (end < length && isAsciiDigit(text[end]) == digits)
            ++end;
        tokens.emplace_back(text + begin, end - begin);
        begin = end;
    }
    return tokens;
}

int compareDigitRuns(const std::string& a, const std::string& b)
{
    // Compared as text so that runs of any length work: significant digits first.
    const auto significant = [](const std::string& run)
    {
        const auto first = run.find_first_not_of('0');
        // The view points into the caller's string; a run of zeros gives an empty one, the
        // smallest value.
        return first == std::string::npos ? std::string_view() : std::string_view(run).substr(first);
    };
    const auto left = significant(a);
    const auto right = significant(b);
    // Without leading zeros the longer number is larger: "10" is above "9".
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    if (const int order = left.compare(right); order != 0)
        return order < 0 ? -1 : 1;
    // Equal values, such as "7" and "007": the shorter run sorts first.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

bool naturalOrderLess(const juce::URL& a, const juce::URL& b)
{
    const auto left = a.getLocalFile().getFullPathName().toStdString();
    const auto right = b.getLocalFile().getFullPathName().toStdString();
    if (const int order = compareNatural(left, right); order != 0)
        return order < 0;
    return left < right;
}

void copyActiveFlag(Track::ChopMap& chops, const Track::Chop& cut)
{
    const auto found = chops.find(cut.start);
    // A cut with no chop at its start leaves the map unchanged.
    if (found == chops.end())
    {
        logLine(LogLevel::warn, "can't copy active flag, cut was not found");
        return;
    }
    found->second->active = cut.active;
    found->second->rrShift = cut.rrShift;
}
