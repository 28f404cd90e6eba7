#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/BackgroundJobRunner.h"
#include "common/CancellationToken.h"
#include "kiteditor/KitComponent.h"
#include "platform/FileLock.h"
#include "platform/gui/LateMessage.h"
#include "platform/gui/ScopedMessageBox.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"
#include "pluginhost/screens/PluginCaptureComponent.h"
#include "pluginhost/screens/PluginSelectionComponent.h"
#include "sound/DrumImporter.h"
#include "sound/FatSamplesPlayer.h"
#include "studio/transfer/KitInstrumentExport.h"
#include "style/MyLookAndFeel.h"
#include "workspace/TracksViewComponent.h"

namespace kovani::studio
{
class KitNetworkTransfer;
struct KitExportOutcome;
} // namespace kovani::studio

// The main window's content and the controller of every workspace: it owns the
// chopping workspace, the kit editor, the edited sound, the two preview players,
// the background jobs, the menu bar and the progress strip. Message thread only.
class MainComponent : public juce::Component,
                      public DrumImporter::Listener,
                      public TracksViewComponent::Listener,
                      public juce::KeyListener,
                      public juce::MenuBarModel,
                      public juce::Timer,
                      public std::enable_shared_from_this<MainComponent>
{
public:
    enum CommandContext
    {
        always = 0,
        kitEditor = 1,
        soundWorkspace = 2
    };

    struct FileCommand
    {
        int id;
        const char* label;
        int keyCode;
        int modifiers; // besides Command: 1 Shift, 4 Alt
        int context;
    };

    static const std::array<FileCommand, 17> fileCommands;

    MainComponent();
    ~MainComponent() override;

    void init();

    void paint(juce::Graphics& g) override;
    void resized() override;
    // The narrowest this component can be for the screen it shows: the kit capture screen's
    // tables need more than the window's own minimum; 0 when the screen has no such need.
    int screenMinimumWidth() const;
    // Told when screenMinimumWidth may have changed; the window applies it to its limits.
    std::function<void()> onScreenMinimumChanged;

    void returnToKitClicked() override;
    void progressChanged(float value) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void timerCallback() override;
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated(bool isActive) override;
    // From the moment a menu of the bar opens until the command chosen in it has run
    // (the bar closes just before): a notice that broke in would come between the two.
    bool isMenuCommandInProgress() const { return menuBarActive; }

    void cancelCurrentOperation();
    void closeCaptureViews();
    void closeOpenDialog();
    // A box with the warning icon shows an error, which goes to the log as well.
    void showMessageBox(const std::string& title, const std::string& text, juce::MessageBoxIconType icon);
    void showKitEditor(bool showKit);
    void clearProgress();
    // Empties and hides the progress strip unless a long operation owns it.
    void hideProgressUnlessBusy();
    void resetProgressBar();
    // Asks about unsaved work, then closes once the capture screens' plug-ins have left
    // their audio blocks. A plug-in stuck in one holds the close with the window working:
    // its screen says so, and a box offers to end at once, which onEndNow does.
    void confirmClose(std::function<void()> onConfirmed, std::function<void()> onCancelled,
                      std::function<void()> onEndNow = {});
    // A confirmed close waits for a stuck plug-in.
    bool waitsToClose() const { return closeWhenPluginsReturn != nullptr; }
    // Shows the box that offers to end at once, while a close waits.
    void offerToEndNow();
    // The box's Quit Now: the close's own steps, the jobs joined, then onEndNow. The
    // capture screens are left undestroyed: their teardown would wait on the plug-in.
    void endNowLeavingStuckPlugins();

    // Saves the settings from a file chooser's callback: a failure is shown, never
    // left to escape into the message loop. False when it failed.
    bool saveSettings();

    void showAudioSettings();
    void showKeyboardShortcuts();
    void requestQuit();

    // Commands of the document, kit editor, export and capture parts.
    // What waits for the idle test: the "Studio is busy" box names it.
    enum class IdleFor
    {
        kitChange, // saving the kit, or leaving the open document for another
        closing    // closing the window
    };
    bool ensureIdleForKitChange(IdleFor purpose = IdleFor::kitChange);
    void promptToLeaveCurrentProject(std::function<void()> onContinue, std::function<void()> onCancel,
                                     IdleFor purpose = IdleFor::kitChange);
    void returnToCurrentKit();
    void discardCurrentDraft();
    void offerDraftRecovery();
    // The deferred start step: the leftovers of killed runs are removed on a job thread,
    // then drafts are offered for recovery while the user has opened nothing.
    void startLeftoverRemoval();
    void newKitButtonClicked();
    void loadKitButtonClicked();
    void saveKitButtonClicked(bool saveAs, std::function<void(bool)> onDone, bool saveOpenSoundFirst);
    void publishKit(const juce::String& name, const juce::File& folder, std::function<void(bool)> onDone,
                    bool saveOpenSoundFirst);
    void shareButtonClicked();
    void openButtonClicked();
    void chooseProjectToOpen();
    void loadKit(const std::filesystem::path& kitFile);
    // Opens a kit in the current format in the kit editor; throws on failure,
    // leaving the open documents as they were. A kit that is not a draft
    // remembers rememberFolder, or its own folder when none is given.
    void openKitDocument(const std::filesystem::path& kitFile, const std::filesystem::path& rememberFolder = {});
    void loadChopping(const std::filesystem::path& soundFile, bool mayLeaveKit);
    // The open choosers of the document commands: one file, JUCE's own browser,
    // starting in the remembered folder or the working directory.
    void launchOpenChooser(const juce::String& title, const std::string& folder, const juce::String& patterns,
                           std::function<void(const std::filesystem::path&)> onChosen);
    // A sound load's result on the message thread, once it is known to be current.
    void finishSoundLoad(const std::filesystem::path& soundFile, bool mayLeaveKit,
                         const std::shared_ptr<DrumImporter>& sound, const std::string& failure);
    void convertKitFile(std::uint64_t generation, const std::filesystem::path& kitFile, const juce::String& readText);
    void saveButtonClicked();
    void newButtonClicked();
    void addTrackButtonClicked(DrumImporter::TrackImportMode mode);
    // The add commands' chooser result: one individual-WAV track, or one long-WAV
    // track per file; a failure is shown as "Loading error".
    void addChosenTracks(const juce::Array<juce::URL>& files, DrumImporter::TrackImportMode mode);
    // Adds the files as one new track and its workspace row; throws on failure,
    // leaving the rows as they were.
    void importTrackFiles(const juce::Array<juce::URL>& files, DrumImporter::TrackImportMode mode);
    void promptToSaveUnsavedChanges(std::function<void()> onContinue, std::function<void()> onCancel,
                                    IdleFor purpose = IdleFor::kitChange);
    // A capture screen is busy in a way that holds what the purpose names.
    bool captureScreensHold(IdleFor purpose) const;
    void saveCurrentProject(std::function<void(bool)> onDone);
    // The first save of a sound to the chosen file's sound project name; asks before
    // replacing a file the chooser did not warn about.
    void saveProjectAs(const juce::File& chosen, std::function<void(bool)> onDone);
    // Stops what runs, closes the capture screens and leaves an empty sound without a file.
    void emptySoundWorkspace();
    void exportKitButtonClicked();
    void exportSelectionButtonClicked();
    void exportButtonClicked();
    void exportKitToKovaniButtonClicked(bool selection);

    // The export and send commands.
    // The state of one send, kept across the login job and the password window.
    struct NetworkKitExport
    {
        std::vector<std::filesystem::path> soundFiles;
        std::vector<kovani::studio::KitInstrumentExport> instruments;
        std::filesystem::path kitPicture;
        std::string exportName;
        std::string kitName;
        std::shared_ptr<kovani::studio::KitNetworkTransfer> transfer;
        bool selection = false;
    };
    void exportKitSoundFiles(std::vector<std::filesystem::path> soundFiles, std::filesystem::path kitPicture,
                             std::vector<kovani::studio::KitInstrumentExport> instruments);
    // The one entry of the kit export job: an archive export without a transfer, a send with one.
    void startKitExport(std::vector<std::filesystem::path> soundFiles, std::filesystem::path kitPicture,
                        std::filesystem::path archiveFile, std::string exportName, std::string kitName,
                        bool overwriteArchive, std::vector<kovani::studio::KitInstrumentExport> instruments,
                        std::shared_ptr<kovani::studio::KitNetworkTransfer> transfer);
    void prepareNetworkKitExport(std::shared_ptr<NetworkKitExport> send, const juce::String& password);
    void promptForKovaniPassword(std::shared_ptr<NetworkKitExport> send, const juce::String& message);
    void exportSoundFiles(std::vector<std::filesystem::path> soundFiles, const std::string& progressText,
                          const std::string& finishedTitle, const std::string& failedTitle);
    // The capture entry points: the command, what it would capture into now
    // (0 nothing, 1 the open kit, 2 an unsaved empty sound, 3 a saved empty sound),
    // the choosers and the single-sound capture screen.
    void pluginCaptureButtonClicked();
    int pluginCaptureTarget() const;
    void openBulkPluginSelection();
    void pluginSelectedForCapture(unsigned long long generation, const juce::File& sound,
                                  std::shared_ptr<kovani::pluginhost::PluginCatalog> catalog,
                                  juce::PluginDescription description);
    void dismissPluginCaptureView(unsigned long long generation, const std::filesystem::path& sound);
    // A finished sweep of the single-sound capture screen becomes the tracks of the open sound.
    void importPluginCapture(unsigned long long generation, const juce::File& sound,
                             kovani::pluginhost::AutomaticSamplingResult result);
    // The kit editor's callbacks and the commands that serve them.
    void bindKitEditorCallbacks();
    void showAddInstrumentMenu(juce::Button& button);
    void chooseSoundForCurrentKit();
    void createSoundForCurrentKit(std::function<void(bool)> onDone);
    void chooseArticulationsForInstrument(std::size_t instrument);
    void chooseKitPicture();
    void openKitSound(const std::filesystem::path& soundProject);
    void forgetKitPreviewSound(const std::filesystem::path& soundProject);

    // The kit sound preview: loads the selected sound once, then plays its
    // round-robin hits one after another through the kit preview player.
    struct KitPreviewEntry
    {
        std::shared_ptr<DrumImporter> sound;
        std::size_t nextPosition = 0;
        int generation = 0;
        bool loading = false;
    };
    bool previewSelectedKitSound();
    void startLoadingKitPreviewSound(const std::filesystem::path& soundProject);
    bool playKitPreviewSound(const std::filesystem::path& soundProject);
    void cancelKitPreviewSound();
    // After the sound workspace saved a sound project: the kit editor shows its new
    // name and channels, and a cached preview of it takes the new track settings.
    void refreshKitAfterSoundSave(const std::filesystem::path& soundProject);

    // The File menu as the menu bar would show it now (for the key handling).
    juce::PopupMenu buildFileMenu();
    juce::ProgressBar& getProgressBar() { return progressBar; }
    juce::String getProgressText() const { return progressText; }
    double getShownProgress() const { return shownProgress; }

    kovani::compat::ScopedMessageBox messageBox;
    kovani::compat::ScopedMessageBox promptBox;
    kovani::compat::ScopedMessageBox endNowBox;
    std::shared_ptr<kovani::platform::FileLock> draftLock;
    // The lock of the open saved kit: another instance cannot open it meanwhile.
    std::shared_ptr<kovani::platform::FileLock> kitLock;
    std::filesystem::path pendingDraftDiscard;
    // From init until the start-up clean-up has ended; a recovery asked for meanwhile
    // waits for its end, and never offers a draft the clean-up is still working in.
    bool leftoverRemovalRunning = false;
    bool draftRecoveryAsked = false;
    // Runs on the clean-up's job thread before anything is removed; tests hold the clean-up there.
    std::function<void()> beforeLeftoverRemoval;
    // Runs on the job thread of an opened kit's clean-up before each of its entries; tests hold it there.
    std::function<void(const kovani::studio::CancellationToken&)> beforeKitLeftoverStep;
    bool kitSaveRunning = false;
    // Advanced by every kit load and unsaved-changes prompt: a conversion confirmed
    // later acts only while it is unchanged.
    std::uint64_t kitLoadGeneration = 0;
    kovani::compat::ScopedMessageBox migrationBox;
    std::uint64_t promptGeneration = 0;
    std::unique_ptr<juce::AlertWindow> passwordWindow;
    MyLookAndFeel lookAndFeel;
    TracksViewComponent tracksView;
    KitComponent kitComponent;
    juce::MenuBarComponent menuBar;
    bool menuBarActive = false;
    std::unique_ptr<kovani::pluginhost::PluginCaptureComponent> pluginCaptureView;
    std::unique_ptr<kovani::pluginhost::BulkPluginCaptureComponent> bulkPluginCaptureView;
    // Closed capture screens until their late deletion, or the main component's end.
    kovani::platform::LateDeletions lateScreenDeletions;
    std::filesystem::path bulkCaptureKitPath;
    // The one dialog the main component keeps open, such as the kit save dialog.
    juce::Component::SafePointer<juce::DialogWindow> openDialog;
    // How the plug-in choosers test each plug-in file: in this executable, unless a test names another scanner.
    kovani::pluginhost::PluginScanOptions pluginScanOptions;
    std::filesystem::path pluginCaptureSoundPath;
    std::uint64_t captureViewGeneration = 0;
    double progress = 0.0;
    // What the bar shows: the figure of the strip's text, which for an upload or a
    // compression is that phase's own share, not the whole operation's.
    double shownProgress = 0.0;
    juce::ProgressBar progressBar{shownProgress};
    std::filesystem::path currentSoundPath;
    std::filesystem::path currentKitPath;
    juce::String currentKitName;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::shared_ptr<DrumImporter> importer;
    std::optional<DrumImporter::TrackImportMode> trackImportMode;
    kovani::studio::BackgroundJobRunner jobRunner;
    kovani::studio::CancellationToken currentOperation;
    kovani::studio::CancellationToken kitPreviewToken;
    std::uint64_t operationGeneration = 0;
    bool soundLoading = false;
    bool busy = false;
    bool sendingToDevice = false;
    bool sendingSelection = false;
    bool archivingKit = false;
    kovani::studio::CancellationToken kitTransfer;
    std::shared_ptr<std::atomic<double>> sharedProgress;
    std::shared_ptr<FatSamplesPlayer> soundPlayer;
    std::shared_ptr<FatSamplesPlayer> kitPreviewPlayer;
    // Set once the user was told that no audio device is open; cleared when one plays.
    bool noAudioDeviceSaid = false;
    // Says once why a preview is not heard when no audio device is open.
    void notePreviewPlayed();
    std::map<std::filesystem::path, KitPreviewEntry> kitPreviewCache;
    std::filesystem::path kitPreviewLoadingPath;
    std::filesystem::path selectedKitSoundPath;
    std::filesystem::path kitPreviewPlayingPath;
    int kitPreviewGeneration = 0;
    bool kitPreviewLoading = false;

private:
    // The modal chooser of the capture commands, holding the plug-in browser.
    void openPluginChooser(const juce::String& title,
                           kovani::pluginhost::PluginSelectionComponent::ChosenCallback onChosen);
    // True while the chooser is the foremost modal window, as an answer from it needs.
    bool pluginChooserIsForemost() const;
    void soundPluginChosen(unsigned long long generation, const juce::String& soundPath,
                           std::shared_ptr<kovani::pluginhost::PluginCatalog> catalog,
                           const juce::PluginDescription& description);
    // The kit capture screen: opened for the open kit, fed each completed sound, closed and destroyed later.
    using BulkCapturedSound = kovani::pluginhost::BulkPluginCaptureComponent::CapturedControllerSound;
    void bulkPluginSelectedForCapture(unsigned long long generation, const juce::File& kit,
                                      std::shared_ptr<kovani::pluginhost::PluginCatalog> catalog,
                                      juce::PluginDescription description);
    bool isOpenKit(const juce::File& kit) const;
    juce::Result addBulkCapturedSound(unsigned long long generation, const juce::File& kit, const juce::File& sound,
                                      const kovani::pluginhost::BulkCaptureInstrument& row,
                                      const std::vector<BulkCapturedSound>& group);
    void closeBulkPluginCaptureView(unsigned long long generation);
    void dismissBulkPluginCaptureView(unsigned long long generation);
    // The sound workspace comes back after a capture screen: the tracks view, its progress strip and menu look.
    void returnToSoundWorkspace();
    void leftoverRemovalFinished();
    // Takes the checked capture into the empty open sound; throws, leaving the added tracks for the caller.
    void addCapturedTracks(const kovani::pluginhost::AutomaticSamplingResult& result);

    // The share command once its folder was chosen.
    void shareKitInto(const juce::File& chosen);
    void finishKitExport(const kovani::studio::KitExportOutcome& outcome);
    void sendKitToDevice(std::optional<std::vector<std::size_t>> selection);
    void exportSoundTo(const std::filesystem::path& archive, const std::string& settingsProblem);
    // Posts a job's progress text to the strip; nothing happens once the window is gone.
    static void postProgressText(juce::Component::SafePointer<MainComponent> self, const std::string& text);
    // Marks the window busy with a fresh shared progress value and shows the strip.
    void beginLongOperation(const juce::String& text, double initialProgress);
    void setProgressText(const juce::String& text);
    // Ends the loading state of a sound load: the strip and the controls come back.
    void endSoundLoading();
    void updateProgressBarVisibility();
    bool operationActive() const;
    bool soundContext() const;
    bool rowSelected() const;
    // A File command's key works, and its shortcut shows, only in its context.
    bool commandApplies(const FileCommand& command) const;

    // The steps of a confirmed close: the open documents are left and their locks released.
    void leaveDocumentsForClosing();
    // True once no capture screen's plug-in runs a live audio block any more; the live
    // paths are let go of for good.
    bool capturePluginsReleased(std::chrono::milliseconds patience);
    // The longest time a capture screen's plug-in has spent in its current audio block.
    double longestCapturePluginBlockSeconds();
    // The timer's part of a close that waits for a stuck plug-in.
    void followCloseWait();

    juce::String progressText;
    std::function<void()> closeWhenPluginsReturn;
    std::function<void()> endNowChosen;
    bool endNowOffered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};

// The fat-sample indexes a kit preview steps through: the hits of the sound's last
// round-robin group, in stored order, that match a chop of its first track.
std::vector<std::size_t> kitPreviewSampleList(const DrumImporter& sound);

// The shortcut text of a File command, as the File menu and the shortcuts window show it.
juce::String formatShortcutKey(const MainComponent::FileCommand& command);

// Adds a popup-menu row that explains a mouse gesture.
void addGestureHintRow(juce::PopupMenu& menu, int itemId, const juce::String& label, const juce::String& gesture);
