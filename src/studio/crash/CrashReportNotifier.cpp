/*
 * Prepares the crash reports on a worker thread and tells the user of the outcome in one message
 * box. A single timer drives it: the first tick starts the worker, later ticks poll for its end,
 * and the outcome then leads to another run, to a notice or to nothing. A notice waits, rechecked
 * by the same timer, until the user is free. The worker hands its outcome over in a plain member
 * guarded by an atomic flag, and the box's callback marks the reports as presented.
 */
#include "studio/crash/CrashReportNotifier.h"

#include <atomic>
#include <optional>
#include <thread>

#include "log/Log.h"
#include "platform/FileReveal.h"
#include "platform/gui/ScopedMessageBox.h"
#include "studio/crash/CrashCollection.h"
#include "studio/crash/ReportsFolder.h"
#include "studio/crash/SessionMetadata.h"

namespace kovani::studio::crash
{
namespace
{
// In order: the wait before the first run, the poll while the worker runs, the pause before
// another run when a session still waits, and the recheck while the user is busy.
constexpr int firstTickMs = 1000;
constexpr int pollMs = 100;
constexpr int retryMs = 3000;
constexpr int waitForUserMs = 250;

void recordPresented(const juce::StringArray& reports)
{
    if (activeCollector == nullptr)
        return;
    try
    {
        // Held over the whole loop, so all markers of one notice are written under a single hold
        // of the collector's lock.
        const juce::ScopedLock lock(activeCollector->getLock());
        const auto root = activeCollector->getRootFolder();
        if (root.getChildFile("Presented").createDirectory().failed())
            return;
        const auto reportsDir = root.getChildFile("Reports");
        for (const auto& path : reports)
        {
            const juce::File report(path);
            // Only a file directly in the Reports folder gets a marker, and only if it still
            // exists: the user may have deleted it while the box was open.
            if (report.getParentDirectory() != reportsDir || !report.existsAsFile())
                continue;
            presentedMarkerFile(*activeCollector, report).replaceWithText("offered to user\r\n", false, false, "\r\n");
        }
    }
    catch (const std::exception& e)
    {
        logMessage(e.what());
    }
    catch (...)
    {
        logMessage("Could not record that diagnostic reports were shown.");
    }
}
} // namespace

// Runs on the notifier's worker by default. A capture problem replaces the preparation's error but
// leaves the reports in place, and the notifier looks at reports first, so with reports at hand
// the problem is only logged.
PendingReports prepareActiveCollectorReports()
{
    PendingReports result;
    if (activeCollector == nullptr)
    {
        result.error = "Crash reporting could not be initialized.";
        return result;
    }
    result = prepareReports(*activeCollector, currentTimeMs());
    if (captureStatusText.isNotEmpty())
        result.error = captureStatusText;
    return result;
}

namespace
{
// Whether the user is in the middle of something a modal notice would break into:
// a menu, a dialog, a chooser or another box is open, or a mouse button or a
// command modifier is held. A menu click made under a modal box is lost, and so
// is a shortcut typed into it.
bool userIsInTheMiddleOfSomething(const CrashReportNotifier::OwnerBusy& ownerBusy)
{
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return true;
    // A menu closes a moment before its command runs and opens what it asks with.
    if (ownerBusy != nullptr && ownerBusy())
        return true;
    // Joins the modifiers last seen through events with those held right now, so a button or key
    // known to either source counts. Shift alone does not.
    const auto held = juce::ModifierKeys::currentModifiers.withFlags(
        juce::ComponentPeer::getCurrentModifiersRealtime().getRawFlags());
    return held.isAnyMouseButtonDown() || held.isCommandDown() || held.isAltDown();
}
} // namespace

// The worker touches only preparation, result and workerDone; the other members belong to the
// message thread and need no lock.
class CrashReportNotifier::Impl : private juce::Timer
{
public:
    Impl(juce::Component& mainWindow, Preparation prep, OwnerBusy busy)
        : window(&mainWindow), preparation(prep ? std::move(prep) : Preparation(prepareActiveCollectorReports)),
          ownerBusy(std::move(busy))
    {
        startTimer(firstTickMs);
    }

    // The order matters. With the timer stopped no new run can start, and with alive reset a
    // callback set off by closing the box returns at once. The join comes last because the worker
    // uses this object's members; it waits for as long as the preparation takes.
    ~Impl() override
    {
        stopTimer();
        alive.reset();
        messageBox.close();
        if (worker.joinable())
            worker.join();
    }

    juce::AlertWindow* getAlertWindow() const { return messageBox.getWindow(); }
    int getInterval() const { return isTimerRunning() ? getTimerInterval() : 0; }
    void tick()
    {
        if (isTimerRunning())
            timerCallback();
    }

private:
    // What the one notice of this start will say, once the user is free to read it.
    struct Notice
    {
        // Reports take precedence: failure is shown only when the list of reports is empty.
        PendingReports reports;
        juce::String failure;
    };

