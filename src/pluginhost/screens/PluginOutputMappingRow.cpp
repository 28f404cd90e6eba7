/*
 * One row of the output mapping table: its controls show and edit a single OutputBusMapping, which
 * the row points to but does not own. Data flows both ways: the show and refresh methods copy the
 * mapping into the controls without notifications, while the click and change handlers write a
 * control's value into the mapping and report it through onChanged. A row can be pointed at
 * another mapping, either with a full redraw of its controls or with only the pointer and index
 * replaced. Which controls accept input depends on editingEnabled together with the state of the
 * mapping.
 */
#include "pluginhost/screens/PluginOutputMappingComponent.h"

#include "common/MixerInputs.h"
#include "pluginhost/engine/OutputMappingRows.h"
#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
namespace
{
const juce::String multichannelTooltip = "Multichannel buses are preserved without mono/stereo conversion.";

void styleValueLabel(juce::Label& label)
{
    label.setFont(capturetable::valueFont());
    label.setColour(juce::Label::textColourId, juce::Colour(0xffe3e7ed));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setMinimumHorizontalScale(PluginOutputMappingComponent::RowComponent::valueMinimumScale);
    label.setBorderSize({0, PluginOutputMappingComponent::RowComponent::valueIndent, 0, 0});
}

// The combo box's text label, which carries its own tooltip.
void setBoxTooltip(juce::ComboBox& box, const juce::String& tooltip)
{
    box.setTooltip(tooltip);
}
} // namespace

// Keeps the address of mappedOutput, so the mapping must outlive the row or be replaced through
// show() or reassign() before it goes. The handlers are wired before the first values are shown,
// which is why those values are set without notifications.
PluginOutputMappingComponent::RowComponent::RowComponent(PluginOutputMappingComponent& owner,
                                                         OutputBusMapping& mappedOutput, int index,
                                                         const capturetable::Columns& tableColumns,
                                                         std::function<void()> changed)
    : output(&mappedOutput), rowIndex(index), dragGrip(owner, index, mappedOutput.busIndex), table(owner),
      columns(tableColumns), onChanged(std::move(changed))
{
    enabledToggle.setComponentID("output-enabled");
    enabledToggle.setTooltip("Choose a mixer input to capture this output, or disable it to mark it Unused.");
    enabledToggle.onClick = [this] { guardGuiCallback("switching an output", [this] { enabledToggleClicked(); }); };

    styleValueLabel(busLabel);
    busIdentifierLabel.setFont(capturetable::captionFont());
    busIdentifierLabel.setColour(juce::Label::textColourId, juce::Colour(0xffb6bbc1));
    styleValueLabel(busNameLabel);

    roundRobinToggle.setComponentID("round-robin-reference");
    roundRobinToggle.setName("Round robin reference");
    roundRobinToggle.onClick = [this]
    { guardGuiCallback("marking a round-robin reference", [this] { roundRobinToggleClicked(); }); };

    trackNameEditor.setMultiLine(false);
    trackNameEditor.setFont(capturetable::valueFont());
    trackNameEditor.setJustification(juce::Justification::centredLeft);
    trackNameEditor.setIndents(7, 0);
    trackNameEditor.onTextChange = [this] { guardGuiCallback("naming a track", [this] { trackNameChanged(); }); };
    // Giving up the focus ends the edit, so hasKeyboardFocus() no longer makes isInUse() true.
    trackNameEditor.onReturnKey = [this] { trackNameEditor.giveAwayKeyboardFocus(); };

    mixerInputBox.setEditableText(true);
    mixerInputBox.setJustificationType(juce::Justification::centredLeft);
    mixerInputBox.setTextWhenNothingSelected("Select mixer input...");
    setBoxTooltip(mixerInputBox, "Assign this bus to a mixer input, or choose Unused to exclude it from capture.");
    mixerInputBox.addItem("Unused", unusedMixerChoiceId);
    mixerInputBox.addSeparator();
    // Ids are the array index plus one, because a combo box uses 0 for "nothing selected": the
    // first input gets id 1. showMixerInput() relies on mixerInputIndex() counting in the same
    // way.
    for (std::size_t i = 0; i < mixerInputIds.size(); ++i)
        mixerInputBox.addItem(juce::String(mixerInputIds[i].data(), mixerInputIds[i].size()), static_cast<int>(i) + 1);
    mixerInputBox.onChange = [this] { guardGuiCallback("choosing a mixer input", [this] { mixerInputChanged(); }); };

    levelMeter.setInterceptsMouseClicks(false, false);
    levelMeter.level = 0.0f;
    levelMeter.setVisible(true);

    // The shared style comes first; the mode label then replaces its font and colour, so the order
    // matters.
    styleValueLabel(modeLabel);
    modeLabel.setFont(capturetable::controlFont());
    modeLabel.setColour(juce::Label::textColourId, juce::Colour(0xffc9cdd4));

    // Each id is channelMode plus one: Auto is mode 0, Mono 1 and Stereo 2. showOutput() and
    // overrideChosen() convert with the same offset.
    modeOverrideBox.addItem("Auto", 1);
    modeOverrideBox.addItem("Mono", 2);
    modeOverrideBox.addItem("Stereo", 3);
    modeOverrideBox.onChange = [this] { guardGuiCallback("choosing a channel mode", [this] { overrideChosen(); }); };

    showOutput();
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &dragGrip, &enabledToggle, &busLabel, &busIdentifierLabel, &busNameLabel, &roundRobinToggle,
             &trackNameEditor, &mixerInputBox, &levelMeter, &modeLabel, &modeOverrideBox})
        addAndMakeVisible(child);

    refreshRoundRobinToggle();
    showMixerInput();
    refreshDetectedMode();
}

