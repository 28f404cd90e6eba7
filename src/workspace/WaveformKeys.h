#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keys of a waveform row and what each does.
namespace waveformkeys
{
enum class Action
{
    none,
    nextHit,
    previousHit,
    showHits,
    nextMarker,
    previousMarker,
    preview,
    toggleActive,
    shiftForward,
    shiftBackward,
    enlarge,
    reduce
};

// The action of a key press in the row's own key language (ctrl-N / ctrl-P step
// between markers).
Action actionFor(const juce::KeyPress& key);

// Whether the row that received key sends it on to the other rows: hit and marker
// steps travel as a cursor position instead.
bool isForwarded(const juce::KeyPress& key);

// Where the command modifier is ctrl, ctrl-N and ctrl-shift-N belong to the File
// menu (New Kit, New Sound); the marker steps move to alt-N and alt-P there. This
// turns a pressed key into the row's key language: alt-N / alt-P become ctrl-N /
// ctrl-P, and a key the menu owns becomes an invalid key press.
juce::KeyPress fromPlatform(const juce::KeyPress& pressed, bool commandIsCtrl);
juce::KeyPress fromPlatform(const juce::KeyPress& pressed);

// The keys a user presses for the marker steps on this platform, and their names
// for menus and the shortcuts window.
juce::KeyPress nextMarkerKey();
juce::KeyPress previousMarkerKey();
juce::String nextMarkerKeyName();
juce::String previousMarkerKeyName();
} // namespace waveformkeys
