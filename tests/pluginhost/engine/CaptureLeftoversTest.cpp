// What captures killed with kill -9 leave in a sound's folder and in a kit, against
// what a live capture holds and what a sound or a kit has taken over.
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/WorkEntries.h"
#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/KilledChild.h"
#include "support/LockHolder.h"
#include "log/Log.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"
#include "support/TrashContents.h"

namespace
{
namespace fs = std::filesystem;
using namespace kovani::pluginhost;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// The capture_holder fixture: a second Studio in the middle of a capture.
using CaptureHolder = kovani::test::CaptureHolderProcess;

bool anyName(std::string_view)
{
    return true;
}

bool drumCaptures(std::string_view name)
{
    return name.starts_with("drum-plugin-capture");
}

juce::String text(const fs::path& path)
{
    return juce::String(path.string());
}

TEST(CaptureLeftovers, KilledSweepsWorkFoldersGoWhileLiveOnesStay)
{
    TempFolder folder;
    CaptureHolder live;
    const auto liveWork = live.start(CAPTURE_HOLDER_PATH, {"sweep", text(folder.path())});
    ASSERT_FALSE(liveWork.empty());
    CaptureHolder killed;
    const auto killedWork = killed.start(CAPTURE_HOLDER_PATH, {"sweep", text(folder.path())});
    ASSERT_FALSE(killedWork.empty());
    EXPECT_EQ(killedWork.filename(), ".capture-tmp-2");
    killed.kill();

    // A sweep of this process: its lock holds against its own clean-up too.
    AutomaticSamplingSettings settings;
    settings.highestVelocity = 2;
    settings.lowestVelocity = 1;
    auto sampler = std::make_shared<AutomaticPluginSampler>(juce::File(text(folder / "drum-plugin-capture")),
                                                            PluginOutputMapping{}, nullptr, settings);
    const fs::path ownWork = sampler->getWorkingDirectory().getFullPathName().toStdString();
    EXPECT_EQ(ownWork.filename(), ".capture-tmp-3") << "the killed sweep's folder still takes its name";

    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_TRUE(fs::exists(liveWork / "01-Main" / "001-v127.wav")) << "a live sweep's folder was removed";
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_TRUE(fs::is_directory(ownWork));

    live.kill();
    sampler.reset();
    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_FALSE(fs::exists(liveWork));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// A published capture is the sound's once the sound references it, the user's once
// told where it is (no mark); only an unreferenced marked one nobody holds goes.
TEST(CaptureLeftovers, PublishedCapturesGoOnlyWhenNoSoundTookThemOver)
{
    TempFolder folder;
    CaptureHolder killed;
    ASSERT_EQ(killed.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "drum-plugin-capture")}),
              folder / "drum-plugin-capture");
    killed.kill();
    CaptureHolder referenced;
    ASSERT_FALSE(referenced.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "drum-plugin-capture2")}).empty());
    referenced.kill();
    writeFile(folder / "drum.k-studio", R"({"audioFiles": [["drum-plugin-capture2/01-Main/001-v127.wav"]]})");
    CaptureHolder live;
    ASSERT_FALSE(live.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "drum-plugin-capture3")}).empty());
    writeFile(folder / "drum-plugin-capture4" / "01-Main" / "001-v127.wav", "the user's");
    CaptureHolder otherSound;
    ASSERT_FALSE(otherSound.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "snare-plugin-capture")}).empty());
    otherSound.kill();

    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_FALSE(fs::exists(folder / "drum-plugin-capture"));
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture2" / "01-Main" / "001-v127.wav"));
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture3")) << "a capture being handed over was removed";
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture4" / "01-Main" / "001-v127.wav"));
    EXPECT_TRUE(fs::exists(folder / "snare-plugin-capture")) << "another sound's capture is not this sound's";

    // A sound that cannot be read may reference anything.
    live.kill();
    writeFile(folder / "drum.k-studio", "{ not json");
    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture3"));
}

