// The sound export: one file per layer holding every active hit, the sound preset file
// that describes them, and on request both packed into a ".sound-zip" archive.
#include "sound/SoundExport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include "common/Files.h"
#include "common/Parallel.h"
#include "common/Json.h"
#include "common/JsonDocumentBuilder.h"
#include "log/Log.h"
#include "platform/FolderRemoval.h"
#include "sound/DrumImporter.h"
#include "sound/DrumSound.h"
#include "sound/LayerFileWriters.h"
#include "sound/Levels.h"
#include "platform/UserFolders.h"
#include "platform/WorkNames.h"
#include "sound/SoundArchive.h"

namespace
{
// createTemporaryFolder names folders with this prefix and 32 hex digits, and
// isSoundExportRootName recognises them by the same two values, so both must change together.
constexpr std::string_view soundExportRootPrefix = "kovani-sound-export-";
// The peak of a layer before anything is measured; it stays for a layer without pieces and is
// written for a track that has no layer.
constexpr float floorDb = -100.0f;
constexpr int temporaryFolderAttempts = 10;
const std::vector<bool> soundsLayout{false, false, false, false, false, true, true};

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    // The steady clock does not jump when the system time is set, so the logged durations stay
    // right.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The preset file is named after the sound, which comes from a shared file: a name
// with a path separator would place it outside the export folder.
void checkPresetFileName(const std::string& soundName)
{
    // The length 3 is given because the set itself contains a NUL; without it the string would end
    // after the backslash and a NUL in a name would go unnoticed.
    if (soundName.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw std::runtime_error(fmt::format(
            "Cannot export the sound '{}': a sound name must not contain '/' or '\\' to name its preset file.",
            soundName));
}

// An absolute folder is the caller's choice; a relative one is joined to the project
// folder and must stay inside it.
std::filesystem::path exportFolderOf(const DrumImporter& sound)
{
    const std::filesystem::path folderName(sound.exportFolderName);
    if (folderName.has_root_directory())
        return folderName;
    const auto normal = folderName.lexically_normal();
    // Checked on the normal form: "kits/../Snare" becomes "Snare" and passes, "a/.." becomes "."
    // and "a/../../b" becomes "../b", which are both refused. The empty test comes first because
    // an empty path has no first element to read.
    if (normal.empty() || normal == "." || *normal.begin() == "..")
        throw std::runtime_error(
            fmt::format("Cannot export the sound '{}': its export folder '{}' would lie outside the folder '{}'.",
                        sound.name, sound.exportFolderName, sound.projectFolder));
    return std::filesystem::path(sound.projectFolder) / folderName;
}

// The lock is the caller's, so it outlives this function along with the folder.
std::filesystem::path createTemporaryFolder(kovani::platform::WorkEntryLock& lock)
{
    const auto base = kovani::platform::systemTemporaryFolder();
    for (int attempt = 0; attempt < temporaryFolderAttempts; ++attempt)
    {
        const auto folder = base / kovani::platform::randomHexName(soundExportRootPrefix, 32);
        try
        {
            // The system temporary folder is shared: only this user may reach in.
            kovani::platform::createLockedFolder(folder, lock, std::filesystem::perms::owner_all);
            return folder;
        }
        catch (const std::filesystem::filesystem_error& failure)
        {
            // Taken: the next attempt has a new name. Any other failure is the folder's.
            if (failure.code() != std::errc::file_exists)
                throw std::runtime_error("Could not create a temporary sound export directory. " +
                                         kovani::platform::temporaryFolderProblem(base, failure.code()));
        }
    }
    throw std::runtime_error(fmt::format("Could not create a temporary sound export directory in {}: every name "
                                         "tried was taken. Export again.",
                                         base.string()));
}

// Whether a file name has the form of a layer file: "track-", a number, "-", a label
// and the extension of one of the export formats.
bool isLayerFileName(const std::string& fileName)
{
    constexpr std::string_view prefix = "track-";
    if (fileName.rfind(prefix, 0) != 0)
        return false;
    std::size_t at = prefix.size();
    const std::size_t digits = at;
    while (at < fileName.size() && fileName[at] >= '0' && fileName[at] <= '9')
        ++at;
    // "track-12-Snare.wav" passes; "track--Snare.wav" has no digit and "track-3.wav" has no "-"
    // after the number, so both are refused.
    if (at == digits || at >= fileName.size() || fileName[at] != '-')
        return false;
    // The comparison is case sensitive: a file ending in ".WAV" is not taken for a layer file.
    const auto extension = std::filesystem::path(fileName).extension();
    return extension == ".wav" || extension == ".flac";
}

// An earlier export with more tracks, or in another format, left layer files that
// this export does not name; the device would still find them in the render folder.
// Only files of the layer file form go, whatever else lies there stays.
void removeStaleLayerFiles(const std::filesystem::path& renderFolder, const std::vector<std::string>& written)
{
    // Collected first and removed afterwards, because it is unspecified whether a directory
    // iterator notices entries removed during its walk.
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(renderFolder))
    {
        const auto fileName = entry.path().filename().string();
        if (!entry.is_directory() && isLayerFileName(fileName) &&
            std::find(written.begin(), written.end(), fileName) == written.end())
            stale.push_back(entry.path());
    }
    for (const auto& file : stale)
    {
        logLine(LogLevel::info, "removing the layer file of an earlier export: {}", loggedPath(file));
        std::filesystem::remove(file);
    }
}

} // namespace

