/*
 * Builds and lays out the kit editor screen, and turns mouse, keyboard and text input into changes
 * of the selection, the layout or the kit's name. The constructor connects the child components to
 * handlers on this object, and requests for work outside the screen leave through std::function
 * members that may be unset. selectedInstrument, selectedArticulation and the pads' own selected
 * flags form the shared selection state; the panel's selection handlers check an index against the
 * document before storing it. The order of soundComponents decides each pad's place on the grid,
 * so resized has to run again when their number changes.
 */
#include "kiteditor/KitComponent.h"

#include <algorithm>
#include <cmath>

#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"

#include "kiteditor/KitEditorText.h"

using kiteditor::hasModifier;

KitComponent::PanelDivider::~PanelDivider() = default;

void KitComponent::PanelDivider::mouseDown(const juce::MouseEvent&)
{
    // Kept in the parent's coordinates, because the drag moves this component while it is still
    // going on. mouseDrag adds the pointer's travel to this fixed start.
    dragStartX = getX();
}

void KitComponent::PanelDivider::mouseDrag(const juce::MouseEvent& event)
{
    // Calling a copy keeps the target alive even if the handler replaces onDrag while it runs.
    // Both event positions are in this component's coordinates, so their difference is pure
    // pointer travel: a drag begun at x 616 and pulled 40 pixels left reports 576.
    if (auto callback = onDrag)
        callback(dragStartX + juce::roundToInt(event.position.x - event.mouseDownPosition.x));
}

void KitComponent::PanelDivider::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    if (getHeight() > 0)
    {
        g.setColour(StudioPalette::controlBorder);
        g.fillRect(getWidth() / 2, 0, 1, getHeight());
    }
    g.setColour(StudioPalette::textMuted);
    g.fillRoundedRectangle(w * 0.5f - 1.5f, h * 0.5f - 18.0f, 3.0f, 36.0f, 1.5f);
}

// Refuses plain arrow keys so that they travel up to KitComponent::keyPressed, which moves the pad
// selection. The base viewport would otherwise use them for scrolling. Arrows with a modifier, and
// other keys, keep the viewport's usual handling.
bool KitComponent::PadViewport::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const bool arrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                       code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    if (arrow && !hasModifier(key))
        return false;
    return juce::Viewport::keyPressed(key);
}

