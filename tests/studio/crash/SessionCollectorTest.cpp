/*
 * Tests the life of the current session, from the folder and lock made by beginSession to their
 * removal by finishSession, along with the text writer it relies on. Failures are provoked by
 * putting plain files where folders are needed, and are read back through getStartError. The last
 * tests go through startCrashCollection and finishCrashCollection, which keep the collector in the
 * global activeCollector; each start that leaves one there is followed by a finish, so that no
 * state leaks into other tests.
 */
#include <regex>

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include "CrashTestSupport.h"
#include "studio/crash/CrashCollection.h"
#include "studio/crash/CrashFiles.h"
#include "studio/crash/SessionCollector.h"
#include "support/TempFolder.h"

using namespace kovani::studio::crash;
using kovani::test::toFile;

namespace
{
// Lists the keys in the order they are stored, which lets tests compare order as well as presence.
// The var must hold an object, since its pointer is used unchecked.
std::vector<std::string> keysOf(const juce::var& object)
{
    std::vector<std::string> keys;
    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.push_back(property.name.toString().toStdString());
    return keys;
}
} // namespace

TEST(SessionCollector, SessionJsonHasEveryKeyInOrderWithCrLfLineEnds)
{
    const kovani::test::TempFolder temp;
    const auto executable = toFile(temp / "KovaniStudio");
    // Any bytes will do as the executable, because only its name and hash are compared. The
    // constructor takes the path so that the test does not depend on the real program.
    kovani::test::writeFile(temp / "KovaniStudio", std::string(100000, 'x'));
    SessionCollector collector(toFile(temp / "root"), executable);

    const auto before = juce::Time::currentTimeMillis();
    const auto folder = collector.beginSession("2.2.3");
    ASSERT_NE(folder, juce::File()) << collector.getStartError();
    EXPECT_TRUE(collector.getStartError().isEmpty());
    EXPECT_EQ(folder.getParentDirectory(), toFile(temp / "root" / "Sessions"));
    EXPECT_TRUE(toFile(temp / "root" / "Reports").isDirectory());

    const auto text = folder.getChildFile("session.json").loadFileAsString();
    // Searches for a line feed preceded by anything but a carriage return. Finding none, together
    // with the next check, means that the line ends are CR LF throughout.
    EXPECT_FALSE(std::regex_search(text.toStdString(), std::regex("[^\r]\n")));
    EXPECT_TRUE(text.contains("\r\n"));
    const auto session = JsonObjectFile::read(folder.getChildFile("session.json"));
    ASSERT_TRUE(session);
    const std::vector<std::string> expectedKeys = {
        "schemaVersion",      "sessionId",        "applicationVersion", "sessionStartMs", "startedUtc",
        "operatingSystem",    "executableName",   "executableSha256",   "pointerBits",    "processId",
        "executableIdentity", "bundleIdentifier", "processStartMs"};
    EXPECT_EQ(keysOf(session->value()), expectedKeys);

    const auto& json = session->value();
    EXPECT_EQ(int(json["schemaVersion"]), 1);
    EXPECT_EQ(json["sessionId"].toString(), folder.getFileName());
    EXPECT_TRUE(isSessionId(folder.getFileName()));
    EXPECT_EQ(json["applicationVersion"].toString(), "2.2.3");
    // The start time is bracketed by one clock reading before the call and one after it, as its
    // exact value cannot be known.
    EXPECT_GE(session->readInt64("sessionStartMs"), before);
    EXPECT_LE(session->readInt64("sessionStartMs"), juce::Time::currentTimeMillis());
    // Accepts both a Z and a numeric offset, so the result does not depend on the time zone of the
    // machine.
    EXPECT_TRUE(std::regex_match(json["startedUtc"].toString().toStdString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")));
    EXPECT_EQ(json["operatingSystem"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ(json["executableName"].toString(), "KovaniStudio");
    EXPECT_EQ(json["executableSha256"].toString(), juce::SHA256(executable).toHexString().removeCharacters(" "));
    EXPECT_EQ(int(json["pointerBits"]), 64);
    EXPECT_EQ(session->readInt64("processId"), ::getpid());
    // Both keys are written even though this file of x characters is no real executable.
    EXPECT_EQ(keysOf(json["executableIdentity"]), (std::vector<std::string>{"uuid", "architecture"}));
    EXPECT_TRUE(json["bundleIdentifier"].isVoid());
    // A missing key would read as void too, so the text is searched to show that null is really
    // written.
    EXPECT_TRUE(text.contains("\"bundleIdentifier\": null"));
    EXPECT_GT(session->readInt64("processStartMs"), 0);
    // The process must exist before it can begin a session, so its start may not be the later of
    // the two.
    EXPECT_LE(session->readInt64("processStartMs"), session->readInt64("sessionStartMs"));
}

TEST(SessionCollector, SecondBeginReturnsTheSameFolderAndWritesNothing)
{
    const kovani::test::TempFolder temp;
    SessionCollector collector(toFile(temp / "root"));
    const auto folder = collector.beginSession("1");
    ASSERT_NE(folder, juce::File());
    const auto written = folder.getChildFile("session.json").loadFileAsString();
    // A different version is passed on purpose: if the second call wrote anything, session.json
    // would change or a second folder would appear.
    EXPECT_EQ(collector.beginSession("2"), folder);
    EXPECT_EQ(folder.getChildFile("session.json").loadFileAsString(), written);
    EXPECT_EQ(toFile(temp / "root" / "Sessions").getNumberOfChildFiles(juce::File::findDirectories), 1);
}

TEST(SessionCollector, UnwritableRootGivesTheStartErrorAndNoSession)
{
    const kovani::test::TempFolder temp;
    // The root itself is a file, so no folder can be made below it. The message names the root
    // twice, first as the place that failed and then in the advice to the user.
    kovani::test::writeFile(temp / "root", "a file where the folder should be");
    SessionCollector collector(toFile(temp / "root"));
    EXPECT_EQ(collector.beginSession("1"), juce::File());
    const auto root = toFile(temp / "root").getFullPathName();
    EXPECT_EQ(collector.getStartError(), "Crash collection could not create its session folder in " + root +
                                             " (File exists). Crash reports are kept in " + root +
                                             ": make sure it is a folder you can write to, with free space on its "
                                             "disk.");
    EXPECT_EQ(collector.getSessionFolder(), juce::File());
}

TEST(SessionCollector, LockThatCannotBeTakenGivesTheLockError)
{
    const kovani::test::TempFolder temp;
    // Sessions can still be created here, so the failure comes later than in the test before, when
    // the lock is taken.
    kovani::test::writeFile(temp / "root" / "Locks", "a file where the lock folder should be");
    SessionCollector collector(toFile(temp / "root"));
    EXPECT_EQ(collector.beginSession("1"), juce::File());
    EXPECT_EQ(collector.getStartError(), "Crash collection could not lock its session folder.");
    // The collector does not adopt the folder it has already made: without the lock it has no
    // session.
    EXPECT_EQ(collector.getSessionFolder(), juce::File());
    // The created folder stays on disk, empty.
    EXPECT_EQ(toFile(temp / "root" / "Sessions").getNumberOfChildFiles(juce::File::findDirectories), 1);
}

TEST(SessionCollector, LockIsHeldForTheRunAndReleasedWithTheFolderGoneAfterFinish)
{
    const kovani::test::TempFolder temp;
    SessionCollector collector(toFile(temp / "root"));
    const auto folder = collector.beginSession("1");
    ASSERT_NE(folder, juce::File());
    // The lock's name is built from the session id, and getSessionFolder is empty after finishing,
    // so both paths are taken while the session is live.
    const auto lockFile = sessionLockFile(collector.getRootFolder(), folder.getFileName());
    EXPECT_EQ(lockFile.getFileName(), "kovani-studio-crash-session-" + folder.getFileName());
    EXPECT_FALSE(kovani::test::lockIsFree(LOCK_HOLDER_PATH, lockFile));

    collector.finishSession();
    EXPECT_FALSE(folder.exists());
    EXPECT_FALSE(lockFile.exists());
    EXPECT_TRUE(kovani::test::lockIsFree(LOCK_HOLDER_PATH, lockFile));
    EXPECT_EQ(collector.getSessionFolder(), juce::File());
    collector.finishSession(); // nothing held: nothing happens
}

TEST(SessionCollector, FinishWithoutSessionDoesNothing)
{
    const kovani::test::TempFolder temp;
    SessionCollector collector(toFile(temp / "root"));
    collector.finishSession();
    // Neither the constructor nor finishSession creates the root; that is left to beginSession.
    EXPECT_FALSE(toFile(temp / "root").exists());
}

TEST(WriteTextFile, WritesMultiLineJsonWithCrLfAndKeepsTheOldFileOnFailure)
{
    const kovani::test::TempFolder temp;
    const auto target = toFile(temp / "out.json");
    ASSERT_TRUE(writeTextFile(target, kovani::test::jsonObject({{"a", 1}, {"b", "two"}})));
    // The layout is exact: two spaces of indentation, CR LF between lines and no line end after
    // the closing brace.
    EXPECT_EQ(target.loadFileAsString(), "{\r\n  \"a\": 1,\r\n  \"b\": \"two\"\r\n}");
    // One entry in the folder shows that no temporary file is left beside the target.
    EXPECT_EQ(toFile(temp.path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);

    const auto folderTarget = toFile(temp / "folder");
    // A directory at the target path makes the write fail. The false result must leave what was
    // there in place.
    ASSERT_TRUE(folderTarget.createDirectory());
    EXPECT_FALSE(writeTextFile(folderTarget, kovani::test::jsonObject({{"a", 1}})));
    EXPECT_TRUE(folderTarget.isDirectory());
}

TEST(CrashCollection, StartAndFinishKeepTheSessionAndReadTheCaptureStatus)
{
    const kovani::test::TempFolder temp;
    const auto root = toFile(temp / "root");
    // The version is passed as a callable, not as a string, so that an error while finding it can
    // be caught inside the start-up code.
    startCrashCollection([] { return juce::String("9.9"); }, root);
    // The assertion protects the dereference on the next line.
    ASSERT_NE(activeCollector, nullptr);
    const auto folder = activeCollector->getSessionFolder();
    EXPECT_TRUE(folder.getChildFile("session.json").existsAsFile());
    EXPECT_TRUE(captureStatusText.isEmpty());

    finishCrashCollection();
    // Finishing clears the global as well as removing the folder, so a later start begins afresh.
    EXPECT_EQ(activeCollector, nullptr);
    EXPECT_FALSE(folder.exists());
}

TEST(CrashCollection, StartUpProblemsAreReportedAndNeverThrown)
{
    const kovani::test::TempFolder temp;
    testing::internal::CaptureStderr();
    // The text of a std::exception is appended to the message. The thrown int below carries no
    // text, so there the message ends with a full stop instead.
    startCrashCollection([]() -> juce::String { throw std::runtime_error("no version"); }, toFile(temp / "root"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not initialise crash reporting: no version\n");

    // GoogleTest allows one stderr capture at a time, so the previous one had to be collected
    // before this starts.
    testing::internal::CaptureStderr();
    startCrashCollection([]() -> juce::String { throw 42; }, toFile(temp / "root"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not initialise crash reporting.\n");

    kovani::test::writeFile(temp / "file-root", "x");
    startCrashCollection([] { return juce::String("1"); }, toFile(temp / "file-root"));
    // A root that cannot be used is not an exception: the collector stays active without a session
    // and holds the error for later reporting.
    ASSERT_NE(activeCollector, nullptr);
    EXPECT_TRUE(activeCollector->getStartError().startsWith("Crash collection could not create its session folder in " +
                                                            toFile(temp / "file-root").getFullPathName()))
        << activeCollector->getStartError();
    // Finishing must also work when no session was ever begun.
    finishCrashCollection();
    EXPECT_EQ(activeCollector, nullptr);
    EXPECT_TRUE(captureStatusText.isEmpty());
}
