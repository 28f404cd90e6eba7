/*
 * Exercises prepareReports, which turns session folders of earlier runs into ZIPs and returns
 * those still to be offered. Each test lays out session, recovery, ZIP and marker files, then
 * calls prepare with a chosen time, so the waiting period is tested without real delays. What one
 * call decides is kept in recovery.json and steers the next, so the order of calls within a test
 * matters. Other tests cover locks held elsewhere, folders that must be left alone, and which
 * error text reaches the caller.
 */
#include <gtest/gtest.h>

#include "NativeReportFixtures.h"
#include "PreparationFixture.h"
#include "studio/crash/SessionCollector.h"
#include "support/LogLines.h"

using namespace kovani::studio::crash;
using namespace kovani::test;

namespace
{
// Both ids have the accepted form of 32 lower-case hex digits; tests derive bad names from them by
// changing the case.
const juce::String idA = "0123456789abcdef0123456789abcdef";
const juce::String idB = "fedcba9876543210fedcba9876543210";
// One hour after the session start, which leaves room to place discovery and capture times between
// the two.
constexpr std::int64_t now = PreparationFixture::sessionStartMs + 3600000;
} // namespace

TEST(ReportPreparation, NewSessionWaitsForANativeReportUntil15000MsHavePassed)
{
    PreparationFixture f;
    const auto folder = f.addSession(idA);

    // The first call only records when the session was found. No ZIP is made yet, because the
    // system may still be writing its report.
    auto result = f.prepare(now);
    EXPECT_TRUE(result.waiting);
    EXPECT_TRUE(result.reports.isEmpty());
    EXPECT_TRUE(result.error.isEmpty());
    // An assertion, not an expectation, because the next lines dereference the optional.
    ASSERT_TRUE(f.recovery(folder));
    EXPECT_EQ(f.recovery(folder)->readInt64("discoveredMs"), now);
    EXPECT_FALSE(f.recovery(folder)->value().hasProperty("hasNativeReport"));
    EXPECT_FALSE(f.zipOf(idA).exists());

    // 14999 ms have passed, one short of the limit; at exactly 15000 ms the wait is over.
    result = f.prepare(now + 14999);
    EXPECT_TRUE(result.waiting);
    EXPECT_FALSE(f.zipOf(idA).exists());

    result = f.prepare(now + 15000);
    EXPECT_FALSE(result.waiting);
    EXPECT_EQ(result.reports, juce::StringArray(f.zipOf(idA).getFullPathName()));
    EXPECT_EQ(zipEntryNames(f.zipOf(idA)), (std::vector<std::string>{"build-and-session.json", "README.txt"}));
    EXPECT_EQ(f.recovery(folder)->value()["hasNativeReport"], juce::var(false));
    // The discovery time must survive the later write of recovery.json; if each call renewed it,
    // the wait would never end.
    EXPECT_EQ(f.recovery(folder)->readInt64("discoveredMs"), now);
}

TEST(ReportPreparation, ClockSetBackOrMissingDiscoveryTimeDoesNotWait)
{
    PreparationFixture f;
    const auto later = f.addSession(idA);
    // Discovery lies 1 ms in the future, giving an elapsed time of -1 ms. Treating that as "still
    // waiting" could hold the report back for as long as the clock was set back.
    f.setRecovery(later, jsonObject({{"discoveredMs", juce::int64(now + 1)}}));
    const auto missing = f.addSession(idB);
    // The file is readable but has no discoveredMs, so there is nothing to measure a wait from and
    // the ZIP is built at once.
    f.setRecovery(missing, jsonObject({{"other", 1}}));

    const auto result = f.prepare(now);
    EXPECT_FALSE(result.waiting);
    EXPECT_TRUE(f.zipOf(idA).existsAsFile());
    EXPECT_TRUE(f.zipOf(idB).existsAsFile());
    EXPECT_EQ(result.reports.size(), 2);
}

