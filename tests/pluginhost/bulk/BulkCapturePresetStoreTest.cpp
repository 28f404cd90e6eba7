/*
 * These tests check how the preset store lists, reads, remembers, saves and deletes bulk capture
 * presets, mostly with real files in a temporary folder. The Store fixture sets up a user and a
 * factory directory, and preset() makes the valid text the tests write or damage. Awkward entries
 * such as links, pipes, broken JSON and huge files must be passed over or refused, without the
 * store hanging on them or reading them in full. The tests of the read cache pass one
 * PresetReadCache through several listings, and those that ask whether a file was read compare the
 * process's own byte count before and after.
 */
#include "pluginhost/bulk/BulkCapturePresetStore.h"
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/PresetReadCache.h"
#include "pluginhost/bulk/PresetTexts.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace kovani::pluginhost;
using kovani::test::errorOf;
using kovani::test::fileAt;
using kovani::test::TempFolder;
using kovani::test::writeFile;
namespace fs = std::filesystem;

namespace
{
// Gives the text of a valid preset in which only the name differs. Two names of equal length
// therefore give texts of equal size, and a test can damage one known spot in the text.
std::string preset(const juce::String& name)
{
    auto configuration = kovani::test::validConfiguration();
    configuration.name = name;
    return BulkCapturePresetStore::serialisePreset(configuration).toStdString();
}

// The bytes this process has read from files so far.
std::uintmax_t bytesRead()
{
    // The file holds pairs of a key and a number. The rchar value counts what read calls returned,
    // including data served from the page cache, so a second read of the same file still shows.
    // Reading this file adds a little to the count itself, which is why the tests compare against
    // a limit and not zero.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uintmax_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// A store over fresh directories. The paths are declared before the store because it is built from
// them, and the directories themselves are created only afterwards, in the constructor body.
struct Store
{
    TempFolder folder;
    fs::path user = folder / "user";
    fs::path factory = folder / "factory";
    BulkCapturePresetStore store{fileAt(user), {fileAt(factory)}};

    Store()
    {
        fs::create_directories(user);
        fs::create_directories(factory);
    }

    // Names in the order the store lists them, with factory presets marked so that two presets of
    // the same name can be told apart.
    std::vector<juce::String> listed() const
    {
        std::vector<juce::String> names;
        for (const auto& p : store.listPresets())
            names.push_back(p.configuration.name + (p.isFactory ? " (factory)" : ""));
        return names;
    }
};
} // namespace

TEST(BulkCapturePresetStore, ListsFactoryThenUserSortedAndSkipsWhatItCannotRead)
{
    Store s;
    writeFile(s.factory / "a.json", preset("Beta"));
    writeFile(s.factory / "b.json", preset("drums"));
    // The upper-case extension has to be accepted, and the name differs from the factory preset
    // "drums" only in case, which tests the order of equal names.
    writeFile(s.user / "c.JSON", preset("Drums"));
    writeFile(s.user / "d.json", preset("alpha"));
    writeFile(s.user / "broken.json", "{");
    writeFile(s.user / "sub" / "e.json", preset("Nested"));
    fs::create_symlink(s.user / "d.json", s.user / "link.json");
    // Opening a pipe for reading waits for a writer, and here there is none. A listing that opened
    // it would hang, so the entry has to be recognised by its type first.
    ASSERT_EQ(::mkfifo((s.user / "fifo.json").c_str(), 0600), 0);

    // Both directories are sorted together without regard to case, so the user's "alpha" comes
    // before the factory's "Beta". On a tie such as "drums" and "Drums" the factory preset comes
    // first.
    EXPECT_EQ(s.listed(), (std::vector<juce::String>{"alpha", "Beta (factory)", "drums (factory)", "Drums"}));
    EXPECT_TRUE(s.store.isUserPreset(fileAt(s.user / "c.JSON")));
    // A user preset has to lie directly in the user directory and be a regular file; neither a
    // subfolder nor a link to a real preset will do.
    EXPECT_FALSE(s.store.isUserPreset(fileAt(s.user / "sub" / "e.json")));
    EXPECT_FALSE(s.store.isUserPreset(fileAt(s.user / "link.json")));
    EXPECT_FALSE(s.store.isUserPreset(fileAt(s.factory / "a.json")));
    EXPECT_TRUE(s.store.isInFactoryDirectory(fileAt(s.factory / "a.json")));
    EXPECT_FALSE(s.store.isInFactoryDirectory(juce::File()));
}

TEST(BulkCapturePresetStore, RememberedProfiles)
{
    Store s;
    const auto external = s.folder / "elsewhere";
    writeFile(external / "one.json", preset("One"));
    writeFile(external / "two.json", preset("Two"));
    fs::create_symlink(external / "one.json", s.folder / "one-link.json");
    const auto list = s.user / ".external-profiles";
    // The version is passed as text and written without quotes, so a test can write a number too
    // large for any integer type.
    const auto writeList = [&](const std::string& version, const std::vector<std::string>& paths)
    {
        std::string text = "{\"schemaVersion\": " + version + ", \"paths\": [";
        for (std::size_t i = 0; i < paths.size(); ++i)
            text += (i > 0 ? ", \"" : "\"") + paths[i] + "\"";
        writeFile(list, text + "]}");
    };
    // Of these six paths only the first and the last may remain. Between them are a relative path,
    // one in the user directory, one in the factory directory and a link to a profile that is
    // itself accepted. The two that remain keep the order of the list.
    writeList("1", {(external / "one.json").string(), "relative/two.json", (s.user / "mine.json").string(),
                    (s.factory / "f.json").string(), (s.folder / "one-link.json").string(),
                    (external / "two.json").string()});
    const auto remembered = s.store.rememberedProfiles();
    ASSERT_EQ(remembered.size(), 2u);
    EXPECT_EQ(remembered[0], fileAt(external / "one.json"));
    EXPECT_EQ(remembered[1], fileAt(external / "two.json"));
    EXPECT_EQ(s.listed(), (std::vector<juce::String>{"One", "Two"}));

    writeList("2", {(external / "one.json").string()});
    EXPECT_TRUE(s.store.rememberedProfiles().empty());
    // This is 2 to the power of 64, plus 1. Cut down to 64 bits it would become 1, the supported
    // version, so the number must be refused for its range and not wrapped.
    writeList("18446744073709551617", {(external / "one.json").string()});
    EXPECT_TRUE(s.store.rememberedProfiles().empty());

    // A list that is a FIFO or a device is refused at once rather than read.
    fs::remove(list);
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    EXPECT_TRUE(s.store.rememberedProfiles().empty());
    fs::remove(list);
    // Reading /dev/zero has no end, so even a check for the end of the file would not stop a read.
    // The link also shows that the type of the target does not let it through.
    fs::create_symlink("/dev/zero", list);
    EXPECT_TRUE(s.store.rememberedProfiles().empty());
}

TEST(BulkCapturePresetStore, RememberingSavingAndDeletingChecks)
{
    Store s;
    const auto list = s.user / ".external-profiles";
    // A list that does not exist yet is fine, since the first remembered profile has to be able to
    // create it.
    EXPECT_EQ(errorOf([&] { s.store.checkCanRememberProfile(fileAt(list)); }), "");
    // The link points to nothing. A check that follows links would take the list for missing and
    // accept it, so the link itself has to be looked at.
    fs::create_symlink(s.folder / "nowhere", list);
    EXPECT_EQ(errorOf([&] { s.store.checkCanRememberProfile(fileAt(list)); }),
              "Could not remember the capture profile: the profile list is not a regular file");
    fs::remove(list);
    fs::create_directories(list);
    EXPECT_EQ(errorOf([&] { s.store.checkCanRememberProfile(fileAt(list)); }),
              "Could not remember the capture profile: the profile list is not a regular file");
    EXPECT_EQ(errorOf([&] { s.store.checkCanRememberProfile(fileAt(s.factory / ".external-profiles")); }),
              "Could not remember the capture profile in a factory directory");

    writeFile(s.user / "kit.json", preset("Kit"));
    writeFile(s.factory / "shipped.json", preset("Shipped"));
    fs::create_symlink(s.user / "kit.json", s.user / "kit-link.json");
    const auto exists = "The bulk capture preset already exists; approve replacement or choose another filename";
    const auto notRegular = "The bulk capture preset destination must be a regular file, not a link or folder";
    // One call of checkSaveDestination: the destination, whether replacing was approved, the
    // expected error, and the expected return value, which is true when an existing file will be
    // replaced.
    struct Case
    {
        fs::path destination;
        bool approved;
        std::string error;
        bool existing;
    };
    // Approval allows a regular file to be replaced but does not help with a link or a folder. The
    // last two rows show the order of the checks: an existing factory file is refused because it
    // exists, and only a new name there gets the message about the factory directory.
    const std::vector<Case> cases{
        {s.user / "new.json", false, "", false},
        {s.user / "kit.json", false, exists, false},
        {s.user / "kit.json", true, "", true},
        {s.user / "kit-link.json", true, notRegular, false},
        {s.user, true, notRegular, false},
        {s.factory / "new.json", false, "Cannot save bulk capture presets into a factory directory", false},
        {s.factory / "shipped.json", false, exists, false},
    };
    for (const auto& c : cases)
    {
        // Reset for each case, because a call that throws assigns nothing. That is why the refused
        // rows expect false.
        bool answer = false;
        EXPECT_EQ(errorOf([&] { answer = s.store.checkSaveDestination(c.destination, c.approved); }), c.error)
            << c.destination;
        EXPECT_EQ(answer, c.existing) << c.destination;
    }

    writeFile(s.folder / "outside.json", preset("Outside"));
    // A factory preset, a valid preset outside both directories, and a link inside the user
    // directory. The link is refused although its target could be deleted by its own name.
    for (const auto& refused : {s.factory / "shipped.json", s.folder / "outside.json", s.user / "kit-link.json"})
        EXPECT_EQ(errorOf([&] { s.store.deleteUserPreset(fileAt(refused)); }),
                  "Only a user bulk capture preset may be deleted");
    EXPECT_EQ(errorOf([&] { s.store.deleteUserPreset(fileAt(s.user / "kit.json")); }), "");
    EXPECT_FALSE(fs::exists(s.user / "kit.json"));
    EXPECT_TRUE(fs::exists(s.factory / "shipped.json"));
}

TEST(BulkCapturePresetStore, ContainmentIsElementWise)
{
    // Paths are compared element by element. "/a/bc/c.json" begins with the characters of "/a/b"
    // but its second element is "bc", so it lies outside. A directory counts as inside itself, and
    // its parent does not.
    EXPECT_TRUE(isInsideDirectory("/a/b/c.json", "/a/b"));
    EXPECT_TRUE(isInsideDirectory("/a/b", "/a/b"));
    EXPECT_FALSE(isInsideDirectory("/a/bc/c.json", "/a/b"));
    EXPECT_FALSE(isInsideDirectory("/a", "/a/b"));
}

TEST(BulkCapturePresetStore, AListingWithACacheParsesAgainEveryFileThatChanged)
{
    Store s;
    PresetReadCache cache;
    // Each call starts with empty results but uses the same cache, so whatever a later listing
    // remembers can come only from the cache. The presets are sorted here because the expected
    // names are in list order.
    const auto listedNames = [&]
    {
        ListedPresetFiles listed;
        std::vector<BulkCapturePreset> presets;
        s.store.loadPresetsFrom(fileAt(s.user), false, listed, presets, &cache);
        cache.forgetUnread();
        std::sort(presets.begin(), presets.end(), presetListOrder);
        std::vector<juce::String> names;
        for (const auto& p : presets)
            names.push_back(p.configuration.name);
        return names;
    };
    writeFile(s.user / "a.json", preset("Alpha"));
    // "Alpha" and "Alphb" are equally long, so the rewritten file has the same size as before and
    // a cache that compared sizes alone would return the old name. The rename puts a different
    // file behind an unchanged path, which is the other way to miss a change.
    writeFile(s.user / "b.json", preset("Bravo"));
    EXPECT_EQ(listedNames(), (std::vector<juce::String>{"Alpha", "Bravo"}));

    // Rewritten in place with a text of the same size, replaced by a rename, removed.
    writeFile(s.user / "a.json", preset("Alphb"));
    writeFile(s.user / "c.tmp", preset("Charlie"));
    fs::rename(s.user / "c.tmp", s.user / "b.json");
    EXPECT_EQ(listedNames(), (std::vector<juce::String>{"Alphb", "Charlie"}));
    fs::remove(s.user / "a.json");
    // A file that was a valid preset and is now broken must drop out of the list rather than live
    // on as its cached version.
    writeFile(s.user / "a.json", "{");
    EXPECT_EQ(listedNames(), (std::vector<juce::String>{"Charlie"}));
}

// A file that is no preset is refused once and then known by its identity and
// times, as a preset is: listing again does not read it until it changes. The
// process's own count of bytes read shows whether it was read.
TEST(BulkCapturePresetStore, ARefusedFileIsReadAgainOnlyOnceItChanged)
{
    Store s;
    PresetReadCache cache;
    std::vector<juce::String> names;
    // Lists the user directory through the shared cache and returns how many bytes the process
    // read meanwhile. The names found go into the outer vector as a side effect, so one call
    // serves both checks.
    const auto bytesOfListing = [&]
    {
        const auto before = bytesRead();
        ListedPresetFiles listed;
        std::vector<BulkCapturePreset> presets;
        s.store.loadPresetsFrom(fileAt(s.user), false, listed, presets, &cache);
        cache.forgetUnread();
        names.clear();
        for (const auto& p : presets)
            names.push_back(p.configuration.name);
        return bytesRead() - before;
    };
    // 4 MiB is far above the 64 KiB allowed for a listing that skips the file, so the two cases
    // cannot be confused. It is also below the 16 MB limit, so the file is refused for its content
    // after being read and not for its size.
    constexpr std::uintmax_t large = 4 << 20;
    const auto notAPreset = [&](char filler) { return "{\"notes\": \"" + std::string(large, filler) + "\"}"; };
    writeFile(s.user / "kit.json", preset("Kit"));
    writeFile(s.user / "notes.json", notAPreset('a'));

    EXPECT_GE(bytesOfListing(), large);
    EXPECT_LT(bytesOfListing(), std::uintmax_t{64} << 10) << "the refused file is read again unchanged";
    EXPECT_EQ(names, std::vector<juce::String>{"Kit"});

    // Rewritten in place, then made a preset.
    writeFile(s.user / "notes.json", notAPreset('b') + " ");
    EXPECT_GE(bytesOfListing(), large);
    EXPECT_EQ(names, std::vector<juce::String>{"Kit"});
    writeFile(s.user / "notes.json", preset("Notes"));
    // Called for the names alone; a preset this small says nothing useful through its byte count.
    bytesOfListing();
    EXPECT_EQ(names, (std::vector<juce::String>{"Kit", "Notes"}));

    // A file named by its path, as a remembered profile is, the same way; the refusal
    // says the same each time.
    const auto profile = s.folder / "shared" / "profile.json";
    writeFile(profile, notAPreset('c'));
    std::string first;
    auto before = bytesRead();
    // The first read fills the cache with the refusal. The second must give the same text while
    // reading less than 64 KiB, so the message has to come from the cache and not from parsing
    // again.
    first = errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(profile), &cache); });
    EXPECT_GE(bytesRead() - before, large);
    before = bytesRead();
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(profile), &cache); }), first);
    EXPECT_LT(bytesRead() - before, std::uintmax_t{64} << 10);
    EXPECT_NE(first.find("Invalid bulk capture preset: "), std::string::npos) << first;
}

