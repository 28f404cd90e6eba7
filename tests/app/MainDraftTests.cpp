#include <condition_variable>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <thread>

#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "DocumentWindow.h"
#include "common/Files.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/NewDraft.h"
#include "log/Log.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "support/ComponentSearch.h"
#include "support/LockHolder.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"

namespace fs = std::filesystem;
using namespace kovani::test;

namespace
{
using Drafts = DocumentWindowTest;

bool isOpenDraft(MainComponent& main)
{
    return !main.currentKitPath.empty() &&
           kitdocument::isManagedDraftFolder(main.currentKitPath, Drafts::draftRoot().parent_path());
}

// Another Studio, in a process of its own, that created a draft and holds its lock,
// or that opened the given saved kit and holds its lock.
struct DraftMakerProcess
{
    pid_t pid = 0;
    fs::path kitFile;
    juce::String status; // "locked" or "busy"

    explicit DraftMakerProcess(const fs::path& applicationData, const fs::path& savedKit = {})
    {
        int output[2];
        if (::pipe(output) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const auto folder = applicationData.string();
        const auto kit = savedKit.string();
        char* const arguments[] = {const_cast<char*>(DRAFT_MAKER_PATH), const_cast<char*>(folder.c_str()),
                                   const_cast<char*>(savedKit.empty() ? nullptr : "open"),
                                   const_cast<char*>(kit.c_str()), nullptr};
        const int spawned = ::posix_spawn(&pid, DRAFT_MAKER_PATH, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (spawned != 0)
        {
            pid = 0;
            ::close(output[0]);
            return;
        }
        // Blocks until the helper printed its lines: it holds the lock from then on.
        FILE* lines = ::fdopen(output[0], "r");
        char line[4096] = {};
        if (std::fgets(line, sizeof(line), lines) != nullptr)
            kitFile = juce::String(line).trimEnd().toStdString();
        status = kitFile == "busy" ? "busy" : "";
        if (status.isEmpty() && std::fgets(line, sizeof(line), lines) != nullptr)
            status = juce::String(line).trimEnd();
        std::fclose(lines);
    }

    void killHard()
    {
        if (pid == 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }

    ~DraftMakerProcess() { killHard(); }
};

// New Kit makes a draft and opens it; the next New Kit asks about the open draft:
// Cancel keeps it and makes nothing, Discard opens a new draft and then deletes the
// left one, Save keeps it as a kit folder and then goes on with the new draft.
TEST_F(Drafts, NewKitAndTheAnswersToLeavingTheDraft)
{
    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()); }));
    const auto first = main().currentKitPath;
    EXPECT_EQ(first.filename(), "Untitled Kit.k-studio-kit");
    EXPECT_TRUE(main().kitComponent.isVisible());
    ASSERT_NE(main().draftLock, nullptr);
    EXPECT_EQ(kitdocument::acquireDraftLock(first), nullptr) << "the open draft is locked";
    EXPECT_EQ(draftCount(), 1u);

    auto leaveWith = [&](const juce::String& answer)
    {
        main().menuItemSelected(1000, 0);
        auto* prompt = waitForPrompt(main(), "Save this kit?");
        if (prompt == nullptr)
            return false;
        EXPECT_EQ(main().promptBox.getMessage(), "Choose a name and location to keep this kit, or discard the draft.");
        clickButton(*prompt, answer);
        return true;
    };

    ASSERT_TRUE(leaveWith("Cancel"));
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_EQ(main().currentKitPath, first);
    EXPECT_EQ(draftCount(), 1u);
    EXPECT_TRUE(main().pendingDraftDiscard.empty());

    main().menuItemSelected(1000, 0);
    auto* prompt = waitForPrompt(main(), "Save this kit?");
    ASSERT_NE(prompt, nullptr);
    writeSnapshot(*prompt, "save-this-kit-prompt");
    clickButton(*prompt, "Discard");
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()) && main().currentKitPath != first; }));
    const auto second = main().currentKitPath;
    EXPECT_FALSE(fs::exists(first.parent_path())) << "the left draft is deleted once the new one is open";
    EXPECT_EQ(draftCount(), 1u);

    ASSERT_TRUE(leaveWith("Save"));
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE(pumpMessagesUntil([&] { return (dialog = findWindow<juce::DialogWindow>("Save Kit")) != nullptr; }));
    auto* name = findById<juce::TextEditor>(*dialog, "kit-save-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getText(), "Untitled Kit");
    EXPECT_EQ(name->getHighlightedText(), "Untitled Kit");
    typeText(*name, "Kept");
    clickButton(*dialog, "Save");
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()) && main().currentKitPath != second; },
                                  std::chrono::seconds(20)));
    EXPECT_TRUE(fs::is_regular_file(kits / "Kept" / "Kept.k-studio-kit"));
    EXPECT_FALSE(fs::exists(second.parent_path())) << "the saved draft is discarded";
    EXPECT_EQ(draftCount(), 1u);
}

