// Send Kit and Send Selection to kovani through the real main window, against the
// device stand-in on 127.0.0.1.
#include <gtest/gtest.h>

#include "DeviceStandIn.h"
#include "app/ExportWindow.h"
#include "app/KitSavePanel.h"
#include "app/Settings.h"
#include "kitdocument/DraftFolder.h"
#include "sound/SoundExportFixtures.h"
#include "support/ComponentSearch.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

namespace
{
using namespace kovani::test;
namespace fs = std::filesystem;

class SendToDevice : public ExportWindow
{
protected:
    void SetUp() override
    {
        ExportWindow::SetUp();
        device.start();
        // Settings is a singleton, so this address would outlive the test. TearDown puts the
        // default back for whatever runs next in the process.
        Settings::getInstance().kovaniEndpoint = device.address();
    }

    void TearDown() override
    {
        // The window goes first, while the device still answers. Stopping the device earlier would
        // turn a send that is still running into a connection failure during teardown.
        ExportWindow::TearDown();
        device.stop();
        Settings::getInstance().kovaniEndpoint = Settings::defaultEndpoint;
    }

    // The password window once it is up.
    juce::AlertWindow* passwordWindow()
    {
        // The prompt appears only after messages have been pumped, so this waits up to 10 seconds.
        // The result of the wait is ignored: after a timeout the caller gets whatever the pointer
        // holds, which is null if no window was made.
        pumpMessagesUntil([&] { return main().passwordWindow != nullptr && main().passwordWindow->isShowing(); },
                          std::chrono::seconds(10));
        return main().passwordWindow.get();
    }

    // The ASSERTs in here return from this helper only, not from the test that called it. Callers
    // therefore check the next prompt or message box themselves.
    void enterPassword(const juce::String& password)
    {
        auto* prompt = passwordWindow();
        ASSERT_NE(prompt, nullptr) << "no password window";
        auto* field = prompt->getTextEditor("password");
        ASSERT_NE(field, nullptr);
        clickAt(*field, field->getLocalBounds().getCentre());
        typeText(*field, password);
        auto* connect = findButton(*prompt, "Connect");
        ASSERT_NE(connect, nullptr);
        clickAt(*connect, connect->getLocalBounds().getCentre());
        // Lets the click take effect before the caller looks again. Otherwise the next
        // passwordWindow() could find the prompt just answered, still showing, and take it for a
        // new one.
        pumpMessagesFor(std::chrono::milliseconds(20));
    }

    // Waits until the upload has delivered some bytes of a file to the device.
    bool uploadUnderWay()
    {
        return pumpMessagesUntil(
            [&]
            {
                for (const auto& request : device.requests())
                    if (request.method == "PUT" && request.target.find("/files/") != std::string::npos)
                        return true;
                return false;
            },
            std::chrono::seconds(30));
    }

