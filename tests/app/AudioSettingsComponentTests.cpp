/*
 * Drives the audio settings dialog through its controls and checks what ends up in the running
 * device, the Settings object and the config file. Every test but the last builds a DialogFixture,
 * which writes a config file into its own temp folder, loads it, opens the device and then the
 * dialog. Clicks and closing are carried by the message loop, so a test has to pump messages
 * between an action and the check that depends on it. Leaving without applying is tested by
 * comparing the config file's text before and after.
 */
#include <gtest/gtest.h>

#include "app/AudioSettingsComponent.h"
#include "common/Json.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/RealInput.h"

namespace
{
using kovani::test::findById;
using kovani::test::pumpMessagesUntil;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// Settings whose device is the virtual output at 48 kHz, and the open dialog.
struct DialogFixture
{
    // Declared before settings, which is built from its path; members are destroyed in reverse, so
    // the folder also outlives the settings.
    TempFolder folder;
    Settings settings{folder.path()};
    // Turns null by itself when the dialog is deleted, which is what closed() tests.
    juce::Component::SafePointer<juce::DialogWindow> dialog;
    // Owned by the dialog and not cleared when it closes: valid only until then, and set anew by
    // open().
    AudioSettingsComponent* content = nullptr;

    // Without a stored device nothing is open when the dialog comes up (a first start).
    explicit DialogFixture(bool storedDevice = true)
    {
        // Has to be on disk before the settings are loaded below. The 48000 here is the rate the
        // cancelling tests expect to get back.
        writeFile(settings.configPath, storedDevice ? std::string(R"({"audioDeviceOut": ")") +
                                                          kovani::platform::VirtualAudioDeviceType::deviceName +
                                                          R"(", "sampleRate": 48000, "bufferSize": 256})"
                                                    : std::string("{}"));
        loadSettingsAndOpenAudioDevice(settings);
        open();
    }

    void open()
    {
        dialog = AudioSettingsComponent::showDialog(settings);
        content = dynamic_cast<AudioSettingsComponent*>(dialog->getContentComponent());
    }

    ~DialogFixture()
    {
        // A test may end with the dialog open or already closed; in the second case the pointer is
        // null and the delete does nothing. The dialog goes first, while the settings it was
        // opened with still exist.
        delete dialog.getComponent();
        settings.deviceManager->closeAudioDevice();
    }

    juce::TextEditor& endpoint() { return *findById<juce::TextEditor>(*content, "kovaniEndpoint"); }
    juce::Label& error() { return *findById<juce::Label>(*content, "kovaniEndpointError"); }
    // Button clicks arrive as posted messages: pump until the click has run.
    void click(const char* id)
    {
        auto* button = findById<juce::TextButton>(*content, id);
        bool clicked = false;
        // JUCE calls onClick after the button's listeners, so once the flag is set they have had
        // the click. The dialog may still be open then, so tests wait for closed() separately.
        button->onClick = [&clicked] { clicked = true; };
        button->triggerClick();
        pumpMessagesUntil([&] { return clicked; });
    }
    bool closed() { return dialog == nullptr; }

    void changeSampleRate(double rate)
    {
        auto setup = settings.deviceManager->getAudioDeviceSetup();
        setup.sampleRate = rate;
        // An empty string means the device manager took the setup. A failed ASSERT leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(settings.deviceManager->setAudioDeviceSetup(setup, true).isEmpty());
    }
};

TEST(AudioSettingsComponent, LaysOutItsChildrenAsDrawn)
{
    DialogFixture f;
    // A second component, outside the fixture's dialog, so its size is set here alone. At 600 x
    // 380 the margin is 16: the Apply button ends at 484 + 100 = 584 and at 330 + 34 = 364.
    AudioSettingsComponent content(f.settings);
    content.setSize(600, 380);
    EXPECT_EQ(findById<juce::TextEditor>(content, "kovaniEndpoint")->getBounds(),
              juce::Rectangle<int>(148, 216, 436, 32));
    EXPECT_EQ(findById<juce::Label>(content, "kovaniEndpointError")->getBounds(),
              juce::Rectangle<int>(16, 274, 568, 42));
    EXPECT_EQ(findById<juce::TextButton>(content, "cancelSettings")->getBounds(),
              juce::Rectangle<int>(374, 330, 100, 34));
    EXPECT_EQ(findById<juce::TextButton>(content, "applySettings")->getBounds(),
              juce::Rectangle<int>(484, 330, 100, 34));
    kovani::test::writeSnapshot(content, "audio-settings-dialog");
}

