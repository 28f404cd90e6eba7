/*
 * Reads bulk capture presets from JSON into a BulkCaptureConfiguration and throws at the first
 * thing that is missing or wrong. A single file is read by readPresetContent with buffers of its
 * own, while PresetFileReader keeps its text buffer, memory pool and shared texts from one file to
 * the next. Both remove the byte-order mark, check the encoding, parse, and hand the document to
 * configurationFrom, which walks the root, mapping, settings and instruments. Each configuration
 * then passes through finishPresetConfiguration, which validates it and sets the sample rate to
 * 44100.
 */
#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/Json.h"
#include "platform/FileRead.h"
#include "pluginhost/bulk/PresetFileReader.h"
#include "pluginhost/bulk/PresetReadCache.h"

namespace kovani::pluginhost
{
namespace
{
constexpr std::string_view presetFormat = "kovani-bulk-capture";

// Returns its argument, so a lookup and its check fit in one expression. The reference is good
// only as long as the document lives.
const rapidjson::Value& requireObject(const rapidjson::Value& value)
{
    if (!value.IsObject())
        throwInvalidPreset("expected a JSON object");
    return value;
}

// Guards the optional properties: when one is absent, the field keeps the default of its type. The
// name's length comes from the parser, so a name with a NUL inside is compared whole. The value
// must already be known to be an object.
bool hasProperty(const rapidjson::Value& object, std::string_view name)
{
    return std::any_of(object.MemberBegin(), object.MemberEnd(),
                       [&](const auto& member)
                       { return std::string_view(member.name.GetString(), member.name.GetStringLength()) == name; });
}

// The property's text, shared with the listing's equal texts when it reads many presets.
juce::String readText(const rapidjson::Value& object, std::string_view name, PresetTexts* texts)
{
    if (texts == nullptr)
        return readStringProperty(object, name);
    return texts->make(readTextProperty(object, name));
}

// A text as the framework's strings compare: up to a NUL byte.
std::string_view comparedText(std::string_view text)
{
    // Without a NUL, find returns npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// Eight bytes at a time: most presets are plain ASCII, valid UTF-8 without the
// character-by-character check.
bool isAscii(std::string_view text)
{
    // Every byte of a non-ASCII character in UTF-8 has its top bit set, so it is enough to gather
    // all bytes with OR and test those bits once at the end.
    std::uint64_t topBits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8)
    {
        std::uint64_t word = 0;
        // Copied instead of read through a cast pointer, because the text may start at any
        // address.
        std::memcpy(&word, text.data() + i, 8);
        topBits |= word;
    }
    // Up to seven bytes remain: a text of 13 bytes is one word and five single bytes. They land in
    // the lowest byte, which the mask covers as well.
    for (; i < text.size(); ++i)
        topBits |= static_cast<unsigned char>(text[i]);
    return (topBits & 0x8080808080808080ull) == 0;
}

// Plain ASCII is compared without building a text; anything else as the framework compares it.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerAscii)
{
    if (!isAscii(text))
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))
            .equalsIgnoreCase(juce::String(lowerAscii.data(), lowerAscii.size()));
    // Only the first text is lowered, so the second must be given in lower case. Both ends are
    // passed, so texts of different length are unequal: "mon" does not match "mono".
    return std::equal(text.begin(), text.end(), lowerAscii.begin(), lowerAscii.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// Letter case is ignored, so "Stereo" gives 2, and "automatic" is accepted as another spelling of
// "auto".
int channelModeFromText(std::string_view text)
{
    text = comparedText(text);
    if (equalsIgnoringCase(text, "auto") || equalsIgnoringCase(text, "automatic"))
        return 0;
    if (equalsIgnoringCase(text, "mono"))
        return 1;
    if (equalsIgnoringCase(text, "stereo"))
        return 2;
    throwInvalidPreset("output channelMode must be auto, mono, or stereo");
}

OutputBusMapping readOutput(const rapidjson::Value& element, PresetTexts* texts)
{
    const auto& object = requireObject(element);
    OutputBusMapping row;
    row.busIndex = readIntProperty(object, "busIndex");
    row.busIdentifier = readText(object, "busIdentifier", texts);
    row.pluginBusName = readText(object, "pluginBusName", texts);
    row.sourceChannelCount = readIntProperty(object, "sourceChannelCount");
    row.trackName = readText(object, "trackName", texts);
    row.mixerInput = readText(object, "mixerInput", texts);
    row.enabled = readBoolProperty(object, "enabled");
    if (hasProperty(object, "explicitlyUnused"))
        row.explicitlyUnused = readBoolProperty(object, "explicitlyUnused");
    if (hasProperty(object, "roundRobinReference"))
        row.roundRobinReference = readBoolProperty(object, "roundRobinReference");
    row.channelMode = channelModeFromText(readTextProperty(object, "channelMode"));
    // Derived from the channel count, not read from the preset: one source channel gives 1, any
    // other count, 2 included, gives 0.
    row.detectedMode = row.sourceChannelCount == 1 ? 1 : 0;
    return row;
}

PluginOutputMapping readMapping(const rapidjson::Value& element, PresetTexts* texts)
{
    const auto& object = requireObject(element);
    PluginOutputMapping mapping;
    mapping.schemaVersion = readIntProperty(object, "schemaVersion");
    mapping.presetName = readText(object, "presetName", texts);
    const auto& plugin = requireObject(requireProperty(object, "plugin"));
    mapping.identity.identifier = readText(plugin, "identifier", texts);
    mapping.identity.name = readText(plugin, "name", texts);
    mapping.identity.manufacturer = readText(plugin, "manufacturer", texts);
    mapping.identity.format = readText(plugin, "format", texts);
    mapping.identity.version = readText(plugin, "version", texts);
    mapping.identity.uniqueId = readIntProperty(plugin, "uniqueId");
    const auto& outputs = readArrayProperty(object, "outputs");
    mapping.outputs.reserve(outputs.Size());
    for (const auto& output : outputs.GetArray())
        mapping.outputs.push_back(readOutput(output, texts));
    // Done after the loop, because the function takes the mapping with all its outputs in place.
    return normaliseOutputTrackNames(std::move(mapping));
}

SampleSimilaritySettings readSimilarity(const rapidjson::Value& element)
{
    const auto& object = requireObject(element);
    SampleSimilaritySettings s;
    // Unlike channelMode, this text must match in letter case too.
    const auto mode = comparedText(readTextProperty(object, "comparisonMode"));
    if (mode == "single-channel")
        s.comparisonMode = SampleSimilaritySettings::singleChannel;
    else if (mode == "all-channels")
        s.comparisonMode = SampleSimilaritySettings::allChannels;
    else
        throwInvalidPreset("comparisonMode must be single-channel or all-channels");
    // Only single values are read here; the configuration is validated as a whole once it is
    // complete.
    s.windowSeconds = readDoubleProperty(object, "windowSeconds");
    s.maxLagSeconds = readDoubleProperty(object, "maxLagSeconds");
    s.minimumCorrelation = readDoubleProperty(object, "minimumCorrelation");
    s.silenceFloorDb = readDoubleProperty(object, "silenceFloorDb");
    s.minimumWindowSeconds = readDoubleProperty(object, "minimumWindowSeconds");
    s.durationToleranceSeconds = readDoubleProperty(object, "durationToleranceSeconds");
    s.durationToleranceFraction = readDoubleProperty(object, "durationToleranceFraction");
    return s;
}

AutomaticSamplingSettings readSettings(const rapidjson::Value& element, int schemaVersion)
{
    const auto& object = requireObject(element);
    AutomaticSamplingSettings s;
    s.midiChannel = readIntProperty(object, "midiChannel");
    s.noteNumber = readIntProperty(object, "noteNumber");
    // Schema version 2 requires the controller number. A version 1 preset may carry it, and keeps
    // the default when it does not.
    if (schemaVersion >= 2 || hasProperty(object, "controllerNumber"))
        s.controllerNumber = readIntProperty(object, "controllerNumber");
    s.highestVelocity = readIntProperty(object, "highestVelocity");
    s.lowestVelocity = readIntProperty(object, "lowestVelocity");
    s.passes = readIntProperty(object, "passes");
    s.maxRoundRobins = readIntProperty(object, "maxRoundRobins");
    // Kept as stored for the first validation; finishPresetConfiguration replaces it afterwards.
    s.sampleRate = readDoubleProperty(object, "sampleRate");
    s.blockSize = readIntProperty(object, "blockSize");
    s.noteLengthSeconds = readDoubleProperty(object, "noteLengthSeconds");
    s.maximumCaptureSeconds = readDoubleProperty(object, "maximumCaptureSeconds");
    s.minimumTailCaptureSeconds = readDoubleProperty(object, "minimumTailCaptureSeconds");
    s.tailReleaseSeconds = readDoubleProperty(object, "tailReleaseSeconds");
    s.tailHoldSeconds = readDoubleProperty(object, "tailHoldSeconds");
    s.activityThresholdDb = readFloatProperty(object, "activityThresholdDb");
    s.tailSilenceThresholdDb = readFloatProperty(object, "tailSilenceThresholdDb");
    s.monoDifferenceThreshold = readDoubleProperty(object, "monoDifferenceThreshold");
    s.monoDetectionSignalFloorDb = readFloatProperty(object, "monoDetectionSignalFloorDb");
    const auto mode = comparedText(readTextProperty(object, "processingMode"));
    if (mode == "offline")
        s.processingMode = CaptureProcessingMode::offline;
    else if (mode == "paced-realtime")
        s.processingMode = CaptureProcessingMode::pacedRealtime;
    else
        throwInvalidPreset("processingMode must be offline or paced-realtime");
    s.transportIsPlaying = readBoolProperty(object, "transportIsPlaying");
    if (hasProperty(object, "removeDuplicates"))
        s.removeDuplicates = readBoolProperty(object, "removeDuplicates");
    s.similaritySettings = readSimilarity(requireProperty(object, "similaritySettings"));
    return s;
}

BulkCaptureInstrument readInstrument(const rapidjson::Value& element, PresetTexts* texts)
{
    const auto& object = requireObject(element);
    BulkCaptureInstrument row;
    row.enabled = readBoolProperty(object, "enabled");
    row.name = readText(object, "name", texts);
    row.midiNote = readIntProperty(object, "midiNote");
    // An absent value stays unset, which differs from 0: noteSuffix adds "-cc-0" for a zero and
    // nothing for an unset value.
    if (hasProperty(object, "controllerValue"))
        row.controllerValue = readIntProperty(object, "controllerValue");
    if (hasProperty(object, "articulation"))
        row.articulation = readText(object, "articulation", texts);
    if (hasProperty(object, "mappingGroup"))
        row.mappingGroup = readText(object, "mappingGroup", texts);
    // A group without a name of its own takes the row's name, which must therefore be read first.
    // A row "Tom 1" with only mappingGroup gets the group name "Tom 1"; with neither property the
    // default stays.
    if (hasProperty(object, "mappingGroupName"))
        row.mappingGroupName = readText(object, "mappingGroupName", texts);
    else if (hasProperty(object, "mappingGroup"))
        row.mappingGroupName = row.name;
    return row;
}

// Throws in every case, with two kinds of error: a file that could not be read gives
// UnreadablePresetFile, while one that is too large counts as an invalid preset.
void throwReadProblem(const juce::String& path, platform::FileReadProblem problem)
{
    const auto detail = path + ": " + platform::describeFileReadProblem(problem, path.toStdString(), maxPresetBytes);
    if (problem != platform::FileReadProblem::tooLarge)
        throw UnreadablePresetFile(("Invalid bulk capture preset: " + detail).toStdString());
    throwInvalidPreset(detail);
}

// The text without its byte-order mark, checked to be UTF-8.
std::string_view presetText(const juce::String& path, std::string_view text)
{
    // Only the view moves, by three bytes; the caller's buffer is unchanged and must outlive the
    // result.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (!isAscii(text) && !juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        throwInvalidPreset(path + ": the text is not valid UTF-8");
    return text;
}

void checkParsed(const juce::String& path, const rapidjson::ParseResult& result)
{
    if (result.IsError())
        throwInvalidPreset(path + ": " + describeJsonParseError(result));
}

BulkCaptureConfiguration configurationFrom(const rapidjson::Document& document, PresetTexts* texts)
{
    const auto& root = requireObject(document);

    // The version is checked before the rest is read, because readSettings depends on it to decide
    // what is required.
    const auto schemaVersion = readIntProperty(root, "schemaVersion");
    if (schemaVersion != 1 && schemaVersion != 2)
        throwInvalidPreset("unsupported preset format or schemaVersion");
    if (comparedText(readTextProperty(root, "format")) != presetFormat)
        throwInvalidPreset("unsupported preset format or schemaVersion");

    BulkCaptureConfiguration configuration;
    configuration.name = readText(root, "name", texts);
    if (hasProperty(root, "controllerStepSize"))
        configuration.controllerStepSize = readIntProperty(root, "controllerStepSize");
    configuration.mapping = readMapping(requireProperty(root, "mapping"), texts);
    configuration.settings = readSettings(requireProperty(root, "settings"), schemaVersion);
    const auto& instruments = readArrayProperty(root, "instruments");
    configuration.instruments.reserve(instruments.Size());
    for (const auto& instrument : instruments.GetArray())
        configuration.instruments.push_back(readInstrument(instrument, texts));
    return finishPresetConfiguration(std::move(configuration));
}
} // namespace

BulkCaptureConfiguration finishPresetConfiguration(BulkCaptureConfiguration configuration)
{
    // Checked first with the rate from the file, so a preset with an invalid rate is refused and
    // not quietly corrected. A valid one at 48000 is then set to 44100 and checked again, as the
    // other settings must also hold at the new rate.
    if (const auto problem = validateBulkCaptureConfiguration(configuration, false); problem.isNotEmpty())
        throwInvalidPreset(problem);
    if (configuration.settings.sampleRate == 44100.0)
        return configuration; // the second check would see the same configuration
    configuration.settings.sampleRate = 44100.0;
    if (const auto problem = validateBulkCaptureConfiguration(configuration, false); problem.isNotEmpty())
        throwInvalidPreset(problem);
    return configuration;
}

BulkCaptureConfiguration BulkCapturePresetStore::readPreset(const juce::File& file, PresetReadCache* cache)
{
    // The overload with an error code reports a failed lookup without throwing, and it follows
    // links, so a link to a preset is accepted and a link to a directory is not.
    std::error_code error;
    const auto status = std::filesystem::status(file.getFullPathName().toStdString(), error);
    if (file.getFullPathName().isEmpty() || error || !std::filesystem::exists(status) ||
        std::filesystem::is_directory(status))
        throwInvalidPreset("file does not exist: " + file.getFullPathName());
    return cache != nullptr ? cache->read(file) : readPresetContent(file);
}

BulkCaptureConfiguration readPresetContent(const juce::File& file)
{
    const auto path = file.getFullPathName();
    // A regular file no larger than a preset can be, opened without blocking.
    const auto content = platform::readRegularFile(std::filesystem::path(path.toStdString()), maxPresetBytes);
    if (content.problem != platform::FileReadProblem::none)
        throwReadProblem(path, content.problem);
    rapidjson::Document document;
    // The parser gets a view into content, which stays alive until the configuration has been
    // built.
    checkParsed(path, parseJson(document, presetText(path, content.bytes), false));
    return configurationFrom(document, nullptr);
}

// The allocator works in the pool's memory, so the pool must be created before it. When that
// memory is used up, RapidJSON allocates further blocks itself.
PresetFileReader::PresetFileReader() : pool(new char[poolBytes]), allocator(pool.get(), poolBytes) {}

// The text, the allocator and the shared texts belong to the reader, so one reader can handle only
// one file at a time.
BulkCaptureConfiguration PresetFileReader::read(const juce::File& file, platform::OpenedFile& opened)
{
    const auto path = file.getFullPathName();
    if (const auto problem = opened.readInto(text, maxPresetBytes); problem != platform::FileReadProblem::none)
        throwReadProblem(path, problem);
    // The document's values go to the kept pool, emptied again whatever the outcome.
    struct EmptiedAfter
    {
        rapidjson::MemoryPoolAllocator<>& pool;
        // Runs after the document below is gone, since locals are destroyed in reverse order.
        // Declared after the document, it would free values that the document still refers to.
        ~EmptiedAfter() { pool.Clear(); }
    } emptied{allocator};
    // The view serves only to check the text and find where it starts; the parser needs a pointer
    // it can write through.
    const auto checked = presetText(path, text);
    // Parsed where it stands: the document's strings point into the text.
    rapidjson::Document document(&allocator);
    // The difference in size is the length of the byte-order mark. With a mark, a text of 100
    // bytes leaves 97 and parsing starts at byte 3; without one it starts at byte 0. Parsing in
    // place decodes strings inside the buffer, so the text cannot be parsed a second time and must
    // stay untouched until the configuration is built.
    checkParsed(path, parseJsonInPlace(document, text.data() + (text.size() - checked.size()), false));
    return configurationFrom(document, &texts);
}
} // namespace kovani::pluginhost
