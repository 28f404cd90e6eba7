#pragma once

#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/MainComponent.h"
#include "studio/crash/CrashReportNotifier.h"

// The application: its fixed start-up and shutdown order, and the one road by
// which close and quit requests reach the main component.
class GuiAppApplication : public juce::JUCEApplication
{
public:
    class MainWindow : public juce::DocumentWindow
    {
    public:
        // The smallest window in which every screen keeps its controls: the chopping
        // workspace's menus, one whole track row and the chart's captions clear of its
        // other texts need the most; the capture screens and the kit editor need less.
        static constexpr int minimumWidth = 1024;
        static constexpr int minimumHeight = 640;

        explicit MainWindow(const juce::String& title);
        ~MainWindow() override;

        void closeButtonPressed() override;
        // A size below the limits that came from outside (a window manager that
        // ignores the size hints, or none) is taken back to the limits, once for
        // each such size: a window manager that insists keeps its size.
        void resized() override;
        // Under a reparenting window manager that does not state its frame, the frame is
        // stated on the window, so the framework's own moves leave the window in place.
        // The window's inside keeps its smallest size whatever frame is drawn around it.
        void moved() override;
        // The window takes the keyboard focus when it is shown or comes back to
        // the front, and keys that reach it while no child has the focus, as
        // after a dialog or message box closes: the main component gets both, so
        // no command key goes dead.
        void focusGained(FocusChangeType cause) override;
        bool keyPressed(const juce::KeyPress& key) override;
        void requestClose();

        std::shared_ptr<MainComponent> mainComponent;
        bool closing = false;

    private:
        void clampToLimits();
        void stateFrameExtents();
        // The limits for the screen shown: the window's own, or wider where the screen needs it.
        void applyScreenMinimum();
        // The framework's limits hold for the window with the frame a window manager draws
        // around it: they are the inside's smallest size plus the frame, once it is known.
        void applyLimits();
        void applyLimitsLater();
        bool insideBelowMinimum() const;
        // A screen that widened the window gone, the window takes back the width it had.
        void narrowAfterScreen();

        std::optional<juce::Rectangle<int>> sizeRefused; // the last size from outside that was taken back
        bool clamping = false;
        void* frameStatedFor = nullptr; // the native window whose frame is known
        int framePolls = 0;             // turns waited for the framework to read the frame stated
        int insideMinimumWidth = minimumWidth;
        // The bounds before a screen widened the window, and those it widened it to.
        std::optional<juce::Rectangle<int>> boundsBeforeScreen;
        juce::Rectangle<int> boundsForScreen;
    };

    // The crash notice of earlier sessions for the window: it waits for a menu's
    // command as for any dialog the user has open.
    static std::unique_ptr<kovani::studio::crash::CrashReportNotifier>
    makeCrashReportNotifier(MainWindow& window,
                            kovani::studio::crash::CrashReportNotifier::Preparation preparation = {});

    GuiAppApplication();
    ~GuiAppApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<kovani::studio::crash::CrashReportNotifier> crashReportNotifier;
};
