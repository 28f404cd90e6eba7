#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace kovani::test
{
// The running child processes of this test process whose command line holds
// the argument (a process that has ended, reaped or not, is not running).
std::vector<pid_t> runningChildrenWithArgument(const std::string& argument);

// True while the process exists, as a zombie not yet reaped by its parent too.
bool processExists(pid_t pid);
} // namespace kovani::test
