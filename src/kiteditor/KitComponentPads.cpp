/*
 * Builds the grid of instrument pads from the kit document and carries out what the user does to a
 * pad: selecting, reordering, colouring and giving it a picture. Pads know their instrument by
 * index and report through callbacks wired in bindPad; the handlers check that index against the
 * document before reading from it. rebuildSoundComponents replaces all pads, so state kept only in
 * pads has to be saved by index and put back. Picture changes are made on a copy that is written
 * before it is swapped in, whereas moves and colours change the held document and are undone if
 * saving throws.
 */
#include "kiteditor/KitComponent.h"

#include <algorithm>

#include "common/Json.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitEdits.h"
#include "platform/AtomicFile.h"
#include "style/StudioPalette.h"

#include "kiteditor/KitEditorText.h"

using kiteditor::fileFromPath;
using kiteditor::pathFromUtf8;

// Routes the pad's events to this editor. It runs once for each pad that rebuildSoundComponents
// creates, after the pad has its instrument index.
void KitComponent::bindPad(SoundComponent& pad)
{
    pad.onClicked = [this](SoundComponent& clicked, bool extend) { selectInstrumentPad(clicked, extend); };
    pad.onDeselect = [this](SoundComponent& clicked) { deselectInstrumentPad(clicked); };
    // The dragged pad must be drawn over its neighbours, and the add button must not cover it.
    pad.onDragStarted = [this](SoundComponent& dragged)
    {
        dragged.toFront(false);
        addInstrumentButton.toBack();
    };
    pad.onDragMoved = [this](SoundComponent& dragged, juce::Point<int> position)
    {
        // Scrolling moves the content, and the dragged pad with it. Adding the distance scrolled
        // back to the pad keeps it under the pointer: if the view moves 12 pixels down, the pad
        // moves 12 down as well.
        const auto before = padViewport.getViewPosition();
        padViewport.autoScroll(padViewport.getLocalPoint(&padContainer, position).x,
                               padViewport.getLocalPoint(&padContainer, position).y, 24, 12);
        const auto shift = padViewport.getViewPosition() - before;
        dragged.setTopLeftPosition(dragged.getPosition() + shift);
    };
    pad.onDragEnded = [this](SoundComponent& dragged, juce::Point<int> release) { moveInstrument(dragged, release); };
    pad.onColourChanged = [this](std::size_t instrument, juce::Colour colour)
    { changeInstrumentColour(instrument, colour); };
    pad.onImageKindChanged = [this](std::size_t instrument, const juce::String& kind)
    { changeInstrumentImage(instrument, kind); };
    pad.onChoosePicture = [this](std::size_t instrument) { chooseInstrumentPicture(instrument); };
    // Copied, so that the two drop callbacks below keep the index the pad had when it was bound.
    const auto instrument = pad.instrumentIndex;
    // A pad accepts an articulation only from another instrument, and only while its own index
    // still exists in the document.
    pad.canAcceptDrag = [this, instrument](const SourceDetails& details)
    {
        if (!isValidArticulationDrag(details))
            return false;
        const auto* instruments = kitdocument::instrumentsOf(kitDocument);
        // Both sides are compared as signed 64-bit values, so the fallback of -1 cannot equal a
        // real index.
        const auto dragged = static_cast<juce::int64>(details.description.getProperty("instrument", -1));
        return static_cast<juce::int64>(instrument) != dragged && instruments != nullptr &&
               instrument < instruments->Size();
    };
    pad.onItemDropped = [this, instrument](const SourceDetails& details) { dropArticulation(details, instrument); };
    pad.onDeleteInstrument = [this, &pad](std::size_t index) { confirmRemoveInstruments({index}, pad.instrumentName); };
    // The panel shows the selected instrument only, so a channel change on another pad needs no
    // refresh.
    pad.onPreviewChannelChanged = [this](SoundComponent& changed)
    {
        if (selectedInstrument == changed.instrumentIndex)
            refreshArticulationPreviewChannels();
    };
}

