#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace kovani::pluginhost
{
// What went wrong with one file a scan tested.
enum class PluginScanProblem
{
    ranOutOfTime,    // its scan process passed the time limit and was ended: the file is on the failed list
    endedItsProcess, // its scan process died or gave no result: the file is on the failed list
    foundNothing,    // it was tested, or refused, without a plug-in to show for it
    cancelled,       // the user cancelled the scan while it was tested: nothing is blamed on it
    gone,            // a listed file that is no longer there: its plug-ins were taken off the list
    moved,           // a listed file that is no longer there, whose plug-ins the scan found in another: movedTo
    noLongerLoads    // a listed or failed file tested again that gives no plug-in now: it is on the failed list
};

struct PluginScanNote
{
    juce::String fileOrIdentifier;
    juce::String formatName;
    PluginScanProblem problem = PluginScanProblem::foundNothing;
    bool tested = true;        // false when its scan process could not be started: the file was never tried
    juce::String movedTo = {}; // for a moved file: the file its plug-ins are listed from now
};

// The problems of the scan under way: noted from the scan thread, taken on the
// message thread once the scan has ended.
class PluginScanRecord
{
public:
    void add(PluginScanNote note);
    // The notes so far, in the order they came; the record is empty afterwards.
    std::vector<PluginScanNote> take();

private:
    std::mutex mutex;
    std::vector<PluginScanNote> notes;
};

// "60 seconds", "1 second", "500 milliseconds".
juce::String describeScanTimeLimit(std::chrono::milliseconds timeLimit);

// The browser's scan button, which opens the scan menu.
inline constexpr const char* scanPluginsButtonText = "Scan plug-ins...";

// The scan menu's item that searches a format's folders for new or updated plug-ins.
juce::String scanForPluginsItemText(const juce::String& formatName);

// The scan menu's item that takes a format's failed files off the failed list and tests them again.
juce::String rescanFailedPluginsItemText(const juce::String& formatName);

// The report shown when a scan has ended: that it was cancelled and while testing
// which file, which files ran out of time (and how long the limit is), which ended
// their scan process, which gave no plug-in, which are gone and which moved (and
// where to), and how to test the failed ones again. Files are named by their whole
// paths, one a line. Empty when there is nothing to report.
juce::String pluginScanReport(const std::vector<PluginScanNote>& notes, std::chrono::milliseconds timeLimit);

// The report's title: "Scan cancelled" when the user cancelled the scan, else "Scan complete".
juce::String pluginScanReportTitle(const std::vector<PluginScanNote>& notes);

// The entries of the failed list that are files of the format, in list order.
juce::StringArray failedPluginFiles(const juce::StringArray& failedList, juce::AudioPluginFormat& format);
} // namespace kovani::pluginhost
