// Scanning a plug-in file in a process of its own: the process's arguments, and
// real scan processes testing the test instrument's VST3 bundle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "fixtures/instrument/TestInstrumentLoader.h"
#include "pluginhost/engine/ChildProcessPluginScanner.h"
#include "pluginhost/engine/PluginFileState.h"
#include "pluginhost/engine/PluginLoadFailure.h"
#include "pluginhost/engine/PluginScanChild.h"
#include "pluginhost/engine/PluginScanReport.h"
#include "support/BoundByPermissions.h"
#include "support/ChildProcesses.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
// Drives the scan child program against the test instrument's bundle, then checks what is built on
// it: parsing of the child's arguments, the outcome of one scan, what the known list and its
// record keep, and the sentences a user reads. A test chooses how the instrument behaves through
// an environment variable, so the switch has to be set before a scan starts and stay set until it
// ends. The report and load failure tests need no misbehaving instrument: they work from hand-made
// notes and descriptions and from temporary files.
pluginhost::PluginScanOptions scanChild(std::chrono::milliseconds timeLimit = defaultPluginScanTimeLimit)
{
    return {juce::File(PLUGIN_SCAN_CHILD_PATH), timeLimit};
}

juce::String bundlePath()
{
    return test::testInstrumentBundle().getFullPathName();
}

// Sets the test instrument's switches for the scan processes started in its scope.
struct InstrumentSwitches
{
    // The last argument makes setenv replace a value that is already set. The destructor removes
    // the variable rather than putting an earlier value back, so keep one of these alive at a
    // time. The environment belongs to the whole process: create it before starting a thread that
    // scans, and let it go after the join.
    explicit InstrumentSwitches(const char* switches) { ::setenv("KOVANI_TEST_INSTRUMENT", switches, 1); }
    ~InstrumentSwitches() { ::unsetenv("KOVANI_TEST_INSTRUMENT"); }
};
} // namespace

TEST(PluginScanChild, ArgumentsAreTakenOnlyWhenEachIsUsable)
{
    test::TempFolder temp;
    const auto folder = juce::String(temp.path().string());
    // These strings have to outlive the cases, which hold only the pointers from c_str(). The file
    // itself is not created: a result that does not exist yet is accepted as long as its folder
    // does.
    const auto result = (folder + "/result.xml").toStdString();
    const auto missingFolder = (folder + "/missing/result.xml").toStdString();
    const auto folderItself = folder.toStdString();
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, and the closing 0 ends the array as a
    // C string. The path is absolute and not empty, so its encoding is the only ground for
    // refusal.
    const char notUtf8[] = {'/', 't', 'm', 'p', '/', char(0xff), char(0xfe), 0};
    struct Case
    {
        const char* what;
        std::vector<const char*> arguments;
    };
    // Each case departs from the accepted form in one place, so a refusal can be put down to what
    // its label says. Keep it so when adding cases.
    const Case refused[] = {
        {"no switch", {"app", "--other", "VST3", result.c_str(), "/p.vst3"}},
        {"too few", {"app", pluginScanSwitch, "VST3", result.c_str()}},
        {"too many", {"app", pluginScanSwitch, "VST3", result.c_str(), "/p.vst3", "extra"}},
        {"empty format", {"app", pluginScanSwitch, "", result.c_str(), "/p.vst3"}},
        {"relative result", {"app", pluginScanSwitch, "VST3", "result.xml", "/p.vst3"}},
        {"result in a missing folder", {"app", pluginScanSwitch, "VST3", missingFolder.c_str(), "/p.vst3"}},
        {"result is a folder", {"app", pluginScanSwitch, "VST3", folderItself.c_str(), "/p.vst3"}},
        {"plug-in not UTF-8", {"app", pluginScanSwitch, "VST3", result.c_str(), notUtf8}},
        {"missing plug-in", {"app", pluginScanSwitch, "VST3", result.c_str(), nullptr}},
    };
    // The count comes from the vector, so the null in the last case counts as an argument: five
    // are announced and the fifth is null, which is different from the four of "too few".
    for (const auto& c : refused)
        EXPECT_FALSE(parsePluginScanArguments(static_cast<int>(c.arguments.size()), c.arguments.data())) << c.what;

    // A path with spaces, quotes and a leading dash is one argument like any other.
    const char* odd = "/plug ins/\"-x\" 'y'.vst3";
    const char* good[] = {"app", pluginScanSwitch, "VST3", result.c_str(), odd};
    const auto request = parsePluginScanArguments(5, good);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->formatName, "VST3");
    EXPECT_EQ(request->resultFile.getFullPathName(), juce::String(result));
    EXPECT_EQ(request->fileOrIdentifier, odd);
    // The round trip: the command built from the parsed request holds the same arguments in the
    // same order, with the executable in front. The parser and the command builder have to change
    // together.
    EXPECT_EQ(pluginScanCommand(juce::File("/bin/app"), *request),
              (juce::StringArray{"/bin/app", pluginScanSwitch, "VST3", juce::String(result), odd}));
}

