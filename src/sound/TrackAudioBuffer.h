#pragma once

#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

// A buffer for a whole track's audio, not cleared: the import writes every frame.
// A large one lies in bulk memory (huge pages where the system has them; see
// BulkMemory), since faulting in fresh memory page by page is most of an import's
// time on a virtual machine. The storage lives as long as the returned buffer (a
// larger setSize moves the audio to the ordinary heap).
std::shared_ptr<juce::AudioBuffer<float>> makeTrackAudioBuffer(int channels, int frames);
