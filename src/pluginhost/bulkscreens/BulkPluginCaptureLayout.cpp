// The kit capture screen's layout, painting and column dividers.
#include "pluginhost/bulkscreens/BulkCaptureLayout.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "style/StudioPalette.h"

#include <cmath>

namespace kovani::pluginhost
{
namespace
{
// A vertical budget: each take is bounded by what is left, so nothing goes negative.
struct Budget
{
    int left;

    // Gives what is asked or, when less remains, all that remains: with 10 left, take(32) returns
    // 10 and later calls return 0. The remainder must not start negative, as std::clamp needs its
    // lower bound to be no greater than its upper one.
    int take(int amount)
    {
        const int taken = std::clamp(amount, 0, left);
        left -= taken;
        return taken;
    }
};

// layoutSettingsRows measures the captions with this font, so the spacing must match that of the
// captions as shown or the columns come out wrong.
juce::Font kernedCaptionFont()
{
    auto font = capturetable::captionFont();
    font.setExtraKerningFactor(0.08f);
    return font;
}

} // namespace

// A table's fixed columns give way down to their minimums before it scrolls sideways.
int BulkPluginCaptureComponent::noteTableMinimumWidth() const
{
    // Many rows bring up the vertical scroll bar, which must not push the columns into a sideways one.
    return noteTable.columns.narrowestTotalWidth() + noteTable.viewport->getScrollBarThickness();
}

int BulkPluginCaptureComponent::outputMappingMinimumWidth() const
{
    // Many buses bring up the vertical scroll bar, which must not push the columns into a sideways one.
    return outputMapping.narrowestWidth();
}

// The 24 is two side margins of 12 and the other 12 is the divider, so tables that need 400 and
// 300 give 736.
int BulkPluginCaptureComponent::narrowestWidth() const
{
    // The margins, the divider and both tables at their narrowest, as layoutTables places them.
    return 24 + 12 + noteTableMinimumWidth() + outputMappingMinimumWidth();
}

void BulkPluginCaptureComponent::reportNarrowestWidth()
{
    const int narrowest = narrowestWidth();
    if (narrowest == reportedNarrowestWidth)
        return;
    // Stored before the callback runs. Should the callback resize this screen, resized comes back
    // here, finds the same width and stops instead of calling again.
    reportedNarrowestWidth = narrowest;
    if (onNarrowestWidthChanged)
        onNarrowestWidthChanged();
}

// Works down from the title to the tables' top edge, then up from the bottom margin to their lower
// edge, and gives the tables what lies between. Every height comes from one budget, so the upper
// rows are served first when the window is short.
void BulkPluginCaptureComponent::resized()
{
    reportNarrowestWidth();
    const int width = getWidth();
    const int height = getHeight();
    const int contentWidth = std::max(width - 24, 0);
    capturetable::layoutTitleRow(width, std::min(height, 40), backButton, titleLabel, countsCaption);

    // The 24 is the top and bottom margins of 12 each.
    Budget budget{std::max(height - 24, 0)};
    // With enough height this puts the preset row at 44, just below the title row, which ends at
    // 40 at most.
    int top = 12 + budget.take(32);
    layoutPresetRow(top, contentWidth);
    top += budget.take(28);
    top += budget.take(8);
    const int firstRowY = top;
    // The settings rows place themselves and return their lower edge, and the height they used is
    // then charged to the budget. That is 68 when the toggle and mode chooser fit on the first
    // row: 30, a gap of 8 and 30.
    top = firstRowY + budget.take(layoutSettingsRows(firstRowY, contentWidth) - firstRowY);
    top += budget.take(14);
    separatorTop = {12, top, contentWidth, budget.take(1)};
    top += separatorTop.getHeight() + budget.take(12);
    if (discoveryPanel.isVisible())
    {
        const int panelHeight = budget.take(bulklayout::discoveryPanelHeight(contentWidth));
        discoveryPanel.setBounds(12, top, contentWidth, panelHeight);
        top += panelHeight + budget.take(12);
    }

    // From here the bottom edge moves up by each height taken, so the items are placed in reverse:
    // status, hint, buttons, progress bar, separator.
    int bottom = height - 12;
    const int statusHeight = budget.take(capturetable::wrappedLabelHeight(statusLabel, contentWidth, 42));
    bottom -= statusHeight;
    statusLabel.setBounds(12, bottom, contentWidth, statusHeight);
    // An empty hint takes no height, which leaves that space to the tables.
    const int hintHeight =
        hintLabel.getText().isEmpty() ? 0 : budget.take(capturetable::wrappedLabelHeight(hintLabel, contentWidth, 30));
    bottom -= hintHeight;
    hintLabel.setBounds(12, bottom, contentWidth, hintHeight);

    // 304 is the start button's 172, a gap of 8 and the cancel button's 124, so the start button
    // keeps its width when cancel appears.
    const int buttonBudget = std::min(cancelButton.isVisible() ? 304 : 172, contentWidth);
    const int viewportWidth = std::max(contentWidth - buttonBudget - 12, 0);
    const int scrollBar = actionViewport.getScrollBarThickness();
    // The action row needs 650, so a narrower viewport scrolls and the row grows by the scroll
    // bar's thickness. Without the cancel button, a content width of 833 leaves 649 and needs the
    // bar, while 834 leaves 650 and does not.
    const int rowHeight = budget.take(contentWidth - buttonBudget - 12 <= 649 ? 30 + scrollBar : 30);
    bottom -= rowHeight;
    // The start and cancel buttons stay 30 high even when the row is taller for the scroll bar.
    const int buttonHeight = std::min(30, rowHeight);
    int right = 12 + contentWidth;
    if (cancelButton.isVisible())
    {
        cancelButton.setBounds(right - 124, bottom, 124, buttonHeight);
        right -= 124 + 8;
    }
    const int startWidth = cancelButton.isVisible() ? std::max(buttonBudget - 124 - 8, 0) : buttonBudget;
    startButton.setBounds(right - startWidth, bottom, startWidth, buttonHeight);
    actionViewport.setBounds(12, bottom, viewportWidth, rowHeight);
    layoutActionRow(viewportWidth);

    bottom -= budget.take(12);
    if (progressBar.isVisible())
    {
        const int barHeight = budget.take(22);
        bottom -= barHeight;
        progressBar.setBounds(12, bottom, contentWidth, barHeight);
        bottom -= budget.take(12);
    }
    const int lineHeight = budget.take(1);
    bottom -= lineHeight;
    separatorBottom = {12, bottom, contentWidth, lineHeight};
    bottom -= budget.take(14);

    layoutTables({12, top, contentWidth, std::max(bottom - top, 0)});
    // The separators and caption backgrounds are drawn by this component's own paint, so moving
    // the children alone would leave them at their old places.
    repaint();
}

// Places the buttons from the right edge leftwards and gives the chooser the rest. At a content
// width of 600 the buttons run from 240 to 612, and the chooser gets 220 with a gap of 8 before
// them.
void BulkPluginCaptureComponent::layoutPresetRow(int y, int contentWidth)
{
    int x = 12 + contentWidth;
    const auto place = [&](juce::Component& component, int componentWidth, int gap)
    {
        x -= gap;
        // Limited to the space right of the margin, so in a narrow window the buttons placed last
        // shrink first, down to nothing.
        const int w = std::clamp(componentWidth, 0, std::max(x - 12, 0));
        x -= w;
        component.setBounds(x, y, w, 28);
    };
    place(deletePresetButton, 72, 0);
    place(saveAsPresetButton, 100, 5);
    place(savePresetButton, 60, 5);
    place(loadPresetButton, 60, 5);
    place(newPresetButton, 60, 5);
    presetChooser.setBounds(12, y, std::max(x - 8 - 12, 0), 28);
}

// Needs layoutPresetRow to have run, because the mode chooser lines up with the preset chooser's
// right edge. Returns the lower edge of the last row, which resized uses to work out the height
// taken.
int BulkPluginCaptureComponent::layoutSettingsRows(int y, int contentWidth)
{
    int widthLeft = contentWidth;
    const auto take = [&widthLeft](int amount)
    {
        const int taken = std::clamp(amount, 0, widthLeft);
        widthLeft -= taken;
        return taken;
    };
    const auto captionFont = kernedCaptionFont();
    int x = 12;
    const int c1 = take(140);
    passesCaption.setBounds(x, y, c1, 30);
    x += c1;
    const int s1 = take(90);
    passesSlider.setBounds(x, y, s1, 30);
    x += s1 + take(12);
    // Adjusts the first caption's 140 by the difference between the two texts, so both captions
    // have the same room to spare. A text 20 narrower gets a column of 120.
    const int c2 =
        take(140 + static_cast<int>(std::lround(capturetable::textWidth(captionFont, "Max round robins") -
                                                capturetable::textWidth(captionFont, "Passes per velocity"))));
    roundRobinsCaption.setBounds(x, y, c2, 30);
    x += c2;
    const int s2 = take(90);
    roundRobinsSlider.setBounds(x, y, s2, 30);
    x += s2 + take(12);

    const int toggleWidth =
        static_cast<int>(
            std::ceil(capturetable::textWidth(capturetable::valueFont(), removeDuplicatesToggle.getButtonText()))) +
        30;
    const auto comboFont = getLookAndFeel().getComboBoxFont(processingModeChooser);
    // Sized for the text now chosen plus room for the rest of the box, up to a limit of 250.
    const int chooserWidth = std::min(
        static_cast<int>(std::ceil(capturetable::textWidth(comboFont, processingModeChooser.getText()))) + 37, 250);
    const int edge = presetChooser.getRight();
    int rowY = y;
    // The toggle and chooser share the first row only if both fit with their gap of 8. Otherwise
    // they move 34 down and start again at the left margin.
    if (edge - x < toggleWidth + chooserWidth + 8)
    {
        rowY += 30 + 4;
        x = 12;
    }
    removeDuplicatesToggle.setBounds(x, rowY, toggleWidth, 30);
    x += toggleWidth + 8;
    // Even on that row the chooser may not fit beside the toggle. It then drops another 34 and
    // starts at the left margin.
    if (edge - x < chooserWidth)
    {
        rowY += 30 + 4;
        processingModeChooser.setBounds(12, rowY, chooserWidth, 30);
    }
    else
        processingModeChooser.setBounds(edge - chooserWidth, rowY, chooserWidth, 30);

    // Starts below the lowest row used above, and its captions and sliders take the columns of the
    // first row.
    const int secondY = rowY + 30 + 8;
    controllerCaption.setBounds(passesCaption.getX(), secondY, passesCaption.getWidth(), 30);
    controllerSlider.setBounds(passesSlider.getX(), secondY, passesSlider.getWidth(), 30);
    stepsCaption.setBounds(roundRobinsCaption.getX(), secondY, roundRobinsCaption.getWidth(), 30);
    stepsSlider.setBounds(roundRobinsSlider.getX(), secondY, roundRobinsSlider.getWidth(), 30);
    return secondY + 30;
}

// The panel never gets narrower than 650, which is just what the items and gaps add up to: 142,
// 12, 120, 8, 180, 8 and 180. The viewport scrolls it when there is less room.
int BulkPluginCaptureComponent::layoutActionRow(int viewportWidth)
{
    actionPanel.setSize(std::max(viewportWidth, 650), 30);
    int x = 0;
    const auto place = [&](juce::Component* component, int componentWidth, int gap)
    {
        x += gap;
        // Without the table's actions their space is still kept, so the other items don't move.
        if (component != nullptr)
            component->setBounds(x, 0, componentWidth, 30);
        x += componentWidth;
    };
    place(noteTableActions, 142, 0);
    place(&showPluginButton, 120, 12);
    place(&pluginViewChooser, 180, 8);
    place(&detectButton, 180, 8);
    return x;
}

void BulkPluginCaptureComponent::layoutTables(juce::Rectangle<int> area)
{
    // Kept for the divider drags, which measure the pointer against this area.
    tablesArea = area;
    outputsDivider.setVisible(editorInPanel);
    const int y = area.getY();
    const int h = area.getHeight();
    const auto placeColumn = [y, h](juce::Component& caption, juce::Component& body, int x, int columnWidth)
    {
        const int captionHeight = std::min(28, h);
        caption.setBounds(x, y, columnWidth, captionHeight);
        body.setBounds(x, y + captionHeight, columnWidth, h - captionHeight);
    };
    const int cw = area.getWidth();
    if (!editorInPanel)
    {
        // Emptied so the editor column and its divider keep no bounds from an earlier three-column
        // layout.
        embeddedEditor.setBounds({});
        editorCaption.setBounds({});
        outputsDivider.setBounds({});
        // The stored fraction counts only once the user has dragged the divider; until then the
        // width is worked out without one.
        const int notes = bulklayout::twoColumnNotesWidth(cw, notesWidthSetByUser ? notesWidthFraction : std::nullopt,
                                                          noteTableMinimumWidth(), outputMappingMinimumWidth());
        placeColumn(notesCaption, noteTable, 12, notes);
        const int dividerWidth = std::min(12, std::max(cw - notes, 0));
        notesDivider.setBounds(12 + notes, y, dividerWidth, h);
        const int outputsX = 12 + notes + dividerWidth;
        // The last column takes whatever remains, so rounding in the other widths leaves no gap at
        // the right edge.
        placeColumn(outputsCaption, outputMapping, outputsX, std::max(12 + cw - outputsX, 0));
        return;
    }
    const auto widths = bulklayout::threeColumnWidths(cw, columnFractions[0], columnFractions[1]);
    int x = 12;
    placeColumn(notesCaption, noteTable, x, widths.notes);
    x += widths.notes;
    notesDivider.setBounds(x, y, 12, h);
    x += 12;
    placeColumn(editorCaption, embeddedEditor, x, widths.editor);
    x += widths.editor;
    outputsDivider.setBounds(x, y, 12, h);
    x += 12;
    placeColumn(outputsCaption, outputMapping, x, std::max(12 + cw - x, 0));
}

void BulkPluginCaptureComponent::paint(juce::Graphics& g)
{
    if (pendingLoad != nullptr)
        pendingLoad->painted();
    g.fillAll(juce::Colour(0xff2b2e35));
    g.setColour(juce::Colour(0xff1a1d22));
    // Darkens everything below the lower separator, where resized puts the progress bar, buttons,
    // hint and status.
    g.fillRect(juce::Rectangle<int>(0, separatorBottom.getBottom(), getWidth(),
                                    std::max(getHeight() - separatorBottom.getBottom(), 0)));
    for (auto* caption : {&notesCaption, &outputsCaption, &editorCaption})
    {
        if (caption == &editorCaption && !editorInPanel)
            continue;
        const auto bounds = caption->getBounds();
        g.setColour(juce::Colour(0xff20252d));
        g.fillRect(bounds);
        g.setColour(juce::Colour(0xff343b45));
        // Moving the top to one pixel above the bottom leaves a one-pixel line along the caption's
        // lower edge.
        g.fillRect(bounds.withTop(bounds.getBottom() - 1));
    }
    g.setColour(getLookAndFeel().findColour(juce::ComboBox::outlineColourId));
    g.fillRect(separatorTop);
    g.fillRect(separatorBottom);
}

// Two and three columns keep separate fractions, so dragging in one layout doesn't disturb the
// other. Fractions rather than pixels are stored, and resized turns them back into widths.
void BulkPluginCaptureComponent::notesDividerDragged(int x)
{
    const auto result = bulklayout::notesDividerDrag(x, tablesArea.getX(), tablesArea.getWidth(), editorInPanel,
                                                     outputMapping.getWidth());
    if (result.twoColumnNotes.has_value())
    {
        notesWidthFraction = result.twoColumnNotes;
        notesWidthSetByUser = true;
    }
    if (result.notes.has_value() && result.outputs.has_value())
        columnFractions = {*result.notes, *result.outputs};
    if (result.twoColumnNotes.has_value() || result.notes.has_value())
        resized();
}

void BulkPluginCaptureComponent::outputsDividerDragged(int x)
{
    const auto result = bulklayout::outputsDividerDrag(x, tablesArea.getX(), tablesArea.getWidth(), editorInPanel,
                                                       noteTable.getWidth());
    // This divider belongs to the three-column layout, and both fractions are needed to describe
    // it.
    if (!result.notes.has_value() || !result.outputs.has_value())
        return;
    columnFractions = {*result.notes, *result.outputs};
    resized();
}

BulkPluginCaptureComponent::WidthDivider::WidthDivider()
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
    // The grip is brighter under the mouse, so entering and leaving must trigger a repaint.
    setRepaintsOnMouseActivity(true);
}

