#pragma once

#include <string>

#include "sound/FlacWalk.h"

// A reader converts every frame by the depth of the stream
// information: frames of another depth load as noise or wrapped values. Empty when no
// frame the decoder could take, reading on from the metadata or searching from wherever
// a seek lands, gives another depth (or when the walk found no stream to read); else a
// sentence naming the file at path.
std::string flacFrameDepthProblem(FlacWalk& walk, const std::string& path);
