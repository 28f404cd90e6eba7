#pragma once

#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

// A buffer for a whole track's audio, not cleared: the import writes every frame.
// A large one lies in memory the kernel may back with huge pages, where it can: the
// first write to fresh memory then faults once per 2 MiB instead of once per 4 KiB,
// which is most of an import's time on a virtual machine. The storage lives as long
// as the returned buffer (a larger setSize moves the audio to the ordinary heap).
std::shared_ptr<juce::AudioBuffer<float>> makeTrackAudioBuffer(int channels, int frames);
