/*
 * Drives the articulation panel of the kit editor with synthetic clicks, keys, drags and typed
 * text, then compares the rows, the toolbar and the kit file on disk. The fixture writes five
 * sounds and a kit, opens it and clicks the first pad, so a test begins with that instrument
 * shown. Mapping groups start collapsed, so tests that work on grouped rows expand them first.
 * Range checks read the file again through storedRanges, which shows that an edit was saved and
 * not just displayed.
 */
#include <gtest/gtest.h>

#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "kiteditor/KitEditorFixture.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"

namespace
{
using namespace kovani::test;

class Panel : public KitEditorTest
{
protected:
    void SetUp() override
    {
        KitEditorTest::SetUp();
        for (const char* sound : {"bow", "bell", "edge", "choke", "crash"})
            writeSound(std::string(sound) + ".k-studio", std::string("Ride ") + sound, {"OH L", "OH R"});
        // Positions 0, 2 and 5 share the mapping "Ride", 3 and 4 have none but the same
        // mappingGroup, and 1 stands alone. No articulation stores a range, so the limits first
        // seen come from the even split.
        openKit(R"({"name": "K", "instruments": [
            {"name": "Ride", "articulations": [
                {"soundPath": "sounds/bow.k-studio", "mapping": "Ride"},
                {"soundPath": "sounds/edge.k-studio", "mapping": "Ride Edge"},
                {"soundPath": "sounds/bell.k-studio", "mapping": "Ride"},
                {"soundPath": "sounds/choke.k-studio", "mapping": "", "mappingGroup": "g1"},
                {"soundPath": "sounds/crash.k-studio", "mapping": "", "mappingGroup": "g1"},
                {"soundPath": "", "mapping": "Ride"}]},
            {"name": "Other", "articulations": []}]})");
        // openKit leaves no instrument selected, so the panel needs this click to have something
        // to show.
        click(pad(0), {20, 20});
    }

    ArticulationPanel& panel() const { return kit->articulationPanel; }
    // Takes the articulation's position in the document, not its place in the list on screen.
    ArticulationPanel::Row& row(int i) const { return *panel().rows.at(static_cast<std::size_t>(i)); }

    void expandAll()
    {
        for (auto& group : panel().groups)
            if (group->collapsed)
                group->toggleCollapsed();
    }

    std::vector<std::pair<int, int>> storedRanges(const std::vector<int>& members) const
    {
        const auto disk = onDisk();
        std::vector<std::pair<int, int>> ranges;
        for (const auto member : members)
        {
            // A member without a stored range keeps this pair, which no percentage range can
            // equal, so {-1, -1} in an expectation means nothing was written for it.
            kitdocument::ControllerRange range{-1, -1};
            kitdocument::readControllerRange(
                disk["instruments"][0]["articulations"][static_cast<rapidjson::SizeType>(member)], range);
            ranges.push_back(range);
        }
        return ranges;
    }
};

TEST_F(Panel, RowsAndSharedMappingGroupsFollowTheDocument)
{
    ASSERT_TRUE(panel().ready);
    ASSERT_EQ(panel().rows.size(), 6u);
    ASSERT_EQ(panel().groups.size(), 2u);
    EXPECT_EQ(panel().groups[0]->members, (std::vector<int>{0, 2, 5})); // not adjacent, still one group
    EXPECT_EQ(panel().groups[1]->members, (std::vector<int>{3, 4}));
    EXPECT_EQ(panel().groups[1]->key, "group:g1");
    EXPECT_FALSE(row(1).grouped);
    EXPECT_TRUE(row(1).mappingBox.isVisible());
    EXPECT_EQ(row(1).mappingBox.getText(), "Ride Edge");
    EXPECT_EQ(row(5).name, "No sound assigned");
    EXPECT_EQ(row(0).getComponentID(), "kit-articulation-row-0");
    EXPECT_EQ(row(2).rangeBar.upperThumb.getComponentID(), "kit-articulation-range-upper-2");
    EXPECT_EQ(panel().groups[1]->getComponentID(), "kit-articulation-group-3");
    EXPECT_EQ(panel().groups[0]->getName(), "Shared mapping: Ride");
    EXPECT_EQ(panel().groups[1]->getName(), "Shared mapping: Unmapped");
    EXPECT_TRUE(panel().toolbar->linkButton.isVisible());

    // Groups start collapsed: only the lone row is listed; the even split is shown.
    EXPECT_EQ(panel().visibleRows, (std::vector<int>{1}));
    // Three members split 100 at 33 and 67, and entry 2 is the second of them, hence the middle
    // part.
    EXPECT_EQ(panel().entries[2].controllerRange, (std::optional<std::pair<int, int>>({33, 67})));
    // The outer ends of a group are fixed: the first member starts at 0 and the last ends at 100,
    // so those two thumbs are disabled.
    EXPECT_FALSE(row(0).rangeBar.lowerThumb.isEnabled());
    EXPECT_FALSE(row(5).rangeBar.upperThumb.isEnabled());
    EXPECT_EQ(row(5).rangeBar.upperThumb.getName(), "Fixed upper controller limit: 100 percent");
    EXPECT_EQ(row(5).upperLimitLabel.getText(), "100%");
    expandAll();
    // A group is listed where its first member stands, so 2 and 5 come before 1.
    EXPECT_EQ(panel().visibleRows, (std::vector<int>{0, 2, 5, 1, 3, 4}));

    // The mapping box lists each trigger name once and "Unmapped" first.
    EXPECT_EQ(row(1).mappingBox.getItemText(0), "Unmapped");
    juce::StringArray listed;
    for (int i = 0; i < row(1).mappingBox.getNumItems(); ++i)
        listed.add(row(1).mappingBox.getItemText(i));
    auto unique = listed;
    unique.removeDuplicates(false);
    EXPECT_EQ(listed, unique);

    // Header: 1400 wide leaves a wide panel, so the toolbar sits at the top right.
    const auto layout = ArticulationPanel::computeHeaderLayout(600, 6, 164);
    // The toolbar ends at 420 + 164 = 584, 16 short of the right edge, and has 19 above and below
    // it: 19 + 36 + 19 = 74.
    EXPECT_EQ(layout.toolbarArea, juce::Rectangle<int>(420, 19, 164, 36));
    EXPECT_EQ(layout.height, 74);
    EXPECT_EQ(ArticulationPanel::computeHeaderLayout(280, 1, 164).height, 118);
}