// The bulk runner's sound folders in a kit: killed before the kit took them over, they
// go and give their names back; referenced, unmarked or held ones stay.
TEST(CaptureLeftovers, KitSoundFoldersGoOnlyWhenTheKitNeverTookThemOver)
{
    TempFolder kit;
    const auto start = [&](CaptureHolder& holder, const char* name) {
        return holder.start(CAPTURE_HOLDER_PATH, {"sound", text(kit.path()), name});
    };
    CaptureHolder killed, committed, live;
    ASSERT_EQ(start(killed, "Pad 1"), kit / "Pad 1");
    ASSERT_EQ(start(committed, "Pad 2"), kit / "Pad 2");
    ASSERT_EQ(start(live, "Pad 3"), kit / "Pad 3");
    killed.kill();
    committed.kill();
    writeFile(kit / "Rock.k-studio-kit",
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Pad 2/Pad 2.k-studio"}]}]})");
    writeFile(kit / "Pad 4" / "Pad 4.k-studio", "{}");

    removeStaleCaptureWork(kit.path(), anyName);
    EXPECT_FALSE(fs::exists(kit / "Pad 1"));
    EXPECT_TRUE(fs::exists(kit / "Pad 2" / "capture"));
    EXPECT_TRUE(fs::exists(kit / "Pad 3")) << "a live run's sound folder was removed";
    EXPECT_TRUE(fs::exists(kit / "Pad 4" / "Pad 4.k-studio"));

    CaptureHolder next;
    EXPECT_EQ(start(next, "Pad 1"), kit / "Pad 1") << "the name is free again";
}
// A sweep's working folder is a capture like any other: it goes only when a capture
// marked it as its own, nobody holds it and no kit or sound there references it; a
// folder of that name the user made, or one a file that cannot be read may reference,
// stays.
TEST(CaptureLeftovers, SweepWorkingFoldersFollowTheRulesOfEveryCapture)
{
    TempFolder folder;
    CaptureHolder killed, referenced;
    const auto killedWork = killed.start(CAPTURE_HOLDER_PATH, {"sweep", text(folder.path())});
    const auto referencedWork = referenced.start(CAPTURE_HOLDER_PATH, {"sweep", text(folder.path())});
    ASSERT_EQ(killedWork, folder / ".capture-tmp");
    ASSERT_EQ(referencedWork, folder / ".capture-tmp-2");
    killed.kill();
    referenced.kill();
    writeFile(referencedWork / "Tom" / "Tom.k-studio", "{}");
    writeFile(
        folder / "Rock.k-studio-kit",
        R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": ".capture-tmp-2/Tom/Tom.k-studio"}]}]})");
    writeFile(folder / ".capture-tmp-9" / "mine.wav", "the user's");

    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_TRUE(kovani::test::logContains("Moved " + killedWork.string() + " to the Trash: "));
    EXPECT_TRUE(fs::exists(referencedWork / "Tom" / "Tom.k-studio")) << "a folder the kit references was removed";
    EXPECT_TRUE(fs::exists(folder / ".capture-tmp-9" / "mine.wav")) << "the user's own folder was removed";

    // Not even a marked one goes while the kit cannot be read.
    writeFile(folder / "Rock.k-studio-kit", "garbage");
    fs::remove_all(referencedWork / "Tom");
    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_TRUE(fs::exists(referencedWork));
}

// A capture's folder carries its marker from the moment it has its name: what a kill
// leaves is a reservation nobody holds, which goes, or a marked folder. A folder an
// earlier version left with only the marker's temporary in it is the app's as well.
TEST(CaptureLeftovers, ACaptureFolderIsMarkedFromTheMomentItHasItsName)
{
    TempFolder kit;
    kovani::platform::WorkEntryLock lock;
    const auto reserved = reserveUniqueCaptureDirectory(juce::File(text(kit.path())), "Pad 1", &lock);
    const fs::path reservedPath = reserved.getFullPathName().toStdString();
    EXPECT_EQ(reservedPath, kit / "Pad 1");
    EXPECT_TRUE(isUnfinishedCapture(reservedPath));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kit.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Pad 1"}) << "a reservation or a marker temporary was left";
    std::vector<std::string> inside;
    for (const auto& entry : fs::directory_iterator(reservedPath))
        inside.push_back(entry.path().filename().string());
    EXPECT_EQ(inside, std::vector<std::string>{unfinishedCaptureMarkerName});

    // Killed before its reservation got its name, and another still at it.
    CaptureHolder killed, live;
    const auto reservation = killed.start(CAPTURE_HOLDER_PATH, {"reserving", text(kit.path())});
    const auto liveReservation = live.start(CAPTURE_HOLDER_PATH, {"reserving", text(kit.path())});
    ASSERT_TRUE(kovani::platform::isCaptureReservationName(reservation.filename().native()));
    ASSERT_FALSE(liveReservation.empty());
    killed.kill();
    const auto earlier = kit / "Pad 2";
    writeFile(earlier / "..kovani-unfinished-capture_temp1a2b3c4d.kovani-unfinished-capture", "");
    removeStaleCaptureWork(kit.path(), anyName);
    EXPECT_FALSE(fs::exists(reservation));
    EXPECT_TRUE(kovani::test::logContains("Moved " + reservation.string() + " to the Trash: "));
    EXPECT_TRUE(fs::exists(liveReservation)) << "a live reservation was removed";
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(reservedPath)) << "a held capture folder was removed";
}

