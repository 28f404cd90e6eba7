#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kovani::test
{
// The message of the std::exception the action throws; empty when it throws nothing.
std::string errorOf(const std::function<void()>& action);

// errorOf while no file of the process may grow past `bytes`: write(2) then fails
// the way it does on a full disk (with "File too large" as the system's reason).
std::string errorOfWithFileSizeLimit(std::size_t bytes, const std::function<void()>& action);
} // namespace kovani::test