KitComponent::KitComponent()
{
    panelDivider.setComponentID("kit-articulation-divider");
    panelDivider.setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
    // A default-constructed document is null, and members can only be looked up on an object.
    kitDocument.SetObject();

    kitNameLabel.setJustificationType(juce::Justification::centredLeft);
    kitNameLabel.setFont(StudioControls::monoFont(24.0f));
    kitNameLabel.setColour(juce::Label::textColourId, StudioPalette::textPrimary);
    kitNameLabel.setBorderSize({0, 0, 0, 0});
    kitNameLabel.setTooltip("Double-click to rename this kit");
    // The last argument makes a loss of focus commit the typed text instead of discarding it, so
    // kitNameEdited also runs when the user clicks elsewhere.
    kitNameLabel.setEditable(true, true, false);
    kitNameLabel.onTextChange = [this] { kitNameEdited(); };
    addAndMakeVisible(kitNameLabel);

    kitPictureButton.setButtonText("picture");
    kitPictureButton.setTooltip("Change kit background picture");
    kitPictureButton.onClick = [this]
    {
        if (auto callback = onChangeKitPicture)
            callback(kitPictureButton);
    };
    addAndMakeVisible(kitPictureButton);

    addInstrumentButton.setButtonText("Add instrument");
    addInstrumentButton.setComponentID(KitViewStyle::addSoundButtonId);
    addInstrumentButton.setTooltip("Add an instrument to this kit");
    addInstrumentButton.onClick = [this]
    {
        if (auto callback = onAddInstrument)
            callback(addInstrumentButton);
    };
    // A child of the container rather than of this component, so it scrolls with the pads. resized
    // gives it the cell after the last pad.
    padContainer.addAndMakeVisible(addInstrumentButton);

    setWantsKeyboardFocus(true);
    setLookAndFeel(&lookAndFeel);

    // The false leaves ownership here: padContainer is a member, so the viewport must not delete
    // it.
    padViewport.setViewedComponent(&padContainer, false);
    padViewport.setScrollBarsShown(true, false, false, false);
    padViewport.setScrollBarThickness(12);
    padViewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible(padViewport);
    addAndMakeVisible(articulationPanel);
    addAndMakeVisible(panelDivider);

    articulationPanel.onArticulationSelected = [this](int index)
    {
        if (index < 0 || !selectedInstrument)
            return;
        const auto* instrument = instrumentAt(*selectedInstrument);
        if (instrument == nullptr ||
            static_cast<rapidjson::SizeType>(index) >= kitdocument::articulationsOf(*instrument).Size())
            return;
        selectedArticulation = index;
        articulationPanel.selectArticulation(index);
    };
    // A selected group and a selected articulation exclude each other, hence the reset to -1. A
    // group needs at least two members, so an index whose group has shrunk to one is ignored.
    articulationPanel.onGroupSelected = [this](int index)
    {
        if (index < 0 || !selectedInstrument)
            return;
        const auto* instrument = instrumentAt(*selectedInstrument);
        if (instrument == nullptr || kitdocument::mappingGroupMembers(*instrument, index).size() < 2)
            return;
        selectedArticulation = -1;
        articulationPanel.selectGroupContaining(index);
    };
    // Selects the row before asking for the path, because getSelectedSoundPath reads the selection
    // state and takes no index.
    articulationPanel.onOpenArticulation = [this](int index)
    {
        articulationPanel.onArticulationSelected(index);
        const auto path = getSelectedSoundPath();
        if (!path.empty())
            if (auto callback = onOpenSound)
                callback(path);
    };
    articulationPanel.onPreviewArticulation = [this](int index)
    {
        articulationPanel.onArticulationSelected(index);
        if (!getSelectedSoundPath().empty())
            if (auto callback = onPreviewSelectedSound)
                callback();
    };
    articulationPanel.onInstrumentRenamed = [this](juce::String text) { renameSelectedInstrument(text); };
    articulationPanel.onAddArticulation = [this](juce::Button& button)
    {
        if (!selectedInstrument)
            return;
        if (auto callback = onChooseArticulationSounds)
            callback(button, *selectedInstrument);
    };
    articulationPanel.onControllerRangeChanged = [this](int articulation, int lower, int upper, bool lowerMoved)
    { changeControllerRange(articulation, lower, upper, lowerMoved); };
    articulationPanel.onLinkControllerRangesChanged = [this](bool linked) { setControllerRangeLinking(linked); };
    articulationPanel.onMappingChanged = [this](int index, juce::String text)
    { updateArticulationMapping(index, text); };
    articulationPanel.onRemoveArticulation = [this](int index) { confirmRemoveArticulation(index); };
    articulationPanel.onRowDragStarted = [this](int index, juce::Component& row, const juce::MouseEvent& event)
    { startArticulationDrag(index, row, event, false, juce::ScaledImage({}, 1.0)); };
    articulationPanel.onGroupDragStarted =
        [this](int first, juce::Component& group, const juce::MouseEvent& event, const juce::ScaledImage& image)
    { startArticulationDrag(first, group, event, true, image); };
    articulationPanel.onCanAcceptDrag = [this](const SourceDetails& details)
    { return isValidArticulationDrag(details); };
    articulationPanel.onDropInList = [this](const SourceDetails& details, int index)
    { dropArticulationInList(details, index); };
    articulationPanel.onDropInGroup = [this](const SourceDetails& details, int index)
    { dropArticulationInGroup(details, index); };
    articulationPanel.onDropOutOfGroup = [this](const SourceDetails& details, int index)
    { dropArticulationOutOfGroup(details, index); };

    // Turns the divider's x into a share of the width, the reverse of what resized does with
    // panelWidthFraction. At width 1048, avail is 1000 and x 616 means 600 pixels of pads, within
    // the limits 260 and 680. The fraction becomes 0.4, from which resized gives the panel 400
    // pixels and puts the divider back at 616.
    panelDivider.onDrag = [this](int x)
    {
        // The floor of 49 keeps avail at 1 or more, so the division below never has a zero
        // divisor.
        const int avail = std::max(getWidth(), 49) - 48;
        const int minPads = std::min(avail / 2, 260);
        const int minPanel = std::min(avail - minPads, 320);
        int pads = x - 16;
        pads = pads < minPads ? minPads : std::min(pads, avail - minPanel);
        panelWidthFraction = 1.0 - static_cast<double>(pads) / static_cast<double>(avail);
        resized();
    };
}

