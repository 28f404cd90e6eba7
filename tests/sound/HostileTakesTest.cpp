// Takes made to hang, crash or fool the readers, through every way a take comes in:
// Add Track, Load Sound of a sound project naming it, and the captured-sound import.
// Each is refused with a sentence naming it, or loaded the same on every load.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/AddressLimit.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::entry;
using kovani::test::intakeOf;
using kovani::test::intakesOf;
using kovani::test::labels;
using kovani::test::littleEndian32;
using kovani::test::TempFolder;
using kovani::test::wavChunk;
using kovani::test::waysIn;
using kovani::test::writeAudio;
namespace fs = std::filesystem;

namespace
{
// Ten label lists of 65,000 labels, each under the cap of one chunk.
fs::path manyLabelLists(const TempFolder& folder)
{
    std::string entries;
    for (std::uint32_t i = 0; i < 65000; ++i)
        entries += entry("labl", littleEndian32(i) + "ab");
    std::string lists;
    for (int i = 0; i < 10; ++i)
        lists += labels(entries);
    const auto path = folder / "wav-adtl-65000-labels-x10.wav";
    kovani::test::writeWav(path, kovani::test::decayingHit(1, 4410, 0.5f));
    kovani::test::insertWavChunks(path, lists);
    return path;
}
} // namespace

TEST(HostileTakes, EachIsRefusedWithASentenceOrLoadsTheSameThroughEveryWayIn)
{
    TempFolder folder;
    const auto at = [&](const std::string& name) { return (folder / name).string(); };
    struct Case
    {
        std::string file;
        std::string error; // empty when the take loads
        int frames = 0;    // of a take that loads
    };
    const std::vector<Case> cases{
        // A label entry of another name whose size and padding wrap to 0 in 32 bits.
        {"wav-adtl-other-fffffff8.wav", "", 4410},
        {"wav-float-nan-inf.wav",
         at("wav-float-nan-inf.wav") +
             " contains non-finite samples (NaN or infinity); a take's samples must be finite numbers."},
        {"aiff-aifc-fl32-nan-inf.aiff",
         at("aiff-aifc-fl32-nan-inf.aiff") +
             " contains non-finite samples (NaN or infinity); a take's samples must be finite numbers."},
        {"wav-fmt-bits12-padded.wav", at("wav-fmt-bits12-padded.wav") +
                                          " has 12-bit samples, which Studio cannot read: a WAV file must hold 8, "
                                          "16, 24 or 32-bit integer or 32-bit floating-point samples."},
        {"wav-rf64-data-7fff.wav", at("wav-rf64-data-7fff.wav") +
                                       " is damaged: its \"ds64\" chunk gives an audio size of 9223372036854775807 "
                                       "bytes, but the file holds only 8900 bytes."},
        // A ds64 data size of 2^63 or more is no size: the reader is given the "data"
        // chunk's own, and skips the chunk by it to the iXML chunk behind, hidden from it.
        {"wav-rf64-data-neg-then-ixml-pi.wav", "", 50},
        {"wav-rf64-data-neg-then-ixml-deep.wav", "", 50},
        // Ten label lists the reader would have spent 25 s on: it goes without them.
        {"wav-adtl-65000-labels-x10.wav", "", 4410},
        // Its header claims 268,435,455 frames; the file decodes to these.
        {"flac-total-2-28.flac", "", 22050},
    };
    manyLabelLists(folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string kind = c.file.ends_with(".flac") ? "flac/" : "chunks/";
        if (const auto fixture = kovani::test::hostileFixture(kind + c.file); fs::exists(fixture))
            fs::copy_file(fixture, folder / c.file);
        const auto first = intakesOf(folder / c.file);
        const auto second = intakesOf(folder / c.file);
        for (std::size_t i = 0; i < first.size(); ++i)
        {
            const auto& [way, intake] = first[i];
            SCOPED_TRACE(way);
            EXPECT_EQ(intake.error, c.error);
            EXPECT_EQ(intake.audio, second[i].second.audio);
            if (c.error.empty())
            {
                ASSERT_FALSE(intake.audio.empty());
                EXPECT_EQ(intake.audio.front().size(), static_cast<std::size_t>(c.frames));
            }
        }
    }
}

