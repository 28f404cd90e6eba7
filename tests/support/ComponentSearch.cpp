/*
 * Searches depth first in child order, so a button nested in an earlier child is found before a
 * later direct child with the same text.
 */
#include "support/ComponentSearch.h"

namespace kovani::test
{
juce::TextButton* findButton(juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton(*child, text))
            return found;
    }
    return nullptr;
}
} // namespace kovani::test
