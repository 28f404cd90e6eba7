/*
 * Tells from the environment alone, without connecting, whether DISPLAY is set and non-empty.
 */
#include "platform/Display.h"

#include <cstdlib>

namespace kovani::platform
{
bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}
} // namespace kovani::platform
