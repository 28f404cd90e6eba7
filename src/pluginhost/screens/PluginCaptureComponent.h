#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/CaptureLeftoverJob.h"
#include "pluginhost/engine/HostedPluginSession.h"
#include "pluginhost/engine/PluginCatalog.h"
#include "pluginhost/screens/AfterPaint.h"
#include "pluginhost/screens/LiveAudioStatus.h"
#include "pluginhost/screens/CaptureTable.h"
#include "pluginhost/screens/PluginEditorWindow.h"
#include "pluginhost/screens/PluginOutputMappingComponent.h"
#include "pluginhost/screens/StartCancelGuard.h"

namespace kovani::pluginhost
{
// The screen on which one drum sound is captured from an instrument plug-in:
// it loads and plays the plug-in live, maps its output buses to the device's
// tracks, detects mono and stereo buses, learns and auditions a note and runs
// a velocity sweep whose result goes back to the owner.
//
// Everything runs on the message thread except handleIncomingMidiMessage; the
// capture worker only ever reaches the sampler, and what it reports is posted.
class PluginCaptureComponent : public juce::Component, private juce::Timer, public juce::MidiInputCallback
{
public:
    using CapturedCallback = std::function<void(const juce::File&, AutomaticSamplingResult)>;
    using NoteChoices = std::vector<std::pair<int, juce::String>>;

    static constexpr juce::uint32 normalStatusColour = 0xffb6bbc1;
    static constexpr juce::uint32 errorStatusColour = 0xffe27d73;

    PluginCaptureComponent(juce::AudioDeviceManager& deviceManager, juce::File targetSoundFile,
                           std::shared_ptr<PluginCatalog> catalog, juce::PluginDescription description,
                           CapturedCallback onCaptured, std::function<void()> onClose);
    ~PluginCaptureComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // A hidden screen is being left: the plug-in's editor window goes with it.
    void visibilityChanged() override;