// A remembered profile too large to be a preset (a sparse file here) is refused by
// its size, listed or read, without its content being read.
TEST(BulkCapturePresetStore, ARememberedProfileTooLargeToBeAPresetIsRefusedUnread)
{
    Store s;
    const auto profile = s.folder / "shared" / "large.json";
    writeFile(profile, "{}");
    // Growing the file this way sets its size to 50 MiB without writing the content, so the test
    // stays quick and takes little disk space.
    fs::resize_file(profile, std::uintmax_t{50} << 20);
    writeFile(s.user / ".external-profiles", R"({"schemaVersion": 1, "paths": [")" + profile.string() + R"("]})");
    writeFile(s.user / "kit.json", preset("Kit"));
    // The size plays no part in remembering: the path stays on the list, and the refusal comes
    // when the profile is read.
    ASSERT_EQ(s.store.rememberedProfiles(), std::vector<juce::File>{fileAt(profile)});

    const auto before = bytesRead();
    PresetReadCache cache;
    // The path appears twice because the outer message names the file and the reason it wraps
    // names it again.
    const auto expected =
        "Invalid bulk capture preset: " + profile.string() + ": " + profile.string() + " is larger than 16 MB.";
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(profile)); }), expected);
    // Called twice with the same cache, so both the first refusal and the remembered one are
    // compared with the refusal given without a cache.
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(profile), &cache); }), expected);
    EXPECT_EQ(errorOf([&] { BulkCapturePresetStore::readPreset(fileAt(profile), &cache); }), expected);
    EXPECT_EQ(s.listed(), std::vector<juce::String>{"Kit"});
    // The limit covers the three reads and the listing together. Reading the content even once
    // would add 50 MiB and go far past 1 MiB.
    EXPECT_LT(bytesRead() - before, std::uintmax_t{1} << 20);
}

