#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/ProjectShare.h"
#include "support/ReadOnlyMount.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::studio::ProjectShare;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;
using kovani::test::writePng;
using kovani::test::writeSoundProject;
using kovani::test::writeWav;

namespace
{
// The example: /Volumes/Data/Kits/Rock/Rock.k-studio-kit with a sound in the kit
// folder whose audio lies in /Volumes/Data/Recordings.
struct RockShare
{
    explicit RockShare(const fs::path& root)
        : data(root / "Volumes" / "Data"), kitFolder(data / "Kits" / "Rock"), kitFile(kitFolder / "Rock.k-studio-kit"),
          shares(root / "Shares")
    {
        writeWav(data / "Recordings" / "kick-1.wav", 3000);
        writeSoundProject(kitFolder / "Sounds" / "Kick.k-studio",
                          "[\"" + (data / "Recordings" / "kick-1.wav").string() + "\"]");
        writePng(kitFolder / "images" / "custom" / "kick.png");
        writeKit(R"({"name": "Rock", "instruments": [{"name": "Kick", "imagePath": "images/custom/kick.png",
            "articulations": [{"soundPath": "Sounds/Kick.k-studio", "mapping": "kick"}]}]})");
        fs::create_directories(shares);
    }

    void writeKit(const std::string& json) const { writeFile(kitFile, json); }

    ProjectShare::Result share(const std::string& name = "Rock Share",
                               const std::function<void(double)>& progress = {}) const
    {
        return ProjectShare::create(kitFile, shares / name, progress);
    }

    fs::path data;
    fs::path kitFolder;
    fs::path kitFile;
    fs::path shares;
};

void expectShareFailure(const std::function<void()>& share, const std::string& message, const fs::path& shareFolder)
{
    std::error_code error;
    const bool existedBefore = fs::exists(fs::symlink_status(shareFolder, error));
    try
    {
        share();
        ADD_FAILURE() << "shared, expected: " << message;
    }
    catch (const std::exception& error)
    {
        EXPECT_EQ(std::string(error.what()), message);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(shareFolder, error)), existedBefore) << message;
}

TEST(ProjectShare, TheRockExample)
{
    TempFolder root;
    const RockShare rock(root.path());
    std::vector<double> reports;
    const auto result = rock.share("Rock Share", [&](double fraction) { reports.push_back(fraction); });

    const auto share = rock.shares / "Rock Share";
    EXPECT_EQ(result.shareFolder, share);
    EXPECT_EQ(result.projectFile, share / "Rock.k-studio-kit");
    EXPECT_EQ(result.soundFileCount, 1u);
    EXPECT_EQ(result.audioFileCount, 1u);
    EXPECT_EQ(result.fileCount, 4u);

    const auto kit = kitdocument::readJsonFile(result.projectFile);
    EXPECT_STREQ(kit["name"].GetString(), "Rock");
    EXPECT_STREQ(kit["instruments"][0]["articulations"][0]["soundPath"].GetString(),
                 "files/Kits/Rock/Sounds/Kick.k-studio");
    EXPECT_STREQ(kit["instruments"][0]["imagePath"].GetString(), "files/Kits/Rock/images/custom/kick.png");
    const auto sound = kitdocument::readJsonFile(share / "files" / "Kits" / "Rock" / "Sounds" / "Kick.k-studio");
    EXPECT_STREQ(sound["audioFiles"][0].GetString(), "../../../Recordings/kick-1.wav");
    EXPECT_EQ(sound["silenceDb"].GetInt(), -85);
    EXPECT_EQ(readFile(share / "files" / "Recordings" / "kick-1.wav"),
              readFile(rock.data / "Recordings" / "kick-1.wav"));
    EXPECT_EQ(readFile(share / "files" / "Kits" / "Rock" / "images" / "custom" / "kick.png"),
              readFile(rock.kitFolder / "images" / "custom" / "kick.png"));

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0], 0.0);
    EXPECT_EQ(reports[1], 0.05);
    EXPECT_EQ(reports.back(), 1.0);
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i], reports[i - 1]);
}

