// Capturing a kit from the test instrument through the real main window: the
// kit editor's capture command, the plug-in chooser, the kit capture screen
// with the instrument's factory preset, output detection, a run into the kit,
// a cancelled run, a preset saved through JUCE's own file browser (also on a
// profile without a documents folder), and the window closed in the middle of a run.
#include <gtest/gtest.h>

#include "CaptureWindow.h"
#include "support/ScopedEnvironment.h"
#include "app/GuiAppApplication.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "common/Json.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "support/ComponentSearch.h"
#include "support/InstrumentGate.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

namespace mainkitcapture
{
using namespace kovani::test;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using capturewindow::click;
using capturewindow::expectTheWindowWorks;
using capturewindow::HeldCleanUp;
using capturewindow::press;

// The sound paths the kit file on disk refers to.
std::set<fs::path> kitSounds(const fs::path& kitFile)
{
    std::ifstream in(kitFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto kit = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
    std::set<fs::path> sounds;
    if (auto* instruments = kit["instruments"].getArray())
        for (const auto& instrument : *instruments)
            if (auto* articulations = instrument["articulations"].getArray())
                for (const auto& articulation : *articulations)
                    sounds.insert((kitFile.parent_path() / articulation["soundPath"].toString().toStdString())
                                      .lexically_normal());
    return sounds;
}

// The sound projects lying in the kit's folder, each in a folder of its own.
std::set<fs::path> soundsOnDisk(const fs::path& kitFolder)
{
    std::set<fs::path> sounds;
    for (const auto& entry : fs::recursive_directory_iterator(kitFolder))
        if (entry.path().extension() == ".k-studio")
            sounds.insert(entry.path().lexically_normal());
    return sounds;
}

std::size_t folderCount(const fs::path& kitFolder)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(kitFolder))
        count += entry.is_directory() && entry.path().filename() != "images" ? 1 : 0;
    return count;
}

class MainKitCapture : public testing::Test
{
protected:
    void SetUp() override
    {
        capturewindow::useVirtualDeviceAndTestInstrument();
        writeFile(kitFile, R"({"name": "Studio Kit", "instruments": []})");
        openMainWindow();
    }

    void TearDown() override
    {
        instrument.gate.open();
        if (main != nullptr)
            closeMainWindow();
        Settings::getInstance().deviceManager->closeAudioDevice();
        pumpMessagesFor(50ms);
    }

    void openMainWindow()
    {
        main = std::make_shared<MainComponent>();
        main->setSize(1600, 1000);
        main->addToDesktop(0);
        main->setVisible(true);
        main->openKitDocument(kitFile);
        ASSERT_TRUE(main->kitComponent.isVisible());
    }

    // What the window's destruction does when the user closes it.
    void closeMainWindow()
    {
        main->messageBox.close();
        main->removeFromDesktop();
        main.reset();
        pumpMessagesFor(50ms);
    }

    // The kit editor's capture command, the chooser and the test instrument, as a user picks it.
    BulkPluginCaptureComponent* openKitCaptureScreen()
    {
        main->menuItemSelected(20, 1);
        auto* dialog = capturewindow::shownDialog("Capture kit: choose an instrument plug-in");
        if (dialog == nullptr)
            return nullptr;
        capturewindow::pickTestInstrument(*dialog);
        if (testing::Test::HasFatalFailure())
            return nullptr;
        if (!pumpMessagesUntil([&] { return main->bulkPluginCaptureView != nullptr; }))
            return nullptr;
        // Loaded, with the preset made for it applied as the load ends.
        auto* screen = main->bulkPluginCaptureView.get();
        if (!pumpMessagesUntil([&] { return !screen->pluginLoading; }, 60s))
            ADD_FAILURE() << "the plug-in did not load: " << screen->statusLabel.getText();
        return screen;
    }

    bool waitUntilIdle(BulkPluginCaptureComponent& screen)
    {
        return pumpMessagesUntil([&] { return !screen.isBusy(); }, 60s);
    }