    // Names the place the back button returns to ("Sound" when empty).
    void setReturnTarget(const juce::String& target);
    void updateControls();
    void populateNoteChoices(const NoteChoices& choices);
    static NoteChoices defaultNoteChoices();
    void auditionSelectedMidiNote();
    void learnMidiNote(int note, bool fromExternalInput);
    void timerCallback() override;
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    void loadPlugin(juce::PluginDescription description);
    void pluginInstanceCreated(std::uint64_t generation, const juce::PluginDescription& description,
                               std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    void rebuildOutputMapping();
    void cancelOperation();
    // Back while idle: the screen closes once the live path has let go of the plug-in,
    // at once unless the plug-in is stuck in an audio block; meanwhile the timer polls.
    void leaveWhenPluginReturns();
    // A confirmed quit whose teardown would wait on the plug-in stuck in an audio block:
    // the screen stays, still, and says that Studio closes once the plug-in returns.
    // The main window watches for that and finishes the quit.
    void holdForQuit();
    void stopLearningAndAudition();
    void startOutputProbe();
    // Clears what killed sweeps of the sound left, on a job, then starts the sweep.
    void startAutomaticCapture();
    void beginSweepAfterLeftovers(std::uint64_t generation, bool finished, const AutomaticSamplingSettings& settings,
                                  const PluginOutputMapping& mapping);
    void sweepStartFailed(const juce::String& text);
    void learnButtonClicked();
    void setStatus(const juce::String& text, juce::Colour colour);
    void setErrorStatus(const juce::String& text);

    // One tick's live levels into the meters and the rows' mono/stereo evidence.
    void applyLiveLevels(const std::vector<OutputBusLevel>& levels);

    // The similarity progress of the sweep of this generation: called on the
    // capture worker, it only posts what the screen shows.
    AutomaticPluginSampler::Progress makeSimilarityProgress(std::uint64_t generation);

    // True while a plug-in load, a sweep or an output detection runs, or the screen waits to close.
    bool isBusy() const { return loadingPlugin || sweepRunning || probeRunning || leaving; }
    // A sweep or an output detection still runs, cancelled or not.
    bool runsOperation() const { return sweepRunning || probeRunning; }
    // Busy only with what ends once its plug-in returns: Back's wait, or a cancelled
    // sweep or detection.
    bool onlyWaitsForItsPlugin() const
    {
        return (leaving || runsOperation()) && !loadingPlugin && (!sweepRunning || sweepCancelRequested) &&
               (!probeRunning || probeCancelRequested);
    }
    bool isHosted() const { return session.getPluginInstance() != nullptr; }
    bool isLive() const { return session.isLiveAudioRunning(); }

    const juce::File& getSound() const { return targetSoundFile; }
    const juce::String& getStatusText() const { return statusText; }
    HostedPluginSession& getSession() { return session; }
    PluginEditorWindow& getEditorWindow() { return editorWindow; }

    juce::AudioDeviceManager& deviceManager;
    std::shared_ptr<PluginCatalog> catalog;

    juce::TextButton detectModesButton;
    juce::TextButton showPluginButton;
    capturetable::BackButton backButton;
    juce::Label titleLabel;
    capturetable::Caption contextCaption;
    juce::Label helpLabel;
    PluginOutputMappingComponent mappingTable;
    juce::Label mappingProblemLabel;
    juce::ToggleButton removeDuplicatesToggle;
    juce::TextButton startSweepButton;
    juce::TextButton cancelButton;
    // Cancel appears where Start was: the second click of a double click on Start is no cancel.
    capturetable::StartCancelGuard startCancelGuard{startSweepButton, cancelButton};
    capturetable::Caption midiNoteCaption;
    juce::ComboBox noteChooser;
    juce::TextButton auditionButton;
    juce::TextButton learnButton;
    capturetable::Caption renderModeCaption;
    juce::ComboBox renderModeChooser;
    capturetable::Caption passesCaption;
    juce::Slider passesSlider;
    capturetable::Caption roundRobinCaption;
    juce::Slider roundRobinSlider;
    juce::Label statusLabel;
    double progressValue = 0.0;
    juce::ProgressBar progressBar{progressValue};

    juce::File targetSoundFile;
    CapturedCallback onCaptured;
    std::function<void()> onClose;
    std::shared_ptr<AutomaticPluginSampler> sampler;
    std::optional<juce::PluginDescription> loadedDescription;
    // Where a sweep clears what killed sweeps left before it starts.
    CaptureLeftoverJob leftoverJob;

private:
    HostedPluginSession session;
    PluginEditorWindow editorWindow;

public:
    bool sweepRunning = false;
    bool sweepCancelRequested = false;
    bool probeRunning = false;
    bool probeCancelRequested = false;
    bool loadingPlugin = false;
    bool leaving = false;
    bool quitting = false;
    int sweepPasses = 1;
    std::uint64_t loadGeneration = 0;
    std::uint64_t sweepGeneration = 0;
    liveaudio::LiveAudioReports liveAudioReports;
    liveaudio::UnansweredPluginReports unansweredReports;
    std::atomic<bool> noteLearning{false};
    std::atomic<int> learnedNote{-1};
    double learnDeadline = 0.0;
    int auditionNote = -1;
    std::uint64_t auditionGeneration = 0;
    juce::String progressText;

private:
    void addChildren();
    void configureChildren(const juce::PluginDescription& description);
    void connectControls();
    void setLearnButtonText(const juce::String& text);
    void endNoteLearning();
    void silenceAuditionNote();
    void resetDetectionAndLevels();
    void showProgressText(const juce::String& text);
    int selectedNote() const;
    void probeFinished(std::optional<CaptureResult> result, const juce::String& error);
    void sweepProgressed(unsigned long done, unsigned long total);
    void sweepCompleted(const std::shared_ptr<AutomaticPluginSampler>& heldSampler, const juce::String& error,
                        bool cancelled);
    void finishSweep(const std::shared_ptr<AutomaticPluginSampler>& finished);
    void showLiveLevels();
    void reportLiveAudio();
    // While the plug-in is stuck in an audio block the status says so, and what happens
    // once it returns; an idle screen says when it answers again.
    void reportUnansweredPlugin();
    // Why live audio does not run, with the way out when no output device is open.
    juce::String liveAudioReason() const;
    juce::String firstMappingProblem() const;

    juce::String statusText;
    juce::String noteNamesNotice;
    // The load, posted until the loading state is on the screen.
    std::unique_ptr<AfterPaint> pendingLoad;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PluginCaptureComponent)
    JUCE_DECLARE_NON_COPYABLE(PluginCaptureComponent)
};
} // namespace kovani::pluginhost
