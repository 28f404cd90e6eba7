// The kit capture screen: construction, state, status line, timer and the end
// of its life. Layout, runs, detection, loading and presets live beside it.
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "style/StudioPalette.h"

#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
// Kept here as one text because buildControls sets it as it stands and updateControls adds the
// path of the loaded preset file to a copy of it.
const juce::String presetChooserTooltip =
    "Selecting a preset loads it immediately. Load opens a preset file from disk.";

// Gives the slider whole-number steps, plus and minus buttons and an editable text box on the
// left. The range is set before the value, because a juce::Slider holds a new value to the range
// it has at that moment. The value is set without notification, so styling does not count as a
// change by the user.
void styleSlider(juce::Slider& slider, double minimum, double maximum, double value, const juce::String& tooltip)
{
    slider.setSliderStyle(juce::Slider::IncDecButtons);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 40, 28);
    slider.setTextBoxIsEditable(true);
    slider.setRange(minimum, maximum, 1.0);
    slider.setValue(value, juce::dontSendNotification);
    slider.setTooltip(tooltip);
}

void styleCaption(capturetable::Caption& caption, const juce::String& text)
{
    caption.setText(text, juce::dontSendNotification);
    // Clicks fall through the caption to whatever lies beneath it.
    caption.setInterceptsMouseClicks(false, false);
}

// Builds on styleCaption. The colour goes both into the caption's own field and into the label's
// text colour, so the two must be changed together.
void styleColumnCaption(capturetable::Caption& caption, const juce::String& text)
{
    styleCaption(caption, text);
    caption.captionColour = juce::Colour(0xffc9cdd4);
    caption.setColour(juce::Label::textColourId, caption.captionColour);
    caption.setBorderSize({0, 12, 0, 12});
}

// A default-constructed juce::File has an empty path, so a screen without a target kit fails at
// the first test. A kit that was deleted after the screen opened fails at the second.
bool isUsableKit(const juce::File& kit)
{
    return kit.getFullPathName().isNotEmpty() && kit.existsAsFile();
}

// Whether the problem is one the tables already mark at their cells.
bool isTableProblem(const juce::String& problem, const BulkCaptureConfiguration& configuration)
{
    // No problem is not a table problem. Without this exit, an entry with an empty message would
    // match.
    if (problem.isEmpty())
        return false;
    // The comparison is by message text, so it works as long as the full validation returns the
    // same wording as this validator. Problems of the bus field are left out and therefore still
    // reach the hint line.
    for (const auto& mappingProblem : validateOutputMapping(configuration.mapping.outputs))
        if (mappingProblem.field != OutputMappingField::bus && mappingProblem.message == problem)
            return true;
    for (const auto& issue : validateBulkCaptureInstruments(configuration.instruments))
    {
        // Columns are compared by their numeric value, so reordering that enum changes which
        // instrument problems count as marked in the table.
        const auto kind = static_cast<int>(issue.column);
        if ((kind == 0 || kind == 1 || kind == 3) && issue.message == problem)
            return true;
    }
    return false;
}
} // namespace

