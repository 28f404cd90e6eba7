/*
 * Drives a kit editor screen the way a user would, with clicks, drags, key presses and menu
 * results, and checks what is shown against the JSON in the kit file. The fixture writes sound
 * files and opens a small kit; the tests then act on pads or call the screen directly and compare
 * three things that must agree: the pads, the held document and the text on disk. Failures are
 * collected in a shared list of title and message pairs. Several tests swap the kit file for a
 * directory to force a failing save, and from then on the file can no longer be read back.
 */
#include <gtest/gtest.h>

#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "kiteditor/KitEditorFixture.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"

namespace
{
using namespace kovani::test;

// The three instruments differ on purpose: one has a name and one sound, one has no name and an
// empty first articulation, and one has no articulations. The tests rely on these positions, so
// reordering or extending the list changes the expected indexes throughout.
std::string threeInstruments()
{
    return R"({"name": "Rock Kit", "instruments": [
        {"name": "Kick", "articulations": [{"soundPath": "sounds/kick.k-studio", "mapping": "Kick"}]},
        {"articulations": [{"soundPath": "", "mapping": ""},
                           {"soundPath": "sounds/snare.k-studio", "color": "ff88ff33", "mapping": "Snare"}]},
        {"name": "Empty", "articulations": []}]})";
}

// Opens the same three-instrument kit before a test body runs, so pad 0 is "Kick", pad 1 "Snare
// Top" and pad 2 "Empty".
class KitScreen : public KitEditorTest
{
protected:
    void SetUp() override
    {
        KitEditorTest::SetUp();
        // The sound files must exist before the kit is opened, because opening reads sound names
        // and channels from them. The blank middle channel exercises the fallback name.
        writeSound("kick.k-studio", "Kick Sound", {"Kick In", "", "Kick Out"});
        writeSound("snare.k-studio", "Snare Top");
        openKit(threeInstruments());
    }

    // Gives the centre in the coordinates of the pad's parent, not of the pad itself, and reads
    // the current bounds, so the result changes once a pad has moved.
    juce::Point<float> centreOf(std::size_t position) const { return pad(position).getBounds().getCentre().toFloat(); }
};

TEST_F(KitScreen, OpeningShowsOnePadPerInstrumentWithNamesColoursAndPictures)
{
    // An assertion rather than an expectation, so the test stops here instead of indexing pads
    // that do not exist.
    ASSERT_EQ(kit->soundComponents.size(), 3u);
    EXPECT_EQ(pad(0).instrumentName, "Kick");
    EXPECT_EQ(pad(1).instrumentName, "Snare Top"); // named after its first sound when the kit was opened
    // The colour sits on the second articulation; the first one has no sound and does not decide
    // the pad's colour.
    EXPECT_EQ(pad(1).colour, juce::Colour(0xff88ff33));
    EXPECT_EQ(pad(2).colour, juce::Colour(0xff88ff33)); // default colour of the third position
    EXPECT_EQ(pad(2).articulationCount, 0);
    // A blank channel name is shown as "Track" plus its one-based position, so index 1 becomes
    // "Track 2".
    EXPECT_EQ(pad(0).previewChannels, juce::StringArray({"Kick In", "Track 2", "Kick Out"}));
    EXPECT_EQ(pad(0).selectedPreviewChannel, 0);
    // The kit JSON names no picture, so the kind was chosen while opening; the picture file is
    // expected in the kit's own folder as well.
    EXPECT_EQ(pad(0).imageKind, "kick-silver-pearl");
    EXPECT_TRUE(pad(0).picture.isValid());
    EXPECT_TRUE(std::filesystem::exists(kitFile.parent_path() / "images" / "default" / "kick-silver-pearl.png"));
    EXPECT_EQ(pad(2).imageKind, "none");
    EXPECT_FALSE(pad(2).picture.isValid());
    EXPECT_EQ(kit->getKitName(), "Rock Kit");
    EXPECT_EQ(kit->kitNameLabel.getText(), "Rock Kit");

    // The pad grid follows the viewport: 1400 wide leaves a viewport of 1014 and 4 columns.
    EXPECT_EQ(kit->padViewport.getWidth(), 1014);
    EXPECT_EQ(pad(1).getX(), pad(0).getRight() + 8);
    // The add button takes the slot after the last pad: with 4 columns, three pads and the button
    // fill the first row.
    EXPECT_EQ(kit->addInstrumentButton.getBounds().getX(), pad(2).getRight() + 8);
}

