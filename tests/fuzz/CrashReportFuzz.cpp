// Native crash reports as the collector finds them beside a session, and the JSON
// files of a crash session. The first byte picks the report's kind.
#include <filesystem>

#include "FuzzSupport.h"
#include "studio/crash/CrashFiles.h"
#include "studio/crash/NativeReportMatching.h"

using namespace kovani::studio::crash;

// Runs one report through both ways in, first as text in memory, then as a file that the collector
// has to find.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An empty input has no first byte to pick the kind with.
    if (size == 0)
        return 0;
    const bool ips = (data[0] & 1) != 0;
    const auto text = kovani::fuzz::asText(data + 1, size - 1);
    const auto name = std::string("KovaniStudio-2024-03-05-140809") + (ips ? ".ips" : ".crash");

    readNativeReport(juce::String(name), text);

    const auto root = kovani::fuzz::scratchFolder() / "crash";
    const auto search = root / "search";
    const auto session = root / "session";
    std::error_code ignored;
    // The folders outlast one input, so what an earlier input left is removed first; otherwise a
    // result would depend on the inputs before it.
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directories(search);
    std::filesystem::create_directories(session);
    kovani::fuzz::writeBytes(search / name, text);

    SessionInfo info;
    info.executableName = "KovaniStudio";
    info.processId = 4242;
    // This is 14:08:09 UTC on 5 March 2024, the second in the report's name. The session starts
    // 500 ms later and discovery comes 111 s after the process start.
    info.processStartMs = 1709647689000;
    info.sessionStartMs = 1709647689500;
    info.discoveredMs = 1709647800000;
    collectNativeReports(juce::File(session.string()), info, juce::File(search.string()));

    // Written only after the collection, which therefore runs on a session folder without this
    // file.
    kovani::fuzz::writeBytes(session / "session.json", text);
    if (const auto file = JsonObjectFile::read(juce::File((session / "session.json").string())))
    {
        file->readInt64("processId");
        file->readText("executableName");
        file->holdsTrue("crashed");
    }
    return 0;
}
