#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

#include "pluginhost/engine/ChildProcessPluginScanner.h"
#include "pluginhost/engine/PluginCatalog.h"
#include "pluginhost/engine/PluginListCache.h"
#include "pluginhost/engine/PluginScanReport.h"
#include "platform/gui/ScopedMessageBox.h"

namespace kovani::pluginhost
{
// The instrument plug-in browser: the catalogue's instrument plug-ins in a
// sortable table, scanning through the framework's plug-in list component, and
// the hand-over of the chosen plug-in to the owner. Message thread only.
class PluginSelectionComponent : public juce::Component, public juce::ChangeListener, public juce::Timer
{
public:
    using ChosenCallback = std::function<void(std::shared_ptr<PluginCatalog>, juce::PluginDescription)>;

    // An empty folder stands for the default plug-in host folder. Each plug-in
    // file is scanned in a process the scan options name (the app itself unless
    // a test names another). The formats are injectable so tests can scan
    // through a chosen set.
    PluginSelectionComponent(
        ChosenCallback onChosen, const juce::File& pluginHostFolder, PluginScanOptions scanOptions = {},
        std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats = createDefaultPluginFormats());
    ~PluginSelectionComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    void selectInstrument(int row);
    void updateControls();
    void showPluginScanMenu();
    void saveKnownPluginList();
    // Saves the known list in a message of its own and shows it again.
    void knownListChanged();

    // Shows what the scan that has just ended met, in place of the framework's shorter report.
    void showScanReport();
    // The scan report while it is open.
    const compat::ScopedMessageBox& getScanReport() const { return scanReport; }
    // From the end of a scan until its report is shown (or found empty).
    bool isReportingScan() const { return scanReportPending; }

    std::shared_ptr<PluginCatalog> getCatalog() const { return catalog; }
    juce::PluginListComponent* getListComponent() const { return listComponent.get(); }
    juce::TextButton& getOpenButton() { return openButton; }

    class InstrumentPluginTableModel;

private:
    void handOver(juce::PluginDescription description);
    void rescanFailedPlugins(juce::AudioPluginFormat& format);

    ChosenCallback chosenCallback;
    std::shared_ptr<PluginCatalog> catalog;
    std::unique_ptr<juce::PropertiesFile> propertiesFile; // in memory: saveKnownPluginList writes it
    juce::File cacheFile;                                 // where it is written; none when it must not be
    juce::File markerFile;
    std::unique_ptr<juce::PluginListComponent> listComponent;
    juce::TextButton openButton{"Open"};
    std::shared_ptr<PluginScanRecord> scanRecord = std::make_shared<PluginScanRecord>();
    std::chrono::milliseconds scanTimeLimit;
    compat::ScopedMessageBox scanReport;
    bool scanReportPending = false;
    // The failed files the scan under way took off the failed list to test them again.
    juce::StringArray filesTestedAgain;
    bool handingOver = false;
    bool cacheWritePending = false;
    bool listStored = false; // the cache file holds the list as it is now
    // The plug-ins as read from a cache file that holds them (the framework's list
    // reads a file in reverse), while the file keeps them and the list has only been re-sorted since.
    std::optional<juce::Array<juce::PluginDescription>> readTypes;
    InstrumentPluginTableModel* tableModel = nullptr; // owned by the list component

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginSelectionComponent)
};

// The table of instrument plug-ins. It reads its own snapshot of the
// catalogue's instruments, refreshed when the list changes, so painting copies
// nothing; the selection follows the plug-in's identifier across re-sorts.
class PluginSelectionComponent::InstrumentPluginTableModel : public juce::TableListBoxModel
{
public:
    InstrumentPluginTableModel(PluginCatalog& catalog, juce::PluginListComponent& listComponent,
                               std::function<void(int)> onChoose, std::function<void()> onSelectionChanged,
                               std::function<void()> onSorted);

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& event) override;
    void sortOrderChanged(int column, bool forwards) override;
    juce::String getCellTooltip(int row, int column) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;

    // Takes a new snapshot of the instruments and selects the remembered plug-in again.
    void refresh();
    // The text the cell shows; empty outside the rows.
    juce::String cellText(int row, int column) const;
    // The identifier of the plug-in shown in the row; empty outside the rows.
    juce::String identifierAt(int row) const;
    bool isRow(int row) const { return row >= 0 && row < instruments.size(); }

private:
    PluginCatalog& catalog;
    juce::PluginListComponent& listComponent;
    std::function<void(int)> choose;
    std::function<void()> selectionChanged;
    std::function<void()> sorted;
    juce::Array<juce::PluginDescription> instruments;
    juce::StringArray nameCells; // one per instrument
    juce::String selectedIdentifier;
    bool restoringSelection = false;
};

// The cell text of a column of the plug-in table: 1 name, 2 format, 4 manufacturer, 5 version.
juce::String pluginColumnText(const juce::PluginDescription& description, int column);

// The name column's texts, one per plug-in: the name, followed by the file it came
// from, in brackets, when plug-ins of other files have the same name (the whole path
// when their file names are the same too).
juce::StringArray pluginNameCellTexts(const juce::Array<juce::PluginDescription>& plugins);
} // namespace kovani::pluginhost