// Discards the pads and creates them anew from kitDocument, restoring the selection by index.
// State that is not in the document, such as preview channels, is lost unless the caller saves and
// restores it, as finishArticulationDrop does. After a move or removal the caller must also
// correct the selected indices.
void KitComponent::rebuildSoundComponents()
{
    noteDocumentChanged();

    // A name the user is still typing is left alone, so a rebuild does not discard it.
    if (!kitNameLabel.isBeingEdited())
    {
        updatingKitName = true;
        kitNameLabel.setText(getKitName(), juce::dontSendNotification);
        updatingKitName = false;
    }

    // Must be read before the pads are destroyed below, since each pad carries its own selected
    // flag.
    std::vector<std::size_t> remembered = getSelectedInstrumentIndices();
    // Removing, adding and placing a hundred pads on screen repaints and re-hit-tests
    // for each one; with the pad area hidden meanwhile the rebuild costs a quarter.
    struct HiddenWhileRebuilt
    {
        juce::Component& area;
        // Hiding an area that holds the keyboard focus would lose the focus, so in that case it
        // stays visible. The value is fixed at construction, so the destructor shows the area only
        // if this object hid it, on the early return too. It reads area, which therefore has to be
        // declared first.
        const bool hidden = area.isVisible() && !area.hasKeyboardFocus(true);
        explicit HiddenWhileRebuilt(juce::Component& c) : area(c)
        {
            if (hidden)
                area.setVisible(false);
        }
        ~HiddenWhileRebuilt()
        {
            if (hidden)
                area.setVisible(true);
        }
    } hiddenPads(padViewport);
    while (!soundComponents.empty())
        soundComponents.pop_back();

    const auto* instruments = kitdocument::instrumentsOf(kitDocument);
    // Without an instruments array, the selection, the stored view states and the panel are
    // emptied, so that nothing refers to instruments that are gone.
    if (instruments == nullptr)
    {
        selectedInstrument.reset();
        shownPanelInstrument.reset();
        panelViewStates.clear();
        selectedArticulation = -1;
        articulationPanel.clear();
        resized();
        repaint();
        return;
    }

    for (rapidjson::SizeType i = 0; i < instruments->Size(); ++i)
    {
        const auto& instrument = (*instruments)[i];
        // Negative when no articulation can represent the instrument; the pad then gets an empty
        // sound path and its palette colour.
        const int primary = kitdocument::primaryArticulation(instrument);
        std::string soundPath;
        // The default colour follows the position and starts over at the end of the palette: with
        // n colours, instrument n gets the first again. A colour stored in the primary
        // articulation replaces it.
        auto colour =
            StudioPalette::instrumentColours[soundComponents.size() % StudioPalette::instrumentColours.size()];
        if (primary >= 0)
        {
            const auto& articulation = instrument["articulations"][static_cast<rapidjson::SizeType>(primary)];
            soundPath = jsonTextMember(articulation, "soundPath");
            if (const auto text = jsonTextMember(articulation, "color"); !text.empty())
                colour = juce::Colour(kitdocument::parseColourText(text));
        }
        const auto stored = pathFromUtf8(soundPath);
        auto pad =
            std::make_unique<SoundComponent>(i, stored, soundPath.empty() ? stored : resolveKitPath(stored), colour);
        // A stored name comes first. The text for an empty instrument is used only when there is
        // no sound either; a nameless pad with a sound keeps the name it was constructed with.
        if (const auto name = jsonTextMember(instrument, "name"); !name.empty())
            pad->setInstrumentName(juce::String::fromUTF8(name.c_str()));
        else if (soundPath.empty())
            pad->setInstrumentName("Empty instrument");
        const auto* articulations = findJsonMember(instrument, "articulations");
        pad->setArticulationCount(
            articulations != nullptr && articulations->IsArray() ? static_cast<int>(articulations->Size()) : 0);
        pad->setMissingSounds(kitdocument::missingSoundFiles(instrument, kitPath));
        applyInstrumentImage(*pad, instrument);
        pad->setSelected(std::find(remembered.begin(), remembered.end(), i) != remembered.end());
        bindPad(*pad);
        padContainer.addAndMakeVisible(*pad);
        soundComponents.push_back(std::move(pad));
    }

    // Newly added children lie above older ones, so the button is brought back on top of the pads.
    addInstrumentButton.toFront(false);
    refreshArticulationPanel();
    resized();
    repaint();
}

