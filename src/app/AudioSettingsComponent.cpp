/*
 * Edits the audio set-up live: the selector changes the shared device manager at once, so Apply
 * only has to copy what the manager holds into the settings and save it, while Cancel hands the
 * manager the set-up captured at construction. The network address works the other way round and
 * stays in its editor until Apply has normalised it. A window class hosts the component and sends
 * its close button and Escape through cancel, so each way out ends in closeDialog. The settings
 * are held by reference and must outlive the dialog.
 */
#include "app/AudioSettingsComponent.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "log/Log.h"
#include "studio/transfer/DeviceEndpoint.h"

namespace
{
const juce::Colour errorColour(0xffe27d73);

// With no device open (a first start, or after Cancel) the selector shows an empty
// type or "none", with nothing playing. The dialog opens the default output of the
// current type, or of the first type that has one, as picking a type in the
// selector does; Cancel puts back "no device", Apply keeps it.
void openAnOutputWhenNoneIsOpen(juce::AudioDeviceManager& manager)
{
    if (manager.getCurrentAudioDevice() != nullptr)
        return;
    // The first type with outputs is taken, and the current type replaces it when it has outputs
    // too. With types A, B and C all offering outputs and C current, chosen goes from A to C; if C
    // has none, it stays A.
    juce::AudioIODeviceType* chosen = nullptr;
    for (auto* type : manager.getAvailableDeviceTypes()) // scanned by the manager
        if (!type->getDeviceNames(false).isEmpty() &&
            (chosen == nullptr || type->getTypeName() == manager.getCurrentAudioDeviceType()))
            chosen = type;
    if (chosen == nullptr)
        return;
    // The manager ignores a request for the type it already has, so this way serves only a real
    // change, where the manager fills in the default devices itself. For the current type the
    // output has to be named by hand below.
    if (chosen->getTypeName() != manager.getCurrentAudioDeviceType())
    {
        manager.setCurrentAudioDeviceType(chosen->getTypeName(), true);
        return;
    }
    auto setup = manager.getAudioDeviceSetup();
    const auto outputs = chosen->getDeviceNames(false);
    // The default index can be negative when the type knows no default; the first name is then
    // used, and there is one because chosen was picked for having outputs.
    setup.outputDeviceName = outputs[std::max(0, chosen->getDefaultDeviceIndex(false))];
    setup.useDefaultOutputChannels = true;
    manager.setAudioDeviceSetup(setup, true);
}

void showWarning(const std::string& text)
{
    logShownError("Audio settings", text);
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Audio settings",
                                           juce::String::fromUTF8(text.c_str()));
}
} // namespace

// The set-up is copied in the initialiser list, before the body may open an output. Taken any
// later, it would name that output and Cancel could not go back to "no device".
AudioSettingsComponent::AudioSettingsComponent(Settings& s)
    : settings(s), initialSetup(s.deviceManager->getAudioDeviceSetup()), addressLabel({}, "kovani address"),
      hintLabel({}, "Host name or IP address, with optional port."), cancelButton("Cancel"), applyButton("Apply")
{
    setOpaque(true);
    openAnOutputWhenNoneIsOpen(*settings.deviceManager);
    // No inputs, up to 32 outputs shown as stereo pairs, no MIDI rows, and the advanced options in
    // plain view.
    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent>(*settings.deviceManager, 0, 0, 0, 32, false,
                                                                          false, true, false);
    deviceSelector->setItemHeight(32);
    // The false leaves ownership with the unique_ptr; a viewport that owned the selector as well
    // would delete it a second time.
    selectorViewport.setViewedComponent(deviceSelector.get(), false);
    selectorViewport.setScrollBarsShown(true, false);

    for (auto* child : std::initializer_list<juce::Component*>{&selectorViewport, &cancelButton, &applyButton,
                                                               &addressLabel, &endpointEditor, &hintLabel, &errorLabel})
        addAndMakeVisible(child);

    endpointEditor.setComponentID("kovaniEndpoint");
    endpointEditor.setMultiLine(false, false);
    endpointEditor.setJustification(juce::Justification::centredLeft);
    endpointEditor.setIndents(7, 0);
    endpointEditor.setFont(addressLabel.getFont());
    endpointEditor.setTooltip("The kovani that receives kits sent from Studio.");
    endpointEditor.setText(settings.kovaniEndpoint, false);
    endpointEditor.onTextChange = [this]
    {
        errorLabel.setText({}, juce::dontSendNotification);
        endpointEditor.removeColour(juce::TextEditor::outlineColourId);
        endpointEditor.removeColour(juce::TextEditor::focusedOutlineColourId);
        // The editor does not repaint for a colour change, and typing repaints only
        // the text, so the outline would keep the error colour.
        endpointEditor.repaint();
    };

    hintLabel.setFont(11.0f);
    errorLabel.setComponentID("kovaniEndpointError");
    errorLabel.setColour(juce::Label::textColourId, errorColour);
    errorLabel.setFont(13.0f);

    cancelButton.setComponentID("cancelSettings");
    applyButton.setComponentID("applySettings");
    cancelButton.addListener(this);
    applyButton.addListener(this);
}

AudioSettingsComponent::~AudioSettingsComponent()
{
    cancelButton.removeListener(this);
    applyButton.removeListener(this);
}

// The component is declared opaque, so this must cover all of its bounds.
void AudioSettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff2b2e35));
}

