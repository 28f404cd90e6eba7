#include "support/MessageLoop.h"

#include <memory>

#include <juce_events/juce_events.h>

namespace kovani::test
{
namespace
{
// A loaded machine may hand the loop few turns in a short time: a marker posted
// behind what is already queued tells when all of that has been handled.
std::shared_ptr<bool> postMarker()
{
    auto handled = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([handled] { *handled = true; });
    return handled;
}

// Longest a flush of the queue may take before the test goes on: guards a hang only.
constexpr std::chrono::seconds flushLimit{60};
} // namespace

bool pumpMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // What was posted before the time ran out still gets its turn.
            pumpPostedMessages();
            return condition();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpPostedMessages()
{
    const auto handled = postMarker();
    const auto limit = std::chrono::steady_clock::now() + flushLimit;
    while (!*handled && std::chrono::steady_clock::now() < limit)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

void pumpMessagesFor(std::chrono::milliseconds duration)
{
    const auto handled = postMarker();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    const auto limit = deadline + flushLimit;
    for (auto now = std::chrono::steady_clock::now(); now < deadline || (!*handled && now < limit);
         now = std::chrono::steady_clock::now())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}
} // namespace kovani::test
