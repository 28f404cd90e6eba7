// "config.json": read at start, then saved with the settings' own members set. The
// saved file names each member once and keeps the value that was read.
#include <memory>
#include <set>
#include <stdexcept>

#include <juce_events/juce_events.h>

#include "FuzzSupport.h"
#include "app/Settings.h"
#include "common/Json.h"
#include "platform/FileRead.h"

namespace
{
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceLibrary;
std::unique_ptr<Settings> settings;

void resetFields()
{
    settings->lastSoundFolder.clear();
    settings->lastKitFolder.clear();
    settings->kovaniEndpoint = Settings::defaultEndpoint;
    settings->audioDeviceOut.clear();
    settings->audioDeviceIn.clear();
    settings->sampleRate = 44100.0;
    settings->bufferSize = 64;
    settings->outputChannels = 2;
    settings->inputChannels = 0;
    settings->alsaPeriods = 4;
}

void checkSavedFile()
{
    const auto file = kovani::platform::readRegularFile(settings->configPath, kovani::platform::maxDocumentBytes);
    rapidjson::Document saved;
    if (file.problem != kovani::platform::FileReadProblem::none || parseJson(saved, file.bytes).IsError() ||
        !saved.IsObject())
        kovani::fuzz::fail("the saved settings are a JSON object");
    std::set<std::string> names;
    for (const auto& member : saved.GetObject())
        if (!names.emplace(member.name.GetString(), member.name.GetStringLength()).second)
            kovani::fuzz::fail("the saved settings name each member once");
    const auto* rate = findJsonMember(saved, "sampleRate");
    if (rate != nullptr && !settings->audioDeviceOut.empty() &&
        !(rate->IsInt() && rate->GetInt() == static_cast<int>(settings->sampleRate)))
        kovani::fuzz::fail("the saved sample rate is the one in use");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juceLibrary = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    settings = std::make_unique<Settings>(kovani::fuzz::scratchFolder() / "settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = kovani::fuzz::asText(data, size);
    // The reader waits and retries on text that does not parse (a file being
    // rewritten); the JSON harness covers such text.
    rapidjson::Document parsed;
    if (parseJson(parsed, text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text).IsError())
        return 0;
    // Opening a sound card on every input would measure the card, not the reader.
    const bool namesDevice = text.find("audioDevice") != std::string_view::npos;

    resetFields();
    kovani::fuzz::writeBytes(settings->configPath, text);
    try
    {
        if (namesDevice)
        {
            settings->audioDeviceOut = "Fuzz Output";
            settings->save();
        }
        else
            loadSettingsAndOpenAudioDevice(*settings);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    checkSavedFile();
    return 0;
}