TEST(ProjectShare, AKitWithoutReferencesGivesTheKitFileAlone)
{
    TempFolder root;
    const RockShare rock(root.path());
    rock.writeKit("\xEF\xBB\xBF"
                  R"({"picture": "", "instruments": [{"imagePath": "", "articulations": [
        {"soundPath": "", "mapping": ""}]}]})");
    const auto result = rock.share();
    EXPECT_EQ(result.soundFileCount, 0u);
    EXPECT_EQ(result.audioFileCount, 0u);
    EXPECT_EQ(result.fileCount, 1u);
    EXPECT_FALSE(fs::exists(result.shareFolder / "files"));
    const auto kit = kitdocument::readJsonFile(result.projectFile);
    EXPECT_STREQ(kit["picture"].GetString(), "");
    EXPECT_STREQ(kit["instruments"][0]["articulations"][0]["soundPath"].GetString(), "");
}

TEST(ProjectShare, SharedFilesAreCopiedOnceAndFoundNearTheKit)
{
    TempFolder root;
    const RockShare rock(root.path());
    // Both sounds use kick-1.wav; the second names it relative to the kit folder only.
    writeWav(rock.kitFolder / "Takes" / "kick-2.wav", 0);
    writeSoundProject(rock.kitFolder / "Sounds" / "Snare.k-studio", R"([["Takes/kick-2.wav"]])");
    writeSoundProject(rock.kitFolder / "Sounds" / "Kick.k-studio", R"(["Takes/kick-2.wav", "Takes/kick-2.wav"])");
    rock.writeKit(R"({"sounds": [{"path": "Sounds/Kick.k-studio"}, {"path": "Sounds/../Sounds/Kick.k-studio"},
        {"path": "Sounds/Snare.k-studio", "color": "ff00ff00"}, {"path": ""}, 7]})");
    std::vector<double> reports;
    const auto result = rock.share("Rock Share", [&](double fraction) { reports.push_back(fraction); });

    EXPECT_EQ(result.soundFileCount, 2u);
    EXPECT_EQ(result.audioFileCount, 1u);
    EXPECT_EQ(result.fileCount, 4u);
    // Everything lies in the kit folder, which becomes the base.
    const auto kit = kitdocument::readJsonFile(result.projectFile);
    EXPECT_STREQ(kit["sounds"][0]["path"].GetString(), "files/Sounds/Kick.k-studio");
    EXPECT_STREQ(kit["sounds"][1]["path"].GetString(), "files/Sounds/Kick.k-studio");
    EXPECT_STREQ(kit["sounds"][2]["color"].GetString(), "ff00ff00");
    EXPECT_FALSE(kit.HasMember("instruments"));
    const auto snare = kitdocument::readJsonFile(result.shareFolder / "files" / "Sounds" / "Snare.k-studio");
    EXPECT_STREQ(snare["audioFiles"][0][0].GetString(), "../Takes/kick-2.wav");
    EXPECT_TRUE(fs::exists(result.shareFolder / "files" / "Takes" / "kick-2.wav"));
    // The audio file is empty, but the sound projects are not.
    EXPECT_EQ(reports.back(), 1.0);
}

TEST(ProjectShare, EmptyFilesJumpFromTheStartToTheEnd)
{
    TempFolder root;
    const RockShare rock(root.path());
    writeFile(rock.kitFolder / "empty.gif", "GIF89a");
    fs::resize_file(rock.kitFolder / "empty.gif", 0);
    rock.writeKit(R"({"instruments": []})");
    std::vector<double> reports;
    rock.share("Rock Share", [&](double fraction) { reports.push_back(fraction); });
    EXPECT_EQ(reports, (std::vector<double>{0.0, 0.05, 1.0}));
}

