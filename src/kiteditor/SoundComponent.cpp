/*
 * Draws one instrument's pad and turns mouse input, menu choices and item drops into callbacks for
 * its owner. Name and channels come from the sound project once, at construction; setters then
 * update the fields and ask for a repaint, and paint works from those fields and the bounds set in
 * resized. A press is classified in mouseDown as popup click, colour strip press or ordinary
 * press, and mouseDrag and mouseUp follow that choice. Selection and image changes are only
 * reported, while colour and preview channel are changed here first. A small swatch panel supplies
 * the colour.
 */
#include "kiteditor/SoundComponent.h"

#include <algorithm>

#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/SoundProjectSummary.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"

#include "kiteditor/KitEditorText.h"

using kiteditor::fromUtf8;

namespace
{
// Menu ids start at 1 because JUCE returns 0 when a menu is dismissed. Picture kinds count up from
// 110 and channels from 1000, so the kinds have to stay below 890 entries to keep the two ranges
// apart. Channel index 2 has the id 1002.
constexpr int menuDelete = 1;
constexpr int menuColour = 2;
constexpr int menuDefaultImage = 100;
constexpr int menuNoImage = 101;
constexpr int menuChoosePicture = 102;
constexpr int menuFirstKind = 110;
constexpr int menuFirstChannel = 1000;

// The card sits one pixel inside the component so its outline is not cut off at the edge. A 200 by
// 150 pad gives 198 by 148, and tiny sizes stop at zero.
juce::Rectangle<float> cardBounds(int width, int height)
{
    return {1.0f, 1.0f, static_cast<float>(std::max(width - 2, 0)), static_cast<float>(std::max(height - 2, 0))};
}

// A quarter of the shorter side, capped at 16, or at 18 from a width of 300. A 200 by 150 pad gets
// 16 and a 40 by 40 pad gets 10. Layout and painting both use it, so they stay aligned.
int marginOf(int width, int height)
{
    return std::min(std::min(width, height) / 4, width < 300 ? 16 : 18);
}
} // namespace

void SoundComponent::ActionsButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    if (highlighted || down)
    {
        g.setColour(StudioPalette::textPrimary.withAlpha(static_cast<juce::uint8>(down ? 0x1a : 0x0d)));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 4.0f);
    }
    // Passing true counts focus held by a child as well. The half-pixel offset centres the
    // one-pixel ring on whole pixels.
    if (hasKeyboardFocus(true))
    {
        g.setColour(StudioPalette::accent);
        g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), 4.0f, 1.0f);
    }
    g.setColour(StudioPalette::textPrimary);
    // Three dots of 3 pixels at the left edge, the centre and the right edge; a width of 24 puts
    // them at 0, 10.5 and 21.
    for (const float x : {0.0f, (w - 3.0f) / 2.0f, w - 3.0f})
        g.fillEllipse(x, h / 2.0f - 1.5f, 3.0f, 3.0f);
}

SoundComponent::SoundComponent(std::size_t index, std::filesystem::path stored, std::filesystem::path resolved,
                               juce::Colour instrumentColour)
    : instrumentIndex(index), soundPath(std::move(stored)), resolvedSoundPath(std::move(resolved)),
      colour(instrumentColour)
{
    // One cached, display-only read of the project serves both the name and the channels.
    const auto summary = kitdocument::readSoundProjectSummary(resolvedSoundPath);
    // A project without a name shows its file name stem instead.
    instrumentName = summary.name ? fromUtf8(*summary.name) : fromUtf8(kitdocument::soundFileStem(resolvedSoundPath));
    for (const auto& input : summary.mixerInputs)
        previewChannels.add(fromUtf8(input));

    actionsButton.setName("Instrument actions");
    actionsButton.setTooltip("Instrument actions");
    setLookAndFeel(&lookAndFeel);
    padNumber = static_cast<int>(instrumentIndex) + 1;

    // The pad's own hover look counts its children, so a change on the button has to redraw the
    // pad too.
    actionsButton.onStateChange = [this] { repaint(); };
    actionsButton.onClick = [this] { showActionsMenu(); };

    // Passes the names just read through the setter, which fills in blank ones and picks the first
    // channel or none.
    setPreviewChannels(previewChannels);
    addAndMakeVisible(actionsButton);
    // An empty kind picks the picture from the name, so this has to come after instrumentName is
    // set.
    setImageKind({});
}

