/*
 * Builds an isolated crash-report root on disk and runs report preparation against it. Tests write
 * session folders and recovery data as plain files, call prepare with a clock value of their
 * choice, then inspect the files and the returned result. The one collector is shared by all calls
 * on a fixture, and it works on the same root that the path helpers point into.
 */
#pragma once

#include <gtest/gtest.h>

#include "CrashTestSupport.h"
#include "studio/crash/CrashFiles.h"
#include "studio/crash/ReportPreparation.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// A crash-report root with a collector of its own and a stand-in for the system's
// crash-report folder.
struct PreparationFixture
{
    // The process starts 500 ms before the session, so the two recorded times are distinct and in
    // their natural order.
    static constexpr std::int64_t sessionStartMs = 1709644029000;
    static constexpr std::int64_t processStartMs = 1709644028500;

    // Members are initialised in declaration order: root and nativeFolder are derived from temp,
    // and collector from root, so this order must stay.
    TempFolder temp;
    juce::File root = toFile(temp / "root");
    juce::File nativeFolder = toFile(temp / "DiagnosticReports");
    kovani::studio::crash::SessionCollector collector{root};

    PreparationFixture() { nativeFolder.createDirectory(); }

    juce::File sessions() const { return root.getChildFile("Sessions"); }
    juce::File reports() const { return root.getChildFile("Reports"); }
    juce::File zipOf(const juce::String& id) const
    {
        return reports().getChildFile("KovaniStudio-report-" + id + ".zip");
    }

    // An earlier session folder with its "session.json".
    juce::File addSession(const juce::String& id, const juce::String& recordedId = {}) const
    {
        // The folder name is always id; a non-empty recordedId makes session.json disagree with
        // it.
        const auto folder = sessions().getChildFile(id);
        folder.createDirectory();
        const auto metadata = jsonObject({{"schemaVersion", 1},
                                          {"sessionId", recordedId.isEmpty() ? id : recordedId},
                                          {"applicationVersion", "2.2.3"},
                                          {"sessionStartMs", juce::int64(sessionStartMs)},
                                          {"executableName", "KovaniStudio"},
                                          {"processId", juce::int64(4242)},
                                          {"executableIdentity", jsonObject({})},
                                          {"bundleIdentifier", "com.kovani.studio"},
                                          {"processStartMs", juce::int64(processStartMs)}});
        EXPECT_TRUE(kovani::studio::crash::writeTextFile(folder.getChildFile("session.json"), metadata));
        return folder;
    }

    void setRecovery(const juce::File& folder, const juce::var& recovery) const
    {
        EXPECT_TRUE(kovani::studio::crash::writeTextFile(folder.getChildFile("recovery.json"), recovery));
    }

    std::optional<kovani::studio::crash::JsonObjectFile> recovery(const juce::File& folder) const
    {
        return kovani::studio::crash::JsonObjectFile::read(folder.getChildFile("recovery.json"));
    }

    kovani::studio::crash::PendingReports prepare(std::int64_t nowMs)
    {
        return kovani::studio::crash::prepareReports(collector, nowMs, {nativeFolder});
    }
};
} // namespace kovani::test
