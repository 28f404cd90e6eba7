/*
 * Reads a freedesktop Trash by pairing each ".trashinfo" file under "info" with the entry of the
 * same name under "files". trashedFrom searches these pairs for an original path.
 */
#include "support/TrashContents.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kovani::test
{
namespace
{
namespace fs = std::filesystem;

// The ".trashinfo" path is written with URL escapes.
std::string unescaped(const std::string& text)
{
    std::string plain;
    // "%20" gives character 32, a blank, and skips the two digits; a "%" with fewer than two
    // characters after it is kept as it stands.
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '%' && at + 2 < text.size())
        {
            plain += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
        }
        else
            plain += text[at];
    return plain;
}
} // namespace

fs::path homeTrashFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    return fs::path(data != nullptr ? data : "") / "Trash";
}

std::vector<TrashedEntry> trashedEntries(const fs::path& trash)
{
    std::vector<TrashedEntry> entries;
    std::error_code error;
    // A Trash without an "info" folder sets the error and gives an empty list, not an exception.
    for (fs::directory_iterator it(trash / "info", error), end; !error && it != end; it.increment(error))
    {
        const auto info = it->path();
        if (info.extension() != ".trashinfo")
            continue;
        // stem() drops only the last extension: "a.wav.trashinfo" belongs to "files/a.wav".
        std::ifstream in(info);
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("Path="))
                entries.push_back({trash / "files" / info.stem(), unescaped(line.substr(5))});
    }
    return entries;
}

fs::path trashedFrom(const fs::path& original, const fs::path& trash)
{
    // The original "/mnt/usb/a/b.wav" matches a relative "a/b.wav"; the added slash keeps
    // "/mnt/usb/xa/b.wav" from matching. symlink_status looks at the entry itself, so a trashed
    // link with a missing target still counts.
    for (const auto& entry : trashedEntries(trash))
        // A mount's own Trash names its entries relative to the mount.
        if ((entry.original == original ||
             (entry.original.is_relative() && original.native().ends_with("/" + entry.original.native()))) &&
            fs::exists(fs::symlink_status(entry.kept)))
            return entry.kept;
    return {};
}
} // namespace kovani::test