KitComponent::~KitComponent()
{
    stopTimer();
    closeConfirmation();
    padViewport.setViewedComponent(nullptr, false);
    // The Component base is destroyed after the members, so its pointer to the lookAndFeel member
    // has to be cleared while that member still exists.
    setLookAndFeel(nullptr);
    soundComponents.clear();
}

void KitComponent::reportError(const std::string& title, const std::string& message)
{
    if (auto callback = onError)
        callback(title, message);
}

// Only std::exception is turned into a report; anything else thrown by the edit passes through.
// Changes the edit made before throwing are not undone here.
void KitComponent::guarded(const std::string& title, const std::function<void()>& edit)
{
    try
    {
        edit();
    }
    catch (const std::exception& error)
    {
        reportError(title, error.what());
    }
}

// Falls back from a non-empty string "name" in the document to the file name without its
// extension, then to an empty string. A nameless kit stored as Rock.json is shown as "Rock".
juce::String KitComponent::getKitName() const
{
    if (kitDocument.IsObject())
        if (const auto found = kitDocument.FindMember("name");
            found != kitDocument.MemberEnd() && found->value.IsString() && found->value.GetStringLength() > 0)
            return juce::String::fromUTF8(found->value.GetString(), static_cast<int>(found->value.GetStringLength()));
    if (!kitPath.empty())
        return juce::String::fromUTF8(kitPath.stem().c_str());
    return {};
}

// Collects from the pads' own flags, which can mark several pads at once, whereas
// selectedInstrument holds a single index. The results are positions in the document's instrument
// array, in pad order.
std::vector<std::size_t> KitComponent::getSelectedInstrumentIndices() const
{
    std::vector<std::size_t> indices;
    for (const auto& pad : soundComponents)
        if (pad->selected)
            indices.push_back(pad->instrumentIndex);
    return indices;
}

// Edits the held document in place, then saves it. A failure puts the old name back into both the
// document and the label before it is reported. Text that is empty after trimming is not an error:
// the label simply returns to the current name.
void KitComponent::kitNameEdited()
{
    if (updatingKitName)
        return;
    const auto restore = [this]
    {
        updatingKitName = true;
        kitNameLabel.setText(getKitName(), juce::dontSendNotification);
        updatingKitName = false;
    };
    const auto text = kitNameLabel.getText();
    // The old name comes back into the held document when the file was not written.
    std::optional<std::string> previousName;
    try
    {
        prepareKitDocument();
        // Taken before the name is overwritten. If preparation throws first, this stays empty and
        // the handler below knows there is nothing to put back.
        previousName = std::string(kitDocument["name"].GetString(), kitDocument["name"].GetStringLength());
        const auto trimmed = text.trim();
        if (trimmed.isEmpty())
        {
            restore();
            return;
        }
        const auto utf8 = trimmed.toStdString();
        // Passing the allocator makes the document copy the characters, which is needed because
        // utf8 goes out of scope while the document lives on.
        kitDocument["name"].SetString(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()),
                                      kitDocument.GetAllocator());
        saveKitDocument();
        if (auto callback = onKitRenamed)
            callback(trimmed);
    }
    catch (const std::exception& error)
    {
        if (previousName && kitDocument.IsObject() && kitDocument.HasMember("name"))
            kitDocument["name"].SetString(previousName->c_str(), static_cast<rapidjson::SizeType>(previousName->size()),
                                          kitDocument.GetAllocator());
        restore();
        reportError("Cannot rename kit", error.what());
    }
}

void KitComponent::closeConfirmation()
{
    confirmationBox.close();
    confirmationOpen = false;
}

void KitComponent::noteDocumentChanged()
{
    closeConfirmation();
    ++revision;
}

void KitComponent::clearKit()
{
    pictureChooser.reset();
    closeConfirmation();
    if (auto callback = onStopPreview)
        callback();
    kitPath.clear();
    selectedInstrument.reset();
    shownPanelInstrument.reset();
    // These states are stored by instrument index, so leftovers would be applied to unrelated
    // instruments of the next kit.
    panelViewStates.clear();
    selectedArticulation = -1;
    ++revision;
    articulationPanel.clear();
    kitPicture = {};
    kitDocument.SetObject();
    soundComponents.clear();
    padViewport.setViewPosition(0, 0);
    updatingKitName = true;
    kitNameLabel.setText({}, juce::dontSendNotification);
    updatingKitName = false;
    // With no pads left, the layout returns the add button to the first cell.
    resized();
    repaint();
}