TEST_F(Panel, ClicksKeysAndTheToolbarActOnTheSelectedRow)
{
    std::vector<std::filesystem::path> opened;
    kit->onOpenSound = [&](const std::filesystem::path& path) { opened.push_back(path); };
    click(row(1), {40, 20});
    EXPECT_EQ(kit->selectedArticulation, 1);
    EXPECT_EQ(panel().selectedRow, 1);
    EXPECT_EQ(kit->getSelectedSoundPath(), kitFile.parent_path() / "sounds/edge.k-studio");
    auto& toolbar = *panel().toolbar;
    EXPECT_EQ(toolbar.previewButton.getName(), "Preview Ride edge");
    EXPECT_EQ(toolbar.previewButton.getTooltip(),
              "Preview Ride edge through OH L. Choose the preview channel in the instrument pad's menu.");
    EXPECT_EQ(toolbar.removeButton.getTooltip(), "Remove articulation: Ride edge");

    click(row(1), {40, 20}, juce::ModifierKeys::leftButtonModifier, 2);
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{kitFile.parent_path() / "sounds/edge.k-studio"}));

    row(1).grabKeyboardFocus();
    EXPECT_TRUE(row(1).keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, {}, ' ')));
    EXPECT_EQ(previews, 1);
    EXPECT_FALSE(row(1).keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, ' ')));
    EXPECT_FALSE(kit->keyPressed(juce::KeyPress(juce::KeyPress::leftKey))); // the panel has the focus

    // Choosing the second pad channel changes the preview tooltip of the selected row.
    pad(0).handleActionsMenuResult(1001);
    EXPECT_EQ(toolbar.previewButton.getTooltip(),
              "Preview Ride edge through OH R. Choose the preview channel in the instrument pad's menu.");

    // A row without sound can be selected but neither previewed nor opened.
    expandAll();
    click(row(5), {40, 20});
    EXPECT_FALSE(toolbar.previewButton.isEnabled());
    EXPECT_TRUE(toolbar.removeButton.isEnabled());
    EXPECT_EQ(toolbar.openButton.getTooltip(), "This articulation has no sound assigned");
    row(5).grabKeyboardFocus();
    // Up follows the order on screen, so from 5 it goes to 2, the member listed before it, and not
    // to 4.
    EXPECT_TRUE(row(5).keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(panel().selectedRow, 2);

    // A report from rows of an earlier build does nothing.
    const auto stale = panel().revision;
    // The rebuild gives the panel a new revision, so the kept one no longer matches and the count
    // stays at the double click's one.
    kit->rebuildSoundComponents();
    panel().activateArticulation(stale, 1, ArticulationPanel::RowAction::open);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(Panel, RenamingTheInstrumentWritesTheTrimmedName)
{
    // Edits the label as a user would and waits for its editor to close. A failed ASSERT leaves
    // just this lambda, and the test body goes on.
    const auto typeName = [&](const juce::String& text)
    {
        panel().nameLabel.showEditor();
        auto* editor = panel().nameLabel.getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(text, false);
        editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        pumpMessagesUntil([&] { return panel().nameLabel.getCurrentTextEditor() == nullptr; },
                          std::chrono::seconds(20));
    };
    typeName("  Ride 22  ");
    EXPECT_EQ(instrumentNames(onDisk())[0], "Ride 22");
    EXPECT_EQ(pad(0).instrumentName, "Ride 22");
    EXPECT_EQ(panel().nameLabel.getText(), "Ride 22");

    const auto before = diskText();
    typeName("  ");
    EXPECT_EQ(diskText(), before);
    EXPECT_EQ(panel().nameLabel.getText(), "Ride 22");

    // A folder in place of the kit file makes the write fail, after which the document and the
    // label must both hold the old name.
    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    typeName("Lost");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot rename instrument");
    EXPECT_EQ(instrumentNames(kit->kitDocument)[0], "Ride 22");
    EXPECT_EQ(panel().nameLabel.getText(), "Ride 22");
}

TEST_F(Panel, DraggingAThumbWritesTheWholeGroupsRanges)
{
    expandAll();
    auto& bar = row(0).rangeBar;
    auto& thumb = bar.upperThumb;
    ASSERT_TRUE(thumb.isEnabled());
    const auto centre = thumb.getBounds().getCentre().toFloat();
    // Thumb positions are in the bar's coordinates, which dragWithin expects; 0 percent lies at x
    // 9 and 100 percent at 9 + travel().
    const float target = 9.0f + 0.5f * static_cast<float>(bar.travel()); // 50 %
    dragWithin(thumb, centre, {target, centre.y});
    EXPECT_TRUE(errors.empty());
    // The upper limit of one member is the lower limit of the next, so a single drag changes both,
    // and 67 stays. Ranges are written for the whole group although none was stored before.
    EXPECT_EQ(storedRanges({0, 2, 5}), (std::vector<std::pair<int, int>>{{0, 50}, {50, 67}, {67, 100}}));
    EXPECT_EQ(storedRanges({3}), (std::vector<std::pair<int, int>>{{-1, -1}})); // the untouched group stays as it was
    EXPECT_EQ(row(2).lowerLimit, 50);
    EXPECT_EQ(row(0).upperLimitLabel.getText(), "50%");

    // Keys: Shift moves by ten; beyond the neighbour the limit stops one below it.
    auto& middleLower = row(2).rangeBar.lowerThumb;
    EXPECT_TRUE(middleLower.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(storedRanges({0, 2}), (std::vector<std::pair<int, int>>{{0, 60}, {60, 67}}));
    // Home asks for the lowest limit, which is 1 and not 0, as the neighbour below has to keep at
    // least one percent.
    EXPECT_TRUE(middleLower.keyPressed(juce::KeyPress(juce::KeyPress::homeKey)));
    EXPECT_EQ(storedRanges({0, 2}), (std::vector<std::pair<int, int>>{{0, 1}, {1, 67}}));
    EXPECT_FALSE(row(0).rangeBar.lowerThumb.keyPressed(juce::KeyPress(juce::KeyPress::upKey))); // fixed at 0

    // Typing the upper limit, and the accessibility value.
    row(2).upperLimitLabel.showEditor();
    auto* editor = row(2).upperLimitLabel.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getText(), "67");
    editor->setText("150", false);
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pumpMessagesUntil([&] { return row(2).upperLimitLabel.getCurrentTextEditor() == nullptr; },
                      std::chrono::seconds(20));
    // 150 is cut to 99, since the next member ends at 100 and needs one percent of its own.
    EXPECT_EQ(storedRanges({2, 5}), (std::vector<std::pair<int, int>>{{1, 99}, {99, 100}}));
    auto handler = row(5).rangeBar.lowerThumb.createAccessibilityHandler();
    ASSERT_NE(handler->getValueInterface(), nullptr);
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::slider);
    // This thumb is the same boundary as row 2's upper limit, so 99 becomes 80 on both sides.
    handler->getValueInterface()->setValueAsString("80");
    EXPECT_EQ(storedRanges({2, 5}), (std::vector<std::pair<int, int>>{{1, 80}, {80, 100}}));
    EXPECT_TRUE(row(0).rangeBar.lowerThumb.createAccessibilityHandler()->getValueInterface()->isReadOnly());
}

