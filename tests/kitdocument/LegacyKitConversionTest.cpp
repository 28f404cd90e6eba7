// Converting a kit of sounds into a kit of instruments, in place, with its backup.
#include <cerrno>
#include <cstring>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/LegacyKitConversion.h"
#include "platform/WorkRecords.h"
#include "support/BoundByPermissions.h"
#include "support/Errors.h"
#include "support/KilledChild.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace kovani::test;

// The comment inside makes this more than strict JSON, so the parser has to accept comments. The
// two sounds differ on purpose: the first has a colour and a "gain" member to carry over, the
// second has "path" last and no colour at all.
const std::string legacyKit = R"({
    // an older kit
    "name": "Rock",
    "sounds": [
        {"path": "Kick/kick.k-studio", "color": "ff3388ff", "gain": 3},
        {"volume": 2, "path": "snare.k-studio"}
    ],
    "picture": "rock.png"
})";

// Stands for the text the user was shown before confirming. The conversion compares it with the
// file, so the tests read it right before the call unless they want a mismatch.
juce::String shownText(const fs::path& file)
{
    return juce::File(juce::String::fromUTF8(file.c_str())).loadFileAsString();
}

std::vector<std::string> memberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject())
        names.emplace_back(member.name.GetString());
    return names;
}

// Looks at the folder's direct entries only. Searching backwards from position 0 can match nowhere
// but at the start, so this is a prefix test. The order of the result is whatever the directory
// gives, which is why callers expect no more than one entry.
std::vector<fs::path> conversionFolders(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".kit-conversion-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

TEST(ConvertLegacyKitDocument, SoundsBecomeInstrumentsInPlaceKeepingEveryMemberInOrder)
{
    rapidjson::Document legacy;
    ASSERT_FALSE(parseJson(legacy, legacyKit).IsError());
    const auto converted = kitdocument::convertLegacyKitDocument(legacy);
    // "instruments" takes the place "sounds" had, between the other two members, rather than being
    // added at the end.
    EXPECT_EQ(memberNames(converted), (std::vector<std::string>{"name", "instruments", "picture"}));
    const auto& instruments = converted["instruments"];
    ASSERT_EQ(instruments.Size(), 2u);
    // An instrument has no name at this stage. The names come with the conversion of a file, as
    // the next test shows.
    EXPECT_EQ(memberNames(instruments[0]), std::vector<std::string>{"articulations"});
    ASSERT_EQ(instruments[0]["articulations"].Size(), 1u);
    const auto& kick = instruments[0]["articulations"][0];
    const auto& snare = instruments[1]["articulations"][0];
    // "path" is renamed where it stands, "gain" is carried along, and the missing "mapping" is
    // added last. In the snare both "color" and "mapping" are missing, so they follow "soundPath"
    // in that order, as empty strings.
    EXPECT_EQ(memberNames(kick), (std::vector<std::string>{"soundPath", "color", "gain", "mapping"}));
    EXPECT_EQ(memberNames(snare), (std::vector<std::string>{"volume", "soundPath", "color", "mapping"}));
    EXPECT_STREQ(kick["color"].GetString(), "ff3388ff");
    EXPECT_EQ(kick["gain"].GetInt(), 3);
    EXPECT_STREQ(snare["soundPath"].GetString(), "snare.k-studio");
    EXPECT_STREQ(snare["color"].GetString(), "");
    EXPECT_STREQ(snare["mapping"].GetString(), "");
    EXPECT_TRUE(kitdocument::validate(converted));
}

TEST(ConvertLegacyKitFile, KeepsTheOriginalAsTheNextFreeBackupAndLeavesNoWorkFolder)
{
    TempFolder folder;
    const auto kit = folder / "Rock.k-studio-kit";
    // The file starts with a UTF-8 byte order mark. It must not count as a difference from the
    // shown text, yet the backup has to keep it, because the backup is the original byte for byte.
    writeFile(kit, "\xEF\xBB\xBF" + legacyKit);
    // Numbers 1 and 2 are taken, so the new backup must become number 3 and leave both older ones
    // untouched. Number 1 is written without a digit, as the path checks below confirm.
    writeFile(folder / "Rock.k-studio-kit.legacy.bak", "first");
    writeFile(folder / "Rock.k-studio-kit.legacy.2.bak", "second");

    EXPECT_TRUE(kitdocument::convertLegacyKitFile(kit, shownText(kit)));

    EXPECT_EQ(readFile(folder / "Rock.k-studio-kit.legacy.3.bak"), "\xEF\xBB\xBF" + legacyKit);
    EXPECT_EQ(readFile(folder / "Rock.k-studio-kit.legacy.bak"), "first");
    EXPECT_EQ(readFile(folder / "Rock.k-studio-kit.legacy.2.bak"), "second");
    const auto converted = kitdocument::readJsonFile(kit);
    ASSERT_TRUE(kitdocument::validate(converted));
    // Names are given right away, after each instrument's first sound.
    EXPECT_STREQ(converted["instruments"][0]["name"].GetString(), "kick");
    EXPECT_STREQ(converted["instruments"][1]["name"].GetString(), "snare");
    EXPECT_TRUE(conversionFolders(folder.path()).empty());
    EXPECT_EQ(kitdocument::legacyBackupPath(kit, 1).filename(), "Rock.k-studio-kit.legacy.bak");
    EXPECT_EQ(kitdocument::legacyBackupPath(kit, 12).filename(), "Rock.k-studio-kit.legacy.12.bak");

    // A kit already in the current form is left alone.
    const auto before = readFile(kit);
    // False means there was nothing to convert, which is not an error. No fourth backup may appear
    // either, or opening a current kit again and again would fill the folder.
    EXPECT_FALSE(kitdocument::convertLegacyKitFile(kit, shownText(kit)));
    EXPECT_EQ(readFile(kit), before);
    EXPECT_FALSE(fs::exists(folder / "Rock.k-studio-kit.legacy.4.bak"));
}

TEST(ConvertLegacyKitFile, RefusesWhatCannotBeConvertedSafelyAndWritesNothing)
{
    TempFolder folder;
    const auto kit = folder / "Rock.k-studio-kit";
    // The kit on disk and the text the user confirmed are set apart so that they can disagree. An
    // empty message means that some error must come, whatever its wording.
    struct Case
    {
        std::string onDisk;
        std::string shown;
        std::string message;
    };
    // One added space is enough to count as a changed file. The second kit breaks off inside its
    // array; the third is valid JSON, but its path is a number, so it fails on its content.
    const Case cases[] = {
        {legacyKit + " ", legacyKit,
         "The kit file changed while conversion was awaiting confirmation. Open it again to review the latest "
         "version."},
        {"{\"sounds\": [", "{\"sounds\": [", "The kit file contains invalid JSON."},
        {R"({"sounds": [{"path": 3}]})", R"({"sounds": [{"path": 3}]})", ""},
    };
    for (const auto& c : cases)
    {
        writeFile(kit, c.onDisk);
        const auto error = errorOf([&] { kitdocument::convertLegacyKitFile(kit, juce::String(c.shown)); });
        if (c.message.empty())
            EXPECT_FALSE(error.empty()) << "the schema check's own message";
        else
            EXPECT_EQ(error, c.message);
        EXPECT_EQ(readFile(kit), c.onDisk);
        // One entry means the kit alone: a refusal leaves neither a backup nor a work folder
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
    fs::remove(kit);
    EXPECT_EQ(errorOf([&] { kitdocument::convertLegacyKitFile(kit, juce::String(legacyKit)); }),
              "The kit file could not be read.");
}

TEST(ConvertLegacyKitFile, AKitFolderThatIsNotWritableKeepsTheKit)
{
    TempFolder folder;
    const auto kit = folder / "Locked" / "Rock.k-studio-kit";
    writeFile(kit, legacyKit);
    ::chmod(kit.parent_path().c_str(), 0555);
    std::string error;
    // Mode 0555 lets the kit be read but no entry be made beside it, so the conversion must fail
    // before it touches the kit. Root is not held back by mode bits, so a plain call could succeed
    // there.
    kovani::test::runBoundByPermissions(
        [&] { error = errorOf([&] { kitdocument::convertLegacyKitFile(kit, shownText(kit)); }); });
    ::chmod(kit.parent_path().c_str(), 0755);
    EXPECT_EQ(error, "Cannot create the kit conversion files. Check the kit folder's write permissions.");
    EXPECT_EQ(readFile(kit), legacyKit);
    EXPECT_EQ(std::distance(fs::directory_iterator(kit.parent_path()), fs::directory_iterator()), 1);
}

// A conversion killed before its converted kit was renamed into place converted
// nothing: its work folder goes with the backup it linked, before the next
// conversion in that folder. A conversion killed after the rename finished: only
// its work folder goes. Backups of finished conversions, copies the user made and
// the folder of a live conversion stay.
TEST(ConvertLegacyKitFile, LeftoversOfKilledConversionsGoButEveryBackupOfAConversionStays)
{
    TempFolder folder;
    const auto kit = folder / "Rock" / "Rock.k-studio-kit";
    writeFile(kit, legacyKit);
    const auto finishedBackup = folder / "Rock" / "Rock.k-studio-kit.legacy.bak";
    writeFile(finishedBackup, legacyKit);

    // A converted.json still in the work folder shows that the rename into place never happened,
    // so the kit is still the original and the linked backup is of no use.
    const auto unfinished = folder / "Rock" / ".kit-conversion-0123456789abcdef0123456789abcdef";
    writeFile(unfinished / kitdocument::kitConversionMarkerName, "");
    writeFile(unfinished / "converted.json", "{}");
    writeFile(unfinished / "original.json", "the kit as a killed conversion read it");
    const auto unfinishedBackup = folder / "Rock" / "Rock.k-studio-kit.legacy.2.bak";
    fs::create_hard_link(unfinished / "original.json", unfinishedBackup);

    // Here converted.json is gone, which is how a work folder looks after the rename. The backup
    // linked to its original.json is then the only copy of the older kit and must outlive the
    // folder.
    const auto renamed = folder / "Rock" / ".kit-conversion-11111111111111111111111111111111";
    writeFile(renamed / kitdocument::kitConversionMarkerName, "");
    writeFile(renamed / "original.json", "the kit before an earlier conversion");
    const auto renamedBackup = folder / "Rock" / "Rock.k-studio-kit.legacy.3.bak";
    fs::create_hard_link(renamed / "original.json", renamedBackup);

    // This is a hard link to the same file as the unfinished backup, but its name is not that of a
    // backup. Being linked to original.json is therefore not enough to be removed; the name has to
    // fit as well.
    const auto userCopy = folder / "Rock" / "Rock copy.bak";
    fs::create_hard_link(unfinished / "original.json", userCopy);

    // Its files match those of the unfinished conversion, converted.json included. What protects
    // it is the claim of the other process, which must be in place before the conversion below
    // starts cleaning.
    const auto live = folder / "Rock" / ".kit-conversion-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    writeFile(live / "converted.json", "{}");
    writeFile(live / "original.json", legacyKit);
    const auto liveBackup = folder / "Rock" / "Rock.k-studio-kit.legacy.4.bak";
    fs::create_hard_link(live / "original.json", liveBackup);
    LockHolderProcess otherConversion;
    ASSERT_EQ(otherConversion.start(LOCK_HOLDER_PATH, live, "claim"), "locked");

    EXPECT_TRUE(kitdocument::convertLegacyKitFile(kit, shownText(kit)));
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_EQ(readFile(renamedBackup), "the kit before an earlier conversion");
    EXPECT_EQ(readFile(finishedBackup), legacyKit);
    // Removing the other names of a hard-linked file does not touch its data, so the user's copy
    // stays readable after the work folder and the backup are gone.
    EXPECT_EQ(readFile(userCopy), "the kit as a killed conversion read it");
    EXPECT_TRUE(fs::exists(live / "converted.json"));
    EXPECT_EQ(readFile(liveBackup), legacyKit);
    // The backup of the conversion that never happened is gone: this conversion's own
    // backup takes its number. No work folder but the live one stays.
    EXPECT_EQ(readFile(unfinishedBackup), legacyKit);
    // Number 5 would be used if the backup's number were chosen before the clean-up, while 1 to 4
    // were all taken. Cleaning first frees number 2.
    EXPECT_FALSE(fs::exists(folder / "Rock" / "Rock.k-studio-kit.legacy.5.bak"));
    std::size_t workFolders = 0;
    for (const auto& entry : fs::directory_iterator(folder / "Rock"))
        workFolders += entry.path().filename().string().starts_with(".kit-conversion-") ? 1 : 0;
    EXPECT_EQ(workFolders, 1u);
}

// A conversion killed after any of its steps leaves nothing the next conversion in the
// folder does not remove, and nothing but the kit, converted or not, and its backup; a
// user's folder of a work folder's name, holding files but no marker, stays whole with
// the backup linked to it.
TEST(ConvertLegacyKitFile, AConversionKilledAtAnyStepIsCleanedAndALookAlikeStays)
{
    // The loop has no end of its own, as the number of steps is not known here. It stops after the
    // first round in which the conversion runs out of steps before the kill; that round is checked
    // like the others.
    for (int killAt = 1;; ++killAt)
    {
        SCOPED_TRACE("killed after step " + std::to_string(killAt));
        TempFolder folder;
        const auto kit = folder / "Rock.k-studio-kit";
        writeFile(kit, legacyKit);
        const auto lookalike = folder / ".kit-conversion-0123456789abcdef0123456789abcdef";
        writeFile(lookalike / "converted.json", "{}");
        writeFile(lookalike / "original.json", "the user's");
        // This is also the first backup name of the Jazz kit converted below. That conversion must
        // neither remove it as a leftover nor write over it, so its own backup has to take another
        // number.
        const auto linkedBackup = folder / "Jazz.k-studio-kit.legacy.bak";
        fs::create_hard_link(lookalike / "original.json", linkedBackup);

        const bool killed = killedAtStep(
            killAt, [&](const Step& afterStep) { kitdocument::convertLegacyKitFile(kit, shownText(kit), afterStep); },
            WhenStepsRunOut::endNormally);

        // Another older kit in the folder is converted next.
        const auto next = folder / "Jazz.k-studio-kit";
        writeFile(next, legacyKit);
        EXPECT_TRUE(kitdocument::convertLegacyKitFile(next, shownText(next)));
        EXPECT_EQ(conversionFolders(folder.path()), std::vector<fs::path>{lookalike});
        EXPECT_EQ(readFile(lookalike / "original.json"), "the user's");
        EXPECT_EQ(readFile(lookalike / "converted.json"), "{}");
        EXPECT_EQ(readFile(linkedBackup), "the user's");
        // The killed conversion's kit: the original or the converted one, never neither.
        EXPECT_TRUE(readFile(kit) == legacyKit || readFile(kit).find("instruments") != std::string::npos);
        if (!killed)
            break;
        // A guard against looping forever: rounds 1 to 19 may end in a kill, but a kill in round
        // 20 fails the test.
        ASSERT_LT(killAt, 20) << "the conversion never finished";
    }
}

// A conversion killed after any of its steps leaves a work folder it recorded: the next
// start's clean-up removes it, with no other conversion in that folder, and the kit is
// the original or the converted one, its backup beside it.
TEST(ConvertLegacyKitFile, AKilledConversionsWorkFolderGoesAtTheNextStart)
{
    for (int killAt = 1;; ++killAt)
    {
        SCOPED_TRACE("killed after step " + std::to_string(killAt));
        TempFolder folder;
        // The records lie outside the kit's folder, so a later start can find the work folder
        // without knowing which kit was being converted.
        const auto records = kovani::platform::workRecordsFolder(folder / "app");
        const auto kit = folder / "Rock" / "Rock.k-studio-kit";
        writeFile(kit, legacyKit);

        const bool killed = killedAtStep(
            killAt,
            [&](const Step& afterStep) { kitdocument::convertLegacyKitFile(kit, shownText(kit), afterStep, records); },
            WhenStepsRunOut::endNormally);

        kovani::platform::removeRecordedLeftovers(records);
        EXPECT_TRUE(conversionFolders(kit.parent_path()).empty());
        // The record must go together with the work folder it names, or every start would look for
        // it again.
        EXPECT_EQ(entryCount(records), 0u);
        EXPECT_TRUE(readFile(kit) == legacyKit || readFile(kit).find("instruments") != std::string::npos);
        // A converted kit without its backup would mean the original is lost, so the backup has to
        // exist before the rename. If the kit is still the original, a backup may or may not be
        // there.
        if (readFile(kit) != legacyKit)
            EXPECT_EQ(readFile(folder / "Rock" / "Rock.k-studio-kit.legacy.bak"), legacyKit);
        if (!killed)
            break;
        ASSERT_LT(killAt, 20) << "the conversion never finished";
    }
}

// What the conversion does not understand it keeps: the bytes of a path in another
// encoding, the file a link leads to, the file's permissions.
TEST(ConvertLegacyKitFile, KeepsPathBytesLinkTargetsAndPermissions)
{
    TempFolder folder;
    // Byte E9 followed by a slash is not valid UTF-8. Passing the path through a decoded string
    // would change it, and the kit would no longer find its sound, so the check below looks for
    // the raw byte.
    const std::string latin1Kit = "{\"sounds\": [{\"path\": \"Caf\xE9/kick.k-studio\"}]}";
    const auto kit = folder / "Latin.k-studio-kit";
    writeFile(kit, latin1Kit);
    ASSERT_TRUE(kitdocument::convertLegacyKitFile(kit, shownText(kit)));
    EXPECT_NE(readFile(kit).find("\"soundPath\": \"Caf\xE9/kick.k-studio\""), std::string::npos) << readFile(kit);
    EXPECT_EQ(readFile(folder / "Latin.k-studio-kit.legacy.bak"), latin1Kit);

    // The link stays a link; its target is converted and backed up where it lies.
    const auto target = folder / "Real" / "Rock.k-studio-kit";
    writeFile(target, legacyKit);
    fs::create_directories(folder / "Linked");
    const auto link = folder / "Linked" / "Rock.k-studio-kit";
    fs::create_symlink("../Real/Rock.k-studio-kit", link);
    ASSERT_TRUE(kitdocument::convertLegacyKitFile(link, shownText(link)));
    // symlink_status looks at the link itself, while status would follow it. Renaming the
    // converted kit onto the link's own path would replace the link with a plain file and leave
    // the target unconverted.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_TRUE(kitdocument::validate(kitdocument::readJsonFile(target)));
    EXPECT_EQ(readFile(folder / "Real" / "Rock.k-studio-kit.legacy.bak"), legacyKit);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "Linked"), fs::directory_iterator()), 1);
    EXPECT_TRUE(conversionFolders(folder / "Real").empty());

    for (const auto mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444)})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        TempFolder modes;
        const auto kept = modes / "Rock.k-studio-kit";
        writeFile(kept, legacyKit);
        // The mode is set after writing because 0444 would refuse the write. Converting such a kit
        // still works, since a rename needs write permission on the folder, not on the file it
        // replaces.
        fs::permissions(kept, mode);
        ASSERT_TRUE(kitdocument::convertLegacyKitFile(kept, shownText(kept)));
        EXPECT_EQ(fs::status(kept).permissions(), mode);
        EXPECT_EQ(fs::status(modes / "Rock.k-studio-kit.legacy.bak").permissions(), mode);
    }
}