SoundComponent::~SoundComponent()
{
    // JUCE requires a look-and-feel to be detached before it is destroyed, and this one is a
    // member of the pad.
    setLookAndFeel(nullptr);
}

void SoundComponent::setInstrumentName(juce::String name)
{
    if (name == instrumentName)
        return;
    instrumentName = std::move(name);
    // Without a chosen kind the picture depends on the name and is guessed again. A chosen kind is
    // left alone.
    if (imageKind.isEmpty())
        setImageKind({});
    repaint();
}

void SoundComponent::setArticulationCount(int count)
{
    if (count == articulationCount)
        return;
    articulationCount = count;
    if (imageKind.isEmpty())
        setImageKind({});
    repaint();
}

// Replaces the list, numbering blank names by position, so an empty second entry becomes "Track
// 2". The selected index is fitted to the new list: 3 becomes 1 when two channels remain, -1
// becomes 0, and an empty list gives -1. onPreviewChannelChanged is not called here.
void SoundComponent::setPreviewChannels(juce::StringArray channels)
{
    for (int i = 0; i < channels.size(); ++i)
        if (channels[i].isEmpty())
            channels.set(i, "Track " + juce::String(i + 1));
    previewChannels = std::move(channels);
    selectedPreviewChannel =
        previewChannels.isEmpty() ? -1 : std::clamp(selectedPreviewChannel, 0, previewChannels.size() - 1);
    repaint();
}

// Ignores an index outside the list, so -1 cannot clear the choice. A valid index is reported even
// when it was selected already.
void SoundComponent::setSelectedPreviewChannel(int index)
{
    if (index < 0 || index >= previewChannels.size())
        return;
    selectedPreviewChannel = index;
    repaint();
    if (auto callback = onPreviewChannelChanged)
        callback(*this);
}

void SoundComponent::setSelected(bool isSelected)
{
    if (selected == isSelected)
        return;
    selected = isSelected;
    repaint();
}

void SoundComponent::setPadNumber(int number)
{
    if (padNumber == number)
        return;
    padNumber = number;
    repaint();
}

// Stores the choice as given, where empty means "guess from the name". The guess goes only into
// the picture and leaves imageKind empty, so a later rename can guess again.
void SoundComponent::setImageKind(juce::String kind)
{
    imageKind = std::move(kind);
    const auto shown = imageKind.isNotEmpty() ? imageKind : guessInstrumentImage(instrumentName);
    const auto row = instrumentImageRow(shown);
    // A negative row means the kind has no built-in picture, and the image is cleared.
    picture = row >= 0 ? loadBuiltInInstrumentPictures()[static_cast<std::size_t>(row)] : juce::Image();
    repaint();
}

// Builds the menu anew from the current state, so ticks and channel names are up to date each
// time. The ids must match the ranges that handleActionsMenuResult decodes.
juce::PopupMenu SoundComponent::buildActionsMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel);
    menu.addItem(menuDelete, "Delete instrument");
    menu.addItem(menuColour, "Change colour");

    juce::PopupMenu images;
    images.addItem(menuChoosePicture, "Choose picture...", true, imageKind == "custom");
    images.addItem(menuDefaultImage, "Use default image");
    images.addItem(menuNoImage, "No image", true, imageKind == "none");
    images.addSeparator();
    for (std::size_t row = 0; row < instrumentImageKinds.size(); ++row)
    {
        const auto& base = instrumentImageKinds[row];
        // Only rows with an empty baseKind become entries at this level; the others are gathered
        // under their base by the inner loop.
        if (*base.baseKind != '\0')
            continue;
        juce::PopupMenu variants;
        bool ticked = imageKind == base.kind;
        for (std::size_t variant = 0; variant < instrumentImageKinds.size(); ++variant)
        {
            if (juce::String(instrumentImageKinds[variant].baseKind) != base.kind)
                continue;
            const bool isShown = imageKind == instrumentImageKinds[variant].kind;
            // The id carries the row in the whole table, not the position in the submenu, so the
            // handler finds the kind by subtracting menuFirstKind.
            variants.addItem(menuFirstKind + static_cast<int>(variant), instrumentImageKinds[variant].label, true,
                             isShown);
            // The base is ticked as well when one of its variants is in use, so the choice shows
            // without opening the submenu.
            ticked = ticked || isShown;
        }
        if (variants.getNumItems() > 0)
            images.addSubMenu(base.label, variants, true, nullptr, ticked);
        else
            images.addItem(menuFirstKind + static_cast<int>(row), base.label, true, ticked);
    }
    menu.addSubMenu("Instrument image", images);

    if (!previewChannels.isEmpty())
    {
        juce::PopupMenu channels;
        for (int i = 0; i < previewChannels.size(); ++i)
            channels.addItem(menuFirstChannel + i, previewChannels[i], true, i == selectedPreviewChannel);
        menu.addSubMenu("Preview channel", channels);
    }
    return menu;
}