TEST(AudioSettingsComponent, ApplyStoresTheNormalisedAddressAndTheDeviceSetup)
{
    DialogFixture f;
    // Differs from the 48000 in the config file, so finding 44100 there later proves that the
    // running setup was stored.
    f.changeSampleRate(44100.0);
    f.endpoint().setText("  10.0.0.5:8080 ", true);
    f.click("applySettings");

    EXPECT_TRUE(pumpMessagesUntil([&] { return f.closed(); }));
    EXPECT_EQ(f.settings.kovaniEndpoint, "http://10.0.0.5:8080");
    const auto saved = readJsonDocument(f.settings.configPath);
    EXPECT_STREQ((*saved)["kovaniEndpoint"].GetString(), "http://10.0.0.5:8080");
    EXPECT_EQ((*saved)["sampleRate"].GetInt(), 44100);
    EXPECT_STREQ((*saved)["audioDeviceOut"].GetString(), kovani::platform::VirtualAudioDeviceType::deviceName);
}

TEST(AudioSettingsComponent, AnUnacceptableAddressKeepsTheDialogOpenUntilCorrected)
{
    DialogFixture f;
    const auto before = readFile(f.settings.configPath);
    f.endpoint().setText("", true);
    f.click("applySettings");

    EXPECT_TRUE(f.error().getText().startsWith("The kovani address is empty. ")) << f.error().getText();
    EXPECT_EQ(f.endpoint().findColour(juce::TextEditor::outlineColourId), juce::Colour(0xffe27d73));
    // Gives a close that is still on its way time to happen; checked at once, the dialog would
    // look open either way.
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(f.closed());
    EXPECT_EQ(readFile(f.settings.configPath), before);

    // One typed character is enough to clear the error, without another click on Apply.
    f.endpoint().insertTextAtCaret("k");
    pumpMessagesUntil([&] { return f.error().getText().isEmpty(); }, std::chrono::seconds(20));
    EXPECT_TRUE(f.error().getText().isEmpty());
    // Asks whether the editor has a colour of its own: the red outline must be removed, not
    // painted over with another colour.
    EXPECT_FALSE(f.endpoint().isColourSpecified(juce::TextEditor::outlineColourId));
}

TEST(AudioSettingsComponent, CancelPutsBackTheOpeningSetupAndStoresNothing)
{
    DialogFixture f;
    const auto before = readFile(f.settings.configPath);
    f.changeSampleRate(44100.0);
    // Let the device selector see the change, as it does while the user works in it.
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(50));
    // Shows that the change took hold; without it, finding 48000 after Cancel would prove nothing.
    EXPECT_DOUBLE_EQ(f.settings.deviceManager->getAudioDeviceSetup().sampleRate, 44100.0);
    f.click("cancelSettings");
    // Checked before waiting for the dialog to go, and again afterwards, so that closing can't
    // bring 44100 back unnoticed.
    EXPECT_DOUBLE_EQ(f.settings.deviceManager->getAudioDeviceSetup().sampleRate, 48000.0) << "right after the click";

    EXPECT_TRUE(pumpMessagesUntil([&] { return f.closed(); }));
    EXPECT_DOUBLE_EQ(f.settings.deviceManager->getAudioDeviceSetup().sampleRate, 48000.0);
    EXPECT_EQ(readFile(f.settings.configPath), before);
}

