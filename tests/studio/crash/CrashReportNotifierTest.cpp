#include <csignal>

#include <gtest/gtest.h>

#include "CrashTestSupport.h"
#include "log/Log.h"
#include "studio/crash/CrashCollection.h"
#include "studio/crash/CrashReportNotifier.h"
#include "studio/crash/ReportPreparation.h"
#include "studio/crash/ReportsFolder.h"
#include "support/LogLines.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"

using namespace kovani::studio::crash;
using kovani::test::pumpMessagesUntil;

namespace
{
using kovani::test::findButton;
struct NotifierFixture
{
    juce::Component window;
    std::atomic<int> runs{0};

    NotifierFixture() { window.setSize(400, 300); }

    // A preparation that answers from a list, one entry per run.
    CrashReportNotifier::Preparation answers(std::vector<PendingReports> outcomes)
    {
        return [this, outcomes]
        {
            const auto run = runs++;
            return outcomes[std::min<std::size_t>(static_cast<std::size_t>(run), outcomes.size() - 1)];
        };
    }
};

PendingReports reportsOf(juce::StringArray paths, bool waiting = false, juce::String error = {})
{
    PendingReports result;
    result.reports = std::move(paths);
    result.waiting = waiting;
    result.error = std::move(error);
    return result;
}

TEST(CrashReportNotifier, NothingToReportShowsNothingAndStops)
{
    NotifierFixture f;
    CrashReportNotifier notifier(f.window, f.answers({reportsOf({})}));
    ASSERT_TRUE(pumpMessagesUntil([&] { return f.runs > 0 && notifier.getTimerInterval() == 0; }));
    EXPECT_EQ(notifier.getAlertWindow(), nullptr);
}

TEST(CrashReportNotifier, OneOrSeveralReportsAreOfferedWithTheirWords)
{
    struct Case
    {
        juce::StringArray reports;
        const char* title;
        const char* reveal;
    };
    const Case cases[] = {
        {{"/tmp/a.zip"}, "Previous session report ready", "Reveal report"},
        {{"/tmp/a.zip", "/tmp/b.zip"}, "Previous session reports ready", "Reveal reports"},
    };
    for (const auto& c : cases)
    {
        NotifierFixture f;
        CrashReportNotifier notifier(f.window, f.answers({reportsOf(c.reports, false, "an error is only logged")}));
        ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }));
        auto* alert = notifier.getAlertWindow();
        EXPECT_EQ(alert->getName(), c.title);
        EXPECT_NE(findButton(*alert, c.reveal), nullptr);
        EXPECT_NE(findButton(*alert, "Later"), nullptr);
        kovani::test::writeSnapshot(*alert, juce::String("crash-notice-") + juce::String(c.reports.size()));
    }
}

// While a session waits for a native report nothing is shown; the run that ends the
// wait gives the one notice, here its failure; nothing runs after it.
TEST(CrashReportNotifier, NothingIsShownWhileWaitingAndTheLastRunGivesTheOneNotice)
{
    NotifierFixture f;
    CrashReportNotifier notifier(f.window,
                                 f.answers({reportsOf({}, true, "disk full"), reportsOf({}, true, "disk full"),
                                            reportsOf({}, false, "disk full")}));
    ASSERT_TRUE(pumpMessagesUntil([&] { return f.runs >= 1 && notifier.getTimerInterval() == 3000; }));
    EXPECT_EQ(notifier.getAlertWindow(), nullptr);

    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(f.runs, 3);
    EXPECT_EQ(notifier.getAlertWindow()->getName(), "Could not prepare crash report");
    auto* ok = findButton(*notifier.getAlertWindow(), "OK");
    ASSERT_NE(ok, nullptr);
    ok->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() == nullptr; }));
    EXPECT_EQ(notifier.getTimerInterval(), 0);
}