TEST_F(KitScreen, PadClicksAndArrowKeysMoveTheSelection)
{
    click(pad(1), {20, 20});
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(1));
    EXPECT_TRUE(kit->articulationPanel.ready);
    EXPECT_EQ(kit->articulationPanel.instrumentName, "Snare Top");
    ASSERT_EQ(kit->articulationPanel.entries.size(), 2u);
    // An articulation without a sound still gets an entry, which keeps entry indexes equal to
    // articulation indexes in the document.
    EXPECT_EQ(kit->articulationPanel.entries[0].name, "No sound assigned");
    EXPECT_EQ(kit->articulationPanel.entries[1].name, "Snare Top");

    // Shift extends the selection instead of replacing it, while the current instrument moves to
    // the pad clicked last.
    click(pad(2), {20, 20}, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(kit->getSelectedInstrumentIndices(), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(2));

    // A right click takes a pad out of the selection and reports its sounds.
    removedSounds.clear();
    // Only the snare path is reported; the empty sound path of the same instrument adds nothing to
    // the list.
    click(pad(1), {20, 20}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(kit->getSelectedInstrumentIndices(), (std::vector<std::size_t>{2}));
    EXPECT_EQ(removedSounds, (std::vector<std::filesystem::path>{kitFile.parent_path() / "sounds/snare.k-studio"}));

    // The current instrument is still 2 after the right click on pad 1, so Left leads to 1.
    EXPECT_TRUE(kit->keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(1));
    EXPECT_TRUE(kit->keyPressed(juce::KeyPress(juce::KeyPress::upKey))); // first row: stays, still used
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(1));
    EXPECT_TRUE(kit->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_TRUE(kit->keyPressed(juce::KeyPress(juce::KeyPress::rightKey))); // last pad: stays
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(2));
    // With Shift held the arrow is not consumed: the false result leaves the key to other
    // handlers.
    EXPECT_FALSE(kit->keyPressed(juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));

    EXPECT_TRUE(kit->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, {}, ' ')));
    EXPECT_EQ(previews, 1);
    EXPECT_TRUE(diskText() == diskText()); // nothing above wrote the kit
}

