// Ogg Vorbis takes made to crash or fool the framework's Ogg reader, through every way a
// take comes in, as Ogg files and as WAV files holding the Ogg stream (format 0x6750),
// which the framework's WAV reader hands to its Ogg reader.
#include <cmath>
#include <filesystem>
#include <functional>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"
#include "sound/SoundFixtures.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::intakesOf;
using kovani::test::oggInsideWav;
using kovani::test::TempFolder;
namespace fs = std::filesystem;

namespace
{
// The stream as the Ogg file name.ogg and inside the WAV file name-inside.wav.
void writeOggAndInsideWav(const TempFolder& folder, const std::string& name, const std::string& ogg, int channels)
{
    kovani::test::writeFile(folder / (name + ".ogg"), ogg);
    kovani::test::writeFile(folder / (name + "-inside.wav"), oggInsideWav(ogg, channels));
}

// Quiet noise written by the framework's Ogg writer, as bytes: it fills a page every few
// thousand frames, and the decoder measures a claim on the first page of audio against
// what that page holds, but not a claim on a later one.
std::string oggTake(const TempFolder& folder, int channels, int frames, double rate = 44100.0)
{
    juce::OggVorbisAudioFormat ogg;
    juce::AudioBuffer<float> noise(channels, frames);
    juce::Random random(7);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample(ch, i, random.nextFloat() * 0.2f - 0.1f);
    const auto path = folder / "written.ogg";
    kovani::test::writeAudio(ogg, path, noise, rate, 16);
    auto bytes = kovani::test::readFile(path);
    fs::remove(path);
    return bytes;
}

struct Case
{
    std::string file;
    std::string error; // empty when the take loads
    std::size_t frames = 0;
    // A stream whose claim is not believed decodes to its last block whole: up to this
    // many frames more.
    std::size_t lastBlock = 0;
};

// Every way in refuses the take with the case's sentence, or loads it with the case's
// frames, the same samples on a second load.
void expectEveryWayIn(const TempFolder& folder, const Case& c)
{
    SCOPED_TRACE(c.file);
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
            EXPECT_GE(intake.audio.front().size(), c.frames);
            EXPECT_LE(intake.audio.front().size(), c.frames + c.lastBlock);
        }
    }
}

// Runs the work on a thread of its own with a stack of this many bytes.
void onStackOf(std::size_t bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    const auto run = [](void* given) -> void*
    {
        (*static_cast<const std::function<void()>*>(given))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    ASSERT_TRUE(started);
    pthread_join(thread, nullptr);
}

std::string chainRefusal(const fs::path& take, const std::string& first, const std::string& second)
{
    return fmt::format("{} chains Ogg Vorbis streams of different kinds (stream 1: {}; stream 2: {}); Studio reads "
                       "chained streams only when all have the same channels and rate.",
                       take.string(), first, second);
}
} // namespace

