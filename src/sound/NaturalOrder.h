#pragma once

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "sound/Track.h"

// Maximal runs of ASCII digits and of other characters, in order.
std::vector<std::string> splitDigitRuns(const char* text);

// True for a run of splitDigitRuns that holds digits.
bool isDigitRun(const std::string& run);

// Natural file order: numbers in the paths compare by value (then by digit count),
// the text between them never decides. Paths equal by that rule order by their
// full text, so a sort of one file list always gives the same order.
bool naturalOrderLess(const juce::URL& a, const juce::URL& b);

// Compares two digit runs by value, then by digit count; any length of digits.
int compareDigitRuns(const std::string& a, const std::string& b);

// Copies active and rrShift of the cut onto the chop that starts exactly there.
void copyActiveFlag(Track::ChopMap& chops, const Track::Chop& cut);
