#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/ScopedMessageBox.h"
#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/bulk/BulkCaptureReports.h"
#include "pluginhost/bulk/BulkCapturePresetStore.h"
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"
#include "pluginhost/bulk/PresetReadCache.h"
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"
#include "pluginhost/engine/HiHatDiscoveryRunner.h"
#include "pluginhost/engine/HostedPluginSession.h"
#include "pluginhost/engine/PluginCatalog.h"
#include "pluginhost/screens/AfterPaint.h"
#include "pluginhost/screens/LiveAudioStatus.h"
#include "pluginhost/screens/CaptureTable.h"
#include "pluginhost/screens/EmbeddedPluginEditor.h"
#include "pluginhost/screens/HiHatDiscoveryComponent.h"
#include "pluginhost/screens/PluginEditorWindow.h"
#include "pluginhost/screens/PluginOutputMappingComponent.h"
#include "pluginhost/screens/StartCancelGuard.h"

namespace kovani::pluginhost
{
// Whether a preset was made for the loaded plug-in: the same format, then an identifier that
// juce::PluginDescription::matchesIdentifierString accepts, else the same name, maker and id.
// The identifier endings that call builds for every preset are worked out once.
class LoadedPluginMatcher
{
public:
    explicit LoadedPluginMatcher(const juce::PluginDescription& loaded);
    bool matches(const PluginIdentity& identity) const;

private:
    bool identifierMatches(const juce::String& identifier) const;

    const juce::PluginDescription& description;
    juce::String currentEnding;
    juce::String deprecatedEnding;
};

// The kit capture screen: hosts one instrument plug-in, holds the table of
// sounds to capture and the mapping of the plug-in's outputs, keeps presets,
// and runs every long operation of the screen (plug-in loading, output
// detection, hi-hat discovery, the bulk capture, auditioning).
//
// Message thread only. Late answers hold a SafePointer to the screen and the
// value of one of its generation counters, and do nothing once either moved on.
class BulkPluginCaptureComponent : public juce::Component, private juce::Timer
{
public:
    // One sound of a shared mapping handed to the add-sounds callback.
    using CapturedControllerSound = kovani::pluginhost::CapturedControllerSound;

    using AddSoundsCallback = std::function<juce::Result(const juce::File&, const BulkCaptureInstrument&,
                                                         const std::vector<CapturedControllerSound>&)>;
    using ChooseFileHook =
        std::function<void(const juce::String&, const juce::File&, int, std::function<void(juce::File)>)>;

    static constexpr juce::uint32 errorColour = 0xffe27d73;
    static constexpr juce::uint32 informationColour = 0xffb6bbc1;

    // A draggable column divider between the tables.
    class WidthDivider : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        WidthDivider();

        void mouseDown(const juce::MouseEvent& event) override;
        void mouseDrag(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;

        std::function<void(int)> onDrag;
        int dragStartX = 0;
        bool dragging = false;
    };

    // What a preset file dialog's answer needs: taken when the dialog opens.
    struct PendingPresetDialog
    {
        juce::Component::SafePointer<BulkPluginCaptureComponent> screen;
        std::uint64_t generation = 0;
        bool save = false;
        BulkCaptureConfiguration snapshot;
    };

    // Throws std::invalid_argument when the catalogue is null.
    BulkPluginCaptureComponent(juce::AudioDeviceManager& deviceManager, juce::File targetKit,
                               std::shared_ptr<PluginCatalog> catalog, juce::PluginDescription description,
                               AddSoundsCallback addSounds, std::function<void()> onClose,
                               BulkCapturePresetStore presetStore, ChooseFileHook chooseFileHook);
    ~BulkPluginCaptureComponent() override;

    bool isBusy() const;
    // A detection, a hi-hat discovery or a run still goes on, cancelled or not.
    bool runsOperation() const;
    // Busy only with what ends once its plug-in returns: Back's wait, or a cancelled
    // detection, discovery or run.
    bool onlyWaitsForItsPlugin() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The screen's state.
    void updateControls();
    // The narrowest screen on which both tables show every column without scrolling sideways.
    int narrowestWidth() const;
    // Told when narrowestWidth changes (a plug-in's buses bring up a scroll bar): the window may grow.
    std::function<void()> onNarrowestWidthChanged;
    // A problem, in the error colour.
    void setStatus(const juce::String& text);
    // Progress and success, in the information colour.
    void setInformationStatus(const juce::String& text);