void SoundComponent::showActionsMenu()
{
    // The menu closes later, and the pad may have been deleted in a rebuild by then.
    juce::Component::SafePointer<SoundComponent> pad(this);
    buildActionsMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&actionsButton),
                                     [pad](int result)
                                     {
                                         if (pad != nullptr)
                                             pad->handleActionsMenuResult(result);
                                     });
}

// Maps a menu id back to its action. A dismissed menu returns 0, which matches no branch. Each
// callback is copied and called last, so a handler may delete this pad, as deleting the instrument
// can.
void SoundComponent::handleActionsMenuResult(int result)
{
    const auto kindCount = static_cast<int>(instrumentImageKinds.size());
    if (result == menuDelete)
    {
        if (auto callback = onDeleteInstrument)
            callback(instrumentIndex);
    }
    else if (result == menuColour)
        showColourSelector();
    else if (result == menuDefaultImage || result == menuNoImage)
    {
        // An empty string asks for the default picture and "none" for no picture. The pad does not
        // change its own image here; it leaves that to the handler.
        if (auto callback = onImageKindChanged)
            callback(instrumentIndex, result == menuNoImage ? juce::String("none") : juce::String());
    }
    else if (result == menuChoosePicture)
    {
        if (auto callback = onChoosePicture)
            callback(instrumentIndex);
    }
    else if (result >= menuFirstKind && result < menuFirstKind + kindCount)
    {
        if (auto callback = onImageKindChanged)
            callback(instrumentIndex, instrumentImageKinds[static_cast<std::size_t>(result - menuFirstKind)].kind);
    }
    else if (result >= menuFirstChannel && result - menuFirstChannel < previewChannels.size())
    {
        selectedPreviewChannel = result - menuFirstChannel;
        repaint();
        if (auto callback = onPreviewChannelChanged)
            callback(*this);
    }
}

// Opens the swatches in a dialog that does not block. A chosen colour is put on the pad first and
// then reported, and choosing the current colour does nothing.
void SoundComponent::showColourSelector()
{
    auto content = std::make_unique<ColourSelectorContent>(colour);
    // The dialog can outlive the pad, so its callback checks a safe pointer before touching it.
    juce::Component::SafePointer<SoundComponent> pad(this);
    content->onColourChosen = [pad](juce::Colour chosen)
    {
        if (pad == nullptr || chosen == pad->colour)
            return;
        pad->colour = chosen;
        pad->repaint();
        if (auto callback = pad->onColourChanged)
            callback(pad->instrumentIndex, chosen);
    };

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Instrument Colour";
    options.dialogBackgroundColour = StudioPalette::panelBackground;
    // The dialog takes its size from the content, which therefore needs one before launch.
    content->setSize(260, 260);
    // Ownership passes to the launch options here and on to the dialog; content is null
    // afterwards.
    options.content.setOwned(content.release());
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

// Places the actions button in the lower right corner and the colour strip along the bottom. At
// 200 by 150 the margin is 16, so the button starts at (160, 115) and the strip covers y 145 and
// 146. paint and inColourStripBand read these positions.
void SoundComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int m = marginOf(w, h);
    actionsButton.setBounds(w - m - 24, h - 35, 24, 24);
    // Keeps the button above other children without giving it keyboard focus.
    actionsButton.toFront(false);
    colourStripBounds = {2, h - 5, std::max(w - 4, 0), 2};
}

// Takes the full list of missing files, not additions to it. An empty list clears the tooltip and
// brings back the normal outline and status text.
void SoundComponent::setMissingSounds(std::vector<std::filesystem::path> files)
{
    if (files == missingSounds)
        return;
    missingSounds = std::move(files);
    juce::StringArray lines;
    for (const auto& file : missingSounds)
        lines.add("Sound file missing: " + juce::String::fromUTF8(file.c_str()));
    setTooltip(lines.joinIntoString("\n"));
    repaint();
}