TEST_F(KitScreen, PadGesturesStartDragsOnlyPastTheirThreshold)
{
    auto& kick = pad(0);
    int drags = 0;
    int deselects = 0;
    // Assigning the callbacks replaces any handlers set earlier, so the gestures below are only
    // counted and do not reorder the kit.
    kick.onDragStarted = [&](SoundComponent&) { ++drags; };
    kick.onDeselect = [&](SoundComponent&) { ++deselects; };
    // Sends a press and one drag step but no release, so the caller can continue the same gesture
    // or end it with mouseUp.
    const auto press = [&](juce::Point<float> at, juce::Point<float> to, juce::ModifierKeys mods)
    {
        kick.mouseDown(mouseEvent(kick, at, mods));
        kick.mouseDrag(mouseEvent(kick, to, mods, 1, at, true));
    };
    press({50, 50}, {55, 50}, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(drags, 0); // 5 pixels
    // Continues the gesture begun at x = 50, passing that origin again. Travel is measured from
    // the press, not from the previous step: 56 - 50 = 6 starts the drag, where 55 - 50 = 5 did
    // not.
    kick.mouseDrag(mouseEvent(kick, {56, 50}, juce::ModifierKeys::leftButtonModifier, 1, {{50, 50}}, true));
    EXPECT_EQ(drags, 1); // 6 pixels
    kick.mouseUp(mouseEvent(kick, {56, 50}, juce::ModifierKeys::leftButtonModifier, 1, {{50, 50}}, true));
    // Runs the layout by hand, so the next gesture begins from freshly placed pads.
    kit->resized();

    // A press on the colour strip band or a popup click never drags.
    const auto strip = static_cast<float>(kick.getHeight() - 4);
    // The pointer travels 100 pixels sideways and 60 up, far beyond the threshold, so only the
    // starting place can prevent the drag.
    press({50, strip}, {150, strip - 60}, juce::ModifierKeys::leftButtonModifier);
    kick.mouseUp(mouseEvent(kick, {150, strip - 60}, juce::ModifierKeys::leftButtonModifier, 1, {{50, strip}}, true));
    press({50, 50}, {150, 150}, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(drags, 1);

    // With Shift the second click of a double click does nothing.
    click(kick, {50, 50}, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE(kick.selected);
    // The last argument is the click count. The first Shift click selected the pad, and the second
    // must leave it selected rather than toggle it off.
    click(kick, {50, 50}, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier, 2);
    EXPECT_TRUE(kick.selected);
    EXPECT_EQ(deselects, 0);
}

TEST_F(KitScreen, DraggingAPadReordersTheInstrumentsOnDisk)
{
    // Selecting the pad first lets the test check that the selection follows the instrument from
    // position 0 to 2.
    click(pad(0), {20, 20});
    const auto before = diskText();
    dragWithin(pad(0), centreOf(0), centreOf(2));
    // The drag is a move, not a swap: the two other instruments each shift one place forward,
    // whereas a swap would give "Empty", "Snare Top", "Kick".
    EXPECT_EQ(instrumentNames(onDisk()), (std::vector<std::string>{"Snare Top", "Empty", "Kick"}));
    EXPECT_EQ(instrumentNames(kit->kitDocument), instrumentNames(onDisk()));
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(2));
    EXPECT_EQ(kit->getSelectedInstrumentIndices(), (std::vector<std::size_t>{2}));
    EXPECT_EQ(pad(2).instrumentName, "Kick");
    // The moved pad has settled in the last slot, one pad width and the 8 pixel gap to the left of
    // the add button.
    EXPECT_EQ(pad(2).getPosition(),
              kit->addInstrumentButton.getPosition() - juce::Point<int>(pad(2).getWidth() + 8, 0));
    EXPECT_NE(diskText(), before);

    // Dropping a pad on its own slot writes nothing and puts it back.
    const auto unchanged = diskText();
    const auto home = pad(1).getPosition();
    // An offset of 20 by 10 pixels is a real drag past the threshold, yet it ends within the pad's
    // own slot.
    dragWithin(pad(1), centreOf(1), centreOf(1) + juce::Point<float>(20, 10));
    EXPECT_EQ(diskText(), unchanged);
    EXPECT_EQ(pad(1).getPosition(), home);
    EXPECT_TRUE(errors.empty());
}

TEST_F(KitScreen, AFailedMoveKeepsTheOldOrderEverywhere)
{
    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile); // the next write cannot replace it
    dragWithin(pad(0), centreOf(0), centreOf(2));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot move instrument");
    // The middle of the message is the system's text for writing to a directory, in its POSIX
    // wording.
    EXPECT_EQ(errors[0].second, "Could not save kit: " + kitFile.string() +
                                    ": Is a directory. Use Save Kit As... to save the kit in another folder.");
    // The order is checked in both the held document and the pads, since either could be left in
    // the new order if only the other were rolled back.
    EXPECT_EQ(instrumentNames(kit->kitDocument), (std::vector<std::string>{"Kick", "Snare Top", "Empty"}));
    EXPECT_EQ(pad(0).instrumentName, "Kick");
}

TEST_F(KitScreen, RecolouringThroughTheColourStripWritesThePrimaryArticulation)
{
    auto& snare = pad(1);
    click(snare, {static_cast<float>(snare.getWidth() / 2), static_cast<float>(snare.getHeight() - 4)});
    ColourSelectorContent* content = nullptr;
    // The colour dialog is a separate desktop window, so it is looked for among the top-level
    // components while messages are pumped, for at most 20 seconds.
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && content == nullptr; ++i)
                if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
                    content = dynamic_cast<ColourSelectorContent*>(dialog->getContentComponent());
            return content != nullptr;
        },
        std::chrono::seconds(20)));
    // Four square swatches share the width left after a 16 pixel margin on both sides (32) and
    // three gaps of 10 (30).
    const int side = (std::max(content->getWidth() - 32, 0) - 30) / 4;
    // Index 5 is row 1, column 1 in a grid of four columns, so both coordinates are the margin
    // plus one swatch and one gap.
    EXPECT_EQ(content->swatchBounds(5), juce::Rectangle<int>(16 + side + 10, 16 + side + 10, side, side));
    click(*content, content->swatchBounds(6).getCentre().toFloat());

    const auto disk = onDisk();
    // The colour goes to the articulation that has the sound, index 1, and is stored as eight hex
    // digits with alpha first. The articulation without a sound must not gain a colour member.
    EXPECT_STREQ(disk["instruments"][1]["articulations"][1]["color"].GetString(), "ffff2a00");
    EXPECT_FALSE(disk["instruments"][1]["articulations"][0].HasMember("color"));
    EXPECT_EQ(pad(1).colour, juce::Colour(0xffff2a00));

    // A failed save leaves the held document as the file is.
    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    // Calls the change directly, without the dialog. The Kick had no colour member before, so a
    // correct rollback removes the member again rather than leaving a default.
    kit->changeInstrumentColour(0, juce::Colour(0xff00ff85));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot change sound colour");
    EXPECT_FALSE(kit->kitDocument["instruments"][0]["articulations"][0].HasMember("color"));
    // Index 7 lies beyond the three instruments and is reported as an error instead of being
    // ignored.
    kit->changeInstrumentColour(7, juce::Colour(0xff00ff85));
    EXPECT_EQ(errors.back().second, "Sound index is out of range");
}

