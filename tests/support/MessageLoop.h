#pragma once

#include <chrono>
#include <functional>

namespace kovani::test
{
// Runs the message loop until the condition holds or the time-out passes;
// returns the condition's last value.
bool pumpMessagesUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the message loop for the given time.
void pumpMessagesFor(std::chrono::milliseconds duration);
} // namespace kovani::test
