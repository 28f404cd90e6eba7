#include "app/GuiAppApplication.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/ExitReason.h"
#include "app/Settings.h"
#include "app/StartupWarnings.h"
#include "log/Log.h"
#include "platform/gui/FrameExtents.h"
#include "platform/gui/QueuedX11Events.h"
#include "platform/gui/X11Display.h"
#include "studio/crash/CrashCollection.h"
#include "studio/crash/CrashReportNotifier.h"

namespace
{
// Shown once the main window is up: a box opened before the window would end up
// behind it while blocking its input, and the app would look frozen.
void showStartupWarnings(const std::vector<StartupWarning>& warnings, juce::Component& mainComponent)
{
    for (const auto& warning : warnings)
    {
        logShownError(warning.title, warning.text);
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               juce::String::fromUTF8(warning.title.c_str()),
                                               juce::String::fromUTF8(warning.text.c_str()), {}, &mainComponent);
    }
}

// Quit Now, chosen while a plug-in is stuck in its audio block: what an ordinary
// shutdown would wait for (the plug-in's teardown, the audio device's thread) is
// left to the end of the process. The user chose this end, so the crash session
// still closes as a normal one.
[[noreturn]] void endStudioNow()
{
    spdlog::warn("Quit Now: Studio ends without waiting for the plug-in that is not answering.");
    if (auto* application = dynamic_cast<GuiAppApplication*>(juce::JUCEApplication::getInstance()))
        application->crashReportNotifier.reset();
    kovani::studio::crash::finishCrashCollection();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    std::_Exit(0);
}

void setConsoleLogLevel()
{
    const std::pair<const char*, spdlog::level::level_enum> levels[] = {
        {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},
    };
    const std::string name = "debug";
    // Named copies, not a structured binding: the lambda below captures the level.
    for (const auto& entry : levels)
        if (const auto level = entry.second; name == entry.first)
        {
            spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(level); });
            spdlog::set_level(level);
        }
    spdlog::set_pattern("[%l] %v");
    spdlog::info("logs level is set to: {}", name);
}
} // namespace

GuiAppApplication::MainWindow::MainWindow(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colour(0xff2b2e35), juce::DocumentWindow::allButtons, false)
{
    // Placed on the desktop only once it is built: switching a window on the desktop to
    // the native title bar or making it resizable makes a new native window and shows it
    // at once, a small black square in the corner until the real one replaces it.
    setUsingNativeTitleBar(true);
    mainComponent = std::make_shared<MainComponent>();
    mainComponent->init();
    mainComponent->onScreenMinimumChanged = [this] { applyScreenMinimum(); };
    setContentNonOwned(mainComponent.get(), true);
    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, 1 << 15, 1 << 15);
    centreWithSize(std::max(getWidth() * 4 / 5, minimumWidth),
                   std::max(static_cast<int>(getHeight() * 2.1 / 3), minimumHeight));
    addToDesktop();
    // The window manager keeps the limits only when the peer hears of them again.
    if (auto* peer = getPeer())
        peer->setConstrainer(getConstrainer());
    applyLimits();
    setVisible(true);
}

GuiAppApplication::MainWindow::~MainWindow()
{
    // The main component's teardown runs while the window still exists.
    mainComponent->onScreenMinimumChanged = nullptr;
    clearContentComponent();
    mainComponent.reset();
}

void GuiAppApplication::MainWindow::moved()
{
    juce::DocumentWindow::moved();
    stateFrameExtents();
    applyLimitsLater();
}

void GuiAppApplication::MainWindow::stateFrameExtents()
{
    auto* peer = getPeer();
    if (peer == nullptr || peer->getNativeHandle() == frameStatedFor)
        return;
    if (kovani::platform::stateFrameExtents(reinterpret_cast<unsigned long>(peer->getNativeHandle())) !=
        kovani::platform::FrameExtentsState::noFrame)
    {
        frameStatedFor = peer->getNativeHandle();
        framePolls = 0;
    }
}

