// The readers a checked WAV or AIFF take is read by give the framework's own reader's
// samples, bit for bit, for every depth, byte order and layout it reads.
#include <bit>
#include <random>

#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

using kovani::test::bigEndian;
using kovani::test::littleEndian32;
using kovani::test::TempFolder;
using kovani::test::wavChunk;
namespace fs = std::filesystem;

namespace
{
// Builds WAV and AIFF files in memory, writes each to a temporary folder and reads it back through
// the framework's reader and two readers from CheckedAudioFile, comparing format details and raw
// sample bits. Both builders and the test share this frame count, so the headers, the data sizes
// and the expected length agree. It must stay above 1777 for the middle range to lie within the
// take.
constexpr int frames = 3001;

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform and
// a failure can be repeated.
std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// Keeps the low two bytes, which come first in little-endian order: 0xfffe becomes fe ff. Bits
// above the sixteenth are dropped.
std::string littleEndian16(unsigned value)
{
    return littleEndian32(value).substr(0, 2);
}

// A WAV of the format tag (3 floats, 0xfffe extensible of the sub-format tag), its
// samples random bytes, with chunks before and after them.
std::string wavTake(unsigned tag, unsigned subFormat, unsigned channels, unsigned bits)
{
    // Three channels of 16 bits make 6 bytes a frame, and so a byte rate of 264600.
    const unsigned frameBytes = channels * bits / 8;
    auto format = littleEndian16(tag) + littleEndian16(channels) + littleEndian32(44100) +
                  littleEndian32(44100 * frameBytes) + littleEndian16(frameBytes) + littleEndian16(bits);
    // The 22 counts the bytes after itself: 2 of valid bits, 4 of channel mask, 4 of sub-format
    // and the 12 that complete its GUID. Those 12 begin with a zero byte, so the string needs its
    // explicit length.
    if (tag == 0xfffe)
        format += littleEndian16(22) + littleEndian16(bits) + littleEndian32(0) + littleEndian32(subFormat) +
                  std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    return kovani::test::riffWav(wavChunk("fmt ", format) + wavChunk("junk", "odd") +
                                 wavChunk("data", randomBytes(frames * frameBytes, bits * channels + tag)) +
                                 wavChunk("LIST", "INFOISFT" + littleEndian32(2) + "x"));
}

// An AIFF (or, with a compression type, an AIFF-C) whose sound starts 4 bytes into its
// data, after bytes the reader skips.
std::string aiffTake(unsigned channels, unsigned bits, const std::string& compression)
{
    const auto chunk = [](const std::string& id, const std::string& body)
    { return id + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body + (body.size() % 2 ? "\0" : ""); };
    // An 80-bit extended float: 44100 lies between 2^15 and 2^16, hence the exponent 15 over the
    // bias, and the shift by 16 puts its leading one in the mantissa's top bit. The literal is
    // unsigned because the shifted value doesn't fit a signed int.
    const auto rate = bigEndian(16383 + 15, 2) + bigEndian(44100u << 16, 4) + std::string(4, '\0');
    auto common = bigEndian(channels, 2) + bigEndian(frames, 4) + bigEndian(bits, 2) + rate;
    // The compression name is a length byte, four letters and a zero that makes the field even;
    // the explicit 6 keeps that zero.
    if (!compression.empty())
        common += compression + std::string("\x04name\0", 6);
    const auto samples = randomBytes(frames * channels * bits / 8, bits * channels + 7);
    // The first SSND field is the offset of 4 that covers "skip"; a reader ignoring it would take
    // those bytes as sound.
    const auto chunks = (compression.empty() ? "" : chunk("FVER", bigEndian(0xa2805140, 4))) + chunk("COMM", common) +
                        chunk("ANNO", "a take") + chunk("SSND", bigEndian(4, 4) + bigEndian(0, 4) + "skip" + samples);
    // The FORM size also counts the four-letter form type, hence the 4 added.
    return "FORM" + bigEndian(static_cast<std::uint32_t>(chunks.size() + 4), 4) +
           (compression.empty() ? "AIFF" : "AIFC") + chunks;
}

// The samples of every channel from first on, as their bits.
std::vector<std::uint32_t> bitsOf(juce::AudioFormatReader& reader, juce::int64 first, int count)
{
    juce::AudioBuffer<float> audio(static_cast<int>(reader.numChannels), count);
    reader.read(&audio, 0, count, first, true, true);
    // Ordered channel by channel, so sample i of channel ch is at ch * count + i. Comparing bits
    // lets equal NaNs from random float data match, and tells -0.0 from 0.0.
    std::vector<std::uint32_t> bits;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < count; ++i)
            bits.push_back(std::bit_cast<std::uint32_t>(audio.getSample(ch, i)));
    return bits;
}
} // namespace

