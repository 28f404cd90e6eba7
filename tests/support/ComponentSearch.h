#pragma once

#include <chrono>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/MessageLoop.h"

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

// The first component of the type at or below root that accept takes.
template <typename Type> Type* findBelow(juce::Component& root, const std::function<bool(Type&)>& accept)
{
    if (auto* found = dynamic_cast<Type*>(&root); found != nullptr && accept(*found))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findBelow<Type>(*child, accept))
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
// The last window of the type on the desktop that shows and that accept takes,
// waiting for it with the message loop running; null when none came in time.
template <typename Window>
Window* shownOnDesktop(const std::function<bool(Window&)>& accept = {},
                       std::chrono::milliseconds wait = std::chrono::seconds(20))
{
    Window* shown = nullptr;
    pumpMessagesUntil(
        [&]
        {
            shown = nullptr;
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* found = dynamic_cast<Window*>(desktop.getComponent(i));
                    found != nullptr && found->isShowing() && (!accept || accept(*found)))
                    shown = found;
            return shown != nullptr;
        },
        wait);
    return shown;
}
} // namespace kovani::test