// Whether a list box below the root shows the text (the selector's type and device lists).
bool showsInList(juce::Component& root, const juce::String& text)
{
    // getText is the entry now selected, so a name that is merely on offer in the closed list
    // doesn't count.
    if (auto* box = dynamic_cast<juce::ComboBox*>(&root); box != nullptr && box->getText() == text)
        return true;
    // Searches depth first and stops at the first match.
    for (auto* child : root.getChildren())
        if (showsInList(*child, text))
            return true;
    return false;
}

TEST(AudioSettingsComponent, WithNoDeviceOpenTheDialogOffersAnOutputToKeep)
{
    DialogFixture f(false);
    // Opening the dialog chose a device type with an output and opened it, so the
    // selector shows a type and a device instead of an empty list.
    auto& manager = *f.settings.deviceManager;
    // An ASSERT, since the lines below dereference the device.
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(manager.getCurrentAudioDeviceType().isNotEmpty());
    const auto chosen = manager.getCurrentAudioDevice()->getName();
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(showsInList(*f.content, manager.getCurrentAudioDeviceType()));
    EXPECT_TRUE(showsInList(*f.content, chosen));
    kovani::test::writeSnapshot(*f.content, "audio-settings-first-start");

    // Cancel: no device again, nothing stored.
    const auto before = readFile(f.settings.configPath);
    f.click("cancelSettings");
    EXPECT_TRUE(pumpMessagesUntil([&] { return f.closed(); }));
    EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(readFile(f.settings.configPath), before);

    // Apply keeps the offered output for the next start.
    f.open();
    // Cancel had left no device open, so this one comes from opening the dialog a second time.
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    f.click("applySettings");
    EXPECT_TRUE(pumpMessagesUntil([&] { return f.closed(); }));
    const auto saved = readJsonDocument(f.settings.configPath);
    ASSERT_TRUE(saved->HasMember("audioDeviceOut"));
    // The second opening has to offer the same output as the first, as the name was taken then.
    EXPECT_EQ(juce::String((*saved)["audioDeviceOut"].GetString()), chosen);
}

// Escape and the close button leave the dialog as Cancel does: the device in use is
// the one the settings hold.
TEST(AudioSettingsComponent, EscapeAndTheCloseButtonPutBackTheOpeningSetup)
{
    // Each way out gets a fresh fixture, and so its own config file and device; the streamed flag
    // tells which one failed.
    for (const bool escape : {true, false})
    {
        DialogFixture f;
        const auto before = readFile(f.settings.configPath);
        f.changeSampleRate(44100.0);
        kovani::test::pumpMessagesFor(std::chrono::milliseconds(50));
        if (escape)
            EXPECT_TRUE(kovani::test::sendKeys(*f.dialog, "Escape"));
        else
            f.dialog->closeButtonPressed();

        EXPECT_TRUE(pumpMessagesUntil([&] { return f.closed(); })) << escape;
        EXPECT_DOUBLE_EQ(f.settings.deviceManager->getAudioDeviceSetup().sampleRate, 48000.0) << escape;
        // The settings object is checked besides the device, as the two could differ.
        EXPECT_EQ(f.settings.sampleRate, 48000) << escape;
        EXPECT_EQ(readFile(f.settings.configPath), before) << escape;
    }
}

TEST(AudioSettingsComponent, ChannelSetsAreStoredAsCounts)
{
    TempFolder folder;
    Settings settings(folder.path());
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = "Out";
    // Channels 2 and 3 give a count of 2, which neither the highest index (3) nor the bit mask
    // (12) would. No input bit is set, so the input count is 0.
    setup.outputChannels.setBit(2);
    setup.outputChannels.setBit(3);
    setup.sampleRate = 96000.0;
    setup.bufferSize = 128;
    // Needs neither a dialog nor an open device: the setup is filled in by hand.
    AudioSettingsComponent::storeDeviceSetup(settings, setup);
    EXPECT_EQ(settings.outputChannels, 2);
    EXPECT_EQ(settings.inputChannels, 0);
    EXPECT_EQ(settings.audioDeviceOut, "Out");
    EXPECT_EQ(settings.bufferSize, 128);
    EXPECT_DOUBLE_EQ(settings.sampleRate, 96000.0);
}
} // namespace
