/*
 * Finds the folder that holds the report ZIPs and opens it for the user. showReportsFolder creates
 * the folder, asks the platform code to reveal it, and picks one of two warning boxes when that
 * does not work. Both boxes are logged before they are shown, and they are shown asynchronously,
 * so the caller is not held up.
 */
#include "studio/crash/ReportsFolder.h"
#include "studio/crash/SessionCollector.h"

#include <stdexcept>

#include <juce_gui_basics/juce_gui_basics.h>

#include "log/Log.h"
#include "platform/FileReveal.h"
#include "studio/crash/CrashCollection.h"

namespace kovani::studio::crash
{
juce::File reportsFolder()
{
    // Without an active collector the default root is used, so the folder can be opened even when
    // no session is being collected.
    if (activeCollector != nullptr)
        return activeCollector->getRootFolder().getChildFile("Reports");
    return defaultCrashReportRoot().getChildFile("Reports");
}

void showReportsFolder(const std::string& opener)
{
    juce::String text = "The crash reports folder could not be opened.";
    juce::File folder;
    try
    {
        folder = reportsFolder();
        // createDirectory also succeeds for a folder that already exists; a real failure is thrown
        // so that the handler below adds its reason to the text.
        const auto created = folder.createDirectory();
        if (created.failed())
            throw std::runtime_error(created.getErrorMessage().toStdString());
        // The path goes to the file manager as an argument, never through a shell.
        if (platform::revealInFileManager(folder.getFullPathName().toStdString(), opener))
            return;
        // This box replaces the general one, hence the return straight after it.
        showNoFileManager(folder);
        return;
    }
    catch (const std::exception& e)
    {
        text << "\n\n" << e.what();
    }
    catch (...)
    {
    }
    // The folder is still empty if finding it threw, and then there is no path to show.
    if (folder != juce::File())
        text << "\n\nThe folder is:\n" << folder.getFullPathName();
    logShownError("Crash reports", text.toStdString());
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Crash reports", text);
}

void showNoFileManager(const juce::File& folder)
{
    const auto text = "The crash reports folder could not be opened.\n\nNo file manager could be started.\n\nThe "
                      "folder is:\n" +
                      folder.getFullPathName();
    logShownError("Crash reports", text.toStdString());
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Crash reports", text);
}

void logMessage(const juce::String& text)
{
    writeErrorLine("Crash reporting: " + text);
}
} // namespace kovani::studio::crash