// Members are initialised in the order the header declares them, not in the order of this list.
// The session must therefore be declared before the two runners that take it, and noteTable before
// noteTableActions, which reads a pointer out of it.
BulkPluginCaptureComponent::BulkPluginCaptureComponent(juce::AudioDeviceManager& deviceManager, juce::File targetKit,
                                                       std::shared_ptr<PluginCatalog> pluginCatalog,
                                                       juce::PluginDescription description,
                                                       AddSoundsCallback addSoundsCallback,
                                                       std::function<void()> closeCallback,
                                                       BulkCapturePresetStore store, ChooseFileHook hook)
    : targetKitFile(std::move(targetKit)), catalog(std::move(pluginCatalog)), pluginDescription(std::move(description)),
      addSounds(std::move(addSoundsCallback)), onClose(std::move(closeCallback)), presetStore(std::move(store)),
      chooseFileHook(std::move(hook)), session(deviceManager),
      discoveryRunner(std::make_unique<HiHatDiscoveryRunner>(session)),
      captureRunner(std::make_unique<BulkPluginCaptureRunner>(session)), noteTableActions(noteTable.actions.get())
{
    // Throwing from a constructor skips this class's destructor and destroys just the members, so
    // the check stands before the timer is started and before any handler is connected.
    if (catalog == nullptr)
        throw std::invalid_argument("Bulk capture requires a plug-in catalogue");

    buildControls();
    connectControls();
    // The name comes from the description, which is known before the plug-in itself exists.
    setInformationStatus("Loading " + pluginDescription.name + "...");
    updateControls();
    // About 15 ticks a second. juce::Timer calls back on the message thread, so no tick can arrive
    // before this constructor has returned.
    startTimer(66);

    // Creating a plug-in holds the message thread: the screen shows its loading text
    // before the plug-in format is asked anything.
    pendingLoad =
        std::make_unique<AfterPaint>(*this, [this] { guardGuiCallback("loading the plug-in", [&] { loadPlugin(); }); });
}