// The listing reads the folder's entries itself; what it lists, and in which order, is
// what the framework's directory search finds, kept to regular files that are no links.
TEST(BulkCapturePresetStore, AListingTakesTheFilesAndOrderTheFrameworkSearchGives)
{
    Store s;
    // Each preset is named after its file, so a later check can tell whether a configuration was
    // paired with the wrong file. The names mix upper and lower case, a leading dot, digits and
    // accented letters, and the last three do not end in ".json".
    for (const auto* name : {"b.json", "A.json", "c.JSON", ".hidden.json", "ab.JSoN", "Z.json", "_x.json", "10.json",
                             "9.json", "\u00e9.json", "\u00c92.json", "x.json.bak", "json", "plain.txt"})
        writeFile(s.user / name, preset(juce::String::fromUTF8(name)));
    fs::create_directories(s.user / "folder.json");
    fs::create_symlink(s.user / "b.json", s.user / "link.json");
    fs::create_symlink(s.user / "missing.json", s.user / "dangling.json");
    fs::create_symlink(s.user / "folder.json", s.user / "folder-link.json");
    ASSERT_EQ(::mkfifo((s.user / "fifo.json").c_str(), 0600), 0);

    std::vector<juce::File> expected;
    for (const auto& entry : juce::RangedDirectoryIterator(fileAt(s.user), false, "*.json"))
        if (isRegularFileNotLink(entry.getFile().getFullPathName()))
            expected.push_back(entry.getFile());
    // The order is plain text order without regard to case, not a natural order of numbers, so
    // "10.json" comes before "9.json".
    std::sort(expected.begin(), expected.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0; });
    // Eleven of the fourteen written names match the pattern, and the folder, links and pipe are
    // left out. The fixed number keeps the test from passing on two lists that are both empty or
    // short.
    ASSERT_EQ(expected.size(), 11u);

    PresetReadCache cache;
    // Three rounds: without a cache, with an empty one, and with the same one filled by the round
    // before. All must give the same files in the same order.
    for (auto* withCache : {static_cast<PresetReadCache*>(nullptr), &cache, &cache})
    {
        ListedPresetFiles listed;
        std::vector<BulkCapturePreset> presets;
        s.store.loadPresetsFrom(fileAt(s.user), false, listed, presets, withCache);
        std::vector<juce::File> files;
        for (const auto& p : presets)
        {
            files.push_back(p.file);
            EXPECT_EQ(p.configuration.name, p.file.getFileName());
            // Building a File from the path again must not change it, so the listing has to
            // produce paths in the form the framework uses.
            EXPECT_EQ(p.file.getFullPathName(), juce::File(p.file.getFullPathName()).getFullPathName());
        }
        EXPECT_EQ(files, expected) << (withCache != nullptr ? "with a cache" : "without a cache");
        // The equal size and the single entry for each expected file together show that the
        // skipped entries were not recorded as listed.
        EXPECT_EQ(listed.size(), expected.size());
        for (const auto& file : expected)
            EXPECT_EQ(listed.count(weaklyCanonicalPath(file).native()), 1u) << file.getFullPathName();
    }
}