// The framework's WAV reader converts 8, 16, 24 and 32-bit integers and 32-bit floats;
// it left the samples of any other depth up to 32 bits unwritten, different on every load.
TEST(HostileTakes, OnlyTheWavDepthsTheReaderConvertsAreRead)
{
    TempFolder folder;
    struct Case
    {
        std::uint16_t format; // 1 integers, 3 floats
        std::uint16_t bits;
        bool read;
    };
    const std::vector<Case> cases{
        {1, 8, true},   {1, 16, true},  {1, 24, true},  {1, 32, true},  {3, 32, true},
        {1, 12, false}, {1, 20, false}, {1, 28, false}, {3, 16, false}, {3, 24, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bits << " bits");
        const auto take = folder / "take.wav";
        const std::uint16_t frameBytes = static_cast<std::uint16_t>((c.bits + 7) / 8);
        std::string format;
        for (const std::uint32_t value :
             {c.format | 1u << 16, 44100u, 44100u * frameBytes, frameBytes | static_cast<std::uint32_t>(c.bits) << 16})
            format += littleEndian32(value);
        kovani::test::writeFile(take, kovani::test::riffWav(wavChunk("fmt ", format) +
                                                            wavChunk("data", std::string(frameBytes * 300u, '\x10'))));
        const auto first = intakesOf(take);
        const auto second = intakesOf(take);
        for (std::size_t i = 0; i < first.size(); ++i)
        {
            SCOPED_TRACE(first[i].first);
            EXPECT_EQ(first[i].second.error,
                      c.read ? ""
                             : fmt::format("{} has {}-bit {}samples, which Studio cannot read: a WAV file must hold 8, "
                                           "16, 24 or 32-bit integer or 32-bit floating-point samples.",
                                           take.string(), c.bits, c.format == 3 ? "floating-point " : ""));
            EXPECT_EQ(first[i].second.audio, second[i].second.audio);
        }
    }
}

// The length of a FLAC file that packs more than 16 samples a byte is learnt by decoding
// it: a silent take, which compresses to almost nothing, keeps every frame, also when it
// is read in ranges of 1 Mi frames by readers of their own.
TEST(HostileTakes, TakesOfEveryFormatLoadWithTheirLength)
{
    TempFolder folder;
    auto hit = kovani::test::decayingHit(2, 44100, 0.5f);
    juce::AudioBuffer<float> silence(2, (1 << 21) + 1000);
    silence.clear();
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        juce::AudioFormat& format;
        const char* name;
        const juce::AudioBuffer<float>& audio;
        bool lossless;
    };
    const std::vector<Case> cases{
        {aiff, "hit.aiff", hit, true},
        {flac, "hit.flac", hit, true},
        {flac, "silence.flac", silence, true},
        {ogg, "hit.ogg", hit, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeAudio(c.format, folder / c.name, c.audio, 44100.0, c.lossless ? 24 : 16);
        for (const auto& [way, intake] : intakesOf(folder / c.name))
        {
            SCOPED_TRACE(way);
            ASSERT_EQ(intake.error, "");
            ASSERT_EQ(intake.audio.size(), 2u);
            EXPECT_EQ(intake.audio[0].size(), static_cast<std::size_t>(c.audio.getNumSamples()));
            for (int i = 0; c.lossless && i < c.audio.getNumSamples(); i += 997)
                EXPECT_NEAR(intake.audio[1][static_cast<std::size_t>(i)], c.audio.getSample(1, i), 1.0e-6f);
        }
    }
    // The silent take is one whose length is decoded.
    EXPECT_LT(fs::file_size(folder / "silence.flac") * 16, static_cast<std::uintmax_t>(silence.getNumSamples()) * 2);
}

// Beyond 64 bits per sample the framework's reader takes the byte rate divided by the
// sample rate as the size of a frame: -2^31 bytes a second at -1 Hz killed the process.
TEST(HostileTakes, AFormatOfMoreThan64BitsIsRefusedBeforeTheReaderDividesByItsRate)
{
    TempFolder folder;
    struct Case
    {
        std::uint32_t rate;
        std::uint32_t bytesPerSecond;
        std::uint16_t bits;
    };
    for (const auto& c : std::vector<Case>{{0xFFFFFFFF, 0x80000000, 65}, {44100, 44100 * 4, 65535}})
    {
        SCOPED_TRACE(c.bits);
        const auto take = folder / "take.wav";
        const auto format = littleEndian32(1 | 2u << 16) + littleEndian32(c.rate) + littleEndian32(c.bytesPerSecond) +
                            littleEndian32(4 | static_cast<std::uint32_t>(c.bits) << 16);
        kovani::test::writeFile(
            take, kovani::test::riffWav(wavChunk("fmt ", format) + wavChunk("data", std::string(400, '\x10'))));
        for (const auto& [way, intake] : intakesOf(take))
            EXPECT_EQ(intake.error, fmt::format("{} has {}-bit samples, which Studio cannot read: a WAV file must "
                                                "hold 8, 16, 24 or 32-bit integer or 32-bit floating-point samples.",
                                                take.string(), c.bits))
                << way;
    }
}

