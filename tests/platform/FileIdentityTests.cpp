// Whether a path still names the file a descriptor holds: the check every lock and
// every clean-up makes before it trusts the name.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::TempFolder;
using kovani::test::writeFile;

TEST(FileIdentity, OnlyTheFileItselfIsStillNamed)
{
    struct Case
    {
        const char* what;
        void (*change)(const fs::path& file);
        bool stillNamed;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, true},
        {"a link to it in its place",
         [](const fs::path& file)
         {
             // A rename keeps the inode, so the link put in its place leads to the very file the
             // descriptor holds. A check that followed links would answer true here; the expected
             // false needs one that looks at the link itself.
             fs::rename(file, file.parent_path() / "moved");
             fs::create_symlink(file.parent_path() / "moved", file);
         },
         false},
        {"removed", [](const fs::path& file) { fs::remove(file); }, false},
        {"another file in its place",
         [](const fs::path& file)
         {
             // The descriptor is still open and keeps the removed file's inode in use, so the new
             // file cannot get the same inode number and pass for the old one.
             fs::remove(file);
             writeFile(file, "another");
         },
         false},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        const auto file = folder / "draft.lock";
        writeFile(file, "");
        const kovani::platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        c.change(file);
        EXPECT_EQ(kovani::platform::stillNamed(fd.get(), file), c.stillNamed) << c.what;
    }
}
} // namespace
