/*
 * Keeps the user's settings in a JSON file and opens the audio device they name. The single
 * Settings object is built without reading the file; loadSettingsAndOpenAudioDevice must run to
 * fill its fields, set up the device manager and write the result back. Saving reads the file
 * again and replaces only the known keys, so other content survives. Failures are thrown as
 * sentences for the user, and the exception type later decides the title of the warning.
 */
#include "app/Settings.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <rapidjson/error/en.h>

#include "common/Files.h"
#include "common/Json.h"
#include "log/Log.h"
#include "platform/FileRead.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "studio/transfer/DeviceEndpoint.h"

namespace
{
std::filesystem::path studioDataFolder()
{
    return kovani::platform::userApplicationDataFolder() / "kovani" / "kovanistudio";
}

// A settings file that does not parse: the sentence says where the text goes
// wrong and how to get going again. The file is read with the same cap as the
// settings themselves, so a huge file costs no time and memory here. Returns
// when the file itself cannot be read.
void rethrowAsSettingsFileError(const std::filesystem::path& path)
{
    using kovani::platform::FileReadProblem;
    const auto file = kovani::platform::readRegularFile(path, kovani::platform::maxDocumentBytes);
    // This problem has its own exception type, so that settingsWarningTitle does not blame the
    // audio device.
    if (file.problem == FileReadProblem::tooLarge)
        throw SettingsFileTooLargeError(fmt::format(
            "The settings {} Delete it to start again with default settings. Until then Studio uses default "
            "settings and leaves the file as it is.",
            kovani::platform::describeFileReadProblem(file.problem, "file " + path.string(),
                                                      kovani::platform::maxDocumentBytes)));
    if (file.problem != FileReadProblem::none)
        return;
    const auto& text = file.bytes;
    rapidjson::Document document;
    const auto result = parseJson(document, text);
    // The text parses after all, so the caller rethrows its own, original error.
    if (!result.IsError())
        return;
    const auto before = std::string_view(text).substr(0, std::min(result.Offset(), text.size()));
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto lineStart = before.rfind('\n');
    const auto column = before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    throw std::runtime_error(fmt::format(
        "The settings file {} is not valid JSON: {} (line {}, column {}). Correct it in a text editor, or delete "
        "it to start again with default settings. Until then Studio uses default settings and leaves the file as "
        "it is.",
        path.string(), rapidjson::GetParseError_En(result.Code()), line, column));
}

// A settings file that cannot be written (a read-only or full profile folder) is named,
// with its folder and what to do; Studio goes on with the settings in memory.
void writeSettingsFile(const std::filesystem::path& path, const std::string& text)
{
    const auto result = replaceFile(path, text);
    if (result.status == kovani::platform::ReplaceStatus::done)
        return;
    throw SettingsFileNotWritableError(
        withSystemReason("The settings file " + path.string() + " cannot be written", result.error) +
        " Studio keeps its settings in " + path.parent_path().string() +
        ": make that folder writable, or free space on its disk, and try again; "
        "until then settings you change are not kept.");
}

// The reading and writing below treat the top level as an object; anything else
// is refused rather than overwritten, so a hand-edited file is never lost.
std::unique_ptr<rapidjson::Document> readSettingsDocument(const std::filesystem::path& path)
{
    std::unique_ptr<rapidjson::Document> document;
    try
    {
        document = readJsonDocument(path);
    }
    catch (const std::runtime_error&)
    {
        // Throws a clearer sentence if it finds one; if it returns, the bare throw below passes on
        // the original error.
        rethrowAsSettingsFileError(path);
        throw;
    }
    if (!document->IsObject())
        throw std::runtime_error(fmt::format("The settings file {} does not hold a JSON object. "
                                             "Fix or remove it; until then the default settings are used.",
                                             path.string()));
    return document;
}

// Gives no value when the key is absent, so callers can tell a missing key from an empty string.
std::optional<std::string> readString(const rapidjson::Document& document, const char* key)
{
    if (!requireJsonMember(key, document, false, JsonKind::string, ""))
        return std::nullopt;
    // The explicit length keeps text after an embedded zero character.
    return std::string(document[key].GetString(), document[key].GetStringLength());
}

// A missing key leaves the field as it was, so the value set beforehand serves as the default.
void readInt(const rapidjson::Document& document, const char* key, int& field)
{
    if (const auto value = readJsonIntMember(key, document, false, JsonKind::positiveInteger, ""))
        field = *value;
}

void logAvailableDevices(juce::AudioDeviceManager& manager)
{
    logLine(LogLevel::info, "audio devices available:");
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        logLine(LogLevel::info, "- device type: {}", type->getTypeName().toStdString());
        for (const auto& name : type->getDeviceNames(false))
            logLine(LogLevel::info, "-- device name: {}", name.toStdString());
    }
}