// In a kit folder, the folder of each sound the kit names is cleaned too, however deep
// ("sounds/<Sound>"), with the kit's file counted among what references its captures.
TEST(CaptureLeftovers, ASweepOfASoundTheKitNamesIsCleanedInTheSoundsFolder)
{
    TempFolder kit;
    const auto sound = kit / "sounds" / "Sound";
    writeFile(sound / "Sound.k-studio", "{}");
    const auto other = kit / "sounds" / "Snare";
    writeFile(other / "Snare.k-studio", "{}");
    CaptureHolder killed, referencedByKit;
    const auto killedWork = killed.start(CAPTURE_HOLDER_PATH, {"sweep", text(sound)});
    const auto keptWork = referencedByKit.start(CAPTURE_HOLDER_PATH, {"sweep", text(other)});
    ASSERT_EQ(killedWork, sound / ".capture-tmp");
    ASSERT_EQ(keptWork, other / ".capture-tmp");
    killed.kill();
    referencedByKit.kill();
    writeFile(kit / "Untitled Kit.k-studio-kit",
              R"({"name": "Rock", "picture": "sounds/Snare/.capture-tmp/01-Main/001-v127.wav", )"
              R"("instruments": [{"articulations": [{"soundPath": "sounds/Sound/Sound.k-studio"},)"
              R"({"soundPath": "sounds/Snare/Snare.k-studio"}]}]})");

    removeStaleCaptureWorkInKitFolder(kit.path());
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_TRUE(fs::exists(keptWork / "01-Main" / "001-v127.wav")) << "what the kit references was removed";
    EXPECT_TRUE(fs::exists(sound / "Sound.k-studio"));
}

