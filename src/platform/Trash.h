#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The user's desktop Trash (the freedesktop.org layout, through GLib's GIO, in this
// process): "$XDG_DATA_HOME/Trash" for an entry on the home file system, the mount's
// own ".Trash-<uid>" elsewhere, with a ".trashinfo" naming where the entry was. What a
// clean-up would remove without proving it the application's own goes there, where the
// file manager can put it back. Nothing is ever copied: an entry the Trash of its own
// file system cannot take stays where it is.
namespace kovani::platform
{
struct TrashMove
{
    bool moved = false;
    // When it was not moved: why, as a sentence from the system ("Trashing on system
    // internal mounts is not supported").
    std::string reason;
};

// Moves the file, folder or link at the path (a link itself, never what it leads to)
// to the Trash. Never throws.
TrashMove tryMoveToTrash(const std::filesystem::path& entry);

// The same; throws std::runtime_error "Could not move <entry> to the Trash: <why>" when
// the entry stays.
void moveToTrash(const std::filesystem::path& entry);

// Moves the entry to the Trash for a clean-up that cannot throw, and says in the log
// either "Moved <entry> to the Trash: <why>." or that it stays and why the Trash did not
// take it. True when it was moved.
bool moveToTrashOrLog(const std::filesystem::path& entry, std::string_view why);
} // namespace kovani::platform
