#pragma once

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// Empty when every sample of the frames [start, start + count) of every channel is a
// finite number, else a sentence naming the file the audio was read from: a NaN or an
// infinity would go on into the layers, the exports and the device.
std::string nonFiniteSamplesProblem(const juce::AudioBuffer<float>& audio, int start, int count,
                                    const juce::File& file);

// The same for the whole of a reader's file, read in blocks. Only floating-point data
// can hold such values; integer samples are not read.
std::string nonFiniteSamplesProblem(juce::AudioFormatReader& reader, const juce::File& file);
