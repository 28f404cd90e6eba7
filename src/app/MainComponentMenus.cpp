// The menu bar, the File command table and the command keys of the main window.
#include "app/MainComponent.h"

#include "app/GestureHintRow.h"
#include "app/GuiAppApplication.h"
#include "studio/crash/ReportsFolder.h"
#include "workspace/WaveformKeys.h"

// Supplies the menu bar and carries out its commands, whether chosen by mouse or by key. This
// table gives each File row its id, label, key, extra modifiers (1 is shift) and the view where
// its key counts; buildFileMenu and keyPressed both read it. Two rows may share a key: S means
// Save Kit in the kit editor and Save Sound in the sound workspace, and commandApplies picks one.
// A command key runs a row only if a freshly built File menu has it enabled, so those conditions
// are kept in one place. Both routes end in menuItemSelected, which matches the ids by number.
const std::array<MainComponent::FileCommand, 17> MainComponent::fileCommands{{
    {1000, "New Kit", 'N', 0, always},
    {1001, "Load Kit", 'O', 0, always},
    {1002, "Recover Unfinished Kit", 'R', 1, always},
    {1003, "Save Kit", 'S', 0, kitEditor},
    {1004, "Save Kit As...", 'S', 1, kitEditor},
    {1005, "Share Kit", 'H', 1, always},
    {1006, "Export Kit", 'E', 0, kitEditor},
    {1007, "Send Kit to kovani", 'D', 0, always},
    {1008, "Send Selection to kovani", 'D', 1, always},
    {1009, "Cancel Kit Transfer", '.', 0, always},
    {1010, "Export Selection", 'E', 1, always},
    {1011, "New Sound", 'N', 1, always},
    {1012, "Load Sound", 'O', 1, always},
    {1013, "Save Sound", 'S', 0, soundWorkspace},
    {1014, "Export Sound", 'E', 0, soundWorkspace},
    {1015, "Audio", ',', 0, always},
    {1016, "Quit", 'Q', 0, always},
}};

// Turns a table row into the text shown beside it: 'S' with modifier 1 reads "Command + Shift + S"
// on macOS and "Ctrl + Shift + S" elsewhere.
juce::String formatShortcutKey(const MainComponent::FileCommand& command)
{
    // JUCE's command modifier is Cmd on macOS and Ctrl elsewhere; name the key the user presses.
#if JUCE_MAC
    juce::String text = "Command";
#else
    juce::String text = "Ctrl";
#endif
    if ((command.modifiers & juce::ModifierKeys::altModifier) != 0)
        text << " + Alt";
    if ((command.modifiers & juce::ModifierKeys::shiftModifier) != 0)
        text << " + Shift";
    return text << " + " << juce::String::charToString(static_cast<juce::juce_wchar>(command.keyCode));
}

void addGestureHintRow(juce::PopupMenu& menu, int itemId, const juce::String& label, const juce::String& gesture)
{
    juce::PopupMenu::Item item(label + ": " + gesture);
    item.itemID = itemId;
    // The item holds the component by reference count, so it is freed along with the menu and
    // needs no delete.
    item.customComponent = new GestureHintRow(label, gesture);
    menu.addItem(std::move(item));
}