TEST_F(Panel, ARangeTooNarrowForExportIsSaidWhenItIsEntered)
{
    expandAll();
    // The message names bow, row 0, though the keys go to row 2: moving row 2's lower limit
    // narrows the neighbour.
    const std::string narrow = "Controller range for mapping 'Ride' (bow.k-studio) is narrower than 2%. Widen this "
                               "range before exporting so Kovani can preserve its limits.";
    auto& middleLower = row(2).rangeBar.lowerThumb;
    struct Step
    {
        juce::KeyPress key;
        std::pair<int, int> bow;
        bool said;
    };
    // The steps build on each other: from the even split's 33, Home gives 1, Up 2 and Down 1
    // again.
    const Step steps[] = {
        {juce::KeyPress(juce::KeyPress::homeKey), {0, 1}, true}, // 1 %: kept, and said at once
        {juce::KeyPress(juce::KeyPress::upKey), {0, 2}, false},  // 2 %: what kovani keeps
        {juce::KeyPress(juce::KeyPress::downKey), {0, 1}, true},
    };
    for (const auto& step : steps)
    {
        errors.clear();
        EXPECT_TRUE(middleLower.keyPressed(step.key));
        // The narrow range is still saved; the message does not hold back the write.
        EXPECT_EQ(storedRanges({0}), (std::vector<std::pair<int, int>>{step.bow}));
        if (step.said)
        {
            ASSERT_EQ(errors.size(), 1u) << step.bow.second;
            EXPECT_EQ(errors[0].first, "Controller range too narrow");
            EXPECT_EQ(errors[0].second, narrow);
        }
        else
            EXPECT_TRUE(errors.empty()) << step.bow.second;
    }
}

