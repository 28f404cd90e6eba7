/*
 * Checks which native crash reports are assigned to a session and which of them are copied into
 * its folder. The tests go from the inside out: first the comparison of times alone, then the
 * reading and matching of .ips and .crash texts, then the collection from a folder on disk. They
 * start from fixtures that match and spoil one thing at a time, so a failing case points to a
 * single rule. The collection tests share ReportFolders, which provides a fresh session folder and
 * search folder for each test.
 */
#include <gtest/gtest.h>

#include "CrashTestSupport.h"
#include "NativeReportFixtures.h"
#include "support/Fixtures.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

using namespace kovani::studio::crash;
using namespace kovani::test;

TEST(ReportMatchesSession, TimeWindowsAreInclusive)
{
    auto session = fixtureSession();
    const auto start = session.sessionStartMs;
    const auto found = session.discoveredMs;
    const auto launch = session.processStartMs;
    struct Case
    {
        const char* name;
        // A value of 0 stands for an unknown time in these three fields.
        std::int64_t processStartMs, launch, capture;
        bool matches;
    };
    // The capture must lie between 1000 ms before the session's start and 1000 ms after its
    // discovery, both ends included: start - 1000 matches, start - 1001 does not. A known launch
    // must be within 1000 ms of the process start, and the capture may not precede it. If the
    // process start is unknown, the launch is measured against the session's start instead, from
    // 60000 ms before to 1000 ms after. An unknown launch is tolerated; an unknown capture never
    // matches.
    const Case cases[] = {
        {"capture at the window's start", launch, 0, start - 1000, true},
        {"capture 1 ms before the window", launch, 0, start - 1001, false},
        {"capture at the window's end", launch, launch, found + 1000, true},
        {"capture 1 ms after the window", launch, launch, found + 1001, false},
        {"no capture time", launch, launch, 0, false},
        {"unknown launch", launch, 0, start, true},
        {"launch 1000 ms after the process start", launch, launch + 1000, start + 5000, true},
        {"launch 1000 ms before the process start", launch, launch - 1000, start + 5000, true},
        {"launch 1001 ms off", launch, launch + 1001, start + 5000, false},
        {"launch 1001 ms early", launch, launch - 1001, start + 5000, false},
        {"capture equal to launch within 1 s of the start", start, start + 1000, start + 1000, true},
        {"capture 1 ms before launch", start, start + 1000, start + 999, false},
        {"unknown process start, launch 60 s before the session", 0, start - 60000, start, true},
        {"unknown process start, launch 60001 ms before", 0, start - 60001, start, false},
        {"unknown process start, launch 1000 ms after the session", 0, start + 1000, start + 1000, true},
        {"unknown process start, launch 1001 ms after", 0, start + 1001, start + 2000, false},
    };
    for (const auto& c : cases)
    {
        // Only the process start changes from case to case; the session's start and discovery stay
        // as they are.
        session.processStartMs = c.processStartMs;
        EXPECT_EQ(reportMatchesSession(session, c.launch, c.capture), c.matches) << c.name;
    }
}