// Quit takes the road of the window's close button, with its busy check and its
// questions about unsaved work.
void MainComponent::requestQuit()
{
    // Without a main window above this component, the request goes to the application instead.
    if (auto* window = findParentComponentOfClass<GuiAppApplication::MainWindow>())
        window->requestClose();
    else if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

// The tracks view must be showing, the kit editor hidden and no sound loading, so Save Sound and
// Export Sound are off during a load.
bool MainComponent::soundContext() const
{
    return !kitComponent.isVisible() && tracksView.isVisible() && !soundLoading;
}

bool MainComponent::rowSelected() const
{
    return tracksView.hasSelectedRow();
}

// Tells whether the key belongs to the current view, not whether the command is enabled. Kit
// editor and sound workspace cannot both apply, as one needs the kit component visible and the
// other hidden.
bool MainComponent::commandApplies(const FileCommand& command) const
{
    return command.context == always || (command.context == kitEditor && kitComponent.isVisible()) ||
           (command.context == soundWorkspace && soundContext());
}

// The order matters: getMenuForIndex switches on these positions and treats 0 as File and 5 as
// Help.
juce::StringArray MainComponent::getMenuBarNames()
{
    return {"File", "Track", "Hits", "Cuts", "RoundRobin", "Help"};
}

juce::PopupMenu MainComponent::buildFileMenu()
{
    juce::PopupMenu menu;
    const bool kitShown = kitComponent.isVisible();
    const bool kitOpen = !currentKitPath.empty();

    for (const auto& command : fileCommands)
    {
        // Starts a new group before Share Kit, New Sound, Audio and Quit.
        if (command.id == 1005 || command.id == 1011 || command.id == 1015 || command.id == 1016)
            menu.addSeparator();
        // Listed only during a send. At other times its key finds no item and so does nothing.
        if (command.id == 1009 && !sendingToDevice)
            continue;

        // Rows without a case below stay enabled even while busy, such as New Kit, Load Kit and
        // Quit.
        bool enabled = true;
        switch (command.id)
        {
        case 1002: enabled = !busy; break;
        case 1003:
        case 1004: enabled = kitOpen && !busy; break;
        case 1005: enabled = kitShown && kitOpen && !busy; break;
        case 1006:
        case 1007:
        case 1010: enabled = kitShown && !busy; break;
        // Sending a selection needs at least one selected instrument, on top of what sending the
        // whole kit needs.
        case 1008: enabled = kitShown && !busy && !kitComponent.getSelectedInstrumentIndices().empty(); break;
        case 1013:
        case 1014: enabled = soundContext() && !busy; break;
        default: break;
        }

        juce::PopupMenu::Item item(command.label);
        item.itemID = command.id;
        item.isEnabled = enabled;
        // The key is shown only where it works, so Save Kit and Save Sound never both claim the
        // same one.
        if (commandApplies(command))
            item.shortcutKeyDescription = formatShortcutKey(command);
        menu.addItem(std::move(item));
    }
    return menu;
}

juce::PopupMenu MainComponent::getMenuForIndex(int index, const juce::String&)
{
    juce::PopupMenu menu;
    if (kitSaveRunning)
    {
        // A disabled row with id 0, which JUCE keeps for "nothing chosen", so it only informs.
        menu.addItem(0, "Saving kit...", false);
        return menu;
    }
    // Help stays complete during a kit capture; the other menus shrink to this notice.
    if (bulkPluginCaptureView != nullptr && bulkPluginCaptureView->isBusy() && index != 5)
    {
        menu.addItem(0, "Kit capture in progress", false);
        // Quit stays, as its key works meanwhile: the close says what holds it.
        if (index == 0)
            for (const auto& command : fileCommands)
                if (command.id == 1016)
                {
                    menu.addSeparator();
                    juce::PopupMenu::Item quit(command.label);
                    quit.itemID = command.id;
                    quit.shortcutKeyDescription = formatShortcutKey(command);
                    menu.addItem(std::move(quit));
                }
        return menu;
    }

    const bool selected = rowSelected();
    // The shortcut here is display text only; the keys themselves are handled in keyPressed and
    // the tracks view.
    auto addItem = [&menu](int id, const juce::String& text, bool enabled, const juce::String& shortcut = {})
    {
        juce::PopupMenu::Item item(text);
        item.itemID = id;
        item.isEnabled = enabled;
        item.shortcutKeyDescription = shortcut;
        menu.addItem(std::move(item));
    };

    switch (index)
    {
    case 0: return buildFileMenu();
    case 1:
    {
        using Mode = DrumImporter::TrackImportMode;
        const bool sound = soundContext();
        // Without an import mode both ways of adding are open. Once one is set, only that one
        // stays: longWav turns off "Add Individual WAVs".
        addItem(1, "Add Individual WAVs", sound && (!trackImportMode || *trackImportMode == Mode::individualWavs));
        addItem(2, "Add Long WAV", sound && (!trackImportMode || *trackImportMode == Mode::longWav));
        // An idle capture view keeps the item enabled even if pluginCaptureTarget gives 0; a busy
        // operation turns it off in any case.
        const bool idleSingleCapture = pluginCaptureView != nullptr && !pluginCaptureView->isBusy();
        const bool idleKitCapture = bulkPluginCaptureView != nullptr && !bulkPluginCaptureView->isBusy();
        addItem(20, kitComponent.isVisible() ? "Capture VST/AU Kit" : "Capture VST",
                !busy && (pluginCaptureTarget() != 0 || idleSingleCapture || idleKitCapture));
        addItem(3, "Remove", sound && selected);
        menu.addSeparator();
        addItem(14, "Zoom horizontally in", selected, "Control + Scroll");
        addItem(15, "Zoom horizontally out", selected, "Control + Scroll");
        addItem(16, "Zoom vertically in", selected, "Alt + Scroll");
        addItem(17, "Zoom vertically out", selected, "Alt + Scroll");
        return menu;
    }
    case 2:
        addItem(4, "Show detected hit lines", selected, "S");
        addItem(5, "Go to next detected hit", selected, "N");
        addItem(6, "Go to previous detected hit", selected, "P");
        return menu;
    case 3:
        // The three rows with ids 11 to 13 only explain mouse gestures; menuItemSelected has no
        // case for them.
        menu.addSectionHeader("With the mouse, on the waveform");
        addGestureHintRow(menu, 11, "Select cut under cursor", "Click");
        addGestureHintRow(menu, 12, "Create cut", "Right click");
        addGestureHintRow(menu, 13, "Delete cut", "Control + Click");
        menu.addSeparator();
        addItem(7, "Go to next cut", selected, waveformkeys::nextMarkerKeyName());
        addItem(8, "Go to previous cut", selected, waveformkeys::previousMarkerKeyName());
        addItem(9, "Enable/disable selected cut", selected, "Backspace");
        addItem(10, "Play selected cut", selected, "Space");
        return menu;
    case 4:
        addItem(18, "Move selected cut to next RR group", selected, "+");
        addItem(19, "Move selected cut to previous RR group", selected, "-");
        return menu;
    case 5:
        addItem(21, "Shortcuts", true);
        addItem(22, "Show crash reports folder", true);
        return menu;
    default: return menu;
    }
}

void MainComponent::menuBarActivated(bool isActive)
{
    menuBarActive = isActive;
}

void MainComponent::menuItemSelected(int id, int)
{
    // A menu opened before the save began can still deliver a choice, so the flag is tested here
    // too.
    if (kitSaveRunning)
        return;

    // Sends the selected track the key press a user would make, so a menu item and its key share
    // one path. With the tracks view hidden, nothing is sent.
    auto forwardKey = [this](const juce::KeyPress& key)
    {
        if (tracksView.isVisible())
            tracksView.forwardKeyToSelectedTrack(key);
    };

    switch (id)
    {
    case 1: addTrackButtonClicked(DrumImporter::TrackImportMode::individualWavs); break;
    case 2: addTrackButtonClicked(DrumImporter::TrackImportMode::longWav); break;
    case 3:
        tracksView.removeSelectedTrack();
        // Once the last track is gone, the import mode is open again and both add commands return.
        if (tracksView.getNumRows() == 0)
            trackImportMode.reset();
        break;
    case 4: forwardKey(juce::KeyPress('s', 0, 's')); break;
    case 5: forwardKey(juce::KeyPress('n', 0, 'n')); break;
    case 6: forwardKey(juce::KeyPress('p', 0, 'p')); break;
    case 7: forwardKey(waveformkeys::nextMarkerKey()); break;
    case 8: forwardKey(waveformkeys::previousMarkerKey()); break;
    case 9: forwardKey(juce::KeyPress(127, 0, 127)); break;
    case 10: forwardKey(juce::KeyPress(32, 0, 32)); break;
    case 14:
    // One call serves both directions: 14 passes true for zooming in, 15 false for zooming out. 16
    // and 17 do the same vertically.
    case 15: tracksView.zoomHorizontally(id == 14); break;
    case 16:
    case 17: tracksView.scaleVertically(id == 16); break;
    case 18: forwardKey(juce::KeyPress('+', 0, '+')); break;
    case 19: forwardKey(juce::KeyPress('-', 0, '-')); break;
    case 20: pluginCaptureButtonClicked(); break;
    case 21: showKeyboardShortcuts(); break;
    case 22: kovani::studio::crash::showReportsFolder(); break;
    case 1000: newKitButtonClicked(); break;
    case 1001: loadKitButtonClicked(); break;
    case 1002: promptToLeaveCurrentProject([this] { offerDraftRecovery(); }, {}); break;
    // The last argument saves the open sound along with the kit; Save Kit As does the same.
    case 1003: saveKitButtonClicked(false, {}, true); break;
    case 1004: saveKitButtonClicked(true, {}, true); break;
    case 1005: shareButtonClicked(); break;
    case 1006: exportKitButtonClicked(); break;
    case 1007: exportKitToKovaniButtonClicked(false); break;
    case 1008: exportKitToKovaniButtonClicked(true); break;
    case 1009:
        // This only asks the job to stop. The text stays until the job's outcome reaches
        // finishKitExport.
        kitTransfer.cancel();
        setProgressText("cancelling kit transfer ... ");
        break;
    case 1010: exportSelectionButtonClicked(); break;
    case 1011: newButtonClicked(); break;
    case 1012: openButtonClicked(); break;
    case 1013: saveButtonClicked(); break;
    case 1014: exportButtonClicked(); break;
    case 1015: showAudioSettings(); break;
    case 1016: requestQuit(); break;
    default: break;
    }
}

namespace
{
// Whether the menu holds the item and it is enabled.
bool menuHasEnabledItem(const juce::PopupMenu& menu, int id)
{
    // An id that is not in the menu counts as disabled, which covers Cancel Kit Transfer when
    // nothing is being sent.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isEnabled;
    return false;
}
} // namespace

// Tries the File command keys first, then space for the kit preview, then the selected track.
// Returning true stops the key from going further.
bool MainComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Swallows every key while a kit is being saved, so nothing can change the kit underneath the
    // job.
    if (kitSaveRunning)
        return true;
    if (isCurrentlyBlockedByAnotherModalComponent())
        return false;

    // The modifiers are compared exactly below, so a mouse button held during the key press must
    // not count.
    const auto pressed = key.getModifiers().withoutMouseButtons();
    if (pressed.isCommandDown())
    {
        // Built anew for each command key, so the enabled states are those of this moment.
        const auto menu = buildFileMenu();
        const int code = key.getKeyCode();

        for (const auto& command : fileCommands)
        {
            if (!commandApplies(command))
                continue;
            // An exact match keeps the pairs apart: with shift held, S skips Save Kit, which wants
            // the command key alone, and reaches Save Kit As.
            const juce::ModifierKeys wanted(juce::ModifierKeys::commandModifier | command.modifiers);
            if (wanted != pressed)
                continue;
            // The key code may arrive in either case, so 's' matches 'S'. Codes above 255 are
            // compared only as they are, without case folding.
            const bool sameKey =
                code == command.keyCode ||
                (code <= 255 && command.keyCode <= 255 &&
                 juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(code)) ==
                     juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(command.keyCode)));
            if (!sameKey)
                continue;

            if (menuHasEnabledItem(menu, command.id))
                menuItemSelected(command.id, 0);
            // The key is used up even when its command is disabled, so it does not fall through to
            // the selected track.
            return true;
        }
    }

    // Space goes to the preview first; if no kit sound is selected, it carries on to the track
    // below.
    if (key.getTextCharacter() == ' ' && kitComponent.isVisible() && previewSelectedKitSound())
        return true;

    // The track's own answer is returned, so a key it does not use stays available to others.
    if (tracksView.isVisible() && tracksView.hasSelectedRow())
        return tracksView.forwardKeyToSelectedTrack(key);

    return false;
}