// Cancelling the save dialog of the leave prompt keeps the draft open.
TEST_F(Drafts, CancellingTheSaveOfALeftDraftKeepsItOpen)
{
    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()); }));
    const auto draft = main().currentKitPath;

    main().menuItemSelected(1000, 0);
    auto* prompt = waitForPrompt(main(), "Save this kit?");
    ASSERT_NE(prompt, nullptr);
    clickButton(*prompt, "Save");
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE(pumpMessagesUntil([&] { return (dialog = findWindow<juce::DialogWindow>("Save Kit")) != nullptr; }));
    clickButton(*dialog, "Cancel");
    ASSERT_TRUE(pumpMessagesUntil([&] { return findWindow<juce::DialogWindow>("Save Kit") == nullptr; }));
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_EQ(main().currentKitPath, draft);
    EXPECT_EQ(draftCount(), 1u);
    EXPECT_EQ(main().openDialog.getComponent(), nullptr);
}

// A Studio killed with a draft open leaves it locked until the process is gone;
// the next start offers it, and Recover opens it with its lock.
TEST_F(Drafts, ADraftLeftByAKilledProcessIsOfferedAtTheNextStartAndRecovered)
{
    window.reset();
    DraftMakerProcess other(applicationData());
    ASSERT_TRUE(fs::is_regular_file(other.kitFile)) << other.kitFile;

    // While the other Studio lives its draft is not offered.
    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_EQ(main().promptBox.getWindow(), nullptr);
    window.reset();

    other.killHard();

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    auto* prompt = waitForPrompt(main(), "Recover unfinished kit?");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(main().promptBox.getMessage(), "An unfinished kit is available: Untitled Kit");
    writeSnapshot(*prompt, "recover-unfinished-kit-prompt");
    clickButton(*prompt, "Recover");
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main().currentKitPath.empty(); }));
    EXPECT_TRUE(isSameFile(main().currentKitPath, other.kitFile));
    EXPECT_TRUE(main().kitComponent.isVisible());
    ASSERT_NE(main().draftLock, nullptr);
    EXPECT_EQ(kitdocument::acquireDraftLock(other.kitFile), nullptr);
}

// A saved kit is open in one instance at a time: every edit is written through,
// so a second instance writing the same file would lose the first one's edits.
TEST_F(Drafts, ASavedKitOpenInAnotherInstanceIsRefused)
{
    const auto kitFile = writeKitFolder(kits / "Rock", "Rock", 1);
    const auto before = readFile(kitFile);
    {
        DraftMakerProcess other(applicationData(), kitFile);
        ASSERT_EQ(other.status, "locked");
        main().loadKit(kitFile);
        ASSERT_NE(waitForMessage(main(), "Cannot load: Rock.k-studio-kit"), nullptr);
        EXPECT_EQ(main().messageBox.getMessage(), "This kit is open in another Studio window.");
        EXPECT_TRUE(main().currentKitPath.empty());
        EXPECT_EQ(readFile(kitFile), before) << "the kit open elsewhere was written";
        main().messageBox.close();
    }

    // Once the other instance is gone the kit opens, and now the other one is refused,
    // also through another spelling of the same file.
    main().loadKit(kitFile);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == kitFile; }));
    EXPECT_EQ(main().draftLock, nullptr);
    fs::create_directory_symlink(kits / "Rock", folder / "linked-rock");
    EXPECT_EQ(DraftMakerProcess(applicationData(), kitFile).status, "busy");
    EXPECT_EQ(DraftMakerProcess(applicationData(), folder / "linked-rock" / "Rock.k-studio-kit").status, "busy");

    // Leaving the kit lets the other instance have it.
    const auto jazz = writeKitFolder(kits / "Jazz", "Jazz", 1);
    main().loadKit(jazz);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == jazz; }));
    EXPECT_EQ(DraftMakerProcess(applicationData(), kitFile).status, "locked");
    EXPECT_EQ(DraftMakerProcess(applicationData(), jazz).status, "busy");
}

