/*
 * Exercises the file helpers on a real file system: replacing text files, creating folders,
 * putting finished files and folders under their final names without overwriting, and comparing
 * paths. Results are read back from outside, as content, mode, link count and number of entries,
 * so a partial write or a leftover temporary file shows up. Failures are provoked for real where
 * possible, by a file size limit or a child process without rights. A missing system feature is
 * imitated by passing in a rename function that reports it as unsupported.
 */
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/Files.h"
#include "platform/ExclusivePublish.h"
#include "support/TempFolder.h"
#include "support/Errors.h"
#include "support/LogLines.h"

namespace
{
using kovani::test::errorOf;
namespace fs = std::filesystem;
using kovani::test::entryCount;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

TEST(WriteTextFile, WritesTextUnchanged)
{
    TempFolder folder;
    const auto path = folder / "settings.json";
    // Mixed line endings and no final newline: the text must come back byte for byte, with nothing
    // converted.
    const std::string text = "{\r\n  \"a\": 1\n}";
    writeTextFile(path, text);
    EXPECT_EQ(readFile(path), text);

    // Shorter than the first text, so any remainder of the old content would show.
    writeTextFile(path, "short");
    EXPECT_EQ(readFile(path), "short");
    EXPECT_EQ(entryCount(folder.path()), 1u) << "no temporary file stays behind";
}

TEST(WriteTextFile, KeepsTheModeAndFollowsALinkedTarget)
{
    TempFolder folder;
    const auto target = folder / "real" / "kit.json";
    writeFile(target, "old");
    ::chmod(target.c_str(), 0640);
    const auto link = folder / "link.json";
    // The link's text is relative, so it is resolved from the folder holding the link, not from
    // the working directory.
    fs::create_symlink("real/kit.json", link);

    writeTextFile(link, "new");

    // Asks about the link itself. Renaming a new file over the link's name would have left a plain
    // file here and the old text in the target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(readFile(target), "new");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. A replacement file starts with
    // a mode of its own, so 0640 survives only if it is carried over.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(WriteTextFile, CannotOpenAFolderOrAMissingParent)
{
    TempFolder folder;
    const auto aFolder = folder / "folder";
    fs::create_directory(aFolder);
    EXPECT_EQ(errorOf([&] { writeTextFile(aFolder, "x"); }), "can't open: " + aFolder.string());

    // The missing parent is not created on the way; the error names the path as the caller gave
    // it.
    const auto orphan = folder / "missing" / "file.json";
    EXPECT_EQ(errorOf([&] { writeTextFile(orphan, "x"); }), "can't open: " + orphan.string());
}

// In place: a new file, a longer one truncated, a link written through; a folder, a
// pipe (which would block) and a missing folder are refused; no temporary file is left.
TEST(WriteTextFileInPlace, WritesRegularFilesAndRefusesTheRest)
{
    TempFolder folder;
    const auto fresh = folder / "fresh.json";
    writeTextFileInPlace(fresh, "{\r\n}");
    EXPECT_EQ(readFile(fresh), "{\r\n}");

    const auto longer = folder / "longer.json";
    writeFile(longer, "a much longer old text");
    writeTextFileInPlace(longer, "short");
    EXPECT_EQ(readFile(longer), "short");

    const auto link = folder / "link.json";
    fs::create_symlink(longer, link);
    writeTextFileInPlace(link, "through the link");
    EXPECT_EQ(readFile(longer), "through the link");
    EXPECT_TRUE(fs::is_symlink(link));

    const auto aFolder = folder / "folder";
    fs::create_directory(aFolder);
    const auto pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& refused : {aFolder, pipe, folder / "missing" / "file.json"})
        EXPECT_EQ(errorOf([&] { writeTextFileInPlace(refused, "x"); }), "can't open: " + refused.string());
    // The five are the two files, the link, the folder and the pipe, so the refused path did not
    // create its missing folder either.
    EXPECT_EQ(entryCount(folder.path()), 5u);
}

TEST(WriteTextFile, AFailedWriteKeepsTheOldFile)
{
    TempFolder folder;
    const auto path = folder / "kit.json";
    writeFile(path, "the old kit");

    // The text is 10,000 bytes and the limit 1000, so the file can be opened and the failure comes
    // during the write, when a file written in place would already have lost its old text.
    const auto message =
        kovani::test::errorOfWithFileSizeLimit(1000, [&] { writeTextFile(path, std::string(10'000, 'x')); });

    EXPECT_EQ(message.rfind("can't write: " + path.string() + ": ", 0), 0u) << message;
    EXPECT_EQ(readFile(path), "the old kit");
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

// Runs the action in a child process as an unprivileged user (the tests may run
// as root, whom permission bits never refuse) and returns its exit code.
int asUnprivilegedUser(const std::function<int()>& action)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        // The group is given up first, because a process that is no longer root may not change it.
        // Code 90 keeps a failed switch apart from the action's own results. The child leaves
        // through _exit, so it never returns into the test runner or flushes output buffers
        // inherited from the parent.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        ::_exit(action());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and is reported as 99, which no action here
    // returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A folder the user may not write to: a writable file in it is saved in place,
// with a warning in the log; a file the user may not write, or a new one, is
// refused as before.
TEST(WriteTextFile, AWritableFileInAFolderThatRefusesTemporaryFilesIsWrittenInPlace)
{
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/kovani-readonly-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const auto writable = folder / "config.json";
    const auto protectedFile = folder / "other.json";
    // Longer than the text that replaces it, so writing in place must also truncate the file.
    writeFile(writable, "{\"old\": true, \"longer\": \"than the new text\"}");
    writeFile(protectedFile, "{}");
    ::chmod(writable.c_str(), 0666);
    ::chmod(protectedFile.c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    // Started as root, the child becomes another user, and the modes set above already keep it out
    // of the folder and the second file. Otherwise the child is still their owner, so the owner's
    // write permission has to go as well. In the first case the 0755 also matters for entry, as
    // mkdtemp makes a folder only its owner can enter.
    if (::geteuid() != 0)
        ::chmod(protectedFile.c_str(), 0444), ::chmod(folder.c_str(), 0555);

    struct Case
    {
        fs::path path;
        std::string expectedError;
    };
    const Case cases[] = {
        {writable, ""},
        {protectedFile, "can't open: " + protectedFile.string()},
        {folder / "new.json", "can't open: " + (folder / "new.json").string()},
    };
    for (const auto& c : cases)
    {
        // A failed EXPECT in the child would be lost with its process, so the outcome travels back
        // as the exit code.
        const int result = asUnprivilegedUser(
            [&]
            {
                if (errorOf([&] { writeTextFile(c.path, "{\"new\": 1}"); }) != c.expectedError)
                    return 1;
                // Looked up inside the child, which is the process that did the logging.
                const bool warned =
                    kovani::test::logContains("[warn]: the folder of " + c.path.string() + " allows no temporary file");
                // The warning must appear exactly when the write succeeds; a refused write that
                // also warns is wrong too.
                return warned == c.expectedError.empty() ? 0 : 2;
            });
        EXPECT_EQ(result, 0) << c.path << " (1: wrong error, 2: wrong warning)";
    }
    EXPECT_EQ(readFile(writable), "{\"new\": 1}");
    EXPECT_EQ(readFile(protectedFile), "{}");
    EXPECT_EQ(entryCount(folder), 2u) << "nothing else was created";

    ::chmod(folder.c_str(), 0755);
    // Needs the write permission restored just above: entries can't be removed from a folder its
    // owner may not write to.
    fs::remove_all(folder);
}

TEST(CreateFolder, CreatesMissingParents)
{
    TempFolder folder;
    const auto nested = folder / "a" / "b" / "c";
    createFolder(nested);
    EXPECT_TRUE(fs::is_directory(nested));
}

TEST(CreateFolder, RefusesAnythingAlreadyThereWithAStringMessage)
{
    TempFolder folder;
    const auto existingFolder = folder / "existing";
    fs::create_directory(existingFolder);
    const auto existingFile = folder / "file";
    writeFile(existingFile, "");
    // A check that follows links would find nothing here, yet the name is taken and must be
    // refused like the others.
    const auto danglingLink = folder / "dangling";
    fs::create_symlink(folder / "nowhere", danglingLink);

    for (const auto& path : {existingFolder, existingFile, danglingLink})
    {
        try
        {
            createFolder(path);
            // Records the failure without leaving the loop, so the remaining paths are still
            // tried.
            ADD_FAILURE() << "no error for " << path;
        }
        catch (const std::string& message)
        {
            // Only a std::string is caught, so an error thrown as any other type escapes and fails
            // the test.
            EXPECT_EQ(message, "can't create folder: " + path.string() + ", it already exists");
        }
    }
}

TEST(PublishFileExclusively, MovesAFileIntoPlace)
{
    TempFolder folder;
    writeFile(folder / "from", "done");
    // The result is an error code, which converts to false when nothing went wrong.
    EXPECT_FALSE(publishFileExclusively(folder / "from", folder / "to"));
    EXPECT_EQ(readFile(folder / "to"), "done");
    EXPECT_FALSE(fs::exists(folder / "from"));
}

TEST(PublishFileExclusively, NeverReplacesAnExistingFile)
{
    TempFolder folder;
    writeFile(folder / "from", "new");
    writeFile(folder / "to", "old");
    const auto error = publishFileExclusively(folder / "from", folder / "to");
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(readFile(folder / "from"), "new");
    EXPECT_EQ(readFile(folder / "to"), "old");
}

// Stands in for a rename that can't refuse an existing target. It returns the error number
// directly, and EINVAL is what Linux reports when a file system doesn't support the flag, so the
// caller has to take its other route.
int renameUnsupported(const char*, const char*)
{
    return EINVAL;
}

TEST(PublishFileExclusively, FallsBackToAHardLinkWithoutTheExclusiveRename)
{
    TempFolder folder;
    writeFile(folder / "from", "linked");
    EXPECT_FALSE(kovani::platform::publishFileExclusively(folder / "from", folder / "to", renameUnsupported));
    EXPECT_EQ(readFile(folder / "to"), "linked");
    EXPECT_TRUE(fs::exists(folder / "from")) << "the source keeps its name for the caller to remove";
    // Two names for one file: nothing was copied, and removing the source later leaves the target
    // whole.
    EXPECT_EQ(fs::hard_link_count(folder / "to"), 2u);

    writeFile(folder / "other", "other");
    // Making a hard link fails when the name exists, so the fallback keeps the same promise as the
    // exclusive rename.
    EXPECT_EQ(kovani::platform::publishFileExclusively(folder / "other", folder / "to", renameUnsupported),
              std::errc::file_exists);
    EXPECT_EQ(readFile(folder / "to"), "linked");
}

TEST(PublishFolderExclusively, MovesAFolderAndNeverReplacesOne)
{
    // Both routes must behave alike. Folders can't be hard linked, so the fallback for files is no
    // use here, and unlike there the source name is gone afterwards.
    for (const auto rename : {kovani::platform::systemNoReplaceRename, &renameUnsupported})
    {
        TempFolder folder;
        writeFile(folder / "work" / "kit.json", "kit");
        EXPECT_FALSE(kovani::platform::publishFolderExclusively(folder / "work", folder / "Rock", rename));
        EXPECT_EQ(readFile(folder / "Rock" / "kit.json"), "kit");
        EXPECT_FALSE(fs::exists(folder / "work"));

        // An empty folder is replaced by rename(2); the exclusive publish must not.
        writeFile(folder / "work2" / "kit.json", "second");
        fs::create_directory(folder / "Empty");
        EXPECT_EQ(kovani::platform::publishFolderExclusively(folder / "work2", folder / "Empty", rename),
                  std::errc::file_exists);
        EXPECT_TRUE(fs::is_empty(folder / "Empty"));
        EXPECT_EQ(readFile(folder / "work2" / "kit.json"), "second");
    }
}
} // namespace

namespace
{
// Paths that name one file through another spelling or a link are the same file;
// the rules that keep one kit or draft from being open twice depend on it.
TEST(IsSameFile, ComparesFilesNotTexts)
{
    TempFolder folder;
    writeFile(folder / "Kit" / "Kit.k-studio-kit", "{}");
    fs::create_directory_symlink(folder / "Kit", folder / "Link");
    const auto kit = folder / "Kit" / "Kit.k-studio-kit";
    struct Case
    {
        fs::path other;
        bool same;
    };
    // All compared with the same kit file: another spelling or a way through the link still counts
    // as the same. The last two, a file that does not exist and an empty path, do not.
    const Case cases[] = {
        {kit, true},
        {folder / "Kit" / "." / "Kit.k-studio-kit", true},
        {folder / "Link" / ".." / "Kit" / "Kit.k-studio-kit", true},
        {folder / "Link" / "Kit.k-studio-kit", true},
        {folder / "Kit" / "Other.k-studio-kit", false},
        {fs::path(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameFile(kit, c.other), c.same) << c.other;
    // A file not written yet compares by its normal form, links of its folder resolved.
    EXPECT_TRUE(isSameFile(folder / "Link" / "new.k-studio", folder / "Kit" / "x" / ".." / "new.k-studio"));
    // Equal as texts, but an empty path names no file, so it is not even the same as itself.
    EXPECT_FALSE(isSameFile(fs::path(), fs::path()));
}

TEST(IsInsideFolder, AnyDepthThroughLinksButNotASiblingWithTheSamePrefix)
{
    TempFolder folder;
    writeFile(folder / "Kit" / "Snares" / "deep" / "snare.k-studio", "{}");
    writeFile(folder / "KitOther" / "kick.k-studio", "{}");
    fs::create_directory_symlink(folder / "Kit", folder / "Link");
    EXPECT_TRUE(isInsideFolder(folder / "Kit" / "Snares" / "deep" / "snare.k-studio", folder / "Kit"));
    EXPECT_TRUE(isInsideFolder(folder / "Link" / "Snares" / "deep" / "snare.k-studio", folder / "Kit"));
    // The folder is given through the link and with a trailing separator, neither of which may
    // change the answer.
    EXPECT_TRUE(isInsideFolder(folder / "Kit" / "Snares" / "deep" / "snare.k-studio", folder / "Link" / ""));
    // "KitOther" begins with "Kit", so comparing the paths as plain text would wrongly accept it.
    EXPECT_FALSE(isInsideFolder(folder / "KitOther" / "kick.k-studio", folder / "Kit"));
    // Starts with the folder's own path but leaves it again through "..", so the path has to be
    // resolved before it is compared.
    EXPECT_FALSE(isInsideFolder(folder / "Kit" / ".." / "KitOther" / "kick.k-studio", folder / "Kit"));
    // A folder is not inside itself, and below, an empty folder path contains nothing.
    EXPECT_FALSE(isInsideFolder(folder / "Kit", folder / "Kit"));
    EXPECT_FALSE(isInsideFolder(folder / "Kit" / "x", fs::path()));
}
} // namespace