// Runs as the address-limited child of the test below: what the way in named makes of the take.
TEST(HostileTakesChild, IntakeWithinOneMoreGiB)
{
    if (!kovani::test::answerWithinOneMoreGiB(
            [](const std::vector<std::string>& arguments)
            {
                for (const auto& [name, way] : waysIn(arguments.at(0)))
                    if (name == arguments.at(1))
                        return intakeOf(way).error;
                return "No way in is named " + arguments.at(1) + ".";
            }))
        GTEST_SKIP() << "runs only as the child of the address-limited take tests";
}

// A take the machine has no memory for: the user saw "std::bad_alloc".
TEST(HostileTakes, ATakeTooLargeForTheMemoryLeftIsRefusedWithItsName)
{
#if defined(KOVANI_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address space cannot be limited under AddressSanitizer";
#endif
    TempFolder folder;
    // Honest and sparse: 2^27 frames of 16-bit stereo, 1 GiB as floats.
    const auto take = folder / "long.wav";
    const std::uint32_t dataBytes = 1u << 29;
    kovani::test::writeLyingWavHeader(take, 16, dataBytes, 2);
    fs::resize_file(take, 44 + std::uintmax_t{dataBytes});
    for (const auto& [name, way] : waysIn(take))
        EXPECT_EQ(
            kovani::test::resultWithinOneMoreGiB("HostileTakesChild.IntakeWithinOneMoreGiB", {take.string(), name}),
            "There is not enough memory to read " + take.string() + ".")
            << name;
}

// The decoder skips bytes before the stream marker and reports every stream information
// block, the last one winning: a claim of 2^28 frames hidden there became a 1 GiB track.
TEST(HostileTakes, AFlacClaimIsDecodedOrRefusedWhereverTheDecoderFindsIt)
{
    TempFolder folder;
    const auto claiming = kovani::test::readFile(kovani::test::hostileFixture("flac/flac-total-2-28.flac"));
    juce::FlacAudioFormat flac;
    writeAudio(flac, folder / "tone.flac", kovani::test::decayingHit(1, 4410, 0.5f), 44100.0, 16);
    auto tone = kovani::test::readFile(folder / "tone.flac");
    // A copy of the tone's stream information, claiming what the hostile file claims, as its last block.
    std::string second = tone.substr(4, 4 + 34);
    second[0] = static_cast<char>(0x80);
    second.replace(4 + 13, 5, claiming.substr(8 + 13, 5));
    tone[4] = static_cast<char>(tone[4] & 0x7f);
    tone.insert(8 + 34, second);

    const auto junk = folder / "junk-first.flac";
    kovani::test::writeFile(junk, "#a.flac#\n\n" + claiming);
    const auto twice = folder / "claimed-twice.flac";
    kovani::test::writeFile(twice, tone);
    // The claim is seen where the decoder sees it, behind the junk, and the file decoded.
    for (const auto& [name, way] : waysIn(junk))
    {
        const auto intake = intakeOf(way);
        ASSERT_EQ(intake.error, "") << name;
        EXPECT_EQ(intake.audio.front().size(), 22050u) << name;
    }
    // The reader would keep the second block's word over the first's.
    for (const auto& [name, way] : waysIn(twice))
        EXPECT_EQ(intakeOf(way).error,
                  fmt::format("{} is damaged: it holds 2 stream information blocks, where a FLAC file has one.",
                              twice.string()))
            << name;
}