// Three drafts: the first (by path) open elsewhere, so the second is offered;
// Discard deletes it and offers the third; Later offers nothing more until the
// menu command asks again. A broken draft is never offered nor deleted.
TEST_F(Drafts, RecoveryOffersOneDraftAtATimeInPathOrder)
{
    window.reset();
    std::vector<fs::path> drafts;
    for (int i = 0; i < 3; ++i)
        drafts.push_back(kitdocument::createDraftKit(applicationData()));
    std::sort(drafts.begin(), drafts.end());
    writeFile(drafts[2], R"({"name": "", "instruments": []})");
    const auto broken = kitdocument::createDraftKit(applicationData());
    writeFile(broken, "{ not json");
    const auto heldElsewhere = kitdocument::acquireDraftLock(drafts[0]);
    ASSERT_NE(heldElsewhere, nullptr);

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    auto* prompt = waitForPrompt(main(), "Recover unfinished kit?");
    ASSERT_NE(prompt, nullptr);
    clickButton(*prompt, "Discard");
    EXPECT_TRUE(pumpMessagesUntil([&] { return !fs::exists(drafts[1]); }));
    prompt = waitForPrompt(main(), "Recover unfinished kit?");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(main().promptBox.getMessage(), "An unfinished kit is available: ");
    clickButton(*prompt, "Later");
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main().promptBox.getWindow(), nullptr);
    EXPECT_TRUE(fs::exists(drafts[2]));
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_NE(kitdocument::acquireDraftLock(drafts[2]), nullptr) << "Later releases the lock";

    main().menuItemSelected(1002, 0);
    EXPECT_NE(waitForPrompt(main(), "Recover unfinished kit?"), nullptr);
}

// A lock path that cannot be used (here a folder with the user's file in it) costs its
// own draft only: it is named in the log and the next draft is offered.
TEST_F(Drafts, AnUnusableLockPathCostsOnlyItsOwnDraft)
{
    window.reset();
    std::vector<fs::path> drafts;
    for (int i = 0; i < 2; ++i)
        drafts.push_back(kitdocument::createDraftKit(applicationData()));
    std::sort(drafts.begin(), drafts.end());
    const auto lockPath = kitdocument::draftLockFile(drafts[0]);
    writeFile(lockPath / "notes.txt", "the user's");

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    auto* prompt = waitForPrompt(main(), "Recover unfinished kit?");
    ASSERT_NE(prompt, nullptr) << "no draft was offered";
    clickButton(*prompt, "Recover");
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main().currentKitPath.empty(); }));
    EXPECT_TRUE(isSameFile(main().currentKitPath, drafts[1])) << "the draft offered was not the one with a usable lock";
    EXPECT_TRUE(fs::exists(drafts[0]));
    EXPECT_EQ(readFile(lockPath / "notes.txt"), "the user's");
    EXPECT_TRUE(logContains("Not offered for recovery: " + drafts[0].parent_path().string() + ": The lock file " +
                            lockPath.string() + " cannot be made"));
}

// A data folder whose name would break a log line or turn it around: set before the
// settings are first made, which fixes the data folder for the process.
struct HostileDataFolder
{
    HostileDataFolder()
    {
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        hostile = config / "data\nNot offered\xe2\x80\xaeRemoved";
        fs::create_directories(hostile);
        ::setenv("XDG_CONFIG_HOME", hostile.c_str(), 1);
    }
    fs::path hostile;
};

struct DraftsInAHostileFolder : HostileDataFolder, DocumentWindowTest
{
};