// Sets up the fixed look and the starting values. It runs before connectControls, so no handler is
// attached yet while values are set here.
void BulkPluginCaptureComponent::buildControls()
{
    // The order of this list is also the stacking order: a component added later is drawn in front
    // of earlier ones.
    for (auto* child : std::initializer_list<juce::Component*>{&noteTable,
                                                               &outputMapping,
                                                               &notesDivider,
                                                               &discoveryPanel,
                                                               &backButton,
                                                               &titleLabel,
                                                               &countsCaption,
                                                               &notesCaption,
                                                               &outputsCaption,
                                                               &presetChooser,
                                                               &newPresetButton,
                                                               &loadPresetButton,
                                                               &savePresetButton,
                                                               &saveAsPresetButton,
                                                               &deletePresetButton,
                                                               &passesCaption,
                                                               &passesSlider,
                                                               &roundRobinsCaption,
                                                               &roundRobinsSlider,
                                                               &removeDuplicatesToggle,
                                                               &processingModeChooser,
                                                               &actionViewport,
                                                               &controllerCaption,
                                                               &controllerSlider,
                                                               &stepsCaption,
                                                               &stepsSlider,
                                                               &automaticDiscoveryToggle,
                                                               &hintLabel,
                                                               &statusLabel})
        addAndMakeVisible(child);
    // Added without being made visible, unlike the components in the loop above.
    addChildComponent(outputsDivider);

    notesDivider.setComponentID("bulk-notes-divider");
    notesDivider.setTitle("Resize instruments table");
    notesDivider.setTooltip("Drag to adjust the instruments table width.");
    outputsDivider.setComponentID("bulk-outputs-divider");
    outputsDivider.setTitle("Resize outputs table");
    outputsDivider.setTooltip("Drag to adjust the outputs table width.");
    // The loop above made both of these visible, so they are hidden again here.
    discoveryPanel.setVisible(false);
    automaticDiscoveryToggle.setVisible(false);

    // Moves the note table's action buttons into the scrolling action panel. The pointer is not
    // owned here: the object still belongs to noteTable. The table is laid out again in between,
    // so that it no longer reserves room for them.
    if (noteTableActions != nullptr)
    {
        noteTable.removeChildComponent(noteTableActions);
        noteTable.resized();
        actionPanel.addAndMakeVisible(noteTableActions);
    }
    actionPanel.addAndMakeVisible(showPluginButton);
    actionPanel.addAndMakeVisible(detectButton);
    actionPanel.addAndMakeVisible(pluginViewChooser);

    pluginViewChooser.setComponentID("plugin-editor-mode");
    pluginViewChooser.setTitle("Plug-in view");
    // Item ids start at 1 because a juce::ComboBox uses 0 for "nothing selected".
    pluginViewChooser.addItem("Separate window", 1);
    pluginViewChooser.addItem("In capture panel", 2);
    pluginViewChooser.setSelectedId(1, juce::dontSendNotification);
    pluginViewChooser.setTooltip("Show the plug-in in its own window or between the notes and output buses.");
    embeddedEditor.setComponentID("bulk-embedded-plugin-editor");
    addChildComponent(embeddedEditor);
    styleColumnCaption(editorCaption, pluginDescription.name);
    editorCaption.setJustificationType(juce::Justification::centred);
    addChildComponent(editorCaption);
    addAndMakeVisible(startButton);
    addAndMakeVisible(cancelButton);
    startButton.getProperties().set("studio.primaryAction", true);

    // The false tells the viewport not to delete the panel, which is a member of this class.
    actionViewport.setViewedComponent(&actionPanel, false);
    // The first argument is the vertical bar and the second the horizontal one, so the buttons
    // scroll sideways when the panel is wider than its viewport.
    actionViewport.setScrollBarsShown(false, true);
    addChildComponent(progressBar);

    titleLabel.setText("Capture kit from " + pluginDescription.name, juce::dontSendNotification);
    titleLabel.setFont(capturetable::titleFont());
    titleLabel.setColour(juce::Label::textColourId, StudioPalette::textPrimary);
    titleLabel.setJustificationType(juce::Justification::centred);
    // A minimum scale of 1 stops the label from squeezing its text horizontally to make it fit.
    titleLabel.setMinimumHorizontalScale(1.0f);
    backButton.setComponentID("capture-back");
    backButton.setTarget("Kit");
    countsCaption.captionColour = StudioPalette::textMuted;
    countsCaption.setColour(juce::Label::textColourId, countsCaption.captionColour);
    countsCaption.setJustificationType(juce::Justification::centredRight);
    countsCaption.setBorderSize({0, 0, 0, 0});
    countsCaption.setInterceptsMouseClicks(false, false);
    styleColumnCaption(notesCaption, "A. Instruments / MIDI notes");
    styleColumnCaption(outputsCaption, "B. Plugin outputs / Kovani tracks");
    for (auto* label : {&hintLabel, &statusLabel})
    {
        label->setFont(capturetable::controlFont());
        label->setMinimumHorizontalScale(1.0f);
    }
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    hintLabel.setColour(juce::Label::textColourId, StudioPalette::warning);
    outputMapping.hideEnabledColumn();

    presetChooser.setTextWhenNothingSelected("No preset selected - configure the tables below");
    presetChooser.setTooltip(presetChooserTooltip);
    newPresetButton.setTooltip("Start a blank capture preset with default settings and unassigned buses. Keeps the "
                               "current plug-in loaded.");
    loadPresetButton.setTooltip("Open a capture preset JSON file, including a profile shared by another user.");
    saveAsPresetButton.setTooltip("Choose a name and location for a capture preset JSON file you can share.");
    detectButton.setTooltip("Play one velocity-127 hit for each enabled note and merge mono/stereo evidence.");
    automaticDiscoveryToggle.setTooltip("Show the existing experimental automatic hi-hat discovery section.");

    styleCaption(passesCaption, "Passes per velocity");
    styleCaption(roundRobinsCaption, "Max round robins");
    styleCaption(controllerCaption, "Controller (CC)");
    styleCaption(stepsCaption, "Steps (CC)");
    styleSlider(passesSlider, 1, 32, 1, "Consecutive captures at each velocity, from 127 down to 1.");
    styleSlider(roundRobinsSlider, 1, 128, 5,
                "Maximum imported samples per round-robin group; applies to every instrument.");
    // The range ends at 119, just below the numbers 120 to 127, which MIDI reserves for channel
    // mode messages.
    styleSlider(controllerSlider, 0, 119, 4,
                "Global controller number for the table's CC values. Off rows send no CC. Default: CC4.");
    styleSlider(stepsSlider, 1, 127, 10,
                "CC increment for every row's audition slider, wheel and step buttons. From 1 to 127; default: 10.");
    stepsSlider.setComponentID("controller-step-size");
    processingModeChooser.addItem("Offline (fast)", 1);
    processingModeChooser.addItem("Real-time compatibility", 2);
    processingModeChooser.setSelectedId(1, juce::dontSendNotification);
    // This control starts from the configuration, while the sliders and choosers above start from
    // constants written here.
    removeDuplicatesToggle.setToggleState(configuration.settings.removeDuplicates, juce::dontSendNotification);
}

