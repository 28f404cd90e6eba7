/*
 * Runs one kit export from start to end: it renders the sounds into a private temporary folder,
 * adds the kit-level files, then sends the folder to the device or packs it with writeKitArchive.
 * Whether the request holds a transfer decides between the two. Failures and cancellation travel
 * as exceptions and end up as problem lines, so the steps after the catch, removing the folder and
 * building the outcome, follow success and failure alike. The stages share one progress scale, on
 * which the sounds take a first part and the delivery the rest.
 */
#include "studio/transfer/KitExportJob.h"

#include <stdexcept>

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include "platform/UserFolders.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"
#include "studio/transfer/KitArchive.h"
#include "studio/transfer/KitLayout.h"

namespace kovani::studio
{
namespace
{
// newKitExportRoot builds names from this prefix and isKitExportRootName recognises them by it.
// The prefix and the digit count of 32 must stay the same in both, or folders left by a killed
// export would no longer be recognised.
constexpr std::string_view kitExportRootPrefix = "quibbleton-kit-export-";

constexpr const char* cancelledMessage = "Kit export was cancelled";

// Turns a cancellation into an exception, which is how the progress callbacks below can stop work
// that is already under way.
void throwIfSet(const CancellationToken& token)
{
    if (token.isCancelled())
        throw std::runtime_error(cancelledMessage);
}

// Makes the export root, which must be new: a name another made first in the shared
// temporary folder is theirs, and the export does not start.
void makeExportRoot(const std::filesystem::path& root, kovani::platform::WorkEntryLock& lock)
{
    try
    {
        // Only this user may reach in.
        kovani::platform::createLockedFolder(root, lock, std::filesystem::perms::owner_all);
    }
    catch (const std::filesystem::filesystem_error& failure)
    {
        if (failure.code() == std::errc::file_exists)
            throw std::runtime_error(fmt::format("The export could not start: its temporary folder {} was already "
                                                 "there, made by someone else. Export again to use another name.",
                                                 root.string()));
        throw std::runtime_error("The export could not start. " +
                                 kovani::platform::temporaryFolderProblem(root.parent_path(), failure.code()));
    }
}

// Each line gets its line break in front, the first one included: "a" and "b" give "\na\nb".
// kitExportSummary adds one more break to set the problems off with a blank line.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "\n" + line;
    return text;
}

// The sound phase: each sound is loaded, rendered into the kit folder and
// released before the next; a failing sound becomes a problem line.
struct SoundPhase
{
    // The same object goes to exportKitSound for each sound and then to writeKitLayoutFiles, so
    // the kit-level files are written with the names the sounds were exported under.
    ExportedSoundNames names;
    std::vector<ExportedKitSound> sounds;
    int exported = 0;
    int samples = 0;
};

void exportSounds(const KitExportRequest& request, const std::filesystem::path& exportFolder, double share,
                  const CancellationToken& token, std::atomic<double>& progress,
                  const std::function<void(const std::string&)>& onStatus, SoundPhase& phase,
                  std::vector<std::string>& problems)
{
    const auto count = request.soundFiles.size();
    // Positions count in sounds. With a share of 0.6 and 4 sounds, the second sound starts at 1 *
    // 0.6 / 4 = 0.15 and ends at 0.3, where the third begins. An empty list never reaches the
    // division, as the loop does not run.
    const auto scale = [share, count](double position) { return position * share / static_cast<double>(count); };
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& soundFile = request.soundFiles[i];
        // This check is outside the try block, so a cancellation here leaves the loop. One thrown
        // from the callbacks below is caught as a problem of that sound, and the check stops the
        // run at the next sound.
        throwIfSet(token);
        const auto stem = soundFile.stem().string();
        progress.store(scale(static_cast<double>(i)));
        if (onStatus)
            onStatus(fmt::format("exporting sound {}/{}: {} ... ", i + 1, count, stem));
        try
        {
            // exportKitSound wants a plain double, while the strip reads the atomic. The two
            // callbacks feed the atomic instead: the first covers a quarter of the sound's span,
            // the second the other three quarters.
            double local = 0.0;
            const auto position = static_cast<double>(i);
            const auto result = exportKitSound(
                soundFile, exportFolder, phase.names, local, [token] { return token.isCancelled(); },
                [&](double f)
                {
                    throwIfSet(token);
                    progress.store(scale(position + 0.25 * f));
                },
                [&](double f)
                {
                    throwIfSet(token);
                    progress.store(scale(position + 0.25 + 0.75 * f));
                });
            // Both tests are needed: the sound is dereferenced below, and a result without samples
            // must count as a problem so that the kit is not delivered.
            if (result.samplesProduced <= 0 || !result.sound)
            {
                problems.push_back(fmt::format("{}: no active samples were exported", soundFile.filename().string()));
                continue;
            }
            ++phase.exported;
            phase.samples += result.samplesProduced;
            phase.sounds.push_back(*result.sound);
        }
        catch (const std::exception& error)
        {
            // One bad sound does not end the loop, so the user gets the problems of all the sounds
            // in one run.
            problems.push_back(fmt::format("{}: {}", soundFile.filename().string(), error.what()));
        }
    }
}
} // namespace

std::filesystem::path kitArchiveForChosenFile(const std::filesystem::path& chosen)
{
    // "Rock.v2" becomes "Rock.kit-zip": whatever counts as the extension is lost, even when it was
    // meant as part of the name.
    auto archive = chosen;
    return archive.replace_extension(".kit-zip");
}

double kitExportSoundShare(bool send)
{
    return send ? 0.6 : 0.9;
}

std::filesystem::path newKitExportRoot()
{
    return kovani::platform::systemTemporaryFolder() / kovani::platform::randomHexName(kitExportRootPrefix, 32);
}

