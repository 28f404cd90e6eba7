// Removing instruments and articulations, and editing mappings, on the real kit
// editor; each answer goes through the real confirmation box.
#include "kiteditor/KitEditorFixture.h"

#include "common/Json.h"
#include "kitdocument/KitEdits.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "support/MessageLoop.h"

namespace
{
using namespace kovani::test;

const juce::KeyPress deleteKey(juce::KeyPress::deleteKey);

// SetUp writes the sounds but opens no kit, so a test has to call openFive or openGroup before it
// uses a pad.
class KitRemoval : public KitEditorTest
{
protected:
    void SetUp() override
    {
        KitEditorTest::SetUp();
        // The display name is the same as the file's stem, which is why the questions below ask
        // about "g1".
        for (const auto* sound : {"a1", "b1", "d1", "e1", "g1", "g2", "g3"})
            writeSound(std::string(sound) + ".k-studio", sound);
    }

    // A uses one sound twice and C has an empty path, which shows how repeated and absent sounds
    // are reported on removal.
    void openFive()
    {
        openKit(R"({"name": "Rock", "instruments": [
            {"name": "A", "articulations": [{"soundPath": "sounds/a1.k-studio", "color": "", "mapping": ""},
                                            {"soundPath": "sounds/a1.k-studio", "color": "", "mapping": "Z"}]},
            {"name": "B", "articulations": [{"soundPath": "sounds/b1.k-studio", "color": "", "mapping": ""}]},
            {"name": "C", "articulations": [{"soundPath": "", "color": "", "mapping": ""}]},
            {"name": "D", "articulations": [{"soundPath": "sounds/d1.k-studio", "color": "", "mapping": ""}]},
            {"name": "E", "articulations": [{"soundPath": "sounds/e1.k-studio", "color": "", "mapping": ""}]}]})");
    }

    // Three members of mapping X have stored ranges that meet at 33 and 67, beside a lone Y. The
    // click selects the instrument so that the articulation panel has rows.
    void openGroup()
    {
        openKit(R"({"name": "Rock", "instruments": [{"name": "Snare", "articulations": [
            {"soundPath": "sounds/g1.k-studio", "color": "", "mapping": "X", "ctrlRange": [0, 33]},
            {"soundPath": "sounds/g2.k-studio", "color": "", "mapping": "X", "ctrlRange": [33, 67]},
            {"soundPath": "sounds/g3.k-studio", "color": "", "mapping": "X", "ctrlRange": [67, 100]},
            {"soundPath": "sounds/a1.k-studio", "color": "", "mapping": "Y"}]}]})");
        click(pad(0), {20.0f, 20.0f});
    }

    // The box appears through the message queue, so this pumps until its window exists and returns
    // null after 20 seconds without one.
    juce::AlertWindow* box()
    {
        pumpMessagesUntil([&] { return kit->confirmationBox.getWindow() != nullptr; }, std::chrono::seconds(20));
        return kit->confirmationBox.getWindow();
    }

    // Presses the button with this text and waits until the editor has closed its question, so the
    // caller can check the outcome at once.
    void answer(const juce::String& buttonText)
    {
        auto* window = box();
        ASSERT_NE(window, nullptr);
        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child);
                button != nullptr && button->getButtonText() == buttonText)
            {
                button->triggerClick();
                pumpMessagesUntil([&] { return !kit->confirmationOpen; }, std::chrono::seconds(20));
                // The window may be gone by now, so the walk over its children must not go on.
                return;
            }
        FAIL() << "no button " << buttonText;
    }

    // Puts an articulation into one string, such as "g1:X[0-33]" for g1.k-studio with mapping X. A
    // mapping group appears as the length of its name, as in "g1:@32[0-25]", so a generated name
    // can be expected without knowing it; the group and range parts are left out when the members
    // are absent.
    std::vector<std::string> mappingsOnDisk(std::size_t instrument = 0) const
    {
        std::vector<std::string> out;
        const auto document = onDisk();
        for (const auto& a :
             document["instruments"][static_cast<rapidjson::SizeType>(instrument)]["articulations"].GetArray())
        {
            auto text =
                std::filesystem::path(a["soundPath"].GetString()).stem().string() + ":" + a["mapping"].GetString();
            if (a.HasMember("mappingGroup"))
                text += "@" + std::to_string(std::string(a["mappingGroup"].GetString()).size());
            if (a.HasMember("ctrlRange"))
                text += "[" + std::to_string(a["ctrlRange"][0].GetInt()) + "-" +
                        std::to_string(a["ctrlRange"][1].GetInt()) + "]";
            out.push_back(text);
        }
        return out;
    }

    std::filesystem::path sound(const std::string& name) const
    {
        return kitFile.parent_path() / "sounds" / (name + ".k-studio");
    }
};