TEST(ReportPreparation, DumpFileOfOneByteIsAReportAndOfZeroBytesIsNot)
{
    PreparationFixture f;
    const auto empty = f.addSession(idA);
    ASSERT_TRUE(empty.getChildFile("crash.dmp").create());
    const auto dumped = f.addSession(idB);
    ASSERT_TRUE(dumped.getChildFile("crash.dmp").replaceWithText("M"));

    const auto result = f.prepare(now);
    // The waiting flag comes from idA, whose empty dump counts as none. The other session has its
    // dump already and is packed in the same call without any wait.
    EXPECT_TRUE(result.waiting);
    EXPECT_FALSE(f.zipOf(idA).exists());
    EXPECT_EQ(zipEntryNames(f.zipOf(idB)),
              (std::vector<std::string>{"build-and-session.json", "README.txt", "native/crash.dmp"}));
    EXPECT_EQ(f.recovery(dumped)->value()["hasNativeReport"], juce::var(true));
    EXPECT_EQ(result.reports, juce::StringArray(f.zipOf(idB).getFullPathName()));
}

TEST(ReportPreparation, FoldersThatAreNotSessionsAreNeverTouched)
{
    PreparationFixture f;
    // Four ways to fail: a recorded id that differs from the folder name only in case, an
    // upper-case name, a name that is no id, and a valid name without session.json.
    const auto caseDiffers = f.addSession(idA, idA.toUpperCase());
    const auto upperName = f.addSession(idB.toUpperCase());
    const auto otherName = f.addSession("not-a-session");
    const auto noMetadata = f.sessions().getChildFile("00000000000000000000000000000000");
    ASSERT_TRUE(noMetadata.createDirectory());

    // The second pass runs 20000 ms later, beyond the 15000 ms wait, so a folder wrongly taken up
    // by the first pass would be packed now.
    for (int call = 0; call < 2; ++call)
    {
        const auto result = f.prepare(now + call * 20000);
        EXPECT_FALSE(result.waiting);
        EXPECT_TRUE(result.error.isEmpty());
        EXPECT_TRUE(result.reports.isEmpty());
    }
    for (const auto& folder : {caseDiffers, upperName, otherName, noMetadata})
    {
        EXPECT_TRUE(folder.isDirectory());
        EXPECT_FALSE(folder.getChildFile("recovery.json").exists()) << folder.getFileName();
    }
    // Only names that are session ids become lock names.
    for (const auto& lock : f.root.getChildFile("Locks").findChildFiles(juce::File::findFiles, false))
        EXPECT_TRUE(lock.getFileName() == sessionLockPrefix + idA ||
                    lock.getFileName() == sessionLockPrefix + "00000000000000000000000000000000")
            << lock.getFileName();
}

TEST(ReportPreparation, EmptyZipIsRewrittenAndANonEmptyOneKept)
{
    PreparationFixture f;
    const auto emptyZip = f.addSession(idA);
    // Found 20000 ms ago, so the wait is over and only the state of the existing ZIP decides what
    // happens.
    f.setRecovery(emptyZip, jsonObject({{"discoveredMs", juce::int64(now - 20000)}}));
    ASSERT_TRUE(f.reports().createDirectory());
    ASSERT_TRUE(f.zipOf(idA).create());
    const auto keptZip = f.addSession(idB);
    f.setRecovery(keptZip, jsonObject({{"discoveredMs", juce::int64(now - 20000)}}));
    // A single byte is no valid ZIP, yet it is kept: the size decides, not the content.
    ASSERT_TRUE(f.zipOf(idB).replaceWithText("Z"));

    const auto result = f.prepare(now);
    EXPECT_EQ(zipEntryNames(f.zipOf(idA)).size(), 2u);
    EXPECT_EQ(f.zipOf(idB).loadFileAsString(), "Z");
    EXPECT_EQ(result.reports.size(), 2);
}