// A capture that a kit or sound references is theirs, whatever its marker says (a run
// killed between the kit's write and the hand-over left it marked): the clean-up takes
// the marker off and logs it, so that it stays when the kit later lets go of it. A
// kit that cannot be read takes nothing over.
TEST(CaptureLeftovers, AMarkedCaptureAKitReferencesIsTakenOverNotKeptMarked)
{
    TempFolder kit;
    CaptureHolder killed, unnamed;
    const auto sound = killed.start(CAPTURE_HOLDER_PATH, {"sound", text(kit.path()), "Pad 4"});
    const auto other = unnamed.start(CAPTURE_HOLDER_PATH, {"sound", text(kit.path()), "Pad 5"});
    ASSERT_EQ(sound, kit / "Pad 4");
    ASSERT_EQ(other, kit / "Pad 5");
    // As the sampler leaves it: its capture marked too, and named by the sound.
    markCaptureUnfinished(juce::File(text(sound / "capture")));
    writeFile(sound / "Pad 4.k-studio", R"({"audioFiles": [["capture/001-Main/001-v127.wav"]]})");
    killed.kill();
    unnamed.kill();
    const auto kitFile = kit / "Rock.k-studio-kit";
    writeFile(kitFile,
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Pad 4/Pad 4.k-studio"}]}]})");
    writeFile(other / "Pad 5.k-studio", "{}");

    removeStaleCaptureWorkInKitFolder(kit.path());
    EXPECT_FALSE(isUnfinishedCapture(sound)) << "a sound folder the kit references stayed marked";
    EXPECT_FALSE(isUnfinishedCapture(sound / "capture")) << "a capture its sound references stayed marked";
    EXPECT_TRUE(kovani::test::logContains("Kept " + sound.string() + " and took its unfinished-capture marker off"));
    EXPECT_FALSE(fs::exists(other)) << "an unreferenced capture killed on the way stayed";

    // The pad removed from the kit: the sound stays the user's.
    writeFile(kitFile, R"({"name": "Rock", "instruments": []})");
    removeStaleCaptureWorkInKitFolder(kit.path());
    EXPECT_TRUE(fs::exists(sound / "capture" / "001-Main" / "001-v127.wav")) << "a finished sound was removed";

    // Beside a kit that cannot be read: kept, and still marked.
    CaptureHolder third;
    const auto kept = third.start(CAPTURE_HOLDER_PATH, {"sound", text(kit.path()), "Pad 6"});
    ASSERT_EQ(kept, kit / "Pad 6");
    third.kill();
    writeFile(kitFile, "garbage");
    removeStaleCaptureWorkInKitFolder(kit.path());
    EXPECT_TRUE(isUnfinishedCapture(kept));
}
// A removal killed at any step leaves nothing the next clean-up does not know for a
// leftover: the marked folder is renamed to a removal name before anything in it goes.
// The removal runs in a child process that a hook kills after its n-th step, for each n
// until it finishes; the kit-open clean-up then leaves the kit folder as it was before
// the capture.
TEST(CaptureLeftovers, ARemovalKilledAtAnyStepLeavesNothingUnmarked)
{
    for (int killAt = 1;; ++killAt)
    {
        SCOPED_TRACE("killed after step " + std::to_string(killAt));
        TempFolder kitFolder;
        writeFile(kitFolder / "Rock.k-studio-kit", R"({"name": "Rock", "instruments": []})");
        const auto pad = kitFolder / "Pad 1";
        writeFile(pad / unfinishedCaptureMarkerName, "");
        writeFile(pad / "Pad 1.k-studio", "{}");
        writeFile(pad / "capture" / unfinishedCaptureMarkerName, "");
        writeFile(pad / "capture" / "001-v127.wav", "RIFF");
        writeFile(pad / "capture" / "002-v100.wav", "RIFF");

        const bool killed = kovani::test::killedAtStep(
            killAt,
            [&](const kovani::test::Step& afterStep)
            {
                kovani::platform::RemovalOptions options;
                options.lastName = unfinishedCaptureMarkerName;
                options.afterStep = afterStep;
                kovani::platform::removeStaleWorkEntry(pad, kovani::platform::WorkEntryKind::folder, {}, "a test",
                                                       options);
            },
            kovani::test::WhenStepsRunOut::endNormally);

        removeStaleCaptureWorkInKitFolder(kitFolder.path());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(kitFolder.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"Rock.k-studio-kit"});
        if (!killed)
            break;
        ASSERT_LT(killAt, 20) << "the removal never finished";
    }
}
// A sound folder is cleaned through the descriptor its walk from the kit reached: a link
// put in its place after it was listed (the hook runs just before its first entry would
// go) leads the removal nowhere, and the user's folder it points to keeps its files.
TEST(CaptureLeftovers, ASoundFolderSwappedForALinkAfterItWasListedLeadsNowhere)
{
    TempFolder home;
    const auto kitFolder = home / "Rock";
    writeFile(kitFolder / "Rock.k-studio-kit",
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Kick/Kick.k-studio"}]}]})");
    writeFile(kitFolder / "Kick" / "Kick.k-studio", "{}");
    writeFile(kitFolder / "Kick" / "Kick-plugin-capture" / unfinishedCaptureMarkerName, "");
    writeFile(kitFolder / "Kick" / "Kick-plugin-capture" / "001-v127.wav", "RIFF");
    const auto users = home / "Elsewhere";
    writeFile(users / "Kick.k-studio", "{}");
    writeFile(users / "Kick-plugin-capture" / unfinishedCaptureMarkerName, "");
    writeFile(users / "Kick-plugin-capture" / "song.wav", "the user's");

    int calls = 0;
    removeStaleCaptureWorkInKitFolder(kitFolder,
                                      [&]
                                      {
                                          if (++calls == 2)
                                          {
                                              fs::rename(kitFolder / "Kick", kitFolder / "Kick-moved");
                                              fs::create_directory_symlink(users, kitFolder / "Kick");
                                          }
                                          return true;
                                      });

    ASSERT_GE(calls, 2) << "the sound folder was never reached";
    EXPECT_EQ(kovani::test::readFile(users / "Kick-plugin-capture" / "song.wav"), "the user's");
    EXPECT_FALSE(fs::exists(kitFolder / "Kick-moved" / "Kick-plugin-capture"))
        << "the killed capture the walk reached stayed";
}
} // namespace

