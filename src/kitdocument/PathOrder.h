#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kitdocument
{
// Orders absolute, lexically normal paths element by element, as path::compare
// does, but on the text: a separator sorts before every other byte. Much cheaper
// than splitting both paths into elements for every comparison.
struct PathLess
{
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const
    {
        const std::string_view x = a.native();
        const std::string_view y = b.native();
        const auto length = x.size() < y.size() ? x.size() : y.size();
        for (std::size_t i = 0; i < length; ++i)
        {
            const unsigned char cx = x[i] == '/' ? 0 : static_cast<unsigned char>(x[i]);
            const unsigned char cy = y[i] == '/' ? 0 : static_cast<unsigned char>(y[i]);
            if (cx != cy)
                return cx < cy;
        }
        return x.size() < y.size();
    }
};

// Whether an absolute, lexically normal path lies in the folder or is the folder.
inline bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::string_view p = path.native();
    std::string_view f = folder.native();
    if (f.size() > 1 && f.back() == '/')
        f.remove_suffix(1);
    if (!p.starts_with(f))
        return false;
    return p.size() == f.size() || f == "/" || p[f.size()] == '/';
}
} // namespace kitdocument
