/*
 * Maps key presses on a waveform row to actions. A pressed key first goes through fromPlatform,
 * which rewrites the marker keys where command and ctrl are the same modifier; actionFor then
 * picks the action, and isForwarded tells whether the other rows get the key as well. Letters are
 * matched by key code or by text character, since held modifiers can change either.
 */
#include "workspace/WaveformKeys.h"

namespace waveformkeys
{
namespace
{
using juce::ModifierKeys;

// A control character is the letter's place in the alphabet, so ctrl-N may arrive with the text 14
// and ctrl-P with 16. A match on either the code or the text is enough.
bool isLetter(const juce::KeyPress& key, char upper, juce::juce_wchar controlCharacter)
{
    const auto lower = static_cast<char>(upper - 'A' + 'a');
    const int code = key.getKeyCode();
    const auto text = key.getTextCharacter();
    return code == upper || code == lower || text == upper || text == lower || text == controlCharacter;
}

bool isKey(const juce::KeyPress& key, char character)
{
    return key.getKeyCode() == character || key.getTextCharacter() == static_cast<juce::juce_wchar>(character);
}

bool isDelete(const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey ||
           key.getKeyCode() == 127 || key.getTextCharacter() == 127;
}

int modifierFlags(const juce::KeyPress& key)
{
    return key.getModifiers().withoutMouseButtons().getRawFlags();
}

// Shift passes this test, so shift-N is still a hit step.
bool plain(int flags)
{
    return (flags & (ModifierKeys::ctrlModifier | ModifierKeys::altModifier | ModifierKeys::commandModifier)) == 0;
}

// Compares the whole flag set, so ctrl-alt-N does not match.
bool ctrlWithOptionalShift(int flags)
{
    return flags == ModifierKeys::ctrlModifier || flags == (ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier);
}

bool isN(const juce::KeyPress& key)
{
    return isLetter(key, 'N', 14);
}

bool isP(const juce::KeyPress& key)
{
    return isLetter(key, 'P', 16);
}
} // namespace

Action actionFor(const juce::KeyPress& key)
{
    const int flags = modifierFlags(key);
    const bool shiftOnly = flags == ModifierKeys::shiftModifier;

    if (plain(flags))
    {
        if (isN(key))
            return Action::nextHit;
        if (isP(key))
            return Action::previousHit;
        if (isLetter(key, 'S', 19))
            return Action::showHits;
    }
    if (ctrlWithOptionalShift(flags))
    {
        if (isN(key))
            return Action::nextMarker;
        if (isP(key))
            return Action::previousMarker;
    }
    // Has to come before the shift-only block: many keyboard layouts need shift to type a plus,
    // and that block would return none for it.
    if (isKey(key, '+'))
        return Action::shiftForward;
    if (shiftOnly)
    {
        if (key.getKeyCode() == juce::KeyPress::upKey)
            return Action::enlarge;
        if (key.getKeyCode() == juce::KeyPress::downKey)
            return Action::reduce;
        // Stops here so that shift with space, delete or minus does nothing.
        return Action::none;
    }
    if (isKey(key, ' '))
        return Action::preview;
    if (isDelete(key))
        return Action::toggleActive;
    if (isKey(key, '-'))
        return Action::shiftBackward;
    return Action::none;
}

bool isForwarded(const juce::KeyPress& key)
{
    const int flags = modifierFlags(key);
    const bool stepModifiers = flags == 0 || (flags & ModifierKeys::ctrlModifier) != 0;
    return !((isN(key) || isP(key)) && stepModifiers);
}

juce::KeyPress fromPlatform(const juce::KeyPress& pressed, bool commandIsCtrl)
{
    if (!commandIsCtrl)
        return pressed;
    const int flags = modifierFlags(pressed);
    // A default key press has no key code and no text, so actionFor gives none for it. Ctrl-P
    // passes through unchanged.
    if (isN(pressed) && (flags & ModifierKeys::ctrlModifier) != 0)
        return {};
    const bool altStep =
        flags == ModifierKeys::altModifier || flags == (ModifierKeys::altModifier | ModifierKeys::shiftModifier);
    // Trades alt for ctrl and keeps shift: alt-shift-N becomes ctrl-shift-N with text 14, which
    // actionFor reads as nextMarker.
    if (altStep && (isN(pressed) || isP(pressed)))
        return juce::KeyPress(isN(pressed) ? 'n' : 'p',
                              ModifierKeys((flags & ~ModifierKeys::altModifier) | ModifierKeys::ctrlModifier),
                              isN(pressed) ? 14 : 16);
    return pressed;
}

juce::KeyPress fromPlatform(const juce::KeyPress& pressed)
{
    return fromPlatform(pressed, ModifierKeys::commandModifier == ModifierKeys::ctrlModifier);
}

namespace
{
bool commandIsCtrl()
{
    return ModifierKeys::commandModifier == ModifierKeys::ctrlModifier;
}
} // namespace

// The alt form is the one fromPlatform turns into ctrl-N, so the two must change together, along
// with the name below.
juce::KeyPress nextMarkerKey()
{
    return commandIsCtrl() ? juce::KeyPress('n', ModifierKeys::altModifier, 'n')
                           : juce::KeyPress('n', ModifierKeys::ctrlModifier, 14);
}

juce::KeyPress previousMarkerKey()
{
    return commandIsCtrl() ? juce::KeyPress('p', ModifierKeys::altModifier, 'p')
                           : juce::KeyPress('p', ModifierKeys::ctrlModifier, 16);
}

juce::String nextMarkerKeyName()
{
    return commandIsCtrl() ? "Alt + N" : "Control + N";
}

juce::String previousMarkerKeyName()
{
    return commandIsCtrl() ? "Alt + P" : "Control + P";
}
} // namespace waveformkeys
