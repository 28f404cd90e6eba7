#include "pluginhost/bulk/PresetTexts.h"

#include <cstring>
#include <functional>

namespace kovani::pluginhost
{
juce::String PresetTexts::make(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const auto hash = std::hash<std::string_view>{}(bytes);
    auto& slot = slots[hash % slots.size()];
    if (slot.hash == hash && slot.size == bytes.size() &&
        std::memcmp(slot.text.toRawUTF8(), bytes.data(), bytes.size()) == 0)
        return slot.text;
    auto text = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    // Kept only when its bytes are the ones given (a NUL byte ends a text early), so a
    // text found again is the one fromUTF8 makes of them.
    if (text.getNumBytesAsUTF8() == bytes.size() && std::memcmp(text.toRawUTF8(), bytes.data(), bytes.size()) == 0)
        slot = {hash, bytes.size(), text};
    return text;
}
} // namespace kovani::pluginhost