bool isKitExportRootName(std::string_view name)
{
    return kovani::platform::isPrefixAndHexName(name, kitExportRootPrefix, 32);
}

std::string kitExportSummary(int exportedSounds, std::size_t soundCount, int samplesProduced, bool send, bool selection,
                             bool completed, bool cancelled, const std::vector<std::string>& problems,
                             const std::string& reloadWarning)
{
    auto problemText = joinLines(problems);
    if (!problemText.empty())
        problemText = "\n" + problemText;
    std::string deviceLine;
    std::string deviceNote;
    if (send)
    {
        // completed is tested before cancelled, so a cancellation that comes after the kit was
        // delivered does not claim that kovani was left unchanged.
        if (completed)
            deviceLine = selection ? "\nSelected instruments updated in the kovani kit."
                                   : "\nKit received by kovani. It is available in the Kits page.";
        else if (cancelled)
            // A cancelled transfer is never completed, so kovani installs nothing of it.
            deviceLine = selection ? "\nThe transfer was cancelled: the instruments on kovani were not changed."
                                   : "\nThe transfer was cancelled: kovani did not install the kit.";
        else
            deviceLine = selection ? "\nInstrument update could not be confirmed."
                                   : "\nKit installation could not be confirmed.";
        if (!reloadWarning.empty())
            deviceNote = "\n\n" + reloadWarning;
    }
    return fmt::format("{} of {} sounds exported. {} samples were produced.{}{}{}", exportedSounds, soundCount,
                       samplesProduced, deviceLine, problemText, deviceNote);
}

KitExportOutcome runKitExportJob(const KitExportRequest& request, const CancellationToken& token,
                                 std::atomic<double>& progress, const std::function<void(const std::string&)>& onStatus)
{
    const bool send = request.transfer != nullptr;
    const bool selection = send && request.transfer->selectionMode;
    const double share = kitExportSoundShare(send);
    // exportName must name a folder inside the root. A name such as ".." would put the kit files
    // outside the folder that is removed at the end.
    const auto exportFolder = request.exportRoot / request.exportName;

    SoundPhase phase;
    std::vector<std::string> problems;
    bool completed = false;
    // Held while the job works: start-up tells a killed export's root by its free lock.
    kovani::platform::WorkEntryLock rootLock;
    // Stays false when makeExportRoot throws, so a folder that someone else made under this name
    // is not removed below.
    bool madeRoot = false;
    try
    {
        makeExportRoot(request.exportRoot, rootLock);
        madeRoot = true;
        std::filesystem::create_directories(exportFolder);
        exportSounds(request, exportFolder, share, token, progress, onStatus, phase, problems);
        // A kit that lacks a sound is neither packed nor sent. With 3 of 4 sounds exported,
        // completed stays false and the summary names the one that failed.
        if (problems.empty() && static_cast<std::size_t>(phase.exported) == request.soundFiles.size())
        {
            progress.store(share);
            if (onStatus)
                onStatus(!send       ? "compressing kit ... "
                         : selection ? "sending selection to kovani ... "
                                     : "sending kit to kovani ... ");
            writeKitLayoutFiles(exportFolder, request.kitName, request.kitPicture, phase.sounds, phase.names,
                                request.instruments, request.mixText);
            if (send)
            {
                request.transfer->sendKit(
                    exportFolder, request.exportName,
                    [&](std::uint64_t sent, std::uint64_t total)
                    {
                        // A total of 0 would divide by zero. Otherwise the upload fills what the
                        // sounds left: half sent gives 0.6 + 0.4 * 0.5 = 0.8.
                        const double fraction =
                            total == 0 ? 0.0 : static_cast<double>(sent) / static_cast<double>(total);
                        progress.store(share + (1.0 - share) * fraction);
                    },
                    [token] { return token.isCancelled(); });
            }
            else
            {
                double local = 0.0;
                writeKitArchive(
                    juce::File(juce::String(exportFolder.string())),
                    juce::File(juce::String(request.archiveFile.string())), request.overwriteArchive, local,
                    [&](double f)
                    {
                        // writeKitArchive reports 1.0 only after the archive has its final name.
                        // Throwing at that point would report a finished export as failed, so a
                        // cancellation is ignored from there on.
                        if (f < 1.0)
                            throwIfSet(token);
                        progress.store(share + (1.0 - share) * f);
                    },
                    request.workRecords);
            }
            progress.store(1.0);
            completed = true;
        }
    }
    catch (const std::exception& error)
    {
        problems.push_back(fmt::format("{}: {}", send ? "kit transfer" : "kit archive", error.what()));
    }

    // Only a root this run made goes, through the checked removal: links inside are
    // removed, never followed. Its lock is let go first, as the removal takes it anew.
    if (madeRoot)
    {
        rootLock.release();
        kovani::platform::removeStaleWorkEntry(
            request.exportRoot, kovani::platform::WorkEntryKind::folder,
            [](const kovani::platform::OpenStaleEntry&) { return kovani::platform::StaleEntryVerdict::remove; },
            "the temporary folder of an export that has ended");
    }

    KitExportOutcome outcome;
    const std::string warning = send ? request.transfer->reloadWarning : std::string();
    // The token may be set after the work was done, so it counts as a cancellation only when the
    // job did not complete.
    outcome.cancelled = !completed && token.isCancelled();
    outcome.summary = kitExportSummary(phase.exported, request.soundFiles.size(), phase.samples, send, selection,
                                       completed, outcome.cancelled, problems, warning);
    outcome.transfer = request.transfer;
    outcome.archiveFile = request.archiveFile;
    outcome.selection = selection;
    outcome.deviceNote = !warning.empty();
    outcome.succeeded = completed && problems.empty();
    return outcome;
}
} // namespace kovani::studio
