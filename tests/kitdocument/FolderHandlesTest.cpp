#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kitdocument/FolderHandles.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// What the file at a place holds, or "missing".
std::string contentAt(kitdocument::FileAt at)
{
    const int fd = ::openat(at.folder, at.name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "missing";
    char bytes[64];
    const auto count = ::read(fd, bytes, sizeof(bytes));
    ::close(fd);
    return std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
}
} // namespace

// Files of the same name in more folders than there are handles, visited out of
// order: every place must reach its own folder's file.
TEST(FolderHandles, EachPlaceReachesTheFileInItsOwnFolder)
{
    TempFolder temp;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i)
    {
        const auto file = temp / ("folder-" + std::to_string(i)) / "hit.wav";
        writeFile(file, "content " + std::to_string(i));
        files.push_back(file.string());
    }
    kitdocument::FolderHandles handles;
    for (const int i : {0, 1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 11, 5, 2, 2, 9})
        EXPECT_EQ(contentAt(handles.place(files[static_cast<std::size_t>(i)])), "content " + std::to_string(i)) << i;

    // A file at the root, a file whose folder is missing, a file that is a folder.
    struct Case
    {
        std::string path;
        std::string content;
    };
    writeFile(temp / "top.txt", "top");
    for (const auto& [path, content] : std::vector<Case>{{(temp / "top.txt").string(), "top"},
                                                         {(temp / "nowhere" / "hit.wav").string(), "missing"},
                                                         {(temp / "folder-3" / "hit.wav" / "x").string(), "missing"}})
        EXPECT_EQ(contentAt(handles.place(path)), content) << path;
}

// A folder renamed over keeps its handle until forget(); from then on the new folder
// at the path is reached.
TEST(FolderHandles, ForgetLooksAtThePathsAgain)
{
    TempFolder temp;
    const auto file = temp / "Sounds" / "kick.wav";
    writeFile(file, "first");
    kitdocument::FolderHandles handles;
    const auto path = file.string();
    EXPECT_EQ(contentAt(handles.place(path)), "first");

    fs::rename(temp / "Sounds", temp / "Sounds-old");
    writeFile(file, "second");
    EXPECT_EQ(contentAt(handles.place(path)), "first");
    handles.forget();
    EXPECT_EQ(contentAt(handles.place(path)), "second");
}