TEST(NativeReportReading, IpsReportsMatchOnlyWhenEverythingAgrees)
{
    const auto session = fixtureSession();
    // With no bundle identifier in the session, the one in the report is not compared, so even
    // "com.other" matches.
    auto unbundled = session;
    unbundled.bundleIdentifier = "";
    struct Case
    {
        const char* name;
        std::string text;
        SessionInfo session;
        bool matches;
    };
    // Applies one change to otherwise matching fields and returns the resulting text.
    const auto ips = [](auto change)
    {
        IpsFields fields;
        change(fields);
        return ipsReport(fields);
    };
    // A document counts as single when the whole text is one JSON object with a pid; otherwise the
    // first line is the header and the rest the body. That is why a leading line feed does no harm
    // to a single document, while before a header it leaves an empty first line and the report
    // fails. The pid has to be a JSON integer, so "4242" in quotes and 4242.0 are both refused.
    // The last case nests 100000 arrays, which must end in a refusal and not in an exhausted
    // stack.
    const Case cases[] = {
        {"header and body", ips([](IpsFields&) {}), session, true},
        {"single document with pid", ips([](IpsFields& f) { f.header = false; }), session, true},
        {"single document takes the bundle only from bundleInfo",
         ips(
             [](IpsFields& f)
             {
                 // No bundle identifier is left anywhere in this report, and it still matches: a
                 // missing one does not rule a report out.
                 f.header = false;
                 f.bodyBundle = "";
             }),
         session, true},
        {"header bundle used when bundleInfo is empty",
         ips(
             [](IpsFields& f)
             {
                 // With bundleInfo empty, the header's identifier decides, and here it belongs to
                 // another application.
                 f.bodyBundle = "";
                 f.headerBundle = "com.other";
             }),
         session, false},
        {"bundleInfo wins over the header", ips([](IpsFields& f) { f.headerBundle = "com.other"; }), session, true},
        {"other bundle", ips([](IpsFields& f) { f.bodyBundle = "com.other"; }), session, false},
        {"session without bundle", ips([](IpsFields& f) { f.bodyBundle = "com.other"; }), unbundled, true},
        {"other pid", ips([](IpsFields& f) { f.pid = 4243; }), session, false},
        {"pid as text", ips([](IpsFields& f) { f.pid = "4242"; }), session, false},
        {"pid as fraction", ips([](IpsFields& f) { f.pid = 4242.0; }), session, false},
        {"other name", ips([](IpsFields& f) { f.procName = "kovanistudio"; }), session, false},
        {"unreadable launch never matches", ips([](IpsFields& f) { f.launch = "yesterday"; }), session, false},
        {"capture outside the window", ips([](IpsFields& f) { f.capture = reportTime(1709644029000 - 1001); }), session,
         false},
        {"leading line feed before a single document", "\n" + ips([](IpsFields& f) { f.header = false; }), session,
         true},
        {"empty first line", "\n" + ips([](IpsFields&) {}), session, false},
        {"no line feed and no pid", "{\"bundleID\":\"x\"}", session, false},
        {"body not JSON", "{\"bundleID\":\"x\"}\n{\"pid\":", session, false},
        {"deeply nested body", "{}\n" + std::string(100000, '['), session, false},
    };
    for (const auto& c : cases)
    {
        // A text that cannot be read and a report that reads well but belongs elsewhere both count
        // as no match.
        const auto report = readNativeReport("KovaniStudio-2024-03-05-140809.ips", c.text);
        EXPECT_EQ(report && nativeReportMatches(*report, c.session), c.matches) << c.name;
    }
    // A pid beyond 64 bits is no integer, where a wrapping parser would read 4242.
    auto text = ips([](IpsFields&) {});
    // The number is 2 to the power of 64 plus 4242. The first "4242" in the text is the pid, since
    // neither the header nor the capture time before it contains those digits.
    text.replace(text.find("4242"), 4, "18446744073709555858");
    EXPECT_FALSE(readIpsReport(text));
}

TEST(NativeReportReading, CrashReportsMatchOnlyWhenEverythingAgrees)
{
    const auto session = fixtureSession();
    const auto crash = [](auto change)
    {
        CrashFields fields;
        change(fields);
        return crashReport(fields);
    };
    // The pid is what stands in brackets at the very end of the Process line, and it must consist
    // of digits only. A missing Launch Time line is accepted, but one that is present and
    // unreadable is not. In the last case the capture lies 3601001 ms after the session's start;
    // discovery is at 3600000, so it misses the window's end by 1 ms.
    const std::tuple<const char*, std::string, bool> cases[] = {
        {"complete report", crash([](CrashFields&) {}), true},
        {"no Launch Time line matches on capture and identity", crash([](CrashFields& f) { f.launchLine = ""; }), true},
        {"unreadable Launch Time", crash([](CrashFields& f) { f.launchLine = "Launch Time: soon"; }), false},
        {"no Binary Images", crash([](CrashFields& f) { f.binaryImages = false; }), false},
        {"name with spaces before the bracket", crash([](CrashFields& f) { f.process = "KovaniStudio   [4242]"; }),
         true},
        {"letter in the brackets", crash([](CrashFields& f) { f.process = "KovaniStudio [42a2]"; }), false},
        {"empty brackets", crash([](CrashFields& f) { f.process = "KovaniStudio []"; }), false},
        {"sign in the brackets", crash([](CrashFields& f) { f.process = "KovaniStudio [+4242]"; }), false},
        {"no closing bracket at the end", crash([](CrashFields& f) { f.process = "KovaniStudio [4242] x"; }), false},
        {"pid beyond 64 bits", crash([](CrashFields& f) { f.process = "KovaniStudio [18446744073709555858]"; }), false},
        {"other pid", crash([](CrashFields& f) { f.process = "KovaniStudio [4243]"; }), false},
        {"other name", crash([](CrashFields& f) { f.process = "Kovani [4242]"; }), false},
        {"other identifier", crash([](CrashFields& f) { f.identifier = "com.other"; }), false},
        {"empty identifier", crash([](CrashFields& f) { f.identifier = ""; }), true},
        {"capture after discovery", crash([](CrashFields& f) { f.capture = reportTime(1709644029000 + 3601001); }),
         false},
    };
    for (const auto& [name, text, matches] : cases)
    {
        const auto report = readNativeReport("KovaniStudio_2024.crash", text);
        EXPECT_EQ(report && nativeReportMatches(*report, session), matches) << name;
    }

    // Header lines are read only from the first 32768 characters.
    const auto late = std::string(40000, '\n') + crashReport({});
    // The 40000 line feeds push every header line past that limit. Either outcome will do: the
    // reading fails, or the report lacks the values needed to match.
    EXPECT_FALSE(readCrashReport(late) && nativeReportMatches(*readCrashReport(late), session));
}

