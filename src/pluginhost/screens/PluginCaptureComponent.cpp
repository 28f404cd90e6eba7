// The single-sound capture screen as a whole: its children, their layout, the
// rule that enables them, the note chooser and the order of teardown.
#include "pluginhost/screens/PluginCaptureComponent.h"

#include <stdexcept>

#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
namespace
{
// The colours are ARGB with the alpha byte first, so the leading ff makes each one opaque.
constexpr juce::uint32 backgroundColour = 0xff2b2e35;
constexpr juce::uint32 titleColour = 0xffe3e7ed;
constexpr juce::uint32 helpColour = 0xff8e9399;
constexpr juce::uint32 problemColour = 0xffe27d73;

// Gives a slider whole steps from 1 to maximum. The range comes before the value because a slider
// clamps a value to the range it has at that moment: a start value of 20 set first would be cut to
// the default upper limit of 10.
void setUpCounter(juce::Slider& slider, double maximum, double value, const juce::String& tooltip)
{
    slider.setSliderStyle(juce::Slider::IncDecButtons);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 42, 28);
    slider.setRange(1.0, maximum, 1.0);
    slider.setValue(value, juce::dontSendNotification);
    slider.setTooltip(tooltip);
}
} // namespace

PluginCaptureComponent::PluginCaptureComponent(juce::AudioDeviceManager& devices, juce::File soundFile,
                                               std::shared_ptr<PluginCatalog> pluginCatalog,
                                               juce::PluginDescription description, CapturedCallback capturedCallback,
                                               std::function<void()> closeCallback)
    : deviceManager(devices), catalog(std::move(pluginCatalog)), targetSoundFile(std::move(soundFile)),
      onCaptured(std::move(capturedCallback)), onClose(std::move(closeCallback)), session(devices)
{
    // This check precedes every registration below. A constructor that throws gets no destructor
    // call, so a MIDI callback registered before the throw would stay behind with a dangling
    // pointer.
    if (catalog == nullptr)
        throw std::invalid_argument("Plug-in capture needs a catalogue");

    configureChildren(description);
    addChildren();
    connectControls();
    populateNoteChoices(defaultNoteChoices());
    // Item ids are the note plus one, because a combo box uses id 0 for "nothing selected". Id 61
    // is therefore note 60.
    noteChooser.setSelectedId(61, juce::dontSendNotification);

    // Set before updateControls, which reads it through isBusy. The controls that need an idle
    // screen are thus disabled from the start, although the load itself runs later through
    // pendingLoad.
    loadingPlugin = true;
    updateControls();
    titleLabel.setText("Capture sound from " + description.name, juce::dontSendNotification);
    setStatus("Loading " + description.name + "...", juce::Colour(normalStatusColour));

    // The empty identifier stands for every enabled MIDI input. The destructor has to pass the
    // same pair, empty identifier and this, to undo it.
    deviceManager.addMidiInputDeviceCallback({}, this);
    // The timer ticks every 100 ms, about ten times a second.
    startTimer(100);
    // Setting the size calls resized, so it comes after the children, their texts and their
    // visibility are in place.
    setSize(1320, 760);

    // Creating a plug-in holds the message thread: the user first sees what the wait is for.
    pendingLoad = std::make_unique<AfterPaint>(
        *this,
        [this, description] { guardGuiCallback("loading the plug-in to capture", [&] { loadPlugin(description); }); });
}

// Teardown goes from the outside in: first the sources that call into this object (MIDI input,
// timer), then the pending work, then the editor window, the plug-in and last the sampler. Moving
// a step up or down can leave a caller with an object that is already gone.
PluginCaptureComponent::~PluginCaptureComponent()
{
    deviceManager.removeMidiInputDeviceCallback({}, this);
    stopTimer();
    // Loads and sweeps are told apart by these numbers. Raising both means that a result still
    // carrying an earlier number no longer matches the current one.
    ++loadGeneration;
    ++sweepGeneration;
    noteLearning = false;
    learnedNote = -1;
    learnDeadline = 0.0;
    learnButton.setButtonText("Learn note");
    // The note is silenced while the plug-in is still loaded, as unloadPlugin follows below.
    silenceAuditionNote();
    if (sampler != nullptr)
        sampler->cancelled = true;
    // A plug-in's editor belongs to its instance and must be destroyed before it, so the window
    // closes ahead of unloadPlugin.
    editorWindow.close();
    session.unloadPlugin();
    // Unloading dropped the batch callbacks that shared the sampler: its working folder goes with it.
    sampler.reset();
}