    // Must be declared before the device: members are built in this order and destroyed in
    // reverse, so the folder exists before the device uses it and outlasts it.
    TempFolder deviceFolder;
    DeviceStandIn device{deviceFolder / "device"};
};

TEST_F(SendToDevice, AKitAndThenASelectionReachTheDevice)
{
    openKit({{"Kick", "kick-in"}, {"Snare", "snare-top-dyn"}});
    pressCommand('d');
    ASSERT_EQ(boxTitle(), "Kit sent to kovani");
    EXPECT_TRUE(boxText().endsWith("\nKit received by kovani. It is available in the Kits page.")) << boxText();
    EXPECT_TRUE(boxText().startsWith("2 of 2 sounds exported. 4 samples were produced."));
    EXPECT_EQ(main().messageBox.getWindow()->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    writeSnapshot(*main().messageBox.getWindow(), "send-kit-result");
    EXPECT_TRUE(fs::exists(device.kitFolder("Rock") / "all.preset.json"));
    EXPECT_TRUE(fs::exists(device.kitFolder("Rock") / "Snare" / "Snare.preset.json"));
    // Checked while the result box is still open: the window has to be free again, and the
    // temporary export gone, without waiting for the user to close the box.
    EXPECT_FALSE(main().busy);
    EXPECT_FALSE(main().getProgressBar().isVisible());
    EXPECT_TRUE(exportRootsLeft().empty());
    // Closed before the next send, or the next boxTitle() could read this old box instead of the
    // new one.
    main().messageBox.close();

    clickPad(1);
    // The same key with the extra flag sends the selected pad instead of the whole kit; the box
    // title tells the two apart.
    pressCommand('d', true);
    ASSERT_EQ(boxTitle(), "Selection sent to kovani");
    EXPECT_TRUE(boxText().endsWith("\nSelected instruments updated in the kovani kit.")) << boxText();
    EXPECT_EQ(main().messageBox.getWindow()->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    const auto creates = device.requests();
    // The last request the device received has to be the one that completes the transfer, so
    // nothing may follow it.
    EXPECT_NE(creates.back().target.find("/complete"), std::string::npos);
}

TEST_F(SendToDevice, ThePasswordIsAskedRefusedAskedAgainAndNeverKept)
{
    device.setOptions({.password = "s3cret-word"});
    openKit({{"Kick", "kick-in"}});
    pressCommand('d');

    auto* prompt = passwordWindow();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->getName(), "Connect to kovani");
    EXPECT_EQ(prompt->getAlertType(), juce::MessageBoxIconType::NoIcon);
    EXPECT_FALSE(main().busy) << "the window is not busy while the password is asked";
    writeSnapshot(*prompt, "send-password-prompt");

    enterPassword("wrong");
    // The window is fetched again after an answer, since the old pointer may refer to a prompt
    // that is already gone. The icon shows which one this is: none on the first question, a
    // warning after a refusal.
    prompt = passwordWindow();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    writeSnapshot(*prompt, "send-password-refused");

    enterPassword("");
    ASSERT_NE(passwordWindow(), nullptr) << "an empty password asks again";
    EXPECT_FALSE(main().busy);

    enterPassword("s3cret-word");
    ASSERT_EQ(boxTitle(), "Kit sent to kovani");
    EXPECT_TRUE(fs::exists(device.kitFolder("Rock") / "all.preset.json"));

    EXPECT_FALSE(logContains("s3cret-word"));
    // This looks for an ordinary word, so a log message on this path that happens to contain
    // "wrong" fails the test too.
    EXPECT_FALSE(logContains("wrong"));
    const auto config = readFile(Settings::getInstance().configPath);
    EXPECT_EQ(config.find("s3cret-word"), std::string::npos);
    EXPECT_EQ(main().passwordWindow, nullptr);
}

TEST_F(SendToDevice, CancellingThePasswordEndsTheSend)
{
    device.setOptions({.password = "pw"});
    openKit({{"Kick", "kick-in"}});
    pressCommand('d');
    auto* prompt = passwordWindow();
    ASSERT_NE(prompt, nullptr);
    auto* cancel = findButton(*prompt, "Cancel");
    ASSERT_NE(cancel, nullptr);
    clickAt(*cancel, cancel->getLocalBounds().getCentre());
    // The checks below are for things that must not happen, so a send that wrongly carried on
    // needs some time to show itself.
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main().passwordWindow, nullptr);
    EXPECT_EQ(main().messageBox.getWindow(), nullptr);
    EXPECT_FALSE(main().busy);
    EXPECT_FALSE(fs::exists(device.kitFolder("Rock")));
}

// A new kit still in its draft folder is saved through the Save Kit panel first;
// cancelling the panel ends the send, saving it sends the saved kit.
TEST_F(SendToDevice, ADraftKitIsSavedBeforeItIsSent)
{
    const auto applicationData = Settings::getInstance().configPath.parent_path();
    const auto kits = temp / "Kits";
    fs::create_directories(kits);
    const auto keptKitFolder = Settings::getInstance().lastKitFolder;
    // Runs on every way out, including an ASSERT that returns early. It captures by reference, so
    // the values it uses must be declared above it. The error_code overload keeps a failed removal
    // from throwing during cleanup.
    const OnExit restore(
        [&]
        {
            Settings::getInstance().lastKitFolder = keptKitFolder;
            std::error_code ignored;
            fs::remove_all(kitdocument::draftRoot(applicationData), ignored);
        });
    Settings::getInstance().lastKitFolder = kits.string();
    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main().currentKitPath.empty(); }));
    const auto draft = main().currentKitPath;
    ASSERT_TRUE(kitdocument::isManagedDraftFolder(draft, applicationData));
    // The sound is written next to the draft's kit file, so the draft folder holds real content
    // that saving has to carry over.
    const auto sound = writeSoundProject(draft.parent_path() / "Kick", "Kick", {"kick-in"});
    ASSERT_TRUE(main().kitComponent.addSoundAsInstrument(sound));

    // Waits for the dialog by its title, then looks up the panel inside it by component ID. It
    // gives null if either is missing, and is called again for each send because each one opens
    // the panel anew.
    const auto savePanel = [&]() -> kovani::studio::KitSavePanel*
    {
        juce::DialogWindow* dialog = nullptr;
        pumpMessagesUntil([&] { return (dialog = findWindow<juce::DialogWindow>("Save Kit")) != nullptr; });
        return dialog != nullptr ? findById<kovani::studio::KitSavePanel>(*dialog, "kit-save-panel") : nullptr;
    };
    pressCommand('d');
    auto* panel = savePanel();
    ASSERT_NE(panel, nullptr) << "the draft is saved first";
    clickAt(panel->cancelButton, panel->cancelButton.getLocalBounds().getCentre());
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_EQ(main().currentKitPath, draft);
    // An empty request list means the save question comes before any contact with the device, even
    // the first check.
    EXPECT_TRUE(device.requests().empty()) << "a cancelled save ends the send";
    EXPECT_EQ(main().messageBox.getWindow(), nullptr);

    pressCommand('d');
    panel = savePanel();
    ASSERT_NE(panel, nullptr);
    typeText(panel->nameEditor, "Rock Live");
    clickAt(panel->confirmButton, panel->confirmButton.getLocalBounds().getCentre());
    ASSERT_EQ(boxTitle(std::chrono::seconds(60)), "Kit sent to kovani") << boxText();
    // The typed name becomes both the folder and the file name, below the lastKitFolder set above.
    // The open kit has moved from the draft to this path, and the device uses the same name.
    EXPECT_EQ(main().currentKitPath, kits / "Rock Live" / "Rock Live.k-studio-kit");
    EXPECT_TRUE(fs::exists(device.kitFolder("Rock Live") / "Kick" / "Kick.preset.json"));
}

