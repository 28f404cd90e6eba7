/*
 * Shows the known instrument plug-ins in a table, scans for more in child processes and hands the
 * chosen one to the owner's callback. The catalogue holds the entries and the table model a copy
 * of its instruments, so a change travels from the framework's list into the catalogue, then to
 * the table, and to the cache file in a later message. listStored and readTypes tell whether that
 * file already holds the list. handingOver locks the browser once a choice is made, and a running
 * scan locks it too. Deferred work holds a SafePointer, because the browser may be deleted before
 * it runs.
 */
#include "pluginhost/screens/PluginSelectionComponent.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "log/Log.h"
#include "pluginhost/engine/PluginListCache.h"
#include "pluginhost/engine/PluginListRefresh.h"
#include "pluginhost/screens/CaptureTable.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
namespace
{
// These ids identify a column wherever the user drags it. The header, the cell texts and the
// sorting all go by them.
constexpr int nameColumn = 1;
constexpr int formatColumn = 2;
constexpr int manufacturerColumn = 4;
constexpr int versionColumn = 5;

const juce::String chooseHint = "Select a plug-in and click Open or press Enter. You can also double-click it.";

// The title of the framework's report of a finished or cancelled scan, which the browser's own report takes the
// place of.
const juce::String frameworkScanReportTitle = "Scan complete";

// Closes the framework's report of the scan that has just ended, leaving the browser's own.
void closeFrameworkScanReport(const compat::ScopedMessageBox& own)
{
    auto* modal = juce::ModalComponentManager::getInstance();
    // Counts down because a dismissed window leaves the modal stack, which shifts only the indices
    // already visited.
    for (int i = modal->getNumModalComponents(); --i >= 0;)
    {
        auto* alert = dynamic_cast<juce::AlertWindow*>(modal->getModalComponent(i));
        // The browser's own box is compared by window, so it stays open even if its title were the
        // same.
        if (alert != nullptr && alert != own.getWindow() && alert->getName() == frameworkScanReportTitle)
        {
            alert->setVisible(false);
            alert->exitModalState(0); // the framework's window deletes itself once dismissed
        }
    }
}
} // namespace

juce::String pluginColumnText(const juce::PluginDescription& description, int column)
{
    switch (column)
    {
    case nameColumn: return description.name;
    case formatColumn: return description.pluginFormatName;
    case manufacturerColumn: return description.manufacturerName;
    case versionColumn: return description.version;
    default: return {};
    }
}

// Returns one text per plug-in in the same order, so that a row index fits both arrays. A name
// used by one file only stays as it is.
juce::StringArray pluginNameCellTexts(const juce::Array<juce::PluginDescription>& plugins)
{
    // The field may hold an identifier that is not a path, so the File is made without the check
    // for an absolute path.
    const auto fileOf = [](const juce::PluginDescription& d)
    { return juce::File::createFileWithoutCheckingPath(d.fileOrIdentifier); };
    // Groups the indices by name, so each plug-in is compared only with those that share its name.
    std::map<juce::String, std::vector<int>> byName;
    for (int i = 0; i < plugins.size(); ++i)
        byName[plugins.getReference(i).name].push_back(i);

    juce::StringArray texts;
    for (const auto& plugin : plugins)
    {
        // The same name from other files: the file tells them apart, its folder too when the file names match.
        bool namesShared = false, fileNamesShared = false;
        for (const int i : byName[plugin.name])
        {
            const auto& other = plugins.getReference(i);
            // Skips the plug-in itself, and also other entries from the same file, which a file
            // name could not tell apart.
            if (other.fileOrIdentifier == plugin.fileOrIdentifier)
                continue;
            namesShared = true;
            fileNamesShared = fileNamesShared || fileOf(other).getFileName() == fileOf(plugin).getFileName();
        }
        // For example, "Synth" from a/Synth.vst3, b/Synth.vst3 and c/Other.vst3: the first two
        // show their full paths because their file names match, the third shows "Synth
        // (Other.vst3)".
        if (!namesShared)
            texts.add(plugin.name);
        else
            texts.add(plugin.name + " (" + (fileNamesShared ? plugin.fileOrIdentifier : fileOf(plugin).getFileName()) +
                      ")");
    }
    return texts;
}

