#pragma once

#include <cmath>

namespace kovani::pluginhost
{
// Rates, lengths and times of a capture: a number above zero that is neither NaN nor infinite.
inline bool isPositiveFinite(double value)
{
    return std::isfinite(value) && value > 0.0;
}
} // namespace kovani::pluginhost