// Missing files take precedence over the articulation count. One missing file has its own wording
// without a number, and the count uses the singular only for 1, so zero reads "0 articulations".
juce::String SoundComponent::statusLine() const
{
    if (const auto missing = missingSounds.size(); missing > 0)
        return missing == 1 ? juce::String("Sound file missing") : juce::String(missing) + " sound files missing";
    return juce::String(articulationCount) + (articulationCount == 1 ? " articulation" : " articulations");
}

void SoundComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int m = marginOf(w, h);
    // True also while the pointer is over a child such as the actions button, so the pad keeps its
    // hover look there.
    const bool hovered = isMouseOverOrDragging(true);
    const auto card = cardBounds(w, h);

    g.setColour(selected ? StudioPalette::raisedBackground
                         : (hovered ? StudioPalette::hoverBackground : StudioPalette::panelBackground));
    g.fillRoundedRectangle(card, 4.0f);
    // The error colour wins over selection and hover, so a selected pad with missing sounds still
    // shows it; its selection is then visible in the fill.
    g.setColour(!missingSounds.empty() ? StudioPalette::errorText
                                       : (selected ? juce::Colour(0xd93388ff)
                                                   : (hovered ? StudioPalette::controlBorder : StudioPalette::border)));
    g.drawRoundedRectangle(card, 4.0f, 1.0f);
    if (dropHighlight)
    {
        g.setColour(juce::Colour(0x1f3388ff));
        g.fillRoundedRectangle(card, 4.0f);
        g.setColour(StudioPalette::accent);
        g.drawRoundedRectangle(card, 4.0f, 2.0f);
    }

    // The picture well is 42 percent of the width, held between 112 and 128, and then cut to the
    // space available. At 200 by 150 the 84 rises to 112, but the height leaves 150 - 16 - 46 =
    // 88, which is used. The outer max stops it at zero on tiny pads.
    int s = std::clamp(juce::roundToInt(w * 0.42), 112, 128);
    s = std::max(std::min({s, h - m - 46, w - 2 * m}), 0);
    const juce::Rectangle<float> well(static_cast<float>(w - m - s), static_cast<float>(m), static_cast<float>(s),
                                      static_cast<float>(s));
    g.setColour(StudioPalette::inputBackground);
    g.fillRoundedRectangle(well, 4.0f);
    if (picture.isValid())
    {
        // A tenth of the well on each side, but at least 8 pixels; a well of 88 leaves a picture
        // area of 72.
        const int inset = std::max(8, s / 10);
        const auto side = static_cast<float>(std::max(s - 2 * inset, 0));
        const juce::Rectangle<float> area(well.getX() + static_cast<float>(inset),
                                          well.getY() + static_cast<float>(inset), side, side);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(picture, area, juce::RectanglePlacement::centred);
    }
    g.setColour(colour);
    // Shifted by half a pixel so the one-pixel outline falls on whole pixels instead of blurring
    // over two.
    g.drawRoundedRectangle(static_cast<float>(w - m - s) + 0.5f, static_cast<float>(m) + 0.5f,
                           static_cast<float>(std::max(s - 1, 0)), static_cast<float>(std::max(s - 1, 0)), 4.0f, 1.0f);

    // The text column takes what the well leaves, less a gap of 12. At a width of 200 that is 200
    // - 32 - 88 = 80, so 68; taking the max first keeps it from going negative.
    const int tw = std::max(w - 2 * m - s, 12) - 12;
    g.setColour(StudioPalette::textMuted);
    g.setFont(StudioControls::monoFont(16.0f));
    // Pads to two digits, so 7 shows as "07", while longer numbers are left whole.
    g.drawText(juce::String(padNumber).paddedLeft('0', 2), m, m - 2, tw, 20, juce::Justification::centredLeft, true);

    // The height between the pad number and the status line. Each 28 pixels allow one line of the
    // name, with at least two and at most four: 66 gives two lines and 114 gives four.
    const int nh = std::max(h - m - 68, 0);
    g.setColour(StudioPalette::textPrimary);
    g.setFont(StudioControls::monoFont(24.0f));
    g.drawFittedText(instrumentName, m, m + 22, tw, nh, juce::Justification::centredLeft,
                     nh < 56 ? 2 : std::min(nh / 28, 4), 1.0f);

    g.setFont(StudioControls::monoFont(13.0f));
    const int bx = actionsButton.getX();
    // Ends 4 pixels short of the actions button, so the status text does not run under it.
    const juce::Rectangle<int> line(m, h - 38, std::max(bx - m, 4) - 4, 30);
    if (dropHighlight)
    {
        g.setColour(StudioPalette::accent);
        g.drawText("Drop to move here", line, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour(missingSounds.empty() ? StudioPalette::textMuted : StudioPalette::errorText);
        g.drawText(statusLine(), line, juce::Justification::centredLeft, true);
    }

    if (colourStripBounds.getWidth() > 0 && colourStripBounds.getHeight() > 0)
    {
        g.setColour(colour);
        g.fillRect(colourStripBounds);
    }
}