TEST_F(SendToDevice, WhileConnectingASecondSendDoesNothingAndCancelEndsQuietly)
{
    // The late answer holds the send in its connecting phase for 3 seconds, long enough for both
    // the second command and the cancel to arrive during it.
    device.setOptions({.scripts = {{.route = "check", .delayMs = 3000}}});
    const auto checks = [&]
    {
        std::size_t count = 0;
        for (const auto& request : device.requests())
            count += request.target.find("/check?") != std::string::npos ? 1 : 0;
        return count;
    };
    openKit({{"Kick", "kick-in"}});
    pressCommand('d');
    ASSERT_TRUE(main().busy);
    EXPECT_EQ(main().getProgressText(), "connecting to kovani ... ");
    // The first check must have reached the device before the second command is pressed. Only then
    // does a final count of 1 show that the second command sent nothing.
    ASSERT_TRUE(pumpMessagesUntil([&] { return checks() == 1; }, std::chrono::seconds(20)));
    pressCommand('d');
    pressCommand('.');
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main().busy; }, std::chrono::seconds(10)));
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_EQ(main().messageBox.getWindow(), nullptr) << "a cancelled send ends without a message";
    EXPECT_EQ(checks(), 1u) << "the second command started nothing";
    EXPECT_FALSE(fs::exists(device.kitFolder("Rock")));
}

TEST_F(SendToDevice, ARefusedNameAndAMissingAddressAreExplained)
{
    // A folder of this name already on the device is what makes it refuse the kit.
    fs::create_directories(device.kitFolder("Rock"));
    openKit({{"Kick", "kick-in"}});
    pressCommand('d');
    ASSERT_EQ(boxTitle(), "Cannot send kit to kovani");
    EXPECT_TRUE(boxText().isNotEmpty());
    for (const auto& request : device.requests())
        EXPECT_NE(request.method, "POST") << "no transfer is created for a refused name";
    main().messageBox.close();

    // Nothing listens at the address: the send ends at once, with advice that
    // fits this computer and says where the address is set.
    Settings::getInstance().kovaniEndpoint = "http://127.0.0.1:" + std::to_string(DeviceStandIn::unusedPort());
    pressCommand('d');
    ASSERT_EQ(boxTitle(std::chrono::seconds(60)), "Cannot send kit to kovani");
    EXPECT_EQ(boxText(), "Could not connect to kovani. Check that it is switched on and connected to the same "
                         "network as this computer, and that the kovani address in File > Audio is right.");
    EXPECT_FALSE(main().busy);
    main().messageBox.close();

    Settings::getInstance().kovaniEndpoint.clear();
    pressCommand('d');
    ASSERT_EQ(boxTitle(), "Cannot send kit to kovani");
    EXPECT_TRUE(boxText().startsWith("The kovani address is empty.")) << boxText();
    EXPECT_TRUE(boxText().endsWith("\n\nSet the kovani address in File > Audio.")) << boxText();
    EXPECT_FALSE(main().busy);
}

