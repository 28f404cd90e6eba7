/*
 * Checks buildReportArchive by packing small session folders made on disk and reading the
 * resulting ZIP back. An empty returned string means success, and other results are the exact text
 * of the problem. Successful cases compare entry names, order and contents; failing cases also
 * check that whatever stood at the ZIP's path is untouched and that no extra file is left beside
 * it.
 */
#include <gtest/gtest.h>

#include "CrashTestSupport.h"
#include "studio/crash/CrashFiles.h"
#include "studio/crash/ReportArchive.h"
#include "support/TempFolder.h"

using namespace kovani::studio::crash;
using namespace kovani::test;

namespace
{
// Provides one session folder, an empty reports folder and the ZIP path inside it. The tests hold
// it as const, since their changes happen on disk and not in its members.
struct ArchiveFixture
{
    TempFolder temp;
    juce::File session = toFile(temp / "Sessions" / "0123456789abcdef0123456789abcdef");
    juce::File reports = toFile(temp / "Reports");
    juce::File zip = reports.getChildFile("KovaniStudio-report-0123456789abcdef0123456789abcdef.zip");
    // The void bundleIdentifier stands for a value that is not known; it has to reach the
    // archive's JSON as a key with null, not disappear.
    juce::var metadata = jsonObject({{"schemaVersion", 1},
                                     {"sessionId", "0123456789abcdef0123456789abcdef"},
                                     {"processId", juce::int64(4242)},
                                     {"bundleIdentifier", juce::var()}});

    ArchiveFixture()
    {
        session.createDirectory();
        reports.createDirectory();
    }

    // Writes the bytes below the session folder and returns the same path as a juce::File, ready
    // to be passed as a native report.
    juce::File sessionFile(const std::string& path, const std::string& bytes) const
    {
        writeFile(temp / "Sessions" / "0123456789abcdef0123456789abcdef" / path, bytes);
        return session.getChildFile(juce::String(path));
    }