void GuiAppApplication::MainWindow::resized()
{
    juce::DocumentWindow::resized();
    stateFrameExtents();
    applyLimitsLater();
    if (clamping || isMinimised() || isFullScreen())
        return;
    const auto size = getLocalBounds();
    if (!insideBelowMinimum())
    {
        sizeRefused.reset();
        return;
    }
    // Asked for the limits once already and given this size again: the window manager insists.
    if (sizeRefused == size)
        return;
    sizeRefused = size;
    // Not from inside the peer's own resize notification.
    juce::Component::SafePointer<MainWindow> self(this);
    juce::MessageManager::callAsync(
        [self]
        {
            if (self != nullptr)
                self->clampToLimits();
        });
}

bool GuiAppApplication::MainWindow::insideBelowMinimum() const
{
    return getWidth() < insideMinimumWidth || getHeight() < minimumHeight;
}

void GuiAppApplication::MainWindow::applyLimitsLater()
{
    // Not from inside the peer's own notification: new limits may resize the window.
    juce::Component::SafePointer<MainWindow> self(this);
    juce::MessageManager::callAsync(
        [self]
        {
            if (self != nullptr)
                self->applyLimits();
        });
}

void GuiAppApplication::MainWindow::applyLimits()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    const auto known = peer->getFrameSizeIfPresent();
    const auto frame = known ? *known : juce::BorderSize<int>();
    // The frame stated on the window reaches the framework with the window manager's next
    // event: until then the limits would leave the frame out.
    if (frameStatedFor == peer->getNativeHandle() && frame.getTopAndBottom() == 0 && frame.getLeftAndRight() == 0 &&
        framePolls < 100)
    {
        ++framePolls;
        applyLimitsLater();
        return;
    }
    const int width = insideMinimumWidth + frame.getLeftAndRight();
    const int height = minimumHeight + frame.getTopAndBottom();
    const auto* limits = getConstrainer();
    if (limits == nullptr || limits->getMinimumWidth() != width || limits->getMinimumHeight() != height)
    {
        // Grows the window when it is smaller than the new limits.
        setResizeLimits(width, height, 1 << 15, 1 << 15);
        peer->setConstrainer(getConstrainer());
    }
}

void GuiAppApplication::MainWindow::applyScreenMinimum()
{
    // Not from inside a layout: the window's new size lays the screen out again.
    juce::Component::SafePointer<MainWindow> self(this);
    juce::MessageManager::callAsync(
        [self]
        {
            if (self == nullptr || self->mainComponent == nullptr)
                return;
            const int width = std::max(minimumWidth, self->mainComponent->screenMinimumWidth());
            if (width == self->insideMinimumWidth)
                return;
            const bool forScreen = width > minimumWidth;
            if (forScreen && !self->boundsBeforeScreen)
                self->boundsBeforeScreen = self->getBounds();
            self->insideMinimumWidth = width;
            self->applyLimits();
            if (forScreen)
                self->boundsForScreen = self->getBounds();
            else
                self->narrowAfterScreen();
        });
}

void GuiAppApplication::MainWindow::narrowAfterScreen()
{
    const auto before = boundsBeforeScreen;
    boundsBeforeScreen.reset();
    // Made narrower or wider by the user meanwhile: that width stays.
    if (!before || isMinimised() || isFullScreen() || getWidth() != boundsForScreen.getWidth())
        return;
    // Moved meanwhile: only the width goes back.
    setBounds(getBounds() == boundsForScreen ? *before : getBounds().withWidth(before->getWidth()));
}

void GuiAppApplication::MainWindow::clampToLimits()
{
    if (!insideBelowMinimum())
        return;
    const juce::ScopedValueSetter<bool> own(clamping, true);
    applyLimits();
    setBoundsConstrained(getBounds());
}

void GuiAppApplication::MainWindow::closeButtonPressed()
{
    requestClose();
}

void GuiAppApplication::MainWindow::focusGained(FocusChangeType)
{
    if (mainComponent != nullptr && hasKeyboardFocus(false) && mainComponent->isShowing())
        mainComponent->grabKeyboardFocus();
}

