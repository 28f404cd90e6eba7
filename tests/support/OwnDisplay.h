#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/SpawnedProcess.h"

namespace kovani::test
{
// A virtual X server of the test's own (1920x1080, no window manager): no other
// test's windows on it. It takes a display number from 2000 to 3999, which no other
// server of a test run uses (xvfb-run counts up from 99), and holds the number's lock
// file, so no X server started meanwhile takes it.
class OwnDisplay
{
public:
    // The server's log goes to "Xvfb.log" in the folder.
    explicit OwnDisplay(const std::filesystem::path& folder);
    ~OwnDisplay();

    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // ":<number>", empty when no server could be started.
    const std::string& name() const { return displayName; }

private:
    bool start(int number, const std::filesystem::path& log);

    std::unique_ptr<SpawnedProcess> server;
    std::filesystem::path lockFile;
    std::string displayName;
};
} // namespace kovani::test
