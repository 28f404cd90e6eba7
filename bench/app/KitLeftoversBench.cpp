// Opening a saved kit kept in a folder with other content (a home folder: 1,000
// unrelated folders, each with one folder inside) against the same kit alone in its own
// folder, the floor. Both kits hold 16 captured sounds with their capture folders and
// nothing to remove, so both sides do the same work on the kit itself; the goal is that
// the folders beside the kit add nothing. Two figures: the clean-up alone, and the
// whole opening as it runs apart from the window (the kit file's checks, its lock and
// read, then the clean-up), which is what the user waits on.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Turns.h"
#include "app/KitLeftovers.h"
#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitLock.h"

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

// What opening a saved kit does apart from the window, in the order it does it: the
// kit file is checked to be a regular file, read and validated, its lock taken, read
// again and validated, and the clean-up runs. The editor's own work is the same on
// both sides and stays out.
void openKit(const fs::path& kitFile, const fs::path& dataFolder)
{
    std::error_code error;
    if (!fs::is_regular_file(kitFile, error))
        throw std::runtime_error("The kit file does not exist.");
    std::ifstream in(kitFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document checked;
    if (parseJson(checked, text).IsError() || !kitdocument::validate(checked))
        throw std::runtime_error("The kit file is not a valid kit.");
    const auto lock = kitdocument::acquireKitLock(kitFile, dataFolder);
    if (lock == nullptr)
        throw std::runtime_error("The kit is locked.");
    const auto document = readJsonDocument(kitFile);
    if (!kitdocument::validate(*document))
        throw std::runtime_error("The kit file is not a valid kit.");
    kovani::studio::removeStaleWorkOfKit(kitFile);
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
    const auto dataFolder = root / "data";
    fs::create_directories(dataFolder);

    const int rounds = kovani::bench::roundsWanted(21);
    const auto cleanUp = kovani::bench::takeTimedTurns(
        rounds, [&] { kovani::studio::removeStaleWorkOfKit(crowded); },
        [&] { kovani::studio::removeStaleWorkOfKit(alone); });
    const auto opening = kovani::bench::takeTimedTurns(
        rounds, [&] { openKit(crowded, dataFolder); }, [&] { openKit(alone, dataFolder); });
    const auto beside = fmt::format("beside {} unrelated folders", unrelatedFolders);
    std::printf(
        "%s\n%s\n",
        kovani::bench::compare("kit-open clean-up " + beside, cleanUp, "the same kit in its own folder", "at most 1.00")
            .c_str(),
        kovani::bench::compare("whole kit opening apart from the window " + beside, opening,
                               "the same kit in its own folder", "at most 1.00")
            .c_str());
    fs::remove_all(root);
    return 0;
}
