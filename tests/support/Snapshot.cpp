/*
 * Renders a component at scale 1, or takes a finished image, and writes it as a PNG to
 * KOVANI_SNAPSHOT_DIR; an empty File means it could not be written.
 */
#include "support/Snapshot.h"

namespace kovani::test
{
juce::File writeSnapshot(juce::Component& component, const juce::String& name)
{
    return writeSnapshot(component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f), name);
}

juce::File writeSnapshot(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(KOVANI_SNAPSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // FileOutputStream appends to an existing file, so an earlier run's picture must go first.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
        return {};
    return file;
}
} // namespace kovani::test
