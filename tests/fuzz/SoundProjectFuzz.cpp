// A sound project with its audio file: the input is the project's text, then
// optionally the separator and the bytes of "a.wav" beside it. A project that loads
// must save as one that loads again.
#include <filesystem>
#include <stdexcept>

#include "FuzzSupport.h"
#include "common/Json.h"
#include "sound/DrumImporter.h"

namespace
{
constexpr std::string_view separator = "\n#a.wav#\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = kovani::fuzz::asText(data, size);
    const auto cut = input.find(separator);
    const auto project = input.substr(0, cut);
    const auto audio = cut == std::string_view::npos ? std::string_view() : input.substr(cut + separator.size());

    // The reader waits and retries on text that does not parse (a file being
    // rewritten); the JSON harness covers such text.
    rapidjson::Document parsed;
    if (parseJson(parsed, project.starts_with("\xEF\xBB\xBF") ? project.substr(3) : project).IsError())
        return 0;

    const auto folder = kovani::fuzz::scratchFolder() / "sound";
    std::filesystem::create_directories(folder);
    kovani::fuzz::writeBytes(folder / "a.wav", audio);
    kovani::fuzz::writeBytes(folder / "s.k-studio", project);

    DrumImporter sound(false);
    double progress = 0.0;
    try
    {
        sound.loadProject(folder / "s.k-studio", progress, {}, {});
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    catch (const std::invalid_argument&)
    {
        return 0;
    }

    const auto saved = sound.toProjectJson();
    if (const auto problem = DrumImporter::reopenProblem(saved); !problem.empty())
        kovani::fuzz::fail("a loaded sound project saves as one that loads again: " + problem);
    return 0;
}
