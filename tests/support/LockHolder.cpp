/*
 * Starts a helper program, reads its output byte by byte until it has said what the caller needs,
 * and leaves it running with its lock. The first class returns the first line whatever it says;
 * the second waits for "locked" and returns the line printed first. Both kill the helper on
 * destruction, because juce::ChildProcess does not end its process by itself.
 */
#include "support/LockHolder.h"

#include <chrono>

namespace kovani::test
{
LockHolderProcess::~LockHolderProcess()
{
    kill();
}

std::string LockHolderProcess::start(const std::string& executable, const std::filesystem::path& file,
                                     const std::string& mode)
{
    if (!process.start(juce::StringArray{executable.c_str(), file.string().c_str(), mode.c_str(), "20"}))
        return {};
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[1]; // one byte at a time: a larger read waits for the buffer to fill
    while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        const int count = process.readProcessOutput(buffer, sizeof(buffer));
        if (count > 0)
            output.append(buffer, static_cast<std::size_t>(count));
        else if (!process.isRunning())
            break;
    }
    // Without a newline, find gives npos and substr returns all that was read, which may be
    // nothing.
    return output.substr(0, output.find('\n'));
}

void LockHolderProcess::kill()
{
    if (process.isRunning())
        process.kill();
    // Waiting for the end matters to callers that take the lock next: it is released only when the
    // process is really gone.
    process.waitForProcessToFinish(5000);
}

CaptureHolderProcess::~CaptureHolderProcess()
{
    kill();
}

std::filesystem::path CaptureHolderProcess::start(const std::string& executable, const juce::StringArray& arguments)
{
    juce::StringArray command{executable.c_str()};
    command.addArray(arguments);
    if (!process.start(command))
        return {};
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char c = 0;
    while (output.find("locked\n") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           process.readProcessOutput(&c, 1) == 1)
        output += c;
    if (output.find("locked\n") == std::string::npos)
        return {};
    // Output of "/tmp/a\nlocked\n" gives "/tmp/a".
    return output.substr(0, output.find('\n'));
}

void CaptureHolderProcess::kill()
{
    if (process.isRunning())
        process.kill();
    process.waitForProcessToFinish(5000);
}
} // namespace kovani::test
