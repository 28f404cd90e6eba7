/*
 * Shows one row for each output bus of the hosted plug-in and lets the rows edit the mapping in
 * place. A new mapping is moved into the component, the rows are built for it or pointed at it
 * anew, and layoutRows then stacks the rows that pass the bus filter. An edit comes back through
 * rowChanged, which refreshes the validation marks before the owner is told. Rows hold raw
 * pointers into mapping.outputs and share their index with it, so both must change together.
 * Whatever replaces, filters or re-columns the rows cancels a running drag first, since a drag
 * remembers a row by its index.
 */
#include "pluginhost/screens/PluginOutputMappingComponent.h"

#include <algorithm>
#include <cmath>

#include "pluginhost/engine/OutputMappingRows.h"
#include "pluginhost/screens/GuiCallbackGuard.h"
#include "style/StyleDrawing.h"

namespace kovani::pluginhost
{
namespace
{
const juce::Colour problemColour(0xffe27d73);
const juce::String roundRobinHint =
    "Choose one or more assigned outputs in the RR ref. column. No particular output is required.";
const juce::String roundRobinExplanation =
    "Use this output as a reference for round robin grouping. For each sound, the marked output with the loudest "
    "average attack level becomes its first track.";
const juce::String mixerInputHelp = "Assign this bus to a mixer input, or choose Unused to exclude it from capture.";

// Indexed by column, in the same order as the shapes below. Column 0 holds the drag grip and has
// no caption.
const char* const columnCaptions[] = {"",
                                      "Enabled",
                                      "Bus",
                                      "Bus name",
                                      "RR ref.",
                                      "Kovani track name",
                                      "Mixer input",
                                      "Live level",
                                      "Detected / import mode",
                                      "Override"};
} // namespace

const std::vector<capturetable::ColumnShape>& outputMappingColumnShapes()
{
    // Other code addresses columns by their place here: 1 is the enabled switch, 3 the bus name, 4
    // the round-robin reference and 6 the mixer input. Moving an entry means changing those
    // numbers and the captions too. The list is shared and constant; the table adjusts widths in
    // its own copy.
    static const std::vector<capturetable::ColumnShape> shapes{
        {20, 20, false, 8}, {64, 44, false, 4}, {88, 68, false, 8}, {77, 60, false, 8},   {64, 54, false, 4},
        {0, 112, true, 8},  {0, 124, true, 8},  {80, 40, false, 4}, {168, 120, false, 8}, {90, 70, false, 8}};
    return shapes;
}

void setValidationError(juce::Component& component, const std::vector<int>& colourIds, bool on)
{
    // Switching the error off removes the colour instead of restoring an earlier one, so the
    // control falls back to its look and feel. A colour set on the control itself for one of these
    // ids would be lost.
    for (const int id : colourIds)
    {
        if (on)
            component.setColour(id, problemColour);
        else
            component.removeColour(id);
    }
    if (on)
        component.getProperties().set("studio.validationError", true);
    else
        component.getProperties().remove("studio.validationError");
    // Changing a property does not redraw a component by itself.
    component.repaint();
}

void PluginOutputMappingComponent::HeaderComponent::paintCaptions(juce::Graphics& g)
{
    // Rows and header lay out from the same Columns object, which keeps captions above their
    // cells.
    const auto laidOut = columns.layout(getLocalBounds());
    auto font = capturetable::captionFont();
    font.setExtraKerningFactor(0.08f);
    g.setFont(font);
    for (int i = 1; i < static_cast<int>(columns.shapes.size()); ++i)
    {
        if (!columns.visible[static_cast<std::size_t>(i)])
            continue;
        const auto& column = laidOut[static_cast<std::size_t>(i)];
        const int inset = columns.shapes[static_cast<std::size_t>(i)].captionInset;
        g.setColour(juce::Colour(i == 4 && roundRobinWarning ? 0xffe27d73 : 0xffc9cdd4));
        const int left = column.getX() + 3;
        // A caption stops 4 pixels before the divider that follows it; the last visible column has
        // no divider and stops 8 pixels before its right edge. With a last column from 100 to 200
        // and an inset of 8, the text starts at 111 and is 192 - 103 - 8 = 81 wide. The clamps to
        // 0 cover columns narrower than their margins.
        const int right = columns.nextVisible(i) ? columns.dividerPosition(laidOut, i) - 4 : column.getRight() - 8;
        const int width = std::max(right - left, 0);
        g.drawFittedText(
            columnCaptions[i],
            {left + inset, column.getY() + 1, std::max(width - inset, 0), std::max(column.getHeight() - 2, 0)},
            juce::Justification::centredLeft, 2, 0.75f);
    }
}

juce::String PluginOutputMappingComponent::HeaderComponent::getTooltip()
{
    // The header is a single component, so the mouse position decides which column is meant.
    // Outside column 4 the empty string means no tooltip.
    const auto position = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    const auto laidOut = columns.layout(getLocalBounds());
    return laidOut[4].contains(position) ? roundRobinHint : juce::String();
}

void PluginOutputMappingComponent::MappingViewport::visibleAreaChanged(const juce::Rectangle<int>&)
{
    // The handler is empty until the table's constructor sets it and again once its destructor has
    // cleared it.
    if (onVisibleAreaChanged)
        onVisibleAreaChanged();
}

PluginOutputMappingComponent::PluginOutputMappingComponent()
    : columns(outputMappingColumnShapes()), header(std::make_unique<HeaderComponent>(columns)),
      viewport(std::make_unique<MappingViewport>())
{
    header->onColumnsResized = [this]
    {
        // JUCE calls resized only when a component's size changes. A divider can move while the
        // total width stays the same, so each row is told explicitly to place its cells again.
        layoutRows();
        for (auto& row : rows)
            row->resized();
        header->repaint();
    };
    viewport->onVisibleAreaChanged = [this]
    {
        // The header lies outside the viewport and has to follow sideways scrolling by hand.
        // During a drag, scrolling also moves the rows under a resting pointer, which can change
        // the drop slot.
        placeHeader();
        if (dragging)
            updateDropTarget();
    };
    // Passing false keeps ownership here: content is a member, and the viewport must not delete
    // it.
    viewport->setViewedComponent(&content, false);
    viewport->setScrollBarsShown(true, true, false, false);
    emptyFilterHint.setText("No output bus has produced meaningful audio yet. Play or audition a drum; newly active "
                            "buses will appear automatically.",
                            juce::dontSendNotification);
    emptyFilterHint.setJustificationType(juce::Justification::centred);
    emptyFilterHint.setInterceptsMouseClicks(false, false);
    emptyFilterHint.setVisible(false);
    addAndMakeVisible(*header);
    addAndMakeVisible(*viewport);
    addChildComponent(emptyFilterHint);
    // Setting the size runs resized and with it layoutRows, so it comes after everything those use
    // is in place.
    setSize(columns.minimumTotalWidth(), 360);
}

PluginOutputMappingComponent::~PluginOutputMappingComponent()
{
    // The order matters: the drag timer stops first, then the callback goes, because detaching the
    // content can report a changed visible area and would lay out the header during destruction.
    // The rows go last, while the columns and outputs they refer to still exist.
    cancelRowDrag();
    viewport->onVisibleAreaChanged = nullptr;
    viewport->setViewedComponent(nullptr, false);
    rows.clear();
}

void PluginOutputMappingComponent::setMapping(PluginOutputMapping newMapping)
{
    requireMessageThread("Output mapping table updates");
    cancelRowDrag();
    repaint();
    // Bus indices only have meaning within one plug-in, so another plug-in drops the filter and
    // scrolls to the top. The same plug-in keeps both.
    const bool pluginChanged = newMapping.identity.identifier != mapping.identity.identifier;
    if (pluginChanged)
    {
        busFilterActive = false;
        activeBusIndices.clear();
    }
    resetMultichannelModes(newMapping);
    // This must run before the move, as it reads the old outputs through the rows. Rows that do
    // not fit are destroyed while their outputs still exist; kept rows point at the old outputs
    // until rebuildRows calls show on them.
    const bool keepRows = rowsFit(newMapping);
    if (!keepRows)
        rows.clear();
    mapping = std::move(newMapping);
    rebuildRows(keepRows);
    if (pluginChanged)
        viewport->setViewPosition(0, 0);
}

bool PluginOutputMappingComponent::isBusShown(int busIndex) const
{
    // The binary search relies on showOnlyBuses having sorted the list. An active filter with an
    // empty list hides every bus.
    return !busFilterActive || std::binary_search(activeBusIndices.begin(), activeBusIndices.end(), busIndex);
}

std::vector<std::size_t> PluginOutputMappingComponent::visibleRowIndices() const
{
    // Holds indices into rows and outputs, not bus indices, in ascending order.
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < mapping.outputs.size() && i < rows.size(); ++i)
        if (isBusShown(mapping.outputs[i].busIndex))
            visible.push_back(i);
    return visible;
}

