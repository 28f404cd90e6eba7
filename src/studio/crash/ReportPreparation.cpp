/*
 * Turns the folders of sessions that did not end normally into report ZIPs and lists the ZIPs
 * still to be offered. For each folder it takes the session's lock, drops the folder if it carries
 * the clean-shutdown marker, and otherwise collects native reports and builds the archive.
 * Progress is kept on disk in "recovery.json", so repeated calls, also from later runs, continue
 * where the last one stopped. The listing comes last and therefore includes ZIPs built in the same
 * call.
 */
#include "studio/crash/ReportPreparation.h"

#include <unistd.h>

#include "log/Log.h"
#include "platform/FileLock.h"
#include "platform/FolderRemoval.h"
#include "platform/process/NativeReportFolders.h"
#include "studio/crash/CrashFiles.h"
#include "studio/crash/NativeReportMatching.h"
#include "studio/crash/ReportArchive.h"

namespace kovani::studio::crash
{
namespace
{
juce::File reportZipFor(const juce::File& reportsFolder, const juce::String& sessionId)
{
    // The name must keep matching the pattern that prepareReports lists, and without its extension
    // it is also the name of the marker file.
    return reportsFolder.getChildFile("KovaniStudio-report-" + sessionId + ".zip");
}

SessionInfo readSessionInfo(const JsonObjectFile& session, const JsonObjectFile& recovery)
{
    SessionInfo info;
    info.processId = session.readInt64("processId");
    info.processStartMs = session.readInt64("processStartMs");
    info.sessionStartMs = session.readInt64("sessionStartMs");
    // The discovery time comes from "recovery.json", because "session.json" was written by the
    // earlier process before anyone could discover its folder.
    info.discoveredMs = recovery.readInt64("discoveredMs");
    info.executableName = session.readText("executableName");
    info.bundleIdentifier = session.readText("bundleIdentifier");
    return info;
}

juce::var withMember(const juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    // The clone keeps the change out of the caller's value, which shares its object. The value
    // must hold an object, as the pointer is used without a test.
    auto copy = object.clone();
    copy.getDynamicObject()->setProperty(name, value);
    return copy;
}

// One earlier session folder, whose lock the caller holds.
void prepareSession(const juce::File& folder, const SessionCollector& collector, std::int64_t nowMs,
                    const juce::Array<juce::File>& nativeReportFolders, PendingReports& result)
{
    const auto sessionId = folder.getFileName();
    const auto reportsFolder = collector.getRootFolder().getChildFile("Reports");

    const auto session = JsonObjectFile::read(folder.getChildFile("session.json"));
    // The metadata must name the folder it lies in; a folder with missing or foreign metadata is
    // passed over without an error.
    if (!session || session->readText("sessionId") != sessionId)
        return;

    const auto recoveryFile = folder.getChildFile("recovery.json");
    auto recovery = JsonObjectFile::read(recoveryFile);
    // No recovery file means the session is met for the first time. The time is saved at once, so
    // the wait for a native report runs from this moment across later calls instead of starting
    // again.
    if (!recovery)
    {
        auto* object = new juce::DynamicObject();
        const juce::var created(object);
        object->setProperty("discoveredMs", static_cast<juce::int64>(nowMs));
        if (!writeTextFile(recoveryFile, created))
        {
            result.error = "Could not save crash-report recovery information.";
            return;
        }
        recovery = JsonObjectFile(created);
    }

    const auto zip = reportZipFor(reportsFolder, sessionId);
    const bool zipSaved = zip.existsAsFile() && zip.getSize() > 0;
    // A ZIP that already holds a native report is final: its reports are not read
    // and copied again on every call.
    if (zipSaved && recovery->holdsTrue("hasNativeReport"))
        return;

    juce::Array<juce::File> reportFiles;
    const auto dump = folder.getChildFile("crash.dmp");
    // buildReportArchive refuses the whole ZIP for an empty or linked report, so such a dump is
    // left out here.
    if (dump.existsAsFile() && dump.getSize() > 0 && !dump.isSymbolicLink())
        reportFiles.add(dump);

    const auto info = readSessionInfo(*session, *recovery);
    juce::StringArray copied;
    // Each call also looks into the session's own "native-reports" folder, so the same path can
    // come back once per search folder; duplicates are dropped.
    for (const auto& searchFolder : nativeReportFolders)
        for (const auto& path : collectNativeReports(folder, info, searchFolder))
            copied.addIfNotAlreadyThere(path);
    for (const auto& path : copied)
        reportFiles.add(folder.getChildFile(path));

    // Found at 1000000, a session still waits at 1014999 (14999 ms) but not at 1015000. If the
    // clock was set back, the unsigned difference wraps to a huge number, so the wait ends instead
    // of growing.
    const auto sinceDiscovery = static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(info.discoveredMs);
    if (reportFiles.isEmpty() && sinceDiscovery < nativeReportWaitMs)
    {
        result.waiting = true;
        return;
    }

    // True when reports turn up for a session whose ZIP, if there is one, was built without them.
    // That ZIP is then rebuilt; a saved ZIP with nothing new is left alone.
    const bool newlyFound = !reportFiles.isEmpty() && !recovery->holdsTrue("hasNativeReport");
    if (zipSaved && !newlyFound)
        return;

    const auto problem = buildReportArchive(folder, session->value(), reportFiles, zip);
    if (problem.isNotEmpty())
    {
        result.error = problem;
        return;
    }

    // This is recorded after the ZIP is saved. In the opposite order, a failed build could leave
    // an older ZIP marked as final, and the reports would never be added. If recording fails, the
    // next call can build the ZIP again.
    if (!writeTextFile(recoveryFile, withMember(recovery->value(), "hasNativeReport", !reportFiles.isEmpty())))
        result.error = "The ZIP was saved, but its recovery status could not be saved.";
    // The user may already have been offered the ZIP without the report; removing the marker makes
    // the fuller one appear in the list again.
    if (newlyFound)
        presentedMarkerFile(collector, zip).deleteFile();
}
} // namespace

juce::File presentedMarkerFile(const SessionCollector& collector, const juce::File& reportZip)
{
    return collector.getRootFolder().getChildFile("Presented").getChildFile(reportZip.getFileNameWithoutExtension());
}

PendingReports prepareReports(SessionCollector& collector, std::int64_t nowMs,
                              const juce::Array<juce::File>& nativeReportFolders)
{
    // Held for the whole run. The collector's getters below take the same lock again, which works
    // because juce::CriticalSection is re-entrant.
    const juce::ScopedLock scope(collector.getLock());

    PendingReports result;
    result.error = collector.getStartError();

    const auto root = collector.getRootFolder();
    const auto reportsFolder = root.getChildFile("Reports");
    if (const auto created = reportsFolder.createDirectory(); created.failed())
    {
        result.error = "Could not create the crash reports folder " + reportsFolder.getFullPathName() +
                       withReason(created) + " " + writableFolderAdvice(root);
        return result;
    }

    const auto ownSession = collector.getSessionFolder();
    const auto sessionsFolder = root.getChildFile("Sessions");
    for (const auto& entry : juce::RangedDirectoryIterator(sessionsFolder, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        // The name test must come before sessionLockFile, which asserts a valid id. The running
        // session is skipped, as it is not finished.
        if (folder == ownSession || folder.isSymbolicLink() || !isSessionId(folder.getFileName()))
            continue;

        const auto lockFile = sessionLockFile(root, folder.getFileName());
        lockFile.getParentDirectory().createDirectory();
        platform::FileLock sessionLock(lockFile.getFullPathName().toStdString());
        // A lock that cannot be taken usually means another process still runs or handles this
        // session. Once taken, it is held to the end of this loop pass, so it covers the removal
        // or preparation below.
        if (!sessionLock.tryLock())
            continue;

        // finishSession writes this marker before deleting the folder, so a folder that still has
        // it ended normally and gets no ZIP.
        if (folder.getChildFile("clean-shutdown").existsAsFile())
        {
            // The lock file goes only when the folder did not stay, and while the lock is still
            // held; otherwise two processes could lock different files for one existing folder.
            const auto removal = platform::tryRemoveEntry(folder.getFullPathName().toStdString());
            if (removal.outcome != platform::EntryRemoval::Outcome::stayed)
            {
                logLine(LogLevel::info, "Removed {}: the session ended normally.",
                        loggedPath(folder.getFullPathName().toStdString()));
                ::unlink(sessionLock.getPath().c_str());
            }
            continue;
        }
        prepareSession(folder, collector, nowMs, nativeReportFolders, result);
    }

    for (const auto& entry :
         juce::RangedDirectoryIterator(reportsFolder, false, "KovaniStudio-report-*.zip", juce::File::findFiles))
    {
        const auto zip = entry.getFile();
        // ZIPs from earlier runs are listed as well, until their marker exists.
        if (!zip.isSymbolicLink() && zip.getSize() > 0 && !presentedMarkerFile(collector, zip).existsAsFile())
            result.reports.add(zip.getFullPathName());
    }
    return result;
}

PendingReports prepareReports(SessionCollector& collector, std::int64_t nowMs)
{
    juce::Array<juce::File> folders;
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString();
    for (const auto& folder : platform::nativeCrashReportFolders(home))
        folders.add(juce::File(folder.string()));
    return prepareReports(collector, nowMs, folders);
}
} // namespace kovani::studio::crash