// Copies the channel list and the chosen channel of the instrument's pad into the panel entries.
// Pads and entries must exist already, so after a rebuild it has to run once the pads have their
// channels back.
void KitComponent::refreshArticulationPreviewChannels()
{
    if (!selectedInstrument || soundComponents.empty())
        return;
    const SoundComponent* pad = padForInstrument(*selectedInstrument);
    // If the instrument has no pad of its own, the first selected pad supplies the channels.
    for (const auto& each : soundComponents)
        if (pad == nullptr && each->selected)
            pad = each.get();
    const auto* instrument = instrumentAt(*selectedInstrument);
    if (pad == nullptr || instrument == nullptr)
        return;
    const auto count = kitdocument::articulationsOf(*instrument).Size();
    for (rapidjson::SizeType a = 0; a < count; ++a)
    {
        // The panel may not be ready, or may hold fewer entries than the document has
        // articulations; those without an entry are skipped.
        if (!articulationPanel.ready || a >= articulationPanel.entries.size())
            continue;
        auto& entry = articulationPanel.entries[a];
        entry.previewChannels = pad->previewChannels;
        // Keeps the choice inside the list: with 2 channels a stored 5 becomes 1, while an empty
        // list or a negative choice gives 0.
        entry.previewChannel = pad->previewChannels.isEmpty() || pad->selectedPreviewChannel < 0
                                   ? 0
                                   : std::min(pad->selectedPreviewChannel, pad->previewChannels.size() - 1);
        // The toolbar reflects the selected row, so it is updated only when that row's entry has
        // changed.
        if (static_cast<int>(a) == articulationPanel.selectedRow)
            articulationPanel.updateToolbarState();
    }
}

// Makes the pad's instrument the one shown in the panel, with no single articulation selected.
// Unless the selection is being extended, the other selected pads are then deselected one by one.
void KitComponent::selectInstrumentPad(SoundComponent& pad, bool extendSelection)
{
    // Should the pad be deleted during the calls below, the comparison in the loop is made with
    // null and not with a stale address.
    juce::Component::SafePointer<SoundComponent> selected(&pad);
    pad.setSelected(true);
    // Set before the loop on purpose: deselectInstrumentPad looks for a new selected instrument
    // only when the pad it clears holds that role, so clearing the others leaves this choice
    // alone.
    selectedInstrument = pad.instrumentIndex;
    selectedArticulation = -1;
    refreshArticulationPanel();
    if (!extendSelection)
        for (auto& other : soundComponents)
            if (other.get() != selected.getComponent() && other->selected)
                deselectInstrumentPad(*other);
    grabKeyboardFocus();
}

// Reports each non-empty sound path of the instrument through onSoundRemoved. If the pad held the
// selected instrument, the role passes to the first pad still selected; with 0, 2 and 3 selected,
// clearing 0 makes 2 the selected instrument. If no pad is left, there is none.
void KitComponent::deselectInstrumentPad(SoundComponent& pad)
{
    pad.setSelected(false);
    // The pad's index comes from view state: read the document only when it is in range.
    if (auto callback = onSoundRemoved)
        if (const auto* instrument = instrumentAt(pad.instrumentIndex))
            for (const auto& articulation : kitdocument::articulationsOf(*instrument).GetArray())
                if (const auto soundPath = jsonTextMember(articulation, "soundPath"); !soundPath.empty())
                    callback(resolveKitPath(pathFromUtf8(soundPath)));
    if (selectedInstrument == pad.instrumentIndex)
    {
        selectedInstrument.reset();
        for (const auto& each : soundComponents)
            if (each->selected)
            {
                selectedInstrument = each->instrumentIndex;
                break;
            }
        selectedArticulation = -1;
        refreshArticulationPanel();
    }
    grabKeyboardFocus();
}

