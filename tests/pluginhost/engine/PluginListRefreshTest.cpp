// A rescan brings the known list up to date with the files as they are now: real
// scan processes test a copy of the test instrument's bundle, which is then
// removed, left as a link to nothing, overwritten, moved or kept as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <sys/stat.h>

#include "fixtures/instrument/TestInstrumentLoader.h"
#include "pluginhost/engine/ChildProcessPluginScanner.h"
#include "pluginhost/engine/PluginFileState.h"
#include "pluginhost/engine/PluginListRefresh.h"
#include "pluginhost/engine/PluginScanReport.h"
#include "support/MessageLoop.h"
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
         {PluginScanProblem::gone},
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
              "These plug-ins were taken off the list: their files are no longer there.\n\nGone.vst3");
}
