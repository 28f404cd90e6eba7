/*
 * Starts and ends the process-wide crash collection. Start-up asks for the version text, replaces
 * the collector, begins a session and picks up any capture problem noted in the session's folder;
 * shutdown finishes the session and drops the collector. Neither function lets an exception out: a
 * failure ends in the status text or on the standard error stream.
 */
#include "studio/crash/CrashCollection.h"

#include <exception>
#include <iostream>

namespace kovani::studio::crash
{
std::unique_ptr<SessionCollector> activeCollector;
juce::String captureStatusText;

void writeErrorLine(const juce::String& line)
{
    std::cerr << line.toStdString() << '\n';
    std::cerr.flush();
}

void startCrashCollection(const std::function<juce::String()>& versionText, const juce::File& rootFolder)
{
    try
    {
        const auto version = versionText();
        captureStatusText.clear();
        try
        {
            // Emptied first, so the old collector is gone before the new one is built; the
            // assignment alone would let both exist for a moment.
            activeCollector.reset();
            activeCollector = std::make_unique<SessionCollector>(rootFolder);
            const auto folder = activeCollector->beginSession(version);
            const auto statusFile = folder.getChildFile("windows-dump-error.txt");
            if (folder != juce::File() && statusFile.existsAsFile())
                captureStatusText = statusFile.loadFileAsString();
        }
        catch (...)
        {
            // A collector built before the failure stays in activeCollector, so this text can
            // stand beside a collector that is set.
            captureStatusText = "Crash collection could not be initialized.";
        }
    }
    catch (const std::exception& error)
    {
        writeErrorLine(juce::String("Could not initialise crash reporting: ") + error.what());
    }
    catch (...)
    {
        writeErrorLine("Could not initialise crash reporting.");
    }
}

void finishCrashCollection()
{
    if (activeCollector != nullptr)
    {
        try
        {
            activeCollector->finishSession();
        }
        catch (const std::exception& error)
        {
            // The collector stays, and with it the session lock, until the process exits.
            writeErrorLine(juce::String("Could not finish crash reporting: ") + error.what());
            return;
        }
        catch (...)
        {
            writeErrorLine("Could not finish crash reporting.");
            return;
        }
    }
    activeCollector.reset();
    captureStatusText.clear();
}
} // namespace kovani::studio::crash
