#pragma once

#include <functional>

namespace kovani::test
{
// Runs the action on a thread of its own that permission bits bind as they bind any
// user: the tests may run as root, whom they never refuse. Only that thread gives up
// the capabilities that override them; the rest of the process keeps them.
void runBoundByPermissions(const std::function<void()>& action);
} // namespace kovani::test