TEST(ReportPreparation, LaterNativeReportRebuildsTheZipOnceAndOffersItAgain)
{
    PreparationFixture f;
    const auto folder = f.addSession(idA);
    // With the wait already over, the first call packs the session without a native report, which
    // sets up the late arrival below.
    f.setRecovery(folder, jsonObject({{"discoveredMs", juce::int64(now - 20000)}}));
    f.prepare(now);
    ASSERT_EQ(zipEntryNames(f.zipOf(idA)).size(), 2u);
    const auto marker = presentedMarkerFile(f.collector, f.zipOf(idA));
    // The marker has the ZIP's name without its extension and lives in a folder of its own.
    EXPECT_EQ(marker, f.root.getChildFile("Presented").getChildFile("KovaniStudio-report-" + idA));
    ASSERT_TRUE(marker.getParentDirectory().createDirectory());
    ASSERT_TRUE(marker.replaceWithText("offered to user\r\n"));
    // While the marker exists the ZIP stays on disk but is not returned.
    EXPECT_TRUE(f.prepare(now + 1000).reports.isEmpty());

    // The system writes its report a little late.
    CrashFields fields;
    // Capture falls 19 seconds before now and so well after the session start, as a report
    // belonging to this session must.
    fields.capture = reportTime(now - 19000);
    ASSERT_TRUE(f.nativeFolder.getChildFile("KovaniStudio-2024.crash").replaceWithText(crashReport(fields)));
    auto result = f.prepare(now + 2000);
    EXPECT_EQ(zipEntryNames(f.zipOf(idA)),
              (std::vector<std::string>{"build-and-session.json", "README.txt", "native/KovaniStudio-2024.crash"}));
    // Removing the marker is what makes the rebuilt ZIP appear in the list again, although the
    // user was offered the earlier one.
    EXPECT_FALSE(marker.exists());
    EXPECT_EQ(result.reports, juce::StringArray(f.zipOf(idA).getFullPathName()));
    EXPECT_EQ(f.recovery(folder)->value()["hasNativeReport"], juce::var(true));

    // Packed with its report: later calls neither rebuild the ZIP nor copy the report again.
    const auto written = f.zipOf(idA).getLastModificationTime();
    // With the copied reports gone, another round of copying would bring this folder back and be
    // noticed.
    folder.getChildFile("native-reports").deleteRecursively();
    juce::Thread::sleep(20);
    result = f.prepare(now + 3000);
    EXPECT_EQ(f.zipOf(idA).getLastModificationTime(), written);
    EXPECT_FALSE(folder.getChildFile("native-reports").exists());
    EXPECT_EQ(result.reports.size(), 1);
}

TEST(ReportPreparation, CleanlyFinishedSessionIsDeletedButItsZipStays)
{
    PreparationFixture f;
    const auto folder = f.addSession(idA);
    f.setRecovery(folder, jsonObject({{"discoveredMs", juce::int64(now)}}));
    // The presence of this file marks a normal end, which takes priority over the discovery time
    // recorded above.
    ASSERT_TRUE(folder.getChildFile("clean-shutdown").replaceWithText("closed normally\r\n"));
    ASSERT_TRUE(f.reports().createDirectory());
    ASSERT_TRUE(f.zipOf(idA).replaceWithText("old zip"));

    const auto result = f.prepare(now);
    EXPECT_FALSE(folder.exists());
    EXPECT_TRUE(kovani::test::logContains("Removed " + folder.getFullPathName().toStdString()))
        << "the removal is not in the log";
    EXPECT_FALSE(sessionLockFile(f.root, idA).exists());
    // The list is made from the Reports folder, so a ZIP is still offered after its session has
    // gone.
    EXPECT_EQ(result.reports, juce::StringArray(f.zipOf(idA).getFullPathName()));
}

TEST(ReportPreparation, MarkerThatIsAFolderDoesNotCountAndLinkedOrEmptyZipsAreNotListed)
{
    PreparationFixture f;
    // No sessions are set up here: the test is only about which files in Reports are listed.
    ASSERT_TRUE(f.reports().createDirectory());
    ASSERT_TRUE(f.zipOf(idA).replaceWithText("zip"));
    // A directory at the marker's path does not count as offered, so idA is the one ZIP expected
    // below; the regular marker file hides idB.
    ASSERT_TRUE(presentedMarkerFile(f.collector, f.zipOf(idA)).createDirectory());
    ASSERT_TRUE(f.zipOf(idB).replaceWithText("zip"));
    ASSERT_TRUE(presentedMarkerFile(f.collector, f.zipOf(idB)).replaceWithText("offered to user\r\n"));
    ASSERT_TRUE(f.zipOf("empty").create());
    ASSERT_TRUE(f.zipOf(idA).createSymbolicLink(f.zipOf("linked"), true));
    // A partly written archive under its temporary name must not be offered either.
    ASSERT_TRUE(f.reports().getChildFile(".KovaniStudio-report-x.zip.tmp").replaceWithText("partial"));

    EXPECT_EQ(f.prepare(now).reports, juce::StringArray(f.zipOf(idA).getFullPathName()));
}