// Each way a scan process can end, with the real test instrument in it.
TEST(PluginScanChild, EachEndOfTheProcessGivesItsOutcome)
{
    test::TempFolder temp;
    const auto broken = juce::File(temp.path().string()).getChildFile("Broken.vst3");
    // create() also makes the missing folders on the way, which have to be there before the text
    // can be written.
    broken.getChildFile("Contents/x86_64-linux/Broken.so").create();
    broken.getChildFile("Contents/x86_64-linux/Broken.so").replaceWithText("not a library");
    struct Case
    {
        const char* what;
        const char* switches;
        PluginScanOptions options;
        juce::String format;
        juce::String file;
        PluginScanOutcome outcome;
        // How many descriptions come back. It is separate from the outcome, because a scan may run
        // to its end and still find nothing.
        int found;
    };
    // A file that holds no plug-in is an answer, so it counts as scanned with 0 found, while an
    // abort and an exception both count as failed. The hanging instrument blocks for 60 seconds
    // against a limit of 500 ms, so it is the limit that ends the scan. An unknown format gives
    // the same outcome as a program that does not exist: no test of the plug-in took place.
    const Case cases[] = {
        {"a working instrument", "", scanChild(), "VST3", bundlePath(), PluginScanOutcome::scanned, 1},
        {"a bundle without a library", "", scanChild(), "VST3", broken.getFullPathName(), PluginScanOutcome::scanned,
         0},
        {"an instrument that aborts", "abort-creation", scanChild(), "VST3", bundlePath(), PluginScanOutcome::failed,
         0},
        {"an instrument that throws", "fail-creation", scanChild(), "VST3", bundlePath(), PluginScanOutcome::failed, 0},
        {"an instrument that hangs", "block-creation=60", scanChild(500ms), "VST3", bundlePath(),
         PluginScanOutcome::timedOut, 0},
        {"a format the process does not host", "", scanChild(), "Nonexistent", bundlePath(),
         PluginScanOutcome::notStarted, 0},
        {"no scan program",
         "",
         {juce::File("/nowhere/scanner"), 60s},
         "VST3",
         bundlePath(),
         PluginScanOutcome::notStarted,
         0},
    };
    // Counts matching files directly in the system's temporary folder. Comparing the counts before
    // and after the cases allows for files that were there already. The pattern has to follow the
    // names the scan gives its result files, or the comparison would have nothing to see.
    const auto results = []
    {
        return juce::File::getSpecialLocation(juce::File::tempDirectory)
            .findChildFiles(juce::File::findFiles, false, "temp_*.xml")
            .size();
    };
    const auto resultsBefore = results();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop, so the switch is in place before the scan starts and
        // removed before the next case.
        InstrumentSwitches switches(c.switches);
        const auto scan = scanPluginInChildProcess(c.options, c.format, c.file, {});
        EXPECT_EQ(scan.outcome, c.outcome);
        // An assertion that ends the test, since the first description is read below.
        ASSERT_EQ(scan.descriptions.size(), c.found);
        if (c.found > 0)
        {
            EXPECT_EQ(scan.descriptions[0].name, "KovaniTestInstrument");
            EXPECT_TRUE(scan.descriptions[0].isInstrument);
            EXPECT_EQ(scan.descriptions[0].fileOrIdentifier, bundlePath());
        }
        // Checked after every outcome, the time-out included: by the time the call returns, its
        // process must no longer be running.
        EXPECT_TRUE(test::runningChildrenWithArgument(pluginScanSwitch).empty());
    }
    EXPECT_EQ(results(), resultsBefore) << "no result file is left behind";
}

