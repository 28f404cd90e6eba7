/*
 * Checks a proposed kit name in two stages and picks the folder to propose for a new kit. The
 * checks on the text run first and the first failure returns, so the file system is asked only
 * about a name that is a single path component. Nothing is reserved: the answer holds only for the
 * moment of the check.
 */
#include "kitdocument/KitNameRules.h"

#include "common/Text.h"

#include <filesystem>
#include <system_error>

namespace kovani::studio
{
namespace
{
bool isSpace(juce::juce_wchar c)
{
    return isUnicodeWhiteSpace(static_cast<char32_t>(c));
}

bool isReservedDeviceName(const juce::String& name)
{
    // Only the part before the first dot counts, in any case: "con.tar.gz" gives "CON" and is
    // refused, while "COM10" passes because its stem has five characters.
    const auto stem = name.upToFirstOccurrenceOf(".", false, false).toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}
} // namespace

juce::Result validateKitName(const juce::String& name, const juce::File& parentFolder)
{
    int start = 0;
    int end = name.length();
    while (start < end && isSpace(name[start]))
        ++start;
    while (end > start && isSpace(name[end - 1]))
        --end;
    // Also catches an empty name, for which neither loop runs.
    if (start == end)
        return juce::Result::fail("Enter a kit name.");
    if (start != 0 || end != name.length())
        return juce::Result::fail("The kit name cannot start or end with spaces.");
    if (name == "." || name == ".." || name.endsWithChar('.'))
        return juce::Result::fail("The kit name cannot end with a dot.");
    if (name.containsAnyOf("<>:\"/\\|?*"))
        return juce::Result::fail("The kit name cannot contain < > : \" / \\ | ? *.");
    for (auto c : name)
        if (c < 32 || c == 127)
            return juce::Result::fail("The kit name cannot contain control characters.");
    if (isReservedDeviceName(name))
        return juce::Result::fail("This name is reserved by the operating system. Choose another kit name.");
    // 13 is the length of ".k-studio-kit", which is appended to the name. The limit is in UTF-8
    // bytes, not characters: 242 bytes pass (242 + 13 = 255), 243 do not.
    if (name.getNumBytesAsUTF8() + 13 >= 256)
        return juce::Result::fail("The kit name is too long.");
    if (!parentFolder.isDirectory())
        return juce::Result::fail("Choose an existing folder to save the kit in.");

    // Relies on the slash check above: joining an absolute name would discard the parent folder.
    const std::filesystem::path target =
        std::filesystem::path(parentFolder.getFullPathName().toStdString()) / name.toStdString();
    std::error_code error;
    // Does not follow links, so a dangling link counts as taken. So does a failure other than "not
    // found", since the name can't then be shown to be free.
    const auto status = std::filesystem::symlink_status(target, error);
    if (std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory))
        return juce::Result::fail("A file or folder with this kit name already exists here.");
    return juce::Result::ok();
}

juce::File proposedKitParentFolder(const juce::File& remembered)
{
    // Looks only at files directly in the folder, not in its subfolders.
    const bool kitFolder =
        remembered.isDirectory() && remembered.getNumberOfChildFiles(juce::File::findFiles, "*.k-studio-kit") > 0;
    return kitFolder ? remembered.getParentDirectory() : remembered;
}
} // namespace kovani::studio
