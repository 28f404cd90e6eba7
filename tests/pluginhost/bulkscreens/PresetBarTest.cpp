/*
 * Works the preset controls of a kit capture screen as a user would, then checks the status line,
 * the configuration and the files on disk. PresetScreen writes the preset folders, opens a virtual
 * audio device, creates the screen and waits for the plug-in to load. Tests press buttons with
 * click, answer the dialog recorded in DialogRequest with choose, and pick list entries with
 * select; these helpers pump the message loop so that the effects arrive before the checks.
 * Several tests read results back through BulkCapturePresetStore. The last test needs no screen
 * and checks LoadedPluginMatcher against a table of identities.
 */
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/ExternalProfileList.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"
#include "pluginhost/screens/ScreenFixture.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

#include <gtest/gtest.h>

#include <regex>

using namespace kovani::pluginhost;
using namespace kovani::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// Goes through the store's own serialiser, so the text has the form that the screen reads back.
// Only the name differs from validConfiguration.
std::string presetText(const juce::String& name)
{
    auto configuration = validConfiguration();
    configuration.name = name;
    return BulkCapturePresetStore::serialisePreset(configuration).toStdString();
}

// What the screen asked of the file dialog, answered by the test.
struct DialogRequest
{
    juce::String title;
    juce::File initial;
    int flags = 0;
    // Set each time the default hook runs, and emptied by choose, so a non-empty function means
    // that a dialog is still waiting for its answer.
    std::function<void(juce::File)> answer;
    int count = 0;
};

// The kit capture screen on the desktop, its plug-in loaded, its presets in temporary folders.
struct PresetScreen
{
    // Must stay the first member: the three paths below are built from it, and members are
    // initialised in the order of their declaration. It is also destroyed last, after the screen
    // and the device manager.
    TempFolder folder;
    // The constructor does not create this folder, unlike the other two. A test that writes a
    // preset here itself has to call create_directories first.
    fs::path user = folder / "user";
    fs::path factory = folder / "factory";
    fs::path shared = folder / "shared";
    juce::AudioDeviceManager manager;
    DialogRequest dialog;
    std::unique_ptr<BulkPluginCaptureComponent> screen;
    std::unique_ptr<ShownComponent> shown;