// Builds the browser in a fixed order: the scanner, the stored list, the framework's list
// component, then the table model that replaces the framework's own. The catalogue is shared
// because the chosen callback receives it and may keep it longer than the browser lives.
PluginSelectionComponent::PluginSelectionComponent(ChosenCallback onChosen, const juce::File& pluginHostFolder,
                                                   PluginScanOptions scanOptions,
                                                   std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats)
    : chosenCallback(std::move(onChosen)), catalog(std::make_shared<PluginCatalog>(std::move(formats))),
      scanTimeLimit(scanOptions.timeLimit)
{
    // A plug-in that crashes or hangs while it is tested takes only its own scan process with it.
    juce::Component::SafePointer<PluginSelectionComponent> self(this);
    // Called by the framework's list component on the message thread as a scan ends.
    const auto scanEnded = [self]
    {
        if (self == nullptr)
            return;
        self->scanReportPending = true;
        // The framework shows its own report after this, in the same message: ours follows it.
        juce::MessageManager::callAsync(
            [self]
            {
                if (self != nullptr)
                    guardGuiCallback("reporting the scan", [&] { self->showScanReport(); });
            });
    };
    // The scanner and the browser use the same scanRecord: notes made during a scan are taken from
    // it in showScanReport().
    catalog->getFrameworkList().setCustomScanner(
        std::make_unique<ChildProcessPluginScanner>(std::move(scanOptions), scanRecord, scanEnded));
    const auto files = preparePluginListCacheFiles(pluginHostFolder);
    markerFile = checkedScanMarker(files.markerFile);
    // The file is checked before the properties file reads it; a bad one is kept aside.
    auto opened = openPluginListCacheWithList(files.settingsFile);
    propertiesFile = std::move(opened.properties);
    cacheFile = opened.file;
    // readTypes must be copied before the entries are moved into the catalogue below. It keeps the
    // order read from the file, which knownListChanged() compares with the sorted list.
    listStored = opened.list.stored;
    if (opened.list.stored)
        readTypes = opened.list.entries.types;
    catalog->setEntries(std::move(opened.list.entries));
    catalog->getFrameworkList().addChangeListener(this);

    // The component keeps references to the catalogue's format manager and list and a plain
    // pointer to the properties, so it must be destroyed before them.
    listComponent = std::make_unique<juce::PluginListComponent>(
        catalog->getFormatManager(), catalog->getFrameworkList(), markerFile, propertiesFile.get(), true);
    // The list component has put the plug-in an interrupted scan left in the marker on the blacklist.
    catalog->takeFrameworkListAdditions();
    // With 0 threads the framework would scan on the message thread; one thread keeps the window
    // responsive and tests one plug-in at a time.
    listComponent->setNumberOfThreadsForScanning(1);
    listComponent->setOptionsButtonText(scanPluginsButtonText);
    listComponent->setScanDialogText("Scanning instrument plug-ins...",
                                     "Testing available Audio Unit and VST3 plug-ins...");

    auto model = std::make_unique<InstrumentPluginTableModel>(
        *catalog, *listComponent,
        [self](int row)
        {
            if (self != nullptr)
                guardGuiCallback("choosing a plug-in", [&] { self->selectInstrument(row); });
        },
        [self]
        {
            if (self != nullptr)
                guardGuiCallback("selecting a plug-in", [&] { self->updateControls(); });
        },
        [self]
        {
            if (self != nullptr)
                guardGuiCallback("sorting the plug-ins", [&] { self->knownListChanged(); });
        });
    // The list component takes ownership of the model. tableModel is only a plain pointer for
    // calling it and is valid as long as that component lives.
    tableModel = model.get();
    listComponent->setTableModel(model.release());

    auto& table = listComponent->getTableListBox();
    // The model remembers a single selectedIdentifier, so only one row may be selected.
    table.setMultipleSelectionEnabled(false);
    table.setRowHeight(32);
    table.setHeaderHeight(28);
    auto& header = table.getHeader();
    header.setStretchToFitActive(true);
    // Replaces the framework's columns with those the model can fill.
    header.removeAllColumns();
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable |
                      juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
    // Version is added without this flag, since sortOrderChanged() has no case for it.
    const int sortable = flags | juce::TableHeaderComponent::sortable;
    header.addColumn("Name", nameColumn, 300, 180, -1, sortable);
    header.addColumn("Format", formatColumn, 130, 110, 200, sortable);
    header.addColumn("Manufacturer", manufacturerColumn, 200, 120, -1, sortable);
    header.addColumn("Version", versionColumn, 106, 80, 200, flags);
    // The header reports this order to the model through sortOrderChanged(), which sorts the
    // catalogue.
    header.setSortColumnId(nameColumn, true);
    tableModel->refresh();

    // Takes the place of the framework's own options menu.
    listComponent->getOptionsButton().onClick = [self]
    {
        if (self != nullptr)
            guardGuiCallback("showing the scan menu", [&] { self->showPluginScanMenu(); });
    };

    addAndMakeVisible(*listComponent);
    addAndMakeVisible(openButton);
    openButton.setTooltip("Open the selected instrument plug-in.");
    openButton.getProperties().set("studio.primaryAction", true);
    openButton.onClick = [this]
    {
        guardGuiCallback("choosing a plug-in",
                         [&] { selectInstrument(listComponent->getTableListBox().getSelectedRow()); });
    };

    // updateControls() has to ask isScanning() to learn that a scan has begun or ended, so the
    // timer polls it ten times a second.
    startTimer(100);
    setSize(760, 480);
    updateControls();
}