// The framework's reader takes the first stream's channels for the whole chain: it read
// the second channel of a mono stream that followed a stereo one past its buffer.
TEST(HostileOgg, AChainOfStreamsOfDifferentKindsIsRefusedWhereverItLies)
{
    TempFolder folder;
    const auto stereoThenMono =
        kovani::test::readFile(kovani::test::hostileFixture("ogg/ogg-chained-stereo-then-mono.ogg"));
    const auto at = [&](const std::string& name) { return folder / name; };
    kovani::test::writeFile(at("stereo-then-mono.ogg"), stereoThenMono);
    kovani::test::writeFile(at("stereo-then-mono-inside.wav"), oggInsideWav(stereoThenMono, 2));
    kovani::test::writeFile(at("44100-then-48000.ogg"), oggTake(folder, 2, 4410) + oggTake(folder, 2, 4800, 48000.0));
    kovani::test::writeFile(at("mono-then-stereo.ogg"), oggTake(folder, 1, 4410) + oggTake(folder, 2, 4410));
    // Streams of one kind are one take, as long as both.
    kovani::test::writeFile(at("mono-then-mono.ogg"), oggTake(folder, 1, 4410) + oggTake(folder, 1, 3000));
    kovani::test::writeFile(at("mono-then-mono-inside.wav"),
                            oggInsideWav(oggTake(folder, 1, 4410) + oggTake(folder, 1, 3000), 1));
    // Every stream of a chain is set up each time the reader opens the file.
    std::string streams64;
    for (int i = 0; i < 64; ++i)
        streams64 += oggTake(folder, 1, 100);
    kovani::test::writeFile(at("64-streams.ogg"), streams64);
    kovani::test::writeFile(at("65-streams.ogg"), streams64 + oggTake(folder, 1, 100));
    const std::vector<Case> cases{
        {"stereo-then-mono.ogg",
         chainRefusal(at("stereo-then-mono.ogg"), "2 channels at 44100 Hz", "1 channel at 44100 Hz")},
        {"stereo-then-mono-inside.wav",
         chainRefusal(at("stereo-then-mono-inside.wav"), "2 channels at 44100 Hz", "1 channel at 44100 Hz")},
        {"44100-then-48000.ogg",
         chainRefusal(at("44100-then-48000.ogg"), "2 channels at 44100 Hz", "2 channels at 48000 Hz")},
        {"mono-then-stereo.ogg",
         chainRefusal(at("mono-then-stereo.ogg"), "1 channel at 44100 Hz", "2 channels at 44100 Hz")},
        {"mono-then-mono.ogg", "", 7410},
        {"mono-then-mono-inside.wav", "", 7410},
        {"65-streams.ogg", at("65-streams.ogg").string() +
                               " chains more than 64 Ogg Vorbis streams; Studio reads a chain of at most 64."},
        {"64-streams.ogg", "", 6400},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, c);
}

// The framework's Ogg reader sets up every stream of a chain as it is made, one call
// deeper for each: 30,000 chained streams inside a WAV file overflowed the stack before
// the chain was counted. The chain is counted before the reader sees it: on a stack that
// a few thousand streams would overflow, the file is refused.
TEST(HostileOgg, AChainInsideAWavFileIsCountedBeforeTheReaderSetsItUp)
{
    TempFolder folder;
    const auto stream = oggTake(folder, 1, 100);
    std::string chain;
    for (std::uint32_t serial = 1; serial <= 3000; ++serial)
        chain += kovani::test::withOggSerial(stream, serial);
    const auto take = folder / "3000-streams-inside.wav";
    kovani::test::writeFile(take, oggInsideWav(chain, 1));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::string problem = "not checked";
    onStackOf(256 * 1024, [&] { problem = CheckedAudioFile(formats, juce::File(take.string())).problem; });
    EXPECT_EQ(problem, take.string() + " chains more than 64 Ogg Vorbis streams; Studio reads a chain of at most 64.");
}