// The lock problem names the lock file in the data folder: escaped in its log line as
// the path before it is, so the line stays one line, reading forwards.
TEST_F(DraftsInAHostileFolder, AnUnusableLockPathIsLoggedOnOneLineReadingForwards)
{
    ASSERT_TRUE(applicationData().string().starts_with(hostile.string())) << "the settings were made before the test";
    window.reset();
    const auto draft = kitdocument::createDraftKit(applicationData());
    const auto lockPath = kitdocument::draftLockFile(draft);
    writeFile(lockPath / "notes.txt", "the user's");

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    ASSERT_TRUE(pumpMessagesUntil([] { return logContains("Not offered for recovery: "); }));
    EXPECT_TRUE(logContains("Not offered for recovery: " + loggedPath(draft.parent_path()) + ": The lock file " +
                            loggedPath(lockPath) + " cannot be made"));
    for (const auto& line : LogHistory::instance().snapshot())
        EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    EXPECT_EQ(readFile(lockPath / "notes.txt"), "the user's");
}

// A draft whose kit is still in the older format is offered like any other;
// Recover converts it as Load Kit does, keeping the backup in the draft, and
// opens it as a locked draft.
TEST_F(Drafts, AnOlderFormatDraftIsOfferedAndConvertedOnRecovery)
{
    window.reset();
    const auto draft = kitdocument::createDraftKit(applicationData());
    const std::string legacy = R"({"name": "Old Rock", "sounds": [{"path": "kick.k-studio"}]})";
    writeFile(draft, legacy);

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    auto* prompt = waitForPrompt(main(), "Recover unfinished kit?");
    ASSERT_NE(prompt, nullptr) << "the older-format draft was not offered";
    EXPECT_EQ(main().promptBox.getMessage(), "An unfinished kit is available: Old Rock");
    clickButton(*prompt, "Recover");

    juce::AlertWindow* convert = nullptr;
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            convert = dynamic_cast<juce::AlertWindow*>(main().migrationBox.getWindow());
            return convert != nullptr && convert->isShowing();
        }));
    EXPECT_EQ(convert->getName(), "Convert kit format?");
    clickButton(*convert, "Convert");
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()); }));
    EXPECT_TRUE(isSameFile(main().currentKitPath, draft));
    EXPECT_NE(main().draftLock, nullptr);
    EXPECT_EQ(readFile(draft.parent_path() / "Untitled Kit.k-studio-kit.legacy.bak"), legacy);
    EXPECT_TRUE(kitdocument::validate(kitdocument::readJsonFile(draft)));
}