void PluginOutputMappingComponent::fitBusNameColumn()
{
    // Buses hidden by the filter are measured too, so the column keeps its width when the filter
    // changes. Widths are rounded up: 61.2 counts as 62, which keeps the last letter from being
    // squeezed.
    int widest = 0;
    for (const auto& output : mapping.outputs)
        widest = std::max(widest, static_cast<int>(std::ceil(
                                      capturetable::textWidth(capturetable::valueFont(), output.pluginBusName))));
    columns.shapes[3].preferredWidth = busNameColumnWidth(widest);
}

bool PluginOutputMappingComponent::rowsFit(const PluginOutputMapping& newMapping) const
{
    if (rows.empty() || rows.size() != newMapping.outputs.size())
        return false;
    // Buses must match place by place: 0, 1, 2 against 0, 2, 1 has the right count but fails at
    // index 1. One row in use is enough to have all of them built again.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->output->busIndex != newMapping.outputs[i].busIndex || rows[i]->isInUse())
            return false;
    return true;
}

void PluginOutputMappingComponent::rebuildRows(bool keepRows)
{
    cancelRowDrag();
    // Drags begun and row moves posted before this point compare their saved number with this one
    // and give up.
    ++rebuildGeneration;
    fitBusNameColumn();

    if (!keepRows)
        rows.clear();
    for (std::size_t i = 0; i < mapping.outputs.size(); ++i)
    {
        const bool shown = isBusShown(mapping.outputs[i].busIndex);
        if (keepRows)
        {
            rows[i]->show(mapping.outputs[i], static_cast<int>(i));
            // Where a new row would stand until it is laid out.
            if (!shown)
                rows[i]->setBounds(0, 0, std::max(content.getWidth(), 1), shownRowHeight);
        }
        else
        {
            // The row keeps the address of its output, so mapping.outputs must not grow or be
            // replaced without the rows being rebuilt or re-pointed.
            rows.push_back(std::make_unique<RowComponent>(*this, mapping.outputs[i], static_cast<int>(i), columns,
                                                          [this] { rowChanged(); }));
            rows[i]->setSize(std::max(content.getWidth(), 1), shownRowHeight);
        }
        auto& row = *rows[i];
        // The table holds these states for all rows; a newly built row starts from its own
        // defaults and has to be told.
        row.setEnabledColumnShown(enabledColumnShown);
        row.setEditingEnabled(editingEnabled);
        row.setVisible(shown);
        if (!keepRows)
            content.addChildComponent(row);
    }
    layoutRows();
    refreshValidation();
    repaint();
}

