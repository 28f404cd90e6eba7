#pragma once

// The bytes of FLAC takes as tests and benchmarks write them by hand: a stream
// information block and frames of constant subframes, with their checksums.
#include <cstdint>
#include <functional>
#include <string>

namespace kovani::test::flac
{
// The CRC-8 of a frame header (polynomial 0x07).
std::uint8_t crc8(const std::string& bytes);

// The CRC-16 of a whole frame (polynomial 0x8005).
std::uint16_t crc16(const std::string& bytes);

// The lowest bytes of the value, most significant first.
std::string bigEndian64(std::uint64_t value, int bytes);

// A frame or sample number as a frame header codes it, as UTF-8 codes a character.
std::string codedNumber(std::uint64_t n);

struct Stream
{
    unsigned rate = 44100;
    unsigned channels = 1;
    std::uint64_t total = 0;
    unsigned block = 4096;
};

// "fLaC" and a stream information block of 16-bit samples.
std::string streamInformation(const Stream& s);

struct Frame
{
    std::uint64_t number = 0; // the frame's, or its first sample's when variable
    unsigned block = 4096;
    unsigned channels = 1;
    unsigned rateCode = 0; // 0: the stream information's; 9: 44.1 kHz; 10: 48 kHz
    bool variable = false;
};

// A frame of 16-bit samples, each channel one value all through (a constant subframe):
// channel ch holds value + ch.
std::string frame(const Frame& f, int value);

// A frame of 16-bit samples stored as they are (verbatim subframes), two bytes a sample as
// an encoder keeps noise: sample i of channel ch is sampleOf(ch, i).
std::string verbatimFrame(const Frame& f, const std::function<std::int16_t(unsigned ch, unsigned i)>& sampleOf);
} // namespace kovani::test::flac
