#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "style/MyLookAndFeel.h"

namespace kovani::studio
{
// The content of the "Save Kit" and "Save Kit As" dialogs: a kit name, the folder
// to create the kit folder in, a status line that says what will be created or why
// the name cannot be used, and Cancel and Save. It only collects the name and the
// folder for its owner; it never touches files.
class KitSavePanel : public juce::Component
{
public:
    KitSavePanel(const juce::String& defaultName, const juce::File& startFolder);
    ~KitSavePanel() override;

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    void browse();
    void updateStatus();
    void confirm();

    std::function<void(juce::String, juce::File)> onConfirm;
    std::function<void()> onCancel;

    MyLookAndFeel lookAndFeel;
    juce::File parentFolder;
    juce::Label nameCaption;
    juce::Label folderCaption;
    juce::Label statusLabel;
    juce::TextEditor nameEditor;
    juce::TextEditor folderEditor;
    juce::TextButton browseButton;
    juce::TextButton cancelButton;
    juce::TextButton confirmButton;
    std::unique_ptr<juce::FileChooser> chooser;
    bool choosingFolder = false;

private:
    void cancel();
    void showFolder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KitSavePanel)
};
} // namespace kovani::studio
