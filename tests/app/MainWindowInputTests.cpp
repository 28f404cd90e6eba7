#include <gtest/gtest.h>

#include "CaptureWindow.h"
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

bool hasSmallestSize(const juce::Component& window)
{
    return window.getWidth() == GuiAppApplication::MainWindow::minimumWidth &&
           window.getHeight() == GuiAppApplication::MainWindow::minimumHeight;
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
    EXPECT_TRUE(hasSmallestSize(window)) << window.getWidth() << " x " << window.getHeight();

    // Made smaller from outside, by a window manager that ignores the limits or by
    // none, each side on its own: the window takes its smallest size back.
    for (const auto& [width, height] : {std::pair{300, 200}, std::pair{1280, 200}, std::pair{300, 900}})
    {
        ASSERT_TRUE(kovani::test::resizeFromOutside(window, 1280, 900));
        ASSERT_TRUE(pumpMessagesUntil([&] { return window.getWidth() == 1280 && window.getHeight() == 900; }));
        ASSERT_TRUE(kovani::test::resizeFromOutside(window, width, height));
        EXPECT_TRUE(pumpMessagesUntil(
            [&]
            {
                return window.getWidth() == std::max(width, GuiAppApplication::MainWindow::minimumWidth) &&
                       window.getHeight() == std::max(height, GuiAppApplication::MainWindow::minimumHeight);
            }))
            << width << " x " << height << " left the window at " << window.getWidth() << " x " << window.getHeight();
    }
    ASSERT_TRUE(kovani::test::resizeFromOutside(window, 300, 200));
    ASSERT_TRUE(pumpMessagesUntil([&] { return hasSmallestSize(window); }));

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

namespace
{
// Which cell of the kit capture table holds the component: "row 1 articulation"; empty
// when none does.
juce::String tableCellHolding(kovani::pluginhost::BulkCaptureNoteTable& table, juce::Component* component)
{
    if (component == nullptr)
        return {};
    for (std::size_t i = 0; i < table.rows.size(); ++i)
    {
        auto& row = *table.rows[i];
        const std::pair<juce::Component*, const char*> cells[] = {{&row.enabledToggle, "enabled"},
                                                                  {&row.nameLabel, "name"},
                                                                  {&row.articulationChooser, "articulation"},
                                                                  {&row.noteControl, "note"},
                                                                  {&row.controllerControl, "controller"},
                                                                  {&row.auditionButton, "play"},
                                                                  {&row.removeButton, "remove"}};
        for (const auto& [cell, name] : cells)
            if (cell == component || cell->isParentOf(component))
                return "row " + juce::String(i) + " " + name;
    }
    return {};
}

bool takesKeyboard(juce::Component& component)
{
    if (!component.isShowing() || !component.isEnabled())
        return false;
    if (component.getWantsKeyboardFocus())
        return true;
    for (auto* child : component.getChildren())
        if (takesKeyboard(*child))
            return true;
    return false;
}

// The cells that take the keyboard, as the table shows them: row by row from the
// top, each row's from left to right.
juce::StringArray keyboardCellsInViewOrder(kovani::pluginhost::BulkCaptureNoteTable& table)
{
    std::vector<std::pair<std::pair<int, int>, juce::Component*>> cells;
    for (auto& row : table.rows)
        for (auto* cell : row->getChildren())
            if (takesKeyboard(*cell))
                cells.push_back({{row->getY(), cell->getX()}, cell});
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    juce::StringArray names;
    for (const auto& cell : cells)
        names.add(tableCellHolding(table, cell.second));
    return names;
}
} // namespace

// Tab after a name typed in the kit capture table (ended with Return, Escape or Tab
// itself) goes on through the row's cells, left to right, then through the next rows',
// and leaves the table only after its last cell, never back to the top of the screen.
TEST(MainWindow, TabInTheKitCaptureTableFollowsItsCells)
{
    using namespace kovani::test;
    capturewindow::useVirtualDeviceAndTestInstrument();
    TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio");
    auto& main = *window.mainComponent;
    ASSERT_TRUE(capturewindow::openKitCaptureOnEmptyKit(main, folder.path()));
    auto* screen = main.bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }));
    auto& table = screen->noteTable;
    // Two rows of their own, no shared mappings.
    table.instruments.resize(2);
    for (std::size_t i = 0; i < 2; ++i)
    {
        table.instruments[i] = {};
        table.instruments[i].enabled = true;
        table.instruments[i].name = "Drum " + juce::String(i + 1);
        table.instruments[i].midiNote = 36 + static_cast<int>(i);
    }
    table.rebuild();
    screen->updateControls();
    pumpMessagesFor(std::chrono::milliseconds(100));
    ASSERT_EQ(table.rows.size(), 2u);
    window.toFront(true);
    ASSERT_TRUE(waitUntilFocused(window));

    const auto order = keyboardCellsInViewOrder(table);
    const int first = order.indexOf("row 0 name");
    ASSERT_GE(first, 0) << order.joinIntoString(", ");
    juce::StringArray expected;
    for (int i = first + 1; i < order.size(); ++i)
        expected.add(order[i]);

    const struct
    {
        const char* ending;
        const char* typed;
        const char* name;
    } endings[] = {{"Return", "ctrl+a k i c k Return", "kick"},
                   {"Escape", "ctrl+a s n a r e Escape", "kick"},
                   {"Tab", "ctrl+a t o m", "tom"}};
    for (const auto& ending : endings)
    {
        SCOPED_TRACE(ending.ending);
        auto& name = table.rows[0]->nameLabel;
        shortClickAt(name, name.getLocalBounds().getCentre());
        ASSERT_TRUE(pumpMessagesUntil([&] { return name.getCurrentTextEditor() != nullptr; }));
        ASSERT_TRUE(sendKeys(window, ending.typed));
        pumpMessagesFor(std::chrono::milliseconds(50));
        juce::StringArray visited;
        juce::Component* after = nullptr;
        for (int step = 0; step < 40 && after == nullptr; ++step)
        {
            ASSERT_TRUE(sendKeys(window, "Tab"));
            pumpMessagesFor(std::chrono::milliseconds(30));
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            const auto cell = tableCellHolding(table, focused);
            if (cell.isEmpty())
                after = focused;
            else if (visited.isEmpty() || visited[visited.size() - 1] != cell)
                visited.add(cell);
        }
        EXPECT_EQ(visited.joinIntoString(", "), expected.joinIntoString(", "));
        EXPECT_EQ(table.instruments[0].name, ending.name);
        // After the table's last cell the keyboard moves on, not back to the top of the screen.
        ASSERT_NE(after, nullptr);
        EXPECT_GE(screen->getLocalArea(after, after->getLocalBounds()).getY(), table.getY())
            << after->getName() << " " << after->getComponentID();
    }
    writeSnapshot(window, "kit-capture-tab-order");
}

