// A sound project with its audio file: the input is the project's text, then
// optionally a separator naming the file ("\n#a.wav#\n", "\n#a.aiff#\n", "\n#a.flac#\n",
// "\n#a.ogg#\n"; the extension chooses the reader) and its bytes. A project that loads
// must save as one that loads again.
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "common/Json.h"
#include "sound/DrumImporter.h"

namespace
{
constexpr std::array<std::string_view, 5> audioNames{"a.wav", "a.aiff", "a.aif", "a.flac", "a.ogg"};

struct Audio
{
    std::string_view project;
    std::string_view name;
    std::string_view bytes;
};

// The input cut at its first separator.
Audio splitInput(std::string_view input)
{
    Audio audio{input, {}, {}};
    auto first = std::string_view::npos;
    for (const auto name : audioNames)
    {
        const auto separator = "\n#" + std::string(name) + "#\n";
        if (const auto at = input.find(separator); at < first)
        {
            first = at;
            audio = {input.substr(0, at), name, input.substr(at + separator.size())};
        }
    }
    return audio;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [project, audioName, audio] = splitInput(kovani::fuzz::asText(data, size));

    // The reader waits and retries on text that does not parse (a file being
    // rewritten); the JSON harness covers such text.
    rapidjson::Document parsed;
    if (parseJson(parsed, project.starts_with("\xEF\xBB\xBF") ? project.substr(3) : project).IsError())
        return 0;

    const auto folder = kovani::fuzz::scratchFolder() / "sound";
    std::filesystem::create_directories(folder);
    // Only this input's file: a project naming another finds none.
    for (const auto name : audioNames)
        std::filesystem::remove(folder / name);
    kovani::fuzz::writeBytes(folder / (audioName.empty() ? "a.wav" : std::string(audioName)), audio);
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
