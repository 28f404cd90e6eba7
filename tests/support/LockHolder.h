#pragma once

#include <filesystem>
#include <string>

#include <juce_core/juce_core.h>

namespace kovani::test
{
// The lock_holder fixture (tests/fixtures) as a second process holding a lock:
// another running Studio, or one killed while it held its lock.
class LockHolderProcess
{
public:
    LockHolderProcess() = default;
    ~LockHolderProcess();
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    // Runs "<executable> <file> <mode> 20" and returns the first line it prints:
    // "locked" once it holds the lock, "busy" or "acquired"; empty when it printed nothing.
    std::string start(const std::string& executable, const std::filesystem::path& file, const std::string& mode);

    // Ends it as a kill -9 would: its locks die with it.
    void kill();

private:
    juce::ChildProcess process;
};

// The capture_holder fixture (tests/fixtures) as another Studio in the middle of a
// capture, holding its folder until killed.
class CaptureHolderProcess
{
public:
    CaptureHolderProcess() = default;
    ~CaptureHolderProcess();
    CaptureHolderProcess(const CaptureHolderProcess&) = delete;
    CaptureHolderProcess& operator=(const CaptureHolderProcess&) = delete;

    // Runs "<executable> <arguments...>" and returns the folder it holds once it says
    // "locked"; empty when it did not within a minute.
    std::filesystem::path start(const std::string& executable, const juce::StringArray& arguments);

    // Ends it as a kill -9 would: its locks die with it.
    void kill();

private:
    juce::ChildProcess process;
};
} // namespace kovani::test
