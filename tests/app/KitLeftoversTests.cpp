// What runs killed on the way leave in and beside a saved kit, cleaned when the kit is
// opened: the kit file's save temporaries, captures the kit never took over and Save
// As folders beside it; what a live process holds, what the kit references and what
// the user made stay.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/KitLeftovers.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "support/LockHolder.h"
#include "support/LogLines.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace kovani::test;

juce::String text(const fs::path& path)
{
    return juce::String(path.string());
}

// Tells whether anything opened or listed the watched folders; looking a path up in
// them (a stat) does neither.
class OpenWatch
{
public:
    OpenWatch() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    void watch(const fs::path& folder)
    {
        const int wd = ::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS);
        ASSERT_GE(wd, 0) << folder;
        watched[wd] = folder;
    }

    // The watched folders opened or listed since they were watched.
    std::set<fs::path> opened()
    {
        std::set<fs::path> folders;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            for (const char* at = buffer; at < buffer + got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                folders.insert(watched[event->wd]);
                at += sizeof(inotify_event) + event->len;
            }
        return folders;
    }

private:
    int fd;
    std::map<int, fs::path> watched;
};

TEST(KitLeftovers, OpeningASavedKitClearsItsStaleWork)
{
    TempFolder parent;
    const auto kitFolder = parent / "Rock";
    const auto kitFile = kitFolder / "Rock.k-studio-kit";
    writeFile(kitFile, R"({"name": "Rock", "instruments": [{"articulations": [)"
                       R"({"soundPath": "Kick/Kick.k-studio"}, {"soundPath": ".capture-tmp/Tom/Tom.k-studio"}]}]})");
    writeFile(kitFolder / "Kick" / "Kick.k-studio", "{}");

    // A kit capture and a sweep killed on the way, one whose folder the kit references.
    CaptureHolderProcess killedRun, killedSweep, referencedSweep, liveRun;
    const auto killedSound = killedRun.start(CAPTURE_HOLDER_PATH, {"sound", text(kitFolder), "Pad 1"});
    const auto referenced = referencedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(kitFolder)});
    const auto killedWork = killedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(kitFolder / "Kick")});
    const auto liveSound = liveRun.start(CAPTURE_HOLDER_PATH, {"sound", text(kitFolder), "Pad 2"});
    ASSERT_EQ(killedSound, kitFolder / "Pad 1");
    ASSERT_EQ(referenced, kitFolder / ".capture-tmp");
    ASSERT_EQ(killedWork, kitFolder / "Kick" / ".capture-tmp");
    ASSERT_FALSE(liveSound.empty());
    killedRun.kill();
    killedSweep.kill();
    referencedSweep.kill();
    writeFile(referenced / "Tom" / "Tom.k-studio", "{}");
    writeFile(kitFolder / ".capture-tmp-2" / "mine.wav", "the user's");

    // A kit save killed on the way, a save still writing, and a folder shaped like a
    // Save As's that nothing recorded: the user's.
    const auto killedSave = kitFolder / ".Rock.k-studio-kit.tmp-0123456789ab";
    kovani::test::writeSaveTemporary(killedSave, "{\"half");
    const auto liveSave = kitFolder / ".Rock.k-studio-kit.tmp-ba9876543210";
    kovani::test::writeSaveTemporary(liveSave, "{\"half");
    LockHolderProcess saving;
    ASSERT_EQ(saving.start(LOCK_HOLDER_PATH, liveSave, "claim"), "locked");
    const auto saveAsShaped = parent / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    writeFile(saveAsShaped / "Rock.k-studio-kit", "{}");
    // Named like a save's temporary, without its mark: the user's.
    const auto saveShaped = kitFolder / ".Rock.k-studio-kit.tmp-aaaaaaaaaaaa";
    writeFile(saveShaped, "the user's");

    kovani::studio::removeStaleWorkOfKit(kitFile);
    EXPECT_EQ(kovani::test::readFile(saveShaped), "the user's") << "a file was taken by its name";
    EXPECT_FALSE(fs::exists(killedSound));
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_FALSE(fs::exists(killedSave));
    EXPECT_TRUE(fs::exists(saveAsShaped / "Rock.k-studio-kit")) << "an unrecorded folder was taken by its name";
    EXPECT_TRUE(fs::exists(referenced / "Tom" / "Tom.k-studio")) << "what the kit references was removed";
    EXPECT_TRUE(fs::exists(kitFolder / ".capture-tmp-2" / "mine.wav")) << "the user's folder was removed";
    EXPECT_TRUE(fs::exists(liveSound)) << "a live capture was removed";
    EXPECT_TRUE(fs::exists(liveSave)) << "a live save's temporary was removed";
    EXPECT_TRUE(fs::exists(kitFolder / "Kick" / "Kick.k-studio"));
    EXPECT_TRUE(fs::exists(kitFile));
}

