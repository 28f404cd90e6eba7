// The desktop Trash: what a clean-up cannot prove its own goes there whole, with a
// ".trashinfo" naming where it was, or stays where it is.
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/Trash.h"
#include "support/ForeignMount.h"
#include "support/TempFolder.h"
#include "support/TrashContents.h"

namespace
{
namespace fs = std::filesystem;
namespace wp = kovani::platform;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::trashedFrom;
using kovani::test::writeFile;

// Each entry is looked up again by the path it was moved from, so a record with the wrong origin
// fails the test just as a lost file would.
TEST(Trash, AFileAFolderAndALinkGoWholeAndSayWhereTheyWere)
{
    TempFolder folder;
    writeFile(folder / "kit" / "notes.txt", "the user's notes");
    writeFile(folder / "kit" / "Pad 2" / "capture" / "001-v127.wav", "RIFF");
    writeFile(folder / "elsewhere" / "target.txt", "kept");
    // The link points outside the kit folder, so the checks can tell moving the link itself from
    // moving or changing what it points to.
    fs::create_symlink(folder / "elsewhere" / "target.txt", folder / "kit" / "link");

    for (const auto* name : {"notes.txt", "Pad 2", "link"})
        wp::moveToTrash(folder / "kit" / name);

    EXPECT_EQ(readFile(trashedFrom(folder / "kit" / "notes.txt")), "the user's notes");
    EXPECT_EQ(readFile(trashedFrom(folder / "kit" / "Pad 2") / "capture" / "001-v127.wav"), "RIFF");
    EXPECT_TRUE(fs::is_symlink(trashedFrom(folder / "kit" / "link")));
    EXPECT_EQ(readFile(folder / "elsewhere" / "target.txt"), "kept");
    EXPECT_TRUE(fs::is_empty(folder / "kit"));

    // A second entry of one name is kept beside the first.
    writeFile(folder / "kit" / "notes.txt", "newer notes");
    wp::moveToTrash(folder / "kit" / "notes.txt");
    // Both moves share one origin, so a lookup by path alone cannot show that two entries exist.
    // The loop goes through the whole Trash and adds 1 for each entry from that path holding
    // either text: 0 + 1 + 1 = 2, while an overwritten first entry would leave 1.
    int kept = 0;
    for (const auto& entry : kovani::test::trashedEntries())
        if (entry.original == folder / "kit" / "notes.txt")
            kept += readFile(entry.kept) == "the user's notes" || readFile(entry.kept) == "newer notes";
    EXPECT_EQ(kept, 2);
}

// A mount's entries go to its own Trash, never copied across; a system internal mount
// has none, and its entry stays, with the reason.
TEST(Trash, AnotherMountUsesItsOwnTrashAndASystemMountKeepsItsEntry)
{
    TempFolder folder;
    const auto mounted = folder / "mounted";
    fs::create_directories(mounted);
    // The lambda packs what it saw into one string with "|" between the parts, and the expectation
    // is made on the returned value. An empty result means the mount could not be made.
    const auto onTmpfs = kovani::test::runWithForeignMount(mounted, kovani::test::ForeignFileSystem::tmpfs,
                                                           [&]
                                                           {
                                                               writeFile(mounted / "take.wav", "RIFF");
                                                               // The two calls report the same refusal differently:
                                                               // tryMoveToTrash returns it as a reason, moveToTrash
                                                               // throws it with the path in front. The second call
                                                               // can use the same file only because the first
                                                               // leaves it in place.
                                                               const auto result =
                                                                   wp::tryMoveToTrash(mounted / "take.wav");
                                                               std::string thrown;
                                                               try
                                                               {
                                                                   wp::moveToTrash(mounted / "take.wav");
                                                               }
                                                               catch (const std::runtime_error& error)
                                                               {
                                                                   thrown = error.what();
                                                               }
                                                               return std::string(result.moved ? "moved" : "stayed") +
                                                                      "|" + result.reason + "|" +
                                                                      readFile(mounted / "take.wav") + "|" + thrown;
                                                           });
    // Skipping returns from the test, so the exFAT half below does not run either.
    if (!onTmpfs)
        GTEST_SKIP() << "this machine lets the tests mount nothing";
    EXPECT_EQ(*onTmpfs, "stayed|Trashing on system internal mounts is not supported|RIFF|Could not move " +
                            (mounted / "take.wav").string() +
                            " to the Trash: Trashing on system internal mounts is not supported");

    const auto onExfat = kovani::test::runWithForeignMount(
        mounted, kovani::test::ForeignFileSystem::exfatThroughFuse,
        [&]
        {
            writeFile(mounted / "Save" / "notes.txt", "the user's");
            wp::moveToTrash(mounted / "Save");
            // The first lookup names the mount's own Trash, whose folder name ends in the user id,
            // here 0. The last lookup names no Trash folder and must come back empty, which shows
            // that nothing was copied across. With the folder gone from its place, the parts read
            // "the user's", "0" and nothing.
            return readFile(trashedFrom(mounted / "Save", mounted / ".Trash-0") / "notes.txt") + "|" +
                   std::to_string(fs::exists(mounted / "Save")) + "|" + trashedFrom(mounted / "Save").string();
        });
    if (!onExfat)
        GTEST_SKIP() << "this machine mounts no exFAT through FUSE";
    EXPECT_EQ(*onExfat, "the user's|0|") << "copied to the home Trash";
}
} // namespace