// Reports ready while another session still waits are not offered on their own:
// one notice offers them all once the wait is over, and no second one follows.
TEST(CrashReportNotifier, ReportsReadyInSeveralRunsComeInOneNotice)
{
    NotifierFixture f;
    CrashReportNotifier notifier(
        f.window, f.answers({reportsOf({"/tmp/a.zip"}, true), reportsOf({"/tmp/a.zip", "/tmp/b.zip"}, false)}));
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(f.runs, 2);
    EXPECT_EQ(notifier.getAlertWindow()->getName(), "Previous session reports ready");
    auto* later = findButton(*notifier.getAlertWindow(), "Later");
    ASSERT_NE(later, nullptr);
    later->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() == nullptr; }));
    EXPECT_EQ(notifier.getTimerInterval(), 0);
    EXPECT_EQ(f.runs, 2);
}

TEST(CrashReportNotifier, DestroyingItWaitsForARunningPreparation)
{
    NotifierFixture f;
    std::atomic<bool> finished{false};
    {
        CrashReportNotifier notifier(f.window,
                                     [&]
                                     {
                                         ++f.runs;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                         finished = true;
                                         return reportsOf({"/tmp/a.zip"});
                                     });
        ASSERT_TRUE(pumpMessagesUntil([&] { return f.runs > 0; }));
    }
    EXPECT_TRUE(finished.load());
}

// Two runs killed mid-session: the first was found by a start that ended before
// its wait for a native report was over, the second is new. This start offers
// both ZIPs in one notice, and "Later" records that both were offered.
TEST(CrashReportNotifier, OffersTheReportsOfKilledRunsInOneNotice)
{
    kovani::test::TempFolder temp;
    const auto root = kovani::test::toFile(temp / "crash-reports");
    const auto killRun = [&]
    {
        kovani::test::ChildProcess killed({CRASH_SESSION_PATH, root.getFullPathName().toStdString(), "60"});
        ASSERT_FALSE(killed.readLine().empty());
        ASSERT_EQ(killed.killAndWait(SIGKILL), SIGKILL);
    };
    killRun();
    activeCollector = std::make_unique<SessionCollector>(root);
    ASSERT_NE(activeCollector->beginSession("2.2.3"), juce::File());
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_TRUE(prepareReports(*activeCollector, start - 30000, {}).waiting);
    killRun();

    // No native reports exist here: the first run comes 30 s after the first run was
    // found, and each later run sees the clock 20 s later, so the second run's wait
    // is over at the second run.
    NotifierFixture f;
    std::atomic<std::int64_t> clock{start - 20000};
    CrashReportNotifier notifier(f.window,
                                 [&]
                                 {
                                     ++f.runs;
                                     clock += 20000;
                                     return prepareReports(*activeCollector, clock.load(), {});
                                 });
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(f.runs, 2);
    EXPECT_EQ(notifier.getAlertWindow()->getName(), "Previous session reports ready");

    const auto zips = root.getChildFile("Reports").findChildFiles(juce::File::findFiles, false, "*.zip");
    ASSERT_EQ(zips.size(), 2);
    auto* later = findButton(*notifier.getAlertWindow(), "Later");
    ASSERT_NE(later, nullptr);
    later->triggerClick();
    for (const auto& zip : zips)
    {
        ASSERT_TRUE(pumpMessagesUntil([&] { return presentedMarkerFile(*activeCollector, zip).existsAsFile(); }));
        EXPECT_EQ(presentedMarkerFile(*activeCollector, zip).loadFileAsString(), "offered to user\r\n");
    }
    EXPECT_EQ(notifier.getTimerInterval(), 0);

    activeCollector->finishSession();
    activeCollector.reset();
}
} // namespace

namespace
{
// Without a file manager the box still tells the user where the reports are.
TEST(ReportsFolder, WithoutAFileManagerTheBoxNamesTheFolder)
{
    const auto folder = reportsFolder();
    showReportsFolder("/nonexistent/file-manager");
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return (box = kovani::test::findWindow<juce::AlertWindow>("Crash reports")); }));
    // The box's text is logged, on one line.
    EXPECT_TRUE(kovani::test::logContains(
        "Crash reports: The crash reports folder could not be opened.\\n\\nNo file manager could be started.\\n\\nThe "
        "folder is:\\n" +
        loggedPath(folder.getFullPathName().toStdString())));
    EXPECT_TRUE(folder.isDirectory());
    delete box;
}
} // namespace