void PluginCaptureComponent::configureChildren(const juce::PluginDescription& description)
{
    detectModesButton.setButtonText("Detect mono/stereo");
    detectModesButton.setTooltip("Play a test hit to check output modes. The sweep always detects active buses and "
                                 "mono/stereo automatically.");
    showPluginButton.setButtonText("Show plug-in");
    backButton.setComponentID("capture-back");
    backButton.setTarget("Sound");

    titleLabel.setFont(capturetable::titleFont());
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(titleColour));
    titleLabel.setJustificationType(juce::Justification::centred);
    // A minimum scale of 1 keeps the label from squeezing its letters horizontally when the text
    // is wider than the label.
    titleLabel.setMinimumHorizontalScale(1.0f);
    titleLabel.setText("Capture sound from " + description.name, juce::dontSendNotification);

    helpLabel.setText("Configure the instrument in its separate window using Show plug-in.\nAssign every bus to a "
                      "mixer input or choose Unused. Silent buses will not create tracks.",
                      juce::dontSendNotification);
    helpLabel.setJustificationType(juce::Justification::centredLeft);
    helpLabel.setFont(capturetable::controlFont());
    helpLabel.setColour(juce::Label::textColourId, juce::Colour(helpColour));

    mappingTable.hideEnabledColumn();
    mappingProblemLabel.setFont(capturetable::controlFont());
    mappingProblemLabel.setColour(juce::Label::textColourId, juce::Colour(problemColour));

    removeDuplicatesToggle.setButtonText("Remove duplicates");
    removeDuplicatesToggle.setToggleState(true, juce::dontSendNotification);
    removeDuplicatesToggle.setTooltip("Keep the highest-velocity hit in each matching group and omit duplicates from "
                                      "every track. One reference channel is compared; original WAVs remain on disk.");
    startSweepButton.setButtonText("Start velocity sweep");
    startSweepButton.getProperties().set("studio.primaryAction", true);
    cancelButton.setButtonText("Cancel");
    cancelButton.setTooltip("Cancel the active render, or return to the sound when idle.");

    midiNoteCaption.setText("MIDI note", juce::dontSendNotification);
    noteChooser.setTooltip("MIDI note used for output detection and the velocity sweep.");
    auditionButton.setButtonText("Audition");
    auditionButton.setTooltip("Play the selected note at velocity 100.");
    learnButton.setButtonText("Learn note");
    learnButton.setTooltip("Learn a note from a plug-in editor click or an enabled external MIDI input.");

    renderModeCaption.setText("Render mode", juce::dontSendNotification);
    renderModeChooser.addItem("Offline (fast)", 1);
    renderModeChooser.addItem("Real-time compatibility", 2);
    renderModeChooser.setSelectedId(1, juce::dontSendNotification);
    renderModeChooser.setTooltip("Use real-time compatibility only when the plug-in cannot render offline.");

    passesCaption.setText("Passes per velocity", juce::dontSendNotification);
    // At the limit of 32 passes a sweep makes 32 * 127 = 4064 captures.
    setUpCounter(passesSlider, 32.0, 1.0,
                 "Captures per velocity. For example, 3 plays 127 three times, then 126 three times, down to 1.");
    roundRobinCaption.setText("Max round robins", juce::dontSendNotification);
    setUpCounter(roundRobinSlider, 128.0, 5.0,
                 "Maximum samples retained in each round-robin group. This does not change the number of capture "
                 "passes.");

    statusLabel.setFont(capturetable::controlFont());
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    statusLabel.setMinimumHorizontalScale(1.0f);
    // Matches the counter's starting value of one pass over 127 velocities. A different start
    // value for passesSlider needs a different text here.
    showProgressText("0 / 127");
}

void PluginCaptureComponent::addChildren()
{
    for (auto* child : std::initializer_list<juce::Component*>{&detectModesButton, &removeDuplicatesToggle,
                                                               &startSweepButton,  &cancelButton,
                                                               &midiNoteCaption,   &noteChooser,
                                                               &auditionButton,    &learnButton,
                                                               &renderModeCaption, &renderModeChooser,
                                                               &passesCaption,     &passesSlider,
                                                               &roundRobinCaption, &roundRobinSlider,
                                                               &statusLabel,       &showPluginButton,
                                                               &helpLabel,         &backButton,
                                                               &titleLabel,        &contextCaption,
                                                               &mappingTable,      &mappingProblemLabel})
        addAndMakeVisible(child);
    // The bar is added without being made visible. updateControls shows it while a sweep or a
    // detection runs, and resized gives it room only then.
    addChildComponent(progressBar);
}

