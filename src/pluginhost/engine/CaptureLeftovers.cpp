#include "pluginhost/engine/CaptureLeftovers.h"

#include "common/Json.h"
#include "kitdocument/KitEdits.h"
#include "log/Log.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FileRead.h"
#include "platform/FolderListing.h"
#include "platform/WorkNames.h"

#include <rapidjson/document.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <cerrno>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kovani::pluginhost
{
namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kitExtension = ".k-studio-kit";
constexpr std::string_view soundExtension = ".k-studio";

// Resolves paths as the system resolves them when a loader opens them, following links
// and ".." on the way: the real path of the longest part that exists, the rest appended
// as spelled. The identities of the folders on the way, up to the root, are collected.
// Each folder is resolved once.
class ReferenceResolver
{
public:
    explicit ReferenceResolver(std::set<std::pair<dev_t, ino_t>>& into) : folders(into) {}

    // A path a loader would open; it is taken as spelled, and with its "." and ".."
    // folded away as the framework's file class does.
    void add(const fs::path& spelled)
    {
        addResolved(spelled);
        if (const auto folded = spelled.lexically_normal(); folded != spelled)
            addResolved(folded);
    }

private:
    void addResolved(const fs::path& path)
    {
        const auto leaf = path.filename();
        fs::path real;
        if (leaf.empty() || leaf == "." || leaf == "..")
            real = realPrefix(path);
        else
        {
            real = realFolder(path.parent_path()) / leaf;
            struct stat facts
            {
            };
            if (::lstat(real.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode))
                real = realPrefix(real);
        }
        for (auto folder = real; walked.insert(folder.native()).second; folder = folder.parent_path())
        {
            struct stat facts
            {
            };
            if (::stat(folder.c_str(), &facts) == 0)
                folders.emplace(facts.st_dev, facts.st_ino);
            if (folder == folder.parent_path())
                break;
        }
    }

    const fs::path& realFolder(const fs::path& folder)
    {
        const auto found = realFolders.find(folder.native());
        if (found != realFolders.end())
            return found->second;
        return realFolders.emplace(folder.native(), realPrefix(folder)).first->second;
    }

    // A part the system cannot resolve (missing, not a folder, a loop of links, not
    // searchable) opens nothing below it: the rest stays as spelled.
    static fs::path realPrefix(const fs::path& path)
    {
        fs::path rest;
        for (auto prefix = path;; prefix = prefix.parent_path())
        {
            if (char* real = ::realpath(prefix.c_str(), nullptr))
            {
                fs::path resolved(real);
                std::free(real);
                return rest.empty() ? resolved : resolved / rest;
            }
            if (prefix == prefix.parent_path() || prefix.empty())
                return path;
            rest = rest.empty() ? prefix.filename() : prefix.filename() / rest;
        }
    }

    std::set<std::pair<dev_t, ino_t>>& folders;
    std::map<std::string, fs::path> realFolders;
    std::set<std::string> walked;
};

// What the kit and sound project files that a clean-up reads reference, as their loaders
// spell it out: every text value is taken for a path, since either format may name a
// file anywhere. A folder is referenced when a referenced file lies in it however the
// file is spelled ("~/...", through a link, by the real path of a linked folder): the
// folders are told by their identity, resolved only once a folder is asked about.
struct FolderReferences
{
    std::vector<fs::path> paths;
    // The sound project files the kits among them name, under whatever name: the kit
    // loader opens any file an articulation's "soundPath" (an older sound's "path") names.
    std::vector<fs::path> sounds;
    bool unreadable = false;

    bool name(const struct stat& candidate)
    {
        if (resolved < paths.size())
        {
            ReferenceResolver resolver(folders);
            for (; resolved < paths.size(); ++resolved)
                resolver.add(paths[resolved]);
        }
        return folders.contains({candidate.st_dev, candidate.st_ino});
    }

private:
    std::set<std::pair<dev_t, ino_t>> folders;
    std::size_t resolved = 0;
};

void collectTexts(const rapidjson::Value& value, std::vector<std::string>& into,
                  std::vector<std::string>* soundsInto = nullptr)
{
    if (value.IsString() && value.GetStringLength() != 0)
        into.emplace_back(value.GetString(), value.GetStringLength());
    else if (value.IsArray())
        for (const auto& element : value.GetArray())
            collectTexts(element, into, soundsInto);
    else if (value.IsObject())
        for (const auto& member : value.GetObject())
        {
            const std::string_view key(member.name.GetString(), member.name.GetStringLength());
            if (soundsInto != nullptr && (key == "soundPath" || key == "path") && member.value.IsString() &&
                member.value.GetStringLength() != 0)
                soundsInto->emplace_back(member.value.GetString(), member.value.GetStringLength());
            collectTexts(member.value, into, soundsInto);
        }
}

bool isDocumentName(std::string_view name)
{
    return name.ends_with(kitExtension) || name.ends_with(soundExtension);
}

// The references of one kit or sound project file, resolved as its loader resolves
// them: a kit's by the kit's rule for the paths it names ("~/..." in the home folder),
// a sound's relative to the sound's folder.
void addReferencesOf(const fs::path& file, FolderReferences& references)
{
    const auto content = platform::readRegularFile(file, platform::maxDocumentBytes);
    rapidjson::Document document;
    if (content.problem != platform::FileReadProblem::none || parseJson(document, content.bytes).IsError())
    {
        // A kit or sound that cannot be read may reference anything: keep it all.
        references.unreadable = true;
        return;
    }
    std::error_code error;
    const auto absoluteFile = fs::absolute(file, error);
    std::vector<std::string> texts;
    std::vector<std::string> sounds;
    const bool kit = file.filename().native().ends_with(kitExtension);
    collectTexts(document, texts, kit ? &sounds : nullptr);
    for (const auto& text : texts)
        references.paths.push_back(kit ? kitdocument::resolveKitFilePath(fs::path(text), absoluteFile)
                                       : absoluteFile.parent_path() / fs::path(text));
    for (const auto& sound : sounds)
        references.sounds.push_back(kitdocument::resolveKitFilePath(fs::path(sound), absoluteFile));
}

// The sound project files a kit names, wherever they lie: a sound may use takes in a
// folder beside its own ("../Pad 2/capture/..."), as the sound writer stores takes it was
// given from there. Read on the first marked entry of a whole clean-up, and only then: a
// kit without leftovers reads none of them.
class NamedSoundReferences
{
public:
    explicit NamedSoundReferences(std::vector<fs::path> soundFiles) : unread(std::move(soundFiles)) {}

    FolderReferences& references()
    {
        for (const auto& file : std::exchange(unread, {}))
        {
            // A sound that is not there now may be on a drive that is away: like one that
            // cannot be read, it may use anything.
            const bool wasUnreadable = read.unreadable;
            read.unreadable = false;
            addReferencesOf(asTheLoaderFindsIt(file), read);
            if (read.unreadable && !wasUnreadable)
                firstUnreadable = file;
            read.unreadable = read.unreadable || wasUnreadable;
        }
        return read;
    }

    // The first named sound that could not be read, once references() has read them.
    const fs::path& unreadableSound() const { return firstUnreadable; }

private:
    // As spelled, or with its ".." folded away as the framework's file class does when
    // the system finds nothing there.
    static fs::path asTheLoaderFindsIt(const fs::path& file)
    {
        struct stat facts
        {
        };
        if (::stat(file.c_str(), &facts) == 0)
            return file;
        const auto folded = file.lexically_normal();
        return ::stat(folded.c_str(), &facts) == 0 ? folded : file;
    }

    std::vector<fs::path> unread;
    FolderReferences read;
    fs::path firstUnreadable;
};

void addReferencesIn(const fs::path& folder, FolderReferences& references)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (isDocumentName(it->path().filename().native()))
            addReferencesOf(it->path(), references);
    if (error)
        references.unreadable = true;
}

