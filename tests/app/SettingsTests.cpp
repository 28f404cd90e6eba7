/*
 * Checks how a settings file is read, written back and turned into an open audio device. Nearly
 * all tests follow one path: a temporary folder, a Settings made for it, JSON put at its
 * configPath, then a load or a save. What counts afterwards is the fields, the message of the
 * error, and the text or key order left on disk. The JSON has to be in place before the load,
 * because loading creates the file or may write it again. Tests that end with an open device close
 * it before their Settings goes away.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "app/Settings.h"
#include "common/Json.h"
#include "platform/FileRead.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"
#include "support/Errors.h"

namespace
{
using kovani::test::errorOf;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// Taken from the device type itself, so the name put into the JSON and the name expected back
// can't drift apart.
constexpr const char* virtualOutput = kovani::platform::VirtualAudioDeviceType::deviceName;

// The keys of the saved file, in order.
std::vector<std::string> keysOf(const std::filesystem::path& file)
{
    std::vector<std::string> keys;
    // Held in a variable for the whole loop, because the member names point into the document's
    // memory. They are copied into strings, so the list outlives the document.
    const auto document = readJsonDocument(file);
    for (const auto& member : document->GetObject())
        keys.emplace_back(member.name.GetString());
    return keys;
}

TEST(Settings, FirstStartCreatesTheFileAndOpensNoDevice)
{
    TempFolder folder;
    // Neither of the two nested folders is made by the test, so the file can only appear if its
    // missing parents are created too.
    Settings settings(folder / "kovani" / "kovanistudio");
    loadSettingsAndOpenAudioDevice(settings);

    EXPECT_EQ(settings.deviceManager->getCurrentAudioDevice(), nullptr);
    // The whole text is compared: with no device open, the address is the only key written, and
    // none of the numeric keys appear.
    EXPECT_EQ(readFile(settings.configPath), "{\n    \"kovaniEndpoint\": \"http://kovani.local\"\n}");
    EXPECT_EQ(settings.cleanMixPath(), folder / "kovani" / "kovanistudio" / "clean.mix.json");
}

TEST(Settings, OlderKeyNamesAreReadAndStillWritten)
{
    TempFolder folder;
    Settings settings(folder.path());
    // Only the old names lastFolder and audioDevice are given, so the values found in the newer
    // fields below can only have come from them.
    writeFile(settings.configPath, R"({"lastFolder": "/music/drums", "audioDevice": ")" + std::string(virtualOutput) +
                                       R"(", "sampleRate": 48000, "bufferSize": 256})");
    loadSettingsAndOpenAudioDevice(settings);

    EXPECT_EQ(settings.lastSoundFolder, "/music/drums");
    EXPECT_EQ(settings.lastKitFolder, "/music/drums");
    EXPECT_EQ(settings.audioDeviceOut, virtualOutput);
    // An ASSERT, not an EXPECT: the next lines use the pointer and must not run when no device was
    // opened.
    ASSERT_NE(settings.deviceManager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(settings.deviceManager->getCurrentAudioDevice()->getName(), virtualOutput);
    EXPECT_DOUBLE_EQ(settings.deviceManager->getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);

    // The test never saves, so loading itself rewrote the file. Each old name stands just before
    // the newer names that share its value, and the last three keys were added though the input
    // lacked them.
    EXPECT_EQ(keysOf(settings.configPath),
              (std::vector<std::string>{"kovaniEndpoint", "lastFolder", "lastSoundFolder", "lastKitFolder",
                                        "audioDevice", "audioDeviceOut", "sampleRate", "bufferSize", "outputChannels",
                                        "inputChannels", "alsaPeriods"}));
    settings.deviceManager->closeAudioDevice();
}

TEST(Settings, KeysOfTheWrongKindAreRefusedByName)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"sampleRate": 48000.0})", " sampleRate: must be a positive integer"},
        {R"({"sampleRate": -1})", " sampleRate: must be a positive integer"},
        {R"({"sampleRate": 3000000000})", " sampleRate: must be an int"},
        {R"({"lastKitFolder": 3})", " lastKitFolder: must be a string"},
        {R"([1, 2])", "does not hold a JSON object"},
        {"{\n  \"bufferSize\": 64\n  \"alsaPeriods\": 4\n}",
         "is not valid JSON: Missing a comma or '}' after an object member. (line 3, column 3). Correct it in a "
         "text editor, or delete it to start again with default settings."},
    };
    for (const auto& [text, message] : cases)
    {
        TempFolder folder;
        Settings settings(folder.path());
        writeFile(settings.configPath, text);
        EXPECT_NE(errorOf([&] { loadSettingsAndOpenAudioDevice(settings); }).find(message), std::string::npos) << text;
        EXPECT_EQ(readFile(settings.configPath), text) << "a refused file is left as it was";
    }
}

// A huge settings file is refused from its size, at start-up and on saving, and
// never read whole (the files are sparse: they take no disk space).
TEST(Settings, AFileTooLargeToBeSettingsIsRefusedFromItsSize)
{
    // The first size is one byte over the limit and pins the boundary. The second is 2147483648
    // bytes, one more than a signed 32-bit int can hold; the shift needs the wide type for the
    // same reason.
    for (const std::uintmax_t size : {kovani::platform::maxDocumentBytes + 1, std::uintmax_t{2} << 30})
    {
        TempFolder folder;
        Settings settings(folder.path());
        writeFile(settings.configPath, "{}");
        std::filesystem::resize_file(settings.configPath, size);
        const auto expected = "The settings file " + settings.configPath.string() +
                              " is larger than 64 MB. Delete it to start again with default settings. Until then "
                              "Studio uses default settings and leaves the file as it is.";
        EXPECT_EQ(errorOf([&] { loadSettingsAndOpenAudioDevice(settings); }), expected);
        // Saving must refuse as well: it merges into the file on disk, so it would otherwise have
        // to read it.
        EXPECT_EQ(errorOf([&] { settings.save(); }), expected);
        EXPECT_EQ(std::filesystem::file_size(settings.configPath), size);
    }
}

// The start-up warning keeps its device title for every failure but a file too large to be settings.
TEST(Settings, TheStartUpWarningIsTitledByWhatFailed)
{
    // One bad settings file and the title its warning must carry; "what" only labels a failed
    // check.
    struct Case
    {
        const char* what;
        std::string text;
        std::uintmax_t size; // 0: the text's own size; else a sparse file of that size
        std::string title;
    };
    const Case cases[] = {
        {"too large", "{}", kovani::platform::maxDocumentBytes + 1, "can't load settings"},
        {"not JSON", "{\"bufferSize\": 64,,}", 0, "can't open audio device"},
        {"not an object", "[]", 0, "can't open audio device"},
        {"a key of the wrong kind", R"({"bufferSize": "64"})", 0, "can't open audio device"},
        {"no channels", R"({"audioDeviceOut": "Kovani Virtual Output", "outputChannels": 0})", 0,
         "can't open audio device"},
        {"an unknown device", R"({"audioDeviceOut": "No Such Card"})", 0, "can't open audio device"},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        Settings settings(folder.path());
        writeFile(settings.configPath, c.text);
        if (c.size != 0)
            std::filesystem::resize_file(settings.configPath, c.size);
        // Stays empty when nothing is thrown, which matches no expected title, so a load that
        // wrongly succeeds fails the case.
        std::string title;
        try
        {
            loadSettingsAndOpenAudioDevice(settings);
        }
        catch (const std::exception& error)
        {
            // The error is caught by reference, so the thrown object keeps its own type when it is
            // handed on to choose the title.
            title = settingsWarningTitle(error);
        }
        EXPECT_EQ(title, c.title) << c.what;
    }
}

TEST(Settings, ADeviceNeedsSomeChannels)
{
    TempFolder folder;
    Settings settings(folder.path());
    // The file says nothing about input channels, and they count as zero, so setting the outputs
    // to 0 leaves the device with none.
    writeFile(settings.configPath, R"({"audioDeviceOut": "Kovani Virtual Output", "outputChannels": 0})");
    EXPECT_EQ(errorOf([&] { loadSettingsAndOpenAudioDevice(settings); }),
              "output and input channels can't be both set to zero");
}

TEST(Settings, AnUnknownDeviceIsReported)
{
    TempFolder folder;
    Settings settings(folder.path());
    writeFile(settings.configPath, R"({"audioDeviceOut": "No Such Card"})");
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(errorOf([&] { loadSettingsAndOpenAudioDevice(settings); }).rfind("could not init audio device: ", 0), 0u);
}

TEST(Settings, TheDeviceAddressIsNormalisedOrKeptAsWritten)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  192.168.1.20:8080 ", "http://192.168.1.20:8080"},
        {"ftp://kovani", "ftp://kovani"},
    };
    for (const auto& [written, kept] : cases)
    {
        TempFolder folder;
        Settings settings(folder.path());
        writeFile(settings.configPath, std::string(R"({"kovaniEndpoint": ")") + written + "\"}");
        loadSettingsAndOpenAudioDevice(settings);
        EXPECT_EQ(settings.kovaniEndpoint, kept) << written;
    }
}

TEST(Settings, SaveKeepsForeignKeysInPlaceAndTruncatesTheRate)
{
    TempFolder folder;
    Settings settings(folder.path());
    writeFile(settings.configPath, R"({"theme": "dark", "kovaniEndpoint": "http://old", "bufferSize": 128, "z": 1})");
    settings.kovaniEndpoint = "http://10.0.0.2";
    // Saved without loading first: the keys already on disk must still be merged in, not replaced
    // by the defaults of this object.
    settings.save();
    // The address was second in the file and is now last, because setting a member again moves it
    // to the end.
    EXPECT_EQ(keysOf(settings.configPath), (std::vector<std::string>{"theme", "bufferSize", "z", "kovaniEndpoint"}))
        << "without a device no numeric key is written, and existing ones stay";

    settings.audioDeviceIn = "Mic";
    // An input device alone is enough for the numeric keys to be written. The rate is cut, not
    // rounded: 44100.7 becomes 44100, not 44101.
    settings.sampleRate = 44100.7;
    settings.save();
    const auto document = readJsonDocument(settings.configPath);
    EXPECT_EQ((*document)["sampleRate"].GetInt(), 44100);
    EXPECT_FALSE(document->HasMember("audioDevice"));
    EXPECT_STREQ((*document)["theme"].GetString(), "dark");
}

TEST(Settings, ARepeatedKeyKeepsItsLastValueAcrossSaveAndLoad)
{
    TempFolder folder;
    Settings settings(folder.path());
    // Copying fails if the target already exists, so this has to come before anything writes the
    // settings file.
    std::filesystem::copy_file(kovani::test::hostileFixture("settings-duplicate-keys.json"), settings.configPath);
    loadSettingsAndOpenAudioDevice(settings);
    EXPECT_EQ(settings.sampleRate, 48000.0);
    settings.deviceManager->closeAudioDevice();

    const auto keys = keysOf(settings.configPath);
    // Counted in the key list, because a lookup by name returns the first match and would not show
    // a second one.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "sampleRate"), 1);
    EXPECT_EQ((*readJsonDocument(settings.configPath))["sampleRate"].GetInt(), 48000);

    Settings again(folder.path());
    loadSettingsAndOpenAudioDevice(again);
    EXPECT_EQ(again.sampleRate, 48000.0);
    again.deviceManager->closeAudioDevice();
}

// An empty device name alone keeps the device the file names (a device that failed to
// open is not forgotten); "no device" chosen by the user is kept for the next start.
TEST(Settings, NoDeviceIsKeptOnlyWhenTheUserChoseIt)
{
    for (const bool chosen : {false, true})
    {
        TempFolder folder;
        Settings settings(folder.path());
        writeFile(settings.configPath, R"({"audioDevice": ")" + std::string(virtualOutput) +
                                           R"(", "audioDeviceOut": ")" + virtualOutput + R"(", "sampleRate": 48000})");
        // Both rounds save an empty device name over a file that names a device; this flag is the
        // only difference between them.
        settings.noAudioDeviceChosen = chosen;
        settings.save();

        Settings next(folder.path());
        loadSettingsAndOpenAudioDevice(next);
        EXPECT_EQ(next.audioDeviceOut, chosen ? "" : virtualOutput) << chosen;
        // A device must be open exactly when the user did not choose to have none.
        EXPECT_EQ(next.deviceManager->getCurrentAudioDevice() == nullptr, chosen) << chosen;
        EXPECT_EQ((*readJsonDocument(settings.configPath))["sampleRate"].GetInt(), 48000) << chosen;
        next.deviceManager->closeAudioDevice();
    }
}

TEST(Settings, SaveReportsAFileThatCannotBeWritten)
{
    TempFolder folder;
    Settings settings(folder.path());
    // A folder in the file's place makes the write fail even for root, whom file permissions would
    // not stop.
    std::filesystem::create_directories(settings.configPath);
    EXPECT_NE(errorOf([&] { settings.save(); }), "");
}
} // namespace
