#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>
#include <memory>

#include "pluginhost/engine/PluginScanReport.h"

namespace kovani::pluginhost
{
// How long one plug-in file may take to be tested before its scan process is
// ended and the file counts as failed. Generous: a failed file stays on the
// blacklist, and a large instrument can take a while to start.
inline constexpr std::chrono::milliseconds defaultPluginScanTimeLimit{std::chrono::seconds(60)};

struct PluginScanOptions
{
    // The program started for each file with the scan switch: the app itself.
    juce::File scannerExecutable = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    std::chrono::milliseconds timeLimit = defaultPluginScanTimeLimit;
};

enum class PluginScanOutcome
{
    scanned,   // the process tested the file and said what it found (possibly nothing)
    failed,    // the process died or gave no result: the plug-in crashed it
    timedOut,  // the process ran past the time limit and was ended
    stopped,   // the scan was cancelled and the process ended
    notStarted // the process could not start or refused its arguments: the plug-in was not tested
};

struct ChildPluginScan
{
    PluginScanOutcome outcome = PluginScanOutcome::notStarted;
    juce::Array<juce::PluginDescription> descriptions;
};

// Tests one plug-in file in a scan process of its own and waits for it, ending
// it when the time limit passes or shouldStop turns true (checked every few
// milliseconds). The process is gone when this returns. Any thread.
ChildPluginScan scanPluginInChildProcess(const PluginScanOptions& options, const juce::String& formatName,
                                         const juce::String& fileOrIdentifier, const std::function<bool()>& shouldStop);

// The framework's scanner hook: each file is tested in a scan process. A process
// that dies or runs out of time puts the file on the blacklist, as a scan that
// crashed the app would have; a cancelled scan ends its process at once and
// blames nothing, noting only that it was cancelled. What went wrong is noted in
// the record, when one is given, and
// scanEnded is called (on the thread that ends the scan) once a scan is over.
class ChildProcessPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    explicit ChildProcessPluginScanner(PluginScanOptions options = {}, std::shared_ptr<PluginScanRecord> record = {},
                                       std::function<void()> scanEnded = {});

    bool findPluginTypesFor(juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                            const juce::String& fileOrIdentifier) override;
    void scanFinished() override;

private:
    const PluginScanOptions options;
    const std::shared_ptr<PluginScanRecord> record;
    const std::function<void()> scanEnded;
};
} // namespace kovani::pluginhost