// The order matters. The timer stops first, the table model pointer is cleared before the list
// component that owns the model goes, and that component goes while the catalogue and properties
// it refers to still exist. The list is then saved directly, because a queued write would find the
// browser gone.
PluginSelectionComponent::~PluginSelectionComponent()
{
    stopTimer();
    tableModel = nullptr;
    listComponent.reset();
    cacheWritePending = false;
    guardGuiCallback("saving the plug-in list", [&] { saveKnownPluginList(); });
    // The catalogue may outlive the browser in the owner's hands, so its list must not keep a
    // pointer to this listener.
    catalog->getFrameworkList().removeChangeListener(this);
}

void PluginSelectionComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff2b2e35));
}

void PluginSelectionComponent::resized()
{
    if (listComponent == nullptr)
        return;
    listComponent->setBounds(12, 12, std::max(0, getWidth() - 24), std::max(0, getHeight() - 24));
    // The button's bounds are relative to the list component and have to be converted to the
    // browser's coordinates.
    const auto scan = getLocalArea(listComponent.get(), listComponent->getOptionsButton().getBounds());
    // Places the button in the same line as the scan button, two pixels short of the list's right
    // edge: at a width of 760 the list ends at 748 and the button spans 646 to 746.
    openButton.setBounds(listComponent->getRight() - 102, scan.getY(), 100, scan.getHeight());
}

void PluginSelectionComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &catalog->getFrameworkList())
        return;
    guardGuiCallback("updating the plug-in list",
                     [&]
                     {
                         // The contents may have changed, so the order read from the file no
                         // longer proves anything. This has to come before knownListChanged(),
                         // which then marks the list as not stored.
                         readTypes.reset();
                         catalog->takeFrameworkListAdditions();
                         knownListChanged();
                     });
}

// Reached both when the framework's list changes and when the user sorts. The table and the
// controls are updated at once, while the file waits for a later message.
void PluginSelectionComponent::knownListChanged()
{
    // Opening the browser sorts the list it read in reverse back into the file's
    // order: no reason to write the file again.
    listStored = readTypes.has_value() && isReverseOf(catalog->entries().types, *readTypes);
    // The cache is rewritten in a message of its own, once for a burst of changes:
    // writing 5,000 descriptions takes longer than a frame, and a sort must not wait for it.
    if (!cacheWritePending)
    {
        cacheWritePending = true;
        juce::Component::SafePointer<PluginSelectionComponent> self(this);
        juce::MessageManager::callAsync(
            [self]
            {
                if (self == nullptr || !self->cacheWritePending)
                    return;
                // Cleared before saving, so a change that arrives during the save can queue
                // another write.
                self->cacheWritePending = false;
                guardGuiCallback("saving the plug-in list", [&] { self->saveKnownPluginList(); });
            });
    }
    if (tableModel != nullptr)
        tableModel->refresh();
    updateControls();
}