// Replaces the first occurrence only. If the text is not found, replace throws, so a change in the
// serialised form shows up as an error and not as a file that was left undamaged.
std::string withText(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// A listing reads its files through its own buffers and parses them in place: each
// configuration, and each refusal, is the one readPreset gives for the same file.
TEST(BulkCapturePresetStore, AListingReadsEveryFileAsReadPresetDoes)
{
    Store s;
    auto configuration = kovani::test::validConfiguration();
    // Quotes, a backslash, a tab, a line break and accented letters all have to survive being
    // escaped, parsed in place and written out again.
    configuration.name = juce::String::fromUTF8("Caf\u00e9 \"kit\"\\ \t tab");
    configuration.instruments.front().name = juce::String::fromUTF8("Sn\u00e4re");
    configuration.instruments.front().articulation = "rim\nshot";
    const auto escaped = BulkCapturePresetStore::serialisePreset(configuration).toStdString();
    // Apart from the plain one, each file strains one part of reading: a byte order mark, a
    // two-byte character cut short, a text ending after 200 bytes, a raw NUL, a number beyond the
    // range of a double, 100 nested arrays, or a root that is no object. The later entries put an
    // escaped NUL or an accented letter into values the format gives a meaning to.
    const std::vector<std::pair<std::string, std::string>> files{
        {"plain.json", preset("Plain")},
        {"escaped.json", escaped},
        {"bom.json", "\xEF\xBB\xBF" + preset("With a mark")},
        {"bad-utf8.json", withText(preset("Bad X"), "Bad X", "Bad \xC3")},
        {"truncated.json", preset("Cut").substr(0, 200)},
        {"nul.json", preset("Nul").insert(40, std::string(1, '\0'))},
        {"huge-number.json", "{\"schemaVersion\": 1e999}"},
        {"deep.json", std::string(100, '[') + std::string(100, ']')},
        {"array.json", "[]"},
        {"empty.json", ""},
        // Texts end at a NUL as the framework's strings do, shared texts or not.
        {"nul-text.json", withText(preset("Nul text"), "\"Kick\"", "\"Ki\\u0000ck\"")},
        {"nul-mode.json", withText(preset("Nul mode"), "\"auto\"", "\"MONO\\u0000x\"")},
        {"nul-format.json",
         withText(preset("Nul format"), "\"kovani-bulk-capture\"", "\"kovani-bulk-capture\\u0000x\"")},
        {"accented-mode.json", withText(preset("Accented"), "\"auto\"", "\"st\u00e9reo\"")},
    };
    for (const auto& [name, text] : files)
        writeFile(s.user / name, text);

    ListedPresetFiles listed;
    std::vector<BulkCapturePreset> presets;
    s.store.loadPresetsFrom(fileAt(s.user), false, listed, presets);
    for (const auto& [name, text] : files)
    {
        const auto file = fileAt(s.user / name);
        juce::String expected;
        // readPreset decides what is right for each file. If it throws, refusal holds the message
        // and expected stays empty; otherwise expected holds the preset written out again, which
        // allows a comparison of the whole configuration as text.
        const auto refusal = errorOf(
            [&] { expected = BulkCapturePresetStore::serialisePreset(BulkCapturePresetStore::readPreset(file)); });
        const auto found = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.file == file; });
        if (!refusal.empty())
        {
            EXPECT_EQ(found, presets.end()) << name << ": " << refusal;
            continue;
        }
        ASSERT_NE(found, presets.end()) << name;
        EXPECT_EQ(BulkCapturePresetStore::serialisePreset(found->configuration), expected) << name;
    }
    // The loop only shows that the two ways of reading agree. This count also fixes the result at
    // six accepted and eight refused, so both becoming stricter or looser together would still be
    // noticed.
    EXPECT_EQ(presets.size(), 6u);
}