// Wires each control to a member function or a small lambda. The handlers made by guarded outlive
// this call, so they hold copies of this, the action and the member pointer. The action is copied
// as a bare pointer, not as text, and so has to be a string literal.
void PluginCaptureComponent::connectControls()
{
    // Every action runs guarded: the framework calling it cannot take an exception.
    auto guarded = [this](const char* action, void (PluginCaptureComponent::*body)())
    { return [this, action, body] { guardGuiCallback(action, [&] { (this->*body)(); }); }; };

    // Back and Cancel run the same function. updateControls enables Back only while Cancel is
    // hidden, so the two are not on offer together.
    backButton.onClick = guarded("leaving the capture screen", &PluginCaptureComponent::cancelOperation);
    cancelButton.onClick =
        startCancelGuard.unlessPartOfStart(guarded("cancelling the capture", &PluginCaptureComponent::cancelOperation));
    detectModesButton.onClick = guarded("detecting output modes", &PluginCaptureComponent::startOutputProbe);
    startSweepButton.onClick = guarded("starting the velocity sweep", &PluginCaptureComponent::startAutomaticCapture);
    auditionButton.onClick = guarded("auditioning the note", &PluginCaptureComponent::auditionSelectedMidiNote);
    learnButton.onClick = guarded("learning a note", &PluginCaptureComponent::learnButtonClicked);
    showPluginButton.onClick = [this]
    {
        guardGuiCallback("showing the plug-in",
                         [this]
                         {
                             // Without a loaded plug-in the pointer is null and the click does
                             // nothing.
                             if (auto* instance = session.getPluginInstance())
                                 editorWindow.show(*instance);
                         });
    };
    noteChooser.onChange = [this]
    { guardGuiCallback("choosing the note", [this] { noteChooser.setTooltip(noteChooser.getText()); }); };
    passesSlider.onValueChange = [this]
    {
        guardGuiCallback("changing the passes",
                         [this]
                         {
                             // The total follows the counter only between runs, so that a running
                             // sweep or detection keeps its own progress text. With 3 passes the
                             // idle text is "0 / 381".
                             if (!sweepRunning && !probeRunning)
                                 showProgressText("0 / " +
                                                  juce::String(juce::roundToInt(passesSlider.getValue()) * 127));
                         });
    };
    mappingTable.onMappingChanged = guarded("checking the mapping", &PluginCaptureComponent::updateControls);
}

// The check reads this component's own visible flag, so hiding a parent alone does not close the
// editor window here.
void PluginCaptureComponent::visibilityChanged()
{
    if (!isVisible())
        editorWindow.close();
}

// The title row is laid out around the back button, so a new name on it calls for a new layout.
void PluginCaptureComponent::setReturnTarget(const juce::String& target)
{
    backButton.setTarget(target.isEmpty() ? juce::String("Sound") : target);
    resized();
}

// Returns the reason a sweep cannot start, or an empty string when nothing stands in the way.
// updateControls uses it both as the condition for Start and as its tooltip.
juce::String PluginCaptureComponent::firstMappingProblem() const
{
    if (!isHosted())
        return "Load an instrument plug-in first.";
    const auto problems = validateOutputMapping(mappingTable.mapping.outputs);
    return problems.empty() ? juce::String() : problems.front().message;
}

