// A rescan brings the known list up to date with the files as they are now: real
// scan processes test a copy of the test instrument's bundle, which is then
// removed, left as a link to nothing, overwritten, moved or kept as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>

#include "fixtures/instrument/TestInstrumentLoader.h"
#include "pluginhost/engine/ChildProcessPluginScanner.h"
#include "pluginhost/engine/PluginFileState.h"
#include "pluginhost/engine/PluginListRefresh.h"
#include "pluginhost/engine/PluginLoadFailure.h"
#include "pluginhost/engine/PluginScanReport.h"
#include "support/MessageLoop.h"
#include "support/ReadOnlyMount.h"
#include "support/TempFolder.h"

using namespace kovani;
using namespace kovani::pluginhost;

namespace
{
namespace fs = std::filesystem;

// A plug-in folder with a copy of the test instrument, and the list a scan of it made.
class PluginFolder
{
public:
    PluginFolder()
    {
        plugins.createDirectory();
        list.setCustomScanner(std::make_unique<ChildProcessPluginScanner>(
            PluginScanOptions{juce::File(PLUGIN_SCAN_CHILD_PATH), defaultPluginScanTimeLimit}, record));
    }

    juce::File bundleNamed(const juce::String& name) const { return plugins.getChildFile(name + ".vst3"); }

    // A copy of the test instrument under another name, its library renamed as the bundle, as VST3 wants it.
    void copyInstrumentAs(const juce::String& name) const
    {
        const auto copy = bundleNamed(name);
        ASSERT_TRUE(test::testInstrumentBundle().copyDirectoryTo(copy));
        ASSERT_TRUE(library(test::testInstrumentBundle(), copy).moveFileTo(library(copy)));
    }

    // A bundle moved to another name, its library renamed with it.
    void moveBundle(const juce::File& bundle, const juce::String& name) const
    {
        const auto moved = bundleNamed(name);
        ASSERT_TRUE(bundle.moveFileTo(moved));
        ASSERT_TRUE(library(bundle, moved).moveFileTo(library(moved)));
    }

    // The library of the bundle named as the bundle (or as another), inside the bundle at.
    static juce::File library(const juce::File& named, const juce::File& at = {})
    {
        return (at == juce::File() ? named : at)
            .getChildFile("Contents/x86_64-linux")
            .getChildFile(named.getFileNameWithoutExtension() + ".so");
    }

    // The scan of the folder as the scan menu starts it, then the list brought up to date.
    std::vector<PluginScanNote> rescan() { return scanThen(nullptr); }

    // The scan of the failed files alone, as "Scan failed ... again" starts it.
    std::vector<PluginScanNote> rescanFailed()
    {
        const auto files = failedPluginFiles(list.getBlacklistedFiles(), format);
        for (const auto& file : files)
            list.removeFromBlacklist(file);
        return scanThen(&files);
    }

    juce::StringArray listedFiles() const
    {
        juce::StringArray files;
        for (const auto& type : list.getTypes())
            files.add(type.fileOrIdentifier);
        return files;
    }

    // Waits until what is written now gets a later time than the scan's record of the
    // plug-ins: file times come from a clock that may lag behind the one the scan read.
    void waitUntilFileTimesPassTheScan()
    {
        juce::int64 scanned = 0;
        for (const auto& type : list.getTypes())
            scanned = std::max(scanned, type.lastInfoUpdateTime.toMilliseconds());
        const auto probe = temp / "clock-probe";
        ASSERT_TRUE(test::pumpMessagesUntil(
            [&]
            {
                test::writeFile(probe, "now");
                struct stat entry
                {
                };
                return ::stat(probe.c_str(), &entry) == 0 &&
                       entry.st_mtim.tv_sec * 1000LL + entry.st_mtim.tv_nsec / 1000000 > scanned;
            }));
    }

    test::TempFolder temp;
    juce::File plugins{juce::File(temp.path().string()).getChildFile("plugins")};
    juce::KnownPluginList list;
    ChangeAwareVst3Format format;
    std::shared_ptr<PluginScanRecord> record = std::make_shared<PluginScanRecord>();

private:
    std::vector<PluginScanNote> scanThen(const juce::StringArray* files)
    {
        {
            juce::PluginDirectoryScanner scanner(list, format, juce::FileSearchPath(plugins.getFullPathName()), true,
                                                 juce::File(temp.path().string()).getChildFile("pedal.txt"), false);
            if (files != nullptr)
                scanner.setFilesOrIdentifiersToScan(*files);
            juce::String name;
            while (scanner.scanNextFile(true, name))
            {
            }
        }
        auto notes = record->take();
        refreshKnownPluginsAfterScan(list, notes, files != nullptr ? *files : juce::StringArray());
        return notes;
    }
};

std::vector<PluginScanProblem> problemsOf(const std::vector<PluginScanNote>& notes)
{
    std::vector<PluginScanProblem> problems;
    for (const auto& note : notes)
        problems.push_back(note.problem);
    return problems;
}
} // namespace

