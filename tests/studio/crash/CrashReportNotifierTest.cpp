#include <csignal>

#include <gtest/gtest.h>

#include "CrashTestSupport.h"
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

TEST(CrashReportNotifier, AFailureIsShownOnceAndWaitingRunsAgain)
{
    NotifierFixture f;
    CrashReportNotifier notifier(f.window, f.answers({reportsOf({}, true, "disk full"),
                                                      reportsOf({}, true, "disk full"), reportsOf({}, false)}));
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }));
    EXPECT_EQ(notifier.getAlertWindow()->getName(), "Could not prepare crash report");
    EXPECT_EQ(notifier.getTimerInterval(), 0) << "the next run waits until the alert is dismissed";

    auto* ok = findButton(*notifier.getAlertWindow(), "OK");
    ASSERT_NE(ok, nullptr);
    ok->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getTimerInterval() == 3000; }));

    // The second failure is only logged; the third run reports nothing and the timer stops.
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return f.runs >= 3 && notifier.getTimerInterval() == 0; }, std::chrono::seconds(15)));
    EXPECT_EQ(notifier.getAlertWindow(), nullptr);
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

// A run killed mid-session leaves its session; the next run's notifier offers its ZIP,
// and "Later" records that it was offered.
TEST(CrashReportNotifier, OffersTheReportOfAKilledRun)
{
    kovani::test::TempFolder temp;
    const auto root = kovani::test::toFile(temp / "crash-reports");
    {
        kovani::test::ChildProcess killed({CRASH_SESSION_PATH, root.getFullPathName().toStdString(), "60"});
        ASSERT_FALSE(killed.readLine().empty());
        ASSERT_EQ(killed.killAndWait(SIGKILL), SIGKILL);
    }

    activeCollector = std::make_unique<SessionCollector>(root);
    ASSERT_NE(activeCollector->beginSession("2.2.3"), juce::File());

    // No native reports exist here: each run sees the clock 20 s later, so the
    // wait for one is over at the second run.
    NotifierFixture f;
    std::atomic<std::int64_t> clock{juce::Time::currentTimeMillis()};
    CrashReportNotifier notifier(f.window,
                                 [&]
                                 {
                                     ++f.runs;
                                     clock += 20000;
                                     return prepareReports(*activeCollector, clock.load(), {});
                                 });
    ASSERT_TRUE(pumpMessagesUntil([&] { return notifier.getAlertWindow() != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(notifier.getAlertWindow()->getName(), "Previous session report ready");

    const auto zips = root.getChildFile("Reports").findChildFiles(juce::File::findFiles, false, "*.zip");
    ASSERT_EQ(zips.size(), 1);
    auto* later = findButton(*notifier.getAlertWindow(), "Later");
    ASSERT_NE(later, nullptr);
    later->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return presentedMarkerFile(*activeCollector, zips[0]).existsAsFile(); }));
    EXPECT_EQ(presentedMarkerFile(*activeCollector, zips[0]).loadFileAsString(), "offered to user\r\n");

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
    // The box's text is logged as shown.
    EXPECT_TRUE(kovani::test::logContains("Crash reports: The crash reports folder could not be opened.\n\nNo file "
                                          "manager could be started.\n\nThe folder is:\n" +
                                          folder.getFullPathName().toStdString()));
    EXPECT_TRUE(folder.isDirectory());
    delete box;
}
} // namespace
