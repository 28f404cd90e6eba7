/*
 * Carries one plug-in scan from command-line arguments to exit code, and builds the command line
 * that starts it. pluginScanCommand puts the arguments in the order parsePluginScanArguments reads
 * them back: switch, format name, result file, plug-in. runPluginScanChild parses them before it
 * sets up JUCE, and has the format check the file name before it loads the plug-in. Descriptions
 * found go to the result file as XML, while refusals and failures print to stderr and choose the
 * exit code.
 */
#include "pluginhost/engine/PluginScanChild.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "pluginhost/engine/KnownPluginEntries.h"
#include "pluginhost/engine/PluginCatalog.h"

namespace kovani::pluginhost
{
namespace
{
// The executable is argv[0], so the switch and its three values make five.
constexpr int scanArgumentCount = 5;

// An argument as text: none when it is missing, empty or not UTF-8.
std::optional<juce::String> textArgument(const char* argument)
{
    // INT_MAX as the byte limit leaves it to the terminating zero to end the check.
    if (argument == nullptr || *argument == 0 || !juce::CharPointer_UTF8::isValidString(argument, INT_MAX))
        return std::nullopt;
    return juce::String::fromUTF8(argument);
}

int refuse(const char* why)
{
    std::fprintf(stderr, "The plug-in scan was not started: %s\n", why);
    return pluginScanExitRefused;
}

juce::AudioPluginFormat* findFormat(const std::vector<std::unique_ptr<juce::AudioPluginFormat>>& formats,
                                    const juce::String& name)
{
    for (const auto& format : formats)
        if (format->getName() == name)
            return format.get();
    return nullptr;
}

bool writeResult(const juce::File& resultFile, const juce::OwnedArray<juce::PluginDescription>& found)
{
    KnownPluginEntries entries;
    // A scan that found nothing still writes a file, one without types, and counts as scanned.
    for (const auto* description : found)
        if (description != nullptr)
            entries.types.add(*description);
    // Written beside and moved into place: the parent never reads half a result.
    juce::TemporaryFile written(resultFile);
    return knownPluginEntriesToXml(entries)->writeTo(written.getFile()) && written.overwriteTargetFileWithTemporary();
}
} // namespace

bool isPluginScanCall(int argc, const char* const* argv)
{
    return argc >= 2 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], pluginScanSwitch) == 0;
}

std::optional<PluginScanRequest> parsePluginScanArguments(int argc, const char* const* argv)
{
    // The exact count refuses surplus arguments too, and keeps argv[2] to argv[4] in range.
    if (argc != scanArgumentCount || !isPluginScanCall(argc, argv))
        return std::nullopt;
    const auto formatName = textArgument(argv[2]);
    const auto resultPath = textArgument(argv[3]);
    const auto plugin = textArgument(argv[4]);
    // The path is tested as text first, because juce::File expects an absolute path.
    if (!formatName || !resultPath || !plugin || !juce::File::isAbsolutePath(*resultPath))
        return std::nullopt;
    const juce::File resultFile(*resultPath);
    if (resultFile.isDirectory() || !resultFile.getParentDirectory().isDirectory())
        return std::nullopt;
    return PluginScanRequest{*formatName, resultFile, *plugin};
}

juce::StringArray pluginScanCommand(const juce::File& executable, const PluginScanRequest& request)
{
    return {executable.getFullPathName(), pluginScanSwitch, request.formatName, request.resultFile.getFullPathName(),
            request.fileOrIdentifier};
}

int runPluginScanChild(int argc, const char* const* argv)
{
    const auto request = parsePluginScanArguments(argc, argv);
    if (!request)
        return refuse("it takes a format name, an absolute result file in an existing folder and a plug-in file.");

    // Some formats post to the message thread while they load a plug-in: this thread is it.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    // formats owns what findFormat returns, so it has to outlive the scan below.
    const auto formats = createDefaultPluginFormats();
    auto* format = findFormat(formats, request->formatName);
    if (format == nullptr)
        return refuse("the plug-in format is not one this program hosts.");
    if (!format->fileMightContainThisPluginType(request->fileOrIdentifier))
        return refuse("the file is not a plug-in of that format.");

    juce::OwnedArray<juce::PluginDescription> found;
    try
    {
        // If the plug-in throws, no result is written: descriptions it had already added to found
        // are dropped.
        format->findAllTypesForFile(found, request->fileOrIdentifier);
    }
    catch (...)
    {
        std::fputs("The plug-in failed while it was tested.\n", stderr);
        return pluginScanExitPluginFailed;
    }
    if (!writeResult(request->resultFile, found))
    {
        std::fputs("The plug-in scan could not write its result.\n", stderr);
        return pluginScanExitNoResult;
    }
    return pluginScanExitScanned;
}
} // namespace kovani::pluginhost
