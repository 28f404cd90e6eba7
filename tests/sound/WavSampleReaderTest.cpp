/*
 * Checks WavSampleReader against the JUCE framework's own reader, which serves as the reference
 * for expected samples. The helpers assemble a WAV file byte by byte from a layout and generated
 * sample data, and each test writes the result to a temporary folder. The framework's reader is
 * opened first, since WavSampleReader::open takes it as an argument, and a null result from open
 * means the file is declined. Where both readers exist, the same frame range is read through each
 * and the buffers are compared bit for bit.
 */
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "sound/SoundFixtures.h"
#include "sound/WavSampleReader.h"
#include "support/TempFolder.h"

using kovani::test::TempFolder;

namespace
{
// The pieces of a WAV file, put together by hand so that every layout can be made.
struct WavLayout
{
    int formatTag = 1; // 1 integers, 3 floats, 0xfffe extensible
    // Only looked at when formatTag is 0xfffe; a plain format 3 file leaves it false.
    bool floatSubFormat = false;
    int channels = 2;
    int bits = 24;
    int sampleRate = 48000;
    // These three strings are spliced in verbatim, so each must hold complete chunks with header
    // and padding, as chunk() returns them.
    std::string chunksBeforeFormat;
    std::string chunksBeforeData;
    std::string chunksAfterData;
    std::uint32_t claimedDataBytes = 0; // 0: the bytes given
};

// Writes the low byte first, as WAV requires, whatever the host's byte order: 0xfffe becomes fe
// ff. Bits above the lowest sixteen are dropped.
void put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Exactly four characters of the name are taken, which is why "fmt " is passed with its trailing
// space. An empty body gives just the eight header bytes.
std::string chunk(const char* name, const std::string& body)
{
    std::string out(name, 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    // RIFF chunks start on even offsets, so an odd body gets a zero byte that the size field does
    // not count. The body "odd" is stored with size 3 but takes 8 + 3 + 1 = 12 bytes; without the
    // pad, the next chunk's name would be looked for one byte too late.
    if (body.size() % 2 != 0)
        out += '\0';
    return out;
}

std::string wavFile(const WavLayout& layout, const std::string& sampleBytes)
{
    std::string format;
    put16(format, static_cast<unsigned>(layout.formatTag));
    put16(format, static_cast<unsigned>(layout.channels));
    put32(format, static_cast<std::uint32_t>(layout.sampleRate));
    // Bytes for one sample of every channel: the default 2 channels of 24 bits give 6, and so
    // 288000 bytes per second at 48000 Hz.
    const int frameBytes = layout.channels * layout.bits / 8;
    put32(format, static_cast<std::uint32_t>(layout.sampleRate * frameBytes));
    put16(format, static_cast<unsigned>(frameBytes));
    put16(format, static_cast<unsigned>(layout.bits));
    if (layout.formatTag == 0xfffe)
    {
        // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format.
        // The mask stays 0, assigning no speakers. The first sub-format byte then carries the
        // integer or float choice that formatTag carries in a plain file.
        put16(format, 22);
        put16(format, static_cast<unsigned>(layout.bits));
        put32(format, 0);
        const unsigned char guid[16] = {static_cast<unsigned char>(layout.floatSubFormat ? 3 : 1),
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0x10,
                                        0,
                                        0x80,
                                        0,
                                        0,
                                        0xaa,
                                        0,
                                        0x38,
                                        0x9b,
                                        0x71};
        format.append(reinterpret_cast<const char*>(guid), 16);
    }
    std::string data = chunk("data", sampleBytes);
    // The chunk is rebuilt by hand because chunk() can only write the true size. No pad byte is
    // added on this path.
    if (layout.claimedDataBytes != 0)
    {
        data = "data";
        put32(data, layout.claimedDataBytes);
        data += sampleBytes;
    }
    std::string body = "WAVE" + layout.chunksBeforeFormat + chunk("fmt ", format) + layout.chunksBeforeData + data +
                       layout.chunksAfterData;
    std::string file = "RIFF";
    // Counts everything after this field, starting with "WAVE". It is the real length even when
    // the data chunk claims more.
    put32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

// Random sample bytes, with the extremes of every sample size among them.
std::string randomSamples(std::size_t bytes, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failing case can be repeated.
    std::mt19937 random(seed);
    std::string out(bytes, '\0');
    for (auto& byte : out)
        byte = static_cast<char>(random() & 0xff);
    // Overwrites up to the first 64 bytes with alternating 0x7fffffff and 0x80000000, low byte
    // first. Smaller samples meet their limits too: at 24 bits, bytes 9 to 11 are ff ff 7f, the
    // largest value, and bytes 21 to 23 are 00 00 80, the smallest. Requests under 4 bytes stay
    // random, while one of 60 bytes is all pattern, whatever the seed.
    for (std::size_t i = 0; i + 4 <= bytes && i < 64; i += 4)
        std::memcpy(out.data() + i, i % 8 == 0 ? "\xff\xff\xff\x7f" : "\x00\x00\x00\x80", 4);
    return out;
}

// Returns null when none of the basic formats accepts the file, so callers assert on the result
// before using it.
std::unique_ptr<juce::AudioFormatReader> frameworkReader(const std::filesystem::path& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(juce::File(juce::String(path.string()))));
}

// Frames [first, first + count) as the framework's reader gives them, and as the direct reader does.
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>
bothReads(juce::AudioFormatReader& framework, const WavSampleReader& direct, int first, int count)
{
    const int channels = static_cast<int>(framework.numChannels);
    juce::AudioBuffer<float> expected(channels, count);
    // The framework takes the count before the first frame, while the direct reader below takes
    // the first frame before the count.
    framework.read(&expected, 0, count, first, true, true);
    juce::AudioBuffer<float> actual(channels, count);
    // A new AudioBuffer's samples are uninitialised. After clearing, any frame the direct reader
    // leaves unwritten compares as silence instead of as stray memory.
    actual.clear();
    direct.read(actual.getArrayOfWritePointers(), first, count);
    return {std::move(expected), std::move(actual)};
}

// Compares memory, not values, because the generated data includes 0x7fffffff, which as a float is
// a NaN and would be unequal to itself under ==. It also tells -0.0 from 0.0. The shapes are
// checked first so that memcmp stays inside both buffers.
bool sameBits(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                        sizeof(float) * static_cast<std::size_t>(a.getNumSamples())) != 0)
            return false;
    return true;
}
} // namespace