namespace
{
// A draft is the application's own folder: a killed sweep's capture in a sound the draft's
// kit does not name goes as well, in the sound's folder under "sounds" and in one the kit
// capture made; what a sound there references, what a live capture holds and the user's
// own folder stay.
TEST(CaptureLeftovers, EveryUnreferencedCaptureInADraftGoesWhetherTheKitNamesTheSoundOrNot)
{
    TempFolder draft;
    writeFile(draft / "Untitled Kit.k-studio-kit", R"({"name": "Untitled Kit", "instruments": []})");
    const auto sound = draft / "sounds" / "Sound";
    writeFile(sound / "Sound.k-studio", R"({"audioFiles": [["Sound-plugin-capture2/01-Main/001-v127.wav"]]})");
    const auto padSound = draft / "Pad 1";
    writeFile(padSound / "Pad 1.k-studio", "{}");
    CaptureHolder killed, referenced, killedInPad, killedSweep, live;
    const auto killedCapture = killed.start(CAPTURE_HOLDER_PATH, {"published", text(sound / "Sound-plugin-capture")});
    const auto referencedCapture =
        referenced.start(CAPTURE_HOLDER_PATH, {"published", text(sound / "Sound-plugin-capture2")});
    const auto padCapture =
        killedInPad.start(CAPTURE_HOLDER_PATH, {"published", text(padSound / "Pad 1-plugin-capture")});
    const auto sweep = killedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(sound)});
    const auto liveCapture = live.start(CAPTURE_HOLDER_PATH, {"published", text(sound / "Sound-plugin-capture3")});
    ASSERT_FALSE(killedCapture.empty() || referencedCapture.empty() || padCapture.empty() || sweep.empty() ||
                 liveCapture.empty());
    for (auto* holder : {&killed, &referenced, &killedInPad, &killedSweep})
        holder->kill();
    writeFile(sound / "Sound-plugin-capture4" / "01-Main" / "001-v127.wav", "the user's");

    removeStaleCaptureWorkInDraft(draft.path());
    EXPECT_FALSE(fs::exists(killedCapture)) << "a killed sweep's capture in a sound the kit does not name stayed";
    EXPECT_FALSE(fs::exists(padCapture)) << "a killed sweep's capture in a kit-captured sound stayed";
    EXPECT_FALSE(fs::exists(sweep));
    EXPECT_TRUE(fs::exists(referencedCapture / "01-Main" / "001-v127.wav")) << "what the sound references was removed";
    EXPECT_FALSE(isUnfinishedCapture(referencedCapture));
    EXPECT_TRUE(fs::exists(liveCapture)) << "a live capture was removed";
    EXPECT_TRUE(fs::exists(sound / "Sound-plugin-capture4" / "01-Main" / "001-v127.wav"));
    EXPECT_TRUE(fs::exists(sound / "Sound.k-studio"));
    EXPECT_TRUE(fs::exists(padSound / "Pad 1.k-studio"));
}
} // namespace

namespace
{
// A sound folder whose name holds a newline is named on one line when its marker goes.
TEST(CaptureLeftovers, AKeptCaptureIsLoggedOnOneLine)
{
    TempFolder kit;
    const std::string name = "Pad\nKept Rock and took its unfinished-capture marker off";
    writeFile(kit / name / unfinishedCaptureMarkerName, "");
    writeFile(kit / "Rock.k-studio-kit",
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": )"
              R"("Pad\nKept Rock and took its unfinished-capture marker off/x.k-studio"}]}]})");
    kovani::test::LogRecorder log;
    removeStaleCaptureWorkInKitFolder(kit.path());
    EXPECT_FALSE(isUnfinishedCapture(kit / name));
    const auto lines = log.linesWith("and took its unfinished-capture marker off: a kit or sound references it.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Kept " + loggedPath(kit / name) +
                            " and took its unfinished-capture marker off: a kit or sound references it.");
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}
} // namespace

