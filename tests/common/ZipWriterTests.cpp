/*
 * Writes archives with writeZipArchive and reads them back with independent readers: JUCE's
 * ZipFile and the command-line tools unzip and zipinfo, which must be installed. Entries are built
 * by textEntry from generated bytes, and each carries a function that opens its content. The tests
 * compare bytes, times and entry counts, and check that an exception from a reader or from the
 * progress callback reaches the caller. Times are built and compared as local time, so the tools
 * must run in the same time zone as the test.
 */
#include <cstdlib>
#include <ctime>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <sys/stat.h>

#include "common/ZipWriter.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using kovani::test::readFile;
using kovani::test::TempFolder;

// An exit code of -1 is what runTool returns when the tool could not be started, so a missing tool
// fails the comparison with 0.
struct Output
{
    int exitCode = -1;
    std::string text;
};

Output runTool(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return {};
    Output output;
    // The output is drained before waiting: a child that fills its pipe would block and never
    // exit.
    output.text = process.readAllProcessOutput().toStdString();
    process.waitForProcessToFinish(60000);
    output.exitCode = static_cast<int>(process.getExitCode());
    return output;
}

// The seed makes the bytes repeatable. Compressible data uses only the nine characters of "drum
// kit ", and the window of three choices moves on every seven bytes: for i from 0 to 6 it is d, r
// or u. Otherwise each byte is the low part of a random number, which hardly compresses.
std::string bytesOf(std::size_t size, unsigned seed, bool compressible)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] =
            compressible ? static_cast<char>("drum kit "[(i / 7 + random() % 3) % 9]) : static_cast<char>(random());
    return bytes;
}

ZipEntry textEntry(const std::string& name, const std::string& text, int level = 9, std::int64_t timeMs = 0)
{
    ZipEntry entry;
    entry.name = name;
    // The text is captured by value, so the entry can be opened after the caller's string is gone.
    entry.open = [text] { return readTextEntry(text); };
    entry.level = level;
    entry.modificationTimeMs = timeMs;
    return entry;
}

std::int64_t localTimeMs(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields)) * 1000;
}

// Sizes around the one-mebibyte pieces the writer reads, compressible and not, at
// every kind of level: what comes back out must be exactly what went in.
TEST(ZipWriter, EntriesComeBackExactlyThroughUnzipAndJuce)
{
    TempFolder temp;
    // The sizes fall on both sides of a piece boundary: nothing, a little over three pieces,
    // exactly one, and one plus a single byte. One name has non-ASCII UTF-8 characters.
    const std::vector<std::pair<std::string, std::string>> contents{
        {"empty.txt", ""},
        {"render/track-1-Kick In.wav", bytesOf(3 * 1024 * 1024 + 517, 1, true)},
        {"render/exactly-one-piece.bin", bytesOf(1024 * 1024, 2, true)},
        {"render/one-piece-and-a-byte.bin", bytesOf(1024 * 1024 + 1, 3, true)},
        {"noise.bin", bytesOf(2 * 1024 * 1024 + 9, 4, false)},
        {"pictures/Grosse Caisse \xc3\xa9t\xc3\xa9.png", bytesOf(70000, 5, false)},
        {"stored.txt", bytesOf(5000, 6, true)},
    };
    // The last entry, stored.txt, gets level 0 and the others level 9, so one archive mixes both.
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < contents.size(); ++i)
        entries.push_back(textEntry(contents[i].first, contents[i].second, i + 1 == contents.size() ? 0 : 9));

    const auto oneThread = temp / "one.zip";
    const auto fourThreads = temp / "four.zip";
    writeZipArchive(oneThread, entries, {1, {}});
    writeZipArchive(fourThreads, entries, {4, {}});
    // The pieces do not depend on who compressed them.
    EXPECT_EQ(readFile(oneThread), readFile(fourThreads));

    // unzip -t reads each entry and checks it against its stored checksum.
    const auto tested = runTool({"unzip", "-t", juce::String(fourThreads.string())});
    EXPECT_EQ(tested.exitCode, 0) << tested.text;

    juce::ZipFile zip(juce::File(juce::String(fourThreads.string())));
    ASSERT_EQ(zip.getNumEntries(), static_cast<int>(contents.size()));
    for (std::size_t i = 0; i < contents.size(); ++i)
    {
        const auto& [name, bytes] = contents[i];
        SCOPED_TRACE(name);
        const auto* entry = zip.getEntry(static_cast<int>(i));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->filename.toStdString(), name);
        EXPECT_EQ(static_cast<std::size_t>(entry->uncompressedSize), bytes.size());
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(static_cast<int>(i)));
        ASSERT_NE(stream, nullptr);
        juce::MemoryBlock block;
        stream->readIntoMemoryBlock(block);
        EXPECT_EQ(std::string(static_cast<const char*>(block.getData()), block.getSize()), bytes);

        // Only the exit code is checked here; the exact bytes were compared through JUCE above.
        const auto piped = runTool({"unzip", "-p", juce::String(fourThreads.string()), juce::String(name)});
        EXPECT_EQ(piped.exitCode, 0);
    }
}

