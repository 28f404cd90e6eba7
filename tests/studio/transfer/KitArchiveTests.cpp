#include <gtest/gtest.h>

#include "studio/transfer/KitArchive.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"
#include "support/Errors.h"

namespace fs = std::filesystem;
using kovani::studio::kitArchiveTargetExists;
using kovani::studio::writeKitArchive;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

namespace
{
using kovani::test::errorOf;
juce::File juceFile(const fs::path& path)
{
    return juce::File(path.string());
}

std::map<std::string, std::string> archiveContent(const fs::path& archive)
{
    juce::ZipFile zip(juceFile(archive));
    std::map<std::string, std::string> content;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        juce::MemoryBlock data;
        stream->readIntoMemoryBlock(data);
        content[zip.getEntry(i)->filename.toStdString()] = data.toString().toStdString();
    }
    return content;
}

int filesIn(const fs::path& folder)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

struct ArchiveFixture : ::testing::Test
{
    TempFolder temp;
    fs::path kit = temp / "kit";
    fs::path out = temp / "out";
    fs::path archive = out / "My Kit.kit-zip";
    double progress = -1;
    std::vector<double> seen;

    ArchiveFixture() { fs::create_directories(out); }

    void write(bool overwrite = false)
    {
        writeKitArchive(juceFile(kit), juceFile(archive), overwrite, progress,
                        [this](double value) { seen.push_back(value); });
    }
};
} // namespace

TEST_F(ArchiveFixture, PacksEveryFileUnderItsRelativeName)
{
    writeFile(kit / "all.preset.json", "{}");
    writeFile(kit / ".hidden", "h");
    writeFile(kit / "kick" / "kick-v1.wav", std::string(200000, 'k'));
    writeFile(kit / "kick" / "deep" / "x.bin", "xyz");
    write();

    auto content = archiveContent(archive);
    EXPECT_EQ(content.size(), 4u);
    EXPECT_EQ(content["all.preset.json"], "{}");
    EXPECT_EQ(content[".hidden"], "h");
    EXPECT_EQ(content["kick/kick-v1.wav"], std::string(200000, 'k'));
    EXPECT_EQ(content["kick/deep/x.bin"], "xyz");

    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_DOUBLE_EQ(seen[seen.size() - 2], 0.999);
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
    {
        EXPECT_LE(seen[i], 0.999);
        EXPECT_LE(seen[i], seen[i + 1]);
    }
    EXPECT_EQ(progress, 1.0);
    EXPECT_EQ(filesIn(out), 1); // the temporary archive is gone
}

TEST_F(ArchiveFixture, EmptyFolderGivesAnEmptyArchive)
{
    fs::create_directories(kit);
    write();
    EXPECT_TRUE(archiveContent(archive).empty());
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.999, 1.0}));
}

TEST_F(ArchiveFixture, RefusesSymbolicLinksAnywhere)
{
    writeFile(temp / "outside" / "secret.txt", "secret");
    writeFile(kit / "a.wav", "a");
    fs::create_directories(kit / "sub");
    fs::create_symlink(temp / "outside" / "secret.txt", kit / "sub" / "link.wav");
    EXPECT_EQ(errorOf([&] { write(); }), "Kit source must be a regular file: " + (kit / "sub" / "link.wav").string());
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(seen.empty());

    fs::remove(kit / "sub" / "link.wav");
    fs::create_directory_symlink(temp / "outside", kit / "linked");
    EXPECT_EQ(errorOf([&] { write(); }), "Kit source must be a regular file: " + (kit / "linked").string());
    EXPECT_EQ(filesIn(out), 0);
}

TEST_F(ArchiveFixture, TargetGuard)
{
    writeFile(kit / "a.wav", "new");
    writeFile(archive, "old archive");
    EXPECT_EQ(errorOf([&] { write(false); }),
              "Archive already exists. Export again to confirm overwriting: " + archive.string());
    EXPECT_EQ(readFile(archive), "old archive");

    write(true);
    EXPECT_EQ(archiveContent(archive)["a.wav"], "new");

    fs::remove(archive);
    fs::create_directory(archive);
    for (bool overwrite : {false, true})
        EXPECT_EQ(errorOf([&] { write(overwrite); }),
                  "Kit archive target is not a regular file: '" + archive.string() + "'");
    fs::remove(archive);
    fs::create_symlink(temp / "nowhere", archive);
    EXPECT_EQ(errorOf([&] { write(true); }), "Kit archive target is not a regular file: '" + archive.string() + "'");
    EXPECT_FALSE(kitArchiveTargetExists(juceFile(out / "none.kit-zip")));
}