// Attaches the handlers. Most changes to a table or setting end in updateControls, which works out
// the state of the whole screen again, so a new control that affects validity or button states
// should use the same refresh handler.
void BulkPluginCaptureComponent::connectControls()
{
    // Every handler runs guarded: the framework that calls it cannot take an exception.
    const auto guarded = [this](const char* action, void (BulkPluginCaptureComponent::*handler)())
    {
        // The handler holds a SafePointer, which turns null when the component is deleted. A
        // callback that arrives late then does nothing. The test is made once, before the call, so
        // it does not cover a handler that deletes the screen while it is still running.
        juce::Component::SafePointer<BulkPluginCaptureComponent> self(this);
        return [self, action, handler]
        {
            if (self != nullptr)
                guardGuiCallback(action, [&] { ((*self).*handler)(); });
        };
    };
    const auto refresh = guarded("refreshing the kit capture screen", &BulkPluginCaptureComponent::updateControls);

    backButton.onClick = guarded("leaving the kit capture screen", &BulkPluginCaptureComponent::cancelOperation);
    // Back, Cancel and the discovery panel's cancel all lead to cancelOperation, but this is the
    // one that also passes through startCancelGuard.
    cancelButton.onClick =
        startCancelGuard.unlessPartOfStart(guarded("cancelling", &BulkPluginCaptureComponent::cancelOperation));
    // The lambdas that take arguments cannot use the helper above, which accepts member functions
    // without parameters. They capture this directly.
    notesDivider.onDrag = [this](int x) { guardGuiCallback("resizing the tables", [&] { notesDividerDragged(x); }); };
    outputsDivider.onDrag = [this](int x)
    { guardGuiCallback("resizing the tables", [&] { outputsDividerDragged(x); }); };
    noteTable.onChange = refresh;
    noteTable.onAudition = [this](BulkCaptureInstrument row)
    { guardGuiCallback("auditioning a sound", [&] { audition(std::move(row)); }); };
    outputMapping.onMappingChanged = refresh;
    passesSlider.onValueChange = refresh;
    roundRobinsSlider.onValueChange = refresh;
    controllerSlider.onValueChange = refresh;
    stepsSlider.onValueChange =
        guarded("changing the controller step", &BulkPluginCaptureComponent::controllerStepChanged);
    automaticDiscoveryToggle.onClick = [this]
    {
        guardGuiCallback("showing the hi-hat discovery",
                         [this]
                         {
                             // The panel's visibility changes the layout, so resized has to follow
                             // the change and not precede it.
                             discoveryPanel.setVisible(automaticDiscoveryToggle.getToggleState());
                             resized();
                         });
    };
    removeDuplicatesToggle.onClick = refresh;
    processingModeChooser.onChange = refresh;
    presetChooser.onChange = [this]
    {
        // Two separate guards, so that the controls are refreshed even when choosing the preset
        // failed.
        guardGuiCallback("choosing a preset", [&] { presetChosen(); });
        guardGuiCallback("refreshing the kit capture screen", [&] { updateControls(); });
    };
    newPresetButton.onClick = guarded("starting a new preset", &BulkPluginCaptureComponent::startNewPreset);
    loadPresetButton.onClick = [this] { guardGuiCallback("loading a preset", [&] { choosePresetFile(false); }); };
    savePresetButton.onClick = guarded("saving the preset", &BulkPluginCaptureComponent::savePreset);
    saveAsPresetButton.onClick = [this] { guardGuiCallback("saving a preset", [&] { choosePresetFile(true); }); };
    deletePresetButton.onClick = guarded("deleting the preset", &BulkPluginCaptureComponent::deleteSelectedPreset);
    // The button and the view chooser share one handler, so pressing the button applies whichever
    // view the chooser currently shows.
    showPluginButton.onClick = guarded("showing the plug-in", &BulkPluginCaptureComponent::applyEditorMode);
    pluginViewChooser.onChange = guarded("switching the plug-in view", &BulkPluginCaptureComponent::applyEditorMode);
    detectButton.onClick = guarded("detecting outputs", &BulkPluginCaptureComponent::startDetection);
    startButton.onClick = guarded("starting the kit capture", &BulkPluginCaptureComponent::startCapture);
    discoveryPanel.onStartDiscovery = [this](int note, int controller, int velocity)
    { guardGuiCallback("starting the hi-hat discovery", [&] { startHiHatDiscovery(note, controller, velocity); }); };
    discoveryPanel.onCancelDiscovery = guarded("cancelling", &BulkPluginCaptureComponent::cancelOperation);
}