// The date and time fields hold local time in two-second steps (what JUCE's reader
// sees); the extended timestamp holds the exact second, which zipinfo shows and unzip
// restores. 23:59:59 must stay on its own day.
TEST(ZipWriter, EntryTimesAreStoredAsGiven)
{
    struct Case
    {
        const char* name;
        std::int64_t timeMs;
        const char* exact;   // yyyymmdd.hhmmss
        const char* dosTime; // the same for the two-second field
    };
    // Each row pairs a time with its exact and two-second forms, so second 45 becomes 44. The
    // extra 999 ms must be dropped, not rounded up to second 32. The DOS field can't go below
    // 1980, so the 1975 entry shows 1980-01-01 there while its exact time survives.
    const std::vector<Case> cases{
        {"afternoon.txt", localTimeMs(2026, 3, 14, 14, 7, 45), "20260314.140745", "20260314.140744"},
        {"last-second.txt", localTimeMs(2026, 12, 31, 23, 59, 59), "20261231.235959", "20261231.235958"},
        {"midnight.txt", localTimeMs(2026, 1, 1, 0, 0, 0), "20260101.000000", "20260101.000000"},
        {"leap-day.txt", localTimeMs(2024, 2, 29, 12, 30, 31) + 999, "20240229.123031", "20240229.123030"},
        {"before-1980.txt", localTimeMs(1975, 6, 1, 8, 0, 0), "19750601.080000", "19800101.000000"},
    };
    TempFolder temp;
    std::vector<ZipEntry> entries;
    for (const auto& c : cases)
        entries.push_back(textEntry(c.name, c.name, 9, c.timeMs));
    const auto archive = temp / "times.zip";
    writeZipArchive(archive, entries);

    juce::ZipFile zip(juce::File(juce::String(archive.string())));
    const auto extracted = temp / "out";
    // Extraction has to succeed before the loop, which reads the modification times of the
    // extracted files.
    ASSERT_EQ(runTool({"unzip", "-q", juce::String(archive.string()), "-d", juce::String(extracted.string())}).exitCode,
              0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto listed =
            runTool({"zipinfo", "-T", "--h-t", juce::String(archive.string()), juce::String(c.name)}).text;
        EXPECT_NE(listed.find(c.exact), std::string::npos) << listed;

        const auto* entry = zip.getEntry(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->fileTime.formatted("%Y%m%d.%H%M%S").toStdString(), c.dosTime);

        struct stat status
        {
        };
        ASSERT_EQ(::stat((extracted / c.name).c_str(), &status), 0);
        // Integer division drops the milliseconds, as a timestamp in whole seconds does.
        EXPECT_EQ(static_cast<std::int64_t>(status.st_mtime), c.timeMs / 1000);
    }
}

// Past 65,535 entries the counts live in the zip64 end records only.
TEST(ZipWriter, ManyEntriesUseZip64EndRecords)
{
    TempFolder temp;
    std::vector<ZipEntry> entries;
    // 66000 is above the 65,535 that a 16-bit count can hold. Every thousandth entry contains its
    // own number, so reading f/65000 back shows that late entries are still found at the right
    // place.
    for (int i = 0; i < 66000; ++i)
        entries.push_back(textEntry("f/" + std::to_string(i), i % 1000 == 0 ? std::to_string(i) : ""));
    const auto archive = temp / "many.zip";
    writeZipArchive(archive, entries);
    const auto tested = runTool({"unzip", "-tq", juce::String(archive.string())});
    EXPECT_EQ(tested.exitCode, 0) << tested.text;
    EXPECT_NE(tested.text.find("No errors detected"), std::string::npos) << tested.text;
    EXPECT_EQ(runTool({"unzip", "-p", juce::String(archive.string()), "f/65000"}).text, "65000");
}

TEST(ZipWriter, FailuresStopTheArchive)
{
    TempFolder temp;
    std::vector<ZipEntry> entries{textEntry("a.txt", bytesOf(3 * 1024 * 1024, 7, true))};
    ZipEntry failing;
    failing.name = "b.txt";
    // Opening works and the failure comes on the first read, after a valid entry ahead of it in
    // the list.
    failing.open = []() -> ZipEntryReader
    { return [](char*, std::size_t) -> std::size_t { throw std::runtime_error("read failed"); }; };
    entries.push_back(failing);
    // A try block is used instead of EXPECT_THROW so that the message can be compared too: the
    // reader's own exception must arrive unchanged.
    try
    {
        writeZipArchive(temp / "failed.zip", entries);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "read failed");
    }

    int calls = 0;
    ZipWriteOptions stopping;
    // Throwing from the callback is how a caller cancels. It happens on the second call, so the 3
    // MiB entry must report progress at least twice.
    stopping.onProgress = [&]
    {
        if (++calls == 2)
            throw std::logic_error("cancelled");
    };
    // The logic_error differs in type from the writer's own runtime_error failures, which shows
    // that the callback's exception is the one passed on.
    EXPECT_THROW(writeZipArchive(temp / "cancelled.zip", {entries.front()}, stopping), std::logic_error);

    // Neither an absent target folder nor an absent source file may pass silently; the first
    // concerns the output, the second an entry's content.
    EXPECT_THROW(writeZipArchive(temp / "missing" / "folder.zip", {entries.front()}), std::runtime_error);
    EXPECT_THROW(writeZipArchive(temp / "gone.zip", {ZipEntry{"gone", [&] { return readFileEntry(temp / "none"); }}}),
                 std::runtime_error);
}
} // namespace