void PluginSelectionComponent::timerCallback()
{
    guardGuiCallback("refreshing the plug-in browser",
                     [&]
                     {
                         // A scan stores its folders in the properties when it starts.
                         if (propertiesFile != nullptr && propertiesFile->needsToBeSaved() && !cacheWritePending)
                             saveKnownPluginList();
                         updateControls();
                     });
}

// Writes only if the list or the properties have changed since the last save. It is called from
// the queued message, the timer and the destructor, so it has to be cheap when there is nothing to
// do.
void PluginSelectionComponent::saveKnownPluginList()
{
    if (propertiesFile == nullptr)
        return;
    // The file already holds the unchanged list: no need to build its text just to find that out.
    if (listStored && !propertiesFile->needsToBeSaved())
        return;
    // Without a cache file there is nothing to name in the log, so a failure is then passed over
    // silently.
    if (!savePluginListCache(cacheFile, *propertiesFile, catalog->entries()) && cacheFile != juce::File())
        logLine(LogLevel::warn, "The plug-in list cache {} could not be written.",
                loggedPath(cacheFile.getFullPathName().toStdString()));
    // From here on only a change to the list or to the properties leads to another write.
    listStored = true;
    // The file no longer holds the list in the order it was read.
    readTypes.reset();
}

// Derives every enabled state afresh from the current conditions, so it can be called at any time
// and as often as needed. The lists are locked during a scan and while a chosen plug-in is being
// handed over.
void PluginSelectionComponent::updateControls()
{
    if (listComponent == nullptr)
        return;
    const bool listsEnabled = !handingOver && !listComponent->isScanning();
    auto& table = listComponent->getTableListBox();
    table.setEnabled(listsEnabled);
    listComponent->getOptionsButton().setEnabled(listsEnabled);
    openButton.setEnabled(listsEnabled && chosenCallback != nullptr && tableModel != nullptr &&
                          tableModel->isRow(table.getSelectedRow()));
    // The visible width excludes the scroll bar, so the columns are fitted again when it appears
    // or goes.
    table.getHeader().resizeAllColumnsToFit(table.getVisibleContentWidth());
}

// Common end of the Open button, a double-click and the Return key. Each may pass a row that is no
// longer valid, or arrive during a scan or a second time, so all conditions are checked here and
// not by the callers.
void PluginSelectionComponent::selectInstrument(int row)
{
    if (handingOver || listComponent == nullptr || listComponent->isScanning() || chosenCallback == nullptr ||
        tableModel == nullptr)
        return;
    // The browser also works outside a dialog. Inside one, the dialog must be visible and the
    // foremost modal window, so a choice is ignored while a message box is open above it.
    auto* dialog = findParentComponentOfClass<juce::DialogWindow>();
    if (dialog != nullptr && (!dialog->isVisible() || !dialog->isCurrentlyModal(true)))
        return;

    // The row names what the table showed; the plug-in is taken from the list by
    // its identifier, so a list re-sorted meanwhile cannot hand over another one.
    const auto identifier = tableModel->identifierAt(row);
    if (identifier.isEmpty())
        return;
    // Kept in a local because found points into this array until the description is copied.
    const auto instruments = catalog->instrumentPlugins();
    const auto* found =
        std::find_if(instruments.begin(), instruments.end(),
                     [&](const juce::PluginDescription& d) { return d.matchesIdentifierString(identifier); });
    if (found == instruments.end())
        return;

    // Set before the message is posted, so a further click or key press cannot hand over a second
    // plug-in. It is cleared again if the message cannot be posted or the dialog has gone.
    handingOver = true;
    updateControls();

    juce::Component::SafePointer<PluginSelectionComponent> self(this);
    juce::Component::SafePointer<juce::DialogWindow> dialogReference(dialog);
    // A null dialogReference later could mean that there never was a dialog or that it has been
    // deleted; this flag tells the two apart.
    const bool hadDialog = dialog != nullptr;
    // The message holds its own share of the catalogue and its own copy of the description, so
    // neither depends on the table or the list staying unchanged.
    auto sharedCatalog = catalog;
    auto description = *found;
    // The callback runs in a later message, after the table's own mouse or key handler has
    // returned, because it may delete the browser and the table with it.
    const bool posted = juce::MessageManager::callAsync(
        [self, dialogReference, hadDialog, sharedCatalog, description]
        {
            guardGuiCallback("opening the chosen plug-in",
                             [&]
                             {
                                 if (self == nullptr)
                                     return;
                                 auto* window = dialogReference.getComponent();
                                 // The dialog can be closed, covered or deleted between the click
                                 // and this message, so the conditions are checked again. If they
                                 // fail, the browser is unlocked for another choice.
                                 const bool dialogLost =
                                     hadDialog && (window == nullptr || !window->isVisible() ||
                                                   !window->isCurrentlyModal(true) || !window->isParentOf(self));
                                 if (dialogLost || self->listComponent == nullptr || self->listComponent->isScanning())
                                 {
                                     self->handingOver = false;
                                     self->updateControls();
                                     return;
                                 }
                                 if (self->chosenCallback == nullptr)
                                     return;
                                 // The owner may delete the browser: nothing of it is touched afterwards.
                                 auto callback = self->chosenCallback;
                                 callback(sharedCatalog, description);
                             });
        });
    if (!posted)
    {
        // No message will come to unlock the browser, so it is done here.
        handingOver = false;
        updateControls();
    }
}