    juce::String firstMenuItem(int menu)
    {
        const auto shown = main->getMenuForIndex(menu, {});
        juce::PopupMenu::MenuItemIterator items(shown);
        return items.next() ? items.getItem().text : juce::String();
    }

    // Closed when the test begins: a detection or a run waits at its first note
    // until the test has looked at it.
    GatedInstrument instrument;
    TempFolder folder;
    fs::path kitFolder = folder / "Studio Kit";
    fs::path kitFile = kitFolder / "Studio Kit.k-studio-kit";
    std::shared_ptr<MainComponent> main;
};

TEST_F(MainKitCapture, DetectsOutputsCapturesIntoTheKitAndACancelledRunKeepsNoHalfSound)
{
    auto* screen = openKitCaptureScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(main->kitComponent.isVisible());
    EXPECT_EQ(screen->backButton.getButtonText(), juce::String::fromUTF8("\xe2\x86\x90 Studio Kit"));
    EXPECT_TRUE(screen->isShowing());

    // The instrument's factory preset was applied as it loaded.
    EXPECT_EQ(screen->configuration.name, "KovaniTestInstrument kit");
    ASSERT_EQ(screen->noteTable.instruments.size(), 3u);
    EXPECT_EQ(screen->noteTable.instruments[2].controllerValue, 100);
    EXPECT_TRUE(screen->presetChooser.getText().startsWith("KovaniTestInstrument kit"))
        << screen->presetChooser.getText();

    // Detection per bus: the hat's controller set-up renders before its probe.
    press(screen->detectButton);
    EXPECT_TRUE(screen->detectionRunning);
    EXPECT_EQ(firstMenuItem(0), "Kit capture in progress");
    instrument.gate.open();
    ASSERT_TRUE(waitUntilIdle(*screen));
    EXPECT_TRUE(screen->statusLabel.getText().startsWith("Output detection complete."))
        << screen->statusLabel.getText();
    std::vector<int> modes;
    for (const auto& output : screen->outputMapping.mapping.outputs)
        modes.push_back(output.detectedMode);
    EXPECT_EQ(modes, (std::vector<int>{2, 1, 1, 0}));
    writeSnapshot(*main, "kit-capture-screen");

    // A run of the three rows into the kit.
    instrument.gate.close();
    press(screen->startButton);
    ASSERT_TRUE(screen->captureRunner->isRunning()) << screen->statusLabel.getText();
    EXPECT_FALSE(screen->backButton.isEnabled());
    EXPECT_EQ(firstMenuItem(1), "Kit capture in progress");
    // Closing meanwhile is refused with what runs and how to end it.
    bool closeRefused = false;
    main->confirmClose([] { FAIL() << "closed during the run"; }, [&] { closeRefused = true; });
    EXPECT_TRUE(closeRefused);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }));
    EXPECT_EQ(main->messageBox.getMessage(), "The kit capture is still running. Cancel it or wait for it to finish "
                                             "before closing Studio. Sounds it has finished are already in the kit.");
    main->messageBox.close();
    instrument.gate.open();
    ASSERT_TRUE(waitUntilIdle(*screen));
    EXPECT_EQ(screen->statusLabel.getText(), "Finished: 3 sounds added to the kit.");
    ASSERT_NE(screen->summaryBox.getWindow(), nullptr);
    EXPECT_EQ(screen->summaryBox.getWindow()->getName(), "Bulk capture complete");
    screen->summaryBox.close();
    auto sounds = kitSounds(kitFile);
    EXPECT_EQ(sounds.size(), 3u);
    EXPECT_EQ(sounds, soundsOnDisk(kitFolder));

    // A second run cancelled after its first sound: the finished sound stays, the half
    // one goes. The snare, second, waits at the gate until the cancel.
    const auto foldersBefore = folderCount(kitFolder);
    instrument.gate.closeForNote(38);
    click(screen->startButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return kitSounds(kitFile).size() == 4; }, 60s));
    click(screen->cancelButton);
    instrument.gate.open();
    ASSERT_TRUE(waitUntilIdle(*screen));
    EXPECT_TRUE(screen->statusLabel.getText().startsWith("Cancelled. ")) << screen->statusLabel.getText();
    screen->summaryBox.close();
    sounds = kitSounds(kitFile);
    EXPECT_EQ(sounds.size(), 4u);
    EXPECT_EQ(sounds, soundsOnDisk(kitFolder));
    EXPECT_EQ(folderCount(kitFolder), foldersBefore + sounds.size() - 3);

    // Back in the kit editor the new pads show; the screen goes on the next turn.
    click(screen->backButton);
    EXPECT_TRUE(main->kitComponent.isVisible());
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->bulkPluginCaptureView == nullptr; }));
    EXPECT_EQ(main->kitComponent.soundComponents.size(), 3u); // Kick, Snare, Hat, each with its takes
    std::size_t articulations = 0;
    for (const auto& pad : main->kitComponent.soundComponents)
        articulations += pad != nullptr ? 1 : 0;
    EXPECT_EQ(articulations, 3u);
}