// Takes a place on the grid, not an instrument index, and clamps it to the existing pads. It then
// scrolls only as far as needed to show the whole pad. With 3 columns, pad height 176 and a view
// of 0 to 400, position 7 lies in row 2 at top 368 and ends at 544, so the view moves to 144.
void KitComponent::selectPadAt(int position)
{
    if (soundComponents.empty())
        return;
    position = std::clamp(position, 0, static_cast<int>(soundComponents.size()) - 1);
    selectedInstrument = soundComponents[static_cast<std::size_t>(position)]->instrumentIndex;
    selectedArticulation = -1;
    refreshArticulationPanel();

    const int columns = kitdocument::padGrid(padContainer.getWidth()).columns;
    const int top = (position / columns) * (padHeight + 8);
    const int viewTop = padViewport.getViewPositionY();
    const int viewBottom = viewTop + padViewport.getViewHeight();
    if (top < viewTop)
        padViewport.setViewPosition(0, top);
    else if (top + padHeight > viewBottom)
        padViewport.setViewPosition(0, top + padHeight - padViewport.getViewHeight());
    grabKeyboardFocus();
}

bool KitComponent::keyPressed(const juce::KeyPress& key)
{
    // Leaves keys alone while the panel or one of its children has the focus, so that Delete or
    // Space meant for the panel does not act on the pads.
    if (articulationPanel.hasKeyboardFocus(true))
        return false;
    const int code = key.getKeyCode();
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && !hasModifier(key))
    {
        if (kitNameLabel.isBeingEdited())
            return false;
        return confirmRemoveSelectedSounds();
    }

    const bool arrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                       code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    if (arrow && !hasModifier(key) && !soundComponents.empty())
    {
        const int count = static_cast<int>(soundComponents.size());
        const int columns = kitdocument::padGrid(padContainer.getWidth()).columns;
        // The starting point is the pad of selectedInstrument, or else the first pad flagged as
        // selected. If neither exists, the arrow selects the first pad.
        int position = -1;
        for (int i = 0; i < count && position < 0 && selectedInstrument; ++i)
            if (soundComponents[static_cast<std::size_t>(i)]->instrumentIndex == *selectedInstrument)
                position = i;
        for (int i = 0; i < count && position < 0; ++i)
            if (soundComponents[static_cast<std::size_t>(i)]->selected)
                position = i;
        if (position < 0)
        {
            selectPadAt(0);
            return true;
        }
        // A move that would leave the grid keeps the target unchanged. With 7 pads in 3 columns,
        // Down from position 3 reaches 6, but Down from 5 would need 8 and stays. The key counts
        // as handled either way, so it does not reach a parent.
        int target = position;
        if (code == juce::KeyPress::upKey && position - columns >= 0)
            target = position - columns;
        else if (code == juce::KeyPress::downKey && position + columns < count)
            target = position + columns;
        else if (code == juce::KeyPress::leftKey && position % columns != 0)
            target = position - 1;
        else if (code == juce::KeyPress::rightKey && position + 1 < count)
            target = position + 1;
        if (target != position)
            selectPadAt(target);
        return true;
    }

    if (key.getTextCharacter() == ' ')
    {
        if (auto callback = onPreviewSelectedSound)
            callback();
        return true;
    }
    return false;
}

void KitComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(StudioPalette::windowBackground);
    if (kitPicture.isValid())
    {
        g.setOpacity(0.18f);
        // Taking the larger ratio makes the picture cover the whole screen, with the excess
        // cropped evenly. A 500 by 500 picture on a 1000 by 600 screen has ratios 2 and 1.2, so it
        // is drawn at 1000 by 1000 from y -200.
        const auto scale =
            std::max(static_cast<double>(w) / kitPicture.getWidth(), static_cast<double>(h) / kitPicture.getHeight());
        const auto pw = static_cast<float>(kitPicture.getWidth() * scale);
        const auto ph = static_cast<float>(kitPicture.getHeight() * scale);
        g.saveState();
        g.reduceClipRegion(getLocalBounds());
        g.drawImage(kitPicture, {(static_cast<float>(w) - pw) / 2.0f, (static_cast<float>(h) - ph) / 2.0f, pw, ph});
        g.restoreState();
        g.setOpacity(1.0f);
    }

    g.setColour(StudioPalette::textMuted);
    g.setFont(StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f));
    const juce::Rectangle<int> header(16, 16, std::max(0, w - 32), 16);
    g.drawText("KIT", header, juce::Justification::centredLeft, true);
    const auto count = static_cast<int>(soundComponents.size());
    g.drawText(juce::String(count) + (count == 1 ? " INSTRUMENT" : " INSTRUMENTS"), header,
               juce::Justification::centredRight, true);
    if (w - 32 > 0)
    {
        g.setColour(StudioPalette::controlBorder);
        g.fillRect(16, 79, w - 32, 1);
    }
    // This has to be the same width limit as in resized, which reserves the strip at the bottom
    // for this text.
    if (w >= 480)
    {
        g.setColour(StudioPalette::textMuted);
        g.drawText("CLICK AN INSTRUMENT TO VIEW ITS ARTICULATIONS  /  SPACE TO PREVIEW",
                   juce::Rectangle<int>(16, std::max(0, h - 32) - 8, std::max(0, w - 32), 24),
                   juce::Justification::centredLeft, true);
    }
}

