#include "app/KitLeftovers.h"

#include "platform/SaveTemporaries.h"
#include "platform/WorkEntries.h"
#include "pluginhost/engine/CaptureLeftovers.h"

namespace kovani::studio
{
void removeStaleWorkOfKit(const std::filesystem::path& kitFile, const std::function<bool()>& keepGoing)
{
    try
    {
        const auto kitFolder = std::filesystem::absolute(kitFile).lexically_normal().parent_path();
        platform::removeStaleSaveTemporaries(kitFolder / kitFile.filename());
        pluginhost::removeStaleCaptureWorkInKitFolder(kitFolder, keepGoing);
        if (keepGoing && !keepGoing())
            return;
        // A Save As builds its folder beside its destination: beside this kit's folder
        // when it was saved there.
        platform::removeStaleWorkEntries(kitFolder.parent_path(), platform::WorkEntryKind::folder,
                                         platform::isKitSaveWorkName);
    }
    catch (...)
    {
        // Whatever cannot be examined stays.
    }
}
} // namespace kovani::studio