TEST(PluginListRefresh, ARescanTakesGoneAndBrokenPluginsOffAndAddsMovedOnes)
{
    struct Change
    {
        const char* what;
        std::function<void(PluginFolder&, const juce::File& bundle)> apply;
        juce::String listedAfter;             // the bundle name the list holds afterwards, if any
        std::vector<PluginScanProblem> noted; // what the scan's report says
        bool failed;                          // the bundle is on the failed list, offered for a new test
    };
    const auto randomBytes = [](PluginFolder& folder, const juce::File& bundle)
    {
        juce::MemoryBlock noise(64 * 1024);
        juce::Random(63).fillBitsRandomly(noise.getData(), noise.getSize());
        ASSERT_TRUE(folder.library(bundle).replaceWithData(noise.getData(), noise.getSize()));
    };
    const Change changes[] = {
        {"left as it was", [](PluginFolder&, const juce::File&) {}, "Drums.vst3", {}, false},
        {"removed",
         [](PluginFolder&, const juce::File& bundle) { ASSERT_TRUE(bundle.deleteRecursively()); },
         {},
         {PluginScanProblem::gone},
         false},
        {"replaced by a link to nothing",
         [](PluginFolder& folder, const juce::File& bundle)
         {
             ASSERT_TRUE(bundle.deleteRecursively());
             fs::create_directory_symlink(folder.temp / "nowhere", bundle.getFullPathName().toStdString());
         },
         {},
         {PluginScanProblem::gone},
         false},
        {"its library overwritten with random bytes in place",
         randomBytes,
         {},
         {PluginScanProblem::noLongerLoads},
         true},
        {"a fresh bundle whose library is random bytes",
         [&](PluginFolder& folder, const juce::File& bundle)
         {
             ASSERT_TRUE(bundle.deleteRecursively());
             ASSERT_NO_FATAL_FAILURE(folder.copyInstrumentAs("Drums"));
             randomBytes(folder, bundle);
         },
         {},
         {PluginScanProblem::noLongerLoads},
         true},
        {"moved to another name",
         [](PluginFolder& folder, const juce::File& bundle) { folder.moveBundle(bundle, "Drums Moved"); },
         "Drums Moved.vst3",
         {PluginScanProblem::moved},
         false},
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        PluginFolder folder;
        ASSERT_NO_FATAL_FAILURE(folder.copyInstrumentAs("Drums"));
        const auto bundle = folder.bundleNamed("Drums");
        EXPECT_TRUE(folder.rescan().empty());
        ASSERT_EQ(folder.listedFiles(), juce::StringArray(bundle.getFullPathName()));
        ASSERT_NO_FATAL_FAILURE(folder.waitUntilFileTimesPassTheScan());

        ASSERT_NO_FATAL_FAILURE(change.apply(folder, bundle));
        const auto notes = folder.rescan();
        EXPECT_EQ(problemsOf(notes), change.noted);
        const auto listed = folder.listedFiles();
        if (change.listedAfter.isEmpty())
            EXPECT_TRUE(listed.isEmpty()) << listed.joinIntoString(", ");
        else
            EXPECT_EQ(listed, juce::StringArray(folder.plugins.getChildFile(change.listedAfter).getFullPathName()));
        EXPECT_EQ(
            failedPluginFiles(folder.list.getBlacklistedFiles(), folder.format).contains(bundle.getFullPathName()),
            change.failed);
        // The report names the files with their folders, and a moved one with where it is listed from now.
        const auto report = pluginScanReport(notes, defaultPluginScanTimeLimit);
        if (change.noted == std::vector{PluginScanProblem::gone})
            EXPECT_EQ(report, "These plug-ins were taken off the list: their files are no longer there.\n\n" +
                                  bundle.getFullPathName());
        if (change.noted == std::vector{PluginScanProblem::moved})
            EXPECT_EQ(report, "These plug-ins are no longer where they were listed from. The scan found them in a new "
                              "place, and the list now holds them from there.\n\n" +
                                  bundle.getFullPathName() + ", now listed from " +
                                  folder.plugins.getChildFile(change.listedAfter).getFullPathName());
        if (change.failed)
            EXPECT_TRUE(pluginScanReport(notes, defaultPluginScanTimeLimit)
                            .endsWith("choose \"Scan failed VST3 plug-ins again\" from the \"Scan plug-ins...\" menu."))
                << pluginScanReport(notes, defaultPluginScanTimeLimit);

        // A second rescan finds the list as it should be.
        EXPECT_TRUE(folder.rescan().empty());
        EXPECT_EQ(folder.listedFiles(), listed);
    }
}

