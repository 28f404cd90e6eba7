#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace kovani::pluginhost
{
// The texts of the presets one listing reads, each text made once: the presets of a
// folder repeat most of theirs (bus, row, maker and format names), and a text met again
// shares the one made before instead of allocating its own copy.
class PresetTexts
{
public:
    explicit PresetTexts(std::size_t slotCount = 2048) : slots(slotCount) {}

    // The same as juce::String::fromUTF8 of the bytes, which must be valid UTF-8.
    juce::String make(std::string_view bytes);

private:
    struct Slot
    {
        std::size_t hash = 0;
        std::size_t size = 0;
        juce::String text;
    };

    // A text another one's slot takes is simply made again when met next.
    std::vector<Slot> slots;
};
} // namespace kovani::pluginhost
