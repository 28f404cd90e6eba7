#include "support/Errors.h"

#include <exception>

namespace kovani::test
{
std::string errorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}
} // namespace kovani::test