// Space is cut from the bottom up and the selector gets the rest. At 600 by 380 the margins leave
// 568 by 348; buttons, address block and two gaps take 34 + 100 + 28, so the viewport is 186 high.
void AudioSettingsComponent::resized()
{
    auto area = getLocalBounds().reduced(16);
    auto buttons = area.removeFromBottom(34);
    applyButton.setBounds(buttons.removeFromRight(100));
    buttons.removeFromRight(10);
    cancelButton.setBounds(buttons.removeFromRight(100));
    area.removeFromBottom(14);

    auto address = area.removeFromBottom(100);
    auto row = address.removeFromTop(32);
    addressLabel.setBounds(row.removeFromLeft(132));
    endpointEditor.setBounds(row);
    address.removeFromTop(4);
    auto hint = address.removeFromTop(22);
    hint.removeFromLeft(132);
    hintLabel.setBounds(hint);
    errorLabel.setBounds(address);

    area.removeFromBottom(14);
    selectorViewport.setBounds(area);
    // The scroll bar's width is kept free even while no bar shows, and the height stays the one
    // the selector chose for its rows.
    deviceSelector->setBounds(0, 0, selectorViewport.getWidth() - selectorViewport.getScrollBarThickness(),
                              deviceSelector->getHeight());
}

void AudioSettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &cancelButton)
        cancel();
    else if (button == &applyButton)
    {
        applyAndSave();
    }
}

// Fills the fields without saving them. Channels are stored as a count, not as a selection:
// outputs 1 and 2 give 2, and so do outputs 3 and 4.
void AudioSettingsComponent::storeDeviceSetup(Settings& settings,
                                              const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    settings.audioDeviceOut = setup.outputDeviceName.toStdString();
    settings.audioDeviceIn = setup.inputDeviceName.toStdString();
    settings.sampleRate = setup.sampleRate;
    settings.bufferSize = setup.bufferSize;
    settings.outputChannels = setup.outputChannels.countNumberOfSetBits();
    settings.inputChannels = setup.inputChannels.countNumberOfSetBits();
}

void AudioSettingsComponent::restoreDeviceSetup()
{
    try
    {
        const auto error = settings.deviceManager->setAudioDeviceSetup(initialSetup, true);
        // The manager reports failure as text; throwing it skips the store below, so the settings
        // never take on a set-up that was refused.
        if (error.isNotEmpty())
            throw std::runtime_error(fmt::format("could not restore audio device setup: {}", error.toStdString()));
        storeDeviceSetup(settings, initialSetup);
    }
    catch (const std::exception& e)
    {
        showWarning(e.what());
    }
}

// The address is checked before any setting is touched, so a malformed one leaves everything as it
// was and the dialog open for correction.
void AudioSettingsComponent::applyAndSave()
{
    std::string endpoint;
    try
    {
        endpoint = kovani::studio::normalizeDeviceEndpoint(endpointEditor.getText().toStdString());
    }
    catch (const std::invalid_argument& e)
    {
        errorLabel.setText(e.what(), juce::dontSendNotification);
        // Both colours are needed: the editor draws the focused one while it has the focus, which
        // it is given here, and the plain one after losing it.
        endpointEditor.setColour(juce::TextEditor::outlineColourId, errorColour);
        endpointEditor.setColour(juce::TextEditor::focusedOutlineColourId, errorColour);
        endpointEditor.grabKeyboardFocus();
        return;
    }

    try
    {
        const auto previousEndpoint = settings.kovaniEndpoint;
        storeDeviceSetup(settings, settings.deviceManager->getAudioDeviceSetup());
        // Only Apply chooses "no device"; a set-up merely put back by Cancel forgets nothing.
        settings.noAudioDeviceChosen = settings.audioDeviceOut.empty() && settings.audioDeviceIn.empty();
        settings.kovaniEndpoint = endpoint;
        try
        {
            settings.save();
        }
        catch (...)
        {
            // Only the address goes back, since the device fields still describe what the manager
            // is using. Rethrowing skips closeDialog, so the dialog stays open behind the warning.
            settings.kovaniEndpoint = previousEndpoint;
            throw;
        }
        endpointEditor.setText(settings.kovaniEndpoint, false);
        closeDialog();
    }
    catch (const std::exception& e)
    {
        showWarning(e.what());
    }
}

void AudioSettingsComponent::cancel()
{
    restoreDeviceSetup();
    closeDialog();
}

// Does nothing outside a dialog window. Ending the modal state deletes the window from a later
// message, so the button handler that led here still returns into a live component.
void AudioSettingsComponent::closeDialog()
{
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(0);
}

namespace
{
// The dialog window of the framework's launch options, except that its close button
// and Escape leave as Cancel does: the device in use is always the one stored.
class AudioSettingsWindow : public juce::DialogWindow
{
public:
    explicit AudioSettingsWindow(AudioSettingsComponent* content)
        : juce::DialogWindow("Audio Settings", juce::Colours::lightgrey, true, true)
    {
        // The window takes ownership and fits itself to the content, which therefore needs its
        // size beforehand; centring in turn relies on the resulting window size.
        setContentOwned(content, true);
        centreAroundComponent(nullptr, getWidth(), getHeight());
        setResizable(false, false);
        setUsingNativeTitleBar(true);
    }

    void closeButtonPressed() override
    {
        if (auto* content = dynamic_cast<AudioSettingsComponent*>(getContentComponent()))
            content->cancel();
        else
            exitModalState(0);
    }

    // Replaces the base behaviour, which merely hides the window and would skip cancel.
    bool escapeKeyPressed() override
    {
        closeButtonPressed();
        return true;
    }
};
} // namespace

// The returned pointer is valid only until the dialog closes.
juce::DialogWindow* AudioSettingsComponent::showDialog(Settings& settings)
{
    auto* content = new AudioSettingsComponent(settings);
    content->setSize(600, 380);
    auto* dialog = new AudioSettingsWindow(content);
    // As the framework's launchAsync: modal without blocking, deleted when it closes.
    dialog->enterModalState(true, nullptr, true);
    return dialog;
}
