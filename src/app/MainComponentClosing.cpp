// Closing the window: the questions about unsaved work, then the wait for a
// capture screen's plug-in that is stuck in its audio block. Its teardown would
// hold the message thread until the plug-in returns, so the close waits with the
// window working, and the user may choose to end at once.
#include <algorithm>
#include <utility>

#include "app/MainComponent.h"
#include "log/Log.h"
#include "pluginhost/screens/LiveAudioStatus.h"

void MainComponent::confirmClose(std::function<void()> onConfirmed, std::function<void()> onCancelled,
                                 std::function<void()> onEndNow)
{
    promptToLeaveCurrentProject(
        [this, onConfirmed = std::move(onConfirmed), onEndNow = std::move(onEndNow)]
        {
            auto close = [this, onConfirmed]
            {
                leaveDocumentsForClosing();
                if (onConfirmed)
                    onConfirmed();
            };
            // The first try waits for an ordinary audio block to end, so that a close leaves at once.
            if (capturePluginsReleased(std::chrono::milliseconds(20)))
            {
                close();
                return;
            }
            closeWhenPluginsReturn = std::move(close);
            endNowChosen = onEndNow;
            endNowOffered = false;
            if (pluginCaptureView != nullptr)
                pluginCaptureView->holdForQuit();
            if (bulkPluginCaptureView != nullptr)
                bulkPluginCaptureView->holdForQuit();
        },
        std::move(onCancelled), IdleFor::closing);
}

void MainComponent::leaveDocumentsForClosing()
{
    emptySoundWorkspace();
    cancelKitPreviewSound();
    currentKitPath.clear();
    discardCurrentDraft();
    draftLock.reset();
    kitLock.reset();
}

bool MainComponent::capturePluginsReleased(std::chrono::milliseconds patience)
{
    // A cancelled operation still drives its plug-in until the plug-in returns.
    bool released = true;
    if (pluginCaptureView != nullptr)
        released = pluginCaptureView->getSession().releaseLiveAudio(patience) && !pluginCaptureView->runsOperation() &&
                   released;
    if (bulkPluginCaptureView != nullptr)
        released = bulkPluginCaptureView->session.releaseLiveAudio(patience) &&
                   !bulkPluginCaptureView->runsOperation() && released;
    return released;
}

double MainComponent::longestCapturePluginBlockSeconds()
{
    double seconds = 0.0;
    if (pluginCaptureView != nullptr)
        seconds = std::max(seconds, pluginCaptureView->getSession().secondsInPluginBlock());
    if (bulkPluginCaptureView != nullptr)
        seconds = std::max(seconds, bulkPluginCaptureView->session.secondsInPluginBlock());
    return seconds;
}

void MainComponent::followCloseWait()
{
    if (closeWhenPluginsReturn == nullptr)
        return;
    try
    {
        if (!capturePluginsReleased(std::chrono::milliseconds(0)))
        {
            // A block that ends within moments is no reason to ask.
            if (!endNowOffered &&
                longestCapturePluginBlockSeconds() >= kovani::pluginhost::HostedPluginSession::notAnsweringSeconds)
                offerToEndNow();
            return;
        }
        endNowBox.close();
        endNowChosen = nullptr;
        std::exchange(closeWhenPluginsReturn, {})();
    }
    catch (const std::exception& e)
    {
        showMessageBox("Cannot close Studio", e.what(), juce::MessageBoxIconType::WarningIcon);
    }
}

void MainComponent::offerToEndNow()
{
    if (closeWhenPluginsReturn == nullptr || endNowChosen == nullptr)
        return;
    endNowOffered = true;
    namespace liveaudio = kovani::pluginhost::liveaudio;
    // No time: the box stays as it opened while the screens' status counts on.
    const auto text = "The plug-in has not returned from its audio block. " +
                      liveaudio::onceItReturns({.quitting = true}, {}) +
                      " Quit Now ends Studio at once, without waiting for it.";
    juce::Component::SafePointer<MainComponent> self(this);
    endNowBox = kovani::compat::showScopedAsync(
        kovani::compat::makeOptionsOkCancel(juce::MessageBoxIconType::WarningIcon, "The plug-in is not answering", text,
                                            "Quit Now", "Wait", this),
        [self](int result)
        {
            if (self != nullptr && result == 1)
                self->endNowLeavingStuckPlugins();
        });
}

void MainComponent::endNowLeavingStuckPlugins()
{
    if (closeWhenPluginsReturn == nullptr || endNowChosen == nullptr)
        return;
    closeWhenPluginsReturn = nullptr;
    auto endNow = std::exchange(endNowChosen, {});
    // Left undestroyed on purpose: the process ends next, and their plug-ins with it.
    for (juce::Component* screen : {static_cast<juce::Component*>(pluginCaptureView.release()),
                                    static_cast<juce::Component*>(bulkPluginCaptureView.release())})
        if (screen != nullptr)
        {
            screen->setVisible(false);
            removeChildComponent(screen);
        }
    try
    {
        leaveDocumentsForClosing();
    }
    catch (const std::exception& e)
    {
        logShownError("Cannot close Studio", e.what());
    }
    jobRunner.cancelAndJoinAll();
    if (endNow)
        endNow();
}