// Pages that fail their checksum are gaps in what the decoder gives: the framework's reader
// sought through the gap again for every block of a few thousand frames after it, and gave
// silence for much of the audio after it. The take loads in one pass, each whole page's
// audio at its place and silence where pages are lost, as a WAV file and inside one.
TEST(HostileOgg, ATakeWithDamagedPagesLoadsItsWholePagesInPlace)
{
    TempFolder folder;
    const auto whole = oggTake(folder, 2, 5 * 44100);
    const auto damaged = kovani::test::withEverySecondOggPageDamaged(whole);
    kovani::test::writeFile(folder / "whole.ogg", whole);
    kovani::test::writeFile(folder / "damaged.ogg", damaged);
    kovani::test::writeFile(folder / "damaged-inside.wav", oggInsideWav(damaged, 2));
    const auto longTake = [&](const std::string& name)
    {
        return kovani::test::intakeOf(
            [&](DrumImporter& sound)
            { sound.addTrack(kovani::test::fileUrls({folder / name}), DrumImporter::TrackImportMode::longWav, {}); });
    };
    const auto expected = longTake("whole.ogg");
    ASSERT_EQ(expected.error, "");
    for (const auto* name : {"damaged.ogg", "damaged-inside.wav"})
    {
        SCOPED_TRACE(name);
        const auto got = longTake(name);
        ASSERT_EQ(got.error, "");
        ASSERT_EQ(got.audio.size(), expected.audio.size());
        std::size_t kept = 0;
        std::size_t lost = 0;
        std::size_t wrong = 0;
        for (std::size_t c = 0; c < got.audio.size(); ++c)
        {
            // Its length is where the last whole page ends.
            ASSERT_LE(got.audio[c].size(), expected.audio[c].size());
            for (std::size_t i = 0; i < got.audio[c].size(); ++i)
            {
                if (std::abs(got.audio[c][i] - expected.audio[c][i]) <= 1e-6f)
                    ++kept;
                else if (got.audio[c][i] == 0.0f)
                    ++lost;
                else
                    ++wrong;
            }
        }
        const auto total = kept + lost + wrong;
        EXPECT_GT(kept, total * 4 / 10);
        EXPECT_GT(lost, total / 4);
        // The first frames after a gap differ: the decoder laps them with a block it lacks.
        EXPECT_LT(wrong, total / 20);

        // A reader asked for frames before those it read last decodes them again.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const CheckedAudioFile checked(formats, juce::File((folder / name).string()));
        ASSERT_NE(checked.reader, nullptr);
        juce::AudioBuffer<float> later(2, 1000);
        juce::AudioBuffer<float> earlier(2, 1000);
        checked.reader->read(&later, 0, 1000, 150000, true, true);
        checked.reader->read(&earlier, 0, 1000, 20000, true, true);
        for (int c = 0; c < 2; ++c)
        {
            const auto* from = got.audio[static_cast<std::size_t>(c)].data();
            EXPECT_EQ(std::vector<float>(later.getReadPointer(c), later.getReadPointer(c) + 1000),
                      std::vector<float>(from + 150000, from + 151000));
            EXPECT_EQ(std::vector<float>(earlier.getReadPointer(c), earlier.getReadPointer(c) + 1000),
                      std::vector<float>(from + 20000, from + 21000));
        }
    }
}

// The bytes of a mono stream's first page inside the comment of a stereo stream are no
// page to the decoder, which reads one stereo stream. When the page around such bytes is
// damaged, the decoder looks for the next page inside it and reads the stream they hold.
TEST(HostileOgg, OnlyThePagesTheDecoderReadsMakeAChain)
{
    TempFolder folder;
    writeOggAndInsideWav(
        folder, "mono-page-in-comment",
        kovani::test::readFile(kovani::test::hostileFixture("ogg/ogg-oggs-in-comment-fake-mono-bos.ogg")), 2);
    // After the stereo stream, a damaged page whose body is a whole mono stream.
    auto damaged = kovani::test::oggPage(7, 100, ~std::uint64_t{0}, 0, oggTake(folder, 1, 4410), true);
    damaged[22] = static_cast<char>(damaged[22] ^ 0xff);
    const auto stereo = oggTake(folder, 2, 4410);
    kovani::test::writeFile(folder / "mono-in-damaged-page.ogg", stereo + damaged);
    // A valid page of the stereo stream after its last, whose body ends with a whole mono
    // stream: the decoder reads it as one page.
    const auto last = stereo.rfind("OggS");
    const auto field = [&](std::size_t at, int bytes)
    {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(stereo[last + at + static_cast<std::size_t>(i)]);
        return value;
    };
    const auto mono = oggTake(folder, 1, 4410);
    kovani::test::writeFile(folder / "mono-in-page-body.ogg",
                            stereo + kovani::test::oggPage(static_cast<std::uint32_t>(field(14, 4)),
                                                           static_cast<std::uint32_t>(field(18, 4)) + 1, field(6, 8), 0,
                                                           std::string(64000 - mono.size(), '\0') + mono, true));
    const std::vector<Case> cases{
        {"mono-page-in-comment.ogg", "", 22050},
        {"mono-page-in-comment-inside.wav", "", 22050},
        {"mono-in-damaged-page.ogg",
         chainRefusal(folder / "mono-in-damaged-page.ogg", "2 channels at 44100 Hz", "1 channel at 44100 Hz")},
        {"mono-in-page-body.ogg", "", 4410},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, c);
}

