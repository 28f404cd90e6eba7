/*
 * Opens a one-instrument kit from a temporary folder in a real MainComponent and hands its pad a
 * synthetic press and release. The pad's selection is checked at once, the window's sound path
 * while the message loop runs. The pad's channel list is compared last, after a sound save is
 * reported to the window.
 */
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

namespace
{
using namespace kovani::test;

// Position and time equal those of the press, with one click and no drag, so the event reads as a
// plain click at (20, 20) within the component.
juce::MouseEvent leftClickOn(juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at(20.0f, 20.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, at, now, 1, false);
}

// The kit editor inside the real main window: a pad click selects the sound the
// window's preview and export commands then act on.
TEST(MainKitEditor, APadClickSelectsTheSoundTheMainWindowPreviews)
{
    TempFolder folder;
    const auto kitFile = folder / "Kit" / "Kit.k-studio-kit";
    writeFile(kitFile.parent_path() / "snare.k-studio", R"({"name": "Snare", "mixerInputs": ["Snare Top"]})");
    // The soundPath is relative: it must resolve against the kit file's folder to match the path
    // expected below.
    writeFile(kitFile, R"({"name": "Kit", "instruments": [
        {"name": "Snare", "image": "none", "imagePath": "",
         "articulations": [{"soundPath": "snare.k-studio", "mapping": "Snare"}]}]})");

    // Written only when absent, so an existing settings file keeps its contents.
    if (const auto& config = Settings::getInstance().configPath; !std::filesystem::exists(config))
        writeFile(config, "{}");
    auto main = std::make_shared<MainComponent>();
    main->setSize(1400, 900);
    main->openKitDocument(kitFile);
    auto& kit = main->kitComponent;
    ASSERT_TRUE(kit.isVisible());
    // Fatal on failure, because element 0 is dereferenced next.
    ASSERT_EQ(kit.soundComponents.size(), 1u);

    auto& pad = *kit.soundComponents[0];
    pad.mouseDown(leftClickOn(pad));
    pad.mouseUp(leftClickOn(pad));
    EXPECT_EQ(main->kitComponent.getSelectedInstrumentIndices(), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(pumpMessagesUntil([&]
                                  { return main->selectedKitSoundPath == kitFile.parent_path() / "snare.k-studio"; },
                                  std::chrono::seconds(20)));

    // Without a sound in the workspace a saved sound changes nothing.
    main->refreshKitAfterSoundSave(kitFile.parent_path() / "snare.k-studio");
    EXPECT_EQ(pad.previewChannels, juce::StringArray({"Snare Top"}));
}
} // namespace