// Takes the screen down from the outside in: first the timer and dialogs, then the sounding note,
// the editors and the runners, and last the plug-in they all depend on. Keep that order when
// adding a member that uses the session.
BulkPluginCaptureComponent::~BulkPluginCaptureComponent()
{
    stopTimer();
    ++fileDialogGeneration;
    fileDialogOpen = false;
    fileChooser.reset();
    confirmationBox.close();
    deleteConfirmation.close();
    summaryBox.close();
    // Moving the counters on means that a number remembered by earlier work no longer matches.
    ++loadGeneration;
    ++operationGeneration;
    ++auditionGeneration;
    // The note-off travels through the session's processor, so it must be queued before the
    // plug-in is unloaded below.
    if (auditionNote >= 0 && session.getPluginInstance() != nullptr)
        queueNoteOff(auditionNote, auditionChannel);
    auditionNote = -1;
    // Both kinds of editor go before the plug-in, because a JUCE plug-in editor must be destroyed
    // before the processor it belongs to.
    if (editorWindow != nullptr)
        editorWindow->close();
    editorWindow.reset();
    embeddedEditor.closeEditor();
    // The runner's destructor stops a running capture as its cancel does and swallows the driver's errors.
    captureRunner.reset();
    discoveryRunner.reset();
    session.unloadPlugin();
    // Detaches the panel from its viewport without deleting it. Both are members and are destroyed
    // after this body ends.
    actionViewport.setViewedComponent(nullptr, false);
}

// Counts leaving as busy, so the controls stay locked while the screen waits to close.
bool BulkPluginCaptureComponent::isBusy() const
{
    return leaving || isBusyBesidesLeaving();
}

// True during output detection, a capture or a hi-hat discovery. Loading and open file dialogs are
// not operations. The runners are tested for null because the destructor resets them before the
// object is gone.
bool BulkPluginCaptureComponent::runsOperation() const
{
    return detectionRunning || (captureRunner != nullptr && captureRunner->isRunning()) ||
           (discoveryRunner != nullptr && discoveryRunner->isRunning());
}

// With an operation running, the answer is whether its cancel was requested; without one, whether
// the screen is leaving. A capture nobody cancelled gives false, the same capture after Cancel
// gives true, and an idle screen that is leaving gives true. A load or an open file dialog gives
// false in either case.
bool BulkPluginCaptureComponent::onlyWaitsForItsPlugin() const
{
    return !pluginLoading && !fileDialogOpen && (runsOperation() ? cancelRequested : leaving);
}

bool BulkPluginCaptureComponent::isBusyBesidesLeaving() const
{
    return pluginLoading || fileDialogOpen || runsOperation();
}

// Shows the text in the error colour. Use setInformationStatus for messages that report progress
// or success.
void BulkPluginCaptureComponent::setStatus(const juce::String& text)
{
    showStatus(text, juce::Colour(errorColour));
}