TEST_F(Panel, TheLinkToggleIsWrittenAndLinksTheGroups)
{
    expandAll();
    auto& link = panel().toolbar->linkButton;
    // Linking is on when the kit has no linkCtrlRanges member.
    EXPECT_TRUE(link.getToggleState());
    // triggerClick acts through the message queue, so the new state has to be waited for before
    // the file is read.
    link.triggerClick();
    pumpMessagesUntil([&] { return !link.getToggleState(); }, std::chrono::seconds(20));
    ASSERT_TRUE(onDisk()["instruments"][0].HasMember("linkCtrlRanges"));
    EXPECT_FALSE(onDisk()["instruments"][0]["linkCtrlRanges"].GetBool());
    link.triggerClick();
    pumpMessagesUntil([&] { return link.getToggleState(); }, std::chrono::seconds(20));
    EXPECT_TRUE(onDisk()["instruments"][0]["linkCtrlRanges"].GetBool());

    // Linked: the first limit of the other group follows.
    EXPECT_TRUE(row(3).rangeBar.upperThumb.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    // Two members split at 50, and Down makes it 49. The first limit of the Ride group goes from
    // 33 to 49 with it, while its second stays at 67.
    EXPECT_EQ(storedRanges({3, 4}), (std::vector<std::pair<int, int>>{{0, 49}, {49, 100}}));
    EXPECT_EQ(storedRanges({0, 2}), (std::vector<std::pair<int, int>>{{0, 49}, {49, 67}}));
}

TEST_F(Panel, AGroupTooLargeToSplitIsReportedAndNothingIsWritten)
{
    std::string articulations;
    // Whole percentages from 0 to 100 leave room for 100 ranges of one percent, so 101 members are
    // one too many.
    for (int i = 0; i < 101; ++i)
        articulations += std::string(i == 0 ? "" : ",") + R"({"soundPath": "", "mapping": "Big"})";
    const auto text = R"({"name": "K", "instruments": [{"name": "Big", "articulations": [)" + articulations + "]}]}";
    writeFile(kitFile, text); // the validator refuses such a kit; the editor must still survive one
    // openKit would stop at its validation, so the document is parsed in here and the selection
    // reset before the rebuild, as openKit does.
    kit->kitDocument.Parse(text.c_str());
    kit->selectedInstrument.reset();
    kit->rebuildSoundComponents();
    click(pad(0), {20, 20});
    ASSERT_EQ(panel().groups.size(), 1u);
    EXPECT_TRUE(row(1).rangeBar.upperThumb.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot save controller range");
    EXPECT_EQ(errors[0].second, "A controller mapping can contain at most 100 sounds with distinct percentage ranges.");
    EXPECT_EQ(diskText(), text);
}

TEST_F(Panel, ToolbarLayoutAndEmptyStates)
{
    auto& toolbar = *panel().toolbar;
    EXPECT_EQ(toolbar.getWidth(), 164);
    EXPECT_EQ(toolbar.removeButton.getX(), 130);
    click(pad(1), {20, 20});
    EXPECT_TRUE(panel().ready);
    EXPECT_TRUE(panel().rows.empty());
    EXPECT_FALSE(toolbar.linkButton.isVisible());
    // Without the link button the toolbar is 32 narrower and the remove button moves left as much,
    // from 130 to 98, staying 34 from the right edge.
    EXPECT_EQ(toolbar.getWidth(), 132);
    EXPECT_EQ(toolbar.removeButton.getX(), 98);
    EXPECT_EQ(toolbar.previewButton.getTooltip(), "Select an articulation to preview it");

    // A right click on the selected pad takes the panel out of the ready state, which an empty
    // instrument alone does not.
    click(pad(1), {20, 20}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE(panel().ready);
    EXPECT_FALSE(toolbar.isVisible());
}
} // namespace