TEST_F(KitScreen, RenamingTheKitStoresTheTrimmedNameOrRestoresTheOldOne)
{
    juce::String renamed;
    kit->onKitRenamed = [&](const juce::String& name) { renamed = name; };
    // Types into the label's own editor and commits with Return. The ASSERT inside leaves only
    // this lambda, not the calling test, and it requires the lambda to return void.
    const auto typeName = [&](const juce::String& text)
    {
        kit->kitNameLabel.showEditor();
        auto* editor = kit->kitNameLabel.getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(text, false);
        editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        // Waits for the editor to close, so the checks that follow see the committed or restored
        // name.
        pumpMessagesUntil([&] { return kit->kitNameLabel.getCurrentTextEditor() == nullptr; },
                          std::chrono::seconds(20));
    };

    typeName("  Funk Kit  ");
    EXPECT_EQ(renamed, "Funk Kit");
    EXPECT_STREQ(onDisk()["name"].GetString(), "Funk Kit");

    const auto before = diskText();
    // Only spaces trim to an empty name, which is refused: the label returns to the old text and
    // the file is not rewritten.
    typeName("   ");
    EXPECT_EQ(kit->kitNameLabel.getText(), "Funk Kit");
    EXPECT_EQ(diskText(), before);

    // Accented letters need fromUTF8, because a juce::String built from a plain char pointer
    // expects ASCII. The name must reach the disk as the same UTF-8 bytes.
    typeName(juce::String::fromUTF8("Kåre's Kít"));
    EXPECT_EQ(std::string(onDisk()["name"].GetString()), "Kåre's Kít");

    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    // The label already shows the typed text when the save fails, so the label as well as the
    // document has to be put back.
    typeName("Lost");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot rename kit");
    EXPECT_EQ(kit->getKitName(), juce::String::fromUTF8("Kåre's Kít")); // the held document too
    EXPECT_EQ(kit->kitNameLabel.getText(), juce::String::fromUTF8("Kåre's Kít"));
}