// Moves the instrument to the slot under the release point and saves. After the save, whatever is
// indexed by position (view states, selected pads, selected instrument) has to follow the same
// move before the pads are rebuilt.
void KitComponent::moveInstrument(SoundComponent& pad, juce::Point<int> releasePoint)
{
    const auto n = static_cast<int>(soundComponents.size());
    const int slot = kitdocument::padDropSlot(padContainer.getWidth(), n, padHeight, releasePoint.x, releasePoint.y);
    std::size_t from = 0;
    std::size_t to = 0;
    rapidjson::Document previous;
    bool reordered = false;
    try
    {
        prepareKitDocument();
        if (n == 0)
            return;
        auto& instruments = kitDocument["instruments"];
        from = pad.instrumentIndex;
        if (from >= instruments.Size())
            throw std::runtime_error("Sound index is out of range");
        // A slot behind the last pad means the last place: with 5 pads, slot 5 is taken as 4.
        to = soundComponents[static_cast<std::size_t>(std::min(slot, n - 1))]->instrumentIndex;
        // The pad was dropped on its own place, so nothing is saved; the layout only puts it back
        // into the grid.
        if (to == from)
        {
            resized();
            return;
        }
        // The move changes kitDocument itself, so the old array is kept for the case that saving
        // throws.
        previous.CopyFrom(instruments, previous.GetAllocator());
        kitdocument::moveInstrumentTo(kitDocument, from, to);
        // The catch block restores only once this is set. Before that, for example on a bad index,
        // previous is still null and copying it back would wipe out the instruments.
        reordered = true;
        saveKitDocument();
    }
    catch (const std::exception& error)
    {
        if (reordered)
            kitDocument["instruments"].CopyFrom(previous, kitDocument.GetAllocator());
        resized();
        reportError("Cannot move instrument", error.what());
        return;
    }

    storeShownPanelView();
    // Removing first and then inserting makes to the final position: moving 1 to 3 in A B C D
    // gives A C D, then A C D B.
    if (from < panelViewStates.size() && to < panelViewStates.size())
    {
        auto state = std::move(panelViewStates[from]);
        panelViewStates.erase(panelViewStates.begin() + static_cast<std::ptrdiff_t>(from));
        panelViewStates.insert(panelViewStates.begin() + static_cast<std::ptrdiff_t>(to), std::move(state));
    }
    shownPanelInstrument.reset();

    // The old indices are translated for reselection after the rebuild: a selected instrument
    // moved from 1 to 3 must be marked at 3.
    std::vector<std::size_t> reselect;
    for (const auto index : getSelectedInstrumentIndices())
        reselect.push_back(kitdocument::movedInstrumentIndex(index, from, to));
    // Cleared because the rebuild reselects by index and would otherwise mark the pads that now
    // stand at the old positions.
    for (auto& each : soundComponents)
        each->setSelected(false);
    if (selectedInstrument)
        selectedInstrument = kitdocument::movedInstrumentIndex(*selectedInstrument, from, to);

    // The new order is already on disk here, so a failing refresh has its own title and does not
    // undo the move.
    guarded("Cannot refresh kit view", [this] { rebuildSoundComponents(); });
    for (auto& each : soundComponents)
        if (std::find(reselect.begin(), reselect.end(), each->instrumentIndex) != reselect.end())
            each->setSelected(true);
}