// Start-up clears what runs killed on the way left: a discarded folder, the export
// roots in the temporary folder, captures the drafts never took over (a sound's sweep
// under "sounds" too), lock files nobody holds, preset temporaries, and what a Save As
// and a kit export recorded beside their destinations; a complete draft is offered,
// and what a live Studio holds, what the user made (a folder shaped like a Save As's
// too) and a folder without its draft marker stay.
TEST_F(Drafts, StartUpClearsTheLeftoversOfKilledRuns)
{
    window.reset();
    const auto complete = kitdocument::createDraftKit(applicationData());
    const auto unfinished = draftRoot() / "aaaaaaaa-1111-4111-8111-111111111111";
    fs::create_directories(unfinished);
    const auto withoutMarker = draftRoot() / "bbbbbbbb-1111-4111-8111-111111111111";
    writeFile(withoutMarker / "Pad 1" / "Pad 1.k-studio", "{}");
    const auto discarded = draftRoot() / ".discarded-cccccccc-1111-4111-8111-111111111111";
    writeFile(discarded / "Untitled Kit.k-studio-kit", "{}");
    TempFolder temporary; // inside this test's temporary folder
    const auto exportRoot = temporary.path().parent_path() / "quibbleton-kit-export-0123456789abcdef0123456789abcdef";
    writeFile(exportRoot / "Rock" / "all.preset.json", "{}");
    OnExit removeRoot([&] { fs::remove_all(exportRoot); });

    const auto kitFolder = juce::String(complete.parent_path().string());
    const auto soundFolder = complete.parent_path() / "sounds" / "Sound";
    writeFile(soundFolder / "Sound.k-studio", "{}");
    // The draft names its sound, as New Sound in a draft kit leaves it.
    writeFile(complete, R"({"name": "Untitled Kit", "instruments": [{"articulations": [)"
                        R"({"soundPath": "sounds/Sound/Sound.k-studio", "mapping": ""}]}]})");
    CaptureHolderProcess killedRun, killedSweep, killedSoundSweep, liveRun, killedUnnamedSweep;
    // A sound the kit does not name, whose sweep was killed after publishing its capture.
    const auto unnamedSound = complete.parent_path() / "sounds" / "Sound2";
    writeFile(unnamedSound / "Sound2.k-studio", "{}");
    const auto unnamedCapture = killedUnnamedSweep.start(
        CAPTURE_HOLDER_PATH, {"published", juce::String((unnamedSound / "Sound2-plugin-capture").string())});
    ASSERT_FALSE(unnamedCapture.empty());
    killedUnnamedSweep.kill();
    const auto killedSound = killedRun.start(CAPTURE_HOLDER_PATH, {"sound", kitFolder, "Pad 1"});
    const auto killedWork = killedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", kitFolder});
    const auto killedSoundWork =
        killedSoundSweep.start(CAPTURE_HOLDER_PATH, {"sweep", juce::String(soundFolder.string())});
    const auto liveSound = liveRun.start(CAPTURE_HOLDER_PATH, {"sound", kitFolder, "Pad 2"});
    ASSERT_FALSE(killedSound.empty() || killedWork.empty() || killedSoundWork.empty() || liveSound.empty());
    killedRun.kill();
    killedSweep.kill();
    killedSoundSweep.kill();
    const auto usersOwn = complete.parent_path() / ".capture-tmp-2";
    writeFile(usersOwn / "mine.wav", "the user's");
    const auto locks = applicationData() / "locks";
    writeFile(locks / "KovaniStudio-kit-0123456789abcdef", "");
    const auto presets = kovani::pluginhost::getPluginHostDataDirectory().getChildFile("bulk-capture-presets");
    const fs::path presetTemporary = presets.getChildFile(".Rock-1.json.new-Ab12Cd").getFullPathName().toStdString();
    writeFile(presetTemporary, "{\"half");
    const fs::path presetUpdate = presets.getChildFile(".Rock-1.json.tmp-0123456789ab").getFullPathName().toStdString();
    kovani::test::writeSaveTemporary(presetUpdate, "{\"half");
    const auto destinations = temporary.path() / "Kits";
    writeFile(temporary.path() / "Export" / "Kick" / "kick.wav", std::string(1 << 20, 'k'));
    const auto savedKit = temporary.path() / "Saved" / "Saved.k-studio-kit";
    writeFile(savedKit, R"({"name": "Saved", "picture": "big.png", "instruments": []})");
    writeFile(savedKit.parent_path() / "big.png", std::string(1 << 20, 'p'));
    // Each removes what the one killed before it left: they run side by side.
    CaptureHolderProcess killedSaveAs, killedExport;
    const auto startKilled =
        [&](CaptureHolderProcess& killed, const juce::String& mode, const fs::path& source, const fs::path& target)
    {
        EXPECT_EQ(killed.start(DRAFT_MAKER_PATH, {juce::String(applicationData().string()), mode,
                                                  juce::String(source.string()), juce::String(target.string())}),
                  target);
    };
    fs::create_directories(destinations);
    startKilled(killedSaveAs, "save-as", savedKit, destinations / "Rock");
    startKilled(killedExport, "export", temporary.path() / "Export", destinations / "Rock.kit-zip");
    killedSaveAs.kill();
    killedExport.kill();
    const auto leftBeside = [&] { return entryCount(destinations); };
    ASSERT_EQ(leftBeside(), 2u) << "a killed Save As's folder and a killed export's temporary";
    const auto saveAsShaped = destinations / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    writeFile(saveAsShaped / "Rock.k-studio-kit", "{}");

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    ASSERT_NE(waitForPrompt(main(), "Recover unfinished kit?"), nullptr);
    EXPECT_TRUE(fs::exists(unfinished)) << "a folder without its draft marker was removed";
    EXPECT_TRUE(fs::exists(withoutMarker / "Pad 1" / "Pad 1.k-studio")) << "a folder without its marker was removed";
    EXPECT_FALSE(fs::exists(discarded));
    EXPECT_FALSE(fs::exists(exportRoot));
    EXPECT_TRUE(fs::exists(complete));
    EXPECT_FALSE(fs::exists(killedSound));
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_FALSE(fs::exists(killedSoundWork)) << "a sound's sweep in the draft was left";
    EXPECT_FALSE(fs::exists(unnamedCapture)) << "a killed capture of a sound the kit does not name was left";
    EXPECT_TRUE(fs::exists(unnamedSound / "Sound2.k-studio"));
    EXPECT_TRUE(fs::exists(soundFolder / "Sound.k-studio"));
    EXPECT_TRUE(fs::exists(usersOwn / "mine.wav")) << "the user's folder was removed";
    EXPECT_TRUE(fs::exists(liveSound)) << "a live capture's sound folder was removed";
    EXPECT_FALSE(fs::exists(locks / "KovaniStudio-kit-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(presetTemporary));
    EXPECT_FALSE(fs::exists(presetUpdate)) << "a killed preset update's temporary was left";
    EXPECT_EQ(leftBeside(), 1u) << "a killed Save As's or export's leftover stayed";
    EXPECT_TRUE(fs::exists(saveAsShaped / "Rock.k-studio-kit")) << "an unrecorded folder was taken by its name";
}

// The window comes first: start-up removes what killed runs left on a job thread
// once the window is up, so the window shows and takes commands while the removal
// is held; a recovery asked for meanwhile waits for it, and the drafts are offered
// once the leftovers are gone.
TEST_F(Drafts, TheWindowShowsBeforeStartUpRemovesTheLeftovers)
{
    window.reset();
    const auto complete = kitdocument::createDraftKit(applicationData());
    // Discards killed on the way, each holding a kit and a captured sound.
    std::vector<fs::path> leftovers;
    for (int i = 0; i < 12; ++i)
    {
        leftovers.push_back(draftRoot() / fmt::format(".discarded-{:08x}-1111-4111-8111-111111111111", i));
        writeFile(leftovers.back() / "Untitled Kit.k-studio-kit", R"({"name": "Rock", "instruments": []})");
        writeFile(leftovers.back() / "Pad 1" / "Pad 1-v1.wav", std::string(64 * 1024, '\1'));
    }
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const auto openGate = [gate]
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    };
    OnExit openedAtTheEnd(openGate);

    window = std::make_unique<GuiAppApplication::MainWindow>("Kovani Studio (2.2.3)");
    EXPECT_TRUE(window->isShowing());
    for (const auto& leftover : leftovers)
        EXPECT_TRUE(fs::exists(leftover)) << "removed before the window showed: " << leftover;
    main().beforeLeftoverRemoval = [gate]
    {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
    };

    // Held: the window paints and opens a menu, nothing is removed and nothing offered yet.
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(window->isShowing());
    main().menuBar.showMenu(0);
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* shown = desktop.getComponent(i); shown != window.get() && shown->isShowing())
                    return true;
            return false;
        }))
        << "the File menu opens";
    writeSnapshot(*window, "startup-window-while-leftovers-are-removed");
    juce::PopupMenu::dismissAllActiveMenus();
    main().menuItemSelected(1002, 0);
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main().promptBox.getWindow(), nullptr) << "a draft was offered while the leftovers were removed";
    for (const auto& leftover : leftovers)
        EXPECT_TRUE(fs::exists(leftover)) << leftover;

    openGate();
    ASSERT_NE(waitForPrompt(main(), "Recover unfinished kit?"), nullptr);
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
    EXPECT_TRUE(fs::exists(complete));
    EXPECT_FALSE(main().leftoverRemovalRunning);
}