// The temporary an earlier version wrote the marker through: "." + marker + "_temp" +
// digits + marker.
bool isMarkerTemporaryName(std::string_view name)
{
    const std::string_view marker = unfinishedCaptureMarkerName;
    return name.size() > 1 + 2 * marker.size() && name.front() == '.' && name.substr(1).starts_with(marker) &&
           name.substr(1 + marker.size()).starts_with("_temp") && name.ends_with(marker);
}

// The marker was written first, so a folder killed while writing it holds nothing but
// the temporary: a folder with more in it is not looked through (a sound's folder may
// hold thousands of takes).
bool holdsOnlyMarkerTemporary(int folder)
{
    int entries = 0;
    bool temporary = false;
    const int error = platform::listOpenFolder(folder,
                                               [&](std::string_view name, unsigned char)
                                               {
                                                   temporary = ++entries == 1 && isMarkerTemporaryName(name);
                                                   return temporary;
                                               });
    return error == 0 && entries == 1 && temporary;
}

// The names a capture's folder has on its way: its reservation's, and the removal's
// when it is removed. Nothing of such a name goes on its name alone: it goes when it
// holds the marker it was made with (kept until it is empty), or when it is empty (a
// kill between its making and its marking, or between the marker's removal and its own).
bool isNamedLeftover(std::string_view name)
{
    return platform::isCaptureReservationName(name) || platform::isRemovalWorkName(name);
}