// The texts of a listing are made once each; every one is what fromUTF8 makes of its bytes,
// whichever other text took its place in between.
TEST(BulkCapturePresetStore, ListingTextsAreTheFrameworksTextsOfTheirBytes)
{
    // Near misses for a lookup: a trailing space, another case, a repeat, and a text with a NUL
    // inside next to the one it would be cut to. The length 5 is given because the text would
    // otherwise end at its NUL.
    std::vector<std::string> texts{"",   "Kick ",      "Kick",  "kick", "Kick", std::string("Ki\0ck", 5),
                                   "Ki", "Sn\u00e4re", "\u00e9"};
    // 5000 more texts are over twice the 2048 slots, so slots have to be reused even in the larger
    // table.
    for (int i = 0; i < 5000; ++i)
        texts.push_back("Pad " + std::to_string(i));
    // One slot: every text takes the place of the one before.
    for (const auto slots : {std::size_t{1}, std::size_t{2048}})
    {
        PresetTexts made(slots);
        // The second pass asks for texts whose slots others have taken since, so a stale text left
        // in a slot would show up here.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& bytes : texts)
            {
                const auto text = made.make(bytes);
                const auto expected = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
                EXPECT_EQ(text, expected) << slots << " " << bytes;
                EXPECT_EQ(text.getNumBytesAsUTF8(), expected.getNumBytesAsUTF8()) << slots << " " << bytes;
            }
        const auto first = made.make("Kick");
        // Equal pointers mean the second call gave out the stored text and did not make a new one.
        // This holds with a single slot too, as nothing comes in between. first keeps its text
        // alive, so the address cannot have been freed and used again.
        EXPECT_EQ(made.make("Kick").toRawUTF8(), first.toRawUTF8());
    }
}
