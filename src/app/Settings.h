#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <rapidjson/document.h>

// The user's settings and the one audio device every audio user shares.
// Fields are read and assigned on the message thread; changes are kept with save().
class Settings
{
public:
    static constexpr const char* defaultEndpoint = "http://kovani.local";

    static Settings& getInstance();

    // Settings kept in the given application data folder; the singleton uses
    // <user application data>/kovani/kovanistudio.
    explicit Settings(const std::filesystem::path& applicationDataFolder);
    ~Settings();

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Writes the fields into "config.json", keeping keys it does not own.
    void save();

    std::filesystem::path cleanMixPath() const;
    // The folder of the settings file, which also holds drafts and locks.
    std::filesystem::path applicationDataFolder() const { return configPath.parent_path(); }

    std::filesystem::path configPath;
    std::string lastSoundFolder;
    std::string lastKitFolder;
    std::string kovaniEndpoint = defaultEndpoint;
    std::string audioDeviceOut;
    std::string audioDeviceIn;
    double sampleRate = 44100.0;
    int bufferSize = 64;
    int outputChannels = 2;
    int inputChannels = 0;
    int alsaPeriods = 4;
    // The user applied "no device": save() blanks the device names the file still holds,
    // so the next start opens none instead of the device used before.
    bool noAudioDeviceChosen = false;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::vector<juce::Colour> colours{juce::Colour(0xff404040), juce::Colour(0xff6e7676), juce::Colour(0xffc0c2c2),
                                      juce::Colour(0xff141414)};
};

// Reads "config.json" (creating it as "{}" when missing), opens the configured
// audio device and saves the settings back. Throws a sentence for the user; a
// SettingsFileTooLargeError when the file is too large to be settings.
void loadSettingsAndOpenAudioDevice(Settings& settings = Settings::getInstance());

// "config.json" is larger than any settings file: nothing to do with the audio device.
class SettingsFileTooLargeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "config.json" cannot be written where it is: the profile folder's matter, not the audio device's.
class SettingsFileNotWritableError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The title of the start-up warning for an error of loadSettingsAndOpenAudioDevice.
std::string settingsWarningTitle(const std::exception& error);

// Replace a member, moving it to the end of the object.
void setConfigString(rapidjson::Document& document, const char* key, const std::string& text);
void setConfigNumber(rapidjson::Document& document, const char* key, int value);

// Where a file chooser starts: a remembered folder, else the process's working folder.
juce::File chooserStartFolder(const std::string& remembered);