std::string_view namedLeftoverReason(std::string_view name)
{
    return platform::isCaptureReservationName(name) ? "a capture folder that ended before it got its name"
                                                    : "a folder whose removal ended before it finished";
}

// An empty folder of such a name may be one the user made there: it goes to the Trash.
platform::StaleEntryVerdict trashIfEmpty(const platform::OpenStaleEntry& entry)
{
    bool empty = true;
    const int error = platform::listOpenFolder(entry.fd,
                                               [&](std::string_view, unsigned char)
                                               {
                                                   empty = false;
                                                   return false;
                                               });
    return error == 0 && empty ? platform::StaleEntryVerdict::moveToTrash : platform::StaleEntryVerdict::keep;
}

// The decision on the capture entries of one folder, while each entry's lock is held:
// no owner can hand it over meanwhile. Only what a capture marked as its own goes, a
// sweep's working folder too: a folder of that name may be the user's. A marked one
// that a kit or sound references was taken over by it before its owner could say so:
// its marker goes instead. The references are read once, on the first marked entry.
class CaptureCheck
{
public:
    // Starts from the references already read; those of the documents and the folders
    // still to read are read on the first marked entry.
    CaptureCheck(FolderReferences known, std::vector<fs::path> documentsToRead,
                 std::vector<fs::path> foldersToRead = {}, NamedSoundReferences* soundsTheKitNames = nullptr)
        : references(std::move(known)), unreadDocuments(std::move(documentsToRead)),
          unreadFolders(std::move(foldersToRead)), namedSounds(soundsTheKitNames)
    {
    }

    platform::StaleEntryVerdict operator()(const platform::OpenStaleEntry& entry)
    {
        using platform::StaleEntryVerdict;
        if (!isUnfinishedCaptureAt(entry.fd))
            return StaleEntryVerdict::keep;
        for (const auto& document : std::exchange(unreadDocuments, {}))
            addReferencesOf(document, references);
        for (const auto& folder : std::exchange(unreadFolders, {}))
            addReferencesIn(folder, references);
        struct stat facts
        {
        };
        if (::fstat(entry.fd, &facts) != 0 || !S_ISDIR(facts.st_mode))
            return StaleEntryVerdict::keep;
        if (references.name(facts))
        {
            takeOver(entry, "a kit or sound references it");
            return StaleEntryVerdict::keep;
        }
        // A kit or sound that cannot be read may reference anything.
        if (references.unreadable)
            return StaleEntryVerdict::keep;
        // A sound the clean-up did not read may use it: it goes to the Trash, where the
        // user can put it back, never unlinked on a marker.
        if (namedSounds == nullptr)
            return StaleEntryVerdict::moveToTrash;
        auto& used = namedSounds->references();
        if (used.name(facts))
        {
            takeOver(entry, "a sound the kit names uses what it holds");
            return StaleEntryVerdict::keep;
        }
        if (!used.unreadable)
            return StaleEntryVerdict::moveToTrash;
        logLine(LogLevel::info,
                "Kept {}, a capture that ended before it was taken over: {} cannot be read (or is not there now) "
                "and may use it.",
                loggedPath(entry.path), loggedPath(namedSounds->unreadableSound()));
        return StaleEntryVerdict::keep;
    }

private:
    static void takeOver(const platform::OpenStaleEntry& entry, std::string_view why)
    {
        if (::unlinkat(entry.fd, unfinishedCaptureMarkerName, 0) == 0 || errno == ENOENT)
            logLine(LogLevel::info, "Kept {} and took its unfinished-capture marker off: {}.", loggedPath(entry.path),
                    why);
        else
            logLine(LogLevel::warn, "Could not take the unfinished-capture marker off {}, which stays: {}.",
                    loggedPath(entry.path), why);
    }