TEST_F(KitRemoval, DeleteAsksFirstAndRemovesTheSelectedInstruments)
{
    openFive();
    EXPECT_FALSE(kit->keyPressed(deleteKey)) << "nothing selected: the key goes on";

    click(pad(0), {20.0f, 20.0f});
    EXPECT_TRUE(kit->keyPressed(deleteKey));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->getName(), "Remove instrument from kit?");
    EXPECT_EQ(kit->confirmationBox.getMessage(),
              "Remove \"A\" from this kit?\n\nThe sound files and audio will remain on disk.");
    answer("Cancel");
    EXPECT_EQ(instrumentNames(onDisk()).size(), 5u);

    const auto shift = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    // A is still selected after Cancel. Shift adds the clicked pads one by one, not the span
    // between, so B stays out and the count is 3.
    click(pad(2), {20.0f, 20.0f}, shift);
    click(pad(3), {20.0f, 20.0f}, shift);
    EXPECT_TRUE(kit->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
    auto* first = box();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "Remove instruments from kit?");
    EXPECT_EQ(kit->confirmationBox.getMessage(),
              "Remove the 3 selected instruments from this kit?\n\nThe sound files and audio will remain on disk.");
    EXPECT_TRUE(kit->keyPressed(deleteKey)) << "a second Delete is taken while the box is open";
    // The same pointer shows that no second window took its place.
    EXPECT_EQ(box(), first);
    answer("Remove");

    EXPECT_EQ(instrumentNames(onDisk()), (std::vector<std::string>{"B", "E"}));
    // Every sound that left is reported, a repeated one each time, an empty path never.
    EXPECT_EQ(removedSounds, (std::vector<std::filesystem::path>{sound("a1"), sound("a1"), sound("d1")}));
    // The selected instruments are gone, and no neighbour inherits the selection.
    EXPECT_FALSE(kit->selectedInstrument);
    EXPECT_EQ(kit->soundComponents.size(), 2u);
}

TEST_F(KitRemoval, ThePadMenuAsksLikeTheDeleteKeyAndKeepsTheOtherSelections)
{
    openFive();
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    click(pad(0), {20.0f, 20.0f});
    click(pad(1), {20.0f, 20.0f}, shift);
    click(pad(3), {20.0f, 20.0f}, shift);
    // The pad clicked last is the main selection, and pads 0, 1 and 3 are selected together.
    ASSERT_EQ(kit->selectedInstrument, 3u);

    // "Delete instrument" asks the Delete key's question, for the menu's one pad.
    pad(1).handleActionsMenuResult(1);
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->getName(), "Remove instrument from kit?");
    EXPECT_EQ(kit->confirmationBox.getMessage(),
              "Remove \"B\" from this kit?\n\nThe sound files and audio will remain on disk.");
    EXPECT_EQ(instrumentNames(onDisk()).size(), 5u) << "nothing is removed before the answer";
    auto* first = box();
    pad(2).handleActionsMenuResult(1);
    EXPECT_EQ(box(), first) << "one question at a time";
    answer("Cancel");
    EXPECT_EQ(instrumentNames(onDisk()).size(), 5u);
    EXPECT_TRUE(removedSounds.empty());

    pad(1).handleActionsMenuResult(1);
    answer("Remove");
    EXPECT_EQ(instrumentNames(onDisk()), (std::vector<std::string>{"A", "C", "D", "E"}));
    // Of the selected 0, 1 and 3, the removed 1 drops out, 0 stays and 3 moves down to 2; the main
    // selection makes the same move.
    EXPECT_EQ(kit->getSelectedInstrumentIndices(), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(kit->selectedInstrument, 2u);
    EXPECT_EQ(removedSounds, (std::vector<std::filesystem::path>{sound("b1")}));

    // A kit file that cannot be written: the instruments come back as they were.
    const auto before = jsonToString(kit->kitDocument["instruments"]);
    // A folder of the same name takes the place of the file, so the write after the answer fails.
    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    pad(0).handleActionsMenuResult(1);
    answer("Remove");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot remove instrument");
    EXPECT_EQ(jsonToString(kit->kitDocument["instruments"]), before);
    EXPECT_EQ(kit->soundComponents.size(), 4u);
    // Still b1 from before: a removal that could not be saved reports no sounds.
    EXPECT_EQ(removedSounds.size(), 1u);
}