TEST(ProjectShare, RefusalsBeforeAnythingIsWritten)
{
    TempFolder root;
    const RockShare rock(root.path());
    fs::create_directory(rock.shares / "Existing");
    expectShareFailure([&] { rock.share("Existing"); },
                       "share folder already exists: " + (rock.shares / "Existing").string(), rock.shares / "Existing");
    EXPECT_TRUE(fs::is_empty(rock.shares / "Existing"));
    expectShareFailure([&] { ProjectShare::create(rock.kitFile, rock.shares / "no" / "Share", {}); },
                       "share folder parent does not exist: " + (rock.shares / "no").string(),
                       rock.shares / "no" / "Share");
    expectShareFailure([&] { ProjectShare::create(rock.kitFolder / "none.k-studio-kit", rock.shares / "S", {}); },
                       "kit file does not exist: " + (rock.kitFolder / "none.k-studio-kit").string(),
                       rock.shares / "S");

    const auto kick = rock.kitFolder / "Sounds" / "Kick.k-studio";
    const auto share = rock.shares / "S";
    expectShareFailure([&] { ProjectShare::create(kick, share, {}); },
                       "invalid kit file (missing instruments or legacy sounds array): " + kick.string(), share);

    const auto kit = rock.kitFile.string();
    const std::pair<std::string, std::string> kitCases[] = {
        {"[1]", "invalid kit file (expected an object): " + kit},
        {R"({"instruments": [], "sounds": []})",
         "invalid kit file (contains both instruments and legacy sounds): " + kit},
        {R"({"instruments": {}})", "invalid kit file (instruments must be an array): " + kit},
        {R"({"instruments": [{"name": "x"}]})",
         "invalid kit file (each instrument must contain an articulations array): " + kit},
        {R"({"instruments": [{"articulations": [{"mapping": ""}]}]})",
         "invalid kit file (each articulation must contain a soundPath string): " + kit},
        {R"({"instruments": [{"imagePath": 3, "articulations": []}]})",
         "invalid kit file (instrument imagePath must be a string): " + kit},
        {R"({"instruments": [)", "cannot parse kit file " + kit + ": Invalid value."},
        {R"({"instruments": [{"imagePath": "images", "articulations": []}]})",
         "referenced instrument picture does not exist: " + (rock.kitFolder / "images").string()},
        {R"({"picture": "gone.png", "instruments": []})",
         "referenced kit picture does not exist: " + (rock.kitFolder / "gone.png").string()},
        {R"({"instruments": [{"articulations": [{"soundPath": "Sounds", "mapping": ""}]}]})",
         "referenced sound file does not exist: " + (rock.kitFolder / "Sounds").string()},
    };
    for (const auto& [json, message] : kitCases)
    {
        rock.writeKit(json);
        expectShareFailure([&] { rock.share("S"); }, message, share);
    }

    // A dangling link counts as missing.
    fs::create_symlink(rock.kitFolder / "nowhere.png", rock.kitFolder / "dangling.png");
    rock.writeKit(R"({"picture": "dangling.png", "instruments": []})");
    expectShareFailure([&] { rock.share("S"); },
                       "referenced kit picture does not exist: " + (rock.kitFolder / "dangling.png").string(), share);

    rock.writeKit(R"({"instruments": [{"articulations": [{"soundPath": "Sounds/Kick.k-studio", "mapping": ""}]}]})");
    const auto sound = kick.string();
    const std::pair<std::string, std::string> soundCases[] = {
        {R"({"name": "x"})", "invalid sound file (missing audioFiles array): " + sound},
        {R"({"audioFiles": [[""]]})", "empty audio file reference in: " + sound},
        {R"({"audioFiles": [[3]]})", "invalid audioFiles entry in: " + sound},
        {R"({"audioFiles": ["gone.wav"]})",
         "referenced audio file does not exist: " + (rock.kitFolder / "Sounds" / "gone.wav").string()},
    };
    for (const auto& [json, message] : soundCases)
    {
        writeFile(kick, json);
        expectShareFailure([&] { rock.share("S"); }, message, share);
    }
}

