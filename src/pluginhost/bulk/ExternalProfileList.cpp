/*
 * Maintains a JSON list of the capture profiles that live outside the user preset directory.
 * Adding one first reads the profile to prove it valid, then takes the lock of this process and
 * the lock file, reads the list again and replaces it with the old paths plus the new one. Steps
 * inside report failure by exception, and rememberProfileInList turns that into text, so a list
 * that cannot be updated does not fail the caller's own work.
 */
#include "pluginhost/bulk/ExternalProfileList.h"

#include "common/Json.h"
#include "common/Text.h"
#include "platform/AtomicFile.h"
#include "platform/KeepAside.h"
#include "platform/FileLock.h"
#include "platform/FileRead.h"

#include <stdexcept>
#include <thread>

namespace kovani::pluginhost
{
namespace
{
namespace fs = std::filesystem;

fs::path listPathOf(const juce::File& file)
{
    return fs::path(file.getFullPathName().toStdString());
}

[[noreturn]] void failToRemember(const juce::String& message)
{
    throw std::runtime_error(message.toStdString());
}

// Two screens of this process meet here before they meet at the file lock.
juce::CriticalSection& profileListLock()
{
    // A local static is initialised once, even when two threads make the first call together.
    static juce::CriticalSection lock;
    return lock;
}

void lockAgainstOtherInstances(platform::FileLock& lock, std::chrono::milliseconds wait)
{
    // The steady clock is unaffected by changes to the system time. The lock is tried before the
    // deadline is looked at, so a wait of zero still makes one attempt.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.tryLock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            failToRemember(
                "Could not remember the capture profile: another Kovani Studio is updating the profile list");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether a list is at the path that the reader would count as empty although it
// may hold paths: unreadable, not JSON, or of another schema version.
bool isUnreadableList(const juce::File& listFile)
{
    // Looks at the link itself, so a link whose target is gone still counts as something at the
    // path. With nothing there, no old paths can be lost and the answer is false.
    std::error_code error;
    const auto status = fs::symlink_status(listPathOf(listFile), error);
    if (error || status.type() == fs::file_type::not_found)
        return false;
    const auto content = platform::readRegularFile(listPathOf(listFile), platform::maxDocumentBytes);
    if (content.problem != platform::FileReadProblem::none || !isValidUtf8(content.bytes))
        return true;
    rapidjson::Document document;
    if (parseJson(document, content.bytes, false).IsError() || !document.IsObject())
        return true;
    const auto* version = findJsonMember(document, "schemaVersion");
    const auto* paths = findJsonMember(document, "paths");
    // A version 1 list with an empty array is readable, so it is replaced without being kept
    // aside.
    return version == nullptr || !version->IsInt() || version->GetInt() != 1 || paths == nullptr || !paths->IsArray();
}

void keepListAside(const juce::File& listFile)
{
    // A failure here throws before the write, so the old list is never overwritten without a kept
    // copy.
    const auto kept = platform::keepAside(listPathOf(listFile), keptProfileListName);
    if (kept.error)
        failToRemember("Could not remember the capture profile: the unreadable profile list could not be kept aside: " +
                       juce::String(kept.error.message()));
}

std::string listText(const std::vector<juce::File>& remembered, const juce::File& added)
{
    // The whole list is written anew, old paths first and the new one last, for example
    // {"schemaVersion":1,"paths":["/a","/b"]}.
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value paths(rapidjson::kArrayType);
    for (const auto& file : remembered)
        paths.PushBack(jsonString(file.getFullPathName().toStdString(), allocator), allocator);
    paths.PushBack(jsonString(added.getFullPathName().toStdString(), allocator), allocator);
    document.AddMember("schemaVersion", 1, allocator);
    document.AddMember("paths", paths, allocator);
    return jsonToString(document) + "\n";
}

void writeList(const BulkCapturePresetStore& store, const juce::File& listFile, const std::string& text,
               bool keepOldAside)
{
    // Asked before the old list is moved, so that a refusal leaves it where it is.
    store.checkCanRememberProfile(listFile);
    if (keepOldAside)
        keepListAside(listFile);
    // Asked again right before the write, because the step above may have changed what is at the
    // path.
    store.checkCanRememberProfile(listFile);
    const auto result = platform::replaceFileContent(listPathOf(listFile), text);
    if (result.status == platform::ReplaceStatus::cannotOpen)
        failToRemember("Could not write the remembered capture profile list");
    if (result.status != platform::ReplaceStatus::done)
        failToRemember("Could not remember the capture profile: " + juce::String(result.error.message()));
}

juce::String remember(const BulkCapturePresetStore& store, const juce::File& profile, std::chrono::milliseconds wait)
{
    // The configuration is dropped; the call is made for its exception, which keeps an invalid
    // profile out of the list.
    BulkCapturePresetStore::readPreset(profile);
    const auto canonical = weaklyCanonicalPath(profile);
    // Canonical paths are compared, so a link or a ".." in the path does not hide that the profile
    // is in the user directory.
    if (canonical.parent_path() == weaklyCanonicalPath(store.userDirectory) || store.isInFactoryDirectory(profile))
        return {};

    // The lock file lies in this directory, so it must exist before the lock is tried.
    if (const auto created = store.userDirectory.createDirectory(); created.failed())
        failToRemember("Could not remember the capture profile: " + created.getErrorMessage());
    // Both locks are held until the function returns, and are taken in this order: process first,
    // then file. The wait limits only the second.
    const juce::ScopedLock inProcess(profileListLock());
    platform::FileLock otherInstances(listPathOf(store.userDirectory.getChildFile(profileListLockName)));
    lockAgainstOtherInstances(otherInstances, wait);

    // Read under the locks; a list read earlier could miss a path that another instance adds, and
    // the write would then drop it.
    const auto remembered = store.rememberedProfiles();
    for (const auto& file : remembered)
        if (weaklyCanonicalPath(file) == canonical)
            return {};
    const auto listFile = store.userDirectory.getChildFile(profileListName);
    // The file is examined only when no profile was read, since a list that yielded paths is
    // plainly readable.
    writeList(store, listFile, listText(remembered, profile), remembered.empty() && isUnreadableList(listFile));
    return {};
}
} // namespace

bool isExternalProfile(const BulkCapturePresetStore& store, const juce::File& profile)
{
    try
    {
        return !store.isUserPreset(profile) && !store.isInFactoryDirectory(profile);
    }
    catch (const std::exception&)
    {
        // A path that cannot be examined is tried, and the failure reported, by the writer.
        return true;
    }
}

juce::String rememberProfileInList(const BulkCapturePresetStore& store, const juce::File& profile,
                                   std::chrono::milliseconds wait)
{
    try
    {
        return remember(store, profile, wait);
    }
    catch (const std::exception& error)
    {
        return " Could not remember this profile for the next session: " + juce::String(error.what());
    }
}
} // namespace kovani::pluginhost