// Fills the controls that mirror a field directly. The mixer input, the round-robin toggle and the
// detected mode have their own methods, which the constructor and show() call afterwards.
void PluginOutputMappingComponent::RowComponent::showOutput()
{
    enabledToggle.setToggleState(output->enabled, juce::dontSendNotification);
    // busIndex counts from zero, so bus 0 reads "Bus 1".
    busLabel.setText("Bus " + juce::String(output->busIndex + 1), juce::dontSendNotification);
    busIdentifierLabel.setText(output->busIdentifier, juce::dontSendNotification);
    busIdentifierLabel.setTooltip(output->busIdentifier);
    busNameLabel.setText(output->pluginBusName, juce::dontSendNotification);
    busNameLabel.setTooltip(output->pluginBusName);
    // The false keeps the editor from sending a text change, which would come back through
    // trackNameChanged() as if the user had typed.
    trackNameEditor.setText(output->trackName, false);
    // Set in both cases, so a row reused for a mono or stereo bus does not keep the multichannel
    // tooltip.
    setBoxTooltip(modeOverrideBox, output->sourceChannelCount > 2 ? multichannelTooltip : juce::String());
    modeOverrideBox.setSelectedId(output->channelMode + 1, juce::dontSendNotification);
}

// Reuses the row for another mapping and brings its controls into line with it, so the components
// need not be built again.
void PluginOutputMappingComponent::RowComponent::show(OutputBusMapping& shownOutput, int shownIndex)
{
    output = &shownOutput;
    rowIndex = shownIndex;
    dragGrip.rowIndex = shownIndex;
    // The id follows the bus and not the row position, so it has to change when the row shows
    // another bus.
    dragGrip.setComponentID("output-bus-drag-" + juce::String(output->busIndex));
    // A new editor's caret stands after its text.
    trackNameEditor.moveCaretToEnd();
    showOutput();
    // The peak and level belong to the bus shown before and must not carry over to this one.
    levelPeak = 0.0f;
    levelMeter.level = 0.0f;
    levelMeter.setVisible(true);
    levelMeter.repaint();
    refreshRoundRobinToggle();
    showMixerInput();
    refreshDetectedMode();
    repaint();
}

