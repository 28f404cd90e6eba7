/*
 * Chooses names for preset files and puts preset text on disk. The naming functions cut a typed
 * name to what the folder's file system can hold and ask juce for a path that is free at that
 * moment. That path is not reserved, so the writers decide again at write time between publishing
 * a new file and replacing an existing one. Both writers turn the platform helpers' status into a
 * std::runtime_error carrying a sentence for the user.
 */
#include "pluginhost/bulk/PresetFileWriting.h"

#include "platform/AtomicFile.h"
#include "platform/ExclusivePublish.h"

#include <stdexcept>
#include <string>

#include <unistd.h>

namespace kovani::pluginhost
{
namespace
{
namespace fs = std::filesystem;

// "." + name + ".tmp-" + 12 hex digits, the longer of the two writers' temporaries.
constexpr std::size_t temporaryNameExtraBytes = 18;
// The sum is 38 and has to match the name newUserPresetFile builds, which takes it off the limit
// before the stem is cut.
constexpr std::size_t uuidSuffixBytes = 1 + 32 + 5; // "-", the hex digits, ".json"
// Room for the number juce appends to a name already taken.
constexpr std::size_t numberingBytes = 6;

[[noreturn]] void failToWrite(const juce::String& message)
{
    throw std::runtime_error(message.toStdString());
}

// Counts a character's bytes before appending it, so one that would cross the limit is left out
// whole: "abcé" with maxBytes 4 gives "abc", since the two bytes of "é" would make 5.
juce::String utf8PrefixOf(const juce::String& text, std::size_t maxBytes)
{
    juce::String result;
    std::size_t bytes = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        bytes += juce::CharPointer_UTF8::getBytesRequiredFor(c);
        if (bytes > maxBytes)
            break;
        result += juce::String::charToString(c);
    }
    return result;
}

std::string utf8Of(const juce::String& text)
{
    return text.toStdString();
}

fs::path presetPathOf(const juce::File& file)
{
    return fs::path(file.getFullPathName().toStdString());
}

// Gives for example "Could not save the bulk capture preset: File exists".
juce::String withMessage(const char* what, const std::error_code& error)
{
    return juce::String(what) + ": " + juce::String(error.message());
}
} // namespace

std::size_t presetFileNameByteLimit(const juce::File& folder)
{
    // pathconf returns -1 both on failure, as for a missing folder, and where there is no fixed
    // limit; 255 stands in for both.
    const auto limit = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    const auto bytes = limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{255};
    // A limit of 255 leaves 237. One of 18 or less is returned as it is, because the unsigned
    // subtraction would reach zero or wrap round.
    return bytes > temporaryNameExtraBytes ? bytes - temporaryNameExtraBytes : bytes;
}

juce::String presetFileStem(const juce::String& name, const juce::String& fallback, std::size_t maxBytes)
{
    // Both cuts are needed: 100 characters of three bytes each are 300 bytes, more than a limit of
    // 199, where 66 of them stay.
    const auto stem = utf8PrefixOf(juce::File::createLegalFileName(name.trim()).substring(0, 100), maxBytes);
    // The fallback is returned uncut, so callers pass a short one.
    return stem.isEmpty() ? fallback : stem;
}

juce::File newUserPresetFile(const juce::File& userDirectory, const juce::String& name)
{
    const auto limit = presetFileNameByteLimit(userDirectory);
    // With a name limit of 237 the stem gets 199 bytes. The 1 keeps the subtraction from wrapping
    // when the limit is no larger than the suffix.
    const auto stem = presetFileStem(name, "Bulk Capture", limit > uuidSuffixBytes ? limit - uuidSuffixBytes : 1);
    // The fresh UUID lets presets of the same name live side by side; the user's name is only the
    // readable part.
    return userDirectory.getNonexistentChildFile(stem + "-" + juce::Uuid().toString(), ".json", false);
}