// Works from the outside in: header, hint strip, panel, divider, and the pads in what remains.
// Sizes are clamped at each step so that a tiny window yields empty areas rather than negative
// ones.
void KitComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int cw = std::max(0, w - 32);
    const int ch = std::max(0, h - 32);

    const int hh = std::min(ch, 64);
    const int nameY = 16 + std::min(ch, 20);
    const int b = std::min(cw, 104);
    kitPictureButton.setBounds(16 + cw - b, nameY, b, 30);
    kitNameLabel.setBounds(16, nameY, cw - b - std::min(8, cw - b), 30);

    const int rest = ch - hh;
    const int g = std::min(rest, 16);
    const int hint = w >= 480 ? std::min(32, rest - g) : 0;
    const int bodyY = 16 + hh + g;
    const int bh = std::max(rest - g - hint, 0);

    const int avail = std::max(0, cw - 16);
    const int minPads = std::min(avail / 2, 260);
    const int maxPanel = avail - minPads;
    int panelW = static_cast<int>(std::lround(avail * panelWidthFraction));
    // The minimum is applied before the cap, so in a narrow window the pads' share wins over the
    // panel's 320. At width 1048 the default fraction gives 250, which is raised to 320 and leaves
    // 680 for the pads.
    if (panelW < 320)
        panelW = 320;
    panelW = std::min({panelW, maxPanel, cw});
    panelW = std::max(panelW, 0);
    articulationPanel.setBounds(16 + cw - panelW, bodyY, panelW, bh);

    const int rem = cw - panelW;
    panelDivider.setBounds(16 + rem - std::min(rem, 16), bodyY, std::min(rem, 16), bh);
    const int vw = rem - std::min(rem, 16);
    padViewport.setBounds(16, bodyY, vw, bh);

    // The floor of 13 leaves the container at least 1 pixel wide once the 12 pixels of the scroll
    // bar are taken off.
    const int r = std::max(vw, 13);
    // A column takes 252 pixels, 244 for the cell and 8 for the gap. A width of 680 gives 676 /
    // 252 = 2 columns with cells of 330, and so a pad height of 330 * 5 / 8 = 206.
    const int columns = r - 12 < 244 ? 1 : std::min((r - 4) / 252, 8);
    const int cell = (r - 4 - 8 * columns) / columns;
    padHeight = cell < 282 ? 176 : std::min(std::max(cell, 1) * 5 / 8, 240);
    padHeight = std::min(padHeight, std::max(bh, 1));

    const int n = static_cast<int>(soundComponents.size());
    // Rounds up for n pads plus the add button: 5 pads in 2 columns make (5 + 2) / 2 = 3 rows.
    const int rows = (n + columns) / columns;
    padContainer.setSize(r - 12, std::max(bh, rows * (padHeight + 8) - 8));

    // Placement asks padGrid, as the arrow keys and selectPadAt do, so that they agree on the
    // columns. The local count above sizes the container, so both calculations have to give the
    // same number or the last row would not fit.
    const auto grid = kitdocument::padGrid(padContainer.getWidth());
    const auto place = [&](juce::Component& item, int i)
    {
        item.setBounds(grid.margin + (i % grid.columns) * (grid.cell + 8), (i / grid.columns) * (padHeight + 8),
                       grid.cell, padHeight);
    };
    for (int i = 0; i < n; ++i)
    {
        auto& pad = *soundComponents[static_cast<std::size_t>(i)];
        place(pad, i);
        pad.setPadNumber(i + 1);
    }
    place(addInstrumentButton, n);
}
