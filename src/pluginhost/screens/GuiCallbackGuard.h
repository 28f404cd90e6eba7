#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <juce_events/juce_events.h>

#include "log/Log.h"

namespace kovani::pluginhost
{
// Runs the body of a GUI callback; anything thrown is logged and goes no further,
// since the framework's callers cannot handle it. A plug-in or the framework may
// throw what is not a std::exception: that is caught as well.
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
        logLine(LogLevel::error,
                "Failed while {}: a plug-in or the framework threw something that is not a standard exception.",
                action);
    }
}

// Components take their updates on the message thread only; a capture worker
// that reaches one directly is refused before it touches anything.
inline void requireMessageThread(const std::string& what)
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::logic_error(what + " must run on the JUCE message thread");
}
} // namespace kovani::pluginhost