// A quit while an opened kit's clean-up runs cancels it: the quit does not wait for it
// to go through the kit, and what it had not reached stays for the next open.
TEST_F(Drafts, QuittingWhileAnOpenedKitIsCleanedStopsTheCleanUp)
{
    const auto kitFolder = kits / "Rock";
    const auto kitFile = kitFolder / "Rock.k-studio-kit";
    writeFile(kitFile, R"({"name": "Rock", "instruments": []})");
    std::vector<fs::path> killed;
    for (int i = 1; i <= 3; ++i)
    {
        CaptureHolderProcess run;
        killed.push_back(run.start(
            CAPTURE_HOLDER_PATH, {"sound", juce::String(kitFolder.string()), juce::String("Pad ") + juce::String(i)}));
        ASSERT_FALSE(killed.back().empty());
        run.kill();
    }
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable reached;
        bool isReached = false;
    };
    auto gate = std::make_shared<Gate>();
    // Held at its first entry until the quit cancels it.
    main().beforeKitLeftoverStep = [gate](const kovani::studio::CancellationToken& token)
    {
        {
            std::lock_guard lock(gate->mutex);
            gate->isReached = true;
        }
        gate->reached.notify_all();
        while (!token.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    main().loadKit(kitFile);
    ASSERT_EQ(main().currentKitPath, kitFile);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->reached.wait_for(lock, std::chrono::minutes(1), [&] { return gate->isReached; }));
    }
    window.reset();
    for (const auto& folder : killed)
        EXPECT_TRUE(fs::exists(folder)) << "the clean-up went on after the quit: " << folder;
}