// The failed list's own rescan, as the report advises: a library still broken stays failed,
// one mended since comes back.
TEST(PluginListRefresh, TheFailedRescanKeepsABrokenPluginFailedAndBringsAMendedOneBack)
{
    PluginFolder folder;
    ASSERT_NO_FATAL_FAILURE(folder.copyInstrumentAs("Drums"));
    const auto bundle = folder.bundleNamed("Drums");
    folder.rescan();
    ASSERT_NO_FATAL_FAILURE(folder.waitUntilFileTimesPassTheScan());
    const auto library = folder.library(bundle);
    ASSERT_TRUE(library.replaceWithText("not a library"));
    folder.rescan();
    ASSERT_TRUE(folder.listedFiles().isEmpty());

    // Still broken, it goes back on the failed list.
    EXPECT_EQ(problemsOf(folder.rescanFailed()), std::vector{PluginScanProblem::noLongerLoads});
    EXPECT_TRUE(folder.listedFiles().isEmpty());
    EXPECT_EQ(folder.list.getBlacklistedFiles(), juce::StringArray(bundle.getFullPathName()));

    ASSERT_TRUE(PluginFolder::library(test::testInstrumentBundle()).copyFileTo(library));
    EXPECT_TRUE(folder.rescanFailed().empty());
    EXPECT_EQ(folder.listedFiles(), juce::StringArray(bundle.getFullPathName()));
    EXPECT_TRUE(folder.list.getBlacklistedFiles().isEmpty());
}