// Derives the state of the controls afresh from the flags, the hosted plug-in and the mapping. It
// keeps no state of its own, so code that changes one of those flags has to call it for the screen
// to follow.
void PluginCaptureComponent::updateControls()
{
    requireMessageThread("Updating the capture screen");
    const bool busy = isBusy();
    const bool idle = !busy;
    const bool ready = idle && isHosted();
    const auto problem = firstMappingProblem();

    auto* instance = session.getPluginInstance();
    detectModesButton.setEnabled(ready && instance != nullptr && instance->getTotalNumOutputChannels() > 0);
    // Start goes by the first problem in the list, whatever the label below shows. The label gets
    // what mappingProblemToState makes of the whole list, so the two texts can differ.
    startSweepButton.setEnabled(ready && problem.isEmpty());
    startSweepButton.setTooltip(problem);
    mappingTable.setEditingEnabled(ready);

    const auto stated = isHosted()
                            ? capturescreen::mappingProblemToState(validateOutputMapping(mappingTable.mapping.outputs))
                            : problem;
    // A busy screen states no problem. During the first load, for instance, no plug-in is hosted
    // yet and the text would ask the user to load one.
    const auto shownProblem = idle ? stated : juce::String();
    mappingProblemLabel.setText(shownProblem, juce::dontSendNotification);
    mappingProblemLabel.setTooltip(shownProblem);

    // These settings need only an idle screen, while the actions after them also need a hosted
    // plug-in.
    for (auto* choice : std::initializer_list<juce::Component*>{
             &noteChooser, &renderModeChooser, &removeDuplicatesToggle, &passesSlider, &roundRobinSlider})
        choice->setEnabled(idle);
    for (auto* action : std::initializer_list<juce::Component*>{&auditionButton, &learnButton, &showPluginButton})
        action->setEnabled(ready);
    // After a cancel request the button stays visible but disabled until the running flag clears,
    // so a run is not cancelled twice by a click.
    cancelButton.setEnabled(!sweepCancelRequested && !probeCancelRequested);
    cancelButton.setVisible(sweepRunning || probeRunning);
    // Reads the visibility set on the line above, so the two lines must keep this order. A plug-in
    // load alone leaves Back enabled; a screen already waiting to close does not.
    backButton.setEnabled(!cancelButton.isVisible() && !leaving);
    editorWindow.setEditingEnabled(idle);
    progressBar.setVisible(sweepRunning || probeRunning);
    // Showing or hiding a child does not lay out its parent, yet Cancel, the progress bar and the
    // problem text all change the space left for the others.
    resized();
}

PluginCaptureComponent::NoteChoices PluginCaptureComponent::defaultNoteChoices()
{
    NoteChoices choices;
    choices.reserve(128);
    for (int note = 0; note < 128; ++note)
        choices.emplace_back(note, juce::String());
    return choices;
}

// Replaces the list while keeping the chosen note. Notes outside 0 to 127 are skipped. Each note
// may occur once in choices, because it becomes the item id and ids in a combo box must be unique.
void PluginCaptureComponent::populateNoteChoices(const NoteChoices& choices)
{
    // Read before the list is cleared, which drops the selection. With nothing selected the id is
    // 0 and previous becomes -1.
    const int previous = noteChooser.getSelectedId() - 1;
    noteChooser.clear(juce::dontSendNotification);
    for (const auto& [note, name] : choices)
    {
        if (note < 0 || note > 127)
            continue;
        // A note without a name shows as its bare number, such as "36"; a named one has a
        // separator and the name after it.
        auto text = juce::String(note);
        if (name.isNotEmpty())
            text << juce::String::fromUTF8(" \xe2\x80\x94 ") << name;
        noteChooser.addItem(text, note + 1);
    }
    // Falls back to note 60 when nothing was selected. A previous note that is absent from the new
    // list leaves the chooser without a selection, and selectedNote then answers 60.
    noteChooser.setSelectedId(previous >= 0 && previous <= 127 ? previous + 1 : 61, juce::dontSendNotification);
    // Changes made without notification do not reach onChange, so the tooltip is set by hand.
    noteChooser.setTooltip(noteChooser.getText());
}

int PluginCaptureComponent::selectedNote() const
{
    const int note = noteChooser.getSelectedId() - 1;
    return note >= 0 && note <= 127 ? note : 60;
}

// The new text is in the label before its wrapped height is measured. A new layout runs only when
// that height differs from the present one, and resized does not call back into this function, so
// the two cannot loop.
void PluginCaptureComponent::setStatus(const juce::String& text, juce::Colour colour)
{
    requireMessageThread("The capture screen's status");
    statusText = text;
    statusLabel.setColour(juce::Label::textColourId, colour);
    statusLabel.setTooltip(text);
    statusLabel.setText(text, juce::dontSendNotification);
    const int height = capturetable::wrappedLabelHeight(statusLabel, statusLabel.getWidth(), 28);
    if (height != statusLabel.getHeight())
        resized();
}

void PluginCaptureComponent::setErrorStatus(const juce::String& text)
{
    setStatus(text, juce::Colour(errorStatusColour));
}

void PluginCaptureComponent::showProgressText(const juce::String& text)
{
    progressText = text;
    progressBar.setTextToDisplay(text);
}

// pendingLoad is null during the first part of the constructor, hence the check. While it exists
// it is told of each paint, which is how it learns that the loading text has been drawn.
void PluginCaptureComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(backgroundColour));
    if (pendingLoad != nullptr)
        pendingLoad->painted();
}

