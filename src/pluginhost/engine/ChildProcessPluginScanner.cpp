/*
 * Tests plug-in files one at a time, each in a process of its own, so that a plug-in which crashes
 * or hangs while being tested does not take the host with it. The scanner hook hands a file to
 * scanPluginInChildProcess, which starts the process, polls it and, once it has ended, reads its
 * answer from a temporary XML file. The exit code and that XML become an outcome, and the hook
 * derives the log line, the entry in the record and the blacklist verdict from it.
 */
#include "pluginhost/engine/ChildProcessPluginScanner.h"

#include <optional>
#include <string>

#include "log/Log.h"
#include "pluginhost/engine/PluginScanChild.h"

namespace kovani::pluginhost
{
namespace
{
constexpr int pollMilliseconds = 5;

// Ends the process and waits for it to be gone, so no zombie is left behind.
void endProcess(juce::ChildProcess& process)
{
    process.kill();
    // The wait is bounded: 5000 / 5 gives at most 1000 sleeps, about five seconds, so a process
    // slow to die cannot hold up the scan for ever.
    for (int waited = 0; process.isRunning() && waited < 5000; waited += pollMilliseconds)
        juce::Thread::sleep(pollMilliseconds);
}

// The exit code of a process whose program could not be started at all.
constexpr juce::uint32 execFailedExitCode = 255;

// What a finished process found; failed when it wrote no usable result.
ChildPluginScan readResult(const juce::File& resultFile, juce::uint32 exitCode)
{
    // With these codes the file counts as untested, which keeps it off the blacklist; they are
    // sorted out before the XML is considered.
    if (exitCode == static_cast<juce::uint32>(pluginScanExitRefused) ||
        exitCode == static_cast<juce::uint32>(pluginScanExitNoResult) || exitCode == execFailedExitCode)
        return {PluginScanOutcome::notStarted, {}};
    // The exit code decides first: after a crash, a half-written file must not pass for a result,
    // so other codes leave xml null and end as failed.
    const auto xml =
        exitCode == static_cast<juce::uint32>(pluginScanExitScanned) ? juce::parseXML(resultFile) : nullptr;
    if (xml == nullptr || !xml->hasTagName("KNOWNPLUGINS"))
        return {PluginScanOutcome::failed, {}};
    ChildPluginScan scan{PluginScanOutcome::scanned, {}};
    for (auto* element : xml->getChildWithTagNameIterator("PLUGIN"))
    {
        juce::PluginDescription description;
        // An element that does not load is left out without failing the scan, so scanned may come
        // with an empty list.
        if (description.loadFromXml(*element))
            scan.descriptions.add(description);
    }
    return scan;
}

std::string outcomeText(PluginScanOutcome outcome, std::chrono::milliseconds timeLimit)
{
    switch (outcome)
    {
    case PluginScanOutcome::failed: return "ended without a result";
    case PluginScanOutcome::timedOut:
        return "ran out of time (" + describeScanTimeLimit(timeLimit).toStdString() + ") and was ended";
    case PluginScanOutcome::stopped: return "was ended because the scan was cancelled";
    case PluginScanOutcome::notStarted: return "could not test it";
    case PluginScanOutcome::scanned: break;
    }
    return "finished";
}
} // namespace

ChildPluginScan scanPluginInChildProcess(const PluginScanOptions& options, const juce::String& formatName,
                                         const juce::String& fileOrIdentifier, const std::function<bool()>& shouldStop)
{
    if (shouldStop != nullptr && shouldStop())
        return {PluginScanOutcome::stopped, {}};
    if (!options.scannerExecutable.existsAsFile() || formatName.isEmpty() || fileOrIdentifier.isEmpty())
        return {PluginScanOutcome::notStarted, {}};

    // Deletes the file when it goes out of scope, on the early returns too, so it has to live
    // until readResult is done.
    const juce::TemporaryFile result(".xml");
    juce::ChildProcess process;
    // No output is read: a plug-in that talks a lot must not fill a pipe nobody empties.
    if (!process.start(pluginScanCommand(options.scannerExecutable, {formatName, result.getFile(), fileOrIdentifier}),
                       0))
        return {PluginScanOutcome::notStarted, {}};

    // A steady clock, so that changing the system time during a scan neither shortens nor
    // stretches the limit.
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    while (process.isRunning())
    {
        // Cancelling is checked before the deadline: if both hold in the same round, the file
        // counts as stopped and is not blacklisted.
        if (shouldStop != nullptr && shouldStop())
        {
            endProcess(process);
            return {PluginScanOutcome::stopped, {}};
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            endProcess(process);
            return {PluginScanOutcome::timedOut, {}};
        }
        juce::Thread::sleep(pollMilliseconds);
    }
    return readResult(result.getFile(), process.getExitCode());
}

// What the report says about the file; none for a file that gave plug-ins or whose scan was cancelled.
std::optional<PluginScanProblem> problemOf(const ChildPluginScan& scan)
{
    switch (scan.outcome)
    {
    case PluginScanOutcome::timedOut: return PluginScanProblem::ranOutOfTime;
    case PluginScanOutcome::failed: return PluginScanProblem::endedItsProcess;
    case PluginScanOutcome::stopped: return PluginScanProblem::cancelled;
    case PluginScanOutcome::scanned:
    case PluginScanOutcome::notStarted: break;
    }
    // An untested file has no descriptions either, so it also yields foundNothing; the last field
    // the hook adds to the record, true only for scanned, tells the two apart.
    return scan.descriptions.isEmpty() ? std::optional(PluginScanProblem::foundNothing) : std::nullopt;
}

ChildProcessPluginScanner::ChildProcessPluginScanner(PluginScanOptions scanOptions,
                                                     std::shared_ptr<PluginScanRecord> scanRecord,
                                                     std::function<void()> onScanEnded)
    : options(std::move(scanOptions)), record(std::move(scanRecord)), scanEnded(std::move(onScanEnded))
{
}

bool ChildProcessPluginScanner::findPluginTypesFor(juce::AudioPluginFormat& format,
                                                   juce::OwnedArray<juce::PluginDescription>& result,
                                                   const juce::String& fileOrIdentifier)
{
    const auto scan =
        scanPluginInChildProcess(options, format.getName(), fileOrIdentifier, [this] { return shouldExit(); });
    if (scan.outcome != PluginScanOutcome::scanned)
        logLine(scan.outcome == PluginScanOutcome::stopped ? LogLevel::info : LogLevel::warn,
                "The scan process for {} {}", loggedPath(fileOrIdentifier.toStdString()),
                outcomeText(scan.outcome, options.timeLimit));
    if (const auto problem = problemOf(scan); problem && record != nullptr)
        record->add({fileOrIdentifier, format.getName(), *problem, scan.outcome == PluginScanOutcome::scanned});
    // The owned array deletes its elements, so it gets heap copies that outlive the local scan.
    for (const auto& description : scan.descriptions)
        result.add(new juce::PluginDescription(description));
    // False puts the file on the blacklist: only for a plug-in that took its process down or hung it.
    return scan.outcome != PluginScanOutcome::failed && scan.outcome != PluginScanOutcome::timedOut;
}

void ChildProcessPluginScanner::scanFinished()
{
    if (scanEnded != nullptr)
        scanEnded();
}
} // namespace kovani::pluginhost
