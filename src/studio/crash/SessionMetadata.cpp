/*
 * Gathers the facts that "session.json" stores about a run, so that a later run can match native
 * crash reports to it and name the exact build. makeSessionMetadata combines the given executable
 * file with values the platform code reports for the current process. The property names are a
 * contract with readSessionInfo, which reads several of them back.
 */
#include "studio/crash/SessionMetadata.h"

#include <chrono>

#include "platform/process/ProcessInfo.h"
#include "studio/crash/Sha256.h"

namespace kovani::studio::crash
{
std::int64_t currentTimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

juce::var makeExecutableIdentity(const platform::ExecutableIdentity& identity)
{
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the new object, so the raw pointer stays valid while the
    // var lives.
    const juce::var result(object);
    // A value the platform does not supply leaves its property out instead of storing an empty
    // text.
    if (identity.uuid)
        object->setProperty("uuid", juce::String(*identity.uuid));
    if (identity.architecture)
        object->setProperty("architecture", juce::String(*identity.architecture));
    if (identity.bundleIdentifier)
        object->setProperty("bundleIdentifier", juce::String::fromUTF8(identity.bundleIdentifier->c_str()));
    return result;
}

juce::String hashExecutable(const juce::File& executable)
{
    const auto digest = sha256OfFile(executable.getFullPathName().toStdString());
    // A file that cannot be hashed does not stop the session; a default digest is written, so the
    // property is still text of the usual length.
    return toLowerHex(digest ? *digest : Sha256::Digest{});
}

juce::var makeSessionMetadata(const juce::String& sessionId, const juce::String& versionText,
                              const juce::File& executable)
{
    auto* object = new juce::DynamicObject();
    const juce::var result(object);
    object->setProperty("schemaVersion", 1);
    object->setProperty("sessionId", sessionId);
    object->setProperty("applicationVersion", versionText);
    object->setProperty("sessionStartMs", static_cast<juce::int64>(currentTimeMs()));
    object->setProperty("startedUtc", juce::Time::getCurrentTime().toISO8601(true));
    object->setProperty("operatingSystem", juce::SystemStats::getOperatingSystemName());
    object->setProperty("executableName", executable.getFileName());
    object->setProperty("executableSha256", hashExecutable(executable));
    // The size of a pointer in bits, for example 8 * 8 = 64.
    object->setProperty("pointerBits", static_cast<int>(sizeof(void*) * 8));
    object->setProperty("processId", static_cast<juce::int64>(platform::currentProcessId()));

    const auto identity = platform::currentExecutableIdentity();
    object->setProperty("executableIdentity", makeExecutableIdentity(identity));
    // Repeated outside "executableIdentity" because readSessionInfo looks for it at the top level.
    // Here a missing identifier is stored as an empty value.
    object->setProperty("bundleIdentifier", identity.bundleIdentifier
                                                ? juce::var(juce::String::fromUTF8(identity.bundleIdentifier->c_str()))
                                                : juce::var());
    object->setProperty("processStartMs", static_cast<juce::int64>(platform::currentProcessStartMs()));
    return result;
}
} // namespace kovani::studio::crash
