/*
 * Holds the fixed list of trigger names and hands out a reference to it, so callers share one list
 * instead of copying it.
 */
#include "kitdocument/DeviceTriggers.h"

namespace kovani::pluginhost
{
const std::vector<juce::String>& deviceTriggerNames()
{
    // C++ initialises a local static once even when several threads make the first call together.
    static const std::vector<juce::String> names{
        "crash-1-bow", "crash-1-edge",   "crash-2-bow",     "crash-2-edge",  "hihat chick", "hihat bow",
        "hihat edge",  "hihat bow open", "hihat edge open", "ride ping",     "ride edge",   "ride bell",
        "kick",        "snare",          "snare rimshot",   "snare rim",     "tom 1",       "tom 1 rimshot",
        "tom 2",       "tom 2 rimshot",  "tom 3",           "tom 3 rimshot", "floor tom",   "floor tom rimshot"};
    return names;
}
} // namespace kovani::pluginhost