TEST(CheckedSampleReader, ReadsTheFrameworksSamplesOfEveryLayout)
{
    // Declared before the readers, so it is destroyed after them.
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::vector<std::pair<std::string, std::string>> takes{
        {"8-bit.wav", wavTake(1, 0, 2, 8)},
        {"16-bit.wav", wavTake(1, 0, 3, 16)},
        {"24-bit.wav", wavTake(1, 0, 2, 24)},
        {"32-bit.wav", wavTake(1, 0, 1, 32)},
        {"float.wav", wavTake(3, 0, 2, 32)},
        {"extensible-24-bit.wav", wavTake(0xfffe, 1, 2, 24)},
        {"extensible-float.wav", wavTake(0xfffe, 3, 2, 32)},
        {"8-bit.aiff", aiffTake(2, 8, "")},
        {"16-bit.aiff", aiffTake(3, 16, "")},
        {"24-bit.aiff", aiffTake(2, 24, "")},
        {"32-bit.aiff", aiffTake(1, 32, "")},
        {"none-16-bit-aifc.aif", aiffTake(2, 16, "NONE")},
        {"sowt-16-bit-aifc.aif", aiffTake(2, 16, "sowt")},
        {"sowt-24-bit-aifc.aif", aiffTake(2, 24, "sowt")},
        {"fl32-aifc.aif", aiffTake(2, 32, "fl32")},
    };
    for (const auto& [name, bytes] : takes)
    {
        SCOPED_TRACE(name);
        const auto path = folder / name;
        kovani::test::writeFile(path, bytes);
        const juce::File file(path.string());
        std::unique_ptr<juce::AudioFormatReader> framework(formats.createReaderFor(file));
        ASSERT_NE(framework, nullptr);
        // Shows that the framework understood the built header before its samples serve as the
        // reference.
        ASSERT_EQ(framework->lengthInSamples, frames);

        const CheckedAudioFile checked(formats, file);
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        const auto another = checked.createAnotherReader();
        ASSERT_NE(another, nullptr);
        for (auto* reader : {checked.reader.get(), another.get()})
        {
            EXPECT_EQ(reader->getFormatName(), framework->getFormatName());
            EXPECT_EQ(reader->numChannels, framework->numChannels);
            EXPECT_EQ(reader->lengthInSamples, framework->lengthInSamples);
            EXPECT_EQ(reader->sampleRate, framework->sampleRate);
            EXPECT_EQ(reader->usesFloatingPointData, framework->usesFloatingPointData);
            // The whole take, a range within it, and one running past its end.
            EXPECT_EQ(bitsOf(*reader, 0, frames), bitsOf(*framework, 0, frames));
            EXPECT_EQ(bitsOf(*reader, 1000, 777), bitsOf(*framework, 1000, 777));
            // Ten real frames, then 40 past the end, where both readers must give the same values
            // too.
            EXPECT_EQ(bitsOf(*reader, frames - 10, 50), bitsOf(*framework, frames - 10, 50));
        }
    }
}