TEST(ReportPreparation, OnlyTheLastProblemIsReported)
{
    PreparationFixture f;
    f.addSession(idA);
    f.addSession(idB);
    // One session cannot keep its discovery time, the other cannot save its ZIP.
    juce::StringArray order;
    // Directory order is not fixed, so the test reads it and places the two problems by position,
    // to know which comes last.
    for (const auto& entry : juce::RangedDirectoryIterator(f.sessions(), false, "*", juce::File::findDirectories))
        order.add(entry.getFile().getFileName());
    ASSERT_EQ(order.size(), 2);
    // A folder at this path cannot be overwritten by a file, which makes saving the recovery data
    // fail.
    f.sessions().getChildFile(order[0]).getChildFile("recovery.json").createDirectory();
    // A discovery time of 0 is far in the past, so this session goes straight to building its ZIP
    // and meets the occupied folder.
    f.setRecovery(f.sessions().getChildFile(order[1]), jsonObject({{"discoveredMs", juce::int64(0)}}));
    ASSERT_TRUE(f.zipOf(order[1]).getChildFile("occupied").create());

    const auto result = f.prepare(now);
    EXPECT_EQ(result.error, "Could not save the crash-report ZIP in " + f.reports().getFullPathName());

    // Clears both obstacles and gives the second session the recovery problem instead, so the
    // other message must now win.
    f.zipOf(order[1]).deleteRecursively();
    f.sessions().getChildFile(order[0]).getChildFile("recovery.json").deleteRecursively();
    f.sessions().getChildFile(order[1]).getChildFile("recovery.json").deleteFile();
    f.sessions().getChildFile(order[1]).getChildFile("recovery.json").createDirectory();
    EXPECT_EQ(f.prepare(now).error, "Could not save crash-report recovery information.");
}

TEST(ReportPreparation, ReportsFolderThatCannotBeCreatedStopsTheCall)
{
    PreparationFixture f;
    const auto folder = f.addSession(idA);
    // A plain file takes the place of the Reports folder, so creating the directory fails with the
    // system's "File exists".
    kovani::test::writeFile(f.temp / "root" / "Reports", "a file");
    const auto result = f.prepare(now);
    const auto root = toFile(f.temp / "root").getFullPathName();
    EXPECT_EQ(result.error, "Could not create the crash reports folder " + root +
                                "/Reports (File exists). Crash "
                                "reports are kept in " +
                                root + ": make sure it is a folder you can write to, with free space on its disk.");
    EXPECT_FALSE(result.waiting);
    EXPECT_TRUE(result.reports.isEmpty());
    // The call ended before any session was looked at; otherwise a discovery time would have been
    // stored.
    EXPECT_FALSE(folder.getChildFile("recovery.json").exists());
}

TEST(ReportPreparation, OwnSessionIsSkippedAndTheStartErrorIsCarried)
{
    PreparationFixture f;
    // The running session lies in the same Sessions folder as earlier ones, and must not be taken
    // for a crashed one.
    const auto own = f.collector.beginSession("1");
    ASSERT_NE(own, juce::File());
    auto result = f.prepare(now);
    EXPECT_FALSE(own.getChildFile("recovery.json").exists());
    EXPECT_TRUE(result.error.isEmpty());

    TempFolder other;
    // A file where the lock folder belongs makes beginSession fail. The collector keeps that text
    // and prepareReports passes it on.
    writeFile(other / "root" / "Locks", "a file");
    SessionCollector failing(toFile(other / "root"));
    failing.beginSession("1");
    result = prepareReports(failing, now, {});
    EXPECT_EQ(result.error, "Crash collection could not lock its session folder.");
}

TEST(ReportPreparation, SessionWhoseLockAnotherProcessHoldsIsSkipped)
{
    PreparationFixture f;
    const auto folder = f.addSession(idA);
    const auto lockFile = sessionLockFile(f.root, idA);
    ASSERT_TRUE(lockFile.getParentDirectory().createDirectory());
    {
        ChildProcess holder({LOCK_HOLDER_PATH, lockFile.getFullPathName().toStdString(), "hold", "30"});
        // Waits for the helper's line, so that prepare cannot run before the lock is really held.
        ASSERT_EQ(holder.readLine(), "locked");
        const auto result = f.prepare(now);
        // A session skipped for its lock does not count as waiting either, and nothing is recorded
        // for it.
        EXPECT_FALSE(result.waiting);
        EXPECT_FALSE(folder.getChildFile("recovery.json").exists());
    }
    // The helper has gone out of scope and the lock with it, so the same session is now discovered
    // for the first time.
    EXPECT_TRUE(f.prepare(now).waiting);
    EXPECT_TRUE(folder.getChildFile("recovery.json").existsAsFile());
}