TEST(ConvertLegacyKitFile, AFullDiskIsNamedAndKeepsTheKit)
{
    TempFolder folder;
    const auto kit = folder / "Rock.k-studio-kit";
    writeFile(kit, legacyKit);
    // The size limit stands in for a full disk. The kit is longer than 100 bytes, so it is written
    // before the limit applies, and the conversion's own writing then fails with EFBIG.
    const auto error = errorOfWithFileSizeLimit(100, [&] { kitdocument::convertLegacyKitFile(kit, shownText(kit)); });
    EXPECT_EQ(error, "The kit conversion could not be written: " + std::string(std::strerror(EFBIG)) + ".");
    EXPECT_EQ(readFile(kit), legacyKit);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(WriteConversionFile, ReportsAFileThatCannotBeWrittenWithItsReason)
{
    TempFolder folder;
    const juce::File target(juce::String::fromUTF8((folder / "missing" / "converted.json").c_str()));
    EXPECT_EQ(errorOf([&] { writeConversionFile(target, "x", 1); }),
              "The kit conversion could not be written: No such file or directory.");
    // On Linux this device refuses writes as a full disk would; where it does not exist, the check
    // is skipped. The temporary string lives until the call returns, so its data pointer stays
    // valid.
    const juce::File full("/dev/full");
    if (full.exists())
        EXPECT_EQ(errorOf([&] { writeConversionFile(full, std::string(40000, 'x').data(), 40000); }),
                  "The kit conversion could not be written: No space left on device.");
}
} // namespace