// Every frame of every encoding, channel count and chunk layout is the float the
// framework's reader gives, bit for bit, across block edges and past the end.
TEST(WavSampleReader, ReadsExactlyWhatTheFrameworkReads)
{
    struct Encoding
    {
        int formatTag;
        bool floatSubFormat;
        int bits;
    };
    const Encoding encodings[] = {{1, false, 16},      {1, false, 24},      {1, false, 32},      {3, false, 32},
                                  {0xfffe, false, 24}, {0xfffe, false, 16}, {0xfffe, false, 32}, {0xfffe, true, 32}};
    struct Layout
    {
        const char* label;
        std::string beforeFormat;
        std::string beforeData;
        std::string afterData;
    };
    const Layout layouts[] = {{"plain", "", "", ""},
                              {"chunks around", chunk("JUNK", std::string(28, '\0')), chunk("LIST", "odd"),
                               chunk("smpl", std::string(36, '\1'))}};
    TempFolder folder;
    unsigned seed = 1;
    for (const auto& encoding : encodings)
        for (const int channels : {1, 2, 3})
            for (const auto& layout : layouts)
                for (const int frames : {1, 7, 70001, 140001})
                {
                    WavLayout wav;
                    wav.formatTag = encoding.formatTag;
                    wav.floatSubFormat = encoding.floatSubFormat;
                    wav.bits = encoding.bits;
                    wav.channels = channels;
                    wav.chunksBeforeFormat = layout.beforeFormat;
                    wav.chunksBeforeData = layout.beforeData;
                    wav.chunksAfterData = layout.afterData;
                    // Can be odd, as with one mono 24-bit frame of 3 bytes, so the padding of the
                    // data chunk is exercised as well.
                    const auto bytes =
                        static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels * encoding.bits / 8);
                    // The same file is rewritten on every pass. Both readers are local to the loop
                    // body, so they are gone before the next write.
                    const auto path = folder / "take.wav";
                    kovani::test::writeFile(path, wavFile(wav, randomSamples(bytes, seed++)));
                    // Held by value on purpose: << returns a reference to the temporary Message,
                    // which a reference here would outlive.
                    const auto context = ::testing::Message()
                                         << encoding.bits << " bits, format " << encoding.formatTag << ", " << channels
                                         << " channels, " << layout.label << ", " << frames << " frames";

                    const auto framework = frameworkReader(path);
                    ASSERT_NE(framework, nullptr) << context;
                    const auto direct = WavSampleReader::open(juce::File(juce::String(path.string())), *framework);
                    ASSERT_NE(direct, nullptr) << context;
                    EXPECT_EQ(direct->channels(), channels) << context;
                    EXPECT_EQ(direct->frames(), frames) << context;
                    // The whole file, a range from the middle, and one running past the end.
                    for (const auto& [first, count] :
                         {std::pair{0, frames}, std::pair{frames / 3, frames / 2 + 1}, std::pair{frames - 1, 5}})
                    {
                        // With 7 frames the ranges are 0 + 7, 2 + 4 and 6 + 5, the last holding
                        // one real frame and four past the end. With 1 frame they are 0 + 1, 0 + 1
                        // and 0 + 5.
                        const auto [expected, actual] = bothReads(*framework, *direct, first, count);
                        EXPECT_TRUE(sameBits(expected, actual)) << context << ", frames " << first << " + " << count;
                    }
                }
}

