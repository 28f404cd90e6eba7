// A profile folder on a read-only file system: what Studio writes there at start (the
// settings, the device mixer file, the crash session) and New Kit's locks folder each
// say which folder it is and what to do, not what failed inside. The folder is made
// read-only in a child process with a mount namespace of its own.
#include <gtest/gtest.h>

#include <sstream>

#include "app/Settings.h"
#include "app/StartupWarnings.h"
#include "platform/LocksFolder.h"
#include "studio/crash/ReportPreparation.h"
#include "studio/crash/SessionCollector.h"
#include "studio/transfer/CleanMix.h"
#include "support/Errors.h"
#include "support/ReadOnlyMount.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::test::errorOf;
using kovani::test::TempFolder;

namespace
{
constexpr const char* separator = "\n--\n";

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos;
         from = at + std::string(separator).size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}
} // namespace

TEST(ReadOnlyProfile, EachStepNamesTheFolderAndWhatToDo)
{
    TempFolder temp;
    const auto profile = temp / "profile";
    fs::create_directories(profile);
    kovani::test::writeFile(profile / "config.json", "{}");
    const auto crashRoot = profile / "crash";
    // Made here: the child only reads and writes files.
    Settings settings(profile);

    const auto said = kovani::test::runWithReadOnlyMount(
        profile,
        [&]
        {
            std::string settingsSaid;
            try
            {
                loadSettingsAndOpenAudioDevice(settings);
            }
            catch (const std::exception& error)
            {
                settingsSaid = settingsWarningTitle(error) + ": " + error.what();
            }
            const auto cleanMixSaid = errorOf([&] { cleanmix::resetToTemplate(profile / "clean.mix.json"); });
            kovani::studio::crash::SessionCollector collector(juce::File(juce::String(crashRoot.string())));
            collector.beginSession("1");
            const auto crashSaid = kovani::studio::crash::prepareReports(collector, 0, {}).error.toStdString();
            const auto locksSaid = errorOf([&] { kovani::platform::LocksFolder locks(profile / "locks"); });
            std::ostringstream out;
            out << settingsSaid << separator << cleanMixSaid << separator << crashSaid << separator << locksSaid;
            return out.str();
        });
    if (!said)
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    const auto parts = split(*said);
    ASSERT_EQ(parts.size(), 4u) << *said;

    EXPECT_EQ(parts[0], "can't save settings: The settings file " + (profile / "config.json").string() +
                            " cannot be written: Read-only file system. Studio keeps its settings in " +
                            profile.string() +
                            ": make that folder writable, or free space on its disk, and try again; until then "
                            "settings you change are not kept.");

    // The library's own words come first, as they are; then the folder and what to do.
    EXPECT_TRUE(parts[1].starts_with("cannot create temporary clean mix file '" + profile.string() + "/")) << parts[1];
    EXPECT_TRUE(parts[1].ends_with("' for target '" + (profile / "clean.mix.json").string() +
                                   "': Read-only file system. Make the folder '" + profile.string() +
                                   "' writable, or free space on its disk, and start Studio again to write it."))
        << parts[1];

    // The crash box adds "Restart Studio to retry.": once the folder is mended, a restart does.
    EXPECT_EQ(parts[2], "Could not create the crash reports folder " + (crashRoot / "Reports").string() +
                            " (Read-only file system). Crash reports are kept in " + crashRoot.string() +
                            ": make sure it is a folder you can write to, with free space on its disk.");

    EXPECT_EQ(parts[3], "The locks folder " + (profile / "locks").string() +
                            " cannot be used: Read-only file system. Studio keeps its locks there: make that folder "
                            "and the folders holding it writable, or free space on their disk, and try again.");
    EXPECT_EQ(kovani::test::readFile(profile / "config.json"), "{}");
}

// Start-up in a read-only profile: one box, each thing the user cannot do said once in
// a plain sentence, the plug-in list among them; no box of a kit export nothing asked
// for, no name of a temporary file. A writable profile gives no box.
TEST(ReadOnlyProfile, StartUpSaysOnceWhatCannotBeDone)
{
    TempFolder temp;
    const auto profile = temp / "profile";
    fs::create_directories(profile);
    kovani::test::writeFile(profile / "config.json", "{}");
    Settings settings(profile);

    const auto said = kovani::test::runWithReadOnlyMount(profile,
                                                         [&]
                                                         {
                                                             std::string text;
                                                             for (const auto& warning : prepareProfileAtStart(settings))
                                                                 text +=
                                                                     warning.title + ": " + warning.text + separator;
                                                             return text;
                                                         });
    if (!said)
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    EXPECT_EQ(*said, "Studio cannot write to its folder: Studio cannot write to its folder " + profile.string() +
                         " (Read-only file system).\n\nSettings you change will not be kept.\n\nThe plug-in list will "
                         "not be kept: plug-ins found by a scan will have to be scanned again the next time Studio "
                         "starts.\n\nMake that folder writable, or free space on its disk, and start Studio again." +
                         separator);

    EXPECT_TRUE(prepareProfileAtStart(settings).empty());
    EXPECT_TRUE(fs::exists(profile / "clean.mix.json"));
}
