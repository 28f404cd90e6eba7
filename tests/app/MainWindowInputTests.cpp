#include <gtest/gtest.h>

#include "app/GuiAppApplication.h"
#include "app/Settings.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/UserInput.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "sound/SoundFixtures.h"
#include "workspace/RowHeights.h"

// Real keys and clicks through the main window. Keys go to the component with
// the keyboard focus, and a window of another test process on the same display
// could take the focus away, so these tests run alone.
namespace
{
using kovani::test::pumpMessagesUntil;

// Command keys reach the main component from the moment the window shows, and
// again after a dialog or a message box closes, without a click in the window.
TEST(MainWindow, CommandKeysWorkFromTheStartAndAfterDialogsClose)
{
    using kovani::test::findWindow;
    using kovani::test::sendKeys;
    GuiAppApplication::MainWindow window("Kovani Studio (2.2.3)");
    auto audioSettings = [] { return findWindow<juce::DialogWindow>("Audio Settings"); };
    auto openAudioSettings = [&]
    {
        EXPECT_TRUE(sendKeys(window, "ctrl+comma"));
        return pumpMessagesUntil([&] { return audioSettings() != nullptr; }, std::chrono::seconds(20));
    };
    auto closeAudioSettings = [&]
    {
        EXPECT_TRUE(sendKeys(*audioSettings(), "Escape"));
        return pumpMessagesUntil([&] { return audioSettings() == nullptr; }, std::chrono::seconds(20));
    };

    ASSERT_TRUE(openAudioSettings()) << "at the start";
    ASSERT_TRUE(closeAudioSettings());
    ASSERT_TRUE(openAudioSettings()) << "after a dialog closed";
    ASSERT_TRUE(closeAudioSettings());

    window.mainComponent->showMessageBox("Kit transfer failed", "kovani did not answer.",
                                         juce::MessageBoxIconType::WarningIcon);
    ASSERT_TRUE(pumpMessagesUntil([&] { return window.mainComponent->messageBox.getWindow() != nullptr; }));
    ASSERT_TRUE(sendKeys(*window.mainComponent->messageBox.getWindow(), "Return"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return window.mainComponent->messageBox.getWindow() == nullptr; }));

    EXPECT_TRUE(openAudioSettings()) << "after a message box closed";
    delete audioSettings();
}

// The Audio Settings dialog as the File command opens it from the main window.
struct AudioSettingsFromTheMainWindow
{
    GuiAppApplication::MainWindow window{"Kovani Studio (2.2.3)"};
    juce::DialogWindow* dialog = nullptr;

    AudioSettingsFromTheMainWindow()
    {
        window.mainComponent->menuItemSelected(1015, 0);
        pumpMessagesUntil([&] { return (dialog = kovani::test::findWindow<juce::DialogWindow>("Audio Settings")); });
        // The user clicks into a dialog that is up and has the focus.
        if (dialog != nullptr)
            kovani::test::waitUntilFocused(*dialog);
    }
    ~AudioSettingsFromTheMainWindow() { delete kovani::test::findWindow<juce::DialogWindow>("Audio Settings"); }

    template <typename Type> Type& child(const char* id) { return *kovani::test::findById<Type>(*dialog, id); }
};

// The first list box at or below root that offers the text.
juce::ComboBox* listOffering(juce::Component& root, const juce::String& text)
{
    return kovani::test::findBelow<juce::ComboBox>(root,
                                                   [&](juce::ComboBox& box)
                                                   {
                                                       for (int i = 0; i < box.getNumItems(); ++i)
                                                           if (box.getItemText(i) == text)
                                                               return true;
                                                       return false;
                                                   });
}

