#include "support/LogLines.h"

#include "common/Log.h"

namespace kovani::test
{
bool logContains(const std::string& text)
{
    for (const auto& line : LogHistory::instance().snapshot())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace kovani::test
