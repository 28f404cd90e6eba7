// The lock that keeps a saved kit open in one instance at a time.
#include <gtest/gtest.h>

#include "kitdocument/KitLock.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::TempFolder;
using kovani::test::writeFile;

TEST(KitLock, OneKitFileHasOneLockHoweverItIsSpelled)
{
    TempFolder folder;
    const auto appData = folder / "appdata";
    const auto kit = folder / "Kits" / "Rock" / "Rock.k-studio-kit";
    writeFile(kit, "{}");
    fs::create_directory_symlink(folder / "Kits", folder / "Linked");

    const auto lockFile = kitdocument::kitLockFile(kit, appData);
    EXPECT_EQ(lockFile.parent_path(), appData / "locks");
    EXPECT_TRUE(lockFile.filename().string().starts_with("KovaniStudio-kit-"));
    EXPECT_EQ(kitdocument::kitLockFile(folder / "Linked" / "Rock" / "Rock.k-studio-kit", appData), lockFile);
    EXPECT_EQ(kitdocument::kitLockFile(folder / "Kits" / "x" / ".." / "Rock" / "Rock.k-studio-kit", appData), lockFile);
    EXPECT_NE(kitdocument::kitLockFile(folder / "Kits" / "Jazz" / "Jazz.k-studio-kit", appData), lockFile);

    // Another instance holding it keeps this one out until it is gone.
    fs::create_directories(lockFile.parent_path());
    kovani::test::LockHolderProcess other;
    ASSERT_EQ(other.start(LOCK_HOLDER_PATH, lockFile, "hold"), "locked");
    EXPECT_EQ(kitdocument::acquireKitLock(folder / "Linked" / "Rock" / "Rock.k-studio-kit", appData), nullptr);
    other.kill();
    const auto lock = kitdocument::acquireKitLock(kit, appData);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isLocked());
}

// Where no lock file can be made, nothing can hold the kit: it opens without a lock.
TEST(KitLock, WithoutALockFolderTheKitOpensUnlocked)
{
    TempFolder folder;
    writeFile(folder / "appdata" / "locks", "a file where the lock folder would be");
    const auto lock = kitdocument::acquireKitLock(folder / "Rock.k-studio-kit", folder / "appdata");
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->isLocked());
}
} // namespace
