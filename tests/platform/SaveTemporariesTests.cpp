#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/SaveTemporaries.h"
#include "support/KilledChild.h"
#include "support/TempFolder.h"
#include "support/TrashContents.h"

namespace
{
using kovani::test::TempFolder;
namespace fs = std::filesystem;

// A save's temporary as a save holds it while writing; the process is then killed.
void leaveTemporaryOfKilledSave(const fs::path& temporary)
{
    ASSERT_TRUE(kovani::test::killedInChild(
        [&]
        {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            ::flock(fd, LOCK_EX);
            kovani::platform::markSaveTemporary(fd);
            [[maybe_unused]] const auto written = ::write(fd, "{\"half", 6);
            ::raise(SIGKILL);
        }));
}

TEST(SaveTemporaries, ASaveRemovesWhatKilledSavesOfItsTargetLeftAndNothingElse)
{
    TempFolder folder;
    const auto target = folder / "config.json";
    kovani::test::writeFile(target, "{}");

    const auto stale = folder / ".config.json.tmp-0123456789ab";
    leaveTemporaryOfKilledSave(stale);
    ASSERT_TRUE(fs::exists(stale));

    // A save of the same file still writing in another process holds its lock.
    const auto live = folder / ".config.json.tmp-ba9876543210";
    const int liveFd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
    ASSERT_TRUE(kovani::platform::markSaveTemporary(liveFd));

    const auto otherTarget = folder / ".settings.json.tmp-0123456789ab";
    const auto lookalike = folder / ".config.json.tmp-not-a-save";
    kovani::test::writeFile(otherTarget, "x");
    kovani::test::writeFile(lookalike, "x");

    ASSERT_EQ(kovani::platform::replaceFileContent(target, "{\"a\": 1}").status, kovani::platform::ReplaceStatus::done);
    EXPECT_EQ(kovani::test::readFile(target), "{\"a\": 1}");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(otherTarget));
    EXPECT_TRUE(fs::exists(lookalike));

    // Once that save is gone too, the next save clears its leftover.
    ::close(liveFd);
    ASSERT_EQ(kovani::platform::replaceFileContent(target, "{}").status, kovani::platform::ReplaceStatus::done);
    EXPECT_FALSE(fs::exists(live));
}

// Whether the file carries the save's mark.
bool carriesSaveMark(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool marked = fd >= 0 && kovani::platform::isMarkedSaveTemporary(fd);
    if (fd >= 0)
        ::close(fd);
    return marked;
}

// A saved file, new or written over, carries no mark of the save: a user's copy of it
// with its attributes (cp -a), put where a killed save's temporary would be, stays
// through the next save.
TEST(SaveTemporaries, ASavedFileCarriesNoMarkAndAUsersCopyStays)
{
    TempFolder folder;
    const auto target = folder / "Rock.k-studio-kit";
    ASSERT_EQ(kovani::platform::replaceFileContent(target, "{\"new\": 1}").status,
              kovani::platform::ReplaceStatus::done);
    EXPECT_FALSE(carriesSaveMark(target));
    ASSERT_EQ(kovani::platform::replaceFileContent(target, "{\"over\": 2}").status,
              kovani::platform::ReplaceStatus::done);
    EXPECT_FALSE(carriesSaveMark(target));

    const auto copy = folder / ".Rock.k-studio-kit.tmp-0123456789ab";
    ASSERT_EQ(std::system(("cp -a '" + target.string() + "' '" + copy.string() + "'").c_str()), 0);
    ASSERT_EQ(kovani::platform::replaceFileContent(target, "{}").status, kovani::platform::ReplaceStatus::done);
    EXPECT_EQ(kovani::test::readFile(copy), "{\"over\": 2}");
}

// The save's mark copies with the file: a user's cp -a copy of a saved kit put at a
// temporary's name carries it. Beside the user's files it goes to the Trash, never
// unlinked; in the application's own folders a marked temporary nobody writes is unlinked.
TEST(SaveTemporaries, AMarkedTemporaryBesideTheUsersFilesGoesToTheTrash)
{
    TempFolder folder;
    const auto kit = folder / "Kit" / "X.k-studio-kit";
    kovani::test::writeFile(kit, "{\"name\": \"X\"}");
    const auto copy = folder / "Kit" / ".X.k-studio-kit.tmp-0123456789ab";
    kovani::test::writeSaveTemporary(copy, "the user's copy");
    kovani::platform::removeStaleSaveTemporaries(kit);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(kovani::test::readFile(kovani::test::trashedFrom(copy)), "the user's copy");

    const auto own = folder / "profile" / ".presets.json.tmp-0123456789ab";
    kovani::test::writeSaveTemporary(own, "{");
    kovani::platform::removeStaleSaveTemporariesIn(own.parent_path());
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(kovani::test::trashedFrom(own).empty());
}

// A name alone proves nothing: a user's file named like a temporary of the target
// stays, however often the target is saved. A save killed after any of its steps leaves
// nothing the next save does not remove.
TEST(SaveTemporaries, ASaveKilledAtAnyStepIsClearedAndALookAlikeStays)
{
    for (int killAt = 1;; ++killAt)
    {
        SCOPED_TRACE("killed after step " + std::to_string(killAt));
        TempFolder folder;
        const auto target = folder / "Rock.k-studio-kit";
        kovani::test::writeFile(target, "{}");
        const auto lookalike = folder / ".Rock.k-studio-kit.tmp-0123456789ab";
        kovani::test::writeFile(lookalike, "the user's");

        const bool killed = kovani::test::killedAtStep(
            killAt,
            [&](const kovani::test::Step& afterStep)
            { kovani::platform::replaceFileContent(target, "{\"killed\": 1}", afterStep); },
            kovani::test::WhenStepsRunOut::endNormally);

        ASSERT_EQ(kovani::platform::replaceFileContent(target, "{\"a\": 1}").status,
                  kovani::platform::ReplaceStatus::done);
        kovani::platform::removeStaleSaveTemporariesIn(folder.path());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{".Rock.k-studio-kit.tmp-0123456789ab", "Rock.k-studio-kit"}));
        EXPECT_EQ(kovani::test::readFile(lookalike), "the user's");
        EXPECT_EQ(kovani::test::readFile(target), "{\"a\": 1}");
        if (!killed)
            break;
        ASSERT_LT(killAt, 10) << "the save never finished";
    }
}

TEST(SaveTemporaries, TheNamesOfTemporaries)
{
    using kovani::platform::isSaveTemporaryName;
    using kovani::platform::isSaveTemporaryOf;
    EXPECT_TRUE(isSaveTemporaryOf(".Untitled Kit.k-studio-kit.tmp-0a1b2c3d4e5f", "Untitled Kit.k-studio-kit"));
    EXPECT_FALSE(isSaveTemporaryOf(".Untitled Kit.k-studio-kit.tmp-0a1b2c3d4e5f", "Kit.k-studio-kit"));
    for (const char* name : {"Kit.k-studio-kit.tmp-0a1b2c3d4e5f", ".Kit.tmp-0a1b2c3d4e5", ".Kit.tmp-0A1B2C3D4E5F",
                             ".tmp-0a1b2c3d4e5f", ".Kit.tmp_0a1b2c3d4e5f"})
        EXPECT_FALSE(isSaveTemporaryName(name)) << name;
}
} // namespace