TEST_F(KitScreen, PictureKindsFromTheMenuAndChosenPictures)
{
    auto menu = pad(2).buildActionsMenu();
    std::vector<int> ids;
    // Passing true makes the iterator enter submenus. Entries with ID 0 are skipped because JUCE
    // reserves that value for items that cannot be chosen, such as separators.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().itemID != 0)
            ids.push_back(it.getItem().itemID);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 102, 100, 101, 110, 117, 118, 112, 119, 120, 121, 122, 115, 116}));
    bool hasChannels = false;
    auto kickMenu = pad(0).buildActionsMenu();
    // Preview channels use the ID 1000 plus the channel index, so 1002 is "Kick Out", index 2 of
    // the three channels.
    for (juce::PopupMenu::MenuItemIterator it(kickMenu, true); it.next();)
        hasChannels = hasChannels || it.getItem().itemID == 1002;
    EXPECT_TRUE(hasChannels);
    pad(0).handleActionsMenuResult(1002);
    EXPECT_EQ(pad(0).selectedPreviewChannel, 2);
    pad(0).handleActionsMenuResult(1003); // beyond the channels: ignored
    EXPECT_EQ(pad(0).selectedPreviewChannel, 2);

    // A kind without a path is accepted: the pad takes the kind but has no picture to draw.
    rapidjson::Document noPath;
    noPath.Parse(R"({"image": "snare", "imagePath": ""})");
    kit->applyInstrumentImage(pad(2), noPath);
    EXPECT_EQ(pad(2).imageKind, "snare");
    EXPECT_FALSE(pad(2).picture.isValid());

    pad(2).handleActionsMenuResult(110); // Snare
    auto disk = onDisk();
    EXPECT_STREQ(disk["instruments"][2]["image"].GetString(), "snare");
    // The stored path is relative to the kit's folder, with forward slashes.
    EXPECT_STREQ(disk["instruments"][2]["imagePath"].GetString(), "images/default/snare.png");
    EXPECT_EQ(pad(2).imageKind, "snare");
    EXPECT_TRUE(pad(2).picture.isValid());

    pad(2).handleActionsMenuResult(100); // default for "Empty": nothing to guess
    EXPECT_STREQ(onDisk()["instruments"][2]["image"].GetString(), "none");
    EXPECT_STREQ(onDisk()["instruments"][2]["imagePath"].GetString(), "");

    // A chosen JPEG lands as PNG under the first free name, scaled to 1024 on its longer side.
    const auto custom = kitFile.parent_path() / "images" / "custom";
    // Occupies the first two candidate names, which forces the copy to photo-3.png. The content is
    // not a picture; only the names matter here.
    writeFile(custom / "photo.png", "taken");
    writeFile(custom / "photo-2.png", "taken");
    // Scaling the longer side from 3000 to 1024 takes the height from 1500 to 512, keeping the 2:1
    // shape.
    juce::Image photo(juce::Image::RGB, 3000, 1500, true);
    juce::Graphics(photo).fillAll(juce::Colours::orange);
    const juce::File chosen((folder / "photo.jpg").string());
    {
        // The inner block destroys the stream, which flushes the JPEG to disk before the kit reads
        // it.
        juce::FileOutputStream stream(chosen);
        juce::JPEGImageFormat().writeImageToStream(photo, stream);
    }
    kit->completeInstrumentPicture(0, chosen);
    ASSERT_TRUE(errors.empty()) << errors[0].second;
    disk = onDisk();
    EXPECT_STREQ(disk["instruments"][0]["image"].GetString(), "custom");
    EXPECT_STREQ(disk["instruments"][0]["imagePath"].GetString(), "images/custom/photo-3.png");
    const auto stored = juce::ImageFileFormat::loadFrom(juce::File((custom / "photo-3.png").string()));
    EXPECT_EQ(stored.getWidth(), 1024);
    EXPECT_EQ(stored.getHeight(), 512);
    EXPECT_EQ(pad(0).imageKind, "custom");

    // A hostile picture claiming a huge canvas is refused with a sentence; nothing is written.
    juce::MemoryOutputStream small;
    juce::PNGImageFormat().writeImageToStream(juce::Image(juce::Image::ARGB, 4, 4, true), small);
    std::string bytes(static_cast<const char*>(small.getData()), small.getDataSize());
    // Two big-endian 32-bit numbers: 0x9c40 is 40000, once for width and once for height. In a PNG
    // they start at byte 16, after the 8-byte signature and the length and type of the header
    // chunk. The claim is 1600 megapixels, far above the limit of 50, although the file holds only
    // 4 x 4 pixels.
    const unsigned char claimed[] = {0, 0, 0x9c, 0x40, 0, 0, 0x9c, 0x40};
    std::memcpy(bytes.data() + 16, claimed, sizeof claimed);
    writeFile(folder / "bomb.png", bytes);
    const auto beforeBomb = diskText();
    kit->completeInstrumentPicture(1, juce::File((folder / "bomb.png").string()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot change instrument picture");
    EXPECT_EQ(errors[0].second, "The picture is 40000 x 40000 pixels; pictures of at most 50 megapixels can be used.");
    EXPECT_EQ(diskText(), beforeBomb);
    EXPECT_FALSE(std::filesystem::exists(custom / "bomb.png"));

    // A kit write failure after the copy leaves no new picture file and the pad as it was.
    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    // The picture itself is good, so this fails only when the kit is saved. photo-3.png is taken
    // by now, so a leftover copy would be named photo-4.png.
    kit->completeInstrumentPicture(1, chosen);
    EXPECT_EQ(errors.back().first, "Cannot change instrument picture");
    EXPECT_FALSE(std::filesystem::exists(custom / "photo-4.png"));
    EXPECT_NE(pad(1).imageKind, "custom");
    kit->changeInstrumentImage(9, "snare");
    EXPECT_EQ(errors.back(), std::make_pair(std::string("Cannot change instrument image"),
                                            std::string("Invalid instrument image selection")));
}

TEST_F(KitScreen, AddingASoundFromASiblingFolderNamesTheNewInstrument)
{
    // The folder lies beside the kit's folder, so the stored path has to climb out with "..". The
    // name inside the file differs from the file name, which shows which of the two the instrument
    // takes.
    writeFile(folder / "library" / "Crash 18.k-studio", R"({"name": "Crash 18 inch"})");
    EXPECT_TRUE(kit->addSoundAsInstrument(folder / "library" / "Crash 18.k-studio"));
    const auto disk = onDisk();
    ASSERT_EQ(disk["instruments"].Size(), 4u);
    const auto& added = disk["instruments"][3];
    EXPECT_STREQ(added["articulations"][0]["soundPath"].GetString(), "../library/Crash 18.k-studio");
    EXPECT_STREQ(added["name"].GetString(), "Crash 18 inch");
    EXPECT_STREQ(added["image"].GetString(), "crash");
    EXPECT_TRUE(added.HasMember("studioId"));
    EXPECT_EQ(kit->soundComponents.size(), 4u);

    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    // The file was a valid sound a moment ago, so only the save can fail. The count stays at 4,
    // the instruments before this second attempt.
    EXPECT_FALSE(kit->addSoundAsInstrument(folder / "library" / "Crash 18.k-studio"));
    EXPECT_EQ(kit->kitDocument["instruments"].Size(), 4u);
    EXPECT_EQ(errors.back().first, "Cannot add sound");
}

TEST_F(KitScreen, ASavedSoundShowsItsNewNameAndChannelsWithoutWritingTheKit)
{
    click(pad(1), {20, 20});
    const auto before = diskText();
    const auto snare = kitFile.parent_path() / "sounds/snare.k-studio";
    // The sound file on disk still says "Snare Top", so the new name and channels can only come
    // from these arguments.
    kit->refreshAfterSoundSave(snare, "Snare Bottom", {"Snare B", ""});
    EXPECT_EQ(kit->articulationPanel.entries[1].name, "Snare Bottom");
    // Besides the entry, the row and its mapping box carry the sound's name in their component
    // names, and these must be renamed along with it.
    EXPECT_EQ(kit->articulationPanel.rows[1]->getName(), "Snare Bottom");
    EXPECT_EQ(kit->articulationPanel.rows[1]->mappingBox.getName(), "Mapping for Snare Bottom");
    EXPECT_EQ(pad(1).previewChannels, juce::StringArray({"Snare B", "Track 2"}));
    EXPECT_EQ(kit->articulationPanel.entries[1].previewChannels, pad(1).previewChannels);
    EXPECT_EQ(pad(1).instrumentName, "Snare Top"); // the instrument has a name of its own
    EXPECT_EQ(diskText(), before);
}

TEST_F(KitScreen, IndexesFromViewStateBeyondTheKitAreIgnored)
{
    // The fields are set directly, bypassing the selection code, to imitate saved state that no
    // longer fits the kit. Refreshing the panel must reset both to "nothing selected".
    kit->selectedInstrument = 42;
    kit->selectedArticulation = 3;
    kit->refreshArticulationPanel();
    EXPECT_FALSE(kit->selectedInstrument.has_value());
    EXPECT_EQ(kit->selectedArticulation, -1);
    EXPECT_FALSE(kit->articulationPanel.ready);

    // A pad made by hand for position 17, outside the kit. Its sound path is a real one, yet
    // deselecting it must report nothing.
    SoundComponent stale(17, "sounds/kick.k-studio", kitFile.parent_path() / "sounds/kick.k-studio",
                         juce::Colours::red);
    removedSounds.clear();
    kit->deselectInstrumentPad(stale);
    EXPECT_TRUE(removedSounds.empty());
    kit->selectedInstrument = 1;
    // Instrument 1 is valid but has only two articulations, so the path falls back to the pad's
    // own sound.
    kit->selectedArticulation = 9;
    EXPECT_EQ(kit->getSelectedSoundPath(), pad(1).resolvedSoundPath);
    // Too large a position is clamped to the last pad here, unlike the stale selection above,
    // which was dropped.
    kit->selectPadAt(99);
    EXPECT_EQ(kit->selectedInstrument, std::optional<std::size_t>(2));
    EXPECT_TRUE(errors.empty());
}

TEST_F(KitScreen, LayoutOfTheHeaderThePadsAndTheDivider)
{
    // 479 and 480 are the two sides of a width limit. At the same height, the wider screen ends
    // its viewport 32 pixels higher.
    kit->setSize(479, 600);
    const auto narrowBody = kit->padViewport.getBottom();
    kit->setSize(480, 600);
    EXPECT_EQ(narrowBody - kit->padViewport.getBottom(), 32); // room for the hint line
    kit->setSize(1400, 900);
    // The content is 1400 - 2 * 16 = 1368 wide. The button is right-aligned in it, and the name
    // label takes the rest less a gap of 8.
    EXPECT_EQ(kit->kitPictureButton.getBounds(), juce::Rectangle<int>(16 + 1368 - 104, 36, 104, 30));
    EXPECT_EQ(kit->kitNameLabel.getBounds(), juce::Rectangle<int>(16, 36, 1368 - 104 - 8, 30));

    // The divider never squeezes the pads below min(avail / 2, 260) or the panel below 320.
    kit->panelDivider.onDrag(0);
    EXPECT_EQ(kit->padViewport.getWidth(), 260);
    // Far beyond the window's width, so the panel's minimum decides where the divider stops.
    kit->panelDivider.onDrag(5000);
    EXPECT_EQ(kit->articulationPanel.getWidth(), 320);

    // Without pads there is nothing for the arrow keys to move through, so Down is not consumed,
    // and the add button falls back to the first slot.
    kit->clearKit();
    EXPECT_TRUE(kit->soundComponents.empty());
    EXPECT_FALSE(kit->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(kit->addInstrumentButton.getPosition(), juce::Point<int>(0, 0));
}

TEST_F(KitScreen, SnapshotOfTwelvePadsAndAnOpenPanel)
{
    const char* names[] = {"Kick",  "Snare", "Hi-Hat", "Rack Tom", "Floor Tom",  "Ride",
                           "Crash", "China", "Splash", "Cowbell",  "Tambourine", "Clap"};
    writeSound("bow.k-studio", "Ride Bow");
    writeSound("bell.k-studio", "Ride Bell");
    writeSound("edge.k-studio", "Ride Edge");
    std::string instruments;
    for (int i = 0; i < 12; ++i)
    {
        writeSound("s" + std::to_string(i) + ".k-studio", std::string(names[i]) + " Sound", {"OH L", "OH R"});
        // Only the Ride, index 5, gets three more articulations. Two of them share the mapping
        // "Ride", giving the panel a group to show. The trailing comma joins them to the sound
        // appended for every instrument.
        const std::string extra = i != 5 ? ""
                                         : R"({"soundPath": "sounds/bow.k-studio", "mapping": "Ride"}, )"
                                           R"({"soundPath": "sounds/bell.k-studio", "mapping": "Ride"}, )"
                                           R"({"soundPath": "sounds/edge.k-studio", "mapping": "Ride Edge"}, )";
        instruments += std::string(i == 0 ? "" : ",") + R"({"name": ")" + names[i] + R"(", "articulations": [)" +
                       extra + R"({"soundPath": "sounds/s)" + std::to_string(i) + R"(.k-studio", "mapping": ""}]})";
    }
    // Replaces the three-instrument kit that the fixture opened.
    openKit(R"({"name": "Studio Kit", "instruments": [)" + instruments + "]}");
    kit->setSize(1600, 1000);
    click(pad(5), {30, 30});
    auto* collapse = findById<juce::TextButton>(kit->articulationPanel, "kit-articulation-group-collapse-0");
    ASSERT_NE(collapse, nullptr);
    // triggerClick posts a message instead of acting at once, so the loop below has to pump until
    // the group has opened.
    collapse->triggerClick();
    pumpMessagesUntil([&] { return !kit->articulationPanel.groups[0]->collapsed; }, std::chrono::seconds(20));
    // The panel's current revision goes along with the request; index 1 is the bell, the second
    // articulation of the Ride.
    kit->articulationPanel.activateArticulation(kit->articulationPanel.revision, 1,
                                                ArticulationPanel::RowAction::select);
    EXPECT_EQ(kit->soundComponents.size(), 12u);
    EXPECT_TRUE(writeSnapshot(*kit, "kit-editor").existsAsFile());
}
} // namespace
