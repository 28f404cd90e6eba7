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
    writeFile(killedSave, "{\"half");
    const auto liveSave = kitFolder / ".Rock.k-studio-kit.tmp-ba9876543210";
    writeFile(liveSave, "{\"half");
    LockHolderProcess saving;
    ASSERT_EQ(saving.start(LOCK_HOLDER_PATH, liveSave, "claim"), "locked");
    const auto saveAsShaped = parent / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    writeFile(saveAsShaped / "Rock.k-studio-kit", "{}");

    kovani::studio::removeStaleWorkOfKit(kitFile);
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