// Before a run, what killed runs left in the kit folder is cleared on a job of the window:
// held there, the window paints and opens its menu, and Cancel stops the clean-up, so the
// run never starts and what the clean-up had not reached stays. Let go, the clean-up
// removes it and the run follows.
TEST_F(MainKitCapture, TheCleanUpBeforeARunLeavesTheWindowWorkingAndCancelStopsIt)
{
    auto* screen = openKitCaptureScreen();
    ASSERT_NE(screen, nullptr);
    const auto killed = kitFolder / "Pad 9";
    writeFile(killed / unfinishedCaptureMarkerName, "");
    writeFile(killed / "capture" / "001-v127.wav", "RIFF");
    const HeldCleanUp held;
    screen->captureRunner->leftoverJob().beforeStep = held.hook();

    click(screen->startButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return held.reached->load(); }, 30s));
    EXPECT_TRUE(screen->captureRunner->isRunning());
    EXPECT_TRUE(screen->cancelButton.isVisible());
    EXPECT_FALSE(screen->backButton.isEnabled());
    EXPECT_EQ(screen->statusLabel.getText(), "Clearing what earlier kit captures left in the kit folder...");
    expectTheWindowWorks(*main);
    writeSnapshot(*main, "kit-capture-clearing-leftovers");
    // Past a double click's time: Cancel's click is no second click on Start.
    pumpMessagesFor(std::chrono::milliseconds(juce::MouseEvent::getDoubleClickTimeout() + 100));
    click(screen->cancelButton);
    ASSERT_TRUE(waitUntilIdle(*screen));
    EXPECT_TRUE(screen->statusLabel.getText().startsWith("Cancelled. ")) << screen->statusLabel.getText();
    screen->summaryBox.close();
    EXPECT_TRUE(fs::exists(killed / "capture" / "001-v127.wav")) << "the clean-up went on after Cancel";
    EXPECT_TRUE(kitSounds(kitFile).empty()) << "the run started after Cancel";

    screen->captureRunner->leftoverJob().beforeStep = nullptr;
    instrument.gate.open();
    click(screen->startButton);
    ASSERT_TRUE(waitUntilIdle(*screen));
    EXPECT_EQ(screen->statusLabel.getText(), "Finished: 3 sounds added to the kit.");
    screen->summaryBox.close();
    EXPECT_FALSE(fs::exists(killed)) << "the killed run's folder stayed";
    EXPECT_EQ(kitSounds(kitFile).size(), 3u);
}

