#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace kovani::platform
{
enum class ReplaceStatus
{
    done,
    cannotOpen, // the target is not a regular file, or no file can be created beside it
    cannotWrite // writing, flushing or renaming failed; the old file is untouched
};

struct ReplaceResult
{
    ReplaceStatus status = ReplaceStatus::done;
    std::error_code error;
    // Done, but in the file itself: the folder refused the temporary file (error
    // says why) while the file could be written.
    bool writtenInPlace = false;
};

// The file a path names after following symbolic links (at most 40, as the kernel does);
// the path itself when it names no link.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Writes the bytes to a hidden temporary file beside the (link-followed) target,
// flushes it to disk, gives it the target's permissions and renames it over the target.
// When the folder refuses the temporary file (no permission) but the existing
// target may be written, the bytes go into the target itself.
ReplaceResult replaceFileContent(const std::filesystem::path& path, std::string_view bytes);
// The same; afterStep is called after each step that changes the disk (a test stops the
// save there).
ReplaceResult replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                 const std::function<void()>& afterStep);
} // namespace kovani::platform