// When the headers of a later stream of a chain cannot be read, the Vorbis library fails to
// open the file and never frees what it set up for the streams before it: the chain is
// refused before the framework's reader opens it.
TEST(HostileOgg, AChainWhoseLaterStreamCannotBeSetUpIsRefused)
{
    TempFolder folder;
    writeOggAndInsideWav(
        folder, "cut",
        kovani::test::readFile(kovani::test::hostileFixture("ogg/ogg-chain-second-stream-cut-after-comment.ogg")), 2);
    fs::copy_file(kovani::test::hostileFixture("ogg/ogg-in-wav-chain-stereo-then-mono-comment-damaged.wav"),
                  folder / "then-mono-inside.wav");
    const auto opus =
        kovani::test::oggPage(9, 0, 0, 0x02, std::string("OpusHead\x01\x02\x38\x01\x44\xac\0\0\0\0\0", 19), true);
    kovani::test::writeFile(folder / "opus-after.ogg", oggTake(folder, 2, 4410) + opus);
    const auto damaged = [&](const std::string& name)
    { return (folder / name).string() + " is damaged: the headers of Ogg stream 2 in it cannot be read."; };
    const std::vector<Case> cases{
        {"cut.ogg", damaged("cut.ogg")},
        {"cut-inside.wav", damaged("cut-inside.wav")},
        // The second stream's kind is known before its damaged comment.
        {"then-mono-inside.wav",
         chainRefusal(folder / "then-mono-inside.wav", "2 channels at 44100 Hz", "1 channel at 44100 Hz")},
        {"opus-after.ogg", (folder / "opus-after.ogg").string() +
                               " chains an Ogg stream that is not Vorbis after its first (stream 2); Studio reads "
                               "chains of Ogg Vorbis streams only."},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, c);
}

// The decoder takes a stream's length from its last page: one that ends no packet gives no
// position, and a page may give an earlier one than the pages before it. Such streams of
// seconds became empty or short tracks.
TEST(HostileOgg, AStreamWhoseLastPageGivesNoLengthIsRefused)
{
    TempFolder folder;
    const auto minus1 = kovani::test::readFile(kovani::test::hostileFixture("ogg/ogg-last-page-granule-minus1.ogg"));
    writeOggAndInsideWav(folder, "no-position", minus1, 2);
    // The fixture's stream: serial number 0x07171ec9, its last page number 5.
    std::string pages;
    for (std::uint32_t i = 0; i < 500; ++i)
        pages += kovani::test::oggPage(0x07171ec9, 6 + i, ~std::uint64_t{0}, 0x01, std::string(255, '\0'), false);
    kovani::test::writeFile(folder / "500-pages-without-position.ogg",
                            kovani::test::withLastOggGranule(minus1, 219840 + 1024) + pages);
    const auto earlier = kovani::test::withLastOggGranule(oggTake(folder, 2, 5 * 44100), 1000);
    writeOggAndInsideWav(folder, "earlier-position", earlier, 2);
    const auto noPosition = [&](const std::string& name)
    {
        return (folder / name).string() +
               " is damaged: the last page of its Ogg Vorbis stream gives no position, so its length is unknown.";
    };
    const auto earlierPosition = [&](const std::string& name)
    {
        return (folder / name).string() + " is damaged: the last page of its Ogg Vorbis stream gives an earlier "
                                          "position than a page before it, so its length is unknown.";
    };
    const std::vector<Case> cases{
        {"no-position.ogg", noPosition("no-position.ogg")},
        {"no-position-inside.wav", noPosition("no-position-inside.wav")},
        {"500-pages-without-position.ogg", noPosition("500-pages-without-position.ogg")},
        {"earlier-position.ogg", earlierPosition("earlier-position.ogg")},
        {"earlier-position-inside.wav", earlierPosition("earlier-position-inside.wav")},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, c);
}