namespace
{
// Whether the whole component shows: it and its parents visible, and its bounds inside
// every parent's up to the window, so nothing of it is cut off.
bool showsWhole(juce::Component& component)
{
    if (!component.isShowing() || component.getWidth() <= 0 || component.getHeight() <= 0)
        return false;
    auto* top = component.getTopLevelComponent();
    const auto area = top->getLocalArea(&component, component.getLocalBounds());
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (!top->getLocalArea(parent, parent->getLocalBounds()).contains(area))
            return false;
    return true;
}

// Whether the viewport shows at least one row of the height the table gives its rows.
bool showsARow(juce::Viewport& viewport, const juce::Component& row)
{
    return showsWhole(viewport) && viewport.getViewHeight() >= row.getHeight();
}
} // namespace

// At its smallest size every screen of the window keeps its controls in view: the
// kit editor, the plug-in chooser, the kit capture screen and the sound capture screen
// (the chopping workspace has its own test above).
TEST(MainWindow, AtTheSmallestSizeEveryScreenKeepsItsControlsInView)
{
    using namespace kovani::test;
    using capturewindow::click;
    capturewindow::useVirtualDeviceAndTestInstrument();
    TempFolder folder;
    GuiAppApplication::MainWindow window("Kovani Studio");
    auto& main = *window.mainComponent;
    ASSERT_TRUE(resizeFromOutside(window, 300, 200));
    ASSERT_TRUE(pumpMessagesUntil([&] { return hasSmallestSize(window); }));

    // The kit editor.
    const auto kit = folder.path() / "Studio Kit" / "Studio Kit.k-studio-kit";
    writeFile(kit, R"({"name": "Studio Kit", "instruments": []})");
    main.openKitDocument(kit);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.kitComponent.isVisible(); }));
    pumpMessagesFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(showsWhole(main.kitComponent.addInstrumentButton));
    EXPECT_TRUE(showsWhole(main.kitComponent.padViewport));
    writeSnapshot(window, "smallest-window-kit-editor");

    // The plug-in chooser, then the kit capture screen.
    main.menuItemSelected(20, 1);
    auto* dialog = capturewindow::shownDialog("Capture kit: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    auto* browser = findBelow<kovani::pluginhost::PluginSelectionComponent>(*dialog);
    ASSERT_NE(browser, nullptr);
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(showsWhole(browser->getOpenButton()));
    EXPECT_TRUE(showsWhole(browser->getListComponent()->getOptionsButton()));
    EXPECT_TRUE(showsWhole(browser->getListComponent()->getTableListBox()));
    writeSnapshot(*dialog, "smallest-window-plugin-chooser");
    capturewindow::pickTestInstrument(*dialog);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.bulkPluginCaptureView != nullptr; }));
    auto* kitCapture = main.bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !kitCapture->pluginLoading; }));
    if (kitCapture->noteTable.rows.empty())
        click(kitCapture->noteTable.actions->addButton);
    ASSERT_FALSE(kitCapture->noteTable.rows.empty());
    ASSERT_FALSE(kitCapture->outputMapping.rows.empty());
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(showsWhole(kitCapture->backButton));
    EXPECT_TRUE(showsWhole(kitCapture->presetChooser));
    EXPECT_TRUE(showsWhole(kitCapture->startButton));
    EXPECT_TRUE(showsWhole(kitCapture->statusLabel));
    EXPECT_TRUE(showsARow(*kitCapture->noteTable.viewport, *kitCapture->noteTable.rows[0]));
    EXPECT_TRUE(showsARow(kitCapture->outputMapping.getViewport(), *kitCapture->outputMapping.rows[0]));
    // The status says all it holds.
    EXPECT_GE(kitCapture->statusLabel.getHeight(),
              kovani::pluginhost::capturetable::wrappedLabelHeight(kitCapture->statusLabel,
                                                                   kitCapture->statusLabel.getWidth(), 42));
    writeSnapshot(window, "smallest-window-kit-capture");
    main.closeCaptureViews();
    pumpMessagesFor(std::chrono::milliseconds(50));

    // The sound capture screen, for a new sound saved through the capture command.
    main.newButtonClicked();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.tracksView.isVisible(); }));
    main.menuItemSelected(20, 1);
    auto* chooser = capturewindow::shownFileChooser();
    ASSERT_NE(chooser, nullptr);
    findBelow<juce::TextEditor>(*chooser)->setText((folder.path() / "drum").string(), true);
    auto* save = findButton(*chooser, "Save");
    ASSERT_TRUE(pumpMessagesUntil([&] { return save->isEnabled(); }));
    click(*save);
    dialog = capturewindow::shownDialog("Capture sound: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    capturewindow::pickTestInstrument(*dialog);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.pluginCaptureView != nullptr; }));
    auto* soundCapture = main.pluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !soundCapture->loadingPlugin; }));
    if (auto* editor = soundCapture->getEditorWindow().getWindow())
        editor->setVisible(false);
    ASSERT_FALSE(soundCapture->mappingTable.rows.empty());
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(showsWhole(soundCapture->backButton));
    EXPECT_TRUE(showsWhole(soundCapture->startSweepButton));
    EXPECT_TRUE(showsWhole(soundCapture->statusLabel));
    // The table keeps its header and two rows, as the screen's own layout asks.
    EXPECT_GE(soundCapture->mappingTable.getHeight(), kovani::pluginhost::PluginOutputMappingComponent::headerHeight +
                                                          2 * soundCapture->mappingTable.rows[0]->getHeight());
    EXPECT_TRUE(showsARow(soundCapture->mappingTable.getViewport(), *soundCapture->mappingTable.rows[0]));
    writeSnapshot(window, "smallest-window-sound-capture");
    main.closeCaptureViews();
    pumpMessagesFor(std::chrono::milliseconds(50));
}