// The length of an Ogg Vorbis file is the position its last page gives: a small file
// whose last page claimed 2^28 frames became a track of a gigabyte.
TEST(HostileTakes, AnOggClaimIsDecodedToTheFramesItHolds)
{
    TempFolder folder;
    juce::OggVorbisAudioFormat ogg;
    const auto take = folder / "claiming.ogg";
    // Noise, so that the audio fills several pages: the decoder measures a claim on the
    // first page of audio against what that page holds, but not a claim on a later one.
    const int frames = 10 * 44100;
    juce::AudioBuffer<float> noise(2, frames);
    juce::Random random(7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample(ch, i, random.nextFloat() * 0.2f - 0.1f);
    writeAudio(ogg, take, noise, 44100.0, 16);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto plainLength = [&]
    {
        std::unique_ptr<juce::AudioFormatReader> plain(formats.createReaderFor(juce::File(take.string())));
        return plain == nullptr ? juce::int64{-1} : plain->lengthInSamples;
    };
    // Whole blocks, as the framework's writer ends the stream.
    const auto honest = plainLength();
    ASSERT_GE(honest, frames);

    const std::uint64_t claimed = std::uint64_t{1} << 28;
    kovani::test::writeFile(take, kovani::test::withLastOggGranule(kovani::test::readFile(take), claimed));
    // The framework's reader believes the claim, as the track did.
    ASSERT_EQ(plainLength(), static_cast<juce::int64>(claimed));
    for (const auto& [name, intake] : intakesOf(take))
    {
        ASSERT_EQ(intake.error, "") << name;
        // What the pages decode to: the last block whole, as nothing trims it now.
        EXPECT_GE(intake.audio.front().size(), static_cast<std::size_t>(honest)) << name;
        EXPECT_LT(intake.audio.front().size(), static_cast<std::size_t>(honest) + 2048) << name;
    }
}

namespace
{
// What every way in makes of the take, loaded twice: the same error, or the same audio.
void expectEveryWayInGives(const fs::path& take, const std::string& error, std::size_t frames = 0)
{
    const auto first = intakesOf(take);
    const auto second = intakesOf(take);
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        const auto& [way, intake] = first[i];
        SCOPED_TRACE(way);
        EXPECT_EQ(intake.error, error);
        EXPECT_EQ(intake.audio, second[i].second.audio);
        if (error.empty())
        {
            ASSERT_FALSE(intake.audio.empty());
            EXPECT_EQ(intake.audio.front().size(), frames);
        }
    }
}
} // namespace

// Takes refused with numbers read from beyond their chunks, with a chunk name of bytes
// that are no name, or with no word of what is wrong; and one refused although it reads.
TEST(HostileTakes, OddFieldsAndDepthsAreRefusedWithWhatIsWrongOrLoads)
{
    TempFolder folder;
    const std::string readable = "; Studio reads uncompressed PCM, 32-bit float, FLAC and Ogg Vorbis.";
    struct Case
    {
        std::string file;
        std::string error; // after the path; empty when the take loads
        std::size_t frames = 0;
    };
    const std::vector<Case> cases{
        {"fmt-size0-then-data.wav",
         " is damaged: its \"fmt \" chunk holds 0 bytes, too few for the 16 bytes of its fields."},
        {"fmt-size14.wav", " is damaged: its \"fmt \" chunk holds 14 bytes, too few for the 16 bytes of its fields."},
        {"float64-tag3.wav", " has 64-bit floating-point samples, which Studio cannot read: a WAV file must hold 8, "
                             "16, 24 or 32-bit integer or 32-bit floating-point samples."},
        {"aifc-comp-ulaw.aiff", " is compressed as µ-law" + readable},
        {"comm-twice-2nd-bad-rate.aiff",
         " has an infinite sample rate; Studio reads audio files of 1000 to 1000000 Hz."},
        {"rf64-data-size-2^40.wav",
         " is damaged: its header claims 1099511627776 bytes of audio, but the file holds only 8900 bytes."},
        {"flac-si-bps4-frames-16bit.flac",
         " is damaged: its frames hold 16-bit samples, but its stream information gives 4 bits per sample."},
        // A "data" chunk of odd size without its pad byte: the reader reads the audio and
        // stops at the chunk it then finds, one byte into the "LIST".
        {"data-odd-no-pad-then-list.wav", "", 101},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string kind = c.file.ends_with(".flac") ? "flac/" : "chunks/";
        fs::copy_file(kovani::test::hostileFixture(kind + c.file), folder / c.file);
        expectEveryWayInGives(folder / c.file, c.error.empty() ? "" : (folder / c.file).string() + c.error, c.frames);
    }
}