// True while the user is working in the row or one of its children. The popups are asked
// separately because an open menu is not a child of the row, so the mouse and focus checks would
// miss it.
bool PluginOutputMappingComponent::RowComponent::isInUse() const
{
    return isMouseButtonDown(true) || hasKeyboardFocus(true) || mixerInputBox.isPopupActive() ||
           modeOverrideBox.isPopupActive();
}

// Changes only the pointer and the index and leaves the controls alone. It therefore suits a
// mapping whose values the row already shows; otherwise show() is needed.
void PluginOutputMappingComponent::RowComponent::reassign(OutputBusMapping& newOutput, int newRowIndex)
{
    output = &newOutput;
    rowIndex = newRowIndex;
    dragGrip.rowIndex = newRowIndex;
    repaint();
}

void PluginOutputMappingComponent::RowComponent::resized()
{
    const auto laidOut = columns.layout({0, 0, getWidth(), getHeight()});
    const auto control = [&](std::size_t column) { return laidOut[column].reduced(3, 6); };
    dragGrip.setBounds(control(0));
    // A hidden column gets empty bounds, so the toggle takes no space or clicks.
    enabledToggle.setBounds(enabledColumnShown ? control(1) : juce::Rectangle<int>());
    auto bus = laidOut[2].reduced(3);
    // The label takes five ninths of the height and the identifier the rest: of 36 pixels, 20 and
    // 16. removeFromTop() shrinks the rectangle, so the next line uses what is left.
    busLabel.setBounds(bus.removeFromTop(5 * bus.getHeight() / 9));
    busIdentifierLabel.setBounds(bus);
    busNameLabel.setBounds(laidOut[3].reduced(3, 5));
    roundRobinToggle.setBounds(control(4));
    trackNameEditor.setBounds(control(5));
    mixerInputBox.setBounds(control(6));
    levelMeter.setBounds(control(7));
    modeLabel.setBounds(laidOut[8].reduced(3));
    modeOverrideBox.setBounds(control(9));
}

void PluginOutputMappingComponent::RowComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(rowIndex % 2 == 1 ? 0xff20252d : 0xff1d2127));
    g.setColour(juce::Colour(0xff101216));
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
    // Tints the row the table names as its drag row. The cast selects the 0 to 255 alpha overload;
    // 0x1f is about 12 percent.
    if (table.dragging && table.dragRow == rowIndex)
        g.fillAll(juce::Colour(0xff3388ff).withAlpha(static_cast<juce::uint8>(0x1f)));
}

// The toggle is live only when its column is shown and editing is on. This method and
// setEditingEnabled() both apply the two conditions, so they may be called in either order.
void PluginOutputMappingComponent::RowComponent::setEnabledColumnShown(bool shown)
{
    enabledColumnShown = shown;
    enabledToggle.setVisible(shown);
    enabledToggle.setEnabled(editingEnabled && shown);
    resized();
}

void PluginOutputMappingComponent::RowComponent::setEditingEnabled(bool enabled)
{
    editingEnabled = enabled;
    dragGrip.setEnabled(enabled);
    enabledToggle.setEnabled(enabled && enabledColumnShown);
    trackNameEditor.setEnabled(enabled);
    mixerInputBox.setEnabled(enabled);
    refreshRoundRobinToggle();
    // The override applies to mono and stereo buses only; with no channels or more than two the
    // box stays disabled.
    modeOverrideBox.setEnabled(enabled && output->sourceChannelCount >= 1 && output->sourceChannelCount <= 2);
}

void PluginOutputMappingComponent::RowComponent::refreshRoundRobinToggle()
{
    roundRobinToggle.setToggleState(output->roundRobinReference, juce::dontSendNotification);
    roundRobinToggle.setEnabled(editingEnabled && canBeRoundRobinReference(*output));
}