TEST(ProjectShare, OnlyPicturesAndAudioGoIntoAShare)
{
    TempFolder root;
    const RockShare rock(root.path());
    const auto secret = root / "home" / ".ssh" / "id_ed25519";
    writeFile(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const auto share = rock.shares / "S";

    rock.writeKit(R"({"instruments": [{"imagePath": ")" + secret.string() + R"(", "articulations": []}]})");
    expectShareFailure([&] { rock.share("S"); },
                       "referenced instrument picture is not a PNG, JPEG or GIF picture: " + secret.string(), share);
    rock.writeKit(R"({"picture": ")" + secret.string() + R"(", "instruments": []})");
    expectShareFailure([&] { rock.share("S"); },
                       "referenced kit picture is not a PNG, JPEG or GIF picture: " + secret.string(), share);

    writeSoundProject(rock.kitFolder / "Sounds" / "Kick.k-studio", "[\"" + secret.string() + "\"]");
    rock.writeKit(R"({"instruments": [{"articulations": [{"soundPath": "Sounds/Kick.k-studio", "mapping": ""}]}]})");
    expectShareFailure([&] { rock.share("S"); },
                       "referenced audio file is not a WAV, AIFF, FLAC or Ogg file: " + secret.string(), share);

    // Real pictures and the other audio kinds pass.
    writeFile(rock.kitFolder / "a.jpg", "\xFF\xD8\xFF\xE0rest");
    writeFile(rock.kitFolder / "b.aiff", std::string("FORM\0\0\0\x10"
                                                     "AIFF",
                                                     12));
    writeFile(rock.kitFolder / "c.flac", "fLaC\0\0\0\x22");
    writeFile(rock.kitFolder / "d.ogg", "OggS\0\x02");
    writeSoundProject(rock.kitFolder / "Sounds" / "Kick.k-studio", R"(["../b.aiff", "../c.flac", "../d.ogg"])");
    rock.writeKit(
        R"({"picture": "a.jpg", "instruments": [{"articulations": [{"soundPath": "Sounds/Kick.k-studio", "mapping": ""}]}]})");
    EXPECT_EQ(rock.share("S").audioFileCount, 3u);
}

TEST(ProjectShare, AStopOrAFailureLateInTheCopyRemovesTheShare)
{
    TempFolder root;
    const RockShare rock(root.path());
    const auto share = rock.shares / "S";
    expectShareFailure(
        [&]
        {
            rock.share("S",
                       [](double fraction)
                       {
                           if (fraction == 1.0)
                               throw std::runtime_error("Sharing cancelled");
                       });
        },
        "Sharing cancelled", share);

    // The last file in path order is the recording; it vanishes after the checks.
    const auto recording = rock.data / "Recordings" / "kick-1.wav";
    expectShareFailure(
        [&]
        {
            rock.share("S",
                       [&](double fraction)
                       {
                           if (fraction == 0.05)
                               fs::remove(recording);
                       });
        },
        "cannot copy project file: " + recording.string(), share);
}

// A share onto a disk that fills up names the file it could not write there and the
// system's reason, not the take it was copying; nothing of the share stays.
TEST(ProjectShare, AFullDiskNamesTheSharedFileAndTheReason)
{
    TempFolder root;
    const RockShare rock(root.path());
    const auto take = rock.data / "Recordings" / "kick-1.wav";
    writeWav(take, 200000);
    const auto outcome = kovani::test::runWithSmallDisk(
        rock.shares, 64 * 1024,
        [&]() -> std::string
        {
            try
            {
                rock.share("Full");
            }
            catch (const std::exception& error)
            {
                return error.what() + std::string(fs::exists(rock.shares / "Full") ? " (the share stayed)" : "");
            }
            return "shared";
        });
    if (!outcome)
        GTEST_SKIP() << "this machine lets the tests mount nothing";
    const auto prefix = "cannot write shared file: " + (rock.shares / "Full").string() + "/";
    EXPECT_TRUE(outcome->starts_with(prefix)) << *outcome;
    EXPECT_TRUE(outcome->ends_with(".wav: " + std::error_code(ENOSPC, std::generic_category()).message())) << *outcome;
    EXPECT_EQ(outcome->find(take.string()), std::string::npos) << *outcome;
}

TEST(ProjectShare, TwoSharesRacingForOneNameNeverMix)
{
    TempFolder root;
    const RockShare rock(root.path());
    const auto share = rock.shares / "S";
    // Another share takes the name between the checks and the creation.
    try
    {
        rock.share("S",
                   [&](double fraction)
                   {
                       if (fraction == 0.05)
                           writeFile(share / "theirs.txt", "theirs");
                   });
        ADD_FAILURE();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "cannot create share folder: " + share.string());
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(share), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(share / "theirs.txt"), "theirs");
    fs::remove_all(share);

    std::atomic<int> succeeded = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&]
            {
                try
                {
                    rock.share("S");
                    ++succeeded;
                }
                catch (const std::runtime_error&)
                {
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_TRUE(fs::is_regular_file(share / "Rock.k-studio-kit"));
    EXPECT_TRUE(fs::is_regular_file(share / "files" / "Recordings" / "kick-1.wav"));
}
} // namespace