// Stores the colour in the instrument's primary articulation, changing kitDocument directly. An
// instrument without one is left as it is, with no message.
void KitComponent::changeInstrumentColour(std::size_t instrumentIndex, juce::Colour colour)
{
    // Stays null until the articulation is found, which tells the catch block whether there is a
    // change to take back.
    rapidjson::Value* articulation = nullptr;
    std::optional<std::string> previous;
    try
    {
        prepareKitDocument();
        auto* instrument = instrumentAt(instrumentIndex);
        if (instrument == nullptr)
            throw std::runtime_error("Sound index is out of range");
        const int primary = kitdocument::primaryArticulation(*instrument);
        if (primary < 0)
            return;
        articulation = &(*instrument)["articulations"][static_cast<rapidjson::SizeType>(primary)];
        // previous stays empty if there was no colour, so that undoing removes the member instead
        // of leaving one behind.
        if (const auto* old = findJsonMember(*articulation, "color"))
            previous = std::string(old->GetString(), old->GetStringLength());
        setStringMember(*articulation, "color", kitdocument::colourText(colour.getARGB()), kitDocument.GetAllocator());
        saveKitDocument();
    }
    catch (const std::exception& error)
    {
        // The file was not written: the held document goes back to what the file holds.
        if (articulation != nullptr)
        {
            if (previous)
                setStringMember(*articulation, "color", *previous, kitDocument.GetAllocator());
            else
                articulation->RemoveMember("color");
        }
        reportError("Cannot change sound colour", error.what());
    }
}

// Brings the pad in line with the document. A missing or non-text image counts as "none", and an
// empty path clears the picture so that the former one does not linger.
void KitComponent::applyInstrumentImage(SoundComponent& pad, const rapidjson::Value& instrument)
{
    const auto* image = findJsonMember(instrument, "image");
    const auto kind = image != nullptr && image->IsString() ? juce::String::fromUTF8(image->GetString()) : "none";
    const auto path = jsonTextMember(instrument, "imagePath");
    pad.imageKind = kind;
    pad.picture = path.empty() ? juce::Image() : loadPictureFile(resolvePicturePath(path, kitPath));
    pad.repaint();
}

// Gives the instrument one of the default pictures. The image is copied first because the document
// has to store the path this returns; the kit file is written next, and the swap and the pads come
// last.
void KitComponent::changeInstrumentImage(std::size_t instrumentIndex, const juce::String& kind)
{
    guarded("Cannot change instrument image",
            [&]
            {
                prepareKitDocument();
                if (instrumentAt(instrumentIndex) == nullptr || !isKnownInstrumentImage(kind))
                    throw std::runtime_error("Invalid instrument image selection");
                rapidjson::Document copy;
                copy.CopyFrom(kitDocument, copy.GetAllocator());
                auto& instrument =
                    (*kitdocument::instrumentsOf(copy))[static_cast<rapidjson::SizeType>(instrumentIndex)];
                auto k = kind;
                // An empty kind asks for a guess from the instrument's name; if that finds nothing
                // either, "none" is stored.
                if (k.isEmpty())
                    k = guessInstrumentImage(juce::String::fromUTF8(jsonTextMember(instrument, "name").c_str()));
                if (k.isEmpty())
                    k = "none";
                const auto relative = copyDefaultInstrumentImage(k, fileFromPath(kitPath));
                setStringMember(instrument, "image", k.toStdString(), copy.GetAllocator());
                setStringMember(instrument, "imagePath", relative.toStdString(), copy.GetAllocator());
                writeKitFile(kitPath, copy);
                kitDocument.Swap(copy);
                // instrumentAt reads kitDocument, so the pads can show the new picture only after
                // the swap.
                for (auto& pad : soundComponents)
                    if (pad->instrumentIndex == instrumentIndex)
                        applyInstrumentImage(*pad, *instrumentAt(instrumentIndex));
            });
}

// Opens the dialog and returns at once; the result arrives later in the callback. The chooser is a
// member because it must outlive this call.
void KitComponent::chooseInstrumentPicture(std::size_t instrumentIndex)
{
    pictureChooser = std::make_unique<juce::FileChooser>(
        "Choose instrument picture...", juce::File::getSpecialLocation(juce::File::userPicturesDirectory),
        "*.png;*.jpg;*.jpeg;*.gif", false, false, this);
    juce::Component::SafePointer<KitComponent> self(this);
    // Remembered to notice that the kit was changed or replaced while the dialog was open. The
    // index could then name another instrument, so the choice is dropped.
    const auto launchRevision = revision;
    const auto launchPath = kitPath;
    pictureChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [self, launchRevision, launchPath, instrumentIndex](const juce::FileChooser& chooser)
                                {
                                    if (self == nullptr || self->revision != launchRevision ||
                                        self->kitPath != launchPath)
                                        return;
                                    // Cancelling the dialog gives an empty file, which ends the
                                    // matter without a message.
                                    const auto chosen = chooser.getResult();
                                    if (chosen.getFullPathName().isEmpty())
                                        return;
                                    self->completeInstrumentPicture(instrumentIndex, chosen);
                                });
}

