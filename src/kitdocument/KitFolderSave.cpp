#include "kitdocument/KitFolderSave.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <juce_core/juce_core.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/Files.h"
#include "kitdocument/ChunkedCopy.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/FolderHandles.h"
#include "kitdocument/FolderGuard.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/PathOrder.h"
#include "platform/ExclusivePublish.h"
#include "platform/FileDescriptor.h"
#include "platform/SaveTemporaries.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"
#include "platform/WorkNames.h"
#include "sound/UnfinishedCapture.h"

namespace fs = std::filesystem;

namespace kitdocument
{
namespace
{
constexpr std::size_t copyChunkSize = 65536;
constexpr const char* kitExtension = ".k-studio-kit";
constexpr const char* soundExtension = ".k-studio";

// A path that cannot be resolved (a link that loops, a folder that may not be
// read) stops the save with a sentence naming it.
fs::path canonicalForm(const fs::path& path)
{
    try
    {
        return fs::weakly_canonical(fs::absolute(path).lexically_normal());
    }
    catch (const fs::filesystem_error& error)
    {
        throw std::runtime_error(withSystemReason("Cannot follow the path \"" + path.string() + "\"", error.code()));
    }
}

bool isSymlink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// The extension as path::extension gives it: from the last dot of the name, but
// not for a name that begins with its only dot.
bool hasExtension(std::string_view path, std::string_view extension)
{
    const auto name = nameText(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return false;
    return name.substr(dot) == extension;
}

std::string nameOf(std::string_view path)
{
    return std::string(nameText(path));
}

void checkName(const std::string& name)
{
    const bool badShape = name.empty() || name == "." || name == ".." || name.back() == ' ' || name.back() == '.';
    bool badCharacter = false;
    for (const unsigned char c : name)
        if (c < 0x20 || std::string_view("<>:/\\|?*\"").find(static_cast<char>(c)) != std::string_view::npos)
            badCharacter = true;
    if (badShape || badCharacter)
        throw std::runtime_error("Choose a kit name without path separators or reserved filename characters.");

    std::string stem = name.substr(0, name.find('.'));
    for (auto& c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
    const bool port =
        stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
    if (device || port)
        throw std::runtime_error("Choose a kit name that is not a reserved filename.");
}

std::string linkedSoundMessage(std::string_view link)
{
    return "Cannot relocate a linked sound file inside the kit folder: " + nameOf(link) +
           ". Use the actual sound project file instead.";
}

// Files of the folder being built are written plainly: nothing is replaced, and
// a failure removes the whole folder.
void writeNewJsonFile(const fs::path& file, const rapidjson::Value& document)
{
    const auto fileName = file.filename().string();
    const auto text = serializeJson(document, fileName);
    const auto systemError = [] { return std::error_code(errno, std::generic_category()); };
    kovani::platform::FileDescriptor stream(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (stream.get() < 0 || !kovani::platform::writeAll(stream.get(), text))
        throw std::runtime_error(withSystemReason("Cannot save " + fileName, systemError()));
    if (!stream.close())
        throw std::runtime_error(withSystemReason("Cannot finish saving " + fileName, systemError()));
}

class KitFolderSave
{
public:
    KitFolderSave(const fs::path& kitFileIn, const fs::path& targetFolderIn, const std::string& nameIn,
                  const SaveProgress& progressIn, const fs::path& workRecordsIn)
        : kitFile(kitFileIn), requestedTarget(targetFolderIn), name(nameIn), progress(progressIn),
          workRecords(workRecordsIn)
    {
    }

    fs::path run()
    {
        // What saves and exports killed on the way left, wherever they were, the empty
        // folder a killed save claimed at its target included; nothing beside the target
        // is taken for a leftover by its name.
        kovani::platform::removeRecordedLeftovers(workRecords);
        checkNameAndPlace();

        const auto kitStamp = stampOf(sourceKit.native());
        kit = readJsonFile(sourceKit);
        checkUnchanged(sourceKit.native(), kitStamp);
        validate(kit);
        newKitFile = target / (name + kitExtension);
        const bool isDraft = readDraftMarker(kitFile);
        report(0.0, "Preparing kit");

        collectFiles(isDraft);
        rewriteReferences();
        checkNameClash();
        buildAndPublish(kitStamp);
        return requestedTarget / (name + kitExtension);
    }

private:
    void checkNameAndPlace()
    {
        checkName(name);
        if (isSymlink(kitFile))
            throw std::runtime_error("Open the actual kit project instead of its file symlink before saving a copy.");

        sourceKit = canonicalForm(kitFile);
        sourceFolder = sourceKit.parent_path();
        // The last element stays as written so that a link there reads as taken.
        const auto absoluteTarget = fs::absolute(requestedTarget).lexically_normal();
        target = canonicalForm(absoluteTarget.parent_path()) / absoluteTarget.filename();

        if (target.filename() != fs::path(name))
            throw std::runtime_error("The kit folder must have the same name as the kit.");
        std::error_code error;
        if (fs::exists(fs::status(target, error)) || isSymlink(target))
            throw std::runtime_error("A folder with this kit name already exists. Choose another name or location.");
        if (!fs::is_directory(fs::status(target.parent_path(), error)))
            throw std::runtime_error("The chosen parent folder does not exist.");
        if (isInsideFolder(target, sourceFolder))
            throw std::runtime_error("Save the new kit outside its current folder.");
    }

    void collectFiles(bool isDraft)
    {
        if (isDraft)
            registerDraftFiles();
        forEachKitReference(
            [this](rapidjson::Value& value, bool sound)
            {
                if (sound)
                    registerFile(resolveSound(value, sourceFolder.native()), true);
                else
                    registerResolved(resolve(value, sourceFolder.native()), false);
            });
        readSoundProjects();
    }

    void rewriteReferences()
    {
        forEachKitReference(
            [this](rapidjson::Value& value, bool sound)
            {
                const auto resolved =
                    sound ? resolveSound(value, sourceFolder.native()) : resolve(value, sourceFolder.native()).path;
                replace(value, referenceText(mapToTarget(resolved), target.native()), kit.GetAllocator());
            });
        setKitName();
        rewriteSoundProjects();
    }

    // Builds the folder under a temporary name beside the target and renames it
    // into place only when complete; the rename never replaces anything.
    void buildAndPublish(const FileStamp& kitStamp)
    {
        // Goes last, once the folder is published or removed.
        kovani::platform::WorkRecord record(workRecords);
        const auto workFolder = target.parent_path() / kovani::platform::randomHexName(".kovani-kit-save-", 32);
        kovani::platform::WorkEntryLock workLock;
        try
        {
            kovani::platform::createRecordedFolder(workFolder, workLock, record);
        }
        catch (const fs::filesystem_error& failure)
        {
            if (failure.code() == std::errc::file_exists)
                throw std::runtime_error("Cannot create the temporary kit folder.");
            throw fs::filesystem_error("Cannot create the temporary kit folder", workFolder, failure.code());
        }
        // Only what this run made: a folder another program made at that name first is theirs.
        FolderGuard temporary(workFolder, &workLock);
        copyFiles(temporary.path.native());
        writeNewJsonFile(temporary.path / (name + kitExtension), kit);
        report(1.0, "Finishing kit save");

        // The last look at every source goes by its path again: a file or folder
        // renamed over since its copy shows here.
        sourceFolders.forget();
        checkUnchanged(sourceKit.native(), kitStamp);
        for (const auto& [file, stamp] : stamps)
            checkUnchanged(file, stamp);

        record.unmark();
        if (const auto published = kovani::platform::publishFolderExclusively(temporary.path, target, workRecords))
        {
            if (published == std::errc::file_exists || published == std::errc::directory_not_empty)
                throw std::runtime_error("A folder named \"" + name + "\" appeared in " +
                                         target.parent_path().string() +
                                         " while the kit was being saved; it was left as it is. Choose another name "
                                         "or location and save again.");
            throw fs::filesystem_error("Cannot publish the kit folder", temporary.path, target, published);
        }
        temporary.keep();
    }

    static FileStamp stampFrom(const struct stat& info)
    {
        const auto sinceEpoch =
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        const std::chrono::system_clock::time_point modified(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
        return {static_cast<std::uintmax_t>(info.st_size), fs::file_time_type::clock::from_sys(modified)};
    }

    // The status of a source file, following links, as a path query would give it.
    bool statusOf(const std::string& file, struct stat& info, int flags = 0)
    {
        const auto at = sourceFolders.place(file);
        return ::fstatat(at.folder, at.name, &info, flags) == 0;
    }

    FileStamp stampOf(const std::string& file)
    {
        struct stat info
        {
        };
        if (!statusOf(file, info))
            throw fs::filesystem_error("Cannot read the size and time of a kit file", file,
                                       std::error_code(errno, std::generic_category()));
        return stampFrom(info);
    }

    // A canonical path, with the status of the file when one query gave it anyway.
    struct Resolved
    {
        std::string path;
        bool known = false;
        struct stat status
        {
        };
    };

    // Links can only sit in the last element once the folder is canonical, and
    // most files share a few folders: resolve each folder once.
    // Takes an absolute, lexically normal path, as every caller has one already.
    Resolved canonical(const std::string& absolute)
    {
        const auto fileName = nameText(absolute);
        if (fileName.empty() || fileName == "." || fileName == "..")
            return {canonicalForm(absolute).native()};
        const auto folder = parentText(absolute);
        // The files of one sound project come one after another: try its folder first.
        if (lastFolder == canonicalFolders.end() || lastFolder->first != folder)
        {
            lastFolder = canonicalFolders.find(folder);
            if (lastFolder == canonicalFolders.end())
                lastFolder =
                    canonicalFolders.emplace(std::string(folder), canonicalForm(fs::path(folder)).native()).first;
        }
        Resolved resolved{joinPath(lastFolder->second, fileName)};
        if (statusOf(resolved.path, resolved.status, AT_SYMLINK_NOFOLLOW))
        {
            if (S_ISLNK(resolved.status.st_mode))
                return {canonicalForm(resolved.path).native()};
            // Not a link: this is also what registering it would ask.
            resolved.known = true;
        }
        return resolved;
    }

    void checkUnchanged(const std::string& file, const FileStamp& stamp)
    {
        if (stampOf(file) != stamp)
            throw std::runtime_error("A kit file changed while saving: " + nameOf(file) + ". Try saving again.");
    }

    void report(double fraction, const std::string& text) const
    {
        if (progress)
            progress(fraction, text);
    }

    static std::string joined(const rapidjson::Value& value, const std::string& folder)
    {
        const std::string_view text(value.GetString(), value.GetStringLength());
        if (isPlainRelative(text))
            return joinPath(folder, text); // already normal: the folder is, and nothing here changes it
        const fs::path reference(text);
        return fs::absolute(reference.has_root_directory() ? reference : fs::path(folder) / reference)
            .lexically_normal()
            .native();
    }

    Resolved resolve(const rapidjson::Value& value, const std::string& folder)
    {
        return canonical(joined(value, folder));
    }

    // A link to a sound project is not followed: relocating it would break it.
    std::string resolveSound(const rapidjson::Value& value, const std::string& folder)
    {
        const auto path = joined(value, folder);
        const auto resolved = joinPath(canonical(std::string(parentText(path))).path, nameText(path));
        if (isSymlink(resolved) && (isInsideFolder(resolved, sourceFolder.native()) ||
                                    isInsideFolder(canonicalForm(resolved).native(), sourceFolder.native())))
            throw std::runtime_error(linkedSoundMessage(resolved));
        return resolved;
    }

    void registerResolved(const Resolved& file, bool sound)
    {
        registerFile(file.path, sound, file.known ? &file.status : nullptr);
    }

    void registerFile(const std::string& file, bool sound, const struct stat* known = nullptr)
    {
        if (!isInsideFolder(file, sourceFolder.native()) || file == sourceKit.native())
            return;
        struct stat info
        {
        };
        if (known != nullptr)
            info = *known;
        else if (!statusOf(file, info))
            return;
        if (!S_ISREG(info.st_mode))
            return;
        // Files mostly come in path order, each after the one before: the hint
        // spares a walk down the tree.
        nextStamp = std::next(stamps.try_emplace(nextStamp, file, stampFrom(info)));
        if (sound || hasExtension(file, soundExtension))
            soundSet.insert(file);
    }

    static bool holdsUnfinishedCapture(const fs::path& folder)
    {
        std::error_code error;
        return fs::is_regular_file(fs::symlink_status(folder / unfinishedCaptureMarkerName, error));
    }

    void registerDraftFiles()
    {
        const auto marker = sourceFolder / draftMarkerFileName;
        for (auto entry = fs::recursive_directory_iterator(sourceFolder); entry != fs::recursive_directory_iterator();
             ++entry)
        {
            const auto& path = entry->path();
            if (entry->is_symlink())
            {
                if (path.extension() == soundExtension)
                    throw std::runtime_error(linkedSoundMessage(path.native()));
                continue;
            }
            // Work entries of commands, finished or interrupted, are no part of the kit, nor
            // captures the kit never took over (what it references comes with its references).
            if (path == marker || kovani::platform::isWorkEntryName(path.filename().native()) ||
                (entry->is_directory() && holdsUnfinishedCapture(path)))
            {
                if (entry->is_directory())
                    entry.disable_recursion_pending();
                continue;
            }
            registerResolved(canonical(path.native()), false);
        }
    }

    template <typename Visit> void forEachKitReference(Visit&& visit)
    {
        auto reference = [&](rapidjson::Value* value, bool sound)
        {
            if (value == nullptr || !value->IsString())
                throw std::runtime_error("Kit asset references must be text.");
            if (value->GetStringLength() != 0)
                visit(*value, sound);
        };
        auto member = [](rapidjson::Value& object, const char* key) -> rapidjson::Value*
        {
            if (!object.IsObject())
                return nullptr;
            const auto found = object.FindMember(key);
            return found == object.MemberEnd() ? nullptr : &found->value;
        };

        if (auto* picture = member(kit, "picture"))
            reference(picture, false);
        if (auto* sounds = member(kit, "sounds"); sounds != nullptr && sounds->IsArray())
            for (auto& sound : sounds->GetArray())
                reference(member(sound, "path"), true);
        if (auto* instruments = member(kit, "instruments"); instruments != nullptr && instruments->IsArray())
            for (auto& instrument : instruments->GetArray())
            {
                if (auto* image = member(instrument, "imagePath"))
                    reference(image, false);
                if (auto* articulations = member(instrument, "articulations");
                    articulations != nullptr && articulations->IsArray())
                    for (auto& articulation : articulations->GetArray())
                        reference(member(articulation, "soundPath"), true);
            }
    }

    template <typename Visit> static void forEachAudioEntry(rapidjson::Value& audioFiles, Visit&& visit)
    {
        for (auto& entry : audioFiles.GetArray())
        {
            if (entry.IsString() && entry.GetStringLength() != 0)
                visit(entry);
            else if (entry.IsArray())
                for (auto& file : entry.GetArray())
                    if (file.IsString() && file.GetStringLength() != 0)
                        visit(file);
        }
    }

    void readSoundProjects()
    {
        const std::vector<std::string> sounds(soundSet.begin(), soundSet.end());
        for (const auto& sound : sounds)
        {
            auto document = readJsonFile(sound);
            checkUnchanged(sound, stamps.at(sound));
            const auto audioFiles = document.FindMember("audioFiles");
            if (audioFiles == document.MemberEnd())
                throw std::runtime_error("Missing audioFiles in " + nameOf(sound));
            classifyAudioFiles(audioFiles->value);
            const std::string soundFolder(parentText(sound));
            std::vector<std::string> resolved;
            forEachAudioEntry(audioFiles->value,
                              [&](rapidjson::Value& entry)
                              {
                                  auto file = resolve(entry, soundFolder);
                                  registerResolved(file, false);
                                  resolved.push_back(std::move(file.path));
                              });
            soundProjects.try_emplace(sound, std::move(document));
            soundAudioFiles.try_emplace(sound, std::move(resolved));
        }
    }

    void rewriteSoundProjects()
    {
        // Named references, not a structured binding: the lambda below captures them.
        for (auto& project : soundProjects)
        {
            const auto& sound = project.first;
            auto& document = project.second;
            const auto copy = mapToTarget(sound);
            const auto copyFolder = parentText(copy);
            auto next = soundAudioFiles.at(sound).begin();
            forEachAudioEntry(
                document["audioFiles"], [&](rapidjson::Value& entry)
                { replace(entry, referenceText(mapToTarget(*next++), copyFolder), document.GetAllocator()); });
        }
    }

    // The place of a path inside the source folder relative to it.
    std::string_view insidePart(std::string_view inside) const
    {
        const auto& folder = sourceFolder.native();
        if (inside.size() <= folder.size())
            return ".";
        return inside.substr(folder.size() == 1 ? 1 : folder.size() + 1);
    }

    std::string mapToTarget(const std::string& resolved) const
    {
        if (resolved == sourceKit.native())
            return newKitFile.native();
        if (isInsideFolder(resolved, sourceFolder.native()))
            return joinPath(target.native(), insidePart(resolved));
        return resolved;
    }

    static std::string referenceText(const std::string& file, std::string_view folder)
    {
        if (const auto below = pathBelow(file, folder); !below.empty())
            return std::string(below);
        const fs::path filePath(file);
        const auto relative = filePath.lexically_relative(fs::path(folder));
        if (relative.empty() || relative.has_root_directory())
            return filePath.generic_string();
        return relative.generic_string();
    }

    static void replace(rapidjson::Value& value, const std::string& text, rapidjson::Document::AllocatorType& allocator)
    {
        value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }

    void setKitName()
    {
        rapidjson::Value value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), kit.GetAllocator());
        if (const auto existing = kit.FindMember("name"); existing != kit.MemberEnd())
            existing->value = value;
        else
            kit.AddMember("name", value, kit.GetAllocator());
    }

    void checkNameClash() const
    {
        const auto kitName = juce::String::fromUTF8((name + kitExtension).c_str());
        for (const auto& [file, stamp] : stamps)
            if (const auto relative = insidePart(file);
                relative.find('/') == std::string_view::npos &&
                juce::String::fromUTF8(relative.data(), static_cast<int>(relative.size())).equalsIgnoreCase(kitName))
                throw std::runtime_error("The kit already contains a file named " + name + kitExtension +
                                         ". Choose a different kit name to preserve that file.");
    }

    // The file being copied, for the copy hooks, which are made once for all files.
    struct CurrentCopy
    {
        const FileStamp* stamp = nullptr;
        std::string name;
        std::string chunkText;
        std::uintmax_t copied = 0;
    };

    void copyFiles(const std::string& temporary)
    {
        std::uintmax_t total = 0;
        for (const auto& [file, stamp] : stamps)
            total += stamp.size;
        std::uintmax_t done = 0;
        auto fraction = [&] { return total == 0 ? 0.8 : 0.9 * static_cast<double>(done) / static_cast<double>(total); };

        CurrentCopy current;
        auto hooks = copyHooks(current,
                               [&](std::size_t bytes)
                               {
                                   done += bytes;
                                   report(fraction(), current.chunkText);
                               });
        std::vector<char> buffer(copyChunkSize);
        DestinationFolders madeFolders;
        // Each pass looks at the sources by their paths anew.
        sourceFolders.forget();
        FolderHandles copyFolders;
        // Texts that every file needs are built in place, not allocated anew for each.
        const std::string filesText = "Saving kit files";
        std::string destination;
        // The sound projects are files to copy too, in the same order.
        auto sound = soundProjects.begin();
        for (const auto& [file, stamp] : stamps)
        {
            destination.assign(temporary).append("/").append(insidePart(file));
            madeFolders.make(parentText(destination));

            while (sound != soundProjects.end() && PathLess{}(sound->first, file))
                ++sound;
            if (sound != soundProjects.end() && sound->first == file)
            {
                checkUnchanged(file, stamp);
                writeNewJsonFile(destination, sound->second);
                ++sound;
                done += stamp.size;
                checkUnchanged(file, stamp);
            }
            else
            {
                current.stamp = &stamp;
                current.name.assign(nameText(file));
                current.chunkText.assign("Saving ").append(current.name);
                current.copied = 0;
                // The size check on the open file after the copy catches a file that grew.
                hooks.knownSize = stamp.size;
                copyFile(sourceFolders.place(file), copyFolders.place(destination), current.name, buffer, hooks);
            }
            report(fraction(), filesText);
        }
    }

    // The change checks around the copy look at the open file itself, which is
    // what gets copied; a file replaced meanwhile is caught by the last pass.
    template <typename Progress> static CopyHooks copyHooks(CurrentCopy& current, Progress&& progress)
    {
        auto checkOpenFile = [&current](int fd)
        {
            struct stat info
            {
            };
            if (::fstat(fd, &info) != 0 || !(stampFrom(info) == *current.stamp))
                throw std::runtime_error("A kit file changed while saving: " + current.name + ". Try saving again.");
        };
        CopyHooks hooks;
        // Every file to copy was a plain file when it was registered; a link put in
        // its place since would copy another file under its name.
        hooks.refuseLinks = true;
        hooks.opened = checkOpenFile;
        hooks.chunk = [&current, progress](std::size_t bytes)
        {
            // A file that keeps growing (a log being written) would never end.
            current.copied += bytes;
            if (current.copied > current.stamp->size)
                throw std::runtime_error("The copied file size changed while saving: " + current.name);
            progress(bytes);
        };
        hooks.finished = [&current](int fd, std::uintmax_t bytes)
        {
            struct stat info
            {
            };
            const bool known = ::fstat(fd, &info) == 0;
            // The copy stops at the recorded size: bytes added since are what
            // reading on to the end would have found.
            if (bytes != current.stamp->size || (known && static_cast<std::uintmax_t>(info.st_size) > bytes))
                throw std::runtime_error("The copied file size changed while saving: " + current.name);
            if (!known || !(stampFrom(info) == *current.stamp))
                throw std::runtime_error("A kit file changed while saving: " + current.name + ". Try saving again.");
        };
        return hooks;
    }

    static void copyFile(FileAt source, FileAt destination, const std::string& fileName, std::vector<char>& buffer,
                         const CopyHooks& hooks)
    {
        std::error_code reason;
        const char* what = nullptr;
        switch (copyFileInChunks(source, destination, buffer, hooks, &reason))
        {
        case CopyFailure::none: return;
        case CopyFailure::cannotOpen: what = "Cannot copy "; break;
        case CopyFailure::cannotRead: what = "Cannot read "; break;
        case CopyFailure::cannotWrite: what = "Cannot write "; break;
        case CopyFailure::cannotFinish: what = "Cannot finish copying "; break;
        }
        throw std::runtime_error(withSystemReason(what + fileName, reason));
    }

    const fs::path& kitFile;
    const fs::path& requestedTarget;
    const std::string& name;
    const SaveProgress& progress;
    const fs::path& workRecords;

    fs::path sourceKit;
    fs::path sourceFolder;
    fs::path target;
    fs::path newKitFile;
    rapidjson::Document kit;
    // Paths of the working collections are kept as text: a kit can hold thousands
    // of files, and path objects split themselves into elements on every copy.
    std::set<std::string, PathLess> soundSet;
    // Every file to copy with its stamp; the copy follows this order.
    std::map<std::string, FileStamp, PathLess> stamps;
    decltype(stamps)::iterator nextStamp = stamps.end();
    std::map<std::string, rapidjson::Document, PathLess> soundProjects;
    std::map<std::string, std::vector<std::string>, PathLess> soundAudioFiles; // resolved, in walk order
    std::map<std::string, std::string, std::less<>> canonicalFolders;
    decltype(canonicalFolders)::iterator lastFolder = canonicalFolders.end();
    FolderHandles sourceFolders;
};
} // namespace

fs::path saveKitAs(const fs::path& kitFile, const fs::path& targetFolder, const std::string& name,
                   const SaveProgress& progress, const fs::path& workRecords)
{
    return KitFolderSave(kitFile, targetFolder, name, progress, workRecords).run();
}
} // namespace kitdocument
