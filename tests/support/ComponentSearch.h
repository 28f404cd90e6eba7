#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::test
{
// The first text button below root (root excluded) showing the text.
juce::TextButton* findButton(juce::Component& root, const juce::String& text);

// The first component of the type at or below root.
template <typename Type> Type* findBelow(juce::Component& root)
{
    if (auto* found = dynamic_cast<Type*>(&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findBelow<Type>(*child))
            return found;
    return nullptr;
}

// The first component of the type at or below root with the component id.
template <typename Type> Type* findById(juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        if (auto* found = dynamic_cast<Type*>(&root))
            return found;
    for (auto* child : root.getChildren())
        if (auto* found = findById<Type>(*child, id))
            return found;
    return nullptr;
}
} // namespace kovani::test
