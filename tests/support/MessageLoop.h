#pragma once

#include <chrono>
#include <functional>

namespace kovani::test
{
// Runs the message loop until the condition holds or the time-out passes (then
// once more until what was posted by then has been handled); returns the
// condition's last value. The time-out guards against a hang: keep it generous.
bool pumpMessagesUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the message loop until every message posted before the call has been handled.
void pumpPostedMessages();

// Runs the message loop for the given time, and at least until every message
// posted before the call has been handled.
void pumpMessagesFor(std::chrono::milliseconds duration);
} // namespace kovani::test