// "<< none >>" applied in the Audio Settings is kept: the next start opens no device,
// not the one used before.
TEST(MainWindow, NoAudioDeviceAppliedIsKeptForTheNextStart)
{
    auto& settings = Settings::getInstance();
    kovani::test::writeFile(settings.configPath, std::string(R"({"audioDeviceOut": ")") +
                                                     kovani::platform::VirtualAudioDeviceType::deviceName + "\"}");
    loadSettingsAndOpenAudioDevice(settings);
    ASSERT_NE(settings.deviceManager->getCurrentAudioDevice(), nullptr);
    {
        AudioSettingsFromTheMainWindow f;
        ASSERT_NE(f.dialog, nullptr);
        const juce::String none = "<< none >>";
        auto* outputs = listOffering(*f.dialog, none);
        ASSERT_NE(outputs, nullptr);
        outputs->grabKeyboardFocus();
        for (int i = 0; i < outputs->getNumItems() && outputs->getText() != none; ++i)
            kovani::test::pressKey(*outputs, juce::KeyPress(juce::KeyPress::downKey));
        ASSERT_EQ(outputs->getText(), none);
        ASSERT_TRUE(pumpMessagesUntil([&] { return settings.deviceManager->getCurrentAudioDevice() == nullptr; }));
        auto& apply = f.child<juce::TextButton>("applySettings");
        kovani::test::clickAt(apply, apply.getLocalBounds().getCentre());
        ASSERT_TRUE(pumpMessagesUntil(
            [] { return kovani::test::findWindow<juce::DialogWindow>("Audio Settings") == nullptr; }));
    }

    // Quit, then the next start.
    settings.deviceManager->closeAudioDevice();
    Settings next(settings.applicationDataFolder());
    loadSettingsAndOpenAudioDevice(next);
    EXPECT_EQ(next.deviceManager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(next.audioDeviceOut, "");
    next.deviceManager->closeAudioDevice();
}

// Records how the address field's outline is painted: its colour and the area
// the paint could reach.
struct OutlineRecorder : juce::LookAndFeel_V4
{
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override
    {
        const auto id = editor.hasKeyboardFocus(true) ? juce::TextEditor::focusedOutlineColourId
                                                      : juce::TextEditor::outlineColourId;
        paints.emplace_back(editor.findColour(id), g.getClipBounds());
        juce::LookAndFeel_V4::drawTextEditorOutline(g, width, height, editor);
    }

    std::vector<std::pair<juce::Colour, juce::Rectangle<int>>> paints;
};

// After an unacceptable address the field is outlined in red; the first key
// typed resets the colours, and the outline on screen must follow at once.
TEST(MainWindow, TheAddressErrorOutlineGoesWhenTheUserTypes)
{
    AudioSettingsFromTheMainWindow settings;
    ASSERT_NE(settings.dialog, nullptr);
    auto& editor = settings.child<juce::TextEditor>("kovaniEndpoint");
    OutlineRecorder recorder;
    editor.setLookAndFeel(&recorder);

    kovani::test::clickAt(editor, editor.getLocalBounds().getCentre());
    ASSERT_TRUE(kovani::test::sendKeys(*settings.dialog, "ctrl+a BackSpace"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.isEmpty(); }));
    auto& apply = settings.child<juce::TextButton>("applySettings");
    kovani::test::clickAt(apply, apply.getLocalBounds().getCentre());
    const juce::Colour errorColour(0xffe27d73);
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return !recorder.paints.empty() && recorder.paints.back().first == errorColour; }))
        << "the error outline is painted";

    recorder.paints.clear();
    ASSERT_TRUE(kovani::test::sendKeys(*settings.dialog, "k"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getText() == "k"; }));
    const auto outlineRepainted = [&]
    {
        for (const auto& [colour, clip] : recorder.paints)
            if (colour != errorColour && clip.contains(0, 0) &&
                clip.contains(editor.getWidth() - 1, editor.getHeight() - 1))
                return true;
        return false;
    };
    EXPECT_TRUE(pumpMessagesUntil(outlineRepainted, std::chrono::seconds(20)))
        << "the whole outline is painted again in the normal colour";
    EXPECT_TRUE(settings.child<juce::Label>("kovaniEndpointError").getText().isEmpty());
    editor.setLookAndFeel(nullptr);
}