// Offers a scan item for each format that can be scanned, followed by an item that tests its
// failed files again. The menu is asynchronous, so each action checks the browser's state once
// more when it runs.
void PluginSelectionComponent::showPluginScanMenu()
{
    if (listComponent == nullptr || handingOver || listComponent->isScanning())
        return;
    juce::PopupMenu menu;
    juce::Component::SafePointer<PluginSelectionComponent> self(this);
    for (auto* format : catalog->getFormatManager().getFormats())
    {
        if (!format->canScanForPlugins())
            continue;
        menu.addItem(juce::PopupMenu::Item(scanForPluginsItemText(format->getName()))
                         .setAction(
                             [self, format]
                             {
                                 guardGuiCallback("scanning for plug-ins",
                                                  [&]
                                                  {
                                                      // The format belongs to the catalogue's format
                                                      // manager, so self has to be checked before it is
                                                      // used.
                                                      if (self == nullptr || self->listComponent == nullptr ||
                                                          self->handingOver || self->listComponent->isScanning())
                                                          return;
                                                      // The scanner reads and extends the framework's list: it is
                                                      // filled now.
                                                      self->catalog->getKnownPlugins();
                                                      // An ordinary scan has no files under retest;
                                                      // entries left from an earlier one would otherwise
                                                      // be treated as such in showScanReport().
                                                      self->filesTestedAgain.clear();
                                                      self->listComponent->scanFor(*format);
                                                      if (self != nullptr)
                                                          self->updateControls();
                                                  });
                             }));
    }
    // This copy only decides which items are enabled. rescanFailedPlugins() reads the blacklist
    // again when the item is chosen.
    const auto failed = catalog->blacklist();
    for (auto* format : catalog->getFormatManager().getFormats())
    {
        if (!format->canScanForPlugins())
            continue;
        const bool hasFailed = !failedPluginFiles(failed, *format).isEmpty();
        menu.addItem(juce::PopupMenu::Item(rescanFailedPluginsItemText(format->getName()))
                         .setEnabled(hasFailed)
                         .setAction(
                             [self, format]
                             {
                                 guardGuiCallback("scanning failed plug-ins again",
                                                  [&]
                                                  {
                                                      if (self != nullptr)
                                                          self->rescanFailedPlugins(*format);
                                                  });
                             }));
    }
    // With no scannable format the menu would be empty, so it shows a disabled line instead.
    if (menu.getNumItems() == 0)
        menu.addItem(1, "No scannable plug-in formats are available", false);
    // The deletion check keeps the menu from outliving the browser it belongs to.
    menu.showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&listComponent->getOptionsButton()).withDeletionCheck(*this));
}