TEST(PluginScanChild, StoppingEndsTheProcessAtOnce)
{
    InstrumentSwitches switches("block-creation=60");
    // Atomic because this thread sets it while the scanning thread polls it. The result below
    // needs no such care: it is read only after the join.
    std::atomic<bool> stop = false;
    std::optional<ChildPluginScan> scan;
    std::thread scanning(
        [&] { scan = scanPluginInChildProcess(scanChild(), "VST3", bundlePath(), [&] { return stop.load(); }); });

    std::vector<pid_t> children;
    // Waits up to 10 seconds for the child to appear, as stopping earlier would not show that a
    // running process is ended. The condition fills the list of process ids as it goes, so the ids
    // found last are at hand for the check at the end.
    const bool started = test::pumpMessagesUntil(
        [&] { return !(children = test::runningChildrenWithArgument(pluginScanSwitch)).empty(); }, 10s);
    // Stop and join come before the first assertion, even if no child appeared: leaving the test
    // with the thread still joinable would terminate the whole test program.
    stop = true;
    scanning.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->outcome, PluginScanOutcome::stopped);
    for (const auto pid : children)
        EXPECT_FALSE(test::processExists(pid)) << "the scan process is gone, reaped too";
}

TEST(ChildProcessPluginScanner, OnlyAPluginThatTookItsProcessDownIsBlacklisted)
{
    struct Case
    {
        const char* switches;
        std::chrono::milliseconds timeLimit;
        int found;
        bool blacklisted;
        std::optional<PluginScanProblem> noted;
    };
    const Case cases[] = {{"", 60s, 1, false, std::nullopt},
                          {"abort-creation", 60s, 0, true, PluginScanProblem::endedItsProcess},
                          {"block-creation=60", 500ms, 0, true, PluginScanProblem::ranOutOfTime}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.switches);
        InstrumentSwitches switches(c.switches);
        juce::KnownPluginList list;
        // Shared, because the list takes over the scanner while the test still has to read the
        // notes the scanner leaves.
        const auto record = std::make_shared<PluginScanRecord>();
        int scansEnded = 0;
        list.setCustomScanner(
            std::make_unique<ChildProcessPluginScanner>(scanChild(c.timeLimit), record, [&] { ++scansEnded; }));
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        list.scanAndAddFile(bundlePath(), false, found, format);
        EXPECT_EQ(found.size(), c.found);
        EXPECT_EQ(list.getNumTypes(), c.found);
        // KnownPluginList blacklists a file when its custom scanner reports failure, so this
        // checks what the scanner returned to the list.
        EXPECT_EQ(list.getBlacklistedFiles().contains(bundlePath()), c.blacklisted);

        const auto notes = record->take();
        ASSERT_EQ(notes.size(), c.noted ? 1u : 0u);
        if (c.noted)
        {
            EXPECT_EQ(notes.front().problem, *c.noted);
            EXPECT_EQ(notes.front().fileOrIdentifier, bundlePath());
            EXPECT_EQ(notes.front().formatName, "VST3");
        }
        // Taking the notes empties the record, so those of one scan do not turn up again in the
        // next report.
        EXPECT_TRUE(record->take().empty());
        // Scanning a single file does not announce the end of a scan, so the test does it here. A
        // count of 1 also shows that the callback did not already run during the scan.
        list.scanFinished();
        EXPECT_EQ(scansEnded, 1);
    }
}