bool isSoundExportRootName(std::string_view name)
{
    return kovani::platform::isPrefixAndHexName(name, soundExportRootPrefix, 32);
}

// Runs on every way out of the export, by return or by exception. An unarmed guard leaves the
// folder alone.
TemporaryFolderGuard::~TemporaryFolderGuard()
{
    if (armed)
        kovani::platform::removeEntryOrLog(folder);
}

// Orders the quietest hit first. Both pointers are dereferenced, so a list sorted with this must
// hold no null.
bool fatSampleLevelLess(const std::shared_ptr<FatSample>& a, const std::shared_ptr<FatSample>& b)
{
    return a->levelDb() < b->levelDb();
}

std::string layerFileName(std::size_t index, const std::string& trackBaseName, const std::string& extension)
{
    auto label = juce::File::createLegalFileName(
                     juce::String::fromUTF8(trackBaseName.c_str(), static_cast<int>(trackBaseName.size())))
                     .trim();
    if (label.isEmpty() || label == "." || label == "..")
        label = "Track";
    // The number keeps two tracks with the same base name apart. isLayerFileName relies on this
    // form: if it changes here alone, stale files are no longer recognised.
    return fmt::format("track-{}-{}{}", index + 1, label.toStdString(), extension);
}

// Returns the number of active hits written, or 0 with progress at 1 when there is nothing to
// export; failures throw. The order of steps matters: hits are built from the validated cuts,
// grouping may switch hits off, so the active ones are collected after it, and the layer ranges
// must be filled in before the preset is written from them.
int DrumImporter::exportToFile(double& progress, bool packArchive, const std::function<void(double)>& onProgress,
                               const std::filesystem::path& workRecords)
{
    const auto report = [&](double value)
    {
        progress = value;
        if (onProgress)
            onProgress(value);
    };
    // Maps a rendering share of 0 to 1 onto 0.4 to 0.95 of the whole, so 0.5 is reported as 0.675.
    // The first half of the share is placing the hits, the second half encoding the layers.
    const auto reportRenderProgress = [&](double x) { report(0.4 + 0.55 * x); };

    report(0.0);
    const auto startTime = std::chrono::steady_clock::now();

    listChopsInOrder();
    if (!listedActiveCountsMatch())
    {
        report(1.0);
        return 0;
    }
    report(0.1);

    validateAllCuts(true);

    // The export works on hits and groups of its own; the model's lists stay as they are.
    // The validated cuts are still the tracks' checked cuts: no second listing.
    const auto hits = buildCheckedFatSamples();
    if (hits->empty())
    {
        report(1.0);
        return 0;
    }
    report(0.3);
    // This can also switch hits off: with maxRoundRobins at 4, a group of 6 keeps its 4 earliest
    // hits and the other 2 become inactive.
    auto groups = groupCheckedHits(*hits);
    report(0.4);

    // The name and the export folder are checked before the temporary folder is created.
    checkPresetFileName(name);
    const auto exportFolder = exportFolderOf(*this);
    auto outputFolder = exportFolder;
    // Declared outside the condition so that the folder lasts until the archive has been packed
    // from it.
    TemporaryFolderGuard temporaryFolder;
    if (packArchive)
    {
        temporaryFolder.folder = createTemporaryFolder(temporaryFolder.lock);
        temporaryFolder.armed = true;
        outputFolder = temporaryFolder.folder;
    }

    // An unknown type also gets ".flac" here, but it ends in the exception below before any layer
    // is written.
    const std::string extension = fileExportType == "wav24bit" ? ".wav" : ".flac";
    std::vector<std::string> layerNames;
    // There is one name per track, even where trackBaseNames is shorter: a third track without a
    // base name becomes "track-3-Track" plus the extension.
    for (std::size_t i = 0; i < tracks->size(); ++i)
        layerNames.push_back(layerFileName(i, i < trackBaseNames.size() ? trackBaseNames[i] : "", extension));

    // This order, quietest first, is the order of the hits inside every layer file. The ranges
    // computed further down walk the same list, so it must not be reordered in between.
    std::sort(hits->begin(), hits->end(), fatSampleLevelLess);

    const RenderDestination destination{sampleRate, outputFolder / renderFolderName};
    reportRenderProgress(0.0);

    std::vector<const FatSample*> active;
    for (const auto& hit : *hits)
        if (hit->active)
            active.push_back(hit.get());
    // Nothing to render: no file is written, and an archive already there stays.
    if (active.empty())
    {
        report(1.0);
        return 0;
    }

    // Each layer file is written straight from its hits, one after another: the hits
    // are placed in order, every layer at once.
    const FatSample& first = *hits->front();
    // The first hit sets the number of layers and their channel counts, whether it is active or
    // not; the list is known not to be empty here.
    const std::size_t layerCount = first.layers.size();
    std::vector<LayerAudio> layers(layerCount);
    std::vector<std::int64_t> lengths(layerCount, 0);
    for (std::size_t j = 0; j < layerCount; ++j)
        layers[j].channels = first.layers[j]->getNumChannels();
    for (std::size_t k = 0; k < active.size(); ++k)
    {
        const auto& hit = *active[k];
        for (std::size_t j = 0; j < layerCount && j < hit.layers.size(); ++j)
        {
            const auto& layer = *hit.layers[j];
            // Summed in 64 bits so that the total cannot overflow before it is compared with
            // INT_MAX below. At 48000 Hz that limit is about 12.4 hours.
            lengths[j] += layer.getNumSamples();
            // A piece refers to the source audio by offset and length, so no samples are copied
            // while placing.
            for (const auto& span : layer.spans())
                if (span.length > 0)
                    layers[j].pieces.push_back({span.audio, span.length, span.offset});
        }
        reportRenderProgress(static_cast<double>(k + 1) * 0.5 / static_cast<double>(active.size()));
    }
    if (std::any_of(lengths.begin(), lengths.end(), [](std::int64_t length) { return length > INT_MAX; }))
        throw std::runtime_error("The sound is too long to export: a layer file would exceed the sample limit");

    using LayerWriter = std::function<void(const LayerAudio&, const std::string&)>;
    // Chosen before the render folder is prepared, so an unknown type throws without touching that
    // folder. The writers capture the destination by reference and must not outlive this function.
    LayerWriter writeLayer;
    if (fileExportType == "flac16bit")
        writeLayer = [&](const LayerAudio& audio, const std::string& file)
        { writeFlacFile(destination, audio, file, 16); };
    else if (fileExportType == "flac24bit")
        writeLayer = [&](const LayerAudio& audio, const std::string& file)
        { writeFlacFile(destination, audio, file, 24); };
    else if (fileExportType == "wav24bit")
        writeLayer = [&](const LayerAudio& audio, const std::string& file) { writeWavFile(destination, audio, file); };
    else
        throw std::runtime_error("fileExportType not recognised");

    // The layer files are independent: each is encoded on a thread of its own.
    prepareRenderFolder(destination);
    // Each task writes only its own element, so the threads need no lock.
    std::vector<float> peaks(layerCount, floorDb);
    runInParallel(
        layerCount, usableCoreCount(),
        [&](std::size_t j)
        {
            // Hits with more layers than the sound has tracks run past the names; such a layer
            // gets the fallback label "Track".
            const std::string& fileName = j < layerNames.size() ? layerNames[j] : layerFileName(j, "", extension);
            logLine(LogLevel::debug, "rendering to: {}", loggedPath(fileName));
            writeLayer(layers[j], fileName);
            for (const auto& piece : layers[j].pieces)
                peaks[j] = std::max(peaks[j], peakDb(*piece.audio, piece.offset, piece.offset + piece.numSamples));
        },
        [&](std::size_t done)
        { reportRenderProgress(0.5 + static_cast<double>(done) * 0.5 / static_cast<double>(layerCount)); });
    reportRenderProgress(1.0);
    // Done only after every layer is written, so a failed encoding leaves the earlier files in
    // place. A packed export starts in a new temporary folder and has nothing stale to remove.
    if (!packArchive)
        removeStaleLayerFiles(destination.folder, layerNames);
    maxLayersDb = peaks;

    // Where the next hit begins in each layer file. Hits of 1000 and 500 samples get the ranges 0
    // to 1000 and 1000 to 1500: the end is exclusive and is the next start.
    std::vector<int> positions(first.layerRanges.size(), 0);
    for (const auto& hit : *hits)
    {
        // Inactive hits were not placed in the files, so counting them would shift every range
        // after them.
        if (!hit->active)
            continue;
        for (std::size_t j = 0; j < hit->layerRanges.size() && j < positions.size() && j < hit->layers.size(); ++j)
        {
            const int length = hit->layers[j]->getNumSamples();
            // The groups point to the same hit objects, so the ranges set here are the ones the
            // preset lists below.
            hit->layerRanges[j] = {positions[j], positions[j] + length};
            positions[j] += length;
        }
    }

    DrumSound drumSound(static_cast<int>(tracks->size()));
    drumSound.groups = std::move(groups);
    drumSound.orderGroups();
    logLine(LogLevel::info, "alternative samples took: {}ms", millisecondsSince(startTime));

    JsonDocumentBuilder builder;
    auto& allocator = builder.allocator();
    rapidjson::Value description(rapidjson::kObjectType);
    description.AddMember("name", jsonString(name, allocator), allocator);
    // An empty mode, or a choke time of zero or less, leaves its key out of the preset.
    if (!transientMode.empty())
        description.AddMember("transientMode", jsonString(transientMode, allocator), allocator);
    if (chokeTime > 0.0)
        description.AddMember("chokeTime", chokeTime, allocator);
    description.AddMember("transientAttack", transientAttack, allocator);
    description.AddMember("transientDuration", transientDuration, allocator);
    description.AddMember("numOfLayers", static_cast<int>(tracks->size()), allocator);
    description.AddMember("sampleRate", rapidjson::Value(static_cast<double>(sampleRate)), allocator);
    description.AddMember("sampleFadeOutMs", static_cast<unsigned>(sampleFadeOutMs), allocator);
    description.AddMember("selfDampening", selfDampening, allocator);
    description.AddMember("crossFading", crossFading, allocator);

    rapidjson::Value audioFiles(rapidjson::kArrayType);
    rapidjson::Value layerPeaks(rapidjson::kArrayType);
    rapidjson::Value mixerInputs(rapidjson::kArrayType);
    rapidjson::Value pregains(rapidjson::kArrayType);
    // The four arrays run in parallel: index i in each of them describes track i.
    for (std::size_t i = 0; i < tracks->size(); ++i)
    {
        const auto& track = *(*tracks)[i];
        // The path is relative to the folder that holds the preset file, so it stays valid when
        // that folder is moved or packed.
        audioFiles.PushBack(jsonString(renderFolderName + "/" + layerNames[i], allocator), allocator);
        layerPeaks.PushBack(static_cast<double>(i < peaks.size() ? peaks[i] : floorDb), allocator);
        mixerInputs.PushBack(jsonString(track.mixerInput, allocator), allocator);
        pregains.PushBack(track.pregain, allocator);
    }
    // AddMember moves the array and leaves the variable null, so each array must be complete
    // before it is added.
    description.AddMember("audioFiles", audioFiles, allocator);
    description.AddMember("maxLayersDb", layerPeaks, allocator);
    description.AddMember("mixerInputs", mixerInputs, allocator);
    description.AddMember("pregains", pregains, allocator);

    // Edited ranges are matched to the ordered groups by position, which works only when the
    // counts agree. With 3 stored ranges and 4 groups, every group gets its measured range.
    const bool keepEditedRanges = alternativeSampleDbRanges.size() == drumSound.groups.size();
    rapidjson::Value alternativeSamples(rapidjson::kArrayType);
    for (std::size_t i = 0; i < drumSound.groups.size(); ++i)
    {
        const auto& group = *drumSound.groups[i];
        const auto range = keepEditedRanges ? alternativeSampleDbRanges[i] : std::make_pair(group.minDb, group.maxDb);
        rapidjson::Value entries(rapidjson::kArrayType);
        for (const auto& hit : group.hits)
        {
            // Only hits placed in the layer files have ranges from this export.
            if (!hit->active)
                continue;
            rapidjson::Value layers(rapidjson::kArrayType);
            for (const auto& [start, end] : hit->layerRanges)
            {
                rapidjson::Value position(rapidjson::kArrayType);
                position.PushBack(start, allocator).PushBack(end, allocator);
                layers.PushBack(position, allocator);
            }
            entries.PushBack(layers, allocator);
        }
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("min", static_cast<double>(range.first), allocator);
        entry.AddMember("max", static_cast<double>(range.second), allocator);
        entry.AddMember("fatSamples", entries, allocator);
        alternativeSamples.PushBack(entry, allocator);
    }
    description.AddMember("alternativeSamples", alternativeSamples, allocator);

    rapidjson::Value sounds(rapidjson::kArrayType);
    sounds.PushBack(description, allocator);
    builder.setString("name", name);
    builder.setValue("sounds", sounds, soundsLayout);
    // Written in place like the layer files beside it.
    writeTextFileInPlace(outputFolder / (name + ".preset.json"), builder.toString());

    if (packArchive)
    {
        // The only report outside 0 to 1. Packing then sets progress directly, so onProgress is
        // not called again until the final 1.0.
        report(-1.0);
        // The contents come from the temporary folder but the name from the export folder:
        // exporting to "Snare" leaves "Snare.sound-zip" beside where that folder would be.
        packSoundArchive(outputFolder, soundArchivePath(exportFolder), progress, workRecords);
    }

    report(1.0);
    logLine(LogLevel::info, "processing was ok, took: {}ms", millisecondsSince(startTime));
    return static_cast<int>(active.size());
}
