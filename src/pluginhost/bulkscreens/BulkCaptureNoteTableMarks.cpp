/*
 * Shows validation results and pad colours on the components of the sound table.
 * refreshValidation() validates the whole list, sorts the messages by column and marks each
 * affected control through a component property, with the message as its tooltip. styleNameLabel
 * reads that property back to choose the outline, so the mark has to be set first. Group headers
 * gather the messages of their rows.
 */
#include "pluginhost/bulkscreens/BulkCaptureNoteTable.h"

#include "style/MyLookAndFeel.h"
#include "style/StudioPalette.h"

#include <algorithm>

namespace kovani::pluginhost
{
namespace
{
const juce::String enabledTip{"Include this sound in the bulk capture."};
const juce::String articulationTip{"Kovani trigger for this sound. Leave Unmapped to assign it later in the kit."};
const juce::String controllerTip{"Open the CC slider. Each change auditions this row's MIDI note."};
const juce::String groupedNameTip{"Captured sound name within this shared mapping's pad."};
const juce::String rowNameTip{"Pad name; rows with the same instrument name become articulations in one pad."};
const juce::String toggleTip{"Expand or collapse this shared mapping"};

// A property that was never set reads as a void value, which converts to false, so unmarked is the
// default.
bool isMarked(const juce::Component& component)
{
    return static_cast<bool>(component.getProperties()[MyLookAndFeel::validationErrorProperty]);
}

int kindOf(const BulkInstrumentIssue& issue)
{
    return static_cast<int>(issue.column);
}

bool namesRowOf(const BulkInstrumentIssue& issue, const std::vector<std::size_t>& rowIndices)
{
    // The sign is tested before the cast, because -1 would turn into a huge unsigned index. Issues
    // for the whole table therefore belong to no group.
    return issue.row >= 0 &&
           std::find(rowIndices.begin(), rowIndices.end(), static_cast<std::size_t>(issue.row)) != rowIndices.end();
}
} // namespace

void setValidationError(juce::Component& component, bool invalid)
{
    // Clearing removes the property instead of storing false.
    if (invalid)
        component.getProperties().set(MyLookAndFeel::validationErrorProperty, true);
    else
        component.getProperties().remove(MyLookAndFeel::validationErrorProperty);
    component.repaint();
}

void styleNameLabel(juce::Component& owner, juce::Label& label)
{
    // The label takes over the text editor colours of its owner, so it looks like an edit field
    // even while closed. These are fixed copies, which is why the owners call this again when
    // their look or colours change.
    const auto background = owner.findColour(juce::TextEditor::backgroundColourId);
    const auto text = owner.findColour(juce::TextEditor::textColourId);
    const auto outline =
        isMarked(label) ? StudioPalette::errorText : owner.findColour(juce::TextEditor::outlineColourId);
    label.setColour(juce::Label::backgroundColourId, background);
    label.setColour(juce::Label::backgroundWhenEditingColourId, background);
    label.setColour(juce::Label::textColourId, text);
    label.setColour(juce::Label::textWhenEditingColourId, text);
    label.setColour(juce::Label::outlineColourId, outline);
    label.setColour(juce::Label::outlineWhenEditingColourId, outline);
    // An editor that is already open has its own colours and would keep the old outline until it
    // was reopened.
    if (auto* editor = label.getCurrentTextEditor())
    {
        editor->setColour(juce::TextEditor::outlineColourId, outline);
        editor->setColour(juce::TextEditor::focusedOutlineColourId, outline);
    }
}

void BulkCaptureNoteTable::refreshValidation()
{
    const auto issues = validateBulkCaptureInstruments(instruments);
    const bool anyEnabled =
        std::any_of(instruments.begin(), instruments.end(), [](const auto& sound) { return sound.enabled; });
    // The toggle shows on as soon as one sound is enabled. No notification is sent, so refreshing
    // does not act like a click.
    enableAllToggle->setToggleState(anyEnabled, juce::dontSendNotification);
    enableAllToggle->setEnabled(editingEnabled && !instruments.empty());
    setValidationError(*enableAllToggle,
                       std::any_of(issues.begin(), issues.end(), [](const auto& issue) { return kindOf(issue) == 0; }));
    emptyLabel.setColour(juce::Label::textColourId, StudioPalette::errorText);

    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        // One message per column number for this row. An issue with row -1 applies to every row,
        // and a later issue in the same column replaces an earlier one. For example, row 2 with
        // column 3 marks the CC button of the third row.
        std::array<juce::String, 6> byKind;
        for (const auto& issue : issues)
            if (issue.row == -1 || issue.row == static_cast<int>(i))
                byKind[static_cast<std::size_t>(std::clamp(kindOf(issue), 0, 5))] = issue.message;
        auto& row = *rows[i];
        const auto& nothingEnabled = byKind[0];
        const auto& name = byKind[1];
        const auto& controller = byKind[3];
        const auto& articulation = byKind[4];
        setValidationError(row.enabledToggle, nothingEnabled.isNotEmpty());
        row.enabledToggle.setTooltip(nothingEnabled.isNotEmpty() ? nothingEnabled : enabledTip);
        setValidationError(row.nameLabel, name.isNotEmpty());
        setValidationError(row.articulationChooser, articulation.isNotEmpty());
        row.articulationChooser.setTooltip(articulation.isNotEmpty() ? articulation : articulationTip);
        auto& controllerButton = row.controllerControl.getValueButton();
        setValidationError(controllerButton, controller.isNotEmpty());
        controllerButton.setTooltip(controller.isNotEmpty() ? controller : controllerTip);
        row.nameLabel.setTooltip(name.isNotEmpty() ? name : (row.inGroup ? groupedNameTip : rowNameTip));
        // Has to follow setValidationError for the label, as the outline depends on the mark.
        styleNameLabel(row, row.nameLabel);
    }

    for (auto& group : groups)
    {
        juce::StringArray messages;
        bool padNameIssue = false;
        bool articulationIssue = false;
        for (const auto& issue : issues)
        {
            if (!namesRowOf(issue, group->rowIndices))
                continue;
            // Rows of one mapping often raise the same message, which is listed once. Columns 5
            // and 4 also mark the name and the articulation; other columns show only in the
            // tooltip and the caption colour.
            messages.addIfNotAlreadyThere(issue.message);
            padNameIssue = padNameIssue || kindOf(issue) == 5;
            articulationIssue = articulationIssue || kindOf(issue) == 4;
        }
        group->hasIssues = !messages.isEmpty();
        setValidationError(group->nameLabel, padNameIssue);
        styleNameLabel(*group, group->nameLabel);
        setValidationError(group->articulationChooser, articulationIssue);
        const auto tip = messages.joinIntoString("\n");
        group->setTooltip(tip);
        // The toggle covers part of the header, so it repeats the messages and returns to its
        // usual tip once there are none.
        group->toggle.setTooltip(group->hasIssues ? tip : toggleTip);
        group->repaint();
    }
}

void BulkCaptureNoteTable::assignPadColours()
{
    // The namespace is needed: inside the class, the plain name would find this member function
    // instead of the free one.
    pluginhost::assignPadColours(padColours, instruments);
    for (auto& row : rows)
        row->repaint();
    content.repaint();
}
} // namespace kovani::pluginhost