// A sound folder the kit references under another spelling than its path in the kit
// folder, each one the kit loader accepts, is the kit's: it stays with its takes and
// loses its marker, while a killed capture the kit does not name goes.
TEST(KitLeftovers, ASoundFolderTheKitNamesAnyWayTheLoaderAcceptsStays)
{
    struct Case
    {
        const char* what;
        // The kit's reference to "Pad 2/Pad 2.k-studio", from the real and the linked kit folder.
        std::function<std::string(const fs::path& real, const fs::path& linked)> reference;
        bool openedThroughTheLink;
    };
    const Case cases[] = {
        {"in the home folder", [](const fs::path&, const fs::path&) { return "~/Real/Rock/Pad 2/Pad 2.k-studio"; },
         false},
        {"by the real path, the kit opened through a link",
         [](const fs::path& real, const fs::path&) { return (real / "Pad 2" / "Pad 2.k-studio").string(); }, true},
        {"through the link, the kit opened by the real path",
         [](const fs::path&, const fs::path& linked) { return (linked / "Pad 2" / "Pad 2.k-studio").string(); }, false},
        {"past a link and back", [](const fs::path&, const fs::path&) { return "Out/../Pad 2/Pad 2.k-studio"; }, false},
        {"in the home folder, the kit opened through a link",
         [](const fs::path&, const fs::path&) { return "~/Linked/Pad 2/Pad 2.k-studio"; }, true},
    };
    // One folder holds every case's home: the desktop Trash looks at the first home it
    // is given for as long as the process runs.
    TempFolder homes;
    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto home = homes.path() / ("home-" + std::to_string(++number));
        fs::create_directories(home);
        const kovani::test::ScopedEnvironment homeVariable("HOME", home.string());
        const auto real = home / "Real" / "Rock";
        const auto linked = home / "Linked";
        fs::create_directories(real / "Pad 2");
        fs::create_directory_symlink(real, linked);
        fs::create_directories(home / "Elsewhere" / "Deep");
        fs::create_directory_symlink(home / "Elsewhere" / "Deep", real / "Out");
        const std::string marker = kovani::pluginhost::unfinishedCaptureMarkerName;
        writeFile(real / "Pad 2" / marker, "");
        writeFile(real / "Pad 2" / "Pad 2.k-studio", R"({"audioFiles": [["capture/001-v127.wav"]]})");
        writeFile(real / "Pad 2" / "capture" / "001-v127.wav", "RIFF");
        writeFile(real / "Pad 3" / marker, "");
        writeFile(real / "Pad 3" / "capture" / "001-v127.wav", "RIFF");
        const auto reference = c.reference(real, linked);
        writeFile(real / "Rock.k-studio-kit",
                  R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": ")" + reference + R"("}]}]})");

        const auto opened = c.openedThroughTheLink ? linked : real;
        kovani::studio::removeStaleWorkOfKit(opened / "Rock.k-studio-kit");
        EXPECT_TRUE(fs::exists(real / "Pad 2" / "capture" / "001-v127.wav")) << "the sound the kit names was removed";
        EXPECT_FALSE(fs::exists(real / "Pad 2" / marker)) << "the sound the kit names stayed marked";
        EXPECT_TRUE(logContains("Kept " + (opened / "Pad 2").string() + " and took its unfinished-capture marker off"));
        EXPECT_FALSE(fs::exists(real / "Pad 3")) << "a killed capture the kit does not name stayed";
    }
}

