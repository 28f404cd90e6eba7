/*
 * Finds the system's crash reports that belong to one earlier session and copies them into that
 * session's folder. Files are picked by name, type and size, read whole, parsed as JSON or as
 * line-based text according to their extension, and reduced to a common record. That record must
 * then agree with the session in process name, process id, bundle and times. Times are
 * milliseconds since 1970 in UTC, with 0 for one that could not be read. A file that fails a check
 * is skipped and the search goes on.
 */
#include "studio/crash/NativeReportMatching.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "common/Json.h"
#include "log/Log.h"
#include "common/Text.h"
#include "platform/AtomicFile.h"

namespace kovani::studio::crash
{
namespace
{
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 is thus day 306 of year 1969, and the sum below gives 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: the month lengths from March on repeat in groups of five months with 153
    // days. 1 March gives 0, and 1 April gives (153 + 2) / 5 = 31.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The month must be 1 to 12, as it indexes the table. 1900 gives 28 days for February, 2000 gives
// 29.
unsigned daysInMonth(std::int64_t year, unsigned month)
{
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : lengths[month - 1];
}

// For groups of digits only; the pattern allows at most four here, so the value cannot overflow.
std::int64_t number(const std::ssub_match& group)
{
    std::int64_t value = 0;
    const auto text = group.str();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

juce::String fromUtf8(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The first `count` characters of UTF-8 text, cut at a character boundary.
std::string_view firstCharacters(std::string_view text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With a count of 2,
        // "aéb" is cut at the b, which keeps three bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && characters++ == count)
            return text.substr(0, i);
    }
    return text;
}

bool isSymbolicLink(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

// The status is that of the entry itself, so a link to a folder is refused, as is a missing one.
bool isSearchableFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(folder, error);
    return !error && std::filesystem::is_directory(status);
}

bool isCandidateName(const std::string& name, const std::string& executableName)
{
    const bool reportExtension =
        (name.size() > 4 && name.ends_with(".ips")) || (name.size() > 6 && name.ends_with(".crash"));
    // The separator keeps out programs whose names merely begin alike: for "App", "App-1.ips"
    // passes and "AppHelper-1.ips" does not.
    return reportExtension && (name.starts_with(executableName + "-") || name.starts_with(executableName + "_"));
}

// Read in pieces, so a small report never costs a buffer of the largest size.
std::optional<std::string> readWholeReport(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string bytes;
    std::array<char, 64 * 1024> piece;
    while (stream)
    {
        // The last read usually comes up short and fails the stream, yet the bytes it did get are
        // still appended; the loop ends after that.
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        bytes.append(piece.data(), static_cast<std::size_t>(stream.gcount()));
        // Checked again while reading, since the file may have grown after its size was taken.
        if (bytes.size() > static_cast<std::size_t>(maxNativeReportBytes))
            return std::nullopt;
    }
    if (stream.bad())
        return std::nullopt;
    return bytes;
}
} // namespace

// Gives UTC milliseconds, or 0 for text that does not fit the pattern or names no real date, such
// as 30 February. The offset from UTC is required; fractions of a second are optional.
std::int64_t parseReportTimestamp(const juce::String& text)
{
    static const std::regex pattern(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})[ T]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]{1,9}))? ([+-])([0-9]{2}):?([0-9]{2})$)",
        std::regex::ECMAScript);

    const auto trimmed = text.trim().toStdString();
    // No valid text is longer; a long one is refused before the matcher walks it.
    if (trimmed.size() > 64)
        return 0;
    std::smatch groups;
    if (!std::regex_match(trimmed, groups, pattern))
        return 0;

    const auto year = number(groups[1]);
    const auto month = number(groups[2]);
    const auto day = number(groups[3]);
    const auto hour = number(groups[4]);
    const auto minute = number(groups[5]);
    const auto second = number(groups[6]);
    const auto offsetHours = number(groups[9]);
    const auto offsetMinutes = number(groups[10]);
    // The month is tested before daysInMonth is called with it, which relies on the order of these
    // conditions.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59 || offsetHours > 23 || offsetMinutes > 59)
        return 0;

    // Padded and cut to three digits: ".6" becomes 600, ".1234567" becomes 123, and no fraction
    // becomes 0.
    const auto millisecondText = (groups[7].str() + "000").substr(0, 3);
    const std::int64_t milliseconds = std::stoi(millisecondText);

    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t local = ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + milliseconds;
    const std::int64_t offset = (offsetHours * 60 + offsetMinutes) * 60000;
    // A local time ahead of UTC lies earlier in UTC. 1970-01-02 01:00:00 +0100 is 90000000 ms
    // local, less 3600000, which gives 86400000.
    return groups[8].str() == "+" ? local - offset : local + offset;
}

