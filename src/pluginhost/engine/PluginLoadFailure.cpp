/*
 * Builds the message for a plug-in that could not be created, choosing the text by the state of
 * its file before falling back on the format's error. The shorter overload checks the file and
 * hands the result to the longer one, which tries the states in turn and returns at the first that
 * fits. Advice to rescan is left out for a drive that is away or a file that cannot be read, where
 * the text says what to put right instead.
 */
#include "pluginhost/engine/PluginLoadFailure.h"

#include <system_error>

#include "pluginhost/engine/PluginFileState.h"
#include "pluginhost/engine/PluginScanReport.h"

namespace kovani::pluginhost
{
namespace
{
juce::String rescanAdvice(const juce::PluginDescription& description)
{
    // Starts with a space because it is appended straight after a full stop.
    return " Go back, and in the instrument plug-in list choose \"" +
           scanForPluginsItemText(description.pluginFormatName) + "\" from the \"" + scanPluginsButtonText +
           "\" menu to bring the list up to date.";
}

juce::String reasonInBrackets(const juce::String& formatError)
{
    // White space goes first, then the full stops, because the caller adds its own: "Bad file. "
    // gives " (Bad file)", and an error of nothing but dots gives no brackets.
    const auto reason = formatError.trim().trimCharactersAtEnd(".");
    return reason.isEmpty() ? juce::String() : " (" + reason + ")";
}
} // namespace

juce::String pluginLoadFailure(const juce::PluginDescription& description, const juce::String& formatError)
{
    return pluginLoadFailure(description, formatError, checkPluginFile(description.fileOrIdentifier));
}

juce::String pluginLoadFailure(const juce::PluginDescription& description, const juce::String& formatError,
                               const PluginFileCheck& check)
{
    const auto& path = description.fileOrIdentifier;
    // Audio Units are named by an identifier, not a file: only the format can say what went wrong.
    if (!juce::File::isAbsolutePath(path))
    {
        const auto reason = formatError.trim().trimCharactersAtEnd(".");
        return (reason.isEmpty() ? juce::String("The plug-in could not be created") : reason) + "." +
               rescanAdvice(description);
    }
    // Built only after the absolute path check, since juce::File expects a full path.
    const juce::File file(path);
    if (check.state == PluginFileState::gone)
        return file.getFullPathName() + " is no longer there." + rescanAdvice(description);
    // The list keeps it: a rescan would not bring it back, the drive will.
    if (check.state == PluginFileState::away)
        return file.getFullPathName() + " is not there now: no drive is mounted at " + check.drive +
               ", where the drive holding it was. Connect that drive, or mount it, then go back and open the plug-in "
               "again.";
    // There, as far as anyone can tell, but out of reach: the list is right, the permissions are not.
    if (check.state == PluginFileState::unreadable && check.blockingFolder.isNotEmpty())
        return file.getFullPathName() + " cannot be read: your user may not open the folder " + check.blockingFolder +
               ". Allow your user to open that folder (for example with \"chmod u+rx\" or \"chmod a+rx\" on it, "
               "as its owner), then go back and open the plug-in again.";
    // Reached only when no blocking folder is known, so the system's text for the error code is
    // the best clue left.
    if (check.state == PluginFileState::unreadable)
        return file.getFullPathName() + " cannot be read (" +
               juce::String(std::system_category().message(check.error)) +
               "). Check that the folders holding it can be opened and the disk is working, then go back and open "
               "the plug-in again.";
    return file.getFullPathName() + " is not a plug-in Studio can load" + reasonInBrackets(formatError) + "." +
           rescanAdvice(description);
}
} // namespace kovani::pluginhost