// The manager applies a set-up to its current device type: pick the type that has the device.
void selectDeviceTypeFor(juce::AudioDeviceManager& manager, const std::string& outputName, const std::string& inputName)
{
    // The first type that lists either device wins, even if the other device belongs to a
    // different type. Empty names are skipped, and without a match the current type stays.
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        const bool hasOutput = !outputName.empty() && type->getDeviceNames(false).contains(outputName);
        const bool hasInput = !inputName.empty() && type->getDeviceNames(true).contains(inputName);
        if (hasOutput || hasInput)
        {
            if (manager.getCurrentAudioDeviceType() != type->getTypeName())
                manager.setCurrentAudioDeviceType(type->getTypeName(), false);
            return;
        }
    }
}

// Builds the channel mask the device set-up expects: a count of 2 sets bits 0 and 1, and zero
// leaves the mask empty.
juce::BigInteger firstChannels(int count)
{
    juce::BigInteger channels;
    if (count > 0)
        channels.setRange(0, count, true);
    return channels;
}
} // namespace

// The object is built on the first call and shared by all later ones. Its fields hold no stored
// values until loadSettingsAndOpenAudioDevice has run.
Settings& Settings::getInstance()
{
    static Settings instance(studioDataFolder());
    return instance;
}

Settings::Settings(const std::filesystem::path& applicationDataFolder)
    : deviceManager(std::make_unique<juce::AudioDeviceManager>())
{
    // A failure is not reported here, as the constructor should not throw for it; a later write of
    // the file then fails with a message that names the folder.
    std::error_code ignored;
    std::filesystem::create_directories(applicationDataFolder, ignored);
    configPath = applicationDataFolder / "config.json";

    // The virtual output is listed after the real device types so a machine without a
    // sound card can still play. The types are added without scanning for devices:
    // the manager scans once, when a device is first looked for.
    juce::OwnedArray<juce::AudioIODeviceType> systemTypes;
    deviceManager->createAudioDeviceTypes(systemTypes);
    // Each type leaves the array before the manager takes it, so it has one owner at a time.
    // Taking from the front keeps the system's order.
    while (!systemTypes.isEmpty())
        deviceManager->addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(systemTypes.removeAndReturn(0)));
    deviceManager->addAudioDeviceType(std::make_unique<kovani::platform::VirtualAudioDeviceType>());
}

Settings::~Settings() = default;

std::filesystem::path Settings::cleanMixPath() const
{
    return applicationDataFolder() / "clean.mix.json";
}

// Starts from the file's present content, so keys it does not know are kept, and a file that
// cannot be read throws before anything is written. Empty folder and device names are skipped,
// leaving the stored ones in place.
void Settings::save()
{
    auto document = readSettingsDocument(configPath);

    setConfigString(*document, "kovaniEndpoint", kovaniEndpoint);
    if (!lastSoundFolder.empty())
    {
        // The sound folder goes under both keys; loading reads "lastFolder" first and lets the
        // specific keys override it.
        setConfigString(*document, "lastFolder", lastSoundFolder);
        setConfigString(*document, "lastSoundFolder", lastSoundFolder);
    }
    if (!lastKitFolder.empty())
        setConfigString(*document, "lastKitFolder", lastKitFolder);
    if (!audioDeviceOut.empty())
    {
        setConfigString(*document, "audioDevice", audioDeviceOut);
        setConfigString(*document, "audioDeviceOut", audioDeviceOut);
    }
    if (!audioDeviceIn.empty())
        setConfigString(*document, "audioDeviceIn", audioDeviceIn);
    // Empty device names alone would leave the stored ones untouched, so the flag is needed to
    // tell a choice of no device from names that were not set. Only keys already present are
    // blanked.
    if (noAudioDeviceChosen && audioDeviceOut.empty() && audioDeviceIn.empty())
        for (const char* key : {"audioDevice", "audioDeviceOut", "audioDeviceIn"})
            if (document->HasMember(key))
                setConfigString(*document, key, {});
    if (!audioDeviceOut.empty() || !audioDeviceIn.empty())
    {
        // Stored as a whole number, because loading reads this key as an integer.
        setConfigNumber(*document, "sampleRate", static_cast<int>(sampleRate));
        setConfigNumber(*document, "bufferSize", bufferSize);
        setConfigNumber(*document, "outputChannels", outputChannels);
        setConfigNumber(*document, "inputChannels", inputChannels);
        setConfigNumber(*document, "alsaPeriods", alsaPeriods);
    }

    writeSettingsFile(configPath, jsonToString(*document));
}

void setConfigString(rapidjson::Document& document, const char* key, const std::string& text)
{
    auto value = jsonString(text, document.GetAllocator());
    replaceJsonMember(document, key, value);
}

void setConfigNumber(rapidjson::Document& document, const char* key, int number)
{
    rapidjson::Value value(number);
    replaceJsonMember(document, key, value);
}