// Output a hundred times past full scale and more is garbage: the run refuses its first
// sound as it refuses non-finite output and the kit gets nothing. An instrument that only
// clips adds its sounds, and the summary says how many takes were clipped.
TEST_F(MainKitCapture, GarbageFarPastFullScaleIsRefusedWhileALoudInstrumentOnlyClips)
{
    instrument.gate.open();
    const struct
    {
        std::string gain;
        bool refused;
    } cases[] = {{"gain=300", true}, {"gain=4", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        const ScopedEnvironment level("KOVANI_TEST_INSTRUMENT", c.gain + "," + instrument.gate.switchText());
        auto* screen = openKitCaptureScreen();
        ASSERT_NE(screen, nullptr);
        click(screen->startButton);
        ASSERT_TRUE(waitUntilIdle(*screen)) << screen->statusLabel.getText();
        ASSERT_NE(screen->summaryBox.getWindow(), nullptr);
        const auto status = screen->statusLabel.getText();
        const auto summary = screen->summaryBox.getMessage();
        const juce::String clipped = " takes reached full scale and were clipped.";
        if (c.refused)
        {
            EXPECT_TRUE(status.startsWith("Stopped after 0 completed sounds.\nThe sound \"")) << status;
            EXPECT_TRUE(status.endsWith("was not added to the kit. The plug-in produced invalid audio at velocity "
                                        "127, pass 1: output \"Main\" contains values more than 100 times full "
                                        "scale."))
                << status;
            EXPECT_EQ(screen->summaryBox.getWindow()->getName(), "Bulk capture stopped");
            EXPECT_FALSE(summary.contains(clipped)) << summary;
            writeSnapshot(*main, "kit-capture-garbage-level-refused");
            EXPECT_TRUE(kitSounds(kitFile).empty());
            EXPECT_EQ(folderCount(kitFolder), 0u);
        }
        else
        {
            EXPECT_EQ(status, "Finished: 3 sounds added to the kit.");
            EXPECT_TRUE(summary.contains(clipped + " Lower the plug-in's output level")) << summary;
            EXPECT_EQ(kitSounds(kitFile).size(), 3u);
        }
        screen->summaryBox.close();
        click(screen->backButton);
        ASSERT_TRUE(pumpMessagesUntil([&] { return main->bulkPluginCaptureView == nullptr; }));
    }
}

TEST_F(MainKitCapture, AProfileSavedThroughTheFileBrowserAndTheWindowClosedInTheMiddleOfARun)
{
    instrument.gate.open();
    auto* screen = openKitCaptureScreen();
    ASSERT_NE(screen, nullptr);

    // Save As through JUCE's own file browser, the name typed as a full path.
    const auto profile = folder / "shared" / "Hat profile.json";
    fs::create_directories(profile.parent_path());
    click(screen->saveAsPresetButton);
    auto* chooser = capturewindow::shownFileChooser();
    ASSERT_NE(chooser, nullptr);
    findBelow<juce::TextEditor>(*chooser)->setText(juce::String(profile.string()), true);
    auto* save = findButton(*chooser, "Save");
    ASSERT_TRUE(pumpMessagesUntil([&] { return save->isEnabled(); }));
    click(*save);
    ASSERT_TRUE(pumpMessagesUntil([&] { return fs::exists(profile); }));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->isBusy(); }));
    EXPECT_EQ(screen->loadedPresetFile.getFullPathName().toStdString(), profile.string());

    // Closing the window mid-run stops it and keeps the sounds already added. The snare
    // is held until just before the close, whose teardown waits for the plug-in's block.
    instrument.gate.closeForNote(38);
    press(screen->startButton);
    ASSERT_TRUE(screen->captureRunner->isRunning()) << screen->statusLabel.getText();
    ASSERT_TRUE(pumpMessagesUntil([&] { return kitSounds(kitFile).size() == 1; }, 60s));
    instrument.gate.open();
    closeMainWindow();
    const auto sounds = kitSounds(kitFile);
    EXPECT_GE(sounds.size(), 1u);
    EXPECT_EQ(sounds, soundsOnDisk(kitFolder));

    // The kit opened again shows the new pads.
    openMainWindow();
    EXPECT_EQ(main->kitComponent.soundComponents.size(), sounds.size());
}
} // namespace mainkitcapture

