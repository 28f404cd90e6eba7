#pragma once

#include <filesystem>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

// Where the layer files of one export go.
struct RenderDestination
{
    double sampleRate = 44100.0;
    std::filesystem::path folder;
};

// The audio of one layer file: pieces (numSamples frames of a buffer from offset on)
// one after another. A piece with fewer channels than the file is silent on the others.
struct LayerAudio
{
    struct Piece
    {
        const juce::AudioBuffer<float>* audio = nullptr;
        int numSamples = 0;
        int offset = 0;
    };
    int channels = 0;
    std::vector<Piece> pieces;
};

// Creates the destination folder when it is missing. The writers below call it too;
// callers that write several layers at once call it first.
void prepareRenderFolder(const RenderDestination& destination);

// Writes the first numSamples frames of every channel as a 24-bit WAV file named
// fileName (extension forced to ".wav") in the destination folder, which is created
// when missing. Throws std::runtime_error when the file cannot be created or written.
void writeWavFile(const RenderDestination& destination, const juce::AudioBuffer<float>& audio, int numSamples,
                  std::filesystem::path fileName);

// The same as a FLAC file (extension forced to ".flac") of 16 or 24 bits.
void writeFlacFile(const RenderDestination& destination, const juce::AudioBuffer<float>& audio, int numSamples,
                   std::filesystem::path fileName, int bitsPerSample);

// The same for audio in pieces, which spares assembling the layer in one buffer.
void writeWavFile(const RenderDestination& destination, const LayerAudio& audio, std::filesystem::path fileName);
void writeFlacFile(const RenderDestination& destination, const LayerAudio& audio, std::filesystem::path fileName,
                   int bitsPerSample);

// Floats (full scale 1.0) as integers of bitsPerSample bits, rounded to nearest and
// clipped, placed in the top bits of each int as JUCE's writers take them.
void convertToIntegerSamples(const float* source, int* destination, int count, int bitsPerSample);

// The process-wide format manager the FLAC writer is taken from; filled once, thread-safely.
juce::AudioFormatManager& sharedFlacFormatManager();
