#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace kitdocument
{
// Orders absolute, lexically normal paths element by element, as path::compare
// does, but on the text: a separator sorts before every other byte. Much cheaper
// than splitting both paths into elements for every comparison.
// Works on the path text too, so hot loops can keep paths as plain strings.
struct PathLess
{
    using is_transparent = void;

    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const
    {
        return (*this)(std::string_view(a.native()), std::string_view(b.native()));
    }
    bool operator()(const std::string& a, const std::string& b) const
    {
        return (*this)(std::string_view(a), std::string_view(b));
    }
    bool operator()(std::string_view x, std::string_view y) const
    {
        const auto length = x.size() < y.size() ? x.size() : y.size();
        // Paths of one kit share long prefixes: skip them eight bytes at a time.
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8)
        {
            std::uint64_t wx = 0;
            std::uint64_t wy = 0;
            std::memcpy(&wx, x.data() + i, 8);
            std::memcpy(&wy, y.data() + i, 8);
            if (wx != wy)
                break;
        }
        for (; i < length; ++i)
            if (x[i] != y[i])
            {
                const unsigned char cx = x[i] == '/' ? 0 : static_cast<unsigned char>(x[i]);
                const unsigned char cy = y[i] == '/' ? 0 : static_cast<unsigned char>(y[i]);
                return cx < cy;
            }
        return x.size() < y.size();
    }
};

// Whether an absolute, lexically normal path lies in the folder or is the folder.
inline bool isInsideFolder(std::string_view p, std::string_view f)
{
    if (f.size() > 1 && f.back() == '/')
        f.remove_suffix(1);
    if (!p.starts_with(f))
        return false;
    return p.size() == f.size() || f == "/" || p[f.size()] == '/';
}
// The part of an absolute, lexically normal path below a folder that holds it
// ("a/b.wav"), or empty when the path is not strictly below the folder; the
// same text as lexically_relative gives for such a path, without splitting.
inline std::string_view pathBelow(std::string_view p, std::string_view f)
{
    if (f.size() > 1 && f.back() == '/')
        f.remove_suffix(1);
    if (p.size() <= f.size() || !p.starts_with(f))
        return {};
    if (f == "/")
        return p.substr(1);
    return p[f.size()] == '/' ? p.substr(f.size() + 1) : std::string_view{};
}
// Path objects only by their own type: a string converts to both kinds.
template <typename Path>
requires std::same_as<Path, std::filesystem::path>
bool isInsideFolder(const Path& path, const Path& folder)
{
    return isInsideFolder(std::string_view(path.native()), std::string_view(folder.native()));
}
template <typename Path>
requires std::same_as<Path, std::filesystem::path> std::string_view pathBelow(const Path& path, const Path& folder)
{
    return pathBelow(std::string_view(path.native()), std::string_view(folder.native()));
}
// A folder and a name (or a relative part) joined by one separator.
inline std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    if (joined.empty() || joined.back() != '/')
        joined.push_back('/');
    joined.append(name);
    return joined;
}
// The text before the last separator ("/" for a file at the root), as parent_path
// gives it for an absolute, lexically normal path.
inline std::string_view parentText(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}
// The text after the last separator.
inline std::string_view nameText(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Names joined by single slashes, none of them "." or "..": appended to a
// lexically normal folder it gives a lexically normal path.
inline bool isPlainRelative(std::string_view text)
{
    if (text.empty() || text.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto element = text.substr(start, end - start);
        if (element.empty() || element == "." || element == "..")
            return false;
        start = end + 1;
    }
    return true;
}
} // namespace kitdocument
