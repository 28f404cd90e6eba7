/*
 * Shows the keyboard commands and mouse gestures as a two-column list in a dialog of its own. The
 * constructor fills rows once, and the list box reads them back through getNumRows and
 * paintListBoxItem. The kind of a row lies in its texts: with a key it is a command, without one a
 * section heading, and with both texts empty a spacer.
 */
#include "app/ShortcutsComponent.h"

#include "style/StyleDrawing.h"
#include "app/MainComponent.h"
#include "workspace/WaveformKeys.h"

ShortcutsComponent::ShortcutsComponent()
{
    rows.emplace_back("File", juce::String());
    // The labels and keys come from the command table itself, so a changed File command shows here
    // without an edit. A command whose key formats to nothing would be drawn as a heading.
    for (const auto& command : MainComponent::fileCommands)
        rows.emplace_back(command.label, formatShortcutKey(command));
    rows.emplace_back(juce::String(), juce::String());

    // Where ctrl is the command key, ctrl-N belongs to the File menu and the cut steps
    // have keys of their own.
    const std::pair<juce::String, juce::String> fixedRows[] = {
        {"Waveform view", ""},
        {"Move waveform window", "Scroll"},
        {"Zoom horizontally around cursor", "Control + Scroll"},
        {"Zoom vertically", "Alt + Scroll"},
        {"Zoom vertically in", "Shift + Up"},
        {"Zoom vertically out", "Shift + Down"},
        {"", ""},
        {"Audio hit detection", ""},
        {"Show detected hit lines", "S"},
        {"Go to next detected hit", "N"},
        {"Go to previous detected hit", "P"},
        {"", ""},
        {"Cuts", ""},
        {"Select cut under cursor", "Click"},
        {"Create cut", "Right click"},
        {"Delete cut", "Control + Click"},
        {"Go to next cut", waveformkeys::nextMarkerKeyName()},
        {"Go to previous cut", waveformkeys::previousMarkerKeyName()},
        {"Enable/disable selected cut", "Backspace"},
        {"Play selected cut", "Space"},
        {"", ""},
        {"Round robin", ""},
        {"Move selected cut to next RR group", "+"},
        {"Move selected cut to previous RR group", "-"},
    };
    for (const auto& [action, key] : fixedRows)
        rows.emplace_back(action, key);

    // The rows are complete before the list box can ask for them.
    listBox.setModel(this);
    addAndMakeVisible(listBox);
}

ShortcutsComponent::~ShortcutsComponent()
{
    // rows is declared after listBox and so is destroyed first; without a model the list box
    // cannot call back for it.
    listBox.setModel(nullptr);
}

void ShortcutsComponent::resized()
{
    listBox.setBounds(getLocalBounds().reduced(10));
}

int ShortcutsComponent::getNumRows()
{
    return static_cast<int>(rows.size());
}

void ShortcutsComponent::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // JUCE may ask for rows past the end to fill the visible area.
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;
    if (rowIsSelected)
        g.fillAll(juce::Colour(0xFF222730));

    const auto& [action, key] = rows[static_cast<std::size_t>(rowNumber)];
    juce::Font font;
    if (key.isNotEmpty())
    {
        font.setHeight(16.0f);
        g.setFont(font);
        g.setColour(juce::Colour(0xFFE3E7ED));
        // At a width of 600 the action runs from 10 to 400 and the key from 400 to 590, which
        // leaves 10 pixels free at each side.
        g.drawText(action, 10, 0, 2 * width / 3 - 10, height, juce::Justification::centredLeft, true);
        g.setColour(juce::Colour(0xFFC9CDD4));
        g.drawText(key, 2 * width / 3, 0, width / 3 - 10, height, juce::Justification::centredRight, true);
        return;
    }

    font.setHeight(11.0f);
    font.setExtraKerningFactor(0.08f);
    g.setFont(font);
    g.setColour(juce::Colour(0xFFC9CDD4));
    g.drawText(kovani::style::upperCase(action), 0, 0, width, height, juce::Justification::centred, true);
}

juce::DialogWindow* ShortcutsComponent::showWindow()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "kovani Studio Keyboard Shortcuts";
    // The window owns the component and deletes it with itself, so callers must not use the
    // returned pointer after closing.
    options.content.setOwned(new ShortcutsComponent());
    options.content->setSize(620, 460);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;
    return options.launchAsync();
}