    // Running a bulk capture.
    void startCapture();
    BulkCaptureConfiguration collectConfiguration() const;
    void refreshOutputMapping();
    void cancelOperation();
    // Back while idle: the screen closes once the live path has let go of the plug-in,
    // at once unless the plug-in is stuck in an audio block; meanwhile the timer polls.
    void leaveWhenPluginReturns();
    // A confirmed quit whose teardown would wait on the plug-in stuck in an audio block:
    // the screen stays, still, and says that Studio closes once the plug-in returns.
    // The main window watches for that and finishes the quit.
    void holdForQuit();
    // The kit's used sound names; throws std::runtime_error when the kit cannot take the capture.
    juce::StringArray checkTargetKit(const juce::File& kitFile, const std::vector<BulkCaptureInstrument>& rows) const;

    // Output detection and hi-hat discovery.
    void startDetection();
    void startHiHatDiscovery(int note, int controller, int velocity);

    // Auditioning and the plug-in editor.
    void audition(BulkCaptureInstrument row);
    // Silences a sounding audition note and voids its pending release.
    void endAudition();
    void applyEditorMode();
    void notesDividerDragged(int x);
    void outputsDividerDragged(int x);
    void controllerStepChanged();

    // Plug-in loading.
    void loadPlugin();
    void pluginInstanceCreated(std::uint64_t generation, std::unique_ptr<juce::AudioPluginInstance> instance,
                               const juce::String& error);
    // Moves the name, mapping and rows out of the argument.
    void applyConfiguration(BulkCaptureConfiguration& newConfiguration);
    // The preset made for the loaded plug-in, as an index into presets.
    std::optional<std::size_t> findPresetForPlugin() const;

    // Presets and remembered profiles.
    void rebuildPresetList(const juce::File& selected);
    void presetChosen();
    void applyPreset(const juce::File& file);
    // Puts the preset's configuration, read from the file, on the screen and reports it; false when it failed.
    // Without listAgain the presets stay listed as they are (the caller has just listed them).
    bool applyPresetConfiguration(const juce::File& file, BulkCaptureConfiguration& read, bool listAgain);
    juce::String rememberExternalProfile(const juce::File& file);
    void deleteSelectedPreset();
    // The delete confirmation's answer: deletes the user preset and lists the rest.
    void deleteConfirmedPreset(const juce::File& file, const juce::String& name);
    void startNewPreset();

    // Saving and loading preset files.
    void savePreset();
    void showPresetNamePrompt();
    void choosePresetFile(bool save);
    static void handleChosenPresetFile(PendingPresetDialog pending, juce::File chosen);
    // Asks before the snapshot replaces the existing file; the screen is busy until answered.
    void confirmPresetReplacement(PendingPresetDialog pending, const juce::File& file);
    void writePresetFile(BulkCaptureConfiguration presetConfiguration, const juce::File& file,
                         bool replacementApproved);
    void saveUserPreset(const juce::String& name, const juce::File& file);