void PluginSelectionComponent::rescanFailedPlugins(juce::AudioPluginFormat& format)
{
    if (listComponent == nullptr || handingOver || listComponent->isScanning())
        return;
    // As with an ordinary scan, getKnownPlugins() has the framework's list filled before the
    // scanner works on it.
    auto& list = catalog->getKnownPlugins();
    const auto files = failedPluginFiles(list.getBlacklistedFiles(), format);
    if (files.isEmpty())
        return;
    // A blacklisted file is skipped by every scan: it comes off the list to be tested, and goes back if it fails again.
    for (const auto& file : files)
        list.removeFromBlacklist(file);
    // Remembered until the scan ends, when showScanReport() passes the files on and empties the
    // list.
    filesTestedAgain = files;
    listComponent->scanFor(format, files);
    updateControls();
}

// Runs in a message after the scan has ended. It brings the known plug-ins up to date first, then
// replaces the framework's report with the browser's own, which is left out if there is nothing to
// tell.
void PluginSelectionComponent::showScanReport()
{
    scanReportPending = false;
    auto notes = scanRecord->take();
    // The scan has tested what is there and changed; what is gone or broken since comes off the list.
    refreshKnownPluginsAfterScan(catalog->getKnownPlugins(), notes, std::exchange(filesTestedAgain, {}));
    const auto report = pluginScanReport(notes, scanTimeLimit);
    // Done before the check for an empty report, so the framework's box is closed in either case.
    closeFrameworkScanReport(scanReport);
    if (report.isEmpty())
        return;
    // Kept in a member, by which closeFrameworkScanReport() can tell this box from the framework's
    // after the next scan.
    scanReport = compat::showScopedAsync(
        compat::makeOptionsOk(juce::MessageBoxIconType::InfoIcon, pluginScanReportTitle(notes), report), nullptr);
}

// instruments and nameCells are parallel arrays: row i of one belongs to row i of the other, so
// they must be filled together, here and in refresh().
PluginSelectionComponent::InstrumentPluginTableModel::InstrumentPluginTableModel(
    PluginCatalog& pluginCatalog, juce::PluginListComponent& list, std::function<void(int)> onChoose,
    std::function<void()> onSelectionChanged, std::function<void()> onSorted)
    : catalog(pluginCatalog), listComponent(list), choose(std::move(onChoose)),
      selectionChanged(std::move(onSelectionChanged)), sorted(std::move(onSorted))
{
    instruments = catalog.instrumentPlugins();
    nameCells = pluginNameCellTexts(instruments);
}

// Counts the model's copy and not the catalogue, so rows and cells agree until the next refresh()
// even if the catalogue has changed meanwhile.
int PluginSelectionComponent::InstrumentPluginTableModel::getNumRows()
{
    return instruments.size();
}

// Copies the instruments afresh and moves the selection to wherever the selected plug-in now
// stands. If a sort takes it from row 2 to row 5, row 5 is selected. If it is gone, the selection
// is cleared but its identifier stays, so it is selected again should it return.
void PluginSelectionComponent::InstrumentPluginTableModel::refresh()
{
    instruments = catalog.instrumentPlugins();
    nameCells = pluginNameCellTexts(instruments);
    auto& table = listComponent.getTableListBox();
    // The table reports selection changes while it is updated. This flag stops
    // selectedRowsChanged() from taking those for the user's choice and overwriting
    // selectedIdentifier; it is reset on leaving the method.
    const juce::ScopedValueSetter<bool> restoring(restoringSelection, true);
    table.updateContent();
    int row = -1;
    // The second condition ends the loop at once when nothing has been selected.
    for (int i = 0; i < instruments.size() && selectedIdentifier.isNotEmpty(); ++i)
        if (instruments.getReference(i).createIdentifierString() == selectedIdentifier)
            row = i;
    if (row >= 0 && table.getSelectedRow() != row)
        table.selectRow(row);
    else if (row < 0 && table.getNumSelectedRows() > 0)
        table.deselectAllRows();
    table.repaint();
}

// The name column shows the text that tells equal names apart; the others come straight from the
// description.
juce::String PluginSelectionComponent::InstrumentPluginTableModel::cellText(int row, int column) const
{
    if (!isRow(row))
        return {};
    return column == nameColumn ? nameCells[row] : pluginColumnText(instruments.getReference(row), column);
}