bool PluginOutputMappingComponent::textsNeedTwoLines(int width) const
{
    // One long name gives every row two lines, even if its own row is filtered out. A name cell 77
    // wide leaves 77 - 6 - 8 = 63 pixels for the text.
    const auto laidOut = columns.layout({0, 0, width, rowHeight});
    // The cells as the rows place them: the bus name label, and the mixer input box with its text inside.
    const auto nameWidth = static_cast<float>(laidOut[3].reduced(3, 5).getWidth() - RowComponent::valueIndent);
    for (const auto& output : mapping.outputs)
        if (!capturetable::fitsOnOneLine(capturetable::valueFont(), output.pluginBusName, nameWidth,
                                         RowComponent::valueMinimumScale))
            return true;
    if (rows.empty())
        return false;
    // The first row's box is measured on behalf of all rows. The const_cast is there because
    // getComboBoxFont takes a non-const box.
    const auto& box = rows.front()->mixerInputBox;
    const auto boxCell = laidOut[6].reduced(3, 6);
    const auto textArea = style::comboBoxTextArea(boxCell.getWidth(), boxCell.getHeight());
    return !capturetable::fitsOnOneLine(box.getLookAndFeel().getComboBoxFont(const_cast<juce::ComboBox&>(box)),
                                        box.getTextWhenNothingSelected(), static_cast<float>(textArea.getWidth()),
                                        juce::Font::getDefaultMinimumHorizontalScaleFactor());
}

