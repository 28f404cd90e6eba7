#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "studio/crash/ReportPreparation.h"

namespace kovani::studio::crash
{
// Shortly after start-up, prepares the diagnostic ZIPs of earlier sessions that
// did not end normally on a worker thread, then tells the user once, in one
// notice for every report, when no menu, dialog or box of theirs is open and the
// window's owner has no command of theirs under way.
class CrashReportNotifier
{
public:
    // The preparation run on the worker; by default the active collector's.
    using Preparation = std::function<PendingReports()>;
    // True while the window's owner runs a command the user chose, between its steps.
    using OwnerBusy = std::function<bool()>;

    explicit CrashReportNotifier(juce::Component& mainWindow, Preparation preparation = {}, OwnerBusy ownerBusy = {});
    ~CrashReportNotifier();

    CrashReportNotifier(const CrashReportNotifier&) = delete;
    CrashReportNotifier& operator=(const CrashReportNotifier&) = delete;

    // The alert on screen, for tests.
    juce::AlertWindow* getAlertWindow() const;
    // The timer's period, or 0 when it is stopped, for tests.
    int getTimerInterval() const;
    // What the timer's next tick does, done now: a test's tick at a moment of its choosing.
    void tickNow();

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The default preparation: the active collector's reports at the current time.
PendingReports prepareActiveCollectorReports();
} // namespace kovani::studio::crash
