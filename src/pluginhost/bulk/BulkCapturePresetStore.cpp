/*
 * Lists presets from the factory directories, the user directory and a list of remembered outside
 * files, and decides which paths may be saved to, remembered or deleted. During a listing one set
 * of canonical paths is passed from folder to folder, so the first place that reaches a file
 * decides whether it counts as a factory preset. A file that cannot be read or parsed is left out
 * of the listing, while the checks made before saving, remembering or deleting throw with a
 * message. Comparisons of location rest on weaklyCanonicalPath, which resolves links, and on
 * isInsideDirectory, which resolves nothing itself.
 */
#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include "common/Json.h"
#include "pluginhost/bulk/PresetFileReader.h"
#include "pluginhost/bulk/PresetReadCache.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kovani::pluginhost
{
namespace
{
namespace fs = std::filesystem;

fs::path pathOf(const juce::File& file)
{
    return fs::path(file.getFullPathName().toStdString());
}

// Compared byte by byte: the name is not decoded for its last five characters.
bool hasJsonExtension(std::string_view path)
{
    constexpr std::string_view extension = ".json";
    if (path.size() < extension.size())
        return false;
    const auto tail = path.substr(path.size() - extension.size());
    // Folds ASCII letters only, so the result does not depend on the locale; "KIT.JSON" matches,
    // and so does a file named just ".json".
    return std::equal(tail.begin(), tail.end(), extension.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

struct PresetName
{
    // The name exactly as readdir gave it, used to open the file and to build its key against
    // duplicates; text is the decoded form, for ordering and for the juce::File.
    std::string bytes;
    juce::String text;
};

// The names "*.json" matches in the folder, ignoring case as the framework's directory
// search does here, that are regular files and not links, in the order of their texts
// ignoring case (within one folder, the order of the full paths). The entry's own type
// answers without a call; only a file system that does not give it is asked.
std::vector<PresetName> presetNamesIn(DIR* folder)
{
    std::vector<PresetName> names;
    while (const auto* entry = ::readdir(folder))
    {
        const std::string_view name(entry->d_name);
        if (!hasJsonExtension(name) || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;
        struct stat status
        {
        };
        // AT_SYMLINK_NOFOLLOW makes a link report itself and not its target, so it fails S_ISREG
        // here just as an entry of link type fails the test above.
        if (entry->d_type == DT_UNKNOWN &&
            (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)))
            continue;
        // The next readdir may overwrite the entry, so both forms of the name are copied now.
        names.push_back({std::string(name), juce::String::fromUTF8(name.data(), static_cast<int>(name.size()))});
    }
    std::sort(names.begin(), names.end(),
              [](const PresetName& a, const PresetName& b)
              {
                  // "Kit.json" and "kit.json" compare equal as text; the bytes then settle their
                  // order, which would otherwise depend on the order readdir returned them in.
                  const auto order = a.text.compareIgnoreCase(b.text);
                  return order != 0 ? order < 0 : a.bytes < b.bytes;
              });
    return names;
}

BulkCaptureConfiguration readListed(const juce::File& file, int folder, const char* name, const std::string& prefix,
                                    PresetReadCache* cache, PresetFileReader& reader)
{
    if (cache != nullptr)
        return cache->read(file, prefix + name, folder, name, reader);
    platform::OpenedFile opened(folder, name);
    return reader.read(file, opened);
}

// The list's text through the same guarded reader as presets; a missing or
// refused file reads as nothing.
std::vector<juce::String> readProfileList(const juce::File& listFile)
{
    const auto content = platform::readRegularFile(pathOf(listFile), platform::maxDocumentBytes);
    // The encoding is checked before parsing because the paths are later taken with fromUTF8.
    if (content.problem != platform::FileReadProblem::none ||
        !juce::CharPointer_UTF8::isValidString(content.bytes.data(), static_cast<int>(content.bytes.size())))
        return {};
    rapidjson::Document document;
    if (parseJson(document, content.bytes, false).IsError() || !document.IsObject())
        return {};
    const auto* version = findJsonMember(document, "schemaVersion");
    const auto* paths = findJsonMember(document, "paths");
    // Another schema version, or none, yields no paths at all; a single entry that is not a string
    // is merely skipped below.
    if (version == nullptr || !version->IsInt() || version->GetInt() != 1 || paths == nullptr || !paths->IsArray())
        return {};
    std::vector<juce::String> texts;
    for (const auto& entry : paths->GetArray())
        if (entry.IsString())
            texts.push_back(juce::String::fromUTF8(entry.GetString(), static_cast<int>(entry.GetStringLength())));
    return texts;
}
} // namespace

fs::path weaklyCanonicalPath(const juce::File& file)
{
    // Resolves the part of the path that exists and normalises the rest as text, so a file not yet
    // created can be compared too. It throws when the file system refuses, which the listing
    // functions catch.
    return fs::weakly_canonical(pathOf(file));
}

bool isInsideDirectory(const fs::path& path, const fs::path& directory)
{
    // Compares whole path elements: "/kits/factory2" is not inside "/kits/factory", though its
    // text begins the same. A directory counts as inside itself. Pass canonical paths, or a link
    // can give the wrong answer.
    auto element = path.begin();
    for (const auto& part : directory)
    {
        if (element == path.end() || *element != part)
            return false;
        ++element;
    }
    return true;
}

bool isRegularFileNotLink(const juce::String& path)
{
    std::error_code error;
    // symlink_status looks at the entry itself, so a link to a regular file gives false; so does a
    // missing file, without throwing.
    const auto status = fs::symlink_status(fs::path(path.toStdString()), error);
    return !error && fs::is_regular_file(status);
}

bool presetListOrder(const BulkCapturePreset& first, const BulkCapturePreset& second)
{
    const auto names = first.configuration.name.compareIgnoreCase(second.configuration.name);
    if (names != 0)
        return names < 0;
    // Among presets of the same name the factory one comes first, and the path settles what is
    // left.
    if (first.isFactory != second.isFactory)
        return first.isFactory;
    return first.file.getFullPathName().compareIgnoreCase(second.file.getFullPathName()) < 0;
}

void BulkCapturePresetStore::loadPresetsFrom(const juce::File& directory, bool isFactory, ListedPresetFiles& listed,
                                             std::vector<BulkCapturePreset>& presets, PresetReadCache* cache) const
{
    if (directory.getFullPathName().isEmpty() || !directory.isDirectory())
        return;
    fs::path canonicalDirectory;
    try
    {
        canonicalDirectory = weaklyCanonicalPath(directory);
    }
    catch (const std::exception&)
    {
        return;
    }
    const auto folderText = pathOf(directory).native();
    // The handle must stay open for the whole loop: the descriptor from dirfd belongs to it, and
    // the files are opened by name through that descriptor.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(folderText.c_str()), ::closedir);
    if (folder == nullptr)
        return;
    const auto names = presetNamesIn(folder.get());
    // Every name is a regular file and no link directly in the folder: its canonical path
    // is the folder's, resolved once, and its name. A file is opened by name in the open
    // folder, and that one open also gives the read cache its stamp; one the cache holds
    // is first looked at without opening it.
    const auto prefix = folderText.ends_with('/') ? folderText : folderText + '/';
    const auto filePrefix = directory.getFullPathName().trimCharactersAtEnd("/") + "/";
    auto canonicalPrefix = canonicalDirectory.native();
    // A root path already ends with a slash; a second one would give a key unlike the one
    // listPresets builds for the same file from the remembered list.
    if (!canonicalPrefix.ends_with('/'))
        canonicalPrefix += '/';
    presets.reserve(presets.size() + names.size());
    PresetFileReader reader;
    for (const auto& name : names)
    {
        try
        {
            // The key goes in before the file is read, so a file that fails to parse is not tried
            // again when a later directory or the remembered list reaches it.
            if (!listed.insert(canonicalPrefix + name.bytes).second)
                continue;
            const auto file = juce::File::createFileWithoutCheckingPath(filePrefix + name.text);
            auto configuration = readListed(file, ::dirfd(folder.get()), name.bytes.c_str(), prefix, cache, reader);
            presets.push_back({file, std::move(configuration), isFactory});
        }
        catch (const std::exception&)
        {
            // An unreadable or invalid file is simply not listed.
        }
    }
}

std::vector<BulkCapturePreset> BulkCapturePresetStore::listPresets() const
{
    ListedPresetFiles listed;
    std::vector<BulkCapturePreset> presets;
    // Factory directories go first, so a file reached from both kinds of directory is listed as a
    // factory preset.
    for (const auto& directory : factoryDirectories)
        loadPresetsFrom(directory, true, listed, presets);
    loadPresetsFrom(userDirectory, false, listed, presets);
    std::sort(presets.begin(), presets.end(), presetListOrder);
    bool added = false;
    for (const auto& file : rememberedProfiles())
    {
        try
        {
            // Uses the same form of key as the folder scans, so a remembered path that leads to a
            // listed file through a link is skipped. A remembered file that can no longer be read
            // throws in readPreset and drops out of this listing only; the stored list is not
            // changed.
            if (!listed.insert(weaklyCanonicalPath(file).native()).second)
                continue;
            presets.push_back({file, readPreset(file), false});
            added = true;
        }
        catch (const std::exception&)
        {
        }
    }
    if (added)
        std::sort(presets.begin(), presets.end(), presetListOrder);
    return presets;
}

std::vector<juce::File> BulkCapturePresetStore::rememberedProfiles() const
{
    std::vector<juce::File> files;
    std::set<fs::path> seen;
    fs::path userCanonical;
    try
    {
        // Without a canonical user directory the parent comparison below has nothing to compare
        // with, so no profile is returned.
        userCanonical = weaklyCanonicalPath(userDirectory);
    }
    catch (const std::exception&)
    {
        return files;
    }
    for (const auto& text : readProfileList(userDirectory.getChildFile(".external-profiles")))
    {
        // juce::File needs an absolute path, and it expands a leading "~" to a home directory;
        // relative text is passed over.
        if (!text.startsWith("/") && !text.startsWith("~"))
            continue;
        try
        {
            const juce::File file(text);
            const auto canonical = weaklyCanonicalPath(file);
            // Leaves out files directly in the user directory, which the folder scan covers,
            // factory files and repeats. A file in a subfolder of the user directory is kept,
            // since the scan does not descend.
            if (canonical.parent_path() == userCanonical || isInFactoryDirectory(file) ||
                !seen.insert(canonical).second)
                continue;
            files.push_back(file);
        }
        catch (const std::exception&)
        {
        }
    }
    return files;
}

bool BulkCapturePresetStore::isInFactoryDirectory(const juce::File& file) const
{
    if (file.getFullPathName().isEmpty())
        return false;
    const auto canonical = weaklyCanonicalPath(file);
    return std::any_of(factoryDirectories.begin(), factoryDirectories.end(),
                       [&](const juce::File& directory)
                       { return isInsideDirectory(canonical, weaklyCanonicalPath(directory)); });
}

bool BulkCapturePresetStore::isUserPreset(const juce::File& file) const
{
    // Only a direct child of the user directory qualifies. This text comparison ignores case and
    // does not resolve links in the folders, so the canonical parents must agree as well.
    if (!file.getParentDirectory().getFullPathName().equalsIgnoreCase(userDirectory.getFullPathName()) ||
        !file.hasFileExtension("json") || !isRegularFileNotLink(file.getFullPathName()))
        return false;
    try
    {
        return weaklyCanonicalPath(file).parent_path() == weaklyCanonicalPath(userDirectory) &&
               !isInFactoryDirectory(file);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void BulkCapturePresetStore::checkCanRememberProfile(const juce::File& listFile) const
{
    const auto notRegular = "Could not remember the capture profile: the profile list is not a regular file";
    std::error_code error;
    const auto status = fs::symlink_status(pathOf(listFile), error);
    // exists() follows links, so a link with a missing target would pass the next test as an
    // absent file; looking at the entry itself refuses it first. A list that does not exist yet is
    // accepted.
    if (!error && fs::is_symlink(status))
        throw std::runtime_error(notRegular);
    if (listFile.exists() && !isRegularFileNotLink(listFile.getFullPathName()))
        throw std::runtime_error(notRegular);
    if (isInFactoryDirectory(listFile))
        throw std::runtime_error("Could not remember the capture profile in a factory directory");
}

bool BulkCapturePresetStore::checkSaveDestination(const fs::path& destination, bool replacementApproved) const
{
    std::error_code error;
    const auto status = fs::symlink_status(destination, error);
    // A missing destination can be reported through the error code; these two codes mean that
    // nothing is there, while others, such as denied access, stop the save.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw std::runtime_error("Could not inspect the bulk capture preset destination: " + error.message());
    const auto exists = !error && status.type() != fs::file_type::not_found;
    if (exists && !fs::is_regular_file(status))
        throw std::invalid_argument("The bulk capture preset destination must be a regular file, not a link or folder");
    if (exists && !replacementApproved)
        throw std::invalid_argument(
            "The bulk capture preset already exists; approve replacement or choose another filename");
    // Approval to replace does not lift this rule. The destination is compared as passed, so the
    // caller must have made it canonical.
    for (const auto& directory : factoryDirectories)
        if (isInsideDirectory(destination, weaklyCanonicalPath(directory)))
            throw std::invalid_argument("Cannot save bulk capture presets into a factory directory");
    // Tells the caller whether saving will replace an existing file.
    return exists;
}

void BulkCapturePresetStore::deleteUserPreset(const juce::File& file) const
{
    // The check runs again at the moment of deletion; a file already gone fails it too and ends as
    // invalid_argument, not as runtime_error.
    if (!isUserPreset(file))
        throw std::invalid_argument("Only a user bulk capture preset may be deleted");
    if (!file.deleteFile())
        throw std::runtime_error("Could not delete the user bulk capture preset");
}
} // namespace kovani::pluginhost
