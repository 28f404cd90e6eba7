#pragma once

#include <exception>
#include <utility>

#include "common/Log.h"

namespace kovani::pluginhost
{
// Runs the body of a GUI callback; an exception is logged and goes no further,
// since the framework's callers cannot handle one.
template <typename Body> void guardGuiCallback(const char* action, Body&& body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (const std::exception& error)
    {
        logLine(LogLevel::error, "Failed while {}: {}", action, error.what());
    }
    catch (...)
    {
        logLine(LogLevel::error, "Failed while {}: unknown error", action);
    }
}
} // namespace kovani::pluginhost