bool GuiAppApplication::MainWindow::keyPressed(const juce::KeyPress& key)
{
    // A key that started in the main component has been offered to it already.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (mainComponent != nullptr && (focused == nullptr || focused == this))
        return mainComponent->keyPressed(key, mainComponent.get());
    return juce::DocumentWindow::keyPressed(key);
}

void GuiAppApplication::MainWindow::requestClose()
{
    // Asked again while the close waits for a stuck plug-in: the choice to end at once comes back.
    if (closing)
    {
        mainComponent->offerToEndNow();
        return;
    }
    closing = true;

    auto onConfirmed = [] { juce::MessageManager::callAsync([] { juce::JUCEApplication::quit(); }); };
    juce::Component::SafePointer<MainWindow> self(this);
    auto onCancelled = [self]
    {
        if (self != nullptr)
            self->closing = false;
    };

    if (mainComponent->busy)
    {
        mainComponent->showMessageBox("Studio is busy",
                                      "Wait for the current operation to finish before closing Studio.",
                                      juce::MessageBoxIconType::InfoIcon);
        onCancelled();
        return;
    }
    mainComponent->confirmClose(onConfirmed, onCancelled, [] { endStudioNow(); });
}

GuiAppApplication::GuiAppApplication() = default;

GuiAppApplication::~GuiAppApplication()
{
    crashReportNotifier.reset();
    mainWindow.reset();
}

const juce::String GuiAppApplication::getApplicationName()
{
    return juce::String(fmt::format("Kovani Studio ({})", KOVANI_VERSION));
}

const juce::String GuiAppApplication::getApplicationVersion()
{
    return KOVANI_VERSION;
}

bool GuiAppApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void GuiAppApplication::initialise(const juce::String&)
{
    kovani::studio::crash::startCrashCollection([this] { return getApplicationVersion(); });

    setConsoleLogLevel();

    // The sound model reports errors through this hook: an "ok " box, replaced by the next one.
    DrumImporter::errorBoxPresenter = [](const std::string& title, const std::string& message) -> std::shared_ptr<void>
    {
        logShownError(title, message);
        return std::make_shared<kovani::compat::ScopedMessageBox>(kovani::compat::showScopedAsync(
            kovani::compat::makeOptionsOk(juce::MessageBoxIconType::WarningIcon, juce::String::fromUTF8(title.c_str()),
                                          juce::String::fromUTF8(message.c_str()), "ok "),
            nullptr));
    };

    const auto warnings = prepareProfileAtStart(Settings::getInstance());

    // JUCE opens its display with the first question about the screens; from then on a
    // lost connection ends the process, which now says so.
    juce::Desktop::getInstance().getDisplays();
    kovani::platform::reportLostX11Display(
        [] { sayWhyStudioEnds("Kovani Studio lost its connection to the graphical display and closes."); });
    kovani::platform::handleQueuedX11Events();
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    showStartupWarnings(warnings, *mainWindow->mainComponent);

    try
    {
        crashReportNotifier = makeCrashReportNotifier(*mainWindow);
    }
    catch (const std::exception& e)
    {
        kovani::studio::crash::writeErrorLine(juce::String("Could not check pending crash reports: ") + e.what());
    }
}

std::unique_ptr<kovani::studio::crash::CrashReportNotifier>
GuiAppApplication::makeCrashReportNotifier(MainWindow& window,
                                           kovani::studio::crash::CrashReportNotifier::Preparation preparation)
{
    return std::make_unique<kovani::studio::crash::CrashReportNotifier>(
        window, std::move(preparation),
        [main = std::weak_ptr<MainComponent>(window.mainComponent)]
        {
            const auto shown = main.lock();
            return shown != nullptr && shown->isMenuCommandInProgress();
        });
}

void GuiAppApplication::shutdown()
{
    DrumImporter::errorBoxPresenter = nullptr;
    crashReportNotifier.reset();
    mainWindow.reset();
    Settings::getInstance().deviceManager.reset();
    kovani::studio::crash::finishCrashCollection();
}

void GuiAppApplication::anotherInstanceStarted(const juce::String&) {}

void GuiAppApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->requestClose();
    else
        juce::JUCEApplication::quit();
}