void BulkPluginCaptureComponent::setInformationStatus(const juce::String& text)
{
    showStatus(text, juce::Colour(informationColour));
}

// The tooltip carries the same text as the label. A new layout is made just when the label's
// height no longer matches what the new text needs at the current width, which spares a layout for
// messages of equal height.
void BulkPluginCaptureComponent::showStatus(const juce::String& text, juce::Colour colour)
{
    statusLabel.setTooltip(text);
    statusLabel.setText(text, juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, colour);
    if (statusLabel.getHeight() != capturetable::wrappedLabelHeight(statusLabel, statusLabel.getWidth(), 42))
        resized();
}

// One guard encloses the whole tick, so if one step throws, the later steps are skipped until the
// next tick.
void BulkPluginCaptureComponent::timerCallback()
{
    guardGuiCallback("following the plug-in's live audio",
                     [this]
                     {
                         // A quit drives the wait itself, from the main window.
                         if (leaving && !quitting)
                             leaveWhenPluginReturns();
                         reportLiveAudio();
                         reportUnansweredPlugin();
                         showLiveLevels();
                     });
}

// Takes the levels once per tick and uses them twice, for the meters and for the mono or stereo
// evidence. Without a plug-in there is no processor and nothing to show.
void BulkPluginCaptureComponent::showLiveLevels()
{
    auto* processor = session.getRealtimeProcessor();
    if (processor == nullptr)
        return;
    const auto levels = processor->takeOutputLevels();
    for (const auto& level : levels)
        outputMapping.setBusLevel(level.busIndex, level.peak);
    // The meters keep moving during a run, but evidence is merged just while the screen is idle,
    // so live sound does not alter the mapping during a load, a detection or a capture.
    if (!isBusy())
        mergeLiveEvidence(levels);
}

void BulkPluginCaptureComponent::mergeLiveEvidence(const std::vector<OutputBusLevel>& levels)
{
    for (const auto& level : levels)
    {
        // A bus without a measured stereo difference gives no evidence, so its output keeps what
        // it had.
        if (!level.stereoDifference.has_value())
            continue;
        // A reference, so the merge changes the mapping in place.
        auto& outputs = outputMapping.mapping.outputs;
        for (std::size_t i = 0; i < outputs.size(); ++i)
        {
            if (outputs[i].busIndex != level.busIndex)
                continue;
            // Row i displays output i, and there may be fewer rows than outputs. The merge comes
            // first in the condition and therefore runs regardless: with 8 outputs and 6 rows,
            // output 7 is still updated but no row is refreshed.
            if (mergeLiveDifference(outputs[i], *level.stereoDifference) && i < outputMapping.rows.size())
                outputMapping.rows[i]->refreshDetectedMode();
            break;
        }
    }
}

