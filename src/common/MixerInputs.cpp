/*
 * Numbers mixer inputs by a linear search: "kick-in" gives 1 and "room-cymbals" 23.
 */
#include "common/MixerInputs.h"

namespace kovani::pluginhost
{
int mixerInputIndex(std::string_view identifier)
{
    for (std::size_t i = 0; i < mixerInputIds.size(); ++i)
        if (mixerInputIds[i] == identifier)
            return static_cast<int>(i) + 1;
    return 0;
}
} // namespace kovani::pluginhost