namespace mainkitcapture
{
// A fresh profile has no documents folder: Save As proposes a folder that exists, and the
// name it proposes saves as it stands.
TEST_F(MainKitCapture, SaveAsOnAProfileWithoutADocumentsFolderSavesWhereItProposes)
{
    auto* screen = openKitCaptureScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->configuration.name, "KovaniTestInstrument kit") << screen->statusLabel.getText();
    const auto home = folder / "fresh home";
    fs::create_directories(home);
    // The documents folder follows HOME.
    const kovani::test::ScopedEnvironment scopedHome("HOME", home.string());
    ASSERT_FALSE(juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).exists());

    click(screen->saveAsPresetButton);
    auto* chooser = capturewindow::shownFileChooser();
    ASSERT_NE(chooser, nullptr);
    auto* save = findButton(*chooser, "Save");
    ASSERT_TRUE(pumpMessagesUntil([&] { return save->isEnabled(); }));
    click(*save);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->isBusy(); }));

    const auto saved = home / "Documents" / "KovaniTestInstrument kit.json";
    EXPECT_TRUE(fs::is_regular_file(saved)) << screen->statusLabel.getText();
    EXPECT_EQ(screen->loadedPresetFile.getFullPathName().toStdString(), saved.string());
    EXPECT_TRUE(screen->statusLabel.getText().startsWith("Saved preset 'KovaniTestInstrument kit' to " +
                                                         juce::String(saved.string()) + "."))
        << screen->statusLabel.getText();
    EXPECT_EQ(BulkCapturePresetStore::readPreset(juce::File(juce::String(saved.string()))).name,
              "KovaniTestInstrument kit");
}
} // namespace mainkitcapture

namespace mainkitcapture
{
// Whether a caption shows whole in a box of that width as the tables draw it: on one
// line, squeezed to no less than three quarters, or wrapped at its blanks onto two.
bool captionFits(const juce::Font& font, const juce::String& text, float width)
{
    if (capturetable::textWidth(font, text) * 0.75f <= width)
        return true;
    juce::StringArray lines{""};
    for (const auto& word : juce::StringArray::fromTokens(text, " ", ""))
    {
        const auto longer = lines[lines.size() - 1].isEmpty() ? word : lines[lines.size() - 1] + " " + word;
        if (capturetable::textWidth(font, longer) <= width)
            lines.set(lines.size() - 1, longer);
        else
            lines.add(word);
        if (capturetable::textWidth(font, lines[lines.size() - 1]) > width)
            return false;
    }
    return lines.size() <= 2 && lines[0].isNotEmpty();
}

// At the main window's default size every column of both tables of the kit capture
// screen is in view, captions whole; at the smallest window size a table may scroll.
TEST(MainKitCaptureLayout, AtTheDefaultWindowSizeEveryColumnOfBothTablesIsInView)
{
    capturewindow::useVirtualDeviceAndTestInstrument();
    TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio");
    ASSERT_EQ(window.getWidth(), 1280);
    ASSERT_EQ(window.getHeight(), 716);
    auto& main = *window.mainComponent;
    ASSERT_TRUE(capturewindow::openKitCaptureOnEmptyKit(main, folder.path()));
    auto* screen = main.bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }));
    auto& notes = screen->noteTable;
    auto& outputs = screen->outputMapping;
    ASSERT_EQ(notes.instruments.size(), 3u);
    ASSERT_EQ(outputs.rows.size(), 4u);
    writeSnapshot(window, "kit-capture-default-size");

    // Nothing to scroll sideways: the last column ends inside each table.
    EXPECT_LE(notes.content.getWidth(), notes.viewport->getViewWidth());
    EXPECT_LE(outputs.getContent().getWidth(), outputs.getViewport().getViewWidth());
    EXPECT_LE(notes.getRight(), outputs.getX());
    EXPECT_LE(outputs.getRight(), screen->getWidth() - 12);
    const auto noteCells = notes.columns.layout({0, 0, notes.content.getWidth(), 40});
    EXPECT_LE(noteCells.back().getRight(), notes.viewport->getViewWidth());
    auto& header = outputs.getHeader();
    const auto outputCells = outputs.columns.layout(header.getLocalBounds());
    EXPECT_LE(outputCells.back().getRight(), outputs.getViewport().getViewWidth());

    // Captions whole, measured with the font they are drawn in.
    auto captionFont = capturetable::captionFont();
    captionFont.setExtraKerningFactor(0.08f);
    for (auto& caption : notes.captions)
    {
        const auto border = caption.getBorderSize();
        EXPECT_TRUE(captionFits(captionFont, caption.getText().toUpperCase(),
                                static_cast<float>(caption.getWidth() - border.getLeftAndRight())))
            << caption.getText() << " in " << caption.getWidth();
    }
    const char* const outputCaptions[] = {"",
                                          "Enabled",
                                          "Bus",
                                          "Bus name",
                                          "RR ref.",
                                          "Kovani track name",
                                          "Mixer input",
                                          "Live level",
                                          "Detected / import mode",
                                          "Override"};
    for (std::size_t i = 1; i < outputCells.size(); ++i)
    {
        if (!outputs.columns.visible[i])
            continue;
        const int right = outputs.columns.nextVisible(static_cast<int>(i))
                              ? outputs.columns.dividerPosition(outputCells, static_cast<int>(i)) - 4
                              : outputCells[i].getRight() - 8;
        const int width = right - outputCells[i].getX() - 3 - outputs.columns.shapes[i].captionInset;
        EXPECT_TRUE(captionFits(captionFont, outputCaptions[i], static_cast<float>(width)))
            << outputCaptions[i] << " in " << width;
    }
    // The detected and import modes each keep a line of their own.
    auto& mode = outputs.rows[0]->modeLabel;
    for (const auto& line : juce::StringArray::fromLines(mode.getText()))
        EXPECT_LE(capturetable::textWidth(mode.getFont(), line),
                  static_cast<float>(mode.getWidth() - mode.getBorderSize().getLeftAndRight()))
            << line;

    // The smallest window: the tables keep their columns whole.
    window.setSize(GuiAppApplication::MainWindow::minimumWidth, GuiAppApplication::MainWindow::minimumHeight);
    pumpMessagesFor(50ms);
    EXPECT_LE(notes.getRight(), outputs.getX());
    EXPECT_LE(outputs.getRight(), screen->getWidth() - 12);
    EXPECT_GE(notes.content.getWidth(), notes.columns.narrowestTotalWidth());
    EXPECT_GE(outputs.getContent().getWidth(), outputs.columns.narrowestTotalWidth());
    writeSnapshot(window, "kit-capture-minimum-size");
}
} // namespace mainkitcapture

