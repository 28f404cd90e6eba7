// Reading, checking and writing the sound project file.
#include "platform/ExclusivePublish.h"
#include <algorithm>
#include <cmath>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "common/Json.h"
#include "common/JsonDocumentBuilder.h"
#include "log/Log.h"
#include "common/MixerInputs.h"
#include "common/Files.h"
#include "common/Text.h"
#include "platform/ExclusivePublish.h"
#include "platform/FileRead.h"
#include "sound/AudioFilesShape.h"
#include "sound/DrumImporter.h"
#include "sound/NaturalOrder.h"

namespace
{
// The limits are used both in the checks and in their messages, so a change here keeps the two in
// step.
constexpr int maxRoundRobinLimit = 128;
constexpr int minRmsWindowMs = 1;
constexpr int maxRmsWindowMs = 1000;

bool has(const rapidjson::Value& object, const char* name)
{
    // Asked before an optional member is read: rapidjson's operator[] asserts when the name is
    // missing. The value must already be known to be an object.
    return object.HasMember(name);
}

std::string entryPath(const char* member, rapidjson::SizeType index)
{
    return fmt::format("{}[{}]", member, index);
}

// Every entry of the optional array member must be of the kind; the message names the entry.
template <typename Check>
void checkEntries(const rapidjson::Value& document, const char* member, const char* problem, Check check)
{
    // An absent member is fine. One that is present must already have been checked to be an array,
    // since Size() asserts on any other kind.
    if (!has(document, member))
        return;
    const auto& array = document[member];
    for (rapidjson::SizeType i = 0; i < array.Size(); ++i)
        if (!check(array[i]))
            throw std::runtime_error(fmt::format("{} {}", entryPath(member, i), problem));
}

void checkCut(const rapidjson::Value& cut, rapidjson::SizeType index)
{
    // The path goes into each message, so a bad third entry is reported as cuts[2].
    const auto path = entryPath("cuts", index);
    if (!cut.IsObject())
        throw std::runtime_error(path + " must be an object");
    readJsonIntMember("cut", cut, true, JsonKind::positiveInteger, path);
    requireJsonMember("active", cut, true, JsonKind::boolean, path);
    requireJsonMember("rrShift", cut, false, JsonKind::intNumber, path);
}

void checkDbRange(const rapidjson::Value& range, rapidjson::SizeType index)
{
    const auto path = entryPath("alternativeSampleDbRanges", index);
    if (!range.IsObject())
        throw std::runtime_error(path + " must be an object");
    requireJsonMember("min", range, true, JsonKind::floatNumber, path);
    requireJsonMember("max", range, true, JsonKind::floatNumber, path);
}

std::string relativeAudioPath(const juce::URL& url, const std::string& projectFolder)
{
    const auto file = url.getLocalFile();
    const auto full = file.getFullPathName().toStdString();
    // Without a project folder there is nothing to be relative to: /takes/kick.wav is returned as
    // takes/kick.wav.
    if (projectFolder.empty())
        return full.empty() || full.front() != '/' ? full : full.substr(1);
    // getChildFile returns an absolute projectFolder as it is and resolves a relative one against
    // the working directory. A file beside the folder rather than in it comes out with a leading
    // "../".
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(projectFolder));
    return file.getRelativePathFrom(folder).toStdString();
}

// juce::File cannot name a file whose name is not UTF-8; it would be reported missing.
// An empty name would name the project's own folder.
void checkAudioFileNamesAreText(const rapidjson::Value& audioFiles, const std::filesystem::path& projectFile)
{
    // With a project file given, the message names it; without one, as when reopenProblem checks a
    // text in memory, the bare problem is thrown.
    const auto refuse = [&](const std::string& problem)
    {
        if (projectFile.empty())
            throw std::runtime_error(problem);
        throw std::runtime_error(
            fmt::format("The sound project {} cannot be loaded: {}.", projectFile.string(), problem));
    };
    // Judges strings only and lets other kinds pass. The length is taken from rapidjson, not from
    // a terminator, so bytes after an embedded zero are checked too.
    auto check = [&](const rapidjson::Value& name, const std::string& path)
    {
        if (name.IsString() && name.GetStringLength() == 0)
            refuse(path + " is empty; it must name an audio file");
        if (name.IsString() && !isValidUtf8(std::string_view(name.GetString(), name.GetStringLength())))
            refuse(path + " is not a file name in UTF-8");
    };
    for (rapidjson::SizeType i = 0; i < audioFiles.Size(); ++i)
    {
        const auto& entry = audioFiles[i];
        // An entry is either one name or an array of names; the second name in the first array is
        // reported as audioFiles[0][1].
        if (!entry.IsArray())
            check(entry, entryPath("audioFiles", i));
        else
            for (rapidjson::SizeType k = 0; k < entry.Size(); ++k)
                check(entry[k], fmt::format("audioFiles[{}][{}]", i, k));
    }
}