// Reads the file into the settings, opens the named device and saves the result. Values are
// assigned as they are read, so an exception part way leaves the earlier ones in place and the
// rest at their previous values.
void loadSettingsAndOpenAudioDevice(Settings& settings)
{
    std::error_code statusError;
    const bool exists = std::filesystem::exists(settings.configPath, statusError);
    // A first run gets an empty object, so the reading below finds valid JSON and every key is
    // simply absent.
    if (statusError || !exists)
        writeSettingsFile(settings.configPath, "{}");

    const auto document = readSettingsDocument(settings.configPath);

    // The shared key fills both folders first, and the specific keys then override it. With
    // "lastFolder" as /a and "lastKitFolder" as /b, sounds start in /a and kits in /b.
    if (auto folder = readString(*document, "lastFolder"))
    {
        settings.lastSoundFolder = *folder;
        settings.lastKitFolder = *folder;
    }
    if (auto folder = readString(*document, "lastSoundFolder"))
        settings.lastSoundFolder = *folder;
    if (auto folder = readString(*document, "lastKitFolder"))
        settings.lastKitFolder = *folder;

    settings.kovaniEndpoint = Settings::defaultEndpoint;
    if (auto endpoint = readString(*document, "kovaniEndpoint"))
    {
        // The raw text is assigned before normalizing, so it remains if the normalizing throws.
        settings.kovaniEndpoint = *endpoint;
        try
        {
            settings.kovaniEndpoint = kovani::studio::normalizeDeviceEndpoint(*endpoint);
        }
        catch (const std::invalid_argument&)
        {
            // Kept as written; the transfer checks the address again when it is used.
        }
    }

    // "audioDeviceOut" is read second and so wins over "audioDevice" when both are present.
    if (auto device = readString(*document, "audioDevice"))
        settings.audioDeviceOut = *device;
    if (auto device = readString(*document, "audioDeviceOut"))
        settings.audioDeviceOut = *device;
    if (auto device = readString(*document, "audioDeviceIn"))
        settings.audioDeviceIn = *device;

    if (const auto rate = readJsonIntMember("sampleRate", *document, false, JsonKind::positiveInteger, ""))
        settings.sampleRate = *rate;
    readInt(*document, "bufferSize", settings.bufferSize);
    readInt(*document, "outputChannels", settings.outputChannels);
    readInt(*document, "inputChannels", settings.inputChannels);
    readInt(*document, "alsaPeriods", settings.alsaPeriods);

    // Without a device name this function leaves the device manager as it is.
    if (!settings.audioDeviceOut.empty() || !settings.audioDeviceIn.empty())
    {
        auto& manager = *settings.deviceManager;
        logAvailableDevices(manager);

        if (settings.inputChannels == 0 && settings.outputChannels == 0)
            throw std::runtime_error("output and input channels can't be both set to zero");

        logLine(LogLevel::info,
                "trying to set: in: {} out: {} buffer: {} input channels: {} output channels: {} sample rate: {} "
                "alsa periods: {}",
                settings.audioDeviceIn, settings.audioDeviceOut, settings.bufferSize, settings.inputChannels,
                settings.outputChannels, settings.sampleRate, settings.alsaPeriods);

        // This must come before the set-up is read and applied, since device names are looked up
        // within the current type.
        selectDeviceTypeFor(manager, settings.audioDeviceOut, settings.audioDeviceIn);
        // Starting from the current set-up keeps the values of a direction for which no device is
        // named.
        auto setup = manager.getAudioDeviceSetup();
        if (!settings.audioDeviceIn.empty())
        {
            setup.inputDeviceName = settings.audioDeviceIn;
            setup.inputChannels = firstChannels(settings.inputChannels);
            // While this flag is set, JUCE ignores the channel mask and uses its default channels.
            setup.useDefaultInputChannels = false;
        }
        if (!settings.audioDeviceOut.empty())
        {
            setup.outputDeviceName = settings.audioDeviceOut;
            setup.outputChannels = firstChannels(settings.outputChannels);
            setup.useDefaultOutputChannels = false;
        }
        setup.sampleRate = static_cast<double>(static_cast<int>(settings.sampleRate));
        setup.bufferSize = settings.bufferSize;

        // JUCE reports failure as text, and an empty string means success.
        const auto error = manager.setAudioDeviceSetup(setup, true);
        if (error.isNotEmpty())
            throw std::runtime_error(fmt::format("could not init audio device: {}", error.toStdString()));
    }

    // Reached only when no device was named or the device opened. It stores the normalized
    // endpoint and writes the folders and devices under their specific keys; a device that fails
    // to open leaves those in the file unchanged.
    settings.save();
}

std::string settingsWarningTitle(const std::exception& error)
{
    // Start-up names every settings or device failure after the device, as users know it; a file too
    // large to be settings, or one that cannot be written, is no device problem at all.
    if (dynamic_cast<const SettingsFileTooLargeError*>(&error) != nullptr)
        return "can't load settings";
    if (dynamic_cast<const SettingsFileNotWritableError*>(&error) != nullptr)
        return "can't save settings";
    return "can't open audio device";
}

// Turns a remembered folder into a starting point for a file chooser. An empty string gives the
// working directory, and with /home/u as working directory "samples" gives /home/u/samples.
// Whether the folder still exists is not checked.
juce::File chooserStartFolder(const std::string& remembered)
{
    if (remembered.empty())
        return juce::File::getCurrentWorkingDirectory();
    // A relative folder is taken from the working directory, as juce::File would, without its assertion.
    const auto text = juce::String::fromUTF8(remembered.c_str());
    return juce::File::isAbsolutePath(text) ? juce::File(text)
                                            : juce::File::getCurrentWorkingDirectory().getChildFile(text);
}
