/*
 * Checks the list that remembers capture profiles kept outside the preset store's own folders.
 * Each test sets up user, factory and shared folders, remembers profiles through the store and
 * then reads the list back, through the store or as raw text. An empty string from
 * rememberProfileInList() means success; otherwise it is a sentence to show. The tests also cover
 * lists that must not be overwritten: a link, an unreadable one and one locked by another process.
 */
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/ExternalProfileList.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace kovani::pluginhost;
using kovani::test::fileAt;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
struct Profiles
{
    // The order of these members matters: the list path and the store are built from the folders
    // above them.
    TempFolder folder;
    fs::path user = folder / "user";
    fs::path factory = folder / "factory";
    fs::path shared = folder / "shared";
    fs::path list = user / ".external-profiles";
    BulkCapturePresetStore store{fileAt(user), {fileAt(factory)}};

    Profiles()
    {
        // The user folder is not made here, so remembering a first profile has to work without the
        // test preparing it.
        fs::create_directories(factory);
        fs::create_directories(shared);
    }

    // Writes a complete preset and not just a file of that name, because a profile is read before
    // it is remembered and a broken one is refused.
    juce::File profile(const std::string& name)
    {
        auto configuration = kovani::test::validConfiguration();
        configuration.name = juce::String(name);
        const auto path = shared / (name + ".json");
        writeFile(path, BulkCapturePresetStore::serialisePreset(configuration).toStdString());
        return fileAt(path);
    }

    std::vector<juce::String> remembered() const
    {
        std::vector<juce::String> paths;
        for (const auto& file : store.rememberedProfiles())
            paths.push_back(file.getFullPathName());
        return paths;
    }
};

// Begins with a space because the sentence is appended to another message.
const juce::String couldNot = " Could not remember this profile for the next session: ";
} // namespace

TEST(ExternalProfileList, RemembersEachProfileOnceInTheListFormat)
{
    Profiles p;
    const auto a = p.profile("A");
    const auto b = p.profile("B");
    EXPECT_EQ(rememberProfileInList(p.store, a), "");
    // Remembering the same profile again must leave the file's content exactly as it was.
    const auto once = readFile(p.list);
    EXPECT_EQ(rememberProfileInList(p.store, a), "");
    EXPECT_EQ(readFile(p.list), once);
    EXPECT_EQ(rememberProfileInList(p.store, b), "");
    EXPECT_EQ(p.remembered(), (std::vector<juce::String>{a.getFullPathName(), b.getFullPathName()}));

    // Parsed without the store, so a change of format shows even if the store could still read its
    // own output.
    const auto parsed = juce::JSON::parse(juce::String(readFile(p.list)));
    EXPECT_EQ(static_cast<int>(parsed["schemaVersion"]), 1);
    EXPECT_EQ(parsed["paths"].size(), 2);
    // Line feeds alone, on each platform.
    EXPECT_EQ(readFile(p.list).find('\r'), std::string::npos);
}

TEST(ExternalProfileList, PresetsOfTheStoreAreNotExternalProfiles)
{
    Profiles p;
    fs::create_directories(p.user);
    writeFile(p.user / "mine.json", "{}");
    writeFile(p.factory / "theirs.json", "{}");
    EXPECT_FALSE(isExternalProfile(p.store, fileAt(p.user / "mine.json")));
    EXPECT_FALSE(isExternalProfile(p.store, fileAt(p.factory / "theirs.json")));
    // This file does not exist: the folder decides, not the file.
    EXPECT_TRUE(isExternalProfile(p.store, fileAt(p.shared / "a.json")));
}

TEST(ExternalProfileList, FailuresBecomeTheSentenceToAppend)
{
    Profiles p;
    writeFile(p.shared / "broken.json", "{");
    const auto broken = rememberProfileInList(p.store, fileAt(p.shared / "broken.json"));
    EXPECT_TRUE(broken.startsWith(couldNot + "Invalid bulk capture preset: ")) << broken;
    // The profile is checked before the list is touched, so a failure creates no list.
    EXPECT_FALSE(fs::exists(p.list));

    fs::create_directories(p.user);
    writeFile(p.folder / "elsewhere.txt", "not the list");
    // Writing through the link would change a file elsewhere, so the list is refused and the
    // target has to keep its text.
    fs::create_symlink(p.folder / "elsewhere.txt", p.list);
    EXPECT_EQ(rememberProfileInList(p.store, p.profile("A")),
              couldNot + "Could not remember the capture profile: the profile list is not a regular file");
    EXPECT_EQ(readFile(p.folder / "elsewhere.txt"), "not the list");
}

TEST(ExternalProfileList, AListThisVersionCannotReadIsKeptAside)
{
    struct Case
    {
        const char* what;
        std::string content;
    };
    // A newer schema, a text cut off in the middle, and a Latin-1 byte that is not valid UTF-8. In
    // each case the old entries cannot be carried over.
    const std::vector<Case> cases = {
        {"another schema version", R"({"schemaVersion":2,"paths":["/somewhere/kept.json"]})"},
        {"not JSON", "{\"schemaVersion\":1,\"paths\":[\"/somewhere/"},
        {"not UTF-8", "{\"schemaVersion\":1,\"paths\":[\"/caf\xe9.json\"]}"},
    };
    for (const auto& c : cases)
    {
        Profiles p;
        writeFile(p.list, c.content);
        // The first name for a kept list is taken, so the old list must move to -2 and leave the
        // earlier one alone.
        writeFile(p.user / ".external-profiles.kept", "an earlier one");
        const auto a = p.profile("A");
        EXPECT_EQ(rememberProfileInList(p.store, a), "") << c.what;
        EXPECT_EQ(readFile(p.user / ".external-profiles.kept-2"), c.content) << c.what;
        EXPECT_EQ(readFile(p.user / ".external-profiles.kept"), "an earlier one") << c.what;
        // The fresh list starts with the new profile alone.
        EXPECT_EQ(p.remembered(), std::vector<juce::String>{a.getFullPathName()}) << c.what;
    }
}

TEST(ExternalProfileList, AnotherRunningInstanceHoldingTheListIsWaitedFor)
{
    Profiles p;
    const auto a = p.profile("A");
    const auto b = p.profile("B");
    ASSERT_EQ(rememberProfileInList(p.store, a), "");
    const auto before = readFile(p.list);

    kovani::test::LockHolderProcess otherInstance;
    // A real second process holds the lock, and "locked" comes back once it has it, so the next
    // call is sure to meet a held lock.
    ASSERT_EQ(otherInstance.start(LOCK_HOLDER_PATH, p.user / ".external-profiles.lock", "hold"), "locked");
    EXPECT_EQ(rememberProfileInList(p.store, b, 100ms),
              couldNot + "Could not remember the capture profile: another Kovani Studio is updating the profile list");
    EXPECT_EQ(readFile(p.list), before);

    // The holder is killed without a chance to clean up, and the lock must still become free
    // within the 2 s wait.
    otherInstance.kill();
    EXPECT_EQ(rememberProfileInList(p.store, b, 2s), "");
    EXPECT_EQ(p.remembered(), (std::vector<juce::String>{a.getFullPathName(), b.getFullPathName()}));
}
