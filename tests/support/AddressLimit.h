#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KOVANI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVANI_ADDRESS_SANITIZER 1
#endif
#endif

namespace kovani::test
{
// Runs the test named childTest ("Suite.Name") of this executable as a new process, which hands
// the arguments to its action through answerWithinOneMoreGiB, and returns what the action
// returned. A new process, not a fork of this one: a lock another thread of this process holds
// would stay locked in a fork for good. When the child does not end before the deadline it is
// killed; then, and when it ends without an answer, the result is a sentence saying so, followed
// by the end of the child's output.
std::string resultWithinOneMoreGiB(const std::string& childTest, const std::vector<std::string>& arguments,
                                   std::chrono::seconds deadline = std::chrono::seconds(30));

using LimitedAction = std::function<std::string(const std::vector<std::string>& arguments)>;

// In the child test named to resultWithinOneMoreGiB: limits this process to 1 GiB of address
// space more than it holds, so that an allocation of what a file claims fails here, runs the
// action with the parent's arguments and hands its result, or the message of what it threw, to
// the parent. False, doing nothing, when this process is no such child. Under AddressSanitizer
// (KOVANI_ADDRESS_SANITIZER) the child runs unlimited.
bool answerWithinOneMoreGiB(const LimitedAction& action);
} // namespace kovani::test
