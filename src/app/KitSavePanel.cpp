/*
 * Runs the form that collects a kit name and a parent folder and hands both to the owner through
 * onConfirm, or reports a dismissal through onCancel. Each edit of the name and each folder choice
 * leads to one validation, which sets the status text and enables or disables Save. Buttons,
 * editor keys and panel keys all end in the same confirm and cancel methods. While the folder
 * browser is open, choosingFolder blocks confirming, cancelling and a second browser.
 */
#include "app/KitSavePanel.h"

#include "kitdocument/KitNameRules.h"
#include "style/StudioPalette.h"

namespace kovani::studio
{
namespace
{
// The name doubles as the accessible title, so a screen reader can announce "Save kit" where the
// button shows only "Save". Focus orders run on from the name field's 1: browse 2, cancel 3, save
// 4.
void styleButton(juce::TextButton& button, const juce::String& text, const juce::String& name,
                 const juce::String& componentId, int focusOrder)
{
    button.setButtonText(text);
    button.setName(name);
    button.setTitle(name);
    button.setComponentID(componentId);
    button.setExplicitFocusOrder(focusOrder);
}

bool withoutModifiers(const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    return !modifiers.isShiftDown() && !modifiers.isCtrlDown() && !modifiers.isAltDown() && !modifiers.isCommandDown();
}
} // namespace

KitSavePanel::KitSavePanel(const juce::String& defaultName, const juce::File& startFolder) : parentFolder(startFolder)
{
    setName("Save Kit");
    setTitle("Save Kit");
    setComponentID("kit-save-panel");
    // The children inherit this look through the panel, which must let go of it before the member
    // is destroyed; the destructor does so.
    setLookAndFeel(&lookAndFeel);
    setWantsKeyboardFocus(true);

    for (auto* child :
         std::initializer_list<juce::Component*>{&nameCaption, &nameEditor, &folderCaption, &folderEditor,
                                                 &browseButton, &statusLabel, &cancelButton, &confirmButton})
        addAndMakeVisible(child);

    MyLookAndFeel::styleLabel(nameCaption, "KIT NAME");
    MyLookAndFeel::styleLabel(folderCaption, "SAVE IN");
    MyLookAndFeel::styleTextEditor(nameEditor, "Kit name", "kit-save-name");
    MyLookAndFeel::styleTextEditor(folderEditor, "Parent folder", "kit-save-parent-folder");

    // The folder field only displays parentFolder. Typing is shut out so that the text cannot
    // differ from the folder handed to the owner, which changes through browse() alone.
    folderEditor.setReadOnly(true);
    folderEditor.setCaretVisible(false);
    folderEditor.setWantsKeyboardFocus(false);
    showFolder();

    nameEditor.setText(defaultName, juce::dontSendNotification);
    nameEditor.selectAll();
    nameEditor.setExplicitFocusOrder(1);

    // A focused text editor handles Return and Escape itself, so they would not reach the panel's
    // keyPressed; these callbacks lead them to the same methods.
    nameEditor.onTextChange = [this] { updateStatus(); };
    nameEditor.onReturnKey = [this] { confirm(); };
    nameEditor.onEscapeKey = [this] { cancel(); };
    folderEditor.onEscapeKey = [this] { cancel(); };

    styleButton(browseButton, "Browse...", "Choose parent folder", "kit-save-browse", 2);
    styleButton(cancelButton, "Cancel", "Cancel saving kit", "kit-save-cancel", 3);
    styleButton(confirmButton, "Save", "Save kit", "kit-save-confirm", 4);
    confirmButton.getProperties().set(MyLookAndFeel::primaryActionProperty, true);
    browseButton.onClick = [this] { browse(); };
    cancelButton.onClick = [this] { cancel(); };
    confirmButton.onClick = [this] { confirm(); };

    statusLabel.setComponentID("kit-save-status");
    statusLabel.setFont(MyLookAndFeel::appFont(13.0f));
    statusLabel.setBorderSize({0, 0, 0, 0});
    statusLabel.setJustificationType(juce::Justification::topLeft);
    statusLabel.setMinimumHorizontalScale(1.0f);
    statusLabel.setInterceptsMouseClicks(false, false);

    setSize(600, 230);
    // The default name was set without a notification, so its verdict has to be worked out here,
    // or Save would start enabled even for an unusable name.
    updateStatus();
}

KitSavePanel::~KitSavePanel()
{
    // The browser goes first, while the panel is still whole. The look and feel is then detached,
    // because the Component base outlives the lookAndFeel member and must not keep a pointer to
    // it.
    chooser.reset();
    setLookAndFeel(nullptr);
}

void KitSavePanel::showFolder()
{
    folderEditor.setText(parentFolder.getFullPathName(), juce::dontSendNotification);
    folderEditor.setTooltip(parentFolder.getFullPathName());
}

void KitSavePanel::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::windowBackground);
}