// The length of an Ogg stream inside a WAV file went unchecked: a 12 KB file whose last
// page claimed 2^28 frames became a track of a gigabyte. It decodes to what it holds.
TEST(HostileOgg, AnOggStreamInsideAWavFileIsCountedLikeAnOggFile)
{
    TempFolder folder;
    fs::copy_file(kovani::test::hostileFixture("ogg/ogg-in-wav-granule-2^28.wav"), folder / "inside.wav");
    const auto tone = oggTake(folder, 1, 44100);
    kovani::test::writeFile(folder / "claiming-inside.wav",
                            oggInsideWav(kovani::test::withLastOggGranule(tone, std::uint64_t{1} << 28), 1));
    kovani::test::writeFile(folder / "honest-inside.wav", oggInsideWav(tone, 1));
    const std::vector<Case> cases{
        // What sox decodes the stream to.
        {"inside.wav", "", 220736},
        {"claiming-inside.wav", "", 44100, 2048},
        {"honest-inside.wav", "", 44100},
    };
    for (const auto& c : cases)
        expectEveryWayIn(folder, c);
}

// The framework's reader keeps the low 32 bits of the length: a claim of 2^62 frames
// loaded as none, 2^62 + 1000 as 1,000 frames and 2^32 + 100 as 100.
TEST(HostileOgg, AClaimOf2To31FramesOrMoreIsRefused)
{
    TempFolder folder;
    fs::copy_file(kovani::test::hostileFixture("ogg/ogg-granule-last-2^62.ogg"), folder / "2^62.ogg");
    const auto tone = oggTake(folder, 2, 5 * 44100);
    const auto refusal = [&](const std::string& name, std::uint64_t claim)
    {
        return fmt::format("{} is damaged: its last Ogg page claims {} frames of audio; Studio reads Ogg Vorbis "
                           "streams of fewer than 2147483648 frames.",
                           (folder / name).string(), claim);
    };
    std::vector<Case> cases{{"2^62.ogg", refusal("2^62.ogg", std::uint64_t{1} << 62)}};
    for (const auto claim : {(std::uint64_t{1} << 62) + 1000, (std::uint64_t{1} << 32) + 100, std::uint64_t{1} << 31})
    {
        const auto name = fmt::format("claims-{}.ogg", claim);
        kovani::test::writeFile(folder / name, kovani::test::withLastOggGranule(tone, claim));
        cases.push_back({name, refusal(name, claim)});
    }
    // The longest claim the reader holds is counted.
    kovani::test::writeFile(folder / "claims-2^31-1.ogg",
                            kovani::test::withLastOggGranule(tone, (std::uint64_t{1} << 31) - 1));
    cases.push_back({"claims-2^31-1.ogg", "", 5 * 44100, 2048});
    for (const auto& c : cases)
        expectEveryWayIn(folder, c);
}

// The readers of a long take's ranges are made after the file was checked: one made of a
// file changed since into a chain of different kinds is not made at all.
TEST(HostileOgg, AFileChangedIntoABadChainAfterItsCheckGivesNoFurtherReader)
{
    TempFolder folder;
    const auto take = folder / "take.ogg";
    const auto oneKind = oggTake(folder, 2, 4410) + oggTake(folder, 2, 3000);
    kovani::test::writeFile(take, oneKind);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const CheckedAudioFile checked(formats, juce::File(take.string()));
    ASSERT_EQ(checked.problem, "");
    ASSERT_NE(checked.reader, nullptr);
    const auto another = checked.createAnotherReader();
    ASSERT_NE(another, nullptr);
    EXPECT_EQ(another->lengthInSamples, checked.reader->lengthInSamples);

    const auto badChain = kovani::test::readFile(kovani::test::hostileFixture("ogg/ogg-chained-stereo-then-mono.ogg"));
    kovani::test::writeFile(take, badChain);
    EXPECT_EQ(checked.createAnotherReader(), nullptr);
    // The decoder skips what comes before the first page.
    kovani::test::writeFile(take, oggInsideWav(badChain, 2));
    EXPECT_EQ(checked.createAnotherReader(), nullptr);
}