// The names a capture's folder has on its way (its reservation's, its removal's) prove
// nothing alone: a folder of such a name that holds files and no marker is the user's,
// in the kit folder, in a sound folder the kit names and beside a swept sound. A
// reservation killed after it was marked goes, and so does an empty one (a kill between
// the making of the folder and its marking).
TEST(CaptureLeftovers, AReservedNameAloneRemovesNothing)
{
    const std::string hex = "0123456789abcdef0123456789abcdef";
    struct Site
    {
        const char* name;
        fs::path relative;
        std::function<void(const fs::path& kit)> clean;
    };
    const std::vector<Site> sites{
        {"the kit folder", {}, [](const fs::path& kit) { removeStaleCaptureWorkInKitFolder(kit); }},
        {"a sound folder the kit names", "sounds/Snare",
         [](const fs::path& kit) { removeStaleCaptureWorkInKitFolder(kit); }},
        {"beside a swept sound", "sounds/Snare",
         [](const fs::path& kit) { removeStaleCaptureWork(kit / "sounds" / "Snare", drumCaptures); }},
    };
    for (const auto& site : sites)
    {
        SCOPED_TRACE(site.name);
        TempFolder kit;
        writeFile(
            kit / "Rock.k-studio-kit",
            R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "sounds/Snare/Snare.k-studio"}]}]})");
        const auto folder = kit / site.relative;
        writeFile(kit / "sounds" / "Snare" / "Snare.k-studio", "{}");
        const std::vector<fs::path> lookalikes{folder / (".kovani-removing-" + hex),
                                               folder / (".kovani-capture-new-" + hex)};
        for (const auto& lookalike : lookalikes)
            writeFile(lookalike / "notes" / "mine.txt", "the user's");
        const auto empty = folder / (".kovani-capture-new-" + hex.substr(1) + "0");
        fs::create_directories(empty);

        CaptureHolder killed;
        const auto reservation = killed.start(CAPTURE_HOLDER_PATH, {"reserving", text(folder)});
        ASSERT_FALSE(reservation.empty());
        killed.kill();

        site.clean(kit.path());
        for (const auto& lookalike : lookalikes)
            EXPECT_EQ(kovani::test::readFile(lookalike / "notes" / "mine.txt"), "the user's")
                << lookalike << " went on its name alone";
        EXPECT_FALSE(fs::exists(empty)) << "an empty reservation stayed";
        EXPECT_FALSE(fs::exists(reservation)) << "a killed reservation stayed";
    }
}