    // The state is told by two members: a held notice means waiting for the user, a joinable
    // worker means a run is under way, and neither means a run is due.
    void timerCallback() override
    {
        if (window == nullptr)
        {
            stopTimer();
            return;
        }
        if (notice.has_value())
        {
            showNoticeWhenTheUserIsFree();
            return;
        }
        if (!worker.joinable())
        {
            // Cleared before the thread starts, since a retry finds it still true from the run
            // before. Clearing it afterwards could wipe out the signal of a worker that had
            // already finished.
            workerDone = false;
            try
            {
                // The constructor throws when the system can start no thread. No run is tried
                // again then; the error itself becomes the notice.
                worker = std::thread([this] { runWorker(); });
            }
            catch (const std::exception& e)
            {
                stopTimer();
                logMessage(e.what());
                offer({{}, e.what()});
                return;
            }
            startTimer(pollMs);
            return;
        }
        if (!workerDone)
            return;

        // Returns almost at once, as setting the flag is the worker's last step. It also leaves
        // the thread no longer joinable, which is how a later tick knows to start the next run.
        worker.join();
        stopTimer();
        auto outcome = std::move(result);
        result = {};

        if (outcome.error.isNotEmpty())
            logMessage(outcome.error);
        // A session still waits for a native report: its ZIP comes with a later run,
        // and one notice then tells of every report, however many runs it took.
        if (outcome.waiting)
            startTimer(retryMs);
        else if (!outcome.reports.isEmpty())
            offer({std::move(outcome), {}});
        else if (outcome.error.isNotEmpty())
            offer({{}, outcome.error});
    }

    void offer(Notice toShow)
    {
        if (noticeShown)
            return;
        // Stored before the first attempt, so that when the user is busy the following ticks find
        // it and try again.
        notice = std::move(toShow);
        showNoticeWhenTheUserIsFree();
    }

    void showNoticeWhenTheUserIsFree()
    {
        if (userIsInTheMiddleOfSomething(ownerBusy))
        {
            // Coming from offer the timer is stopped and is started here; on later ticks it
            // already has this period and is left running.
            if (!isTimerRunning() || getTimerInterval() != waitForUserMs)
                startTimer(waitForUserMs);
            return;
        }
        // Nothing starts the timer again after this, so showing the notice ends the notifier's
        // work for this start.
        stopTimer();
        auto shown = std::move(*notice);
        notice.reset();
        noticeShown = true;
        if (shown.reports.reports.isEmpty())
            showFailure(shown.failure);
        else
            showReports(std::move(shown.reports));
    }

    // Catches everything, because an exception leaving a thread's function would end the process.
    // A failed run gives an outcome with only the error set.
    void runWorker()
    {
        PendingReports outcome;
        try
        {
            outcome = preparation();
        }
        catch (const std::exception& e)
        {
            outcome = {};
            outcome.error = e.what();
        }
        catch (...)
        {
            outcome = {};
            outcome.error = "Could not prepare diagnostic reports.";
        }
        // Written before the flag: the atomic store makes the result visible to the message thread
        // once it reads true.
        result = std::move(outcome);
        workerDone = true;
    }

    void showReports(PendingReports reports)
    {
        const bool several = reports.reports.size() >= 2;
        const juce::String message =
            juce::String(
                several ? "Diagnostic ZIPs are ready for previous Studio sessions that did not finish normally."
                        : "A diagnostic ZIP is ready for a previous Studio session that did not finish normally.") +
            "\n\nThis can happen after a crash, a forced quit, or stopping the debugger." +
            "\n\nNothing is sent automatically. You can find the reports later in Help > Show crash reports folder.";
        const auto options =
            juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::InfoIcon)
                .withTitle(several ? "Previous session reports ready" : "Previous session report ready")
                .withMessage(message)
                .withButton(several ? "Reveal reports" : "Reveal report")
                .withButton("Later")
                .withAssociatedComponent(window.get());

        // The callback may run after this object is gone, so it checks this copy before it uses
        // any member.
        std::weak_ptr<int> weakAlive = alive;
        messageBox = compat::showScopedAsync(
            options,
            [this, weakAlive, reports](int button)
            {
                if (weakAlive.expired())
                    return;
                // Button 1 is the reveal button. One report is selected in the file manager; for
                // several their folder is opened instead.
                if (button == 1)
                {
                    if (reports.reports.size() == 1)
                    {
                        const juce::File report(reports.reports[0]);
                        if (!platform::revealInFileManager(report.getFullPathName().toStdString()))
                            showNoFileManager(report.getParentDirectory());
                    }
                    else
                        showReportsFolder();
                }
                // Reached whichever button was chosen, and also when revealing failed: being
                // offered is what counts.
                recordPresented(reports.reports);
            });
    }

    void showFailure(const juce::String& error)
    {
        const auto text = "Studio could not prepare a diagnostic ZIP.\n\n" + error +
                          "\n\nRestart Studio to retry. Any completed reports remain available in Help > Show "
                          "crash reports folder.";
        logShownError("Could not prepare crash report", text.toStdString());
        const auto options = juce::MessageBoxOptions()
                                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                                 .withTitle("Could not prepare crash report")
                                 .withMessage(text)
                                 .withButton("OK")
                                 .withAssociatedComponent(window.get());
        // Needs no callback: there is no report to mark as presented.
        messageBox = compat::showScopedAsync(options, nullptr);
    }

    juce::WeakReference<juce::Component> window;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    compat::ScopedMessageBox messageBox;
    std::thread worker;
    std::atomic<bool> workerDone{false};
    PendingReports result;
    std::optional<Notice> notice;
    // One start shows one notice; later runs only prepare.
    bool noticeShown = false;
    Preparation preparation;
    OwnerBusy ownerBusy;

    friend class CrashReportNotifier;
};

CrashReportNotifier::CrashReportNotifier(juce::Component& mainWindow, Preparation preparation, OwnerBusy ownerBusy)
    : impl(std::make_unique<Impl>(mainWindow, std::move(preparation), std::move(ownerBusy)))
{
}

CrashReportNotifier::~CrashReportNotifier() = default;

juce::AlertWindow* CrashReportNotifier::getAlertWindow() const
{
    return impl->getAlertWindow();
}

int CrashReportNotifier::getTimerInterval() const
{
    return impl->getInterval();
}

void CrashReportNotifier::tickNow()
{
    impl->tick();
}
} // namespace kovani::studio::crash
