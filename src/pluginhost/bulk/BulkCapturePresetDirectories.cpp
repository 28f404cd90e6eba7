/*
 * Builds a preset store once the user directory is known to lie outside each named factory
 * directory, and finds the factory presets relative to the executable.
 */
#include "pluginhost/bulk/BulkCapturePresetDirectories.h"

#include <stdexcept>

namespace kovani::pluginhost
{
BulkCapturePresetStore makeBulkCapturePresetStore(juce::File userDirectory, std::vector<juce::File> factoryDirectories)
{
    const auto user = weaklyCanonicalPath(userDirectory);
    if (userDirectory.getFullPathName().isEmpty() || user.empty() || user == user.root_path())
        throw std::invalid_argument("Choose a dedicated user bulk capture preset directory");
    for (const auto& factory : factoryDirectories)
    {
        if (factory.getFullPathName().isEmpty())
            continue;
        // Both paths are canonical, so a link or ".." cannot hide an overlap.
        const auto factoryPath = weaklyCanonicalPath(factory);
        if (user == factoryPath || isInsideDirectory(user, factoryPath))
            throw std::invalid_argument("User bulk capture presets must be outside factory directories");
    }
    return BulkCapturePresetStore(std::move(userDirectory), std::move(factoryDirectories));
}

juce::File factoryBulkCapturePresetDirectory()
{
    // An executable at "App/Contents/MacOS/app" gives "App/Contents/Resources/BulkCapturePresets".
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile("Resources")
        .getChildFile("BulkCapturePresets");
}
} // namespace kovani::pluginhost