namespace
{
struct ReportFolders
{
    // Must stay the first member, because the paths below are built from it while the object is
    // being initialised.
    TempFolder temp;
    juce::File session = toFile(temp / "session");
    juce::File search = toFile(temp / "DiagnosticReports");
    // Not created here, so that the collection has to make it and a test can put a link in its
    // place.
    juce::File copies = session.getChildFile("native-reports");

    ReportFolders()
    {
        session.createDirectory();
        search.createDirectory();
    }

    void write(const std::string& name, const std::string& text) const
    {
        kovani::test::writeFile((temp / "DiagnosticReports" / name), text);
    }
};

// The order in which a folder is searched is not fixed, so lists of several reports are sorted
// before they are compared.
juce::StringArray sorted(juce::StringArray list)
{
    list.sort(false);
    return list;
}
} // namespace

TEST(CollectNativeReports, CopiesMatchingReportsAndPassesOverTheRest)
{
    const ReportFolders folders;
    const auto good = ipsReport({});
    folders.write("KovaniStudio-2024-03-05-140809.ips", good);
    folders.write("KovaniStudio_2024-03-05.crash", crashReport({}));
    folders.write("kovanistudio-2024.ips", good);  // name differs in case
    folders.write("KovaniStudioX-2024.ips", good); // no "-" or "_" after the name
    folders.write("KovaniStudio-2024.txt", good);  // other extension
    folders.write("KovaniStudio-empty.ips", "");   // empty
    // The name fits but the pid inside does not, so this file is turned down only after it has
    // been read.
    folders.write("KovaniStudio-other.ips", ipsReport({.pid = 4243}));
    // A folder and a symbolic link with fitting names must be passed over as well, even though the
    // link leads to a report that matches.
    folders.search.getChildFile("KovaniStudio-folder.ips").createDirectory();
    ASSERT_TRUE(folders.search.getChildFile("KovaniStudio-2024-03-05-140809.ips")
                    .createSymbolicLink(folders.search.getChildFile("KovaniStudio-link.ips"), true));

    const auto found = collectNativeReports(folders.session, fixtureSession(), folders.search);
    // The paths are relative to the session folder and not to the search folder.
    EXPECT_EQ(sorted(found), juce::StringArray({"native-reports/KovaniStudio-2024-03-05-140809.ips",
                                                "native-reports/KovaniStudio_2024-03-05.crash"}));
    EXPECT_EQ(folders.copies.getChildFile("KovaniStudio-2024-03-05-140809.ips").loadFileAsString(), juce::String(good));
    // Exactly two copies also means that nothing of the rejected files is left behind.
    EXPECT_EQ(folders.copies.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
    // The system's reports are only read.
    EXPECT_TRUE(folders.search.getChildFile("KovaniStudio-2024-03-05-140809.ips").existsAsFile());
}

TEST(CollectNativeReports, AReportThatIsNoUtf8TextIsSkippedAndLogged)
{
    const ReportFolders folders;
    // Its lines, split by the framework, once corrupted the heap.
    const auto hostile = kovani::test::readFile(kovani::test::hostileFixture("crash-report-invalid-utf8.min.crash"));
    EXPECT_FALSE(readCrashReport(hostile));
    // A report that would match, but for one byte that is no UTF-8.
    auto latin1 = crashReport({});
    // The byte E9 opens a sequence of three bytes in UTF-8, but a line feed follows, so the text
    // is invalid.
    latin1.insert(latin1.find("Binary Images:"), "Note: caf\xE9\n");
    EXPECT_FALSE(readNativeReport("KovaniStudio_2024.crash", latin1));
    auto ips = ipsReport({});
    // Inserted before the last closing brace, the note becomes one more member of the body, which
    // leaves the byte E9 as the only thing wrong with the JSON.
    ips.insert(ips.rfind('}'), ", \"note\": \"caf\xE9\"");
    EXPECT_FALSE(readIpsReport(ips));

    folders.write("KovaniStudio_hostile.crash", hostile);
    folders.write("KovaniStudio_latin1.crash", latin1);
    folders.write("KovaniStudio-latin1.ips", ips);
    folders.write("KovaniStudio_2024-03-05.crash", crashReport({}));
    // One good report lies among the three bad ones, which shows that a bad report does not end
    // the search.
    EXPECT_EQ(collectNativeReports(folders.session, fixtureSession(), folders.search),
              juce::StringArray({"native-reports/KovaniStudio_2024-03-05.crash"}));
    EXPECT_TRUE(kovani::test::logContains("KovaniStudio_latin1.crash: it is not valid UTF-8 text"));
}

TEST(CollectNativeReports, EarlierCopyAppearsOnceAndIsReplacedByTheCurrentReport)
{
    const ReportFolders folders;
    folders.write("KovaniStudio-1.ips", ipsReport({}));
    ASSERT_EQ(collectNativeReports(folders.session, fixtureSession(), folders.search).size(), 1);

    // The extra line feed changes the bytes but not the meaning, so the report still matches and
    // the copy's content tells which version was stored.
    const auto updated = ipsReport({}) + "\n";
    folders.write("KovaniStudio-1.ips", updated);
    // The report now exists both in the search folder and as a copy, yet it may be listed only
    // once.
    EXPECT_EQ(collectNativeReports(folders.session, fixtureSession(), folders.search),
              juce::StringArray({"native-reports/KovaniStudio-1.ips"}));
    EXPECT_EQ(folders.copies.getChildFile("KovaniStudio-1.ips").loadFileAsString(), juce::String(updated));

    // A copy whose original is gone is still found in the session's own folder.
    folders.search.getChildFile("KovaniStudio-1.ips").deleteFile();
    EXPECT_EQ(collectNativeReports(folders.session, fixtureSession(), folders.search),
              juce::StringArray({"native-reports/KovaniStudio-1.ips"}));
}

TEST(CollectNativeReports, SessionsThatCannotMatchCollectNothing)
{
    const ReportFolders folders;
    folders.write("KovaniStudio-1.ips", ipsReport({}));
    // This first run leaves a copy in the session folder. The empty results below therefore show
    // that stored copies are held back too, not just that nothing new is found.
    ASSERT_EQ(collectNativeReports(folders.session, fixtureSession(), folders.search).size(), 1);

    std::vector<std::pair<const char*, SessionInfo>> cases;
    auto session = fixtureSession();
    session.processId = 0;
    cases.emplace_back("process id 0", session);
    session = fixtureSession();
    // One millisecond is enough: a discovery before the start leaves no valid window.
    session.discoveredMs = session.sessionStartMs - 1;
    cases.emplace_back("discovered before the start", session);
    session = fixtureSession();
    session.sessionStartMs = 0;
    cases.emplace_back("no session start", session);
    session = fixtureSession();
    session.executableName = "";
    cases.emplace_back("no executable name", session);
    session = fixtureSession();
    // The executable's name is compared with the start of file names, so one that contains a path
    // separator is refused outright.
    session.executableName = "../KovaniStudio";
    cases.emplace_back("name with a slash", session);
    for (const auto& [name, info] : cases)
        EXPECT_TRUE(collectNativeReports(folders.session, info, folders.search).isEmpty()) << name;
}

TEST(CollectNativeReports, LinkedCopyFolderOrCopyPathIsRefused)
{
    const ReportFolders folders;
    folders.write("KovaniStudio-1.ips", ipsReport({}));
    const auto elsewhere = toFile(folders.temp / "elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    // The folder for copies is itself a link here, so a collection that followed it would write
    // outside the session folder.
    ASSERT_TRUE(elsewhere.createSymbolicLink(folders.copies, true));
    EXPECT_TRUE(collectNativeReports(folders.session, fixtureSession(), folders.search).isEmpty());
    EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // This removes the link and leaves the folder it points to, which is still needed for the
    // second half.
    folders.copies.deleteFile();
    ASSERT_TRUE(folders.copies.createDirectory());
    const auto target = elsewhere.getChildFile("target");
    ASSERT_TRUE(target.replaceWithText("keep"));
    // Now the folder is real, but the path of the copy is a link to a file elsewhere. Writing
    // through it would replace "keep".
    ASSERT_TRUE(target.createSymbolicLink(folders.copies.getChildFile("KovaniStudio-1.ips"), true));
    EXPECT_TRUE(collectNativeReports(folders.session, fixtureSession(), folders.search).isEmpty());
    EXPECT_EQ(target.loadFileAsString(), "keep");
}

TEST(CollectNativeReports, SixteenMebibytesAreReadOneByteMoreIsNot)
{
    const ReportFolders folders;
    const auto report = crashReport({});
    const std::size_t limit = 16 * 1024 * 1024;
    // Padding with spaces brings the file to exactly 16777216 bytes, and the report at its front
    // still matches. The second file differs by a single space, so only its size can be the reason
    // for leaving it out.
    folders.write("KovaniStudio-limit.crash", report + std::string(limit - report.size(), ' '));
    folders.write("KovaniStudio-over.crash", report + std::string(limit + 1 - report.size(), ' '));
    EXPECT_EQ(collectNativeReports(folders.session, fixtureSession(), folders.search),
              juce::StringArray({"native-reports/KovaniStudio-limit.crash"}));
}