    FolderReferences references;
    std::vector<fs::path> unreadDocuments;
    std::vector<fs::path> unreadFolders;
    NamedSoundReferences* namedSounds;
};

constexpr std::string_view captureReason =
    "a capture that ended before its sound or its kit took it over, which nothing references";

// Removes what killed captures left under these names in the folder open as folder,
// whose path is folderPath: named leftovers whenever nobody holds them, the rest as the
// check says, their marker last.
void removeStaleCaptureEntries(int folder, const fs::path& folderPath, const std::vector<std::string>& names,
                               CaptureCheck check, const std::function<bool()>& keepGoing)
{
    platform::RemovalOptions markedLast;
    markedLast.lastName = unfinishedCaptureMarkerName;
    for (const auto& name : names)
    {
        if (keepGoing && !keepGoing())
            return;
        if (isNamedLeftover(name))
            platform::removeStaleWorkEntryAt(
                folder, folderPath, name, platform::WorkEntryKind::folder,
                [&](const platform::OpenStaleEntry& entry)
                { return isUnfinishedCaptureAt(entry.fd) ? check(entry) : trashIfEmpty(entry); },
                namedLeftoverReason(name), markedLast);
        else
            platform::removeStaleWorkEntryAt(folder, folderPath, name, platform::WorkEntryKind::folder, std::ref(check),
                                             captureReason, markedLast);
    }
}
} // namespace

void markCaptureUnfinished(const juce::File& folder)
{
    const auto marker = fs::path(folder.getChildFile(unfinishedCaptureMarkerName).getFullPathName().toStdString());
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        if (errno == EEXIST && isUnfinishedCapture(marker.parent_path()))
            return;
        throw std::runtime_error(("Could not mark the capture folder: " + folder.getFullPathName()).toStdString());
    }
    constexpr std::string_view text = "A capture that is not yet part of a sound or a kit.\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error(("Could not mark the capture folder: " + folder.getFullPathName()).toStdString());
}

juce::File createCaptureReservation(const juce::File& parent, platform::WorkEntryLock& lock)
{
    const auto reservation =
        fs::path(parent.getFullPathName().toStdString()) / platform::randomHexName(".kovani-capture-new-", 32);
    platform::createLockedFolder(reservation, lock);
    const juce::File folder(juce::String(reservation.string()));
    try
    {
        markCaptureUnfinished(folder);
    }
    catch (...)
    {
        removeOwnCaptureFolder(reservation, lock);
        throw;
    }
    return folder;
}

void removeOwnCaptureFolder(const fs::path& folder, platform::WorkEntryLock& lock)
{
    platform::RemovalOptions markedLast;
    markedLast.lastName = unfinishedCaptureMarkerName;
    try
    {
        if (!lock.isHeld())
        {
            platform::removeEntryOrLog(folder, markedLast);
            return;
        }
        platform::logRemovalFailure(folder, lock.remove(folder, markedLast));
    }
    catch (...)
    {
        // What stays is marked, for the next clean-up.
    }
}

void markCaptureHandedOver(const juce::File& folder)
{
    folder.getChildFile(unfinishedCaptureMarkerName).deleteFile();
}