TEST_F(ArchiveFixture, ArchiveAppearingWhilePackingIsNeverReplaced)
{
    writeFile(kit / "a.wav", std::string(100000, 'a'));
    bool planted = false;
    EXPECT_EQ(errorOf(
                  [&]
                  {
                      writeKitArchive(juceFile(kit), juceFile(archive), false, progress,
                                      [&](double value)
                                      {
                                          if (value > 0 && !planted)
                                          {
                                              writeFile(archive, "someone else's");
                                              planted = true;
                                          }
                                      });
                  }),
              "Archive already exists. Export again to confirm overwriting: " + archive.string());
    EXPECT_EQ(readFile(archive), "someone else's");
    EXPECT_EQ(filesIn(out), 1);
}

TEST_F(ArchiveFixture, SourceChangingSizeOrAbortStopsWithoutArchive)
{
    writeFile(kit / "a.wav", "aaaa");
    writeFile(kit / "b.wav", "bbbb");
    EXPECT_EQ(errorOf(
                  [&]
                  {
                      writeKitArchive(juceFile(kit), juceFile(archive), false, progress,
                                      [&](double value)
                                      {
                                          if (value == 0.0)
                                          {
                                              writeFile(kit / "a.wav", "grown!");
                                              writeFile(kit / "b.wav", "grown!");
                                          }
                                      });
                  })
                  .rfind("Could not open kit source or its size changed: " + kit.string(), 0),
              0u);
    EXPECT_EQ(filesIn(out), 0);

    EXPECT_EQ(errorOf(
                  [&]
                  {
                      writeKitArchive(juceFile(kit), juceFile(archive), false, progress,
                                      [](double value)
                                      {
                                          if (value > 0)
                                              throw std::runtime_error("cancelled");
                                      });
                  }),
              "cancelled");
    EXPECT_EQ(filesIn(out), 0);
    EXPECT_LT(progress, 1.0);

    EXPECT_EQ(errorOf([&] { writeKitArchive(juceFile(temp / "none"), juceFile(archive), false, progress, {}); }),
              "Kit export folder does not exist: " + (temp / "none").string());
}

// Entry times are the files' modification times at the format's two-second steps:
// 23:59:59 stays on its own day.
TEST_F(ArchiveFixture, EntriesCarryTheFilesModificationTimes)
{
    const juce::Time lastSecond(2026, 11, 31, 23, 59, 59, 0, true);
    const juce::Time afternoon(2026, 2, 14, 14, 7, 45, 0, true);
    writeFile(kit / "late.wav", "late");
    writeFile(kit / "sub" / "early.wav", "early");
    ASSERT_TRUE(juceFile(kit / "late.wav").setLastModificationTime(lastSecond));
    ASSERT_TRUE(juceFile(kit / "sub" / "early.wav").setLastModificationTime(afternoon));
    write();

    juce::ZipFile zip(juceFile(archive));
    ASSERT_NE(zip.getEntry("late.wav"), nullptr);
    ASSERT_NE(zip.getEntry("sub/early.wav"), nullptr);
    EXPECT_EQ(zip.getEntry("late.wav")->fileTime, juce::Time(2026, 11, 31, 23, 59, 58, 0, true));
    EXPECT_EQ(zip.getEntry("sub/early.wav")->fileTime, juce::Time(2026, 2, 14, 14, 7, 44, 0, true));
}

// Archives of exports killed on the way go before the next export into the same
// folder; one a live export is writing, and the user's own files, stay.
TEST_F(ArchiveFixture, LeftoversOfKilledExportsGoButALiveExportKeepsItsArchive)
{
    writeFile(kit / "all.preset.json", "{}");
    const auto killed = out / "My Kit_temp1a2b3c4d.kit-zip";
    const auto killedOther = out / "Jazz_tempff.kit-zip";
    writeFile(killed, "PK half an archive");
    writeFile(killedOther, "PK");
    const auto live = out / "My Kit_tempaaaaaaaa.kit-zip";
    writeFile(live, "PK being written");
    kovani::test::LockHolderProcess otherExport;
    ASSERT_EQ(otherExport.start(LOCK_HOLDER_PATH, live, "claim"), "locked");
    writeFile(out / "My Kit_template.kit-zip", "the user's");
    fs::create_directories(out / "Old_temp12.kit-zip");

    write();
    EXPECT_EQ(archiveContent(archive).size(), 1u);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(killedOther));
    EXPECT_EQ(readFile(live), "PK being written");
    EXPECT_EQ(readFile(out / "My Kit_template.kit-zip"), "the user's");
    EXPECT_TRUE(fs::is_directory(out / "Old_temp12.kit-zip"));
    EXPECT_EQ(filesIn(out), 4);
}
