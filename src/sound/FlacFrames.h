#pragma once

#include <string>

#include <juce_core/juce_core.h>

#include "sound/OpenedAudioFile.h"

// The framework's FLAC reader converts every frame by the depth of the stream
// information: frames of another depth load as noise or wrapped values. Empty when every
// frame header found in the file gives that depth (or none, which means that depth);
// else a sentence naming the file. Nothing for a file that is no FLAC stream.
std::string flacFrameDepthProblem(const OpenedAudioFile& file);