void SoundComponent::mouseEnter(const juce::MouseEvent&)
{
    repaint();
}

void SoundComponent::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

// The strip is only 2 pixels high, so the area that reacts reaches 5 pixels above and below it.
// For a strip at y 145 that is 140 up to 152.
bool SoundComponent::inColourStripBand(juce::Point<int> position) const
{
    return colourStripBounds.withY(colourStripBounds.getY() - 5)
        .withHeight(colourStripBounds.getHeight() + 10)
        .contains(position);
}

// Drag positions are given in the parent's coordinates, because the pad moves with the pointer and
// its own coordinates move along. Without a parent the local position is used.
juce::Point<int> SoundComponent::positionInParent(const juce::MouseEvent& event) const
{
    const auto* parent = getParentComponent();
    return parent != nullptr ? parent->getLocalPoint(this, event.getPosition()) : event.getPosition();
}

// Decides what kind of press this is. The flags hold until mouseUp, so a press on the strip or a
// popup click cannot turn into a drag halfway.
void SoundComponent::mouseDown(const juce::MouseEvent& event)
{
    dragging = false;
    mouseDownPosition = event.getPosition();
    popupClick = event.mods.isPopupMenu() || event.mods.isCtrlDown();
    pressedOnColourStrip = inColourStripBand(mouseDownPosition);
}

void SoundComponent::mouseDrag(const juce::MouseEvent& event)
{
    if (pressedOnColourStrip || popupClick)
        return;
    if (!dragging)
    {
        // Movement under 6 pixels still counts as a click, so an unsteady hand does not start a
        // drag.
        if (juce::roundToInt(event.position.getDistanceFrom(mouseDownPosition.toFloat())) < 6)
            return;
        dragging = true;
        // Makes JUCE repeat the drag event every 40 milliseconds even when the pointer rests, so
        // onDragMoved keeps being called.
        beginDragAutoRepeat(40);
        setAlpha(0.86f);
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
        if (auto callback = onDragStarted)
            callback(*this);
    }
    const auto p = positionInParent(event);
    // Moves the pad so that the grabbed point stays under the pointer, with its size unchanged.
    // Grabbed at (10, 10) with the pointer at (110, 60) in the parent, the top left corner goes to
    // (100, 50).
    setBounds(juce::Rectangle<int>(p - mouseDownPosition, p - mouseDownPosition + getLocalBounds().getBottomRight()));
    if (auto callback = onDragMoved)
        callback(*this, p);
}

// Finishes the press in a fixed order: popup click, colour strip, drag, then ordinary click. The
// first that applies returns, so one press leads to one action. The pad does not change its own
// selection here but asks through the callbacks.
void SoundComponent::mouseUp(const juce::MouseEvent& event)
{
    setAlpha(1.0f);
    setMouseCursor(juce::MouseCursor::NormalCursor);
    if (popupClick)
    {
        pressedOnColourStrip = false;
        popupClick = false;
        if (!dragging)
            if (auto callback = onDeselect)
                callback(*this);
        return;
    }
    if (pressedOnColourStrip)
    {
        pressedOnColourStrip = false;
        // The release has to be inside the band as well, so sliding off the strip cancels the
        // choice.
        if (!dragging && inColourStripBand(event.getPosition()))
            showColourSelector();
        return;
    }
    if (dragging)
    {
        if (auto callback = onDragEnded)
            callback(*this, positionInParent(event));
        return;
    }
    if (!event.mods.isShiftDown())
    {
        // The flag tells the handler whether Shift was held: false for a plain click, true when a
        // pad is to be added to the selection.
        if (auto callback = onClicked)
            callback(*this, false);
        return;
    }
    // Shift toggles the selection, and the second click of a double click would undo the first, so
    // it is ignored.
    if (event.getNumberOfClicks() > 1)
        return;
    if (selected)
    {
        if (auto callback = onDeselect)
            callback(*this);
    }
    else if (auto callback = onClicked)
        callback(*this, true);
}

