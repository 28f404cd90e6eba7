/*
 * Decides whether a missing path belongs to a drive that is not mounted. The path's links are
 * resolved first, then the deepest current mount holding the result is found; configured mount
 * points and, after them, the removable roots are measured against that depth. Paths are compared
 * part by part, not as text. The tables come in as an argument, while links and missing folders
 * are looked up on the live file system.
 */
#include "platform/UnmountedDrive.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
std::string readWhole(const char* path)
{
    // Read to the end of the stream, as files under /proc report no useful size. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tables write a space, a tab, a newline and a backslash as "\040", "\011", "\012", "\134".
std::string unescaped(const std::string& field)
{
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    std::string text;
    for (std::size_t at = 0; at < field.size(); ++at)
    {
        if (field[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3))
        {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space. The three digits are then
            // skipped.
            text += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0'));
            at += 3;
        }
        else
            text += field[at];
    }
    return text;
}

// The field-th whitespace-separated field of each line that has one, unescaped; lines
// starting with '#' are comments.
std::vector<fs::path> mountPointsIn(const std::string& table, std::size_t field)
{
    std::vector<fs::path> points;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream fields(line);
        std::string value;
        std::size_t index = 0;
        bool comment = false;
        for (std::string word; fields >> word; ++index)
        {
            if (index == 0 && word.starts_with('#'))
                comment = true;
            if (index == field)
                value = word;
        }
        // A line with too few fields leaves the value empty. A swap line's "none" gets past this
        // but is dropped below, as it is not absolute.
        if (comment || value.empty())
            continue;
        const fs::path point(unescaped(value));
        if (point.is_absolute())
            points.push_back(point.lexically_normal());
    }
    return points;
}

// True also when both are the same. "/media/a" does not hold "/media/ab", since whole parts are
// compared; the empty part that a trailing slash leaves is skipped.
bool holds(const fs::path& folder, const fs::path& path)
{
    auto inner = path.begin();
    for (const auto& part : folder)
    {
        if (part.empty())
            continue;
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return true;
}

// Counts the named parts only: "/" is 0 and "/media/ana/USB" is 3, with or without a trailing
// slash.
std::size_t depth(const fs::path& path)
{
    return static_cast<std::size_t>(
        std::count_if(path.begin(), path.end(), [](const fs::path& part) { return !part.empty() && part != "/"; }));
}

// The path as the system follows it: each link on the way replaced by where it leads,
// up to the first part that is not there; the rest is kept as spelled.
fs::path followed(const fs::path& path)
{
    fs::path walked = "/";
    const auto normal = path.lexically_normal();
    std::vector<fs::path> rest(normal.begin(), normal.end());
    int links = 0;
    for (std::size_t at = 0; at < rest.size(); ++at)
    {
        const auto& part = rest[at];
        if (part.empty() || part == "/" || part == ".")
            continue;
        if (part == "..")
        {
            walked = walked.parent_path();
            continue;
        }
        const auto next = walked / part;
        struct stat entry
        {
        };
        if (::lstat(next.c_str(), &entry) != 0)
        {
            for (; at < rest.size(); ++at)
                walked /= rest[at];
            return walked.lexically_normal();
        }
        // Only links are counted. From the 41st on a link is kept as a plain part, so links that
        // lead to each other cannot keep the loop running.
        if (!S_ISLNK(entry.st_mode) || ++links > 40)
        {
            walked = next;
            continue;
        }
        std::string target(4096, '\0');
        const auto length = ::readlink(next.c_str(), target.data(), target.size());
        if (length < 0)
        {
            walked = next;
            continue;
        }
        target.resize(static_cast<std::size_t>(length));
        const fs::path leads(target);
        std::vector<fs::path> spliced(leads.begin(), leads.end());
        // The link's target takes the place of the parts walked so far, followed by those still to
        // come: with "music" leading to "/media/usb", "music/kit" goes on as "/media/usb/kit".
        spliced.insert(spliced.end(), rest.begin() + static_cast<long>(at) + 1, rest.end());
        rest = std::move(spliced);
        // The loop's increment wraps this to 0, so the new list is walked from its start. A
        // relative target continues from the folder holding the link, an absolute one from "/".
        at = static_cast<std::size_t>(-1);
        if (leads.is_relative())
            continue;
        walked = "/";
    }
    return walked.lexically_normal();
}

// The first folder on the path, below the root, that is not there; the path's own
// folder when all are.
fs::path firstMissingBelow(const fs::path& root, const fs::path& path)
{
    fs::path walked;
    for (const auto& part : path)
    {
        walked /= part;
        // The root and the folders above it are never the answer. For "/media/ana/USB/kit" below
        // "/media", the first one tested is "/media/ana".
        if (depth(walked) <= depth(root))
            continue;
        struct stat entry
        {
        };
        if (::stat(walked.c_str(), &entry) != 0)
            return walked;
    }
    return path.parent_path();
}
} // namespace

MountTables systemMountTables()
{
    return {readWhole("/proc/self/mountinfo"), readWhole("/etc/fstab"), {"/media", "/run/media"}};
}

std::optional<fs::path> unmountedDriveHolding(const fs::path& path, const MountTables& tables)
{
    const auto real = followed(path);
    // The deepest mount holding the path now.
    std::size_t mountedDepth = 0;
    // Field 4, counted from 0, is the mount point in mountinfo; in fstab it is field 1.
    for (const auto& point : mountPointsIn(tables.mountInfo, 4))
        if (holds(point, real))
            mountedDepth = std::max(mountedDepth, depth(point));

    std::optional<fs::path> away;
    // Of nested mount points that are away, the outermost is named. With only "/" mounted, the
    // depth to beat is 0, so "/mnt/a" is chosen before "/mnt/a/b"; once "/mnt/a" is mounted, only
    // "/mnt/a/b" is left.
    for (const auto& point : mountPointsIn(tables.fstab, 1))
        if (depth(point) > mountedDepth && holds(point, real) && (!away || depth(point) < depth(*away)))
            away = point;
    if (away)
        return away;
    for (const auto& root : tables.removableRoots)
    {
        const auto normal = root.lexically_normal();
        // A mount at the root itself or above it, such as "/run" for "/run/media", is no drive;
        // one deeper, at "/media/ana/USB", rules the answer out.
        if (depth(real) > depth(normal) && holds(normal, real) && mountedDepth <= depth(normal))
            return firstMissingBelow(normal, real);
    }
    return std::nullopt;
}
} // namespace kovani::platform