// A data chunk that claims more than the file holds: the missing frames are silence,
// as the framework gives them.
TEST(WavSampleReader, FramesMissingFromACutFileAreSilence)
{
    TempFolder folder;
    WavLayout wav;
    // At 6 bytes a frame this claims 1000 frames, while the bytes written below hold 600 and 4
    // bytes more. Frame 600 is thus cut inside its second channel, and the comparison covers that
    // partial frame too.
    wav.claimedDataBytes = 6 * 1000;
    const auto path = folder / "cut.wav";
    kovani::test::writeFile(path, wavFile(wav, randomSamples(6 * 600 + 4, 3)));
    const auto framework = frameworkReader(path);
    ASSERT_NE(framework, nullptr);
    const auto direct = WavSampleReader::open(juce::File(juce::String(path.string())), *framework);
    ASSERT_NE(direct, nullptr);
    const auto [expected, actual] = bothReads(*framework, *direct, 0, 1000);
    EXPECT_TRUE(sameBits(expected, actual));
    // Pins the last frame to silence itself, since the comparison above shows only that the two
    // readers agree.
    EXPECT_EQ(actual.getSample(0, 999), 0.0f);
}

// Files this reader does not decode as the framework does are left to the framework.
TEST(WavSampleReader, LeavesOtherFilesToTheFramework)
{
    TempFolder folder;
    const auto eightBit = folder / "eight.wav";
    kovani::test::writeWav(eightBit, kovani::test::decayingHit(1, 100, 0.5f), 44100.0, 8);
    const auto aiff = folder / "take.aiff";
    {
        // The inner block ends the writer's life before the file is read back; destroying it
        // finishes the file and closes the stream it took over.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const juce::File file(juce::String(aiff.string()));
        std::unique_ptr<juce::AudioFormatWriter> writer(formats.findFormatForFileExtension("aiff")->createWriterFor(
            file.createOutputStream().release(), 44100.0, 1, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        const auto hit = kovani::test::decayingHit(1, 100, 0.5f);
        writer->writeFromAudioSampleBuffer(hit, 0, 100);
    }
    WavLayout twoData;
    // A second data chunk of 10 frames after the first, both well formed.
    twoData.chunksAfterData = chunk("data", randomSamples(60, 4));
    const auto secondData = folder / "two-data.wav";
    kovani::test::writeFile(secondData, wavFile(twoData, randomSamples(60, 5)));
    WavLayout emptyChunk;
    // Just a name and a size of 0, placed between the format and the data.
    emptyChunk.chunksBeforeData = chunk("LIST", "");
    const auto emptyChunkFile = folder / "empty-chunk.wav";
    kovani::test::writeFile(emptyChunkFile, wavFile(emptyChunk, randomSamples(60, 6)));

    for (const auto& path : {eightBit, aiff, secondData, emptyChunkFile})
    {
        const auto framework = frameworkReader(path);
        // The framework must be able to open each file, so that the null expected next is the
        // direct reader declining it and not an unreadable file.
        ASSERT_NE(framework, nullptr) << path;
        EXPECT_EQ(WavSampleReader::open(juce::File(juce::String(path.string())), *framework), nullptr) << path;
    }
}
