#include "app/KitLeftovers.h"

#include "platform/SaveTemporaries.h"
#include "pluginhost/engine/CaptureLeftovers.h"

namespace kovani::studio
{
void removeStaleWorkOfKit(const std::filesystem::path& kitFile, const std::function<bool()>& keepGoing)
{
    try
    {
        const auto kitFolder = std::filesystem::absolute(kitFile).lexically_normal().parent_path();
        platform::removeStaleSaveTemporaries(kitFolder / kitFile.filename());
        // A killed Save As's folder beside the kit folder is no leftover by its name: its
        // record has it removed (platform/WorkRecords.h).
        pluginhost::removeStaleCaptureWorkInKitFolder(kitFolder, keepGoing);
    }
    catch (...)
    {
        // Whatever cannot be examined stays.
    }
}
} // namespace kovani::studio
