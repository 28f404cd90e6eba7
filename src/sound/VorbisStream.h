#pragma once

#include <juce_core/juce_core.h>
#include <vorbis/vorbisfile.h>

// The calls by which the Vorbis decoder reads a juce::InputStream given as its data
// source, as the framework's reader gives it the stream, so that both see the same pages
// and the same chain of streams.
ov_callbacks inputStreamCallbacks();