void PluginOutputMappingComponent::layoutRows()
{
    const auto visible = visibleRowIndices();
    // Gives the content width for a row height, leaving room for the scroll bar if the rows
    // overflow. In a viewport 332 high, 8 rows of 40 take 320 and need no bar, while 8 rows of 48
    // take 384 and do.
    const auto layOut = [&](int height)
    {
        const int rowsHeight = static_cast<int>(visible.size()) * height;
        const int scrollBar = rowsHeight > viewport->getHeight() ? viewport->getScrollBarThickness() : 0;
        return std::max(1, std::max(columns.narrowestTotalWidth(), viewport->getWidth() - scrollBar));
    };
    int width = layOut(rowHeight);
    shownRowHeight = rowHeight;
    // Taller rows can bring in the scroll bar, so the width is worked out again. The text check is
    // not repeated, because a narrower row would still need two lines.
    if (textsNeedTwoLines(width))
    {
        shownRowHeight = twoLineRowHeight;
        width = layOut(shownRowHeight);
    }
    content.setSize(width, std::max(static_cast<int>(visible.size()) * shownRowHeight, 1));
    // Counts shown rows only, so filtered rows leave no gaps: rows 0 and 3 alone stand at 0 and
    // 40.
    int k = 0;
    for (const auto index : visible)
        rows[index]->setBounds(0, k++ * shownRowHeight, width, shownRowHeight);
    // A plug-in without any outputs does not get this hint; it is for a filter that hides them
    // all.
    emptyFilterHint.setVisible(busFilterActive && !mapping.outputs.empty() && visible.empty());
    placeHeader();
}

void PluginOutputMappingComponent::placeHeader()
{
    header->setBounds(-viewport->getViewPositionX(), 0, std::max(content.getWidth(), 1), headerHeight);
}

void PluginOutputMappingComponent::resized()
{
    // If the table is shorter than the header, the viewport gets height 0 instead of a negative
    // one.
    const int h = std::min(getHeight(), headerHeight);
    viewport->setBounds(0, h, getWidth(), getHeight() - h);
    emptyFilterHint.setBounds(24, h + 24, std::max(getWidth() - 48, 0), std::max(getHeight() - h - 48, 0));
    layoutRows();
}

void PluginOutputMappingComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1d2127));
}

void PluginOutputMappingComponent::rowChanged()
{
    refreshValidation();
    if (onMappingChanged)
        onMappingChanged();
}

void PluginOutputMappingComponent::refreshValidation()
{
    // The outputs are checked as a whole and the findings then split by bus, so an edit in one row
    // can update the marks of the others.
    const auto problems = validateOutputMapping(mapping.outputs);
    bool anyMarked = false;
    for (auto& row : rows)
    {
        const auto& output = *row->output;
        const auto messages = rowProblemMessages(problems, output.busIndex);

        const bool mixerProblem = messages.mixerInput.isNotEmpty();
        setValidationError(
            row->mixerInputBox,
            {juce::ComboBox::textColourId, juce::ComboBox::outlineColourId, juce::ComboBox::focusedOutlineColourId},
            mixerProblem);
        const auto mixerTooltip = mixerProblem ? messages.mixerInput : mixerInputHelp;
        row->mixerInputBox.setTooltip(mixerTooltip);

        const bool trackProblem = messages.trackName.isNotEmpty();
        setValidationError(row->trackNameEditor,
                           {juce::TextEditor::outlineColourId, juce::TextEditor::focusedOutlineColourId}, trackProblem);
        // The prompt appears only while the editor is empty; a problem with a typed name shows in
        // the outline and tooltip.
        row->trackNameEditor.setTextToShowWhenEmpty(trackProblem ? "Enter track name..." : juce::String(),
                                                    problemColour);
        row->trackNameEditor.setTooltip(messages.trackName);

        // Only rows that could become a reference and are not one yet count, and a single such row
        // turns the header caption red.
        const bool marked = messages.roundRobinReference.isNotEmpty() && canBeRoundRobinReference(output) &&
                            !output.roundRobinReference;
        anyMarked = anyMarked || marked;
        row->roundRobinToggle.getProperties().remove("studio.validationError");
        row->roundRobinToggle.repaint();
        row->roundRobinToggle.setTooltip(marked ? roundRobinHint + " " + roundRobinExplanation : roundRobinExplanation);
        row->refreshRoundRobinToggle();
    }
    if (header->roundRobinWarning != anyMarked)
    {
        header->roundRobinWarning = anyMarked;
        header->repaint();
    }
}

