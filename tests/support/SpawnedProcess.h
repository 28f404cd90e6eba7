#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kovani::test
{
// A process of the test's, its output going to a log file, asked to end with the test.
class SpawnedProcess
{
public:
    // descriptor, when given, becomes the process's descriptor 3.
    SpawnedProcess(std::vector<std::string> command, const std::filesystem::path& log, int descriptor = -1);
    // Asked, not killed: an X server removes its socket as it ends.
    ~SpawnedProcess();

    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    // 0 when it could not be started.
    pid_t pid() const { return id; }

private:
    pid_t id = 0;
};
} // namespace kovani::test