// A sound of one long take in the main window's workspace, with unsaved changes.
void openUnsavedSound(MainComponent& main, const std::filesystem::path& folder)
{
    // Opening a take remembers its folder in the settings file.
    kovani::test::writeFile(Settings::getInstance().configPath, "{}");
    const auto take = folder / "take.wav";
    kovani::test::writeWav(take, kovani::test::longTake(1, 44100, {{4410, 0.5f}}, 1000.0), 44100.0);
    main.newButtonClicked();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.tracksView.isVisible(); }));
    main.addChosenTracks(kovani::test::fileUrls({take}), DrumImporter::TrackImportMode::longWav);
    kovani::test::deliverPendingNotifications();
    ASSERT_EQ(main.tracksView.getNumRows(), 1u);
}

// The window cannot be made smaller than the size at which the menus, a whole
// track row and the chart's captions still have their room.
TEST(MainWindow, ShrinksNoFurtherThanEveryScreenNeeds)
{
    kovani::test::TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio (2.2.3)");
    auto& main = *window.mainComponent;
    openUnsavedSound(main, folder.path());
    // Shrunk as far as the window's own limits allow (as a drag of its frame or its
    // corner is), it stops at the smallest size.
    window.setBoundsConstrained(window.getBounds().withSize(300, 200));
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.getWidth(), GuiAppApplication::MainWindow::minimumWidth);
    EXPECT_EQ(window.getHeight(), GuiAppApplication::MainWindow::minimumHeight);

    // Every menu name fits the bar whole.
    auto& bar = main.menuBar;
    int menusWidth = 0;
    const auto names = main.getMenuBarNames();
    for (int i = 0; i < names.size(); ++i)
        menusWidth += bar.getLookAndFeel().getMenuBarItemWidth(bar, i, names[i]);
    EXPECT_LE(menusWidth, bar.getWidth());

    // One track row shows whole.
    auto& view = main.tracksView;
    auto& row = *view.trackComponents[0];
    EXPECT_GE(row.getHeight(), minimumRowHeight);
    EXPECT_TRUE(view.trackViewport.getViewArea().contains(row.getBounds()));

    // The chart's group captions stay below its selection line.
    auto& chart = view.chart;
    EXPECT_GE(ChartComponent::barsTop(chart.getHeight()) - 18.0f, static_cast<float>(chart.selectionLabel.getBottom()));
    kovani::test::writeSnapshot(window, "main-window-smallest");
}

// File > Quit (Ctrl+Q) takes the close button's road: the unsaved sound is asked
// about, and Cancel keeps the window.
TEST(MainWindow, QuitAsksAboutUnsavedWorkLikeClosing)
{
    kovani::test::TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio (2.2.3)");
    auto& main = *window.mainComponent;
    openUnsavedSound(main, folder.path());
    ASSERT_TRUE(main.importer->hasUnsavedChanges());

    const auto fileMenu = main.getMenuForIndex(0, "File");
    bool listed = false;
    for (juce::PopupMenu::MenuItemIterator it(fileMenu); it.next();)
        if (it.getItem().itemID == 1016)
        {
            listed = true;
            EXPECT_EQ(it.getItem().text, "Quit");
            EXPECT_EQ(it.getItem().shortcutKeyDescription, "Ctrl + Q");
            EXPECT_TRUE(it.getItem().isEnabled);
        }
    EXPECT_TRUE(listed);

    ASSERT_TRUE(kovani::test::sendKeys(window, "ctrl+q"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.promptBox.getWindow() != nullptr; }));
    EXPECT_TRUE(window.closing);
    auto* box = main.promptBox.getWindow();
    EXPECT_EQ(box->getName(), "Unsaved changes");
    juce::TextButton* cancel = nullptr;
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child);
            button != nullptr && button->getButtonText() == "Cancel")
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    kovani::test::clickAt(*cancel, cancel->getLocalBounds().getCentre());
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.promptBox.getWindow() == nullptr; }));
    EXPECT_FALSE(window.closing);
    EXPECT_EQ(main.tracksView.getNumRows(), 1u);

    // While busy, Quit answers as the close button does.
    main.busy = true;
    main.menuItemSelected(1016, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.messageBox.getWindow() != nullptr; }));
    EXPECT_EQ(main.messageBox.getWindow()->getName(), "Studio is busy");
    EXPECT_FALSE(window.closing);
    main.busy = false;
    main.messageBox.close();
}
} // namespace
