#pragma once

#include <filesystem>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

// Conversions between the document's UTF-8 texts and the editor's strings,
// and the key test the editor's widgets share.
namespace kiteditor
{
inline juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

inline std::filesystem::path pathFromUtf8(const std::string& text)
{
    return std::filesystem::path(text);
}

inline juce::File fileFromPath(const std::filesystem::path& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

// Shift, Ctrl, Alt or Command held.
inline bool hasModifier(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
}
} // namespace kiteditor