// The order of the cases matters: explicitly unused wins over disabled. A bus that is merely
// disabled gets empty text, which brings up the "Select mixer input..." prompt. An input that is
// not in the list is shown as plain text.
void PluginOutputMappingComponent::RowComponent::showMixerInput()
{
    if (output->explicitlyUnused)
        mixerInputBox.setSelectedId(unusedMixerChoiceId, juce::dontSendNotification);
    else if (!output->enabled)
        mixerInputBox.setText({}, juce::dontSendNotification);
    else if (const int index = mixerInputIndex(output->mixerInput.toStdString()); index != 0)
        mixerInputBox.setSelectedId(index, juce::dontSendNotification);
    else
        mixerInputBox.setText(output->mixerInput, juce::dontSendNotification);
}

// Runs clearUnavailableReference() before reporting, so the listener sees the mapping as it stands
// afterwards. Used where the enabled state or the mixer input may have changed.
void PluginOutputMappingComponent::RowComponent::commitChange()
{
    clearUnavailableReference(*output);
    if (onChanged)
        onChanged();
}

void PluginOutputMappingComponent::RowComponent::refreshDetectedMode()
{
    modeLabel.setText(describeOutputBusMode(*output), juce::dontSendNotification);
    modeLabel.setTooltip(describeOutputBusModeTooltip(*output));
}

void PluginOutputMappingComponent::RowComponent::enabledToggleClicked()
{
    // The mapping may settle on another state than the one clicked, so the toggle is read back
    // from it.
    applyEnabledToggle(*output, enabledToggle.getToggleState());
    enabledToggle.setToggleState(output->enabled, juce::dontSendNotification);
    showMixerInput();
    commitChange();
}

void PluginOutputMappingComponent::RowComponent::mixerInputChanged()
{
    // Both id and text are passed because the box is editable: typed text that matches no item has
    // id 0.
    switch (applyMixerInputChoice(*output, mixerInputBox.getSelectedId(), mixerInputBox.getText()))
    {
    case MixerChoiceOutcome::changed:
        enabledToggle.setToggleState(output->enabled, juce::dontSendNotification);
        if (output->explicitlyUnused)
            showMixerInput();
        commitChange();
        break;
    // The box is redrawn from the mapping and nothing is reported.
    case MixerChoiceOutcome::restored: showMixerInput(); break;
    case MixerChoiceOutcome::ignored: break;
    }
}

// The button has already flipped itself when this runs, so a refused click must be undone from the
// mapping.
void PluginOutputMappingComponent::RowComponent::roundRobinToggleClicked()
{
    if (editingEnabled && canBeRoundRobinReference(*output))
    {
        output->roundRobinReference = roundRobinToggle.getToggleState();
        if (onChanged)
            onChanged();
    }
    else
        refreshRoundRobinToggle();
}

// Stores the trimmed name but leaves the editor's text alone, so a space typed in the middle of a
// name survives. Typing "Kick " after "Kick" changes nothing and is not reported; "Kick In" is.
void PluginOutputMappingComponent::RowComponent::syncTrackName()
{
    const auto trimmed = trackNameEditor.getText().trim();
    if (trimmed != output->trackName)
    {
        output->trackName = trimmed;
        if (onChanged)
            onChanged();
    }
}

void PluginOutputMappingComponent::RowComponent::trackNameChanged()
{
    syncTrackName();
}

// Turns the id back into a mode, so id 3 stores channelMode 2. With no selection or more than two
// channels the box returns to the stored mode.
void PluginOutputMappingComponent::RowComponent::overrideChosen()
{
    const int id = modeOverrideBox.getSelectedId();
    if (id >= 1 && id <= 3 && output->sourceChannelCount <= 2)
    {
        output->channelMode = id - 1;
        refreshDetectedMode();
        if (onChanged)
            onChanged();
    }
    else
        modeOverrideBox.setSelectedId(output->channelMode + 1, juce::dontSendNotification);
}
} // namespace kovani::pluginhost