namespace
{
// The names of the sound project files in the folder opened while the action runs.
std::set<std::string> soundFilesOpenedDuring(const fs::path& folder, const std::function<void()>& action)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
    action();
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (const char* at = buffer; at < buffer + got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string_view(event->name).ends_with(".k-studio"))
                opened.insert(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    return opened;
}

// A sound the kit names may use takes in a folder beside its own: the user imported a
// killed kit capture's takes into another sound, which the sound writer stores as
// "../Pad 2/capture/...". That marked folder is the sound's: kept, its marker taken off,
// in a saved kit, whether the sound lies in the kit folder or elsewhere, and in a draft
// alike, while a killed capture nothing uses goes to the Trash. A named sound that cannot
// be read may use any of them.
TEST(CaptureLeftovers, TakesASoundTheKitNamesUsesStayWithTheirMarkedFolder)
{
    struct Case
    {
        const char* what;
        const char* kitFile;
        // Relative to the kit folder, and as the kit names it.
        const char* soundFolder;
        const char* upToTheKitFolder;
        void (*cleanUp)(const fs::path&, const std::function<bool()>&);
    };
    const Case cases[] = {
        {"a saved kit", "Rock.k-studio-kit", "S", "../", removeStaleCaptureWorkInKitFolder},
        {"a saved kit naming a sound elsewhere", "Rock.k-studio-kit", "../Sounds/S", "../../Kit/",
         removeStaleCaptureWorkInKitFolder},
        {"a draft", "Untitled Kit.k-studio-kit", "sounds/S", "../../", removeStaleCaptureWorkInDraft},
    };
    const std::string marker = unfinishedCaptureMarkerName;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const auto kit = root / "Kit";
        fs::create_directories(kit);
        const auto start = [&](CaptureHolder& holder, const char* name) {
            return holder.start(CAPTURE_HOLDER_PATH, {"sound", text(kit), name});
        };
        CaptureHolder imported, unused;
        const auto pad = start(imported, "Pad 2");
        const auto unusedPad = start(unused, "Pad 3");
        ASSERT_EQ(pad, kit / "Pad 2");
        ASSERT_EQ(unusedPad, kit / "Pad 3");
        imported.kill();
        unused.kill();
        std::vector<fs::path> takes;
        for (int take = 1; take <= 3; ++take)
        {
            takes.push_back(pad / "capture" / "001-Main" / ("00" + std::to_string(take) + "-v127.wav"));
            kovani::test::writeWav(takes.back(), kovani::test::decayingHit(1, 2000 + 300 * take, 0.9f / take, 100.0));
        }

        const auto soundFolder = (kit / c.soundFolder).lexically_normal();
        fs::create_directories(soundFolder);
        auto sound = std::make_shared<DrumImporter>(false);
        sound->addTrack(kovani::test::fileUrls(takes), DrumImporter::TrackImportMode::individualWavs, {});
        sound->projectPath = (soundFolder / "S.k-studio").string();
        sound->projectFolder = soundFolder.string();
        ASSERT_TRUE(sound->save());
        const auto soundText = kovani::test::readFile(soundFolder / "S.k-studio");
        ASSERT_NE(soundText.find(std::string(c.upToTheKitFolder) + "Pad 2/capture/001-Main/001-v127.wav"),
                  std::string::npos)
            << soundText;
        writeFile(kit / c.kitFile, std::string(R"({"name": "Rock", "instruments": [{"articulations": [)") +
                                       R"({"soundPath": ")" + c.soundFolder + R"(/S.k-studio"}]}]})");

        c.cleanUp(kit, {});
        for (const auto& take : takes)
            EXPECT_TRUE(fs::exists(take)) << "a take the named sound uses was removed";
        EXPECT_FALSE(fs::exists(pad / marker)) << "the folder the named sound uses stayed marked";
        EXPECT_TRUE(kovani::test::logContains("Kept " + pad.string() +
                                              " and took its unfinished-capture marker off: a sound the kit names "
                                              "uses what it holds."));
        EXPECT_FALSE(fs::exists(unusedPad)) << "a killed capture nothing uses stayed";
        EXPECT_FALSE(kovani::test::trashedFrom(unusedPad).empty()) << "a killed capture nothing uses was unlinked";

        // The named sound unreadable: a later killed capture stays, marked.
        CaptureHolder later;
        const auto laterPad = start(later, "Pad 4");
        ASSERT_EQ(laterPad, kit / "Pad 4");
        later.kill();
        writeFile(soundFolder / "S.k-studio", "{ not json");
        EXPECT_EQ(soundFilesOpenedDuring(soundFolder, [&] { c.cleanUp(kit, {}); }),
                  std::set<std::string>{"S.k-studio"});
        EXPECT_TRUE(isUnfinishedCapture(laterPad)) << "a capture an unreadable named sound may use was removed";
        EXPECT_TRUE(kovani::test::logContains("Kept " + laterPad.string() +
                                              ", a capture that ended before it was "
                                              "taken over: " +
                                              (kit / c.soundFolder / "S.k-studio").string()));

        // Nothing marked: the named sound is not even opened.
        fs::remove_all(laterPad);
        writeFile(soundFolder / "S.k-studio", soundText);
        EXPECT_EQ(soundFilesOpenedDuring(soundFolder, [&] { c.cleanUp(kit, {}); }), std::set<std::string>{});
    }
}
} // namespace

