/*
 * Builds a session and the texts of two kinds of native crash report, .ips and .crash, that agree
 * with it. The default fields carry the same pid, name, bundle identifier and launch time as
 * fixtureSession, so an unchanged report matches. A test alters single fields and then has
 * ipsReport or crashReport turn them into text. A change to the session's values therefore has to
 * be made in the field defaults as well.
 */
#pragma once

#include <ctime>
#include <string>

#include <juce_core/juce_core.h>

#include "studio/crash/NativeReportMatching.h"

namespace kovani::test
{
// A session whose process started at 2024-03-05 13:07:08.500 UTC.
inline kovani::studio::crash::SessionInfo fixtureSession()
{
    kovani::studio::crash::SessionInfo session;
    session.processId = 4242;
    session.processStartMs = 1709644028500;
    session.sessionStartMs = 1709644029000;
    // The session starts at 13:07:09 and is found one hour later, at 14:07:09. The default capture
    // time of both reports, 13:08:09, lies between the two.
    session.discoveredMs = 1709644029000 + 3600000;
    session.executableName = "KovaniStudio";
    session.bundleIdentifier = "com.kovani.studio";
    return session;
}

// "YYYY-MM-DD HH:MM:SS.mmm +0000" for a UTC instant.
inline std::string reportTime(std::int64_t ms)
{
    // The instant is split into whole seconds and a remainder: 1709644028500 gives 1709644028 and
    // 500, which prints as "2024-03-05 13:07:08.500 +0000".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d +0000", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

struct IpsFields
{
    // A var rather than an int, so that a test can also store the pid as text or as a fraction.
    juce::var pid = 4242;
    std::string procName = "KovaniStudio";
    std::string launch = reportTime(1709644028500);
    std::string capture = reportTime(1709644029000 + 60000);
    std::string bodyBundle = "com.kovani.studio";
    std::string headerBundle = "com.kovani.studio";
    // When false, the first line is left out and the body is the whole document.
    bool header = true;
};

inline std::string ipsReport(const IpsFields& fields)
{
    auto* body = new juce::DynamicObject();
    // Owns the body until it has been turned into text.
    juce::var bodyValue(body);
    body->setProperty("captureTime", juce::String(fields.capture));
    body->setProperty("pid", fields.pid);
    body->setProperty("procName", juce::String(fields.procName));
    body->setProperty("procLaunch", juce::String(fields.launch));
    body->setProperty("threads", juce::Array<juce::var>{juce::var(1)});
    body->setProperty("usedImages", juce::Array<juce::var>{});
    auto* bundleInfo = new juce::DynamicObject();
    bundleInfo->setProperty("CFBundleIdentifier", juce::String(fields.bodyBundle));
    body->setProperty("bundleInfo", juce::var(bundleInfo));
    const auto bodyText = juce::JSON::toString(bodyValue, false).toStdString();
    if (!fields.header)
        return bodyText;
    // The header is a JSON object on a line of its own, and the body follows after the line feed.
    // It carries a bundle identifier of its own but no pid.
    return "{\"app_name\":\"KovaniStudio\",\"bundleID\":\"" + fields.headerBundle + "\",\"bug_type\":\"309\"}\n" +
           bodyText;
}

struct CrashFields
{
    std::string process = "KovaniStudio [4242]";
    std::string identifier = "com.kovani.studio";
    // The whole line is one field, so a test can spoil it or, with an empty string, leave it out.
    std::string launchLine = "Launch Time:           " + reportTime(1709644028500);
    std::string capture = reportTime(1709644029000 + 60000);
    bool binaryImages = true;
};

inline std::string crashReport(const CrashFields& fields)
{
    // Lines end in CR LF here, so readers of these fixtures have to cope with the carriage return.
    std::string text = "Process:               " + fields.process + "\r\n" +
                       "Path:                  /Applications/Kovani Studio.app/Contents/MacOS/KovaniStudio\r\n" +
                       "Identifier:            " + fields.identifier + "\r\n";
    if (!fields.launchLine.empty())
        text += fields.launchLine + "\r\n";
    text += "Date/Time:             " + fields.capture +
            "\r\n\r\nThread 0 Crashed:\r\n0   KovaniStudio 0x1 main + 1\r\n\r\n";
    // Without this section the report counts as incomplete and is not expected to match.
    if (fields.binaryImages)
        text += "Binary Images:\r\n       0x100000000 - 0x100ffffff KovaniStudio arm64\r\n";
    return text;
}
} // namespace kovani::test
