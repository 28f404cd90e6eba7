#pragma once

#include <functional>
#include <string>

namespace kovani::test
{
// The message of the std::exception the action throws; empty when it throws nothing.
std::string errorOf(const std::function<void()>& action);
} // namespace kovani::test