namespace
{
// A marker decides nothing for good: a marked capture folder a sound the clean-up did not
// read may use, a user's copy of one (cp -a copies the marker) and one where the user
// keeps notes beside the takes go to the Trash whole, with a .trashinfo naming where they
// were, or stay. A sound the kit names that is not there now (a drive that is away) may
// use any of them, as one that cannot be read may; one the kit names under any name is
// read as the loader finds it.
TEST(CaptureLeftovers, AMarkedFolderGoesToTheTrashOrStaysNeverUnlinked)
{
    const std::string marker = unfinishedCaptureMarkerName;
    const std::string take = "capture/01-Main/001-v127.wav";
    const std::string usesPad = R"({"audioFiles": [["../Pad 2/)" + take + R"("]]})";
    const auto kitNaming = [](const std::string& soundPath)
    { return R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": ")" + soundPath + R"("}]}]})"; };
    enum class Then
    {
        trashed,
        keptMarked,
        keptTakenOver
    };
    struct Case
    {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& kit)> stage;
        const char* folder;
        Then then;
    };
    const Case cases[] = {
        {"a sound in the kit folder the kit does not name",
         [&](const fs::path&, const fs::path& kit)
         {
             writeFile(kit / "Rock.k-studio-kit", kitNaming("S/S.k-studio"));
             writeFile(kit / "S" / "S.k-studio", "{}");
             writeFile(kit / "Other" / "Other.k-studio", usesPad);
         },
         "Pad 2", Then::trashed},
        {"a sound of another kit",
         [&](const fs::path& root, const fs::path& kit)
         {
             writeFile(kit / "Rock.k-studio-kit", kitNaming("S/S.k-studio"));
             writeFile(kit / "S" / "S.k-studio", "{}");
             writeFile(root / "Jazz" / "Jazz.k-studio-kit", kitNaming("../Kit/Other/Other.k-studio"));
             writeFile(kit / "Other" / "Other.k-studio", usesPad);
         },
         "Pad 2", Then::trashed},
        {"a named sound on a drive that is away",
         [&](const fs::path& root, const fs::path& kit)
         { writeFile(kit / "Rock.k-studio-kit", kitNaming((root / "Away" / "S" / "S.k-studio").string())); },
         "Pad 2", Then::keptMarked},
        {"a named sound under another name",
         [&](const fs::path&, const fs::path& kit)
         {
             writeFile(kit / "Rock.k-studio-kit", kitNaming("U/U.K-STUDIO"));
             writeFile(kit / "U" / "U.K-STUDIO", usesPad);
         },
         "Pad 2", Then::keptTakenOver},
        {"a user's cp -a backup of a marked folder",
         [&](const fs::path&, const fs::path& kit)
         {
             writeFile(kit / "Rock.k-studio-kit", kitNaming("S/S.k-studio"));
             writeFile(kit / "S" / "S.k-studio", "{}");
             writeFile(kit / "Pad 2 backup" / "mine.txt", "the user's");
             fs::copy(kit / "Pad 2", kit / "Pad 2 backup", fs::copy_options::recursive);
         },
         "Pad 2 backup", Then::trashed},
        {"a marked folder holding the user's notes",
         [&](const fs::path&, const fs::path& kit)
         {
             writeFile(kit / "Rock.k-studio-kit", kitNaming("S/S.k-studio"));
             writeFile(kit / "S" / "S.k-studio", "{}");
             writeFile(kit / "Pad 2" / "notes.txt", "the user's");
         },
         "Pad 2", Then::trashed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const auto kit = root / "Kit";
        writeFile(kit / "Pad 2" / marker, "");
        writeFile(kit / "Pad 2" / take, "RIFF the take");
        c.stage(root.path(), kit);
        const auto folder = kit / c.folder;
        std::map<fs::path, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                before[fs::relative(entry.path(), folder)] = kovani::test::readFile(entry.path());

        removeStaleCaptureWorkInKitFolder(kit);

        const auto trashed = kovani::test::trashedFrom(folder);
        const auto now = c.then == Then::trashed ? trashed : folder;
        if (now.empty())
        {
            ADD_FAILURE() << c.folder << " is neither in place nor in the Trash";
            continue;
        }
        EXPECT_EQ(fs::exists(folder), c.then != Then::trashed);
        for (const auto& [relative, bytes] : before)
            if (relative != marker || c.then != Then::keptTakenOver)
                EXPECT_EQ(kovani::test::readFile(now / relative), bytes) << relative;
        EXPECT_EQ(fs::exists(folder / marker), c.then == Then::keptMarked);
        if (c.then == Then::trashed)
            EXPECT_TRUE(kovani::test::logContains("Moved " + folder.string() + " to the Trash: "));
    }
}
} // namespace
