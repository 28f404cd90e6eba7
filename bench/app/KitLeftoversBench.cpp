// The clean-up that opening a saved kit runs, for a kit saved in a folder with other
// content (a home folder: 1,000 unrelated folders, each with one folder inside) against
// the same kit alone in its own folder, the floor. Both kits hold 16 captured sounds
// with their capture folders and nothing to remove, so both clean-ups do the same work
// on the kit itself; the goal is that the folders beside the kit add nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "Turns.h"
#include "app/KitLeftovers.h"

namespace fs = std::filesystem;

namespace
{
constexpr int sounds = 16;
constexpr int unrelatedFolders = 1000;

// A kit of captured sounds, each in its own folder with its capture beside its project.
fs::path writeKit(const fs::path& folder)
{
    std::string articulations;
    for (int i = 1; i <= sounds; ++i)
    {
        const auto name = fmt::format("Pad {}", i);
        fs::create_directories(folder / name / "capture" / "001-Main");
        for (int take = 1; take <= 8; ++take)
            std::ofstream(folder / name / "capture" / "001-Main" / fmt::format("{:03}-v127.wav", take)) << "RIFF";
        std::ofstream(folder / name / (name + ".k-studio")) << "{}";
        articulations += fmt::format(R"({}{{"soundPath": "{}/{}.k-studio", "mapping": ""}})",
                                     articulations.empty() ? "" : ", ", name, name);
    }
    const auto kitFile = folder / "Bench.k-studio-kit";
    std::ofstream(kitFile) << R"({"name": "Bench", "instruments": [{"articulations": [)" << articulations << "]}]}";
    return kitFile;
}
} // namespace

int main()
{
    const auto root = fs::temp_directory_path() / fmt::format("kitleftovers-bench-{}", ::getpid());
    const auto alone = writeKit(root / "alone" / "Bench");
    const auto home = root / "home";
    const auto crowded = writeKit(home);
    for (int i = 0; i < unrelatedFolders; ++i)
        fs::create_directories(home / fmt::format("Folder {:04}", i) / "inside");

    const auto turns = kovani::bench::takeTimedTurns(
        kovani::bench::roundsWanted(21), [&] { kovani::studio::removeStaleWorkOfKit(crowded); },
        [&] { kovani::studio::removeStaleWorkOfKit(alone); });
    std::printf("%s\n",
                kovani::bench::compare(fmt::format("kit-open clean-up beside {} unrelated folders", unrelatedFolders),
                                       turns, "the same kit in its own folder", "at most 1.00")
                    .c_str());
    fs::remove_all(root);
    return 0;
}