juce::File proposedProfileFile(const juce::File& folder, const juce::String& name)
{
    const auto limit = presetFileNameByteLimit(folder);
    // The 5 is ".json", so 11 bytes are held back and a limit of 237 leaves 226 for the stem.
    const auto extra = numberingBytes + 5;
    const auto stem = presetFileStem(name, "Capture profile", limit > extra ? limit - extra : 1);
    // When "Kit.json" is taken, juce proposes "Kit2.json"; false leaves out the brackets round the
    // number.
    return folder.getNonexistentChildFile(stem, ".json", false);
}

juce::File presetDialogStartFolder(const juce::File& remembered, const juce::File& documents, bool createDocuments)
{
    if (remembered != juce::File() && remembered.isDirectory())
        return remembered;
    if (createDocuments && documents != juce::File() && !documents.isDirectory())
        (void)documents.createDirectory(); // a failure leaves the nearest existing folder below
    auto folder = documents;
    // Climbs until a folder exists. The file system's root is its own parent, so the last test
    // ends the loop there; an empty path skips it.
    while (folder != juce::File() && !folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    // Reached with no directory when documents was empty, and the home directory is then used.
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void writeUserPresetText(const juce::String& text, const juce::File& destination, bool replaceExisting)
{
    const auto bytes = utf8Of(text);
    if (replaceExisting)
    {
        const auto result = platform::replaceFileContent(presetPathOf(destination), bytes);
        if (result.status == platform::ReplaceStatus::cannotOpen)
            failToWrite("Could not write the bulk capture preset");
        // Failures other than cannotOpen are all reported as a failed commit.
        if (result.status != platform::ReplaceStatus::done)
            failToWrite("Could not commit the bulk capture preset");
        return;
    }
    // The user folder is the application's own: temporaries of killed saves of any preset go.
    platform::removeStaleNewFileTemporaries(presetPathOf(destination).parent_path());
    const auto result = platform::writeNewFileExclusively(presetPathOf(destination), bytes);
    if (result.status == platform::NewFileStatus::cannotPublish)
        failToWrite(withMessage("Could not commit the bulk capture preset", result.error));
    if (result.status != platform::NewFileStatus::done)
        failToWrite("Could not write the bulk capture preset");
}

// All checks come before the first byte is written, so a refusal leaves the disk as it was.
void writeChosenPresetFile(const BulkCapturePresetStore& store, const juce::String& text, const juce::File& file,
                           bool replacementApproved)
{
    // The extension is compared without regard to case, so "KIT.JSON" passes, while " .json" is
    // refused because its stem is blank once trimmed.
    if (file.getFullPathName().isEmpty() || !file.hasFileExtension("json") ||
        file.getFileNameWithoutExtension().trim().isEmpty())
        failToWrite("Choose a JSON file for the bulk capture preset");
    const auto folder = file.getParentDirectory();
    // The folder is never created here; it must exist already.
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        failToWrite("The bulk capture preset destination folder does not exist");
    if (store.isInFactoryDirectory(file))
        failToWrite("Cannot save bulk capture presets into a factory directory");

    // Only the folder part is resolved. The file name is joined back as chosen, so the store
    // checks the entry of that very name.
    const auto destination = weaklyCanonicalPath(folder) / presetPathOf(file).filename();
    // The answer picks the writer below: exclusive publishing for a free name, replacement for an
    // existing file.
    const auto exists = store.checkSaveDestination(destination, replacementApproved);
    const auto bytes = utf8Of(text);
    if (!exists)
    {
        const auto result = platform::writeNewFileExclusively(destination, bytes);
        if (result.status == platform::NewFileStatus::cannotPublish)
            failToWrite(withMessage("Could not save the bulk capture preset", result.error));
        if (result.status != platform::NewFileStatus::done)
            failToWrite("Could not write the bulk capture preset");
        return;
    }
    // Approved: the regular file just checked is replaced whole, keeping its permissions.
    const auto result = platform::replaceFileContent(destination, bytes);
    if (result.status != platform::ReplaceStatus::done)
        failToWrite(withMessage("Could not replace the bulk capture preset", result.error));
}
} // namespace kovani::pluginhost