    juce::File targetKitFile;
    std::shared_ptr<PluginCatalog> catalog;
    juce::PluginDescription pluginDescription;
    AddSoundsCallback addSounds;
    std::function<void()> onClose;
    BulkCaptureConfiguration configuration;
    BulkCapturePresetStore presetStore;
    ChooseFileHook chooseFileHook;
    std::vector<BulkCapturePreset> presets;
    std::vector<juce::File> rememberedProfileFiles;
    // The listed presets' files as last parsed: a list rebuilt after each choice reads only changed files.
    PresetReadCache presetReadCache;
    juce::File loadedPresetFile;
    juce::File lastPresetFolder;
    bool loadedPresetIsFactory = false;
    bool fileDialogOpen = false;
    std::uint64_t fileDialogGeneration = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;
    compat::ScopedMessageBox confirmationBox;
    HostedPluginSession session;
    std::unique_ptr<HiHatDiscoveryRunner> discoveryRunner;
    std::unique_ptr<BulkPluginCaptureRunner> captureRunner;
    std::unique_ptr<PluginEditorWindow> editorWindow;
    int editorLocked = 1;
    EmbeddedPluginEditor embeddedEditor;
    bool editorInPanel = false;
    BulkCaptureNoteTable noteTable;
    juce::Component* noteTableActions = nullptr;
    PluginOutputMappingComponent outputMapping;
    WidthDivider notesDivider;
    WidthDivider outputsDivider;
    juce::Rectangle<int> tablesArea;
    std::optional<double> notesWidthFraction;
    bool notesWidthSetByUser = false;
    std::array<double, 2> columnFractions{0.25, 0.25};
    HiHatDiscoveryComponent discoveryPanel;
    capturetable::BackButton backButton;
    juce::Label titleLabel;
    capturetable::Caption countsCaption;
    capturetable::Caption notesCaption;
    capturetable::Caption outputsCaption;
    capturetable::Caption editorCaption;
    juce::Rectangle<int> separatorTop;
    juce::Rectangle<int> separatorBottom;
    juce::ComboBox presetChooser;
    juce::TextButton newPresetButton{"New"};
    juce::TextButton loadPresetButton{"Load"};
    juce::TextButton savePresetButton{"Save"};
    juce::TextButton saveAsPresetButton{"Save As..."};
    juce::TextButton deletePresetButton{"Delete"};
    compat::ScopedMessageBox deleteConfirmation;
    compat::ScopedMessageBox summaryBox;
    capturetable::Caption passesCaption;
    juce::Slider passesSlider;
    capturetable::Caption roundRobinsCaption;
    juce::Slider roundRobinsSlider;
    juce::ToggleButton removeDuplicatesToggle{"Remove duplicates"};
    juce::ComboBox processingModeChooser;
    capturetable::Caption controllerCaption;
    juce::Slider controllerSlider;
    capturetable::Caption stepsCaption;
    juce::Slider stepsSlider;
    juce::ToggleButton automaticDiscoveryToggle{"Automatic discovery"};
    juce::TextButton showPluginButton{"Show plug-in"};
    juce::ComboBox pluginViewChooser;
    juce::TextButton detectButton{"Detect mono/stereo"};
    juce::TextButton startButton{"Start bulk capture"};
    juce::TextButton cancelButton{"Cancel"};
    // Cancel appears where Start was: the second click of a double click on Start is no cancel.
    capturetable::StartCancelGuard startCancelGuard{startButton, cancelButton};
    juce::Component actionPanel;
    juce::Viewport actionViewport;
    juce::Label hintLabel;
    juce::Label statusLabel;
    double progress = 0.0;
    juce::ProgressBar progressBar{progress};
    bool pluginLoading = true;
    // While set, updateControls only passes the screen's readiness to the tables: a load
    // refreshes the controls once, at its end, instead of after each of its steps.
    bool controlUpdatesHeld = false;
    bool detectionRunning = false;
    bool cancelRequested = false;
    bool captureAttempted = false;
    bool leaving = false;
    bool quitting = false;
    std::uint64_t loadGeneration = 0;
    std::uint64_t operationGeneration = 0;
    std::uint64_t auditionGeneration = 0;
    int auditionNote = -1;
    int auditionChannel = 1;

private:
    struct DetectionRun;

    void buildControls();
    void connectControls();
    void showStatus(const juce::String& text, juce::Colour colour);
    // The timer's work: the live output levels, and their mono/stereo evidence.
    void showLiveLevels();
    void mergeLiveEvidence(const std::vector<OutputBusLevel>& levels);
    void pushBusyState(bool busy, bool ready);
    void layoutPresetRow(int y, int contentWidth);
    int layoutSettingsRows(int y, int contentWidth);
    int layoutActionRow(int viewportWidth);
    void layoutTables(juce::Rectangle<int> area);
    // The table's smallest width with every visible column at its minimum.
    int noteTableMinimumWidth() const;
    int outputMappingMinimumWidth() const;
    void reportNarrowestWidth();
    int reportedNarrowestWidth = 0;
    // Gives every row's controller value control the step, closing the pop-ups whose step changes.
    void setTableControllerStep(int step);
    HostedPluginSession::CaptureBatchCallbacks detectionCallbacks(std::shared_ptr<DetectionRun> run);
    void detectionFinished(std::uint64_t generation, const PluginOutputMapping& result, const juce::String& error,
                           bool cancelled);
    void captureFinished(std::uint64_t generation, const BulkPluginCaptureRunner::Completion& completion);
    void captureProgressed(std::uint64_t generation, const BulkPluginCaptureRunner::Progress& report);
    void queueNoteOff(int note, int channel);
    void queueMidi(const juce::MidiMessage& message);
    // Says once, while idle, why the plug-in does not play live, and when it plays again.
    void reportLiveAudio();
    juce::String liveAudioReason() const;
    // While the plug-in is stuck in an audio block the status says so, and what happens
    // once it returns; an idle screen says when it answers again.
    void reportUnansweredPlugin();
    bool isBusyBesidesLeaving() const;

    liveaudio::LiveAudioReports liveAudioReports;
    liveaudio::UnansweredPluginReports unansweredReports;

    // The load, posted until the loading state is on the screen.
    std::unique_ptr<AfterPaint> pendingLoad;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BulkPluginCaptureComponent)
};
} // namespace kovani::pluginhost