    // Folders count too, so a leftover temporary file or a directory at the ZIP's path both show
    // up in the number.
    int filesInReports() const { return reports.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"); }
};
} // namespace

TEST(ReportArchive, WithoutReportFilesHoldsExactlyMetadataAndReadme)
{
    const ArchiveFixture f;
    ASSERT_EQ(buildReportArchive(f.session, f.metadata, {}, f.zip), "");
    const std::vector<std::string> expected = {"build-and-session.json", "README.txt"};
    // Vector comparison is ordered, so this fixes the sequence of entries as well as their names.
    EXPECT_EQ(zipEntryNames(f.zip), expected);
    EXPECT_EQ(unzipListing(f.zip), expected);
    EXPECT_EQ(f.filesInReports(), 1);

    const auto json = zipEntryText(f.zip, "build-and-session.json");
    // The first line feed must sit one place after the first carriage return. With no line ends at
    // all the check still fails, because npos + 1 wraps round to 0 and npos is not 0.
    EXPECT_EQ(json.find("\n"), json.find("\r\n") + 1);
    const auto parsed = juce::JSON::parse(juce::String(json));
    juce::StringArray keys;
    for (const auto& property : parsed.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    // The caller's four keys keep their order and the two added by the archive come after them.
    EXPECT_EQ(keys, juce::StringArray({"schemaVersion", "sessionId", "processId", "bundleIdentifier",
                                       "nativeCrashReportAvailable", "archiveCreatedUtc"}));
    EXPECT_EQ(parsed["nativeCrashReportAvailable"], juce::var(false));
    EXPECT_TRUE(parsed["bundleIdentifier"].isVoid());
    EXPECT_EQ(parsed["processId"], juce::var(4242));
    EXPECT_TRUE(juce::Time::fromISO8601(parsed["archiveCreatedUtc"].toString()).toMilliseconds() > 0);

    const auto readme = zipEntryText(f.zip, "README.txt");
    EXPECT_EQ(readme, reportReadmeText(false).toStdString());
    EXPECT_EQ(readme.find('\r'), std::string::npos);
    EXPECT_NE(readme.find("Studio did not finish its previous session normally."), std::string::npos);
    // The caller's metadata is not changed.
    EXPECT_FALSE(f.metadata.hasProperty("nativeCrashReportAvailable"));
}

TEST(ReportArchive, EntriesComeInTheirOrderWithTextsCutAt16384Characters)
{
    const ArchiveFixture f;
    const auto dump = f.sessionFile("crash.dmp", "MDMP dump bytes");
    // A time with 46 seconds: the framework's own writer would store it as 2 minutes later.
    ASSERT_TRUE(dump.setLastModificationTime(juce::Time(2024, 2, 5, 14, 7, 46)));
    const auto report = f.sessionFile("native-reports/KovaniStudio-1.ips", "{\"pid\":1}");
    // Alternates a one-byte and a two-byte UTF-8 character. The first 16384 characters take 8192 +
    // 2 * 8192 = 24576 bytes, so a limit counted in bytes would cut at another place and fail.
    juce::String longText;
    for (int i = 0; i < 20000; ++i)
        longText += juce::String::charToString(i % 2 == 0 ? juce::juce_wchar('a') : juce::juce_wchar(0x00e9));
    f.sessionFile("windows-dump-error.txt", longText.toStdString());
    f.sessionFile("windows-crash.txt", "exception text");

    // The native files follow the two fixed entries in the order of this list. The two Windows
    // texts are not passed in: they are picked up from the session folder and packed under other
    // names.
    ASSERT_EQ(buildReportArchive(f.session, f.metadata, {dump, report}, f.zip), "");
    const std::vector<std::string> expected = {"build-and-session.json", "README.txt",
                                               "native/crash.dmp",       "native/KovaniStudio-1.ips",
                                               "capture-status.txt",     "windows-exception.txt"};
    EXPECT_EQ(zipEntryNames(f.zip), expected);
    EXPECT_EQ(unzipListing(f.zip), expected);
    EXPECT_EQ(zipEntryText(f.zip, "native/crash.dmp"), "MDMP dump bytes");
    EXPECT_EQ(juce::String::fromUTF8(zipEntryText(f.zip, "capture-status.txt").c_str()), longText.substring(0, 16384));
    EXPECT_EQ(zipEntryText(f.zip, "windows-exception.txt"), "exception text");
    EXPECT_EQ(zipEntryText(f.zip, "README.txt"), reportReadmeText(true).toStdString());
    EXPECT_NE(zipEntryText(f.zip, "build-and-session.json").find("\"nativeCrashReportAvailable\": true"),
              std::string::npos);

    juce::ZipFile file(f.zip);
    const auto* entry = file.getEntry("native/crash.dmp");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->fileTime, juce::Time(2024, 2, 5, 14, 7, 46));
}

TEST(ReportArchive, LinkedWindowsTextIsNotPacked)
{
    const ArchiveFixture f;
    const auto outside = toFile(f.temp / "secret.txt");
    ASSERT_TRUE(outside.replaceWithText("secret"));
    // The link is made at the argument's path and points to outside. Packing must still succeed,
    // with the linked text simply left out.
    ASSERT_TRUE(outside.createSymbolicLink(f.session.getChildFile("windows-crash.txt"), true));
    ASSERT_EQ(buildReportArchive(f.session, f.metadata, {}, f.zip), "");
    EXPECT_EQ(zipEntryNames(f.zip), (std::vector<std::string>{"build-and-session.json", "README.txt"}));
}

TEST(ReportArchive, ProblemsReturnTheirTextAndLeaveThePreviousZip)
{
    const ArchiveFixture f;
    // Not a real ZIP, just recognisable content that shows whether a failed build replaced the
    // file.
    ASSERT_TRUE(f.zip.replaceWithText("previous zip"));

    // Four inputs are refused in turn: a missing file, one of zero bytes, a folder in place of a
    // file, and metadata that is not an object. The message carries only the file name, not the
    // whole path.
    const auto gone = f.session.getChildFile("native-reports/KovaniStudio-gone.ips");
    EXPECT_EQ(buildReportArchive(f.session, f.metadata, {gone}, f.zip),
              "A native crash report could not be read: KovaniStudio-gone.ips");
    const auto empty = f.sessionFile("crash.dmp", "");
    EXPECT_EQ(buildReportArchive(f.session, f.metadata, {empty}, f.zip),
              "A native crash report could not be read: crash.dmp");
    EXPECT_EQ(buildReportArchive(f.session, f.metadata, {f.session}, f.zip),
              "A native crash report could not be read: 0123456789abcdef0123456789abcdef");
    EXPECT_EQ(buildReportArchive(f.session, juce::var("text"), {}, f.zip),
              "The crash session metadata could not be read.");
    EXPECT_EQ(f.zip.loadFileAsString(), "previous zip");
    EXPECT_EQ(f.filesInReports(), 1);

    // The parent folder does not exist, and the archive does not create it but reports a write
    // problem.
    const auto missingFolder = toFile(f.temp / "NoReports" / "KovaniStudio-report-x.zip");
    EXPECT_EQ(buildReportArchive(f.session, f.metadata, {}, missingFolder),
              "Could not write the crash-report ZIP. Check the available disk space.");
}

TEST(ReportArchive, RefusedFinalMoveNamesTheReportsFolderAndLeavesNoTemporaryFile)
{
    const ArchiveFixture f;
    // A folder with something in it cannot be replaced by a file, so the ZIP can be written under
    // its temporary name but not moved into place.
    ASSERT_TRUE(f.zip.createDirectory());
    ASSERT_TRUE(f.zip.getChildFile("occupied").replaceWithText("x"));
    EXPECT_EQ(buildReportArchive(f.session, f.metadata, {}, f.zip),
              "Could not save the crash-report ZIP in " + f.reports.getFullPathName());
    // The one child is the blocking folder itself, which means the temporary file has been
    // removed.
    EXPECT_EQ(f.filesInReports(), 1);
    EXPECT_TRUE(f.zip.getChildFile("occupied").existsAsFile());
}
