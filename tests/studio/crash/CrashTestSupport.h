#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace kovani::test
{
juce::File toFile(const std::filesystem::path& path);

// Entry names of a ZIP in their stored order, read with the framework's reader.
std::vector<std::string> zipEntryNames(const juce::File& zip);
// The bytes of one entry; empty when it is missing.
std::string zipEntryText(const juce::File& zip, const std::string& name);
// Entry names as `unzip -l` lists them.
std::vector<std::string> unzipListing(const juce::File& zip);

// A JSON object from key and value pairs, in order.
juce::var jsonObject(std::initializer_list<std::pair<const char*, juce::var>> members);

// A second process whose standard output is read line by line.
class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();

    // The next output line without its line end; empty after the time-out or at the end.
    std::string readLine(int timeoutMs = 10000);
    // Sends the signal and waits for the end; the signal that ended the process, or 0.
    int killAndWait(int signal);
    // Waits for the end; the exit status, or -1.
    int wait();

private:
    int pid = -1;
    int output = -1;
    std::string buffered;
};

// Whether the lock_holder fixture at the path can take the lock on the file now.
bool lockIsFree(const std::string& lockHolder, const juce::File& lockFile);
} // namespace kovani::test