// A file out of reach is not proof that it is gone: it stays listed.
TEST(PluginListRefresh, WhatCannotBeReachedIsKeptAndWhatIsGoneIsSaidToBe)
{
    test::TempFolder temp;
    const auto gone = temp / "Gone.vst3";
    const auto dangling = temp / "Dangling.vst3";
    fs::create_directory_symlink(temp / "nowhere", dangling);
    const auto loop = temp / "Loop.vst3";
    fs::create_directory_symlink(loop, loop);
    const auto underFile = temp / "file" / "Under.vst3";
    test::writeFile(temp / "file", "a file, not a folder");

    EXPECT_EQ(checkPluginFile(juce::String(gone.string())).state, PluginFileState::gone);
    EXPECT_EQ(checkPluginFile(juce::String(dangling.string())).state, PluginFileState::gone);
    EXPECT_EQ(checkPluginFile(juce::String(underFile.string())).state, PluginFileState::gone);
    EXPECT_EQ(checkPluginFile(juce::String(temp.path().string())).state, PluginFileState::present);
    EXPECT_EQ(checkPluginFile("com.example.drums").state, PluginFileState::present);
    const auto looped = checkPluginFile(juce::String(loop.string()));
    EXPECT_EQ(looped.state, PluginFileState::unreadable);
    EXPECT_EQ(looped.error, ELOOP);

    juce::KnownPluginList list;
    for (const auto& file : {loop, gone})
    {
        juce::PluginDescription description;
        description.name = juce::String(file.stem().string());
        description.pluginFormatName = "VST3";
        description.fileOrIdentifier = juce::String(file.string());
        description.uniqueId = description.name.hashCode();
        list.addType(description);
    }
    list.addToBlacklist(juce::String(dangling.string()));
    std::vector<PluginScanNote> notes;
    refreshKnownPluginsAfterScan(list, notes);
    ASSERT_EQ(list.getNumTypes(), 1);
    EXPECT_EQ(list.getTypes()[0].fileOrIdentifier, juce::String(loop.string()));
    EXPECT_TRUE(list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ(pluginScanReport(notes, defaultPluginScanTimeLimit),
              "These plug-ins were taken off the list: their files are no longer there.\n\n" +
                  juce::String(gone.string()));
}

// A plug-in on a drive that is not mounted is out of reach, not gone: the list keeps it
// while the mount tables prove its drive away, and a plug-in deleted from a drive that
// is there goes, as any deleted one does.
TEST(PluginListRefresh, APluginOnADriveThatIsNotMountedIsKept)
{
    test::TempFolder temp;
    const auto media = temp / "media";
    fs::create_directories(media / "user");
    const auto configured = temp / "mnt" / "my drive";
    fs::create_directories(configured);
    fs::create_directories(temp / "plugins");
    fs::create_directory_symlink(configured / "Plugins", temp / "linked");
    // The configured mounts write a space in a mount point as "\040".
    const auto fstab = "# a comment\nUUID=1 / ext4 defaults 0 1\n/dev/sdb1 " + (temp / "mnt").string() +
                       "/my\\040drive ext4 noauto 0 2\nnone swap swap sw 0 0\n";
    const auto mountedAt = [](const fs::path& point)
    {
        std::string escaped;
        for (const char c : point.string())
            escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        return "30 1 8:17 / " + escaped + " rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
    };
    const auto noDrives = "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    const auto removableDrive = media / "user" / "Drive";

    struct Case
    {
        const char* what;
        fs::path file;
        std::string mounted; // what the mount table holds beyond the root
        PluginFileState state;
        fs::path drive;
    };
    const Case cases[] = {
        {"on a removable drive, taken away with its folder", removableDrive / "VST3" / "Synth.vst3", "",
         PluginFileState::away, removableDrive},
        {"deleted from a removable drive that is there",
         removableDrive / "VST3" / "Synth.vst3",
         mountedAt(removableDrive),
         PluginFileState::gone,
         {}},
        {"under a configured mount point with nothing mounted", configured / "Plugins" / "Synth.vst3", "",
         PluginFileState::away, configured},
        {"deleted from the configured drive while it is mounted",
         configured / "Plugins" / "Synth.vst3",
         mountedAt(configured),
         PluginFileState::gone,
         {}},
        {"through a link into the configured drive", temp / "linked" / "Synth.vst3", "", PluginFileState::away,
         configured},
        {"deleted from a folder of the user's own", temp / "plugins" / "Synth.vst3", "", PluginFileState::gone, {}},
        {"its whole folder deleted", temp / "deleted" / "Synth.vst3", "", PluginFileState::gone, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const platform::MountTables tables{noDrives + c.mounted, fstab, {media}};
        const auto check = checkPluginFile(juce::String(c.file.string()), tables);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.drive, juce::String(c.drive.string()));

        juce::KnownPluginList list;
        juce::PluginDescription description;
        description.name = "Synth";
        description.pluginFormatName = "VST3";
        description.fileOrIdentifier = juce::String(c.file.string());
        list.addType(description);
        std::vector<PluginScanNote> notes;
        refreshKnownPluginsAfterScan(list, notes, {}, tables);
        EXPECT_EQ(list.getNumTypes(), c.state == PluginFileState::away ? 1 : 0);
        EXPECT_EQ(notes.size(), c.state == PluginFileState::away ? 0u : 1u);
        if (c.state == PluginFileState::away)
            EXPECT_EQ(pluginLoadFailure(description, "", check),
                      juce::String(c.file.string()) + " is not there now: no drive is mounted at " +
                          juce::String(c.drive.string()) +
                          ", where the drive holding it was. Connect that drive, or mount it, then go back and open "
                          "the plug-in again.");
    }
}

// The same with a real drive, mounted and unmounted in a mount namespace of the test's
// own, read from this machine's mount table: kept while the drive is away, there again
// when it is back, and gone once deleted from it.
TEST(PluginListRefresh, APluginOnARealDriveIsKeptWhileTheDriveIsAway)
{
    test::TempFolder temp;
    const auto media = temp / "media";
    const auto drive = media / "Drive";
    const auto bundle = drive / "Synth.vst3";
    fs::create_directories(media);
    const auto said = test::runInOwnMountNamespace(
        [&]
        {
            const auto state = [&]
            {
                const auto tables = platform::systemMountTables();
                const platform::MountTables ours{tables.mountInfo, {}, {media}};
                const auto check = checkPluginFile(juce::String(bundle.string()), ours);
                const char* names[] = {"present", "gone", "away", "unreadable"};
                return std::string(names[static_cast<int>(check.state)]) + " " + check.drive.toStdString();
            };
            const auto plugIn = [&]
            {
                fs::create_directory(drive);
                if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m") != 0)
                    return false;
                fs::create_directories(bundle / "Contents");
                return true;
            };
            if (!plugIn())
                return std::string("no mount");
            std::string text = state() + "\n";
            // The desktop unmounts a drive and removes its folder.
            ::umount(drive.c_str());
            fs::remove(drive);
            text += state() + "\n";
            if (!plugIn())
                return std::string("no mount");
            text += state() + "\n";
            fs::remove_all(bundle);
            text += state() + "\n";
            ::umount(drive.c_str());
            return text;
        });
    if (!said || *said == "no mount")
        GTEST_SKIP() << "this machine lets the tests make no mount namespace";
    EXPECT_EQ(*said, "present \naway " + drive.string() + "\npresent \ngone \n");
}