// A take of the kit's sound that is a link into a marked folder beside it is opened
// from there: that folder is referenced, while a killed sweep beside it goes.
TEST(KitLeftovers, AFolderATakeLinksIntoIsReferenced)
{
    TempFolder kit;
    const std::string marker = kovani::pluginhost::unfinishedCaptureMarkerName;
    writeFile(kit / "Rock.k-studio-kit",
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Kick/Kick.k-studio"}]}]})");
    writeFile(kit / "Kick" / "Kick.k-studio", R"({"audioFiles": [["001-v127.wav"]]})");
    writeFile(kit / "Kick" / ".capture-tmp" / marker, "");
    writeFile(kit / "Kick" / ".capture-tmp" / "001-v127.wav", "RIFF");
    fs::create_symlink(".capture-tmp/001-v127.wav", kit / "Kick" / "001-v127.wav");
    writeFile(kit / "Kick" / ".capture-tmp-2" / marker, "");

    kovani::studio::removeStaleWorkOfKit(kit / "Rock.k-studio-kit");
    EXPECT_FALSE(fs::exists(kit / "Kick" / ".capture-tmp-2"));
    EXPECT_TRUE(fs::exists(kit / "Kick" / ".capture-tmp" / "001-v127.wav"))
        << "the folder a take links into was removed";
}

// A kit saved in a folder with other content (a home folder): its clean-up looks at
// its own layout only. The folders beside it are neither opened nor listed, and what
// lies in them stays, marked captures of other kits and their killed sweeps too.
TEST(KitLeftovers, AKitAmongOtherFoldersLooksIntoNoneOfThem)
{
    TempFolder home;
    const auto kitFile = home / "Rock.k-studio-kit";
    writeFile(kitFile,
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Kick/Kick.k-studio"}]}]})");
    writeFile(home / "Kick" / "Kick.k-studio", "{}");
    std::vector<fs::path> beside;
    for (int i = 0; i < 200; ++i)
    {
        beside.push_back(home / fmt::format("Folder {}", i));
        fs::create_directories(beside.back() / "inside");
        beside.push_back(beside.back() / "inside");
    }
    fs::create_directories(home / "Music" / "Jazz");
    CaptureHolderProcess ownRun, ownSweep, otherRun, otherSweep;
    const auto ownSound = ownRun.start(CAPTURE_HOLDER_PATH, {"sound", text(home.path()), "Pad 1"});
    const auto ownWork = ownSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(home / "Kick")});
    const auto otherSound = otherRun.start(CAPTURE_HOLDER_PATH, {"sound", text(home / "Music"), "Pad 3"});
    const auto otherWork = otherSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(home / "Music" / "Jazz")});
    ASSERT_EQ(ownSound, home / "Pad 1");
    ASSERT_EQ(ownWork, home / "Kick" / ".capture-tmp");
    ASSERT_EQ(otherSound, home / "Music" / "Pad 3");
    ASSERT_EQ(otherWork, home / "Music" / "Jazz" / ".capture-tmp");
    for (auto* holder : {&ownRun, &ownSweep, &otherRun, &otherSweep})
        holder->kill();
    for (const auto& folder : {home / "Music", otherSound, home / "Music" / "Jazz", otherWork})
        beside.push_back(folder);

    OpenWatch watch;
    for (const auto& folder : beside)
        watch.watch(folder);
    kovani::studio::removeStaleWorkOfKit(kitFile);
    EXPECT_EQ(watch.opened(), std::set<fs::path>{}) << "folders beside the kit were looked into";
    EXPECT_FALSE(fs::exists(ownSound)) << "the kit's own killed capture stayed";
    EXPECT_FALSE(fs::exists(ownWork)) << "a killed sweep of the kit's sound stayed";
    EXPECT_TRUE(fs::exists(otherSound / "capture-holder.txt")) << "another kit's capture was removed";
    EXPECT_TRUE(fs::exists(otherWork / "01-Main" / "001-v127.wav")) << "another sound's sweep was removed";
}

// Kit A, saved in a folder that also holds kit B's folders: opening A never removes a
// sound folder that lies there and that only B references.
TEST(KitLeftovers, ASoundFolderOnlyAnotherKitReferencesStays)
{
    TempFolder kits;
    const auto kitA = kits / "A.k-studio-kit";
    writeFile(kitA, R"({"name": "A", "instruments": []})");
    fs::create_directories(kits / "KitA");
    CaptureHolderProcess capture;
    const auto pad = capture.start(CAPTURE_HOLDER_PATH, {"sound", text(kits / "KitA"), "Pad 3"});
    ASSERT_EQ(pad, kits / "KitA" / "Pad 3");
    capture.kill();
    writeFile(pad / "Pad 3.k-studio", "{}");
    writeFile(kits / "KitB" / "B.k-studio-kit",
              R"({"name": "B", "instruments": [{"articulations": [{"soundPath": "../KitA/Pad 3/Pad 3.k-studio"}]}]})");

    kovani::studio::removeStaleWorkOfKit(kitA);
    EXPECT_TRUE(fs::exists(pad / "Pad 3.k-studio")) << "a sound kit B uses was removed";
}

