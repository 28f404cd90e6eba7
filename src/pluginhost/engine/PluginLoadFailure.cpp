#include "pluginhost/engine/PluginLoadFailure.h"

#include "pluginhost/engine/PluginScanReport.h"

namespace kovani::pluginhost
{
namespace
{
juce::String rescanAdvice(const juce::PluginDescription& description)
{
    return " Go back, and in the instrument plug-in list choose \"" +
           scanForPluginsItemText(description.pluginFormatName) + "\" from the \"" + scanPluginsButtonText +
           "\" menu to bring the list up to date.";
}

juce::String reasonInBrackets(const juce::String& formatError)
{
    const auto reason = formatError.trim().trimCharactersAtEnd(".");
    return reason.isEmpty() ? juce::String() : " (" + reason + ")";
}
} // namespace

juce::String pluginLoadFailure(const juce::PluginDescription& description, const juce::String& formatError)
{
    const auto& path = description.fileOrIdentifier;
    // Audio Units are named by an identifier, not a file: only the format can say what went wrong.
    if (!juce::File::isAbsolutePath(path))
    {
        const auto reason = formatError.trim().trimCharactersAtEnd(".");
        return (reason.isEmpty() ? juce::String("The plug-in could not be created") : reason) + "." +
               rescanAdvice(description);
    }
    const juce::File file(path);
    if (!file.exists())
        return file.getFullPathName() + " is no longer there." + rescanAdvice(description);
    return file.getFullPathName() + " is not a plug-in Studio can load" + reasonInBrackets(formatError) + "." +
           rescanAdvice(description);
}
} // namespace kovani::pluginhost