// Derives the state of the whole screen from the current members instead of tracking single
// changes, so it can be called after any change and repeated without harm. Code that alters a flag
// such as cancelRequested, leaving or detectionRunning must call it before the controls show the
// new state.
void BulkPluginCaptureComponent::updateControls()
{
    const bool busy = isBusy();
    const bool ready = !busy && session.getPluginInstance() != nullptr;
    // First, so that rows built during a load start in their final state; a table that is
    // not editable drops a row drag in progress.
    noteTable.setEditingEnabled(ready);
    outputMapping.setEditingEnabled(ready);
    reportNarrowestWidth();
    // While updates are held, the tables are still locked or unlocked and the width reported, but
    // validation, buttons and layout wait for a later call.
    if (controlUpdatesHeld)
        return;

    const auto current = collectConfiguration();
    // Validated twice: the strict result decides what is told about starting a capture, the
    // lenient one whether the preset may be saved. A configuration can thus be saved before it is
    // ready to capture.
    auto problem = validateBulkCaptureConfiguration(current, true);
    const bool lenientProblem = validateBulkCaptureConfiguration(current, false).isNotEmpty();
    // Later assignments win: a missing plug-in hides an unusable kit, which hides a configuration
    // problem.
    if (!isUsableKit(targetKitFile))
        problem = "Save or reopen the target kit before capturing.";
    if (session.getPluginInstance() == nullptr)
        problem = pluginLoading ? "Loading plug-in..." : "No plug-in is loaded.";
    const bool tableProblem = isTableProblem(problem, current);
    // A problem already marked in a table stays out of the hint until a capture was attempted.
    // While busy the hint is empty: during a load the problem is "Loading plug-in...", but it
    // appears just in the Start button's tooltip.
    const auto hint = busy || (tableProblem && !captureAttempted) ? juce::String() : problem;
    if (hintLabel.getText() != hint)
        hintLabel.setText(hint, juce::dontSendNotification);
    hintLabel.setTooltip(hint);

    startButton.setTooltip(problem);
    // Other problems are told when Start is pressed; without a plug-in there is nothing to start.
    startButton.setEnabled(ready);
    bool anyProbe = false;
    // Detection needs at least one enabled row with a note below 128. An enabled row with note 127
    // is enough, one with 128 does not count.
    for (const auto& row : current.instruments)
        anyProbe = anyProbe || (row.enabled && row.midiNote < 128);
    detectButton.setEnabled(ready && anyProbe);
    showPluginButton.setEnabled(ready);
    pluginViewChooser.setEnabled(ready);
    for (auto* control : std::initializer_list<juce::Component*>{&presetChooser, &newPresetButton, &loadPresetButton})
        control->setEnabled(ready);

    auto chooserTooltip = presetChooserTooltip;
    if (loadedPresetFile != juce::File())
        chooserTooltip << "\nCurrent file: " << loadedPresetFile.getFullPathName();
    presetChooser.setTooltip(chooserTooltip);

    // Chooser ids are the preset's index plus one: id 3 means presets[2], and id 0, nothing
    // selected, becomes -1 and gives a null pointer. The upper bound covers an id that lies beyond
    // the present list.
    const auto selectedIndex = presetChooser.getSelectedId() - 1;
    const BulkCapturePreset* selected = selectedIndex >= 0 && static_cast<std::size_t>(selectedIndex) < presets.size()
                                            ? &presets[static_cast<std::size_t>(selectedIndex)]
                                            : nullptr;
    // Saving over a preset requires that the selected entry is the file that was loaded, that
    // neither is marked as factory, and that the file still exists. Selecting an entry that has
    // not been loaded does not qualify.
    const bool loadedUserPreset = selected != nullptr && selected->file == loadedPresetFile && !selected->isFactory &&
                                  !loadedPresetIsFactory && loadedPresetFile.existsAsFile();
    // Nothing selected and nothing loaded. A file opened from outside the list has a loaded path
    // but no selected entry, so it is neither case and Save stays disabled.
    const bool newPreset = selected == nullptr && loadedPresetFile == juce::File();
    savePresetButton.setEnabled(ready && (loadedUserPreset || newPreset) && !lenientProblem);
    savePresetButton.setTooltip(loadedUserPreset ? "Save changes to the loaded preset: " + configuration.name
                                : newPreset      ? juce::String("Choose a name and save this new preset.")
                                                 : juce::String("Load the selected user preset before saving "
                                                                     "changes, or use Save As to create one."));
    saveAsPresetButton.setEnabled(ready && !lenientProblem);
    // Deleting depends on the selected entry and not on the loaded one, and the store must
    // recognise the file as a user preset.
    deletePresetButton.setEnabled(ready && selected != nullptr && !selected->isFactory &&
                                  presetStore.isUserPreset(selected->file));
    deletePresetButton.setTooltip("Delete the selected preset from Studio's preset library. External files are "
                                  "managed in the file manager.");

    // These settings need no plug-in, so they depend on busy alone and remain usable when none is
    // loaded.
    for (auto* control : std::initializer_list<juce::Component*>{
             &passesSlider, &roundRobinsSlider, &removeDuplicatesToggle, &processingModeChooser, &controllerSlider,
             &stepsSlider, &automaticDiscoveryToggle})
        control->setEnabled(!busy);

    discoveryPanel.pluginReady = ready;
    discoveryPanel.updateControls();
    discoveryPanel.setDiscoveryRunning(discoveryRunner != nullptr && discoveryRunner->isRunning());

    const bool captureRunning = captureRunner != nullptr && captureRunner->isRunning();
    const bool operationRunning =
        (discoveryRunner != nullptr && discoveryRunner->isRunning()) || detectionRunning || captureRunning;
    // Cancel is shown while an operation runs and is disabled after the first request, so it
    // cannot be pressed twice.
    cancelButton.setVisible(operationRunning);
    cancelButton.setEnabled(!cancelRequested);
    cancelButton.setButtonText(cancelRequested ? "Cancelling..." : "Cancel");
    // A plug-in load by itself does not block Back, unlike an operation, an open file dialog or a
    // departure already under way.
    backButton.setEnabled(!operationRunning && !fileDialogOpen && !leaving);

    std::size_t enabledRows = 0;
    for (const auto& row : noteTable.instruments)
        enabledRows += row.enabled ? 1 : 0;
    // Without a bus filter each output counts; with one, just those whose bus is active. Nine
    // enabled rows and 16 outputs, 4 of them active under the filter, read "9 instruments  /  4
    // outputs".
    std::size_t shownOutputs = 0;
    for (const auto& output : outputMapping.mapping.outputs)
        if (!outputMapping.busFilterActive ||
            std::find(outputMapping.activeBusIndices.begin(), outputMapping.activeBusIndices.end(), output.busIndex) !=
                outputMapping.activeBusIndices.end())
            ++shownOutputs;
    const auto counts = juce::String(static_cast<juce::uint64>(enabledRows)) +
                        (enabledRows == 1 ? " instrument" : " instruments") + "  /  " +
                        juce::String(static_cast<juce::uint64>(shownOutputs)) + " outputs";
    if (countsCaption.getText() != counts)
        countsCaption.setText(counts, juce::dontSendNotification);

    pushBusyState(busy, ready);
    // The bar covers detection and capture. A hi-hat discovery does not show it.
    progressBar.setVisible(detectionRunning || captureRunning);
    // Comes last because the visibility and texts set above affect the layout.
    resized();
}