TEST(PluginScanReport, NamesTheFilesByWhatWentWrongAndTheTimeLimit)
{
    const auto note = [](const char* file, PluginScanProblem problem, const char* format = "VST3") {
        return PluginScanNote{file, format, problem};
    };
    struct Case
    {
        const char* what;
        std::vector<PluginScanNote> notes;
        std::chrono::milliseconds timeLimit;
        juce::String report;
    };
    // Paragraphs follow the kind of problem, not the order of the notes: Broken, Crash and Slow go
    // in, and Slow, Crash and Broken come out. The repeated /p/Slow.vst3 appears once, while
    // /q/Slow.vst3 stays because the whole path counts. The closing advice names the formats of
    // failed files only, so files that gave nothing, or were being tested at a cancel, add none. A
    // limit of 60s arrives as 60000 ms and reads "60 seconds"; 1500 ms is no whole number of
    // seconds and stays in milliseconds.
    const Case cases[] = {
        {"nothing", {}, 60s, ""},
        {"one slow plug-in",
         {note("/p/Slow.vst3", PluginScanProblem::ranOutOfTime)},
         60s,
         "These plug-ins ran out of time: testing one plug-in may take at most 60 seconds. They were put on the list "
         "of failed plug-ins, which later scans skip.\n\n/p/Slow.vst3\n\nTo test the failed plug-ins again, choose "
         "\"Scan failed VST3 plug-ins again\" from the \"Scan plug-ins...\" menu."},
        {"each kind, a file once",
         {note("/p/Broken.vst3", PluginScanProblem::foundNothing),
          note("/p/Crash.vst3", PluginScanProblem::endedItsProcess),
          note("/p/Slow.vst3", PluginScanProblem::ranOutOfTime, "AudioUnit"),
          note("/p/Slow.vst3", PluginScanProblem::ranOutOfTime, "AudioUnit"),
          note("/q/Slow.vst3", PluginScanProblem::ranOutOfTime, "AudioUnit")},
         1500ms,
         "These plug-ins ran out of time: testing one plug-in may take at most 1500 milliseconds. They were put on "
         "the list of failed plug-ins, which later scans skip.\n\n/p/Slow.vst3\n/q/Slow.vst3\n\nThese plug-ins ended "
         "their "
         "scan "
         "process while they were tested. They were put on the list of failed plug-ins, which later scans skip."
         "\n\n/p/Crash.vst3\n\nThese files look like plug-ins, but no plug-in could be loaded from them.\n\n"
         "/p/Broken.vst3\n\nTo test the failed plug-ins again, choose \"Scan failed VST3 plug-ins again\" or "
         "\"Scan failed AudioUnit plug-ins again\" from the \"Scan plug-ins...\" menu."},
        {"only files without plug-ins: nothing to test again",
         {note("/p/A.vst3", PluginScanProblem::foundNothing), note("/p/B.vst3", PluginScanProblem::foundNothing)},
         1s,
         "These files look like plug-ins, but no plug-in could be loaded from them.\n\n/p/A.vst3\n/p/B.vst3"},
        {"cancelled while a file was tested",
         {note("/p/Hang.vst3", PluginScanProblem::cancelled)},
         1s,
         "The scan was cancelled while it was testing /p/Hang.vst3. That file and the files the scan had not reached "
         "are "
         "not in the list; scan again to add them."},
        {"cancelled after a file gave nothing: said first, and the cancelled file is not a failed one",
         {note("/p/A.vst3", PluginScanProblem::foundNothing), note("/p/Hang.vst3", PluginScanProblem::cancelled)},
         1s,
         "The scan was cancelled while it was testing /p/Hang.vst3. That file and the files the scan had not reached "
         "are "
         "not in the list; scan again to add them.\n\nThese files look like plug-ins, but no plug-in could be "
         "loaded from them.\n\n/p/A.vst3"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(pluginScanReport(c.notes, c.timeLimit), c.report) << c.what;
        // The expected title is taken from the label, so a case with a cancelled note must have a
        // label that starts with "cancelled", and no other case may.
        const bool cancelled = juce::String(c.what).startsWith("cancelled");
        EXPECT_EQ(pluginScanReportTitle(c.notes), cancelled ? "Scan cancelled" : "Scan complete") << c.what;
    }
    EXPECT_EQ(describeScanTimeLimit(1s), "1 second");
    EXPECT_EQ(describeScanTimeLimit(1ms), "1 millisecond");
}

TEST(PluginScanReport, TheFailedFilesOfAFormatAreThoseItCouldTest)
{
    test::TempFolder temp;
    const auto folder = juce::File(temp.path().string());
    const auto bundle = folder.getChildFile("Here.vst3");
    bundle.createDirectory();
    folder.getChildFile("Plain.txt").create();
    // One file for each reason: the bundle stays, Gone.vst3 drops out because it does not exist,
    // and Plain.txt, which does exist, because it is no VST3 file. An empty folder with the right
    // extension is enough to stay.
    const juce::StringArray failed{bundle.getFullPathName(), folder.getChildFile("Gone.vst3").getFullPathName(),
                                   folder.getChildFile("Plain.txt").getFullPathName()};
    juce::VST3PluginFormat format;
    EXPECT_EQ(failedPluginFiles(failed, format), juce::StringArray(bundle.getFullPathName()));
}

// A plug-in the list holds but that cannot be created: the sentence says what became of
// its file and how to rescan, as the browser labels it.
TEST(PluginLoadFailure, SaysWhatBecameOfTheFileAndHowToRescan)
{
    test::TempFolder temp;
    const auto present = temp / "Present.vst3";
    std::filesystem::create_directories(present);
    const auto dangling = temp / "Dangling.vst3";
    std::filesystem::create_directory_symlink(temp / "gone-target", dangling);
    const juce::String rescan = " Go back, and in the instrument plug-in list choose \"Scan for new or updated VST3 "
                                "plug-ins\" from the \"Scan plug-ins...\" menu to bring the list up to date.";
    struct Case
    {
        const char* what;
        juce::String fileOrIdentifier;
        juce::String formatError;
        juce::String sentence;
    };
    // The format's error is used only where it helps: left out when the file is gone, in brackets
    // when the file is there, and as the sentence itself when an identifier leaves no file to
    // speak of. With no error text, the brackets go too.
    const Case cases[] = {
        {"removed", (temp / "Gone.vst3").string(), "No compatible plug-in format exists for this plug-in",
         juce::String((temp / "Gone.vst3").string()) + " is no longer there." + rescan},
        {"a link left pointing nowhere", dangling.string(), "No compatible plug-in format exists for this plug-in",
         juce::String(dangling.string()) + " is no longer there." + rescan},
        {"there but not loadable", present.string(), "Unable to load VST-3 plug-in file",
         juce::String(present.string()) + " is not a plug-in Studio can load (Unable to load VST-3 plug-in file)." +
             rescan},
        {"there, the format silent", present.string(), "",
         juce::String(present.string()) + " is not a plug-in Studio can load." + rescan},
        {"no file but an identifier", "com.example.drums", "Unable to load VST-3 plug-in file",
         "Unable to load VST-3 plug-in file." + rescan},
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription description;
        description.name = "Drums";
        description.pluginFormatName = "VST3";
        description.fileOrIdentifier = c.fileOrIdentifier;
        EXPECT_EQ(pluginLoadFailure(description, c.formatError), c.sentence) << c.what;
    }
}

// What the capture screen says of the bundle, and what the rescan finds of it, as a user
// whom permission bits bind: the tests may run as root.
namespace
{
// The second path is the folder the sentence must blame, which may be the bundle itself or one
// further up.
void expectNamedAsClosed(const std::filesystem::path& bundle, const std::filesystem::path& closedFolder)
{
    juce::PluginDescription description;
    description.name = "Drums";
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = juce::String(bundle.string());
    juce::String sentence;
    PluginFileCheck check;
    // Only the two calls under test run with permissions enforced, since root would pass the
    // closed folder. Their results are carried out by reference and compared afterwards.
    test::runBoundByPermissions(
        [&]
        {
            sentence = pluginLoadFailure(description, "Unable to load VST-3 plug-in file");
            check = checkPluginFile(description.fileOrIdentifier);
        });
    // The sentence gives neither the format's error nor the advice to rescan, because neither
    // would help before the folder is opened.
    EXPECT_EQ(sentence, juce::String(bundle.string()) + " cannot be read: your user may not open the folder " +
                            juce::String(closedFolder.string()) +
                            ". Allow your user to open that folder (for example with \"chmod u+rx\" or \"chmod "
                            "a+rx\" on it, as its owner), then go back and open the plug-in again.");
    EXPECT_EQ(check.state, PluginFileState::unreadable) << "kept in the list by a rescan";
    // The state alone would not tell a refused permission from other obstacles: a link that loops
    // is unreadable too, with ELOOP.
    EXPECT_EQ(check.error, EACCES);
}
} // namespace

// A plug-in whose file is there but under a folder the user may not open: not "no longer
// there", but what cannot be read, which folder stops it, and what to do about it. The
// sentence is taken on a thread that permission bits bind, as the tests may run as root.
TEST(PluginLoadFailure, AFileUnderAFolderThatCannotBeOpenedIsNotGone)
{
    test::TempFolder temp;
    const auto locked = temp / "locked";
    // The extra folder between them keeps the closed folder from being the bundle's direct parent,
    // so the check has to find the folder that really blocks the way.
    const auto bundle = locked / "inner" / "Drums.vst3";
    std::filesystem::create_directories(bundle);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Declared after the temporary folder and so destroyed before it: the folder is open again
    // when the cleanup comes.
    test::OnExit unlock([&] { ::chmod(locked.c_str(), 0700); });
    expectNamedAsClosed(bundle, locked);
}

// The bundle folder itself closed to the user, in a folder the user may open: the file is
// found, but nothing in it can be loaded. Not a plug-in to rescan, but a folder to open.
TEST(PluginLoadFailure, ABundleFolderThatCannotBeOpenedIsNamed)
{
    test::TempFolder temp;
    const auto bundle = temp / "Drums.vst3";
    std::filesystem::create_directories(bundle / "Contents" / "x86_64-linux");
    test::writeFile(bundle / "Contents" / "x86_64-linux" / "Drums.so", "not read");
    // Mode 0 allows nothing. Mode 0600 lets the owner read the folder but not enter it, so a check
    // of the read permission alone would miss it.
    for (const mode_t closed : {mode_t{0}, mode_t{0600}})
    {
        // The trace prints the mode in decimal, so 0600 shows up as 384.
        SCOPED_TRACE(closed);
        ASSERT_EQ(::chmod(bundle.c_str(), closed), 0);
        test::OnExit unlock([&] { ::chmod(bundle.c_str(), 0700); });
        expectNamedAsClosed(bundle, bundle);
    }
}
