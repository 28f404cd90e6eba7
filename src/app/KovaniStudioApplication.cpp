/*
 * Builds the main window at start and destroys it at shutdown; the window is handed a callback
 * that quits the application.
 */
#include "app/KovaniStudioApplication.h"

namespace kovani::studio
{
void KovaniStudioApplication::initialise(const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>([this] { systemRequestedQuit(); });
    mainWindow->setVisible(true);
}

void KovaniStudioApplication::shutdown()
{
    mainWindow.reset();
}

void KovaniStudioApplication::systemRequestedQuit()
{
    quit();
}
} // namespace kovani::studio
