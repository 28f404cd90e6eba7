/*
 * Recognises the draft folders Studio manages, and discards or locks them. The marker check covers
 * the folder's layout, links and marker contents; isManagedDraftFolder adds that the folder sits
 * directly under the given drafts root. A discard must pass both before the folder is claimed,
 * renamed and removed, in that order. Paths are compared as absolute, normalised text, which does
 * not resolve links, so links are tested for separately.
 */
#include "kitdocument/DraftFolder.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/StudioLocks.h"
#include "platform/LocksFolder.h"
#include "platform/WorkEntries.h"

namespace fs = std::filesystem;

namespace kitdocument
{
namespace
{
fs::path absoluteNormal(const fs::path& path)
{
    return fs::absolute(path).lexically_normal();
}

// Looks at the path itself rather than a link's target. A path that cannot be examined counts as
// no link, so callers need their own check that it exists.
bool isSymlink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}
} // namespace

fs::path draftRoot(const fs::path& applicationDataFolder)
{
    return absoluteNormal(applicationDataFolder) / "drafts";
}

bool readDraftMarker(const fs::path& kitFile)
{
    const auto file = absoluteNormal(kitFile);
    const auto folder = file.parent_path();
    if (folder.parent_path().filename() != "drafts")
        return false;
    if (kitFile.filename() != draftKitFileName)
        return false;

    const auto markerFile = folder / draftMarkerFileName;
    if (isSymlink(folder) || isSymlink(file) || isSymlink(markerFile))
        return false;
    std::error_code error;
    if (!fs::is_regular_file(fs::status(file, error)))
        return false;

    const auto marker = readJsonFile(markerFile);
    const auto format = marker.FindMember("format");
    if (format == marker.MemberEnd() || !format->value.IsInt() || format->value.GetInt() != 1)
        return false;

    // An absent or non-text member reads as empty, which no folder name or kit file name is.
    const auto id = jsonTextMember(marker, "id");
    // The id must repeat the folder's own name, so a folder copied or renamed together with its
    // marker is not taken for a draft.
    if (id != folder.filename().string() || !isLowerCaseDashedUuidText(id))
        return false;

    return jsonTextMember(marker, "kitFile") == draftKitFileName;
}

bool isManagedDraftFolder(const fs::path& kitFile, const fs::path& applicationDataFolder)
{
    // Any exception, such as one from reading the marker, becomes false, so a folder that cannot
    // be checked is not discarded.
    try
    {
        const auto root = draftRoot(applicationDataFolder);
        if (isSymlink(root))
            return false;
        const auto file = absoluteNormal(kitFile);
        // With the data folder /data, only a kit file exactly one folder below /data/drafts
        // passes.
        if (file.parent_path().parent_path() != root)
            return false;
        return readDraftMarker(file);
    }
    catch (...)
    {
        return false;
    }
}

void discardDraftFolder(const fs::path& kitFile, const fs::path& applicationDataFolder)
{
    if (!isManagedDraftFolder(kitFile, applicationDataFolder))
        throw std::runtime_error("Only Studio's managed draft folders can be discarded.");
    const auto folder = absoluteNormal(kitFile).parent_path();
    // Out of the drafts in one rename, then removed: a discard killed on the way leaves
    // a discarded folder that start-up removes, never a draft without its marker. The
    // lock follows the folder through the rename and keeps other cleaners off it; the
    // removal goes through its descriptor and never into a folder mounted inside.
    kovani::platform::WorkEntryLock lock;
    // The claim comes before the rename, so the lock is already held when the folder gets its new
    // name.
    if (!lock.claim(folder))
        throw std::runtime_error("The draft folder " + folder.string() +
                                 " was moved or removed while it was being discarded.");
    // Staying in the same parent folder keeps this a plain rename, and keeping the id after the
    // prefix lets isDiscardedDraftName recognise the folder later.
    const auto discarded = folder.parent_path() / (std::string(discardedDraftPrefix) + folder.filename().string());
    std::error_code renamed;
    fs::rename(folder, discarded, renamed);
    if (renamed)
        throw std::runtime_error("The draft folder " + folder.string() +
                                 " could not be discarded: " + renamed.message() + ".");
    const auto removal = lock.remove(discarded);
    if (removal.outcome == kovani::platform::EntryRemoval::Outcome::stayed)
        throw std::runtime_error(kovani::platform::removalFailureText(discarded, removal) +
                                 " Studio tries again at its next start.");
}

bool isDiscardedDraftName(std::string_view name)
{
    // The prefix is tested first because substr throws when the start lies beyond the end of a
    // shorter name.
    return name.starts_with(discardedDraftPrefix) &&
           isLowerCaseDashedUuidText(name.substr(std::string_view(discardedDraftPrefix).size()));
}

bool isCreatingDraftName(std::string_view name)
{
    return name.starts_with(creatingDraftPrefix) &&
           isLowerCaseDashedUuidText(name.substr(std::string_view(creatingDraftPrefix).size()));
}

// Climbs from the kit file to its draft folder, then past the drafts folder to the data folder, so
// the kit file must lie at that depth. For /data/drafts/ID/kit the lock is named
// KovaniStudio-draft-ID, in the locks folder for /data.
fs::path draftLockFile(const fs::path& kitFile)
{
    const auto draftFolder = absoluteNormal(kitFile).parent_path();
    const auto applicationDataFolder = draftFolder.parent_path().parent_path();
    return locksFolder(applicationDataFolder) / ("KovaniStudio-draft-" + draftFolder.filename().string());
}

std::shared_ptr<kovani::platform::FileLock> acquireDraftLock(const fs::path& kitFile)
{
    // The path is normalised on the way, so different spellings of one kit path lead to the same
    // lock file.
    const auto lockFile = draftLockFile(kitFile);
    return kovani::platform::LocksFolder(lockFile.parent_path()).tryLock(lockFile.filename().native());
}
} // namespace kitdocument