// The first line that starts with the key wins. The colon is part of the prefix, so "Process" does
// not pick up a line with a longer key.
juce::String reportLineValue(const juce::StringArray& lines, const juce::String& key)
{
    const auto prefix = key + ":";
    for (const auto& line : lines)
        if (line.startsWith(prefix))
            return line.substring(prefix.length()).trim();
    return {};
}

bool reportMatchesSession(const SessionInfo& session, std::int64_t launchMs, std::int64_t captureMs)
{
    // Wide arithmetic: the session's numbers come from a file and may be extreme.
    using Wide = __int128;
    const Wide launch = launchMs;
    const Wide capture = captureMs;
    if (capture < 1)
        return false;
    // The crash must fall between the session's start and its discovery, with a second of slack at
    // both ends.
    if (capture < Wide(session.sessionStartMs) - 1000 || capture > Wide(session.discoveredMs) + 1000)
        return false;
    // Without a launch time the capture window alone decides.
    if (launch < 1)
        return true;
    // The session does not know when its process started, so its own start stands in: the launch
    // may lie up to a minute before it or a second after.
    if (session.processStartMs < 1)
        return Wide(session.sessionStartMs) - 60000 <= launch && launch <= Wide(session.sessionStartMs) + 1000 &&
               capture >= launch;
    const Wide distance =
        launch > session.processStartMs ? launch - session.processStartMs : Wide(session.processStartMs) - launch;
    // With a start of 10000, a launch at 9200 is 800 ms away and fits, while one at 8900 is 1100
    // ms away and does not.
    return distance <= 1000 && capture >= launch;
}

std::optional<NativeReport> readIpsReport(std::string_view text)
{
    // juce::String corrupts the heap on some malformed UTF-8: such a report is no text at all.
    if (!isValidUtf8(text))
        return std::nullopt;
    rapidjson::Document header;
    rapidjson::Document body;
    // The text is first tried as a single JSON document holding the pid. Otherwise the first line
    // is taken as a header and the rest as the body, and both must parse.
    if (parseJson(body, text).IsError() || findJsonMember(body, "pid") == nullptr)
    {
        const auto lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos || lineEnd == 0)
            return std::nullopt;
        if (parseJson(header, text.substr(0, lineEnd)).IsError() || parseJson(body, text.substr(lineEnd + 1)).IsError())
            return std::nullopt;
    }
    if (!body.IsObject())
        return std::nullopt;

    const auto* pid = findJsonMember(body, "pid");
    const auto* threads = findJsonMember(body, "threads");
    const auto* images = findJsonMember(body, "usedImages");
    // The threads and images only have to be present as arrays; nothing is read from them.
    if (pid == nullptr || !pid->IsInt64() || threads == nullptr || !threads->IsArray() || images == nullptr ||
        !images->IsArray())
        return std::nullopt;

    NativeReport report;
    report.processId = pid->GetInt64();
    report.processName = jsonTextMember(body, "procName");
    if (const auto* bundleInfo = findJsonMember(body, "bundleInfo"))
        report.bundleIdentifier = jsonTextMember(*bundleInfo, "CFBundleIdentifier");
    if (report.bundleIdentifier.empty())
        report.bundleIdentifier = jsonTextMember(header, "bundleID");
    report.launchMs = parseReportTimestamp(fromUtf8(jsonTextMember(body, "procLaunch")));
    report.captureMs = parseReportTimestamp(fromUtf8(jsonTextMember(body, "captureTime")));
    // A missing launch time counts as unreadable here too, and nativeReportMatches then refuses
    // the report. The text format sets the flag only when the line is there but cannot be parsed.
    report.launchUnreadable = report.launchMs < 1;
    return report;
}

std::optional<NativeReport> readCrashReport(std::string_view text)
{
    if (!isValidUtf8(text))
        return std::nullopt;
    // Sought in the whole text, whereas the fields below are taken from its first 32768 characters
    // only.
    if (text.find("Binary Images:") == std::string_view::npos)
        return std::nullopt;

    juce::StringArray lines;
    const auto header = fromUtf8(firstCharacters(text, 32768));
    // CR LF is replaced first, so that it ends one line and not two.
    lines.addTokens(header.replace("\r\n", "\n").replace("\r", "\n"), "\n", "");

    NativeReport report;
    const auto process = reportLineValue(lines, "Process");
    // The last bracket is used, so a name may hold brackets itself: "My [App] [123]" gives "My
    // [App]" and 123.
    const int open = process.lastIndexOfChar('[');
    if (open < 0 || !process.endsWithChar(']'))
        return std::nullopt;
    report.processName = process.substring(0, open).trim().toStdString();
    const auto digits = process.substring(open + 1, process.length() - 1).toStdString();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::int64_t processId = 0;
    const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), processId);
    // The digits were checked above, so what fails here is a number beyond 64 bits.
    if (error != std::errc() || last != digits.data() + digits.size())
        return std::nullopt;
    report.processId = processId;

    report.bundleIdentifier = reportLineValue(lines, "Identifier").toStdString();
    const auto launch = reportLineValue(lines, "Launch Time");
    report.launchMs = parseReportTimestamp(launch);
    report.launchUnreadable = launch.isNotEmpty() && report.launchMs < 1;
    report.captureMs = parseReportTimestamp(reportLineValue(lines, "Date/Time"));
    return report;
}

