/*
 * Drives the kit exporter through real files: it packs a folder into a zip, reads the result back
 * with JUCE and then looks at what is left in the destination. Progress is watched through a
 * variable and a callback, and the callback doubles as a hook for changing files or throwing in
 * the middle of an export. The later tests add a records folder, child processes that get killed
 * and a disk that fills up. Throughout, an export that fails must leave no archive and no
 * temporary file of its own behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "studio/transfer/KitArchive.h"
#include "platform/WorkRecords.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"
#include "support/Errors.h"

namespace fs = std::filesystem;
using kovani::studio::kitArchiveTargetExists;
using kovani::studio::writeKitArchive;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

namespace
{
using kovani::test::errorOf;
juce::File juceFile(const fs::path& path)
{
    return juce::File(path.string());
}

std::map<std::string, std::string> archiveContent(const fs::path& archive)
{
    juce::ZipFile zip(juceFile(archive));
    // Keyed by entry name, so two entries with the same name would count as one, and the size
    // tells the number of distinct names.
    std::map<std::string, std::string> content;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        // The caller owns the stream that JUCE returns, hence the unique_ptr, which frees it
        // before the next entry is opened.
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        juce::MemoryBlock data;
        stream->readIntoMemoryBlock(data);
        // The bytes pass through a juce::String, so this comparison suits entries that hold text.
        content[zip.getEntry(i)->filename.toStdString()] = data.toString().toStdString();
    }
    return content;
}

int filesIn(const fs::path& folder)
{
    int count = 0;
    // Counts folders and links as well as files, but does not look inside folders.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

struct ArchiveFixture : ::testing::Test
{
    // Members are initialised in the order they are declared: the paths below are built from temp,
    // and archive from out, so this order has to stay.
    TempFolder temp;
    fs::path kit = temp / "kit";
    fs::path out = temp / "out";
    fs::path archive = out / "My Kit.kit-zip";
    // Starts below the range 0 to 1 that the exporter reports, so a value that was never set can
    // be told apart.
    double progress = -1;
    std::vector<double> seen;

    // Only the destination is created here. The kit folder is left to each test, as some need it
    // empty.
    ArchiveFixture() { fs::create_directories(out); }

    void write(bool overwrite = false)
    {
        writeKitArchive(juceFile(kit), juceFile(archive), overwrite, progress,
                        [this](double value) { seen.push_back(value); });
    }
};
} // namespace

TEST_F(ArchiveFixture, PacksEveryFileUnderItsRelativeName)
{
    writeFile(kit / "all.preset.json", "{}");
    writeFile(kit / ".hidden", "h");
    writeFile(kit / "kick" / "kick-v1.wav", std::string(200000, 'k'));
    writeFile(kit / "kick" / "deep" / "x.bin", "xyz");
    write();

    auto content = archiveContent(archive);
    // Checked before the lookups, because operator[] adds an empty entry for a name that is
    // missing and would change the count.
    EXPECT_EQ(content.size(), 4u);
    EXPECT_EQ(content["all.preset.json"], "{}");
    EXPECT_EQ(content[".hidden"], "h");
    EXPECT_EQ(content["kick/kick-v1.wav"], std::string(200000, 'k'));
    EXPECT_EQ(content["kick/deep/x.bin"], "xyz");

    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    // Progress waits at 0.999 until the archive has been finished, so 1.0 comes as the very last
    // value and means that the export is complete.
    EXPECT_DOUBLE_EQ(seen[seen.size() - 2], 0.999);
    // Runs up to the last value but one: each of these is at most 0.999 and none is greater than
    // its successor, so the progress never steps back.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
    {
        EXPECT_LE(seen[i], 0.999);
        EXPECT_LE(seen[i], seen[i + 1]);
    }
    EXPECT_EQ(progress, 1.0);
    EXPECT_EQ(filesIn(out), 1); // the temporary archive is gone
}

TEST_F(ArchiveFixture, EmptyFolderGivesAnEmptyArchive)
{
    fs::create_directories(kit);
    write();
    EXPECT_TRUE(archiveContent(archive).empty());
    // With no bytes to pack, the start, the waiting value and the end are still reported once
    // each.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.999, 1.0}));
}

TEST_F(ArchiveFixture, RefusesSymbolicLinksAnywhere)
{
    writeFile(temp / "outside" / "secret.txt", "secret");
    writeFile(kit / "a.wav", "a");
    fs::create_directories(kit / "sub");
    fs::create_symlink(temp / "outside" / "secret.txt", kit / "sub" / "link.wav");
    EXPECT_EQ(errorOf([&] { write(); }), "Kit source must be a regular file: " + (kit / "sub" / "link.wav").string());
    EXPECT_FALSE(fs::exists(archive));
    // Not even the starting 0.0 was reported, so the whole tree is checked for links before
    // packing begins, including the folders below the top.
    EXPECT_TRUE(seen.empty());

    fs::remove(kit / "sub" / "link.wav");
    // A link to a folder is refused by its own name. Following it would pack files from outside
    // the kit.
    fs::create_directory_symlink(temp / "outside", kit / "linked");
    EXPECT_EQ(errorOf([&] { write(); }), "Kit source must be a regular file: " + (kit / "linked").string());
    EXPECT_EQ(filesIn(out), 0);
}

TEST_F(ArchiveFixture, TargetGuard)
{
    writeFile(kit / "a.wav", "new");
    writeFile(archive, "old archive");
    EXPECT_EQ(errorOf([&] { write(false); }),
              "Archive already exists. Export again to confirm overwriting: " + archive.string());
    EXPECT_EQ(readFile(archive), "old archive");

    write(true);
    EXPECT_EQ(archiveContent(archive)["a.wav"], "new");

    fs::remove(archive);
    fs::create_directory(archive);
    // The overwrite flag covers regular files only, so a folder in the target's place is refused
    // with either value.
    for (bool overwrite : {false, true})
        EXPECT_EQ(errorOf([&] { write(overwrite); }),
                  "Kit archive target is not a regular file: '" + archive.string() + "'");
    fs::remove(archive);
    // This link points to nothing, so a check that followed it would report that the target does
    // not exist. The guard has to look at the link itself.
    fs::create_symlink(temp / "nowhere", archive);
    EXPECT_EQ(errorOf([&] { write(true); }), "Kit archive target is not a regular file: '" + archive.string() + "'");
    EXPECT_FALSE(kitArchiveTargetExists(juceFile(out / "none.kit-zip")));
}

TEST_F(ArchiveFixture, ArchiveAppearingWhilePackingIsNeverReplaced)
{
    writeFile(kit / "a.wav", std::string(100000, 'a'));
    bool planted = false;
    EXPECT_EQ(errorOf(
                  [&]
                  {
                      writeKitArchive(juceFile(kit), juceFile(archive), false, progress,
                                      [&](double value)
                                      {
                                          // A value above 0 means that the check at the start has
                                          // already passed, so the file planted now can be noticed
                                          // only when the finished archive is put in place. The
                                          // flag limits the planting to one call, as the callback
                                          // runs repeatedly.
                                          if (value > 0 && !planted)
                                          {
                                              writeFile(archive, "someone else's");
                                              planted = true;
                                          }
                                      });
                  }),
              "Archive already exists. Export again to confirm overwriting: " + archive.string());
    EXPECT_EQ(readFile(archive), "someone else's");
    // The one file is the planted one: the refused export has removed its own temporary.
    EXPECT_EQ(filesIn(out), 1);
}

TEST_F(ArchiveFixture, SourceChangingSizeOrAbortStopsWithoutArchive)
{
    writeFile(kit / "a.wav", "aaaa");
    writeFile(kit / "b.wav", "bbbb");
    EXPECT_EQ(errorOf(
                  [&]
                  {
                      writeKitArchive(juceFile(kit), juceFile(archive), false, progress,
                                      [&](double value)
                                      {
                                          // At 0.0 the sizes have been taken but no file has been
                                          // packed, so growing from 4 to 6 bytes contradicts what
                                          // the exporter noted. Both files change and only the
                                          // start of the message is compared, so the test does not
                                          // depend on which file is packed first.
                                          if (value == 0.0)
                                          {
                                              writeFile(kit / "a.wav", "grown!");
                                              writeFile(kit / "b.wav", "grown!");
                                          }
                                      });
                  })
                  .rfind("Could not open kit source or its size changed: " + kit.string(), 0),
              0u);
    EXPECT_EQ(filesIn(out), 0);

    EXPECT_EQ(errorOf(
                  [&]
                  {
                      // The kit is consistent again, with both files at 6 bytes from the start, so
                      // only the callback can stop this export. Its exception has to arrive
                      // unchanged.
                      writeKitArchive(juceFile(kit), juceFile(archive), false, progress,
                                      [](double value)
                                      {
                                          if (value > 0)
                                              throw std::runtime_error("cancelled");
                                      });
                  }),
              "cancelled");
    EXPECT_EQ(filesIn(out), 0);
    // The value 1.0 is kept for success, so a cancelled export must stay below it.
    EXPECT_LT(progress, 1.0);

    EXPECT_EQ(errorOf([&] { writeKitArchive(juceFile(temp / "none"), juceFile(archive), false, progress, {}); }),
              "Kit export folder does not exist: " + (temp / "none").string());
}

// Entry times are the files' modification times at the format's two-second steps:
// 23:59:59 stays on its own day.
TEST_F(ArchiveFixture, EntriesCarryTheFilesModificationTimes)
{
    // JUCE counts months from 0, so 11 is December and 2 is March. The last argument selects local
    // time.
    const juce::Time lastSecond(2026, 11, 31, 23, 59, 59, 0, true);
    const juce::Time afternoon(2026, 2, 14, 14, 7, 45, 0, true);
    writeFile(kit / "late.wav", "late");
    writeFile(kit / "sub" / "early.wav", "early");
    ASSERT_TRUE(juceFile(kit / "late.wav").setLastModificationTime(lastSecond));
    ASSERT_TRUE(juceFile(kit / "sub" / "early.wav").setLastModificationTime(afternoon));
    write();

    juce::ZipFile zip(juceFile(archive));
    // getEntry returns null for an unknown name, so the test stops here before the pointers are
    // used.
    ASSERT_NE(zip.getEntry("late.wav"), nullptr);
    ASSERT_NE(zip.getEntry("sub/early.wav"), nullptr);
    // Zip stores seconds halved, so 59 becomes 58 and 45 becomes 44. Rounding up instead would
    // move the first time to midnight of the next day.
    EXPECT_EQ(zip.getEntry("late.wav")->fileTime, juce::Time(2026, 11, 31, 23, 59, 58, 0, true));
    EXPECT_EQ(zip.getEntry("sub/early.wav")->fileTime, juce::Time(2026, 2, 14, 14, 7, 44, 0, true));
}

// The destination is the user's folder: an archive there stays whatever its name,
// also one shaped like the exporter's own temporaries.
TEST_F(ArchiveFixture, TheUsersArchivesStayWhateverTheirNames)
{
    writeFile(kit / "all.preset.json", "{}");
    const std::vector<std::string> usersOwn = {"Rock_temp2.kit-zip", "Jazz_tempdead.kit-zip",
                                               "My Kit_temp1a2b3c4d.kit-zip", "My Kit_template.kit-zip"};
    for (const auto& name : usersOwn)
        writeFile(out / name, "the user's " + name);
    write();
    EXPECT_EQ(archiveContent(archive).size(), 1u);
    for (const auto& name : usersOwn)
        EXPECT_EQ(readFile(out / name), "the user's " + name) << name;
    // One more than the user's files: the new archive has been added and nothing was removed.
    EXPECT_EQ(filesIn(out), static_cast<int>(usersOwn.size()) + 1);
}

// An export killed half-way leaves its temporary beside the target and its record in
// the application's folder. The next export removes that temporary, wherever it goes
// to, while one a live export is writing stays; a file the user put at a killed
// export's temporary name, once that was gone, is not the export's and stays, and a
// link put there stays with what it points to.
TEST_F(ArchiveFixture, OnlyTheTemporaryAKilledExportRecordedGoes)
{
    const auto records = kovani::platform::workRecordsFolder(temp / "profile");
    writeFile(kit / "Kick" / "kick.wav", std::string(1 << 20, 'k'));
    const auto temporariesIn = [](const fs::path& folder)
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find("_temp") != std::string::npos)
                found.push_back(entry.path());
        return found;
    };
    // Each export removes what the ones killed before it left: these run side by side.
    const auto startExport = [&](kovani::test::CaptureHolderProcess& process, const fs::path& target)
    {
        // Starts a helper process that exports the kit and stays in the middle of its work. By the
        // time start returns the target's path, exactly one temporary has to be in the folder.
        fs::create_directories(target.parent_path());
        EXPECT_EQ(process.start(DRAFT_MAKER_PATH, {(temp / "profile").c_str(), "export", kit.c_str(), target.c_str()}),
                  target);
        const auto left = temporariesIn(target.parent_path());
        EXPECT_EQ(left.size(), 1u);
        // An empty path stands for failure. The lambda returns a value, which rules out ASSERT
        // here, so the test body checks all four paths before it touches a file.
        return left.empty() ? fs::path() : left.front();
    };
    kovani::test::CaptureHolderProcess live, first, second, third;
    const auto liveTemporary = startExport(live, archive);
    const auto killed = startExport(first, temp / "elsewhere" / "Jazz.kit-zip");
    const auto replaced = startExport(second, temp / "other" / "Rock.kit-zip");
    const auto linked = startExport(third, temp / "linked" / "Pop.kit-zip");
    first.kill();
    second.kill();
    third.kill();
    ASSERT_FALSE(liveTemporary.empty() || killed.empty() || replaced.empty() || linked.empty());
    // Puts an ordinary file of the user's at the very path that the killed export recorded, so the
    // path alone does not prove whose file it is.
    fs::remove(replaced);
    writeFile(replaced, "the user's own");
    // The exporter's own file moves to the name Pop.kit-zip and a link to it takes the old place.
    // A cleanup that followed the link would find the recorded file and could delete what is now
    // the user's archive.
    fs::rename(linked, temp / "linked" / "Pop.kit-zip");
    fs::create_symlink(temp / "linked" / "Pop.kit-zip", linked);
    // One record for each started export, the three killed ones included, since a killed process
    // could not remove its own.
    ASSERT_EQ(filesIn(records), 4);
    fs::create_directories(temp / "third");
    // Goes to a folder that none of the killed exports used, so the cleanup has to find their
    // temporaries through the records.
    writeKitArchive(juceFile(kit), juceFile(temp / "third" / "Pop.kit-zip"), false, progress, {}, records);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::is_directory(killed.parent_path()));
    EXPECT_EQ(readFile(replaced), "the user's own");
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_regular_file(temp / "linked" / "Pop.kit-zip")) << "a link's target was removed";
    EXPECT_TRUE(fs::exists(liveTemporary)) << "a live export's temporary was removed";
    EXPECT_EQ(archiveContent(temp / "third" / "Pop.kit-zip").size(), 1u);
    EXPECT_EQ(filesIn(temp / "third"), 1);
    EXPECT_EQ(filesIn(records), 1) << "only the live export's record stays";
    // Ended only now, because the checks above need an export that is still running.
    live.kill();
}

// A disk that fills up while the archive is written: the message says why, as the system
// tells it, and nothing is left in the destination. A real full disk is a small tmpfs,
// mounted in a child process with a mount namespace of its own; a file size limit
// stands in for it where the machine allows no namespace.
TEST_F(ArchiveFixture, AFullDiskIsNamedWithItsReason)
{
    // Random bytes hardly compress, so the archive stays near 1 MiB and exceeds both the 64 KiB
    // limit and the 256 KiB disk. A run of equal bytes would shrink to a few kilobytes and fit.
    std::mt19937 noise(62);
    std::string incompressible(1 << 20, '\0');
    for (auto& byte : incompressible)
        byte = static_cast<char>(noise());
    writeFile(kit / "Kick" / "kick.wav", incompressible);
    const auto records = kovani::platform::workRecordsFolder(temp / "profile");
    const auto prefix = "Could not write kit archive: " + archive.string() + ": ";
    const auto exportIt = [&] { writeKitArchive(juceFile(kit), juceFile(archive), false, progress, {}, records); };

    const auto limited = kovani::test::errorOfWithFileSizeLimit(64 * 1024, exportIt);
    // Going past a file size limit is reported as EFBIG, while the full tmpfs further down gives
    // ENOSPC, so the reason in the message must come from the system error.
    EXPECT_EQ(limited, prefix + std::strerror(EFBIG));
    EXPECT_EQ(filesIn(out), 0);

    constexpr int cannotMount = 77;
    // Lies outside the folder that the tmpfs covers, as the parent cannot see into the child's
    // mount and reads the message from here.
    const auto said = temp / "said.txt";
    const pid_t child = ::fork();
    if (child == 0)
    {
        // The new namespace starts as a copy whose mounts may still be shared with the original.
        // Making them private first keeps the tmpfs from appearing in the parent's view of the
        // folder.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(cannotMount);
        // The child reports in two ways: the message through a file, and the number of files left
        // on the small disk as its exit status. _exit ends it at once, so it neither goes on with
        // the test run nor writes out output buffers copied from the parent.
        writeFile(said, kovani::test::errorOf(exportIt));
        ::_exit(filesIn(out));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that was ended by a signal has no exit status to read, so that case stops the test
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is far above the number of files that a failed export could leave, so it cannot be
    // mistaken for a count.
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the full disk kept a temporary";
    EXPECT_EQ(readFile(said), prefix + std::strerror(ENOSPC));
}