// The framework's WAV reader declines every format but plain integers and floats without
// a word: the take says how it is stored.
TEST(HostileTakes, AWavTakeOfAnotherEncodingSaysWhich)
{
    TempFolder folder;
    const std::string readable = "; Studio reads uncompressed PCM, 32-bit float, FLAC and Ogg Vorbis.";
    const auto depth = [](int bits, bool floating)
    {
        return fmt::format(" has {}-bit {}samples, which Studio cannot read: a WAV file must hold 8, 16, 24 or 32-bit "
                           "integer or 32-bit floating-point samples.",
                           bits, floating ? "floating-point " : "");
    };
    struct Case
    {
        std::uint16_t tag;
        std::uint16_t bits;
        std::string error; // after the path
        std::string extension = "";
    };
    // The extensible form's sub-format: the plain tag, then the rest of the identifier.
    const auto subFormat = [](std::uint32_t tag)
    { return littleEndian32(tag) + std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12); };
    const std::vector<Case> cases{
        {0x0006, 8, " is compressed as A-law" + readable},
        {0x0007, 8, " is compressed as µ-law" + readable},
        {0x0002, 4, " is compressed as Microsoft ADPCM" + readable},
        {0x0011, 4, " is compressed as IMA ADPCM" + readable},
        {0x0050, 16, " is compressed as MPEG audio" + readable},
        {0x0055, 16, " is compressed as MP3" + readable},
        {0x0160, 16, " holds audio of WAV format 0x0160, which Studio does not know" + readable},
        {0x0001, 64, depth(64, false)},
        {0x0003, 64, depth(64, true)},
        {0xfffe, 8, " is compressed as µ-law" + readable,
         std::string("\x16\x00\x08\x00", 4) + littleEndian32(4) + subFormat(7)},
        {0xfffe, 64, depth(64, true), std::string("\x16\x00\x40\x00", 4) + littleEndian32(4) + subFormat(3)},
        {0xfffe, 16,
         " is damaged: its \"fmt \" chunk holds 18 bytes, too few for the 40 bytes of an extensible format.",
         std::string(2, '\0')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", " << c.bits << " bits");
        const auto take = folder / "take.wav";
        const std::uint32_t frameBytes = std::max(1u, c.bits / 8u);
        const auto format = littleEndian32(c.tag | 1u << 16) + littleEndian32(44100) +
                            littleEndian32(44100 * frameBytes) +
                            littleEndian32(frameBytes | static_cast<std::uint32_t>(c.bits) << 16) + c.extension;
        kovani::test::writeFile(take, kovani::test::riffWav(wavChunk("fmt ", format) +
                                                            wavChunk("data", std::string(frameBytes * 300, '\x10'))));
        expectEveryWayInGives(take, take.string() + c.error);
    }
}

// A FLAC reader converts every frame by the depth of the stream information: 24-bit
// frames under a header of 16 loaded wrapped, and the frames of an honest file load.
TEST(HostileTakes, FlacFramesOfAnotherDepthThanTheStreamAreRefused)
{
    TempFolder folder;
    juce::FlacAudioFormat flac;
    const auto hit = kovani::test::decayingHit(1, 20000, 0.9f);
    for (const int bits : {16, 24})
    {
        SCOPED_TRACE(bits);
        const auto honest = folder / fmt::format("honest-{}.flac", bits);
        writeAudio(flac, honest, hit, 44100.0, bits);
        expectEveryWayInGives(honest, "", 20000);

        // The stream information's depth, less one, sits across bytes 12 and 13 of the block.
        auto bytes = kovani::test::readFile(honest);
        ASSERT_EQ(bytes.substr(0, 4), "fLaC");
        const int claimed = bits == 16 ? 24 : 16;
        auto& high = bytes[8 + 12];
        auto& low = bytes[8 + 13];
        high = static_cast<char>((high & 0xfe) | ((claimed - 1) >> 4));
        low = static_cast<char>((low & 0x0f) | (((claimed - 1) & 0x0f) << 4));
        const auto lying = folder / fmt::format("frames-{}-header-{}.flac", bits, claimed);
        kovani::test::writeFile(lying, bytes);
        expectEveryWayInGives(lying, fmt::format("{} is damaged: its frames hold {}-bit samples, but its stream "
                                                 "information gives {} bits per sample.",
                                                 lying.string(), bits, claimed));
    }
}