void PluginOutputMappingComponent::setBusLevel(int busIndex, float level)
{
    requireMessageThread("Output mapping table updates");
    const auto found = std::find_if(mapping.outputs.begin(), mapping.outputs.end(),
                                    [busIndex](const auto& output) { return output.busIndex == busIndex; });
    if (found == mapping.outputs.end())
        return;
    const auto index = static_cast<std::size_t>(found - mapping.outputs.begin());
    if (index >= rows.size())
        return;
    auto& row = *rows[index];
    // The peak is updated on every call, even when nothing is redrawn. The comparison is with the
    // level last drawn, so small steps add up: after 0.50, a value of 0.506 is skipped and 0.512
    // is drawn.
    row.levelPeak = nextLevelPeak(row.levelPeak, level);
    const float shown = levelMeterValue(row.levelPeak);
    if (!row.levelMeter.isVisible() || std::abs(row.levelMeter.level - shown) >= 0.01f)
    {
        row.levelMeter.setVisible(true);
        row.levelMeter.level = shown;
        row.levelMeter.repaint();
    }
}

void PluginOutputMappingComponent::resetBusLevels()
{
    requireMessageThread("Output mapping table updates");
    for (auto& row : rows)
    {
        row->levelPeak = 0.0f;
        if (!row->levelMeter.isVisible() || row->levelMeter.level >= 0.01f)
        {
            row->levelMeter.setVisible(true);
            row->levelMeter.level = 0.0f;
            row->levelMeter.repaint();
        }
    }
}

void PluginOutputMappingComponent::setEditingEnabled(bool enabled)
{
    if (enabled == editingEnabled)
        return;
    editingEnabled = enabled;
    if (!enabled)
        cancelRowDrag();
    for (auto& row : rows)
        row->setEditingEnabled(enabled);
}

void PluginOutputMappingComponent::hideEnabledColumn()
{
    if (!enabledColumnShown)
        return;
    enabledColumnShown = false;
    cancelRowDrag();
    // The header and the rows share this flag, and rebuildRows passes enabledColumnShown to later
    // rows, so the column stays hidden with a new mapping.
    columns.visible[1] = false;
    header->repaint();
    for (auto& row : rows)
        row->setEnabledColumnShown(false);
    layoutRows();
    refreshValidation();
    repaint();
}

void PluginOutputMappingComponent::showAllBuses()
{
    if (!busFilterActive && activeBusIndices.empty())
        return;
    busFilterActive = false;
    activeBusIndices.clear();
    cancelRowDrag();
    for (auto& row : rows)
        row->setVisible(true);
    layoutRows();
    repaint();
}

void PluginOutputMappingComponent::showOnlyBuses(std::vector<int> busIndices)
{
    // Sorted for the binary search in isBusShown, with duplicates removed: 4, 1, 4 becomes 1, 4.
    std::sort(busIndices.begin(), busIndices.end());
    busIndices.erase(std::unique(busIndices.begin(), busIndices.end()), busIndices.end());
    cancelRowDrag();
    busFilterActive = true;
    activeBusIndices = std::move(busIndices);
    // Filtering only changes visibility. Hidden rows keep their index and their place in the
    // mapping.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i]->setVisible(isBusShown(mapping.outputs[i].busIndex));
    layoutRows();
    repaint();
}
} // namespace kovani::pluginhost