// Passes the lock on to both places where the plug-in's editor can appear. The separate window may
// not exist, while the embedded editor is a member and needs no test.
void BulkPluginCaptureComponent::pushBusyState(bool busy, bool)
{
    editorLocked = busy ? 1 : 0;
    if (editorWindow != nullptr)
        editorWindow->setEditingEnabled(!busy);
    embeddedEditor.setEditingEnabled(!busy);
}

// Without a loaded processor the message is dropped silently.
void BulkPluginCaptureComponent::queueMidi(const juce::MidiMessage& message)
{
    if (auto* processor = session.getRealtimeProcessor())
        processor->addMidiMessage(message);
}

// Brings both values into MIDI range by different means: the channel is clamped, so 0 becomes 1,
// while the note keeps its low seven bits, so 130 would become 2.
void BulkPluginCaptureComponent::queueNoteOff(int note, int channel)
{
    queueMidi(juce::MidiMessage::noteOff(juce::jlimit(1, 16, channel), note & 0x7f, static_cast<juce::uint8>(0)));
}

// An auditionNote of -1 means that no note is sounding. A second call therefore sends no further
// note-off, but it still advances the generation.
void BulkPluginCaptureComponent::endAudition()
{
    ++auditionGeneration;
    if (auditionNote >= 0 && session.getPluginInstance() != nullptr)
        queueNoteOff(auditionNote, auditionChannel);
    auditionNote = -1;
}
} // namespace kovani::pluginhost
