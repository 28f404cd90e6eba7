#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kitdocument/PathOrder.h"

namespace fs = std::filesystem;

namespace
{
const std::vector<fs::path> paths = {
    "/",
    "/a",
    "/a/b",
    "/a-b",
    "/a/b/c.wav",
    "/a.b",
    "/ab",
    "/a/b-c",
    "/a/bc",
    "/a/b/c",
    "/Volumes/Data/Kits",
    "/Volumes/Data/Kits/Rock/Sounds/Kick.k-studio",
    "/Volumes/Data/Kits/Rock/images/custom/kick.png",
    "/Volumes/Data/Kits/Rock-Live",
    "/Volumes/Data/Kits/Rock/a",
    "/Volumes/Data/Kits/Rock0",
    "/x/\xc3\xa9",
    "/x/z",
};

// The fast forms must agree with the element-by-element forms they replace.
TEST(PathOrder, AgreesWithElementComparison)
{
    for (const auto& a : paths)
        for (const auto& b : paths)
            EXPECT_EQ(kitdocument::PathLess{}(a, b), a.compare(b) < 0) << a << " " << b;
}

TEST(PathOrder, InsideAndBelowAgreeWithLexicallyRelative)
{
    for (const auto& path : paths)
        for (const auto& folder : paths)
        {
            const auto relative = path.lexically_relative(folder);
            const bool inside = !relative.empty() && !relative.has_root_directory() && *relative.begin() != "..";
            EXPECT_EQ(kitdocument::isInsideFolder(path, folder), inside) << path << " in " << folder;
            const auto below = kitdocument::pathBelow(path, folder);
            if (!below.empty())
                EXPECT_EQ(std::string(below), relative.generic_string()) << path << " below " << folder;
            else
                EXPECT_TRUE(!inside || relative == ".") << path << " below " << folder;
        }
}
} // namespace

namespace
{
TEST(PathOrder, PlainRelativeReferencesNeedNoNormalising)
{
    for (const std::string text : {"a.wav", "Sounds/Kick.k-studio", ".hidden/x", "..x/y.", "a b/c"})
    {
        EXPECT_TRUE(kitdocument::isPlainRelative(text)) << text;
        EXPECT_EQ((fs::path("/k") / text).lexically_normal(), fs::path("/k") / text);
    }
    for (const std::string text : {"", "/a", "./a", "a/./b", "a/../b", "..", "a//b", "a/", "a/.."})
        EXPECT_FALSE(kitdocument::isPlainRelative(text)) << text;
}
} // namespace

namespace
{
TEST(PathOrder, TextFormsAgreeWithPathOperations)
{
    for (const auto& path : paths)
    {
        EXPECT_EQ(fs::path(kitdocument::parentText(path.native())), path.parent_path()) << path;
        EXPECT_EQ(fs::path(kitdocument::nameText(path.native())), path.filename()) << path;
        EXPECT_EQ(fs::path(kitdocument::joinPath(path.native(), "x.wav")), path / "x.wav") << path;
        EXPECT_EQ(fs::path(kitdocument::joinPath(path.native(), "a/b.wav")), path / "a/b.wav") << path;
    }
    for (const auto& a : paths)
        for (const auto& b : paths)
            EXPECT_EQ(kitdocument::PathLess{}(a.native(), b.native()), a.compare(b) < 0) << a << " " << b;
}
} // namespace
