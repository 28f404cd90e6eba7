#pragma once

#include <memory>

#include <juce_audio_utils/juce_audio_utils.h>

#include "app/Settings.h"

// The "Audio Settings" dialog's content: the device selector over the shared
// device manager and the device's network address. Apply stores both; Cancel
// puts back the set-up of the moment the dialog opened, and so does closing the
// dialog with its close button or Escape: what plays is always what is stored.
class AudioSettingsComponent : public juce::Component, public juce::Button::Listener, private juce::ComponentListener
{
public:
    explicit AudioSettingsComponent(Settings& settings);
    ~AudioSettingsComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    void restoreDeviceSetup();
    // Cancel: the opening set-up back in use, then the dialog closes.
    void cancel();
    void applyAndSave();
    static void storeDeviceSetup(Settings& settings, const juce::AudioDeviceManager::AudioDeviceSetup& setup);

    // Opens the dialog over the given settings; it deletes itself when closed.
    static juce::DialogWindow* showDialog(Settings& settings);

private:
    void closeDialog();

    Settings& settings;
    juce::AudioDeviceManager::AudioDeviceSetup initialSetup;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;
    // The selector sizes itself to its rows, which can be taller than its place.
    juce::Viewport selectorViewport;
    juce::Label addressLabel;
    juce::TextEditor endpointEditor;
    juce::Label hintLabel;
    juce::Label errorLabel;
    juce::TextButton cancelButton;
    juce::TextButton applyButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioSettingsComponent)
};
