/*
 * Picks a free name for a share folder and publishes a finished share under it. The naming
 * functions work on a series of numbered candidates, which the search probes on disk one after
 * another. The share itself is first built in full under a random hidden name beside the targets,
 * and only then renamed onto a candidate. The search result is therefore just a hint: the rename
 * decides, and a name lost to someone else sends the loop on to the next number.
 */
#include "kitdocument/ShareDestination.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <juce_core/juce_core.h>
#include <sys/stat.h>

#include "kitdocument/FolderGuard.h"
#include "platform/ExclusivePublish.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"
#include "platform/WorkRecords.h"

namespace fs = std::filesystem;

namespace kovani::studio
{
namespace
{
// Bounds the search, so a parent in which every probed name is taken ends in an error rather than
// an endless loop.
constexpr int maxNumber = 100000;

// Numbers below 2 stand for the bare name: with "Kit shared", 1 gives "Kit shared" and 2 gives
// "Kit shared 2".
fs::path candidate(const fs::path& parent, const std::string& name, int number)
{
    return number < 2 ? parent / name : parent / fmt::format("{} {}", name, number);
}

// Whether anything exists at the path, following links; throws when that cannot be told.
bool existsAt(const fs::path& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) == 0)
        return true;
    // Saved at once, because the calls that build the message below may change errno.
    const int error = errno;
    // A link whose target is missing also ends here and counts as free. Other failures, such as a
    // parent that may not be searched, throw instead of passing for a free name.
    if (error == ENOENT)
        return false;
    throw std::runtime_error(
        fmt::format("Cannot check whether \"{}\" already exists: {}.", path.string(), std::strerror(error)));
}

int firstFreeNumber(const fs::path& parent, const std::string& name, int from)
{
    // Steps from 1 to 2 and then by one, since no candidate carries the number 1.
    for (int number = from; number <= maxNumber; number = number < 2 ? 2 : number + 1)
        if (!existsAt(candidate(parent, name, number)))
            return number;
    throw std::runtime_error(fmt::format("Cannot find a free name for \"{}\" in \"{}\".", name, parent.string()));
}

// Renaming onto an existing folder can report either of these errors, so both mean that the name
// was lost.
bool nameTaken(const std::error_code& error)
{
    return error == std::errc::file_exists || error == std::errc::directory_not_empty;
}
} // namespace

std::string shareFolderName(const fs::path& kitFile)
{
    const auto stem = juce::String::fromUTF8(kitFile.stem().string().c_str());
    return juce::File::createLegalFileName(stem + " shared").toStdString();
}

fs::path firstFreeShareFolder(const fs::path& parent, const std::string& name)
{
    return candidate(parent, name, firstFreeNumber(parent, name, 1));
}

ProjectShare::Result shareKitIntoFreeFolder(const fs::path& kitFile, const fs::path& parent, const std::string& name,
                                            const std::function<void(double)>& progress, const fs::path& recordsFolder)
{
    // Built in the same parent as the target, so that publishing is a rename within one folder and
    // not a copy.
    const auto building = parent / kovani::platform::randomHexName(fmt::format(".{}.sharing-", name), 8);
    // Outlives the guard: a folder whose removal could not finish keeps its record.
    kovani::platform::WorkRecord record(recordsFolder);
    kovani::platform::WorkEntryLock workLock;
    auto result = ProjectShare::create(kitFile, building, progress, &workLock, &record);
    // Made only after create has returned, because create removes its own folder when it fails.
    // From here on, an exception below leaves the clean-up to the guard.
    kitdocument::FolderGuard guard(building, &workLock);
    record.unmark();

    for (int number = firstFreeNumber(parent, name, 1);;)
    {
        const auto target = candidate(parent, name, number);
        const auto error = kovani::platform::publishFolderExclusively(building, target);
        if (!error)
        {
            // The folder has its final name now, so the guard must let go before it is destroyed.
            guard.keep();
            result.shareFolder = target;
            // The path still points into the hidden folder, so it is rebuilt from the file name
            // under the target.
            result.projectFile = target / result.projectFile.filename();
            return result;
        }
        if (!nameTaken(error))
            throw std::runtime_error(
                fmt::format("Cannot create the share folder \"{}\": {}.", target.string(), error.message()));
        // Searches on from the next number, so a name that was just refused is not tried again.
        number = firstFreeNumber(parent, name, number < 2 ? 2 : number + 1);
    }
}
} // namespace kovani::studio