// The draft that is open is never offered to itself, however its path is spelled,
// and a left draft is kept when the document now open lives in it.
TEST_F(Drafts, TheOpenDraftIsRecognisedThroughALinkedPath)
{
    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()); }));
    const auto draft = main().currentKitPath;

    // The same draft reached through a link to the application data folder.
    fs::create_directory_symlink(applicationData(), folder / "linked-data");
    const auto linked = folder / "linked-data" / "drafts" / draft.parent_path().filename() / draft.filename();
    main().currentKitPath = linked;
    main().draftLock.reset(); // as if this instance did not hold it: only the path rule can skip it
    main().offerDraftRecovery();
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main().promptBox.getWindow(), nullptr) << "the open draft was offered for recovery";

    main().pendingDraftDiscard = draft;
    main().discardCurrentDraft();
    EXPECT_TRUE(fs::exists(draft)) << "the open draft was deleted";
    EXPECT_TRUE(main().pendingDraftDiscard.empty());

    main().currentKitPath.clear();
    main().currentSoundPath = folder / "linked-data" / "drafts" / draft.parent_path().filename() / "snare.k-studio";
    main().pendingDraftDiscard = draft;
    main().discardCurrentDraft();
    EXPECT_TRUE(fs::exists(draft)) << "a draft holding the open sound was deleted";
    main().currentSoundPath.clear();
}

// New Kit with a linked draft root refuses with a sentence; recovery stays silent.
TEST_F(Drafts, ALinkedDraftRootIsRefused)
{
    fs::create_directory_symlink(folder.path(), draftRoot());
    main().menuItemSelected(1000, 0);
    auto* box = waitForMessage(main(), "Cannot create kit");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(main().messageBox.getMessage(), "The draft folder cannot be a symbolic link.");
    EXPECT_TRUE(main().currentKitPath.empty());

    main().menuItemSelected(1002, 0);
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main().promptBox.getWindow(), nullptr);
    fs::remove(draftRoot());
}
// Leaving a draft with Discard and then cancelling the kit chooser keeps the
// draft open and on disk; choosing another kit opens it and deletes the draft.
TEST_F(Drafts, ADiscardedDraftGoesOnlyOnceAnotherKitIsOpen)
{
    main().menuItemSelected(1000, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return isOpenDraft(main()); }));
    const auto draft = main().currentKitPath;
    const auto other = writeKitFolder(kits / "Jazz", "Jazz", 1);

    auto leaveForLoadKit = [&]
    {
        main().menuItemSelected(1001, 0);
        auto* prompt = waitForPrompt(main(), "Save this kit?");
        if (prompt == nullptr)
            return static_cast<juce::Component*>(nullptr);
        clickButton(*prompt, "Discard");
        juce::FileChooserDialogBox* chooser = nullptr;
        pumpMessagesUntil(
            [&] { return (chooser = findWindow<juce::FileChooserDialogBox>("Choose a kit to open...")) != nullptr; });
        return static_cast<juce::Component*>(chooser);
    };

    auto* chooser = leaveForLoadKit();
    ASSERT_NE(chooser, nullptr);
    clickButton(*chooser, "Cancel");
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main().currentKitPath, draft);
    EXPECT_TRUE(fs::exists(draft));
    EXPECT_TRUE(main().pendingDraftDiscard.empty());

    chooser = leaveForLoadKit();
    ASSERT_NE(chooser, nullptr);
    chooseInBrowser(*chooser, other.parent_path(), "Jazz.k-studio-kit", "Open");
    ASSERT_TRUE(pumpMessagesUntil([&] { return main().currentKitPath == other; }));
    EXPECT_FALSE(fs::exists(draft.parent_path()));
    EXPECT_EQ(main().draftLock, nullptr);
}
} // namespace