namespace mainkitcapture
{
// Whether the label shows the text whole as it draws it: fitted into its area on as many
// lines as the area's height holds, nothing cut short.
bool drawnWhole(const juce::Label& label, const juce::String& text)
{
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds()).toFloat();
    const auto font = label.getFont();
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(
        font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(), label.getJustificationType(),
        std::max(1, static_cast<int>(area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (!glyphs.getGlyph(i).isWhitespace())
            drawn += glyphs.getGlyph(i).getCharacter();
    return drawn == text.removeCharacters(" ");
}

// Sixteen buses at the first window size: the outputs table scrolls down, not
// sideways, and its cells keep the bus names and the mixer input prompt whole.
TEST(MainKitCaptureLayout, WithSixteenBusesTheOutputsScrollDownOnlyAndTheirTextsAreWhole)
{
    ScopedEnvironment sixteen("KOVANI_TEST_INSTRUMENT", "buses=16");
    capturewindow::useVirtualDeviceAndTestInstrument();
    TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio");
    ASSERT_EQ(window.getWidth(), 1280);
    auto& main = *window.mainComponent;
    ASSERT_TRUE(capturewindow::openKitCaptureOnEmptyKit(main, folder.path()));
    auto* screen = main.bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }));
    auto& outputs = screen->outputMapping;
    ASSERT_EQ(outputs.rows.size(), 16u);
    pumpMessagesFor(50ms);
    writeSnapshot(window, "kit-capture-sixteen-buses");

