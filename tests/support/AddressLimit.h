#pragma once

#include <functional>
#include <string>

namespace kovani::test
{
// What the action returns, run in a child process that may use only 1 GiB of address
// space more than it holds: an allocation of what a file claims fails there. Else a
// sentence saying how the child ended. Under AddressSanitizer the child runs unlimited.
std::string resultWithinOneMoreGiB(const std::function<std::string()>& action);
} // namespace kovani::test