TEST_F(SendToDevice, ACancelledUploadIsDeletedOnTheDevice)
{
    // A slow link with a small receive window: about 100 kB/s, so the upload of
    // these 1 MB takes seconds.
    device.setOptions({.bodyBytesPerSecond = 400000});
    openKit({{"Kick", "kick-in", 60000}, {"Snare", "snare-top-dyn", 60000}, {"Hat", "cymbals-hihat", 60000}});
    pressCommand('d');
    // Cancelling only after file data has arrived guarantees that a transfer exists on the device,
    // so there is something to delete.
    ASSERT_TRUE(uploadUnderWay());
    // From the upload's share of the scale on, the strip shows its percentage.
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            const auto text = main().getProgressText();
            // For "sending kit to kovani ... 12%", the part after the last space is "12%", which
            // getIntValue() reads as 12. Text without a percentage yet fails the "%" test.
            return text.startsWith("sending kit to kovani ... ") && text.endsWith("%") &&
                   text.fromLastOccurrenceOf(" ", false, false).getIntValue() >= 10;
        },
        std::chrono::seconds(20)))
        << main().getProgressText();
    // The bar shows the figure of the text: the upload's own share, not the whole operation's.
    const auto percent = main().getProgressText().fromLastOccurrenceOf(" ", false, false).getIntValue();
    // The bar holds a fraction and the text a whole percentage, so 0.124 against "12%" gives 12.4
    // and 12, within the tolerance of 1. No messages are pumped between the two readings, so the
    // upload cannot move the window on in between.
    EXPECT_NEAR(main().getShownProgress() * 100.0, percent, 1.0) << main().getProgressText();
    pumpMessagesFor(std::chrono::milliseconds(300)); // the bar moves to its value over a few frames
    EXPECT_TRUE(main().getProgressBar().isVisible());
    writeSnapshot(main(), "send-progress");

    pressCommand('.');
    EXPECT_EQ(main().getProgressText(), "cancelling kit transfer ... ");
    ASSERT_EQ(boxTitle(), "Kit transfer cancelled");
    EXPECT_TRUE(boxText().contains("\nThe transfer was cancelled: kovani did not install the kit.")) << boxText();
    // This wording belongs to a send whose outcome is unknown, as in the next test. Here the
    // device confirmed the deletion, so the message has to be definite.
    EXPECT_FALSE(boxText().contains("could not be confirmed")) << boxText();
    // An ASSERT, because front() on the next line needs a non-empty list.
    ASSERT_EQ(device.deletedTransfers().size(), 1u);
    EXPECT_FALSE(fs::exists(device.transferFolder(device.deletedTransfers().front())));
    EXPECT_FALSE(fs::exists(device.kitFolder("Rock")));
    EXPECT_TRUE(exportRootsLeft().empty());
}

TEST_F(SendToDevice, ADeviceThatDisappearsMidUploadFailsTheSend)
{
    // A slow link with a small receive window: about 100 kB/s, so the upload of
    // these 1 MB takes seconds.
    device.setOptions({.bodyBytesPerSecond = 400000});
    openKit({{"Kick", "kick-in", 60000}, {"Snare", "snare-top-dyn", 60000}, {"Hat", "cymbals-hihat", 60000}});
    pressCommand('d');
    ASSERT_TRUE(uploadUnderWay());
    // With the device gone nobody can say whether the kit was installed, hence the "could not be
    // confirmed" text below. TearDown calls stop() again, so it has to accept a device that is
    // already stopped.
    device.stop();

    ASSERT_EQ(boxTitle(std::chrono::seconds(60)), "Kit transfer failed");
    EXPECT_TRUE(boxText().contains("\nKit installation could not be confirmed.\n\nkit transfer: ")) << boxText();
    EXPECT_EQ(main().messageBox.getWindow()->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_FALSE(main().busy);
    EXPECT_TRUE(exportRootsLeft().empty());
}
} // namespace
