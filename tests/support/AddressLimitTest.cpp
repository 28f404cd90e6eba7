// The address-limited child of the take tests: a new process of this executable that gets
// its arguments, may not use more than 1 GiB more, and is killed at its deadline.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include <unistd.h>

#include "support/AddressLimit.h"
#include "support/ChildProcesses.h"

using kovani::test::answerWithinOneMoreGiB;
using kovani::test::resultWithinOneMoreGiB;

namespace
{
// Locked by another thread of the parent while its child starts.
std::mutex heldWhileTheChildStarts;

std::string firstLineOf(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Whether an allocation of the size succeeds; its pages are never touched.
bool allocates(std::size_t bytes)
{
    auto* memory = new (std::nothrow) char[bytes];
    delete[] memory;
    return memory != nullptr;
}

// The children of the tests below; each skips unless it runs as one.
TEST(AddressLimitChild, EchoesAndAllocates)
{
    if (!answerWithinOneMoreGiB(
            [](const std::vector<std::string>& arguments)
            {
                std::string answer;
                for (const auto& argument : arguments)
                    answer += "[" + argument + "]";
                answer += allocates(std::size_t{256} << 20) ? " 256 MiB allocated" : " 256 MiB refused";
                answer += allocates(std::size_t{3} << 30) ? ", 3 GiB allocated" : ", 3 GiB refused";
                return answer;
            }))
        GTEST_SKIP() << "runs only as the child of the address limit tests";
}

TEST(AddressLimitChild, TakesTheLock)
{
    if (!answerWithinOneMoreGiB(
            [](const std::vector<std::string>&)
            {
                const std::lock_guard lock(heldWhileTheChildStarts);
                return std::string("locked");
            }))
        GTEST_SKIP() << "runs only as the child of the address limit tests";
}

TEST(AddressLimitChild, NeverEnds)
{
    if (!answerWithinOneMoreGiB(
            [](const std::vector<std::string>&) -> std::string
            {
                for (;;)
                    ::pause();
            }))
        GTEST_SKIP() << "runs only as the child of the address limit tests";
}

TEST(AddressLimitChild, Aborts)
{
    if (!answerWithinOneMoreGiB([](const std::vector<std::string>&) -> std::string { std::abort(); }))
        GTEST_SKIP() << "runs only as the child of the address limit tests";
}

TEST(AddressLimitChild, FailsAndAnswers)
{
    if (!answerWithinOneMoreGiB(
            [](const std::vector<std::string>&)
            {
                ADD_FAILURE() << "a failure the parent must hear of";
                return std::string("answered anyway");
            }))
        GTEST_SKIP() << "runs only as the child of the address limit tests";
}

TEST(AddressLimit, TheChildGetsTheArgumentsAndOneGiBMore)
{
    const auto answer = resultWithinOneMoreGiB("AddressLimitChild.EchoesAndAllocates", {"a b", "", "/x\ny"});
#if defined(KOVANI_ADDRESS_SANITIZER)
    EXPECT_EQ(answer.substr(0, answer.find(" 256")), "[a b][][/x\ny]");
#else
    EXPECT_EQ(answer, "[a b][][/x\ny] 256 MiB allocated, 3 GiB refused");
#endif
}

// A forked copy of this process held its locks as they were at the fork, with no thread left
// to release them: a child that took one waited forever, and so did the test.
TEST(AddressLimit, ALockAnotherThreadHoldsAsTheChildStartsIsFreeInTheChild)
{
    std::mutex stateLock;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread holder(
        [&]
        {
            const std::lock_guard lock(heldWhileTheChildStarts);
            std::unique_lock state(stateLock);
            held = true;
            changed.notify_all();
            changed.wait(state, [&] { return release; });
        });
    {
        std::unique_lock state(stateLock);
        changed.wait(state, [&] { return held; });
    }
    const auto answer = resultWithinOneMoreGiB("AddressLimitChild.TakesTheLock", {});
    {
        const std::lock_guard state(stateLock);
        release = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_EQ(answer, "locked");
}

TEST(AddressLimit, AChildThatEndsWithoutAnAnswerIsToldInASentence)
{
    using std::chrono::seconds;
    struct Case
    {
        std::string test;
        seconds deadline;
        std::string sentence;
    };
    const std::string named = "The address-limited child AddressLimitChild.";
    const std::vector<Case> cases{
        {"NeverEnds", seconds(1), named + "NeverEnds did not end within 1 s, so it was killed."},
        {"Aborts", seconds(30), named + "Aborts died of signal 6."},
        {"FailsAndAnswers", seconds(30), named + "FailsAndAnswers exited with status 1."},
        {"NoSuchChild", seconds(30), named + "NoSuchChild ended without an answer."},
    };
    for (const auto& c : cases)
    {
        const auto result = resultWithinOneMoreGiB("AddressLimitChild." + c.test, {}, c.deadline);
        EXPECT_EQ(firstLineOf(result), c.sentence) << result;
        EXPECT_TRUE(kovani::test::runningChildrenWithArgument("--gtest_filter=AddressLimitChild." + c.test).empty());
    }
    // What made the child fail is in the sentence.
    EXPECT_NE(resultWithinOneMoreGiB("AddressLimitChild.FailsAndAnswers", {}).find("a failure the parent must hear of"),
              std::string::npos);
}
} // namespace