juce::URL audioFileUrl(const std::string& projectFolder, const rapidjson::Value& entry)
{
    // Joining with an absolute entry yields that entry alone, so /takes/kick.wav stays as it is,
    // while kick.wav in the folder /kits/a becomes /kits/a/kick.wav. A relative folder is resolved
    // against the working directory, because juce::File expects an absolute path.
    const auto joined = std::filesystem::absolute(std::filesystem::path(projectFolder) / entry.GetString());
    return juce::URL(juce::File(juce::String(joined.string())));
}
} // namespace

// Tries a text the way a load would, without touching the importer's state: size, then parsing,
// then validateProjectSettings. The first refusal is returned as a sentence, and an empty result
// means that all three passed. writeProject asks this before it puts anything on disk.
std::string DrumImporter::reopenProblem(const std::string& text)
{
    // Every refusal of the reader: its size cap, its parse with the nesting cap, the gate.
    if (text.size() > kovani::platform::maxDocumentBytes)
        return kovani::platform::describeFileReadProblem(kovani::platform::FileReadProblem::tooLarge,
                                                         "The sound project", kovani::platform::maxDocumentBytes);
    rapidjson::Document document;
    if (const auto result = parseJson(document, text); result.IsError())
        return describeJsonParseError(result);
    try
    {
        // The gate reports by throwing; here its message becomes the return value, so the caller
        // sees one kind of answer for all three steps.
        validateProjectSettings(document);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

// Throws at the first problem found. The order matters: the object check comes first, then the
// kind of each member in the table, and only then the checks that call Size() or GetString() and
// rely on those kinds. loadProject in turn reads members without checking them again, so a new
// member needs its check here.
void DrumImporter::validateProjectSettings(const rapidjson::Document& document,
                                           const std::filesystem::path& projectFile)
{
    if (!document.IsObject())
        throw std::runtime_error("The sound project must be a JSON object");

    struct MemberCheck
    {
        const char* name;
        bool required;
        JsonKind kind;
    };
    // Name, whether it is required, and kind. Members with a range or a fixed set of words, such
    // as maxRoundRobins and roundRobinGrouping, are checked separately below.
    static const MemberCheck checks[] = {
        {"name", true, JsonKind::string},
        {"printReport", false, JsonKind::boolean},
        {"transientMode", false, JsonKind::string},
        {"transientAttack", true, JsonKind::floatNumber},
        {"transientDuration", true, JsonKind::floatNumber},
        {"minDumpeningDuration", false, JsonKind::floatNumber},
        {"maxDumpeningDuration", false, JsonKind::floatNumber},
        {"separationDb", true, JsonKind::floatNumber},
        {"silenceDb", true, JsonKind::floatNumber},
        {"maxChopLength", false, JsonKind::floatNumber},
        {"sampleFadeOutMs", true, JsonKind::positiveInteger},
        {"chokeTime", false, JsonKind::floatNumber},
        {"audioFiles", true, JsonKind::array},
        {"trackNames", false, JsonKind::array},
        {"mixerInputs", false, JsonKind::array},
        {"pregains", false, JsonKind::array},
        {"selfDampening", false, JsonKind::boolean},
        {"crossFading", false, JsonKind::boolean},
        {"alternativeSampleDbRanges", false, JsonKind::array},
        {"cuts", false, JsonKind::array},
    };
    for (const auto& check : checks)
        requireJsonMember(check.name, document, check.required, check.kind, "");
    // A fade longer than an int can hold would wrap when read.
    readJsonIntMember("sampleFadeOutMs", document, true, JsonKind::positiveInteger, "");

    kitdocument::classifyAudioFiles(document["audioFiles"]);
    checkAudioFileNamesAreText(document["audioFiles"], projectFile);

    if (has(document, "maxRoundRobins"))
    {
        const auto& value = document["maxRoundRobins"];
        // IsInt() has to come first, as GetInt() asserts on other values. 0 and 128 pass; -1, 129
        // and 2.5 are refused.
        if (!value.IsInt() || value.GetInt() < 0 || value.GetInt() > maxRoundRobinLimit)
            throw std::runtime_error(
                fmt::format("maxRoundRobins must be an integer from 0 to {} (0 means unlimited)", maxRoundRobinLimit));
    }

    if (has(document, "roundRobinGrouping"))
    {
        // A value that is not a string gets the same message as an unknown word.
        const auto& value = document["roundRobinGrouping"];
        const std::string text = value.IsString() ? value.GetString() : "";
        if (text != "peak" && text != "rms" && text != "peakNormalizedRms")
            throw std::runtime_error("roundRobinGrouping must be peak, rms or peakNormalizedRms");
    }

    if (has(document, "rmsWindowMs"))
    {
        const auto& value = document["rmsWindowMs"];
        if (!value.IsInt() || value.GetInt() < minRmsWindowMs || value.GetInt() > maxRmsWindowMs)
            throw std::runtime_error(
                fmt::format("rmsWindowMs must be an integer from {} to {}", minRmsWindowMs, maxRmsWindowMs));
    }

    // Compared with the outer array: [["a.wav", "b.wav"], ["c.wav", "d.wav"]] holds two layers and
    // needs two names, not four.
    if (has(document, "trackNames") && document["trackNames"].Size() != document["audioFiles"].Size())
        throw std::runtime_error("trackNames must contain one name per audio layer");

    // Only the kind of each entry is checked. mixerInputs and pregains may be shorter or longer
    // than audioFiles, since loadProject stops at the shorter of the list and the tracks.
    checkEntries(document, "trackNames", "must be a string", [](const auto& v) { return v.IsString(); });
    checkEntries(document, "mixerInputs", "must be a string", [](const auto& v) { return v.IsString(); });
    checkEntries(document, "pregains", "must be a number", [](const auto& v) { return v.IsNumber(); });

    if (has(document, "alternativeSampleDbRanges"))
    {
        const auto& ranges = document["alternativeSampleDbRanges"];
        for (rapidjson::SizeType i = 0; i < ranges.Size(); ++i)
            checkDbRange(ranges[i], i);
    }

    if (has(document, "cuts"))
    {
        const auto& cuts = document["cuts"];
        for (rapidjson::SizeType i = 0; i < cuts.Size(); ++i)
            checkCut(cuts[i], i);
    }

    if (has(document, "transientMode"))
    {
        // The table above has already established that this member is a string.
        const std::string mode = document["transientMode"].GetString();
        if (mode != "drum" && mode != "cymbal")
            throw std::runtime_error("transientMode not recognised, it must be either cymbal or drum");
    }

    if (requireJsonMember("fileExportType", document, false, JsonKind::string, ""))
    {
        const std::string type = document["fileExportType"].GetString();
        if (std::find(soundExportFormats.begin(), soundExportFormats.end(), type) == soundExportFormats.end())
            throw std::runtime_error("fileExportType not recognised");
    }
}

// Reads and checks the whole document before clear(), so a file that is unreadable or refused, or
// a cancellation up to then, leaves the loaded project in place. After that come the settings,
// then the tracks, then the values stored per track, which need the tracks to exist. Cancellation
// is reported by throwing; it is asked about at the start, before each track and after the last
// one.
void DrumImporter::loadProject(const std::filesystem::path& file, double& progress, std::function<bool()> isCancelled,
                               std::function<void(double)> onProgress)
{
    const auto checkCancelled = [&]
    {
        if (isCancelled && isCancelled())
            throw std::runtime_error("Sound loading was cancelled");
    };

    checkCancelled();
    progress = 0.0;
    if (onProgress)
        onProgress(0.0);

    std::shared_ptr<rapidjson::Document> document = readJsonDocument(file);
    // Everything below reads required members without asking whether they exist, which holds only
    // because this call has passed.
    validateProjectSettings(*document, file);

    clear();
    projectPath = file.string();
    // Kept because toProjectJson starts from a copy of it when it writes the project again.
    projectDocument = document;
    const rapidjson::Value& json = *document;

    // Held aside for now: alternativeSampleDbRanges is cleared below, and the stored ranges are
    // put in only once all tracks are loaded.
    DbRanges storedRanges;
    if (has(json, "alternativeSampleDbRanges"))
        for (const auto& range : json["alternativeSampleDbRanges"].GetArray())
            storedRanges.emplace_back(range["min"].GetFloat(), range["max"].GetFloat());

    // Absent members take the defaults here: 0 for no limit, peak grouping and a window of 50 ms.
    maxRoundRobins = has(json, "maxRoundRobins") ? json["maxRoundRobins"].GetInt() : 0;
    const std::string grouping = has(json, "roundRobinGrouping") ? json["roundRobinGrouping"].GetString() : "peak";
    const bool peakNormalizedRms = grouping == "peakNormalizedRms";
    // Both rms and peakNormalizedRms become 1, peak becomes 0. toProjectJson writes 1 as "rms", so
    // a project loaded with peakNormalizedRms is saved as rms.
    roundRobinGrouping = grouping == "rms" || peakNormalizedRms ? 1 : 0;
    rmsWindowMs = has(json, "rmsWindowMs") ? json["rmsWindowMs"].GetInt() : 50;
    // Without the member, fileExportType stays as it is after clear(). The same goes for
    // transientMode, chokeTime and maxChopLength below.
    if (has(json, "fileExportType"))
        fileExportType = json["fileExportType"].GetString();
    name = json["name"].GetString();
    if (has(json, "transientMode"))
        transientMode = json["transientMode"].GetString();
    // has() is asked first, so an absent member gives false instead of reaching operator[].
    selfDampening = has(json, "selfDampening") && json["selfDampening"].IsTrue();
    crossFading = has(json, "crossFading") && json["crossFading"].IsTrue();
    transientAttack = json["transientAttack"].GetFloat();
    transientDuration = json["transientDuration"].GetFloat();
    if (has(json, "chokeTime"))
        chokeTime = json["chokeTime"].GetFloat();
    silenceDb = json["silenceDb"].GetFloat();
    if (has(json, "maxChopLength"))
        maxChopLength = json["maxChopLength"].GetDouble();

    projectFolder = file.parent_path().string();
    // The name comes from a shared file: as a folder name it must stay inside the project folder.
    exportFolderName = safeFolderName(name);
    // Only the export folder gets the changed name; name itself stays as written in the project
    // and is saved that way.
    if (exportFolderName != name)
        logLine(LogLevel::warn, "sound name '{}' is not a safe folder name, exporting to '{}'", loggedPath(name),
                loggedPath(exportFolderName));
    sampleFadeOutMs = json["sampleFadeOutMs"].GetInt();
    separationDb = json["separationDb"].GetFloat();

    alternativeSampleDbRanges.clear();
    calculateAlternativeSamples(false);
    updateInfo();

    const auto& audioFiles = json["audioFiles"];
    // The result 2 marks the nested form, in which each entry is an array of file names; the track
    // loop below calls GetArray() or GetString() on the strength of this flag.
    individualWav = kitdocument::classifyAudioFiles(audioFiles) == 2;

    std::vector<Track::Chop> cuts;
    if (has(json, "cuts"))
    {
        for (const auto& entry : json["cuts"].GetArray())
        {
            Track::Chop cut;
            cut.start = entry["cut"].GetInt();
            cut.active = entry["active"].IsTrue();
            // rrShift is optional in a cut, and 0 stands in when it is absent; validation made
            // sure of the other two members.
            cut.rrShift = entry.HasMember("rrShift") ? entry["rrShift"].GetInt() : 0;
            cuts.push_back(cut);
        }
    }

    const auto entryCount = audioFiles.Size();
    for (rapidjson::SizeType i = 0; i < entryCount; ++i)
    {
        checkCancelled();
        const auto& entry = audioFiles[i];
        juce::Array<juce::URL> files;
        // One entry makes one track in either form. With individual files the track gets them all
        // and no cuts; a long file gets the whole list of cuts, the same list for every track.
        if (individualWav)
        {
            for (const auto& fileName : entry.GetArray())
                files.add(audioFileUrl(projectFolder, fileName));
            addTrack(files, TrackImportMode::individualWavs, {});
        }
        else
        {
            files.add(audioFileUrl(projectFolder, entry));
            addTrack(files, TrackImportMode::longWav, cuts);
        }
        // i + 1, so the last track brings progress to 1. The callback is given nine tenths of
        // that: with four entries it hears 0.225 after the first and 0.9 after the fourth, and 1.0
        // only when the rest of the load is done.
        progress = static_cast<double>(i + 1) / static_cast<double>(entryCount);
        if (onProgress)
            onProgress(0.9 * progress);
    }
    checkCancelled();

    // These tracks were added without the stored cuts, so the active flags are carried over here,
    // for each cut on each track. The alternative samples are calculated again afterwards because
    // the flags may have changed.
    if (individualWav && !cuts.empty())
    {
        for (auto& track : *tracks)
            for (const auto& cut : cuts)
                copyActiveFlag(*track->chops, cut);
        calculateAlternativeSamples(false);
    }

    if (has(json, "trackNames"))
    {
        const auto& names = json["trackNames"];
        // Paired by index and bounded by both lengths, so neither the tracks nor the list is read
        // past its end.
        for (std::size_t i = 0; i < tracks->size() && i < names.Size(); ++i)
            (*tracks)[i]->name = names[static_cast<rapidjson::SizeType>(i)].GetString();
        updateTracksLoad();
    }
    if (has(json, "mixerInputs"))
    {
        const auto& inputs = json["mixerInputs"];
        for (std::size_t i = 0; i < tracks->size() && i < inputs.Size(); ++i)
            (*tracks)[i]->mixerInput = inputs[static_cast<rapidjson::SizeType>(i)].GetString();
    }
    if (has(json, "pregains"))
    {
        const auto& gains = json["pregains"];
        for (std::size_t i = 0; i < tracks->size() && i < gains.Size(); ++i)
            (*tracks)[i]->pregain = gains[static_cast<rapidjson::SizeType>(i)].GetDouble();
    }

    // Stored ranges take the place of the calculated ones, and the statistics are updated to
    // match. For peakNormalizedRms they are left out: that grouping was turned into rms above, so
    // the ranges calculated in this load stay.
    if (!storedRanges.empty() && !peakNormalizedRms)
    {
        alternativeSampleDbRanges = storedRanges;
        updateSamplesStats();
    }

    // The baseline for hasUnsavedChanges is the text this state would be saved as, not the text of
    // the file. Different spacing or a default filled in during the load therefore does not count
    // as a change.
    savedProjectJson = toProjectJson();
    if (onProgress)
        onProgress(1.0);
}

// Builds the text from a copy of the loaded document and the importer's current state.
// writeProject saves it, and loadProject and hasUnsavedChanges compare by it, so the same state
// has to give the same text. It throws when there are tracks but no sample rate, which makes a
// load or save in that state fail too.
std::string DrumImporter::toProjectJson() const
{
    if (!tracks->empty() && sampleRate < 1.0)
        throw std::runtime_error("sample rate hasn't been set!");

    // Members that this state does not have are dropped from the copy, keeping the order of the rest.
    rapidjson::Document start;
    // A deep copy, as projectDocument must stay as loaded for the next call. Members not set
    // below, such as transientMode and fileExportType, can come only from this copy.
    start.CopyFrom(*projectDocument, start.GetAllocator());
    if (start.IsObject())
    {
        // trackNames is set below only when there are tracks. Three old names left beside an empty
        // audioFiles would fail the check for one name per layer, and the text would not open
        // again.
        if (tracks->empty())
            start.EraseMember("trackNames");
        if (alternativeSampleDbRanges.empty())
            start.EraseMember("alternativeSampleDbRanges");
    }
    JsonDocumentBuilder builder(start);
    auto& allocator = builder.allocator();

    builder.setString("name", name);

    rapidjson::Value audioFiles(rapidjson::kArrayType);
    // The two forms loadProject tells apart: nested gives [["a.wav", "b.wav"], ["c.wav"]], one
    // inner array for each track, and the other gives a flat ["a.wav", "b.wav"]. Without tracks
    // the result is a flat empty array.
    const bool nested = individualWav && !tracks->empty();
    for (const auto& track : *tracks)
    {
        if (nested)
        {
            rapidjson::Value files(rapidjson::kArrayType);
            for (const auto& url : track->audioFiles)
                files.PushBack(jsonString(relativeAudioPath(url, projectFolder), allocator), allocator);
            audioFiles.PushBack(files, allocator);
        }
        else
        {
            for (const auto& url : track->audioFiles)
                audioFiles.PushBack(jsonString(relativeAudioPath(url, projectFolder), allocator), allocator);
        }
    }
    builder.setValue("audioFiles", audioFiles, nested ? std::vector<bool>{true, false} : std::vector<bool>{});

    if (!tracks->empty())
    {
        rapidjson::Value names(rapidjson::kArrayType);
        for (const auto& track : *tracks)
            names.PushBack(jsonString(track->name, allocator), allocator);
        builder.setValue("trackNames", names);
    }

    // Filled in track order, since loading pairs them with the tracks by index. Unlike trackNames
    // they are written even without tracks, as empty arrays.
    rapidjson::Value inputs(rapidjson::kArrayType);
    rapidjson::Value gains(rapidjson::kArrayType);
    for (const auto& track : *tracks)
    {
        inputs.PushBack(jsonString(track->mixerInput, allocator), allocator);
        gains.PushBack(rapidjson::Value(track->pregain), allocator);
    }
    builder.setValue("mixerInputs", inputs);
    builder.setValue("pregains", gains);

    builder.setDouble("chokeTime", chokeTime);
    builder.setBool("selfDampening", selfDampening);
    builder.setBool("crossFading", crossFading);
    builder.setDouble("transientAttack", transientAttack);
    builder.setDouble("transientDuration", transientDuration);
    builder.setFloat("silenceDb", silenceDb);
    builder.setDouble("maxChopLength", maxChopLength);
    // Raised to at least 0 before the conversion: -1 as an unsigned value would be written as
    // 4294967295.
    rapidjson::Value fade(static_cast<unsigned>(std::max(0, sampleFadeOutMs)));
    builder.setValue("sampleFadeOutMs", fade);
    builder.setFloat("separationDb", separationDb);
    builder.setInt("maxRoundRobins", maxRoundRobins);
    builder.setString("roundRobinGrouping", roundRobinGrouping == 1 ? "rms" : "peak");
    builder.setInt("rmsWindowMs", rmsWindowMs);

    if (!alternativeSampleDbRanges.empty())
    {
        // Names min and max the way checkDbRange requires them and loadProject reads them back.
        rapidjson::Value ranges(rapidjson::kArrayType);
        for (const auto& [minDb, maxDb] : alternativeSampleDbRanges)
        {
            rapidjson::Value range(rapidjson::kObjectType);
            range.AddMember("min", rapidjson::Value(static_cast<double>(minDb)), allocator);
            range.AddMember("max", rapidjson::Value(static_cast<double>(maxDb)), allocator);
            ranges.PushBack(range, allocator);
        }
        builder.setValue("alternativeSampleDbRanges", ranges, {false, true});
    }

    // Set even when there are no cuts, so those of the loaded document are not carried over into
    // the new text.
    rapidjson::Value cuts(rapidjson::kArrayType);
    for (const auto& saved : savedCuts())
    {
        rapidjson::Value cut(rapidjson::kObjectType);
        cut.AddMember("cut", rapidjson::Value(saved.start), allocator);
        cut.AddMember("active", rapidjson::Value(saved.active), allocator);
        cut.AddMember("rrShift", rapidjson::Value(saved.rrShift), allocator);
        cuts.PushBack(cut, allocator);
    }
    builder.setValue("cuts", cuts, {false, true, true});

    return builder.toString();
}

// Takes the cuts from the first track alone, as the file has one list for all tracks. Without
// tracks the list is empty.
std::vector<Track::Chop> DrumImporter::savedCuts() const
{
    std::vector<Track::Chop> cuts;
    if (tracks->empty())
        return cuts;
    for (const auto& [start, chop] : *tracks->front()->chops)
    {
        Track::Chop cut;
        // The start comes from the key of the chop in its map. Only start, active and rrShift are
        // filled in, the three values that the file holds.
        cut.start = start;
        cut.active = chop->active;
        cut.rrShift = chop->rrShift;
        cuts.push_back(cut);
    }
    return cuts;
}

// Compares texts, so an edit that is undone again no longer counts as a change. Each call builds
// the whole project text.
bool DrumImporter::hasUnsavedChanges() const
{
    try
    {
        return toProjectJson() != savedProjectJson;
    }
    catch (const std::exception& error)
    {
        logLine(LogLevel::warn, "can't compare project state: {}", loggedText(error.what()));
        // When the text cannot be built, any track counts as unsaved work, so the caller is not
        // told that nothing would be lost.
        return !tracks->empty();
    }
}

// Shows the reason to the user and returns false when the file was not written; callers need not
// report it again. The title holds only the file name, without its folder.
bool DrumImporter::save()
{
    const auto error = writeProjectFile();
    if (error.isEmpty())
        return true;
    showError(fmt::format("Cannot save: {}", std::filesystem::path(projectPath).filename().string()),
              error.toStdString());
    return false;
}

juce::String DrumImporter::writeNewProjectFile()
{
    return writeProject(
        [](const std::filesystem::path& target, const std::string& text) -> juce::String
        {
            // Unlike the replacing save in writeProjectFile, this way of writing can also fail at
            // the last step, publishing the finished file, and has its own message for that.
            const auto result = kovani::platform::writeNewFileExclusively(target, text);
            switch (result.status)
            {
            case kovani::platform::NewFileStatus::done: return {};
            case kovani::platform::NewFileStatus::cannotCreate:
                return juce::String("Could not create a temporary sound project beside ") + target.string();
            case kovani::platform::NewFileStatus::cannotWrite:
                return juce::String("Could not write the sound project: ") + result.error.message();
            case kovani::platform::NewFileStatus::cannotPublish:
                return juce::String("Could not commit the sound project: ") + result.error.message();
            }
            return {};
        });
}

juce::String DrumImporter::writeProjectFile()
{
    // Written beside the target, flushed and renamed over it in one step, so an
    // interrupted save never leaves a truncated or missing project.
    return writeProject(
        [](const std::filesystem::path& target, const std::string& text) -> juce::String
        {
            const auto result = replaceFile(target, text);
            switch (result.status)
            {
            case kovani::platform::ReplaceStatus::done: return {};
            case kovani::platform::ReplaceStatus::cannotOpen:
                return juce::String("Could not create a temporary sound project beside ") + target.string();
            case kovani::platform::ReplaceStatus::cannotWrite:
                return juce::String("Could not write the sound project: ") + result.error.message();
            }
            return {};
        });
}

// The steps shared by both ways of saving; publish does the actual writing and returns an empty
// string on success. The text is built and checked before publish runs, so a state that cannot be
// saved leaves the disk untouched. Exceptions from any step come back as the returned message.
juce::String
DrumImporter::writeProject(const std::function<juce::String(const std::filesystem::path&, const std::string&)>& publish)
{
    try
    {
        const auto text = toProjectJson();
        if (text.empty())
            return "There is nothing to save";
        if (projectPath.empty())
            return "The sound project has no destination filename";
        // A file on disk is only ever written with a text that opens again.
        if (const auto problem = reopenProblem(text); !problem.empty())
            return "The sound project was not saved, it would not open again: " + juce::String(problem);

        // publish is handed an absolute path; a relative projectPath is resolved against the
        // working directory at the time of saving.
        const auto target = std::filesystem::absolute(std::filesystem::path(projectPath));
        if (const auto failure = publish(target, text); failure.isNotEmpty())
            return failure;

        // Reached only after publish succeeded. A failed save keeps the old baseline, so the
        // changes still count as unsaved.
        savedProjectJson = text;
        updateInfo();
        return {};
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}
