/*
 * Checks the rules a new kit's name must pass and the folder proposed to save it in. The name
 * tests go through judge, which turns a validation result into plain text, so accepted and refused
 * names are compared in the same way. The first test keeps the parent folder empty and varies the
 * name; the second varies what lies on disk. The last asks for a folder and validates no name.
 */
#include <string>

#include <gtest/gtest.h>

#include "kitdocument/KitNameRules.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::studio::validateKitName;
using kovani::test::TempFolder;

namespace
{
std::string judge(const juce::String& name, const juce::File& folder)
{
    const auto result = validateKitName(name, folder);
    return result.wasOk() ? "ok" : result.getErrorMessage().toStdString();
}

juce::String repeated(const juce::String& piece, int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(KitNameRules, NameRulesInOrder)
{
    TempFolder folder;
    const juce::File parent(folder.path().string());
    const std::string tooLong = "The kit name is too long.";
    // Three spaces give the message for an empty name, so that rule comes before the one about
    // outer spaces. Length counts UTF-8 bytes, not characters: 242 letters a pass and 243 fail,
    // while 121 times U+00E9 makes 242 bytes and passes, and 122 makes 244 and fails. With the 13
    // bytes of ".k-studio-kit", 242 comes to 255, the usual limit for one file name.
    const std::pair<juce::String, std::string> cases[] = {
        {"", "Enter a kit name."},
        {"   ", "Enter a kit name."},
        {" Rock", "The kit name cannot start or end with spaces."},
        {"Rock\t", "The kit name cannot start or end with spaces."},
        // One fixed set of spaces, whatever the locale's iswspace says.
        {juce::String::fromUTF8("Rock\xe3\x80\x80"), "The kit name cannot start or end with spaces."},
        {juce::String::fromUTF8("\xc2\xa0Rock"), "The kit name cannot start or end with spaces."},
        {juce::String::fromUTF8("\xe2\x80\x83\xe3\x80\x80"), "Enter a kit name."},
        {juce::String::fromUTF8("Hi\xe3\x80\x80Hat"), "ok"},
        {"Drums.", "The kit name cannot end with a dot."},
        {"..", "The kit name cannot end with a dot."},
        {".hidden", "ok"},
        {"a/b", "The kit name cannot contain < > : \" / \\ | ? *."},
        {"a:b", "The kit name cannot contain < > : \" / \\ | ? *."},
        {"a*", "The kit name cannot contain < > : \" / \\ | ? *."},
        {"a\x01z", "The kit name cannot contain control characters."},
        {juce::String("a") + juce::String::charToString(127) + "z", "The kit name cannot contain control characters."},
        {"lpt1.kit", "This name is reserved by the operating system. Choose another kit name."},
        {"Aux", "This name is reserved by the operating system. Choose another kit name."},
        {"com9", "This name is reserved by the operating system. Choose another kit name."},
        {"COM10", "ok"},
        {"LPT0", "ok"},
        {repeated("a", 242), "ok"},
        {repeated("a", 243), tooLong},
        {repeated(juce::String::charToString(0xe9), 121), "ok"},
        {repeated(juce::String::charToString(0xe9), 122), tooLong},
        {"Rock", "ok"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(judge(name, parent), expected) << name;
    // 28 characters lead up to the first symbol, nine symbols with eight spaces between them make
    // 17, and the dot makes 46: the backslashes that escape the quote and the backslash are not
    // part of the text.
    EXPECT_EQ(juce::String("The kit name cannot contain < > : \" / \\ | ? *.").length(), 46);
}

TEST(KitNameRules, TheParentFolderMustExistAndTheNameBeFree)
{
    TempFolder folder;
    const juce::File parent(folder.path().string());
    EXPECT_EQ(judge("Rock", parent.getChildFile("missing")), "Choose an existing folder to save the kit in.");
    kovani::test::writeFile(folder / "file", "x");
    EXPECT_EQ(judge("Rock", parent.getChildFile("file")), "Choose an existing folder to save the kit in.");

    const std::string taken = "A file or folder with this kit name already exists here.";
    fs::create_directory(folder / "Rock");
    EXPECT_EQ(judge("Rock", parent), taken);
    kovani::test::writeFile(folder / "Jazz", "x");
    EXPECT_EQ(judge("Jazz", parent), taken);
    // The link leads nowhere, so a check that follows links would find nothing and call the name
    // free. The link's own entry must count as taking the name.
    fs::create_symlink(folder / "nowhere", folder / "Funk");
    EXPECT_EQ(judge("Funk", parent), taken);
    EXPECT_EQ(judge("Pop", parent), "ok");
}
// A remembered kit's own folder is not where a new kit goes: the folder that holds it is.
TEST(KitNameRules, ANewKitIsProposedBesideTheRememberedKitNotInsideIt)
{
    TempFolder folder;
    const juce::File kits(folder.path().string());
    kovani::test::writeFile(folder / "Jazz" / "Jazz.k-studio-kit", "{}");
    kovani::test::writeFile(folder / "Takes" / "kick.k-studio", "{}");
    // Only Jazz holds a kit file, so only there does the proposal move up to the parent. Takes
    // holds a sound file, which does not make it a kit's folder, and a folder that does not exist
    // is handed back unchanged.
    const std::pair<juce::File, juce::File> cases[] = {
        {kits.getChildFile("Jazz"), kits},
        {kits, kits},
        {kits.getChildFile("Takes"), kits.getChildFile("Takes")},
        {kits.getChildFile("missing"), kits.getChildFile("missing")},
    };
    for (const auto& [remembered, proposed] : cases)
        EXPECT_EQ(kovani::studio::proposedKitParentFolder(remembered).getFullPathName(), proposed.getFullPathName());
}
} // namespace