// Without a canAcceptDrag callback every item is refused.
bool SoundComponent::isInterestedInDragSource(const SourceDetails& details)
{
    auto callback = canAcceptDrag;
    return callback ? callback(details) : false;
}

void SoundComponent::itemDragEnter(const SourceDetails& details)
{
    // The canAcceptDrag handler is outside code that may delete this pad, so the pointer is
    // checked before any member is used.
    juce::Component::SafePointer<SoundComponent> pad(this);
    const bool interested = isInterestedInDragSource(details);
    if (pad == nullptr)
        return;
    dropHighlight = interested;
    repaint();
}

void SoundComponent::itemDragMove(const SourceDetails& details)
{
    // Asks again on each move, so the highlight follows an answer that changes while the item is
    // over the pad.
    itemDragEnter(details);
}

void SoundComponent::itemDragExit(const SourceDetails&)
{
    dropHighlight = false;
    repaint();
}

// Asks once more at the moment of the drop instead of relying on the highlight. The highlight is
// cleared even if the item is refused, and before the handler runs, since that may rebuild the
// pads.
void SoundComponent::itemDropped(const SourceDetails& details)
{
    juce::Component::SafePointer<SoundComponent> pad(this);
    const bool interested = isInterestedInDragSource(details);
    if (pad == nullptr)
        return;
    dropHighlight = false;
    repaint();
    if (interested)
        if (auto callback = onItemDropped)
            callback(details);
}

ColourSelectorContent::ColourSelectorContent(juce::Colour current) : selectedColour(current)
{
    setLookAndFeel(&lookAndFeel);
}

ColourSelectorContent::~ColourSelectorContent()
{
    setLookAndFeel(nullptr);
}

// Lays the swatches out in four columns with a margin of 16 and gaps of 10. A width of 260 gives
// squares of (228 - 30) / 4 = 49, so index 5, in the second row and column, starts at (75, 75).
// Painting and hit testing share this.
juce::Rectangle<int> ColourSelectorContent::swatchBounds(int index) const
{
    const int s = (std::max(getWidth() - 32, 0) - 30) / 4;
    return {16 + (index % 4) * (s + 10), 16 + (index / 4) * (s + 10), s, s};
}

void ColourSelectorContent::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::panelBackground);
    for (int i = 0; i < static_cast<int>(StudioPalette::instrumentColourChoices.size()); ++i)
    {
        const auto swatch = swatchBounds(i).toFloat();
        const auto swatchColour = StudioPalette::instrumentColourChoices[static_cast<std::size_t>(i)];
        g.setColour(swatchColour);
        g.fillRoundedRectangle(swatch, 4.0f);
        // The current colour is marked with a thicker, brighter outline; if it is not among the
        // choices, no swatch is marked.
        const bool isSelected = swatchColour == selectedColour;
        g.setColour(isSelected ? StudioPalette::textPrimary : StudioPalette::border);
        const auto side = std::max(swatch.getWidth() - 1.0f, 0.0f);
        g.drawRoundedRectangle(swatch.getX() + 0.5f, swatch.getY() + 0.5f, side, side, 4.0f, isSelected ? 3.0f : 1.0f);
    }
}

// Picks the swatch under the release point; a release in a gap or margin leaves the dialog open.
void ColourSelectorContent::mouseUp(const juce::MouseEvent& event)
{
    for (int i = 0; i < static_cast<int>(StudioPalette::instrumentColourChoices.size()); ++i)
    {
        if (!swatchBounds(i).contains(event.getPosition()))
            continue;
        selectedColour = StudioPalette::instrumentColourChoices[static_cast<std::size_t>(i)];
        // The colour is reported before the dialog closes, because closing lets JUCE delete the
        // dialog together with this content.
        if (auto callback = onColourChosen)
            callback(selectedColour);
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState(0);
        return;
    }
}