std::optional<NativeReport> readNativeReport(const juce::String& fileName, std::string_view text)
{
    // The extension is compared exactly, and any other than .ips is read as the text format. The
    // name is a bare one, not a full path, hence the unchecked File.
    return juce::File::createFileWithoutCheckingPath(fileName).getFileExtension() == ".ips" ? readIpsReport(text)
                                                                                            : readCrashReport(text);
}

bool nativeReportMatches(const NativeReport& report, const SessionInfo& session)
{
    if (report.processName != session.executableName.toStdString() || report.processId != session.processId)
        return false;
    const auto sessionBundle = session.bundleIdentifier.toStdString();
    // The bundle identifiers are compared only when both sides have one.
    if (!report.bundleIdentifier.empty() && !sessionBundle.empty() && report.bundleIdentifier != sessionBundle)
        return false;
    if (report.launchUnreadable)
        return false;
    return reportMatchesSession(session, report.launchMs, report.captureMs);
}

// Gives paths relative to the session folder, one for each matching report that has a copy there.
juce::StringArray collectNativeReports(const juce::File& sessionFolder, const SessionInfo& session,
                                       const juce::File& searchFolder)
{
    juce::StringArray found;
    // The executable name serves as a file name prefix and so may hold no path separator; the
    // session's times must be in order for the capture window to make sense.
    if (session.processId < 1 || session.sessionStartMs < 1 || session.discoveredMs < session.sessionStartMs ||
        session.executableName.isEmpty() || session.executableName.containsAnyOf("/\\"))
        return found;

    const std::filesystem::path copies = sessionFolder.getChildFile("native-reports").getFullPathName().toStdString();
    // Copies written through a link could land outside the session folder.
    if (isSymbolicLink(copies))
        return found;

    const auto executableName = session.executableName.toStdString();
    // Earlier copies are looked at first, so a report copied by a previous run still counts after
    // the system has removed its original.
    for (const auto& folder : {copies, std::filesystem::path(searchFolder.getFullPathName().toStdString())})
    {
        if (!isSearchableFolder(folder))
            continue;
        std::error_code error;
        std::vector<std::filesystem::path> candidates;
        // Each step sets the error anew: an entry whose status or size cannot be read is just
        // skipped, while a failed step ends the walk with the candidates gathered so far.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            const auto name = it->path().filename().string();
            const auto status = it->symlink_status(error);
            if (error || !std::filesystem::is_regular_file(status) || !isCandidateName(name, executableName))
                continue;
            const auto size = it->file_size(error);
            if (error || size < 1 || size > static_cast<std::uintmax_t>(maxNativeReportBytes))
                continue;
            candidates.push_back(it->path());
        }

        for (const auto& file : candidates)
        {
            const auto bytes = readWholeReport(file);
            if (!bytes)
                continue;
            const auto name = file.filename().string();
            if (!isValidUtf8(*bytes) || !isValidUtf8(name))
            {
                logLine(LogLevel::warn, "skipping native crash report {}: it is not valid UTF-8 text",
                        loggedPath(file));
                continue;
            }
            const auto report = readNativeReport(juce::String(name), *bytes);
            if (!report || !nativeReportMatches(*report, session))
                continue;

            std::error_code ignored;
            // Made only once a report matches. Its error is ignored because the check below tells
            // whether a real folder is there.
            std::filesystem::create_directory(copies, ignored);
            const auto copy = copies / name;
            if (!isSearchableFolder(copies) || isSymbolicLink(copy))
                continue;
            // The copy is written from the bytes that were matched, through a temporary
            // file, so it never holds content that was not checked.
            if (folder != copies && platform::replaceFileContent(copy, *bytes).status != platform::ReplaceStatus::done)
                continue;
            // A report found in both folders is listed once.
            found.addIfNotAlreadyThere("native-reports/" + juce::String(name));
        }
    }
    return found;
}
} // namespace kovani::studio::crash