    auto& viewport = outputs.getViewport();
    EXPECT_TRUE(viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE(viewport.getHorizontalScrollBar().isVisible());
    EXPECT_LE(outputs.getContent().getWidth(), viewport.getMaximumVisibleWidth());
    std::size_t prompts = 0;
    for (auto& row : outputs.rows)
    {
        auto& bus = row->busNameLabel;
        EXPECT_TRUE(bus.getText().startsWith("Output "));
        EXPECT_TRUE(drawnWhole(bus, bus.getText())) << bus.getText() << " in " << bus.getWidth();
        auto& box = row->mixerInputBox;
        if (box.getText().isNotEmpty())
            continue;
        ++prompts;
        auto* text = findBelow<juce::Label>(box);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(drawnWhole(*text, box.getTextWhenNothingSelected()))
            << box.getTextWhenNothingSelected() << " in " << text->getWidth();
    }
    EXPECT_EQ(prompts, 12u);

    // A window wide enough for one line keeps the rows one line high.
    window.setSize(1920, 1000);
    pumpMessagesFor(50ms);
    EXPECT_EQ(outputs.rows[0]->getHeight(), PluginOutputMappingComponent::rowHeight);
    for (auto& row : outputs.rows)
        EXPECT_TRUE(drawnWhole(row->busNameLabel, row->busNameLabel.getText())) << row->busNameLabel.getText();
}
// Sixteen buses in the smallest window a user can make: the window keeps the width the
// screen needs, so both tables show every column, none behind a sideways scroll bar.
TEST(MainKitCaptureLayout, WithSixteenBusesTheSmallestWindowShowsEveryColumnOfBothTables)
{
    ScopedEnvironment sixteen("KOVANI_TEST_INSTRUMENT", "buses=16");
    capturewindow::useVirtualDeviceAndTestInstrument();
    TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio");
    auto& main = *window.mainComponent;
    ASSERT_TRUE(capturewindow::openKitCaptureOnEmptyKit(main, folder.path()));
    auto* screen = main.bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }));
    auto& notes = screen->noteTable;
    auto& outputs = screen->outputMapping;
    ASSERT_EQ(outputs.rows.size(), 16u);

    // As from a window manager: the limits' update and the size taken back to them are posted.
    window.setSize(GuiAppApplication::MainWindow::minimumWidth, GuiAppApplication::MainWindow::minimumHeight);
    pumpPostedMessages();
    pumpPostedMessages();
    writeSnapshot(window, "kit-capture-minimum-size-sixteen-buses");
    EXPECT_EQ(window.getHeight(), GuiAppApplication::MainWindow::minimumHeight);

    EXPECT_FALSE(notes.viewport->getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(outputs.getViewport().getHorizontalScrollBar().isVisible());
    EXPECT_LE(notes.content.getWidth(), notes.viewport->getViewWidth());
    EXPECT_LE(outputs.getContent().getWidth(), outputs.getViewport().getViewWidth());
    EXPECT_LE(notes.getRight(), outputs.getX());
    EXPECT_LE(outputs.getRight(), screen->getWidth() - 12);
    // The last controls of each table's rows: play and delete, mode and Override.
    const auto inView = [](juce::Component& control, juce::Viewport& viewport)
    {
        const auto area = viewport.getLocalArea(&control, control.getLocalBounds());
        return control.isVisible() && area.getX() >= 0 && area.getRight() <= viewport.getViewWidth();
    };
    ASSERT_FALSE(notes.rows.empty());
    EXPECT_TRUE(inView(notes.rows[0]->auditionButton, *notes.viewport));
    EXPECT_TRUE(inView(notes.rows[0]->removeButton, *notes.viewport));
    EXPECT_TRUE(inView(outputs.rows[0]->modeLabel, outputs.getViewport()));
    EXPECT_TRUE(inView(outputs.rows[0]->modeOverrideBox, outputs.getViewport()));
}

// The window widened for the sixteen buses' tables takes back the size it had when the
// user goes back to the kit.
TEST(MainKitCaptureLayout, BackFromSixteenBusesTheWindowTakesBackItsSize)
{
    ScopedEnvironment sixteen("KOVANI_TEST_INSTRUMENT", "buses=16");
    capturewindow::useVirtualDeviceAndTestInstrument();
    TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio");
    auto& main = *window.mainComponent;
    const auto before = window.getBounds();
    ASSERT_TRUE(capturewindow::openKitCaptureOnEmptyKit(main, folder.path()));
    auto* screen = main.bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }));
    ASSERT_EQ(screen->outputMapping.rows.size(), 16u);
    ASSERT_TRUE(pumpMessagesUntil([&] { return window.getWidth() > before.getWidth(); }))
        << window.getBounds().toString();

    click(screen->backButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.bulkPluginCaptureView == nullptr; }));
    EXPECT_TRUE(pumpMessagesUntil([&] { return window.getBounds() == before; }))
        << window.getBounds().toString() << ", before " << before.toString();
    EXPECT_TRUE(main.kitComponent.isVisible());
}
} // namespace mainkitcapture

