/*
 * A separate program opens a crash session under the fixture's root, and the preparation step is
 * then run against what it leaves. In the first test the program is killed, and its session folder
 * has to become one ZIP with a fixed list of entries. In the second it ends by itself, and neither
 * a session nor a report may remain. The order of steps matters in the first test: prepare runs
 * once while the child lives and again after the kill, when the native files have been added.
 */
#include <csignal>

#include <gtest/gtest.h>

#include "NativeReportFixtures.h"
#include "PreparationFixture.h"
#include "studio/crash/SessionMetadata.h"

using namespace kovani::studio::crash;
using namespace kovani::test;

TEST(KilledSession, NextRunTurnsTheLeftSessionIntoAZip)
{
    PreparationFixture f;
    ChildProcess child({CRASH_SESSION_PATH, f.root.getFullPathName().toStdString(), "60"});
    // The child prints the path of its session folder as its first line, so reading it also waits
    // until the child has got that far.
    const auto folder = juce::File(juce::String(child.readLine()));
    ASSERT_TRUE(folder.getChildFile("session.json").existsAsFile()) << folder.getFullPathName();
    const auto session = JsonObjectFile::read(folder.getChildFile("session.json"));
    ASSERT_TRUE(session);

    // While the run is alive its session is left alone.
    auto result = f.prepare(currentTimeMs());
    EXPECT_FALSE(folder.getChildFile("recovery.json").exists());
    EXPECT_FALSE(result.waiting);
    // The living child still holds the session's lock, and that is how this state differs from the
    // one after the kill.
    EXPECT_FALSE(lockIsFree(LOCK_HOLDER_PATH, sessionLockFile(f.root, folder.getFileName())));

    // SIGKILL cannot be caught, so the child has no chance to tidy up: session.json stays, no
    // clean-shutdown marker is written, and the lock is released with the process.
    ASSERT_EQ(child.killAndWait(SIGKILL), SIGKILL);
    EXPECT_TRUE(folder.getChildFile("session.json").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("clean-shutdown").exists());
    EXPECT_TRUE(lockIsFree(LOCK_HOLDER_PATH, sessionLockFile(f.root, folder.getFileName())));

    // The system's crash report of the killed process, and what the session left.
    CrashFields fields;
    // The report takes its pid and launch time from the session's own record, because a report
    // with other values would not be matched to it.
    fields.process = "crash_session [" + std::to_string(session->readInt64("processId")) + "]";
    fields.identifier = "";
    fields.launchLine = "Launch Time:     " + reportTime(session->readInt64("processStartMs"));
    fields.capture = reportTime(currentTimeMs());
    ASSERT_TRUE(
        f.nativeFolder.getChildFile("crash_session_2026-12-16-061500.crash").replaceWithText(crashReport(fields)));
    ASSERT_TRUE(folder.getChildFile("crash.dmp").replaceWithText("MDMP"));
    // This text is expected again as capture-status.txt in the ZIP.
    ASSERT_TRUE(folder.getChildFile("windows-dump-error.txt").replaceWithText("dump failed"));
    ASSERT_TRUE(folder.getChildFile("windows-crash.txt").replaceWithText("access violation"));

    // The matching native report is already there, so this run is expected to finish the session
    // without waiting.
    result = f.prepare(currentTimeMs());
    EXPECT_TRUE(result.error.isEmpty()) << result.error;
    EXPECT_FALSE(result.waiting);
    const auto zip = f.zipOf(folder.getFileName());
    ASSERT_EQ(result.reports, juce::StringArray(zip.getFullPathName()));

    // The order counts too, since both listings are compared with this list entry by entry.
    const std::vector<std::string> expected = {"build-and-session.json", "README.txt",
                                               "native/crash.dmp",       "native/crash_session_2026-12-16-061500.crash",
                                               "capture-status.txt",     "windows-exception.txt"};
    // The unzip program checks the archive independently of the framework's own reader.
    EXPECT_EQ(unzipListing(zip), expected);
    EXPECT_EQ(zipEntryNames(zip), expected);
    const auto metadata = juce::JSON::parse(juce::String(zipEntryText(zip, "build-and-session.json")));
    EXPECT_EQ(metadata["sessionId"].toString(), folder.getFileName());
    EXPECT_EQ(metadata["executableName"].toString(), "crash_session");
    EXPECT_EQ(metadata["nativeCrashReportAvailable"], juce::var(true));
    EXPECT_EQ(zipEntryText(zip, "capture-status.txt"), "dump failed");
}

TEST(KilledSession, RunThatEndsNormallyLeavesNothing)
{
    PreparationFixture f;
    ChildProcess child({CRASH_SESSION_PATH, f.root.getFullPathName().toStdString(), "0"});
    const auto folder = juce::File(juce::String(child.readLine()));
    // The folder may be looked at only after the child has ended, as it is removed during a normal
    // end.
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(folder.exists());
    // The parent folder for sessions remains, but it has to be empty.
    EXPECT_TRUE(f.sessions().isDirectory());
    EXPECT_EQ(f.sessions().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    const auto result = f.prepare(currentTimeMs());
    EXPECT_TRUE(result.reports.isEmpty());
    EXPECT_FALSE(result.waiting);
}