void BulkPluginCaptureComponent::WidthDivider::mouseDown(const juce::MouseEvent& event)
{
    if (!event.mods.isLeftButtonDown())
        return;
    dragging = true;
    dragStartX = getX();
}

void BulkPluginCaptureComponent::WidthDivider::mouseDrag(const juce::MouseEvent& event)
{
    if (!dragging || !event.mods.isLeftButtonDown() || !onDrag)
        return;
    // Measured in screen coordinates because the divider moves while it is dragged, which would
    // shift positions relative to itself. Pressed at screen 1000 with its edge at 400, it asks for
    // 430 when the mouse reaches 1030.
    onDrag(dragStartX + event.getScreenX() - event.getMouseDownScreenX());
}

void BulkPluginCaptureComponent::WidthDivider::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    repaint();
}

void BulkPluginCaptureComponent::WidthDivider::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.setColour(juce::Colour(0xff46505e));
    g.fillRect(juce::Rectangle<float>(std::floor(w / 2.0f), 0.0f, 1.0f, h));
    const float gripHeight = std::min(h, 36.0f);
    const bool active = dragging || isMouseOverOrDragging();
    g.setColour(juce::Colour(active ? 0xffe3e7ed : 0xffb6bbc1));
    // Centres a grip 3 wide and at most 36 high. In a divider of 12 by 200 it spans 4.5 to 7.5
    // across and 82 to 118 down.
    g.fillRoundedRectangle(w / 2.0f - 1.5f, (h - gripHeight) / 2.0f, 3.0f, gripHeight, 1.5f);
}
} // namespace kovani::pluginhost