// Cuts strips off one shrinking rectangle, so the order of the cuts is the layout. A strip larger
// than what remains is shortened to it, which keeps bounds from going negative in a tiny window.
void PluginCaptureComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    capturetable::layoutTitleRow(width, std::min(height, 40), backButton, titleLabel, contextCaption);

    juce::Rectangle<int> area(12, 12, std::max(0, width - 24), std::max(0, height - 24));
    // With the margin of 12 the content starts at y = 44, just below the title row, which is at
    // most 40 high.
    area.removeFromTop(32);
    const int statusHeight =
        std::min(area.getHeight(), capturetable::wrappedLabelHeight(statusLabel, area.getWidth(), 28));
    statusLabel.setBounds(area.removeFromBottom(statusHeight));
    area.removeFromBottom(6);

    auto firstRow = area.removeFromTop(28);
    showPluginButton.setBounds(firstRow.removeFromRight(120));
    midiNoteCaption.setBounds(firstRow.removeFromLeft(72));
    noteChooser.setBounds(firstRow.removeFromLeft(210));
    firstRow.removeFromLeft(6);
    auditionButton.setBounds(firstRow.removeFromLeft(90));
    firstRow.removeFromLeft(6);
    learnButton.setBounds(firstRow.removeFromLeft(118));
    juce::Rectangle<int> renderGroup;
    // The fixed parts of this row take 622 pixels. A screen 1320 wide has 1296 inside its margins
    // and leaves 674, so the render mode stays on the row. From a width of 987 downwards 341 or
    // less is left and it moves to a row of its own.
    if (firstRow.getWidth() > 341)
    {
        firstRow.removeFromLeft(12);
        renderGroup = firstRow;
    }
    else
    {
        area.removeFromTop(8);
        renderGroup = area.removeFromTop(28);
    }
    renderModeCaption.setBounds(renderGroup.removeFromLeft(88));
    renderModeChooser.setBounds(renderGroup.removeFromLeft(230));

    area.removeFromTop(8);
    auto secondRow = area.removeFromTop(30);
    // Cancel takes the right end and pushes Start 96 pixels to the left.
    if (cancelButton.isVisible())
    {
        cancelButton.setBounds(secondRow.removeFromRight(90));
        secondRow.removeFromRight(6);
    }
    startSweepButton.setBounds(secondRow.removeFromRight(196));
    detectModesButton.setBounds(secondRow.removeFromLeft(180));
    secondRow.removeFromLeft(8);
    removeDuplicatesToggle.setBounds(secondRow.removeFromLeft(220));
    juce::Rectangle<int> passesGroup;
    // The limit is the gap of 12 plus the group's 456 (140 + 84 + 12 + 136 + 84), 468 in all.
    // Change it together with those widths. A visible Cancel uses 96 more, so on a screen between
    // 1096 and 1191 wide the counters drop to their own row while it shows.
    if (secondRow.getWidth() > 467)
    {
        secondRow.removeFromLeft(12);
        passesGroup = secondRow;
    }
    else
    {
        area.removeFromTop(8);
        passesGroup = area.removeFromTop(30);
    }
    passesCaption.setBounds(passesGroup.removeFromLeft(140));
    passesSlider.setBounds(passesGroup.removeFromLeft(84));
    passesGroup.removeFromLeft(12);
    roundRobinCaption.setBounds(passesGroup.removeFromLeft(136));
    roundRobinSlider.setBounds(passesGroup.removeFromLeft(84));

    area.removeFromTop(8);
    if (progressBar.isVisible())
    {
        progressBar.setBounds(area.removeFromTop(22));
        area.removeFromTop(6);
    }
    helpLabel.setBounds(area.removeFromTop(44));
    area.removeFromTop(6);
    // Every reason shows whole under the table, which keeps its header and two rows;
    // only a window too small for both cuts the list, whose tooltip still holds it all.
    const int tableMinimum = PluginOutputMappingComponent::headerHeight + 2 * PluginOutputMappingComponent::rowHeight;
    // The text gets its wrapped height as long as the table keeps tableMinimum. If 300 pixels were
    // left and the minimum were 100, it could take up to 200. It asks for at least 28 even when
    // that cuts into the table.
    const int problemHeight = mappingProblemLabel.getText().isEmpty()
                                  ? 0
                                  : std::min(capturetable::wrappedLabelHeight(mappingProblemLabel, area.getWidth(), 28),
                                             std::max(28, area.getHeight() - tableMinimum));
    mappingProblemLabel.setBounds(area.removeFromBottom(problemHeight));
    // The table takes whatever is left, so it has to come last.
    mappingTable.setBounds(area);
}
} // namespace kovani::pluginhost