    // beforeLoad writes what the screen finds as it opens.
    explicit PresetScreen(BulkPluginCaptureComponent::ChooseFileHook hook = {},
                          const std::function<void(PresetScreen&)>& beforeLoad = {})
    {
        fs::create_directories(factory);
        fs::create_directories(shared);
        writeFile(folder / "Rock.k-studio-kit", R"({"name":"Rock","instruments":[]})");
        writeFile(factory / "factory.json", presetText("Factory kit"));
        // Runs before the screen exists: the folders and paths can be used here, but screen and
        // shown are still null.
        if (beforeLoad)
            beforeLoad(*this);
        EXPECT_EQ(kovani::platform::openVirtualAudioDevice(manager, kovani::platform::VirtualAudioPacing::ownThread),
                  "");
        // Without a hook from the test, the dialog is replaced by one that only records the
        // request and returns at once. The answer comes later through choose, which leaves the
        // test time to look at the screen while the dialog counts as open. With a hook from the
        // test, dialog stays empty.
        if (!hook)
            hook = [this](const juce::String& title, const juce::File& initial, int flags,
                          std::function<void(juce::File)> answer)
            {
                dialog.title = title;
                dialog.initial = initial;
                dialog.flags = flags;
                dialog.answer = std::move(answer);
                ++dialog.count;
            };
        juce::String error;
        screen = std::make_unique<BulkPluginCaptureComponent>(
            manager, fileAt(folder / "Rock.k-studio-kit"), std::make_shared<PluginCatalog>(),
            findTestInstrument(&error), [](auto&&...) { return juce::Result::ok(); }, [] {},
            BulkCapturePresetStore(fileAt(user), {fileAt(factory)}), std::move(hook));
        shown = std::make_unique<ShownComponent>(*screen, 1400, 900);
        // Loading finishes on the message loop, so the constructor pumps until it ends, for at
        // most 20 seconds. A timeout is reported together with the text findTestInstrument left in
        // error.
        EXPECT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading; }, 20s)) << error;
        // Loading can also end without a plug-in; the status line then goes into the failure
        // message.
        EXPECT_NE(screen->session.getPluginInstance(), nullptr) << screen->statusLabel.getText();
        // Gives the file dialogs a known starting folder, which the tests compare with
        // dialog.initial.
        screen->lastPresetFolder = fileAt(shared);
    }

    ~PresetScreen()
    {
        // The order matters: shown was built on *screen and goes first, then the screen, which was
        // given the manager, and the audio device is closed when neither is left.
        shown.reset();
        screen.reset();
        manager.closeAudioDevice();
    }

    juce::String status() const { return screen->statusLabel.getText(); }
    // The status text alone does not tell an error from a notice, so the check goes by the label's
    // text colour.
    bool statusIsError() const
    {
        return screen->statusLabel.findColour(juce::Label::textColourId) ==
               juce::Colour(BulkPluginCaptureComponent::errorColour);
    }

    // A disabled button fails the test here instead of swallowing the click. ASSERT_TRUE returns
    // from this helper only, so the calling test still runs on to its next line.
    void click(juce::Button& button)
    {
        ASSERT_TRUE(button.isEnabled()) << button.getButtonText() << " is disabled";
        clickCentre(button);
        pumpMessagesFor(30ms);
    }

    // Answers the open file dialog as the user would.
    void choose(const juce::File& file)
    {
        ASSERT_TRUE(dialog.answer);
        // Taken out before the call, so an answer that opens another dialog can store a new
        // function without losing it afterwards. A second choose without a new dialog then fails
        // at the assertion above.
        auto answer = std::exchange(dialog.answer, {});
        answer(file);
        pumpMessagesFor(30ms);
    }

    // Finds the entry by its visible text, so factory presets need their " (factory)" ending. If
    // the text has not turned up after the wait, the loop finds nothing and the failure at the end
    // is recorded.
    void select(const juce::String& itemText)
    {
        // The list is rebuilt on the message loop after a preset is saved or deleted.
        pumpMessagesUntil([&] { return chooserItems().contains(itemText); }, 20s);
        for (int i = 0; i < screen->presetChooser.getNumItems(); ++i)
            if (screen->presetChooser.getItemText(i) == itemText)
            {
                // The synchronous notification runs the chooser's change handler inside this call,
                // as if the user had picked the entry.
                screen->presetChooser.setSelectedItemIndex(i, juce::sendNotificationSync);
                pumpMessagesFor(30ms);
                return;
            }
        ADD_FAILURE() << "no preset " << itemText;
    }

    juce::StringArray chooserItems() const
    {
        juce::StringArray items;
        for (int i = 0; i < screen->presetChooser.getNumItems(); ++i)
            items.add(screen->presetChooser.getItemText(i));
        return items;
    }

    // Lists every entry of the folder, so a file such as .external-profiles would count too. A
    // folder that does not exist yet gives an empty list.
    std::vector<std::string> userFiles() const
    {
        std::vector<std::string> names;
        if (fs::exists(user))
            for (const auto& entry : fs::directory_iterator(user))
                names.push_back(entry.path().filename().string());
        // directory_iterator promises no order, so the names are sorted to make the result
        // repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The box appears some time after the click that asks for it. After the wait the result can still
// be null, which is why callers assert on it before pressing a button.
juce::AlertWindow* messageBoxOf(kovani::compat::ScopedMessageBox& box)
{
    pumpMessagesUntil([&] { return box.getWindow() != nullptr && box.getWindow()->isShowing(); }, 20s);
    return box.getWindow();
}

void pressIn(juce::Component& window, const juce::String& buttonText)
{
    auto* button = findButton(window, buttonText);
    ASSERT_NE(button, nullptr) << buttonText;
    clickCentre(*button);
    pumpMessagesFor(50ms);
}
} // namespace

