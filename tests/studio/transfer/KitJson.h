#pragma once

#include <string>
#include <vector>

// Kit document text for fixture kits, built piece by piece.
namespace kovani::test
{
inline std::string articulation(const std::string& sound, const std::string& mapping, const std::string& extra = "")
{
    return R"({"soundPath": ")" + sound + R"(", "mapping": ")" + mapping + "\"" + extra + "}";
}

inline std::string instrument(const std::string& name, const std::vector<std::string>& articulations,
                              const std::string& studioId = "")
{
    std::string text = R"({"name": ")" + name + "\"";
    if (!studioId.empty())
        text += R"(, "studioId": ")" + studioId + "\"";
    text += R"(, "articulations": [)";
    for (std::size_t i = 0; i < articulations.size(); ++i)
        text += (i == 0 ? "" : ", ") + articulations[i];
    return text + "]}";
}
} // namespace kovani::test
