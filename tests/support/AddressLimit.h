#pragma once

#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KOVANI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVANI_ADDRESS_SANITIZER 1
#endif
#endif

namespace kovani::test
{
// What the action returns, run in a child process that may use only 1 GiB of address
// space more than it holds: an allocation of what a file claims fails there. Else a
// sentence saying how the child ended. Under AddressSanitizer (KOVANI_ADDRESS_SANITIZER)
// the child runs unlimited.
std::string resultWithinOneMoreGiB(const std::function<std::string()>& action);
} // namespace kovani::test