TEST(KitCapturePresetBar, ThePresetMadeForThePluginIsAppliedAsTheScreenOpensAndListedOnce)
{
    struct Case
    {
        const char* what;
        bool shared;
        // Zero-based bus indices added to the preset. The status line counts from one, so index 6
        // is reported as bus 7.
        std::vector<int> extraBuses;
        const char* statusEnd;
    };
    const Case cases[] = {
        {"a user preset", false, {}, "."},
        {"a remembered profile", true, {}, "."},
        // The instrument has four buses.
        {"a user preset with buses the plug-in lacks", false, {6}, ". Unavailable plug-in buses were not applied: 7."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::path file;
        PresetScreen s({},
                       [&](PresetScreen& opening)
                       {
                           juce::String error;
                           auto made = validConfiguration();
                           made.name = "Made for it";
                           // Takes the identity of the very instrument that the screen is about to
                           // load; this is what ties the preset to the plug-in and gets it applied
                           // without a choice by the user.
                           made.mapping.identity = createDefaultOutputMapping(findTestInstrument(&error), {}).identity;
                           for (const int index : c.extraBuses)
                           {
                               // A copy of the first output stays valid in all other respects;
                               // only the index and the identifier point to a bus that the
                               // instrument does not have.
                               auto bus = made.mapping.outputs[0];
                               bus.busIndex = index;
                               bus.busIdentifier = "output-bus:" + juce::String(index);
                               made.mapping.outputs.push_back(bus);
                           }
                           file = (c.shared ? opening.shared : opening.user) / "made.json";
                           fs::create_directories(file.parent_path());
                           writeFile(file, BulkCapturePresetStore::serialisePreset(made).toStdString());
                           if (c.shared)
                           {
                               // A file outside the user folder has to be entered in the list of
                               // remembered profiles, under the same user folder that the screen
                               // will be given, for the screen to know of it.
                               EXPECT_EQ(rememberProfileInList(
                                             BulkCapturePresetStore(fileAt(opening.user), {fileAt(opening.factory)}),
                                             fileAt(file)),
                                         "");
                           }
                       });
        EXPECT_EQ(s.status(), "Loaded preset 'Made for it' from " + fileAt(file).getFullPathName() + c.statusEnd);
        // Leaving out buses still loads the preset, but the message is shown as an error.
        EXPECT_EQ(s.statusIsError(), !c.extraBuses.empty());
        EXPECT_EQ(s.screen->loadedPresetFile, fileAt(file));
        EXPECT_EQ(s.screen->configuration.name, "Made for it");
        ASSERT_EQ(s.screen->noteTable.instruments.size(), 1u);
        EXPECT_EQ(s.screen->noteTable.instruments[0].name, "Kick");
        EXPECT_EQ(s.screen->presetChooser.getText(), "Made for it");
        // The exact list proves that the applied preset appears once, next to the factory preset
        // that the constructor wrote.
        EXPECT_EQ(s.chooserItems(), juce::StringArray({"Factory kit (factory)", "Made for it"}));
        // Only the file in the shared folder is on the remembered list; one in the user folder is
        // listed without it.
        EXPECT_EQ(BulkCapturePresetStore(fileAt(s.user), {fileAt(s.factory)}).rememberedProfiles(),
                  c.shared ? std::vector<juce::File>{fileAt(file)} : std::vector<juce::File>{});
    }
}

TEST(KitCapturePresetBar, SaveAsksForANameThenUpdatesTheUserPresetInPlace)
{
    PresetScreen s;
    s.click(s.screen->savePresetButton);
    auto* prompt = shownOnDesktop<juce::AlertWindow>([](juce::AlertWindow& w)
                                                     { return w.getName() == "Save bulk capture preset"; });
    ASSERT_NE(prompt, nullptr);
    auto* nameEditor = prompt->getTextEditor("name");
    ASSERT_NE(nameEditor, nullptr);
    // The suggested name is made from the name of the loaded plug-in.
    EXPECT_EQ(nameEditor->getText(), "KovaniTestInstrument bulk capture");
    // The spaces around the name have to be gone from the file name, the status line and the
    // chooser, as the checks below show.
    nameEditor->setText("  My kit ", false);
    pressIn(*prompt, "Save");

    ASSERT_EQ(s.userFiles().size(), 1u);
    // The file name is the preset name, a hyphen and 32 hexadecimal digits, so the test matches a
    // pattern instead of a fixed name.
    EXPECT_TRUE(std::regex_match(s.userFiles()[0], std::regex("My kit-[0-9a-f]{32}\\.json"))) << s.userFiles()[0];
    EXPECT_EQ(s.status(), "Saved preset 'My kit'.");
    EXPECT_FALSE(s.statusIsError());
    EXPECT_EQ(s.screen->presetChooser.getText(), "My kit");
    EXPECT_FALSE(fs::exists(s.user / ".external-profiles")) << "a user preset is never remembered";
    writeSnapshot(*s.screen, "kit-capture-preset-saved");

    // The second save has a loaded user preset to write to. No name is entered this time, and
    // there must still be one file, now with three passes.
    s.screen->passesSlider.setValue(3, juce::sendNotificationSync);
    s.click(s.screen->savePresetButton);
    ASSERT_EQ(s.userFiles().size(), 1u);
    EXPECT_EQ(BulkCapturePresetStore::readPreset(fileAt(s.user / s.userFiles()[0])).settings.passes, 3);
}

TEST(KitCapturePresetBar, SaveAsWritesAProfileAndSaveAsksBeforeReplacingIt)
{
    PresetScreen s;
    s.click(s.screen->saveAsPresetButton);
    EXPECT_EQ(s.dialog.title, "Save capture preset as...");
    EXPECT_EQ(s.dialog.initial, fileAt(s.shared / "KovaniTestInstrument bulk capture.json"));
    EXPECT_EQ(s.dialog.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles);
    // The screen counts as busy from the opening of the dialog until its answer arrives.
    EXPECT_TRUE(s.screen->isBusy());
    // A name with another extension is refused, and nothing may be written under it.
    s.choose(fileAt(s.shared / "notes.txt"));
    EXPECT_EQ(s.status(), "Choose a .json filename for the capture preset.");
    EXPECT_FALSE(fs::exists(s.shared / "notes.txt"));

    s.click(s.screen->saveAsPresetButton);
    // A name without an extension is accepted: "profile" becomes profile.json, and the preset
    // inside takes the name "profile" from the file.
    s.choose(fileAt(s.shared / "profile"));
    const auto profile = fileAt(s.shared / "profile.json");
    EXPECT_EQ(s.status(), "Saved preset 'profile' to " + profile.getFullPathName() + ".");
    EXPECT_EQ(BulkCapturePresetStore::readPreset(profile).name, "profile");
    EXPECT_EQ(s.screen->presetChooser.getText(), "profile");
    EXPECT_TRUE(s.chooserItems().contains("Factory kit (factory)"));
    // Saving outside the user folder also enters the full path in the remembered list, which is
    // kept in the user folder.
    EXPECT_NE(readFile(s.user / ".external-profiles").find(profile.getFullPathName().toStdString()), std::string::npos);
    // Keeps the text from before the change, so the check after Cancel can compare the whole file.
    const auto saved = readFile(s.shared / "profile.json");

    // Save over a remembered profile, often a shared file: asked first, Cancel changes nothing.
    s.screen->passesSlider.setValue(4, juce::sendNotificationSync);
    s.click(s.screen->savePresetButton);
    auto* box = messageBoxOf(s.screen->confirmationBox);
    ASSERT_NE(box, nullptr) << "saving over a shared profile did not ask";
    EXPECT_EQ(box->getName(), "Replace capture preset?");
    EXPECT_TRUE(s.screen->isBusy());
    pressIn(*box, "Cancel");
    EXPECT_EQ(readFile(s.shared / "profile.json"), saved);
    EXPECT_FALSE(s.screen->isBusy());

    s.click(s.screen->savePresetButton);
    box = messageBoxOf(s.screen->confirmationBox);
    ASSERT_NE(box, nullptr);
    pressIn(*box, "Replace");
    EXPECT_EQ(BulkCapturePresetStore::readPreset(profile).settings.passes, 4);
    EXPECT_FALSE(s.statusIsError()) << s.status();
}

TEST(KitCapturePresetBar, LoadAppliesAProfileAndRemembersIt)
{
    PresetScreen s;
    // Unfinished JSON, so reading it fails and the parser's message follows the fixed start of the
    // status line.
    writeFile(s.shared / "broken.json", "{");
    s.click(s.screen->loadPresetButton);
    EXPECT_EQ(s.dialog.title, "Load capture preset");
    EXPECT_EQ(s.dialog.initial, fileAt(s.shared));
    s.choose(fileAt(s.shared / "broken.json"));
    EXPECT_TRUE(s.status().startsWith("Invalid bulk capture preset: ")) << s.status();
    EXPECT_TRUE(s.statusIsError());

    // A late answer from an earlier dialog is dropped.
    s.click(s.screen->loadPresetButton);
    // The first answer is kept and called twice: first with an empty File, which cancels its own
    // dialog, then again while the next dialog is open. If the second call were accepted,
    // broken.json would be loaded and the screen would no longer be busy.
    auto stale = std::exchange(s.dialog.answer, {});
    stale(juce::File());
    s.click(s.screen->loadPresetButton);
    stale(fileAt(s.shared / "broken.json"));
    EXPECT_TRUE(s.screen->isBusy());

    writeFile(s.shared / "shared kit.json", presetText("Shared kit"));
    s.choose(fileAt(s.shared / "shared kit.json"));
    EXPECT_TRUE(s.status().startsWith("Loaded preset 'Shared kit' from " +
                                      fileAt(s.shared / "shared kit.json").getFullPathName() + "."))
        << s.status();
    EXPECT_EQ(s.screen->presetChooser.getText(), "Shared kit");
    EXPECT_EQ(s.screen->configuration.name, "Shared kit");

    // Buses the plug-in lacks (it has four) are named by number, in the error colour.
    auto distant = validConfiguration();
    distant.name = "Distant buses";
    // Indices 5 and 7 must come out as buses 6 and 8, in that order, in the one message.
    for (const int index : {5, 7})
    {
        auto bus = distant.mapping.outputs[0];
        bus.busIndex = index;
        bus.busIdentifier = "output-bus:" + juce::String(index);
        distant.mapping.outputs.push_back(bus);
    }
    writeFile(s.shared / "distant.json", BulkCapturePresetStore::serialisePreset(distant).toStdString());
    s.click(s.screen->loadPresetButton);
    s.choose(fileAt(s.shared / "distant.json"));
    EXPECT_TRUE(s.status().endsWith(" Unavailable plug-in buses were not applied: 6, 8.")) << s.status();
    EXPECT_TRUE(s.statusIsError());

    // Remembered for the next screen.
    BulkCapturePresetStore store(fileAt(s.user), {fileAt(s.factory)});
    EXPECT_EQ(store.rememberedProfiles(),
              (std::vector<juce::File>{fileAt(s.shared / "shared kit.json"), fileAt(s.shared / "distant.json")}));
}

TEST(KitCapturePresetBar, DeleteAsksAndKeepsTheConfigurationAndFactoryPresetsAreNotSaved)
{
    PresetScreen s;
    fs::create_directories(s.user);
    writeFile(s.user / "mine.json", presetText("Mine"));
    // The file was written after the screen had opened, so the list has to be rebuilt before
    // "Mine" can be selected.
    s.screen->rebuildPresetList(juce::File());
    s.select("Mine");
    EXPECT_EQ(s.screen->loadedPresetFile, fileAt(s.user / "mine.json"));
    s.click(s.screen->deletePresetButton);
    auto* box = messageBoxOf(s.screen->deleteConfirmation);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Delete preset?");
    pressIn(*box, "Delete");
    EXPECT_FALSE(fs::exists(s.user / "mine.json"));
    EXPECT_EQ(s.status(), "Deleted preset 'Mine'. The current configuration is unchanged.");
    // Deleting removes the file and the selection, while the settings taken from the preset stay
    // in use.
    EXPECT_EQ(s.screen->configuration.name, "Mine");
    // A ComboBox reports id 0 when nothing is selected.
    EXPECT_EQ(s.screen->presetChooser.getSelectedId(), 0);
    EXPECT_EQ(s.screen->loadedPresetFile, juce::File());

    s.select("Factory kit (factory)");
    EXPECT_TRUE(s.screen->loadedPresetIsFactory);
    EXPECT_FALSE(s.screen->deletePresetButton.isEnabled());
    EXPECT_FALSE(s.screen->savePresetButton.isEnabled());
    // Called directly because the disabled button cannot be clicked: savePreset has to refuse a
    // factory preset by itself.
    s.screen->savePreset();
    EXPECT_EQ(s.status(), "Load the selected preset before saving changes, or use Save As to create a new preset.");
    EXPECT_TRUE(s.statusIsError());
    EXPECT_FALSE(fs::exists(s.user / ".external-profiles"));

    s.click(s.screen->newPresetButton);
    EXPECT_EQ(s.status(), "New preset. Add instruments and assign buses, then Save to give it a name.");
    EXPECT_EQ(s.screen->presetChooser.getSelectedId(), 0);
    EXPECT_EQ(s.screen->configuration.name, "KovaniTestInstrument bulk capture");
}

TEST(KitCapturePresetBar, ChoosingAPresetAppliesTheFileAsItIsNowNotAsItWasListed)
{
    PresetScreen s;
    fs::create_directories(s.user);
    // The number of passes is a single digit in both versions, so the two texts have the same
    // length and a comparison of file sizes could not notice the change.
    const auto withPasses = [](int passes)
    {
        auto configuration = validConfiguration();
        configuration.name = "Mine";
        configuration.settings.passes = passes;
        return BulkCapturePresetStore::serialisePreset(configuration).toStdString();
    };
    writeFile(s.user / "mine.json", withPasses(2));
    s.screen->rebuildPresetList(juce::File());
    s.select("Mine");
    EXPECT_EQ(s.screen->configuration.settings.passes, 2);

    // Rewritten in place with a text of the same size after the list was made.
    s.screen->rebuildPresetList(juce::File());
    writeFile(s.user / "mine.json", withPasses(3));
    s.select("Mine");
    EXPECT_EQ(s.screen->configuration.settings.passes, 3);
    // The factory preset and "Mine": rewriting the file and choosing it again must not add an
    // entry.
    EXPECT_EQ(s.screen->presets.size(), 2u);
}

TEST(KitCapturePresetBar, AFailingFileDialogLeavesTheScreenUsable)
{
    // The exception is thrown while the click on Save As is being handled. The screen has to catch
    // it, show its text as the error and end the busy state, since no answer will ever come.
    PresetScreen s([](const juce::String&, const juce::File&, int, std::function<void(juce::File)>)
                   { throw std::runtime_error("The file dialog could not be opened."); });
    s.click(s.screen->saveAsPresetButton);
    EXPECT_EQ(s.status(), "The file dialog could not be opened.");
    EXPECT_TRUE(s.statusIsError());
    EXPECT_FALSE(s.screen->isBusy());
    EXPECT_TRUE(s.screen->saveAsPresetButton.isEnabled());
}

// The preset made for the loaded plug-in is found by the identifier endings worked out once;
// an identifier must match exactly when the plug-in description's own matching accepts it.
TEST(KitCapturePresetMatch, APresetMatchesTheLoadedPluginAsItsDescriptionJudgesTheIdentifier)
{
    juce::PluginDescription loaded;
    loaded.pluginFormatName = "VST3";
    loaded.name = "Drums";
    loaded.manufacturerName = "Maker";
    loaded.fileOrIdentifier = "/plugins/Drums.vst3";
    loaded.uniqueId = 0x1234abcd;
    loaded.deprecatedUid = 0x42;
    auto other = loaded;
    other.fileOrIdentifier = "/plugins/Other.vst3";
    auto deprecated = loaded;
    // With the old id in the place of the current one, createIdentifierString gives the identifier
    // that an earlier preset would hold for the same file.
    deprecated.uniqueId = loaded.deprecatedUid;
    const auto own = loaded.createIdentifierString();

    struct Case
    {
        const char* what;
        PluginIdentity identity;
        bool expected;
    };
    // The initialisers give identifier, name, maker and format first, and the plug-in id last. A
    // matching identifier decides unless a given format contradicts it. With another identifier,
    // name, maker and id must all agree, ignoring case. Without an identifier, name and maker are
    // enough, but an id that is given must not differ: 0 matches and 7 does not.
    const Case cases[] = {
        {"its own identifier", {own, "", "", "", "", 0}, true},
        {"its identifier in capitals, any format", {own.toUpperCase(), "", "", "", "", 0}, true},
        {"the identifier of its deprecated id", {deprecated.createIdentifierString(), "", "", "VST3", "", 0}, true},
        {"another file's identifier", {other.createIdentifierString(), "", "", "", "", 0}, false},
        {"its identifier in another format", {own, "", "", "AudioUnit", "", 0}, false},
        {"another file's identifier, same name, maker and id",
         {other.createIdentifierString(), "drums", "MAKER", "", "", 0x1234abcd},
         true},
        {"another file's identifier, same name and maker, no id",
         {other.createIdentifierString(), "Drums", "Maker", "", "", 0},
         false},
        {"no identifier, same name and maker, no id", {"", "Drums", "Maker", "VST3", "", 0}, true},
        {"no identifier, same name and maker, another id", {"", "Drums", "Maker", "", "", 7}, false},
        {"no identifier, another maker", {"", "Drums", "Someone", "", "", 0}, false},
    };
    const LoadedPluginMatcher matcher(loaded);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(matcher.matches(c.identity), c.expected);
        // Only identities that hold nothing but an identifier can be compared with
        // matchesIdentifierString, which knows no name or format from the preset. Three of the
        // cases qualify: its own identifier, the same in capitals, and that of another file.
        if (c.identity.identifier.isNotEmpty() && c.identity.format.isEmpty() && c.identity.name.isEmpty())
            EXPECT_EQ(matcher.matches(c.identity), loaded.matchesIdentifierString(c.identity.identifier));
    }
}