TEST_F(KitRemoval, RemovingAnArticulationClosesItsGroupsGap)
{
    openGroup();
    // The panel and the editor each hold a selected index, so both are set; 2 lies above the
    // removed 0 and has to move.
    kit->articulationPanel.selectArticulation(2);
    kit->selectedArticulation = 2;
    kit->articulationPanel.onRemoveArticulation(0);
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->getName(), "Remove articulation?");
    EXPECT_EQ(kit->confirmationBox.getMessage(),
              "Remove \"g1\" from this instrument?\n\nThe sound file and audio will remain on disk.");
    kit->articulationPanel.onRemoveArticulation(1);
    EXPECT_EQ(kit->confirmationBox.getMessage(),
              "Remove \"g1\" from this instrument?\n\nThe sound file and audio will remain on disk.")
        << "one box at a time";
    answer("Remove");
    // g1 leaves 0 to 33 free, and g2 grows down from 33 to 0 to fill it, while g3 keeps its range.
    EXPECT_EQ(mappingsOnDisk(), (std::vector<std::string>{"g2:X[0-67]", "g3:X[67-100]", "a1:Y"}));
    EXPECT_EQ(kit->selectedArticulation, 1) << "a lower removal moves the selection down";
    EXPECT_EQ(removedSounds, (std::vector<std::filesystem::path>{sound("g1")}));

    // The selected one itself: none selected, the last partner keeps only its mapping.
    kit->articulationPanel.onRemoveArticulation(1);
    answer("Remove");
    // g2 has no partner left, so its range is removed from the file.
    EXPECT_EQ(mappingsOnDisk(), (std::vector<std::string>{"g2:X", "a1:Y"}));
    EXPECT_EQ(kit->selectedArticulation, -1);

    // A rebuild while the box is open dismisses it without an answer.
    kit->articulationPanel.onRemoveArticulation(0);
    ASSERT_NE(box(), nullptr);
    kit->rebuildSoundComponents();
    // The window is gone without pumping messages, so the rebuild itself closes the box.
    EXPECT_EQ(kit->confirmationBox.getWindow(), nullptr);
    EXPECT_FALSE(kit->confirmationOpen);

    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    kit->articulationPanel.onRemoveArticulation(0);
    answer("Remove");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot remove articulation");
    // Both articulations are still in the document after the failed write.
    EXPECT_EQ(kitdocument::articulationsOf(kit->kitDocument["instruments"][0]).Size(), 2u);
}

TEST_F(KitRemoval, AMappingEditChangesTheWholeGroupAndKeepsItExpanded)
{
    openGroup();
    auto& panel = kit->articulationPanel;
    // Groups start collapsed, so this one is opened to see whether the rename keeps it open.
    panel.groups.front()->toggleCollapsed();
    ASSERT_FALSE(panel.groups.front()->collapsed);
    panel.mappingEdited(panel.revision, 1, "  Rim  ");
    // One member's edit, trimmed, reaches the whole group and leaves the ranges alone.
    EXPECT_EQ(mappingsOnDisk(), (std::vector<std::string>{"g1:Rim[0-33]", "g2:Rim[33-67]", "g3:Rim[67-100]", "a1:Y"}));
    // The file is written at once, but the panel is rebuilt later through the message queue. The
    // size alone would not do as a condition, because there was one group before the edit too.
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.groups.size() == 1 && panel.groups.front()->mapping == "Rim"; },
                                  std::chrono::seconds(20)));
    EXPECT_FALSE(panel.groups.front()->collapsed) << "the renamed group stays expanded";

    // A lone sound given the group's mapping joins it with an even split.
    panel.mappingEdited(panel.revision, 3, "Rim");
    // Four members get 25 each, and the former limits at 33 and 67 are given up.
    EXPECT_EQ(mappingsOnDisk(),
              (std::vector<std::string>{"g1:Rim[0-25]", "g2:Rim[25-50]", "g3:Rim[50-75]", "a1:Rim[75-100]"}));
    // The next edit passes the panel's revision, so the rebuild has to be finished first.
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.groups.size() == 1 && panel.groups.front()->members.size() == 4; },
                                  std::chrono::seconds(20)));

    // Cleared: the group stays together under one new 32-digit name.
    panel.mappingEdited(panel.revision, 0, "");
    EXPECT_EQ(mappingsOnDisk(),
              (std::vector<std::string>{"g1:@32[0-25]", "g2:@32[25-50]", "g3:@32[50-75]", "a1:@32[75-100]"}));
    // Gives a pending rebuild time to finish before the revisions are read below.
    pumpMessagesFor(std::chrono::milliseconds(50));

    // A failed write shows the old mapping again.
    std::filesystem::remove(kitFile);
    std::filesystem::create_directory(kitFile);
    const auto revision = kit->revision;
    panel.mappingEdited(panel.revision, 0, "Side");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Cannot save articulation mapping");
    // A failed write must not raise the revision.
    EXPECT_EQ(kit->revision, revision);
    EXPECT_EQ(panel.entries[0].mapping, "");
}

TEST_F(KitRemoval, ALoneMappingEditUpdatesOnlyItsRow)
{
    openGroup();
    auto& panel = kit->articulationPanel;
    const auto revision = kit->revision;
    // Holds the address of row 3 alone; the same address after the edit stands for a row that was
    // not replaced.
    const auto rows = panel.rows[3].get();
    panel.mappingEdited(panel.revision, 3, "Crash");
    EXPECT_EQ(mappingsOnDisk().back(), "a1:Crash");
    EXPECT_EQ(kit->revision, revision + 1) << "a drag started before it is now stale";
    EXPECT_EQ(panel.rows[3].get(), rows) << "nothing rebuilt";
    EXPECT_EQ(panel.rows[3]->mapping, "Crash");
    // Trimming comes before the comparison, so the spaces do not make this a change.
    panel.mappingEdited(panel.revision, 3, " Crash ");
    EXPECT_EQ(kit->revision, revision + 1) << "unchanged text writes nothing";
}
} // namespace