bool isUnfinishedCapture(const fs::path& folder)
{
    const platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && isUnfinishedCaptureAt(fd.get());
}

bool isUnfinishedCaptureAt(int folder)
{
    struct stat marker
    {
    };
    if (::fstatat(folder, unfinishedCaptureMarkerName, &marker, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISREG(marker.st_mode);
    return holdsOnlyMarkerTemporary(folder);
}

void removeStaleCaptureWork(const fs::path& folder, const std::function<bool(std::string_view)>& isCaptureFolderName,
                            const std::vector<fs::path>& referencingFolders, const std::function<bool()>& keepGoing)
{
    try
    {
        const platform::FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (opened.get() < 0)
            return;
        // Named leftovers first: a capture killed while moving its reservation to its
        // name is told apart from a finished one by the name it still has.
        std::vector<std::string> reservations;
        std::vector<std::string> captures;
        const int error =
            platform::listOpenFolder(opened.get(),
                                     [&](std::string_view name, unsigned char type)
                                     {
                                         if (type != DT_DIR && type != DT_UNKNOWN)
                                             return true;
                                         if (isNamedLeftover(name))
                                             reservations.emplace_back(name);
                                         else if (platform::isCaptureWorkName(name) || isCaptureFolderName(name))
                                             captures.emplace_back(name);
                                         return true;
                                     });
        if (error != 0)
            return;
        reservations.insert(reservations.end(), captures.begin(), captures.end());
        auto toRead = referencingFolders;
        toRead.insert(toRead.begin(), folder);
        removeStaleCaptureEntries(opened.get(), folder, reservations, CaptureCheck({}, {}, std::move(toRead)),
                                  keepGoing);
    }
    catch (...)
    {
        // A folder that cannot be listed keeps everything.
    }
}

namespace
{
// An open folder of the kit, and the mount it is on.
class KitFolderHandle
{
public:
    explicit KitFolderHandle(int descriptor) : fd(descriptor)
    {
        if (fd.get() >= 0 && (!platform::mountPlaceOf(fd.get(), "", place) || !S_ISDIR(place.type)))
            ::close(fd.release());
    }

    bool isOpen() const { return fd.get() >= 0; }
    int get() const { return fd.get(); }

    // Whether the entry is a folder on the same mount, reached without a link. Only the
    // entry itself is looked at, from what the system already knows: nothing is mounted
    // and no network server is asked, so a share that does not answer never holds the
    // clean-up.
    bool holdsPlainFolder(const char* name) const
    {
        platform::MountPlace entry;
        return platform::mountPlaceOf(fd.get(), name, entry) && S_ISDIR(entry.type) &&
               platform::onSameMount(place, entry);
    }

    // The folder below this one, opened without following a link or leaving the mount.
    int openBelow(const std::string& name) const
    {
        if (!holdsPlainFolder(name.c_str()))
            return -1;
        return ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    bool sameMount(const KitFolderHandle& other) const { return platform::onSameMount(other.place, place); }

    // What a listing of this folder, the one at path, shows: the folders a capture may
    // have left, those of the capture work and reservation names, and of any other name
    // only one that carries the marker, looked up by its path (a folder without it is not
    // opened, let alone listed); and the kit and sound project files. A kit kept among
    // many other folders costs one lookup for each of them: what the listing says is no
    // folder costs nothing, and a folder is checked further only once it holds a marker.
    struct Contents
    {
        std::vector<std::string> captures;
        std::vector<fs::path> documents;
        // The other folders, plain ones on the same file system, when asked for.
        std::vector<std::string> folders;
        // False when the listing failed on the way: a document may be missing.
        bool complete = true;
    };

    Contents list(const fs::path& path, bool withFolders = false) const
    {
        Contents contents;
        bool oneStepLookup = true;
        const int error = platform::listOpenFolder(
            fd.get(),
            [&](std::string_view name, unsigned char type)
            {
                const std::string entry(name);
                if (isDocumentName(name))
                    contents.documents.push_back(path / entry);
                else if (type != DT_DIR && type != DT_UNKNOWN)
                    return true;
                else if (isNamedLeftover(name) || platform::isCaptureWorkName(name))
                {
                    if (holdsPlainFolder(entry.c_str()))
                        contents.captures.push_back(entry);
                }
                // Another command's work entries are no capture's.
                else if (platform::isWorkEntryName(name))
                    return true;
                else if (holdsMarker(entry.c_str(), oneStepLookup) && holdsPlainFolder(entry.c_str()))
                    contents.captures.push_back(entry);
                else if (withFolders && holdsPlainFolder(entry.c_str()))
                    contents.folders.push_back(entry);
                return true;
            });
        contents.complete = error == 0;
        // A capture killed while moving its reservation to its name is told apart by the
        // name it still has: named leftovers first.
        std::stable_partition(contents.captures.begin(), contents.captures.end(),
                              [](const std::string& name) { return isNamedLeftover(name); });
        return contents;
    }

private:
    // Whether the entry, a folder or of a type the listing did not say, holds a marker
    // file. One lookup that the system refuses before it would pass a link or a mount
    // point: a share mounted beside the kit is never asked. Where the system lacks that
    // lookup (oneStep turns false), the entry is checked first and then looked into.
    bool holdsMarker(const char* name, bool& oneStep) const
    {
        const auto marker = std::string(name) + "/" + unfinishedCaptureMarkerName;
        if (oneStep)
        {
            open_how how{};
            how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
            const int found = static_cast<int>(::syscall(SYS_openat2, fd.get(), marker.c_str(), &how, sizeof how));
            if (found >= 0)
            {
                struct stat facts
                {
                };
                const bool file = ::fstat(found, &facts) == 0 && S_ISREG(facts.st_mode);
                ::close(found);
                return file;
            }
            // An older kernel, or a sandbox that forbids the call.
            if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)
                return false;
            oneStep = false;
        }
        struct stat facts
        {
        };
        return holdsPlainFolder(name) && ::fstatat(fd.get(), marker.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(facts.st_mode);
    }

    platform::FileDescriptor fd;
    platform::MountPlace place;
};

// The folders inside the kit folder, relative to it, that hold the sound projects the
// kit and sound files there name, by the path the kit was opened through or its real
// path; a sound elsewhere is cleaned where it is opened.
std::set<fs::path> namedSoundFolders(const std::vector<fs::path>& kitFolders, const FolderReferences& references)
{
    std::set<fs::path> folders;
    for (const auto& path : references.sounds)
    {
        for (const auto& kitFolder : kitFolders)
        {
            const auto relative = path.parent_path().lexically_normal().lexically_relative(kitFolder);
            if (!relative.empty() && relative != "." && *relative.begin() != "..")
                folders.insert(relative);
        }
    }
    return folders;
}

// The clean-up of a kit folder, and of the folders below it that it reaches.
class KitFolderCleanUp
{
public:
    KitFolderCleanUp(const fs::path& kitFolder, const std::function<bool()>& keepGoing)
        : folder(kitFolder), kit(::open(kitFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), keepGoing(keepGoing)
    {
    }

    // The kit folder itself, where the kit capture makes its sound folders; depth says how
    // many levels of the folders below are cleaned whatever the kit names.
    void run(int depth)
    {
        if (!kit.isOpen())
            return;
        auto contents = kit.list(folder, depth > 0);
        kitReferences.unreadable = !contents.complete;
        for (const auto& document : contents.documents)
            addReferencesOf(document, kitReferences);
        namedSounds.emplace(namedSoundFiles(contents.documents));
        removeStaleCaptureEntries(kit.get(), folder, contents.captures,
                                  CaptureCheck(kitReferences, {}, {}, &*namedSounds), keepGoing);
        if (depth > 0)
            cleanBelow(kit, {}, contents.folders, {}, depth);
        std::vector<fs::path> kitFolders{folder};
        if (char* real = ::realpath(folder.c_str(), nullptr))
        {
            kitFolders.emplace_back(real);
            std::free(real);
        }
        for (const auto& sound : namedSoundFolders(kitFolders, kitReferences))
        {
            if (stopped())
                return;
            if (cleaned.contains(sound))
                continue;
            // Step by step from the kit folder: a link or another file system on the way ends it.
            std::optional<KitFolderHandle> step;
            for (const auto& part : sound)
            {
                step.emplace((step ? *step : kit).openBelow(part.native()));
                if (!step->isOpen() || !step->sameMount(kit))
                    break;
            }
            if (step && step->isOpen() && step->sameMount(kit))
                clean(*step, sound, step->list(folder / sound), {});
        }
    }

private:
    bool stopped() const { return keepGoing && !keepGoing(); }

    // The sound files the kit and sound files in the kit folder name, those already read
    // among these documents left out.
    std::vector<fs::path> namedSoundFiles(const std::vector<fs::path>& documents) const
    {
        std::set<fs::path> read;
        for (const auto& document : documents)
            read.insert(document.lexically_normal());
        std::set<fs::path> named;
        for (const auto& path : kitReferences.sounds)
            if (!read.contains(path.lexically_normal()))
                named.insert(path);
        return {named.begin(), named.end()};
    }

    // The captures in the folder, checked against the kit's references, the folder's own
    // documents and those of the folders between.
    void clean(const KitFolderHandle& at, const fs::path& relative, KitFolderHandle::Contents contents,
               std::vector<fs::path> documentsOnTheWay)
    {
        cleaned.insert(relative);
        if (contents.captures.empty())
            return;
        auto references = kitReferences;
        references.unreadable = references.unreadable || !contents.complete;
        documentsOnTheWay.insert(documentsOnTheWay.end(), contents.documents.begin(), contents.documents.end());
        removeStaleCaptureEntries(at.get(), folder / relative, contents.captures,
                                  CaptureCheck(std::move(references), std::move(documentsOnTheWay), {}, &*namedSounds),
                                  keepGoing);
    }

    void cleanBelow(const KitFolderHandle& parent, const fs::path& relative, const std::vector<std::string>& names,
                    const std::vector<fs::path>& documentsOnTheWay, int depth)
    {
        for (const auto& name : names)
        {
            if (stopped())
                return;
            const KitFolderHandle child(parent.openBelow(name));
            if (!child.isOpen() || !child.sameMount(kit))
                continue;
            const auto path = relative / name;
            auto contents = child.list(folder / path, depth > 1);
            auto below = documentsOnTheWay;
            below.insert(below.end(), contents.documents.begin(), contents.documents.end());
            const auto folders = std::move(contents.folders);
            clean(child, path, std::move(contents), documentsOnTheWay);
            if (depth > 1)
                cleanBelow(child, path, folders, below, depth - 1);
        }
    }

    const fs::path& folder;
    const KitFolderHandle kit;
    const std::function<bool()>& keepGoing;
    FolderReferences kitReferences;
    std::optional<NamedSoundReferences> namedSounds;
    std::set<fs::path> cleaned;
};

void removeStaleCaptureWorkIn(const fs::path& kitFolder, int depth, const std::function<bool()>& keepGoing)
{
    try
    {
        std::error_code error;
        auto folder = fs::absolute(kitFolder, error).lexically_normal();
        if (error)
            return;
        if (folder.filename().empty())
            folder = folder.parent_path();
        KitFolderCleanUp(folder, keepGoing).run(depth);
    }
    catch (...)
    {
        // Whatever cannot be examined stays.
    }
}
} // namespace

void removeStaleCaptureWorkInKitFolder(const fs::path& kitFolder, const std::function<bool()>& keepGoing)
{
    removeStaleCaptureWorkIn(kitFolder, 0, keepGoing);
}

void removeStaleCaptureWorkInDraft(const fs::path& draftFolder, const std::function<bool()>& keepGoing)
{
    // Where the application makes sounds in a draft: its sound folders, and "sounds/<Sound>".
    removeStaleCaptureWorkIn(draftFolder, 2, keepGoing);
}
} // namespace kovani::pluginhost
