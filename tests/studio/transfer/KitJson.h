/*
 * Puts together kit JSON by joining strings, from articulations through instruments to the whole
 * kit. Values go in unescaped, so a quote or backslash in a name or path would break the document.
 */
#pragma once

#include <string>
#include <vector>

// Kit document text for fixture kits, built piece by piece.
namespace kovani::test
{
// extra is added as it stands before the closing brace, so it has to begin with a comma, as in ',
// "color": "#ff0000"'.
inline std::string articulation(const std::string& sound, const std::string& mapping, const std::string& extra = "")
{
    return R"({"soundPath": ")" + sound + R"(", "mapping": ")" + mapping + "\"" + extra + "}";
}

inline std::string instrument(const std::string& name, const std::vector<std::string>& articulations,
                              const std::string& studioId = "")
{
    // Without a studioId the key is left out altogether, not written as an empty string.
    std::string text = R"({"name": ")" + name + "\"";
    if (!studioId.empty())
        text += R"(, "studioId": ")" + studioId + "\"";
    text += R"(, "articulations": [)";
    for (std::size_t i = 0; i < articulations.size(); ++i)
        text += (i == 0 ? "" : ", ") + articulations[i];
    return text + "]}";
}
// A kit named "Rock" with the given instruments.
inline std::string kit(const std::vector<std::string>& instruments)
{
    std::string text = R"({"name": "Rock", "instruments": [)";
    for (std::size_t i = 0; i < instruments.size(); ++i)
        text += (i == 0 ? "" : ", ") + instruments[i];
    return text + "]}";
}

// Studio identities for fixture instruments.
inline const std::string idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string idB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline const std::string idC = "16fd2706-8baf-433b-82eb-8c7fada847da";
inline const std::string idD = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
} // namespace kovani::test
