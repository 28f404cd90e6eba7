#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/CancellationToken.h"
#include "platform/WorkEntries.h"
#include "studio/transfer/KitInstrumentExport.h"
#include "studio/transfer/KitNetworkTransfer.h"

namespace kovani::studio
{
// Everything one kit export takes with it onto its job thread.
struct KitExportRequest
{
    std::vector<std::filesystem::path> soundFiles;
    std::filesystem::path kitPicture;  // empty: the kit has none
    std::filesystem::path archiveFile; // the ".kit-zip" target; empty for a send
    std::string exportName;            // names the kit folder and the kit on the device
    std::string kitName;               // "name" of "all.preset.json"
    bool overwriteArchive = false;
    std::vector<KitInstrumentExport> instruments;
    std::shared_ptr<KitNetworkTransfer> transfer; // present: a send; empty: an archive export
    std::string mixText;                          // "clean.mix.json" as it goes into "default.mix.json"
    std::filesystem::path exportRoot;             // made and removed by the job
    std::filesystem::path workRecords;            // where the archive's temporary is recorded; empty: nowhere
};

// What the job hands back to the message thread.
struct KitExportOutcome
{
    std::string summary;
    std::shared_ptr<KitNetworkTransfer> transfer;
    std::filesystem::path archiveFile;
    bool selection = false;  // a send of selected instruments
    bool deviceNote = false; // the device returned a reload warning
    bool cancelled = false;
    bool succeeded = false;
};

// The archive a chosen file name stands for: ".kit-zip" in place of the text
// after the last dot, or added when the name has no dot.
std::filesystem::path kitArchiveForChosenFile(const std::filesystem::path& chosen);

// The part of the progress scale the sound exports take; the upload or the
// archive takes the rest.
double kitExportSoundShare(bool send);

// A fresh temporary root for one export: "quibbleton-kit-export-" and 32 hex digits
// in the system temporary folder. Nothing is created, nor checked: the job says why
// when it cannot make the root.
std::filesystem::path newKitExportRoot();
bool isKitExportRootName(std::string_view name);
inline constexpr platform::WorkEntryNames kitExportRootNames{
    isKitExportRootName, "the temporary folder of an export that ended before it finished"};

// Exports every sound into the kit folder, writes the kit-level files, then packs
// the folder into the archive or sends it to the device, and removes the export
// root it made whatever happens. Progress goes to the atomic; onStatus receives the
// texts the progress strip shows at each stage. Never throws.
KitExportOutcome runKitExportJob(const KitExportRequest& request, const CancellationToken& token,
                                 std::atomic<double>& progress,
                                 const std::function<void(const std::string&)>& onStatus);

// The summary line of a kit export: counts, the device line of a send, the
// problems and the device's note.
std::string kitExportSummary(int exportedSounds, std::size_t soundCount, int samplesProduced, bool send, bool selection,
                             bool completed, bool cancelled, const std::vector<std::string>& problems,
                             const std::string& reloadWarning);
} // namespace kovani::studio