// Handles Return and Escape when no child has used them. Both count as handled even if confirm()
// then declines the name; with a modifier held, or while a folder is being chosen, the key is
// passed on.
bool KitSavePanel::keyPressed(const juce::KeyPress& key)
{
    if (choosingFolder)
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey && withoutModifiers(key))
    {
        confirm();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey && withoutModifiers(key))
    {
        cancel();
        return true;
    }
    return false;
}

void KitSavePanel::resized()
{
    // The floor of 144 is the left column of 120 plus the right margin of 24, so w - 144 cannot go
    // negative. At the usual width of 600 the name field is 456 wide; in the row below, browse
    // takes 84 and the gap 8, which leaves 364 for the folder.
    const int w = std::max(getWidth(), 144);
    nameCaption.setBounds(24, 24, 84, 32);
    nameEditor.setBounds(120, 24, w - 144, 32);

    folderCaption.setBounds(24, 72, 84, 32);
    juce::Rectangle<int> strip(120, 72, w - 144, 32);
    browseButton.setBounds(strip.removeFromRight(std::min(strip.getWidth(), 84)));
    strip.removeFromRight(std::min(strip.getWidth(), 8));
    folderEditor.setBounds(strip);

    statusLabel.setBounds(120, 116, w - 144, 48);

    const auto inner = getLocalBounds().reduced(24); // never below zero
    // The button row is the lowest 32 pixels inside the margin: 174 to 206 at a height of 230. In
    // a shorter panel its top stops at the margin and the row shrinks.
    auto bottom = inner.withTop(std::max(inner.getY(), inner.getBottom() - 32));
    confirmButton.setBounds(bottom.removeFromRight(std::min(bottom.getWidth(), 84)));
    bottom.removeFromRight(std::min(bottom.getWidth(), 8));
    cancelButton.setBounds(bottom.removeFromRight(std::min(bottom.getWidth(), 84)));
}

void KitSavePanel::updateStatus()
{
    const auto name = nameEditor.getText();
    // The verdict depends on the folder as well as the name, so this must run again whenever
    // either of them or choosingFolder changes.
    const auto result = validateKitName(name, parentFolder);
    confirmButton.setEnabled(result.wasOk() && !choosingFolder);
    statusLabel.setColour(juce::Label::textColourId,
                          result.wasOk() ? StudioPalette::textMuted : StudioPalette::errorText);
    // For the name "Drums" this reads "Creates Drums/Drums.k-studio-kit": a folder of that name
    // with the kit file inside.
    const auto text = result.wasOk() ? "Creates " + name + "/" + name + ".k-studio-kit" : result.getErrorMessage();
    statusLabel.setText(text, juce::dontSendNotification);
    statusLabel.setTooltip(text);
}

void KitSavePanel::confirm()
{
    if (choosingFolder)
        return;
    // The name is judged afresh at the moment of confirming, and the button's state then serves as
    // the gate for Return as well as for clicks.
    updateStatus();
    if (confirmButton.isEnabled() && onConfirm)
        onConfirm(nameEditor.getText(), parentFolder);
}

void KitSavePanel::cancel()
{
    if (!choosingFolder && onCancel)
        onCancel();
}

void KitSavePanel::browse()
{
    if (choosingFolder)
        return;
    // Set before updateStatus(), which reads it to disable Save while the browser is open.
    choosingFolder = true;
    browseButton.setEnabled(false);
    updateStatus();

    // The framework's own browser, like every chooser of the document commands. It
    // gets no parent: the framework would draw it inside the panel, not as a window.
    chooser = std::make_unique<juce::FileChooser>("Choose a folder for the kit", parentFolder, juce::String(), false);
    // The chooser is a member because it must outlive this call; the answer comes later, when the
    // panel may already be gone.
    juce::Component::SafePointer<KitSavePanel> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [self](const juce::FileChooser& finished)
                         {
                             if (self == nullptr)
                                 return;
                             const auto chosen = finished.getResult();
                             // A cancelled browser returns an empty file, and the folder chosen
                             // before then stays.
                             if (chosen != juce::File() && chosen.isDirectory())
                             {
                                 self->parentFolder = chosen;
                                 self->showFolder();
                             }
                             // Cleared on cancel too, and ahead of updateStatus(), which would
                             // otherwise leave Save disabled.
                             self->choosingFolder = false;
                             self->browseButton.setEnabled(true);
                             self->updateStatus();
                         });
}
} // namespace kovani::studio