// Links in the kit folder, one in the way to a sound the kit names and one named like a
// kit capture's sound folder, lead out of the kit: the clean-up follows neither.
TEST(KitLeftovers, TheCleanUpFollowsNoLinkOutOfTheKit)
{
    TempFolder parent;
    const auto kitFolder = parent / "Rock";
    const auto kitFile = kitFolder / "Rock.k-studio-kit";
    writeFile(kitFile, R"({"name": "Rock", "instruments": [{"articulations": [)"
                       R"({"soundPath": "Linked/Snare/Snare.k-studio"}, {"soundPath": "Pad 5/Pad 5.k-studio"}]}]})");
    const auto elsewhere = parent / "Elsewhere";
    writeFile(elsewhere / "Snare" / "Snare.k-studio", "{}");
    CaptureHolderProcess sweep, run;
    const auto work = sweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(elsewhere / "Snare")});
    const auto sound = run.start(CAPTURE_HOLDER_PATH, {"sound", text(elsewhere), "Pad 5"});
    ASSERT_EQ(work, elsewhere / "Snare" / ".capture-tmp");
    ASSERT_EQ(sound, elsewhere / "Pad 5");
    sweep.kill();
    run.kill();
    fs::create_directory_symlink(elsewhere, kitFolder / "Linked");
    fs::create_directory_symlink(sound, kitFolder / "Pad 5");

    kovani::studio::removeStaleWorkOfKit(kitFile);
    EXPECT_TRUE(fs::exists(work / "01-Main" / "001-v127.wav")) << "a sweep was removed through a link";
    EXPECT_TRUE(fs::exists(sound / "capture-holder.txt")) << "a capture was removed through a link";
    EXPECT_TRUE(fs::is_symlink(kitFolder / "Pad 5"));
}

// Marked folders beside the kit that are mount points, of another file system or bound
// from elsewhere on this one, are neither removed nor opened, while a killed
// capture of the kit beside them goes. Mounting needs a mount namespace of the test's
// own: the clean-up runs in a child process that makes one, so the mounts end with it.
TEST(KitLeftovers, MarkedMountPointsBesideTheKitStay)
{
    TempFolder home;
    const auto kitFile = home / "Rock.k-studio-kit";
    writeFile(kitFile,
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Kick/Kick.k-studio"}]}]})");
    writeFile(home / "Kick" / "Kick.k-studio", "{}");
    const std::string marker = kovani::pluginhost::unfinishedCaptureMarkerName;
    const auto killed = home / "Pad 1";
    writeFile(killed / marker, "");
    writeFile(killed / "capture" / "001-v127.wav", "RIFF");
    const auto elsewhere = home / "Elsewhere" / "Marked";
    writeFile(elsewhere / marker, "");
    writeFile(elsewhere / "song.wav", "the user's");
    const auto share = home / "Share";
    const auto bound = home / "Bound";
    fs::create_directory(share);
    fs::create_directory(bound);

    constexpr int cannotMount = 77;
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", share.c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount(elsewhere.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(cannotMount);
        writeFile(share / marker, "");
        writeFile(share / "song.wav", "the user's");
        OpenWatch watch;
        watch.watch(share);
        watch.watch(bound);
        kovani::studio::removeStaleWorkOfKit(kitFile);
        const int result = fs::exists(killed)                                               ? 1
                           : !fs::exists(share / "song.wav") || !fs::exists(share / marker) ? 2
                           : !fs::exists(bound / "song.wav") || !fs::exists(bound / marker) ? 3
                           : !watch.opened().empty()                                        ? 4
                                                                                            : 0;
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the kit's killed capture stayed, 2: the other file system was cleaned, "
                                         "3: the bound folder was cleaned, 4: a mount point was opened";
    EXPECT_EQ(readFile(elsewhere / "song.wav"), "the user's");
}
} // namespace
