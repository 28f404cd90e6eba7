#pragma once

#include <filesystem>
#include <memory>

#include <juce_core/juce_core.h>

#include "platform/FileLock.h"

namespace kovani::studio::crash
{
inline const juce::String sessionLockPrefix = "kovani-studio-crash-session-";

// The crash-report root below the user application data folder.
juce::File defaultCrashReportRoot();

// True for the text form of a session id: 32 lowercase hexadecimal digits. Only such
// names become lock names, so a folder someone else put in "Sessions" never names a
// lock file.
bool isSessionId(const juce::String& name);

// The file whose flock guards a session across processes: "Locks" in the root, named
// by the lock name. Lock files are never replaced while in use, so every process
// locks the same inode; a lock file is removed only after its session folder is gone.
juce::File sessionLockFile(const juce::File& rootFolder, const juce::String& sessionId);

// The crash-collection session of this run (one per process).
class SessionCollector
{
public:
    // The executable is the one whose bytes "session.json" describes; tests and the
    // benchmark pass another file.
    explicit SessionCollector(
        juce::File root, juce::File executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile));
    ~SessionCollector();

    SessionCollector(const SessionCollector&) = delete;
    SessionCollector& operator=(const SessionCollector&) = delete;

    // Begins the session; the session folder, or an empty file with the reason in
    // getStartError(). A call while a session is held returns the same folder.
    juce::File beginSession(const juce::String& versionText);

    // Writes the clean-shutdown marker, deletes the session folder and releases the lock.
    void finishSession();

    const juce::File& getRootFolder() const { return rootFolder; }
    juce::File getSessionFolder() const;
    juce::String getStartError() const;

    // Held by every walk or change of the session folders, the report ZIPs and the markers.
    juce::CriticalSection& getLock() const { return lock; }

private:
    void releaseSessionLock(bool removeLockFile);

    const juce::File rootFolder;
    juce::File sessionFolder;
    juce::String startError;
    std::unique_ptr<platform::FileLock> sessionLock;
    mutable juce::CriticalSection lock;
    const juce::File executableFile;
};
} // namespace kovani::studio::crash