// Gives an empty string for an invalid row, such as the -1 of an empty selection, which
// selectInstrument() takes as no choice.
juce::String PluginSelectionComponent::InstrumentPluginTableModel::identifierAt(int row) const
{
    return isRow(row) ? instruments.getReference(row).createIdentifierString() : juce::String();
}

void PluginSelectionComponent::InstrumentPluginTableModel::paintRowBackground(juce::Graphics& g, int, int width,
                                                                              int height, bool selected)
{
    if (!selected)
    {
        g.fillAll(listComponent.findColour(juce::ListBox::backgroundColourId));
        return;
    }
    g.fillAll(juce::Colour(0xff222730));
    g.setColour(juce::Colour(0xff3388ff));
    // The blue bar marks the selected row and is cut off if the row is narrower than three pixels.
    g.fillRect(0, 0, std::min(3, width), height);
}

void PluginSelectionComponent::InstrumentPluginTableModel::paintCell(juce::Graphics& g, int row, int column, int width,
                                                                     int height, bool)
{
    if (!isRow(row))
        return;
    g.setColour(juce::Colour(column == nameColumn ? 0xffe3e7ed : 0xffc9cdd4));
    g.setFont(capturetable::valueFont());
    // A name followed by its file takes a second line rather than losing the file, which tells it apart.
    const int lines = column == nameColumn && nameCells[row] != instruments.getReference(row).name ? 2 : 1;
    // Leaves 12 pixels on the left and 4 on the right, and squeezes the text to no less than 90
    // percent of its width before shortening it.
    g.drawFittedText(cellText(row, column), 12, 0, width - 16, height, juce::Justification::centredLeft, lines, 0.9f);
}

// A double-click that counts as a request for a context menu, including one with Ctrl held, does
// not choose the plug-in.
void PluginSelectionComponent::InstrumentPluginTableModel::cellDoubleClicked(int row, int,
                                                                             const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || event.mods.isCtrlDown() || event.mods.isPopupMenu())
        return;
    if (choose != nullptr)
        choose(row);
}

// Sorts the catalogue and not the model's copy. The copy follows through the sorted callback,
// which leads to knownListChanged() and from there to refresh().
void PluginSelectionComponent::InstrumentPluginTableModel::sortOrderChanged(int column, bool forwards)
{
    bool changed = false;
    switch (column)
    {
    case nameColumn: changed = catalog.sort(juce::KnownPluginList::sortAlphabetically, forwards); break;
    case formatColumn: changed = catalog.sort(juce::KnownPluginList::sortByFormat, forwards); break;
    case manufacturerColumn: changed = catalog.sort(juce::KnownPluginList::sortByManufacturer, forwards); break;
    default: break;
    }
    // An order that was already in place is not reported, so it causes neither a refresh nor a
    // cache write.
    if (changed && sorted != nullptr)
        sorted();
}

// Builds the tip from the bottom up: the hint comes last, a differing descriptive name goes above
// it, and the file goes on top when the name cell had to be told apart.
juce::String PluginSelectionComponent::InstrumentPluginTableModel::getCellTooltip(int row, int)
{
    if (isRow(row))
    {
        const auto& description = instruments.getReference(row);
        auto tip = chooseHint;
        if (description.descriptiveName.isNotEmpty() && description.descriptiveName != description.name)
            tip = description.descriptiveName + "\n" + tip;
        if (nameCells[row] != description.name)
            tip = description.fileOrIdentifier + "\n" + tip;
        return tip;
    }
    return chooseHint;
}

// The callback also runs while a selection is being restored, so the Open button follows the table
// either way; only the remembered identifier is left alone then.
void PluginSelectionComponent::InstrumentPluginTableModel::selectedRowsChanged(int)
{
    if (!restoringSelection)
        selectedIdentifier = identifierAt(listComponent.getTableListBox().getSelectedRow());
    if (selectionChanged != nullptr)
        selectionChanged();
}

// Takes the same path as a double-click. With no row selected the identifier is empty and
// selectInstrument() does nothing.
void PluginSelectionComponent::InstrumentPluginTableModel::returnKeyPressed(int lastRowSelected)
{
    if (choose != nullptr)
        choose(lastRowSelected);
}
} // namespace kovani::pluginhost