namespace mainkitcapture
{
// How the window shows a button: the colours of its outline (the middle of its top edge)
// and of its face (just inside its left edge).
std::pair<juce::String, juce::String> lookOf(juce::Component& window, juce::Button& button)
{
    const auto area = window.getLocalArea(&button, button.getLocalBounds());
    const auto image = window.createComponentSnapshot(area);
    return {image.getPixelAt(area.getWidth() / 2, 0).toString(), image.getPixelAt(3, area.getHeight() / 2).toString()};
}

// While a run or a preset file dialog keeps the screen busy, Delete of a user preset that
// had the keyboard focus is disabled and drawn as the other disabled preset buttons are.
TEST_F(MainKitCapture, WhileTheScreenIsBusyDeleteIsDrawnAsTheOtherDisabledPresetButtons)
{
    // A user preset of one's own made for the instrument, which Delete can delete.
    const auto factory = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                             .getParentDirectory()
                             .getSiblingFile("Resources/BulkCapturePresets/KovaniTestInstrument.json");
    const auto userPresets = getPluginHostDataDirectory().getChildFile("bulk-capture-presets");
    ASSERT_TRUE(userPresets.createDirectory());
    const auto mine = userPresets.getChildFile("mine.json");
    // The library is the process's own: the preset leaves with the test.
    const std::unique_ptr<const juce::File, void (*)(const juce::File*)> removeMine(&mine, [](const juce::File* file)
                                                                                    { file->deleteFile(); });
    ASSERT_TRUE(mine.replaceWithText(factory.loadFileAsString().replace("KovaniTestInstrument kit", "Mine")));
    auto* screen = openKitCaptureScreen();
    ASSERT_NE(screen, nullptr);
    auto& remove = screen->deletePresetButton;
    for (int i = 0; i < screen->presetChooser.getNumItems(); ++i)
        if (screen->presetChooser.getItemText(i) == "Mine")
            screen->presetChooser.setSelectedItemIndex(i, juce::sendNotificationSync);
    pumpMessagesFor(50ms);
    ASSERT_EQ(screen->configuration.name, "Mine");

    const auto busyWith = [&](const std::string& situation)
    {
        SCOPED_TRACE(situation);
        ASSERT_TRUE(screen->isBusy());
        EXPECT_FALSE(remove.isEnabled());
        EXPECT_FALSE(screen->saveAsPresetButton.isEnabled());
        pumpMessagesFor(50ms);
        writeSnapshot(*main, juce::String("kit-capture-delete-") + situation);
        EXPECT_EQ(lookOf(*main, remove), lookOf(*main, screen->saveAsPresetButton));
    };

    // A run, held at its first note.
    ASSERT_TRUE(remove.isEnabled());
    main->getPeer()->grabFocus();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->getPeer()->isFocused(); }));
    remove.grabKeyboardFocus();
    press(screen->startButton);
    ASSERT_TRUE(screen->captureRunner->isRunning()) << screen->statusLabel.getText();
    busyWith("run");
    instrument.gate.open();
    ASSERT_TRUE(waitUntilIdle(*screen));
    screen->summaryBox.close();
    pumpMessagesFor(50ms);

    // The file dialog of Load.
    ASSERT_TRUE(remove.isEnabled());
    click(screen->loadPresetButton);
    auto* chooser = capturewindow::shownFileChooser();
    ASSERT_NE(chooser, nullptr);
    busyWith("load-dialog");
    click(*findButton(*chooser, "Cancel"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->isBusy(); }));
    EXPECT_TRUE(remove.isEnabled());
}
} // namespace mainkitcapture