// Copies the chosen picture as a PNG into the images/custom folder beside the kit file and points
// the instrument to it. The PNG is written before the kit file that refers to it, and if a later
// step throws, the new PNG is deleted again.
void KitComponent::completeInstrumentPicture(std::size_t instrumentIndex, const juce::File& chosen)
{
    const std::string title = "Cannot change instrument picture";
    // Stays empty until a file name has been picked, which tells the catch block whether there is
    // anything to delete.
    juce::File target;
    try
    {
        prepareKitDocument();
        if (kitPath.empty() || instrumentAt(instrumentIndex) == nullptr)
            throw std::runtime_error("The selected instrument is no longer available");
        std::string refusal;
        auto picture = loadPictureFile(chosen, &refusal);
        if (!picture.isValid())
            throw std::runtime_error(refusal.empty() ? "Choose a PNG, JPEG, or GIF picture with visible image content"
                                                     : refusal);
        // Limits the longer side to 1024 and keeps the proportions: 4000 x 1000 becomes 1024 x
        // 256. The lower bound of 1 matters for very thin pictures, where 5000 x 2 would otherwise
        // get a height of 0.
        const int longest = std::max(picture.getWidth(), picture.getHeight());
        if (longest >= 1025)
            picture = picture.rescaled(std::max(picture.getWidth() * 1024 / longest, 1),
                                       std::max(picture.getHeight() * 1024 / longest, 1),
                                       juce::Graphics::highResamplingQuality);

        const auto folder = fileFromPath(kitPath).getParentDirectory().getChildFile("images/custom");
        if (!folder.createDirectory())
            throw std::runtime_error("Cannot create the instrument image folder");
        const auto base = chosen.getFileNameWithoutExtension();
        target = folder.getChildFile(base + ".png");
        // Looks for a free name, so an earlier picture is not overwritten: with snare.png and
        // snare-2.png present, the new one becomes snare-3.png.
        for (int n = 2; target.exists(); ++n)
            target = folder.getChildFile(base + "-" + juce::String(n) + ".png");
        // Stored relative to the kit's folder, so the reference still fits when the folder is
        // moved as a whole.
        const auto relative = "images/custom/" + target.getFileName();

        // The picture is encoded in memory first, so a failing encoder leaves no half-written file
        // behind.
        juce::MemoryOutputStream encoded;
        juce::PNGImageFormat png;
        if (!png.writeImageToStream(picture, encoded) ||
            kovani::platform::replaceFileContent(
                target.getFullPathName().toStdString(),
                std::string_view(static_cast<const char*>(encoded.getData()), encoded.getDataSize()))
                    .status != kovani::platform::ReplaceStatus::done)
            throw std::runtime_error("Cannot copy the instrument picture into the kit folder");

        rapidjson::Document copy;
        copy.CopyFrom(kitDocument, copy.GetAllocator());
        auto& instrument = (*kitdocument::instrumentsOf(copy))[static_cast<rapidjson::SizeType>(instrumentIndex)];
        setStringMember(instrument, "image", "custom", copy.GetAllocator());
        setStringMember(instrument, "imagePath", relative.toStdString(), copy.GetAllocator());
        writeKitFile(kitPath, copy);
        kitDocument.Swap(copy);
        // The pads take the scaled picture already in memory, so the new file need not be read
        // back.
        for (auto& pad : soundComponents)
            if (pad->instrumentIndex == instrumentIndex)
            {
                pad->imageKind = "custom";
                pad->picture = picture;
                pad->repaint();
            }
    }
    catch (const std::exception& error)
    {
        if (target != juce::File())
            target.deleteFile();
        reportError(title, error.what());
    }
}
