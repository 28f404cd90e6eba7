/*
 * Declares the JUCE application object, which solely owns the main window: the pointer is null
 * before initialise and after shutdown, and several instances of the program may run side by side.
 */
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/MainWindow.h"

namespace kovani::studio
{
class KovaniStudioApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Kovani Studio"; }
    const juce::String getApplicationVersion() override { return KOVANI_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<MainWindow> mainWindow;
};
} // namespace kovani::studio
