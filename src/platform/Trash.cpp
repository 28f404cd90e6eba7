#include "platform/Trash.h"

#include <stdexcept>

#include <gio/gio.h>

#include "log/Log.h"

namespace kovani::platform
{
TrashMove tryMoveToTrash(const std::filesystem::path& entry)
{
    TrashMove result;
    // The local file system's own implementation: no daemon of the desktop is asked,
    // and an entry is renamed into its Trash or not at all.
    GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), entry.c_str());
    if (file == nullptr)
        return {false, "it cannot be named to the Trash"};
    GError* error = nullptr;
    result.moved = g_file_trash(file, nullptr, &error) != FALSE;
    if (!result.moved)
        result.reason = error != nullptr && error->message != nullptr ? error->message : "the Trash refused it";
    if (error != nullptr)
        g_error_free(error);
    g_object_unref(file);
    return result;
}

void moveToTrash(const std::filesystem::path& entry)
{
    const auto result = tryMoveToTrash(entry);
    if (!result.moved)
        throw std::runtime_error("Could not move " + entry.string() + " to the Trash: " + result.reason);
}

bool moveToTrashOrLog(const std::filesystem::path& entry, std::string_view why)
{
    const auto result = tryMoveToTrash(entry);
    if (result.moved)
        logLine(LogLevel::info, "Moved {} to the Trash: {}.", loggedPath(entry), why);
    else
        logLine(LogLevel::warn, "Kept {}, which the Trash did not take ({}): {}.", loggedPath(entry), result.reason,
                why);
    return result.moved;
}
} // namespace kovani::platform
