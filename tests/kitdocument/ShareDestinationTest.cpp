/*
 * Runs kit sharing against real temporary folders, from the choice of a folder name to the
 * finished copy. The small tests check the naming functions alone, while the others build a kit on
 * disk, share it and then count what stands in the parent folder. Those counts catch leftovers as
 * well as missing results, so they must change with whatever a test puts there. Success, a race, a
 * failure and a kill in mid-copy are covered.
 */
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "kitdocument/ShareDestination.h"
#include "platform/WorkRecords.h"
#include "support/KilledChild.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::test::entryCount;
using kovani::test::TempFolder;
using kovani::test::writeFile;

namespace
{
// The three files refer to each other by relative path: the kit names the sound project, which
// names the recording. The folder itself gets just two direct entries, the kit file and "snare", a
// number the failure test relies on.
fs::path writeKit(const fs::path& folder)
{
    kovani::test::writeWav(folder / "snare" / "hit.wav");
    kovani::test::writeSoundProject(folder / "snare" / "snare.k-studio", R"(["hit.wav"])");
    const auto kitFile = folder / "Rock.k-studio-kit";
    writeFile(kitFile, R"({"name": "Rock", "instruments": [{"name": "Snare",
        "articulations": [{"soundPath": "snare/snare.k-studio", "mapping": ""}]}]})");
    return kitFile;
}

TEST(ShareDestination, TheFolderNameComesFromTheKitFileMadeLegal)
{
    EXPECT_EQ(kovani::studio::shareFolderName("/k/Rock.k-studio-kit"), "Rock shared");
    // The colon and both quotes are dropped and the space between the words stays, so the stem
    // Rock: "live" becomes "Rock live" before " shared" is added.
    EXPECT_EQ(kovani::studio::shareFolderName("/k/Rock: \"live\".k-studio-kit"), "Rock live shared");
}

TEST(ShareDestination, TheFirstFreeNameCountsOnFromTwo)
{
    TempFolder folder;
    EXPECT_EQ(kovani::studio::firstFreeShareFolder(folder.path(), "Rock shared"), folder / "Rock shared");
    fs::create_directory(folder / "Rock shared");
    writeFile(folder / "Rock shared 2", "a file counts too");
    fs::create_symlink(folder / "nowhere", folder / "Rock shared 3"); // dangling: free when followed
    EXPECT_EQ(kovani::studio::firstFreeShareFolder(folder.path(), "Rock shared"), folder / "Rock shared 3");
}

// Shares racing for the same names each end in a folder of their own, complete,
// and nothing half-built or temporary is left beside them.
TEST(ShareDestination, ConcurrentSharesNeverShareAFolder)
{
    TempFolder folder;
    const auto kitFile = writeKit(folder / "Rock");
    const auto parent = folder / "Shares";
    fs::create_directory(parent);
    fs::create_symlink(folder / "nowhere", parent / "Rock shared 3"); // taken by a dangling link

    constexpr int shares = 8;
    // Both vectors get their full size before any thread starts, and each thread writes only the
    // slot of its own index, so no lock is needed.
    std::vector<fs::path> results(shares);
    std::vector<std::string> errors(shares);
    std::vector<std::thread> threads;
    for (int i = 0; i < shares; ++i)
        threads.emplace_back(
            [&, i]
            {
                // An exception leaving a thread's function would end the whole test program, so
                // its text is kept for the main thread to report.
                try
                {
                    results[i] =
                        kovani::studio::shareKitIntoFreeFolder(kitFile, parent, "Rock shared", {}, {}).projectFile;
                }
                catch (const std::exception& e)
                {
                    errors[i] = e.what();
                }
            });
    // Joining comes before any slot is read, as it makes the threads' writes visible here.
    for (auto& thread : threads)
        thread.join();

    std::set<fs::path> folders;
    for (int i = 0; i < shares; ++i)
    {
        EXPECT_EQ(errors[i], "") << i;
        EXPECT_TRUE(fs::is_regular_file(results[i])) << results[i];
        std::size_t audio = 0;
        // For a failed share the path is empty, and the iterator would then look for "files" in
        // the working directory and throw.
        if (!results[i].empty())
            for (const auto& entry : fs::recursive_directory_iterator(results[i].parent_path() / "files"))
                audio += entry.path().filename() == "hit.wav" ? 1 : 0;
        EXPECT_EQ(audio, 1u) << results[i];
        folders.insert(results[i].parent_path());
    }
    // The set merges equal paths, so two shares ending in one folder would make it smaller than
    // eight.
    EXPECT_EQ(folders.size(), std::size_t(shares));
    EXPECT_EQ(folders.count(parent / "Rock shared 3"), 0u);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(parent))
    {
        ++entries;
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
    // The extra entry is the dangling link, which the iterator lists without following: 8 + 1 = 9.
    EXPECT_EQ(entries, std::size_t(shares) + 1);
}

// A share that fails leaves neither its temporary folder nor a share folder.
TEST(ShareDestination, AFailedShareLeavesNothing)
{
    TempFolder folder;
    const auto kitFile = writeKit(folder / "Rock");
    // The sound project still names this recording, so the share meets a missing file.
    fs::remove(folder / "Rock" / "snare" / "hit.wav");
    EXPECT_THROW(kovani::studio::shareKitIntoFreeFolder(kitFile, folder / "Rock", "Rock shared", {}, {}),
                 std::runtime_error);
    EXPECT_EQ(entryCount(folder / "Rock"), 2u);
}

// The parent is the user's: a folder there is never removed by its name, however much
// it looks like a share's work folder. The folder of a share killed while it copied was
// recorded before anything went into it, and the records' clean-up removes it.
TEST(ShareDestination, AKilledSharesFolderGoesByItsRecordAndALookAlikeStays)
{
    TempFolder folder;
    const auto kitFile = writeKit(folder / "Rock");
    const auto parent = folder / "Shares";
    const auto records = folder / "records";
    const std::vector<fs::path> lookalikes{parent / ".Rock shared.sharing-1a2b3c4d",
                                           parent / ".Jazz shared.sharing-00ff00ff"};
    for (const auto& lookalike : lookalikes)
        writeFile(lookalike / "files" / "hit.wav", "the user's");

    // The share runs in a child process because SIGKILL cannot be caught and would otherwise end
    // the test itself.
    ASSERT_TRUE(kovani::test::killedInChild(
        [&]
        {
            kovani::studio::shareKitIntoFreeFolder(
                kitFile, parent, "Rock shared",
                [](double fraction)
                {
                    if (fraction > 0.05)
                        ::raise(SIGKILL);
                },
                records);
        }));
    // Two look-alikes and the killed share's folder make three.
    ASSERT_EQ(entryCount(parent), 3u) << "the killed share left no folder";

    const auto result = kovani::studio::shareKitIntoFreeFolder(kitFile, parent, "Rock shared", {}, records);
    EXPECT_EQ(result.shareFolder, parent / "Rock shared");
    kovani::platform::removeRecordedLeftovers(records);
    for (const auto& lookalike : lookalikes)
        EXPECT_EQ(kovani::test::readFile(lookalike / "files" / "hit.wav"), "the user's") << lookalike;
    // Three again, but now the look-alikes and the finished "Rock shared"; a leftover would make
    // four.
    EXPECT_EQ(entryCount(parent), 3u) << "the killed share's folder stayed";
    EXPECT_TRUE(fs::is_regular_file(parent / "Rock shared" / "Rock.k-studio-kit"));
}
} // namespace
