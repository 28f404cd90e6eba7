#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kovani::test
{
// An environment variable set (or only saved) for one scope; the old value, or its
// absence, comes back at the end.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const char* variable) : name(variable)
    {
        if (const char* value = std::getenv(name))
            saved = value;
    }
    ScopedEnvironment(const char* variable, const std::string& value) : ScopedEnvironment(variable)
    {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::optional<std::string> saved;
};
} // namespace kovani::test
