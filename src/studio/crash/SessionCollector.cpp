/*
 * Keeps the on-disk trace of the running session: a folder under "Sessions" that exists while the
 * program runs and is removed at a normal end. beginSession creates the folder, takes its lock and
 * writes "session.json"; finishSession marks, deletes and releases in that order. A folder left
 * behind with a free lock is what prepareReports later takes for an unfinished session. The
 * critical section guards the members between threads, the file lock guards the folder between
 * processes.
 */
#include "studio/crash/SessionCollector.h"
#include "platform/FolderRemoval.h"
#include "platform/UserFolders.h"

#include <unistd.h>

#include "studio/crash/CrashFiles.h"
#include "studio/crash/SessionMetadata.h"

namespace kovani::studio::crash
{
juce::File defaultCrashReportRoot()
{
    return juce::File(juce::String(platform::userApplicationDataFolder().string()))
        .getChildFile("kovani/kovanistudio/crash-reports");
}

bool isSessionId(const juce::String& name)
{
    // The length test matters as well, since containsOnly also accepts shorter names and the empty
    // one.
    return name.length() == 32 && name.containsOnly("0123456789abcdef");
}

juce::File sessionLockFile(const juce::File& rootFolder, const juce::String& sessionId)
{
    jassert(isSessionId(sessionId));
    return rootFolder.getChildFile("Locks").getChildFile(sessionLockPrefix + sessionId);
}

SessionCollector::SessionCollector(juce::File root, juce::File executable)
    : rootFolder(std::move(root)), executableFile(std::move(executable))
{
}

SessionCollector::~SessionCollector() = default;

juce::File SessionCollector::getSessionFolder() const
{
    const juce::ScopedLock scope(lock);
    return sessionFolder;
}

juce::String SessionCollector::getStartError() const
{
    const juce::ScopedLock scope(lock);
    return startError;
}

void SessionCollector::releaseSessionLock(bool removeLockFile)
{
    // Expects the caller to hold the critical section; without a file lock there is nothing to do.
    if (sessionLock == nullptr)
        return;
    // Removing the lock file while still holding it is safe only once the session
    // folder is gone: nobody can then take the lock for a folder that still exists.
    if (removeLockFile)
        ::unlink(sessionLock->getPath().c_str());
    sessionLock.reset();
}

juce::File SessionCollector::beginSession(const juce::String& versionText)
{
    const juce::ScopedLock scope(lock);
    if (sessionFolder != juce::File())
        return sessionFolder;

    startError.clear();
    // The Uuid text is 32 lowercase hexadecimal digits without dashes, the form isSessionId
    // accepts.
    const auto sessionId = juce::Uuid().toString();
    sessionFolder = rootFolder.getChildFile("Sessions").getChildFile(sessionId);

    auto created = sessionFolder.createDirectory();
    if (created.wasOk())
        created = rootFolder.getChildFile("Reports").createDirectory();
    if (created.failed())
    {
        startError = "Crash collection could not create its session folder in " + rootFolder.getFullPathName() +
                     withReason(created) + " " + writableFolderAdvice(rootFolder);
        // An empty folder member means that no session is held, so each failure path resets it and
        // a later call can try again.
        sessionFolder = juce::File();
        return {};
    }

    const auto lockFile = sessionLockFile(rootFolder, sessionId);
    sessionLock = std::make_unique<platform::FileLock>(lockFile.getFullPathName().toStdString());
    // The "Locks" folder has to exist before the lock file can be created in it. The lock is taken
    // before "session.json" is written, so other processes never find complete metadata with a
    // free lock while this session runs.
    if (!lockFile.getParentDirectory().createDirectory() || !sessionLock->tryLock())
    {
        startError = "Crash collection could not lock its session folder.";
        sessionLock.reset();
        sessionFolder = juce::File();
        return {};
    }

    const auto metadata = makeSessionMetadata(sessionId, versionText, executableFile);
    if (!writeTextFile(sessionFolder.getChildFile("session.json"), metadata))
    {
        startError = "Crash collection could not save its session metadata. Check folder permissions and available "
                     "disk space.";
        platform::removeEntryOrLog(sessionFolder.getFullPathName().toStdString());
        // The lock file is removed only if the folder really went; otherwise it stays for whoever
        // handles the folder later.
        releaseSessionLock(!sessionFolder.exists());
        sessionFolder = juce::File();
        return {};
    }
    return sessionFolder;
}

void SessionCollector::finishSession()
{
    const juce::ScopedLock scope(lock);
    if (sessionFolder == juce::File())
        return;

    // The marker comes before the removal: if deleting stops halfway, a later run can still see
    // the normal end and finish the job. If the marker cannot be written, the folder is left in
    // place.
    const bool marked =
        sessionFolder.getChildFile("clean-shutdown").replaceWithText("closed normally\n", false, false, "\r\n");
    if (marked)
        platform::removeEntryOrLog(sessionFolder.getFullPathName().toStdString());
    releaseSessionLock(marked && !sessionFolder.exists());
    sessionFolder = juce::File();
}
} // namespace kovani::studio::crash
