// FLAC takes whose frames are not what their stream information says, whose length is
// unknown or runs to billions of frames, and a take changed through a mapping while it
// is read: every frame is checked as the decoder gives it, the length is what the frames
// decode to, and no reader reads another header than the one checked.
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sound/CheckedAudioFile.h"
#include "sound/FlacBytes.h"
#include "sound/SoundFixtures.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::intakesOf;
using kovani::test::TempFolder;
namespace fs = std::filesystem;
using namespace kovani::test::flac;

namespace
{
// Frames first to first + count - 1 in order, of the kind's block size, channels and rate
// code, frame k holding valueOf(k).
std::string frames(int first, int count, const Frame& kind, const std::function<int(int)>& valueOf)
{
    std::string out;
    for (int k = first; k < first + count; ++k)
    {
        auto f = kind;
        f.number = kind.variable ? std::uint64_t{kind.block} * static_cast<std::uint64_t>(k) : static_cast<unsigned>(k);
        out += frame(f, valueOf(k));
    }
    return out;
}

int valueOf(int k)
{
    return (k * 37) % 20000 - 10000;
}

struct Case
{
    std::string name;
    std::string bytes;
    std::string error; // after the path
};
} // namespace

// Frames of other channels or another rate than the stream information: a reader copied
// the channels a frame lacked from whatever it had decoded before, or played the audio
// at the wrong speed. The flac tool refuses them.
TEST(HostileFlac, FramesUnlikeTheStreamInformationAreRefused)
{
    TempFolder folder;
    const Stream eight{44100, 8, 8 * 4096};
    const Stream mono{44100, 1, 8 * 4096};
    const Stream at48k{48000, 1, 8 * 4096};
    const Frame monoFrame{0, 4096, 1};
    const std::vector<Case> cases{
        {"8ch-frame0-8ch-rest-1ch.flac",
         streamInformation(eight) + frame({0, 4096, 8}, 100) + frames(1, 7, monoFrame, valueOf),
         " is damaged: its frames hold audio of 1 channel, but its stream information gives 8 channels."},
        {"8ch-frames-1ch.flac", streamInformation(eight) + frames(0, 8, monoFrame, valueOf),
         " is damaged: its frames hold audio of 1 channel, but its stream information gives 8 channels."},
        // Its total believable, as zeros after the frames make the file long enough: the
        // frames are checked as they are read, not counted first.
        {"8ch-frames-1ch-zeros-after.flac",
         streamInformation(eight) + frames(0, 8, monoFrame, valueOf) + std::string(8 * 4096 * 8 / 16, '\0'),
         " is damaged: its frames hold audio of 1 channel, but its stream information gives 8 channels."},
        {"1ch-frames-2ch.flac", streamInformation(mono) + frames(0, 8, {0, 4096, 2}, valueOf),
         " is damaged: its frames hold audio of 2 channels, but its stream information gives 1 channel."},
        {"48k-frames-44k.flac", streamInformation(at48k) + frames(0, 8, {0, 4096, 1, 9}, valueOf),
         " is damaged: its frames are sampled at 44100 Hz, but its stream information gives 48000 Hz."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / c.name;
        kovani::test::writeFile(take, c.bytes);
        for (const auto& [way, intake] : intakesOf(take))
            EXPECT_EQ(intake.error, take.string() + c.error) << way;
    }
    // As the flac tool wrote them: the first frame of 8 channels, the others of 1.
    const auto written = folder / "si8-frame0-8ch-rest-1ch.flac";
    fs::copy_file(kovani::test::hostileFixture("flac/si8-frame0-8ch-rest-1ch.flac"), written);
    for (const auto& [way, intake] : intakesOf(written))
        EXPECT_EQ(intake.error,
                  written.string() +
                      " is damaged: its frames hold audio of 1 channel, but its stream information gives 8 channels.")
            << way;
}

// A long take is read in ranges by readers of their own, each seeking to its range: every
// frame's audio lands where the frames before it end, of fixed or variable block sizes.
TEST(HostileFlac, EveryFrameOfALongTakeIsReadInItsPlace)
{
    TempFolder folder;
    const int count = 700; // 2.9 Mi frames: three readers of their own
    for (const bool variable : {false, true})
    {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        const auto take = folder / (variable ? "variable.flac" : "fixed.flac");
        kovani::test::writeFile(take, streamInformation({44100, 2, std::uint64_t{count} * 4096}) +
                                          frames(0, count, {0, 4096, 2, 9, variable}, valueOf));
        for (const auto& [way, intake] : intakesOf(take))
        {
            SCOPED_TRACE(way);
            ASSERT_EQ(intake.error, "");
            ASSERT_EQ(intake.audio.size(), 2u);
            ASSERT_EQ(intake.audio[1].size(), static_cast<std::size_t>(count) * 4096);
            int wrong = 0;
            for (std::size_t i = 0; i < intake.audio[1].size(); ++i)
                wrong += intake.audio[1][i] != static_cast<float>(valueOf(static_cast<int>(i / 4096)) + 1) / 32768.0f;
            EXPECT_EQ(wrong, 0);
        }
    }
}

// One reader read to the end and then from anywhere before, as a level or a second pass
// reads it: each range holds its frames' values, and past the end silence.
TEST(HostileFlac, AReaderReadsAnyRangeAfterReadingToTheEnd)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const int count = 100;
    const auto take = folder / "take.flac";
    kovani::test::writeFile(take, streamInformation({44100, 1, std::uint64_t{count} * 4096}) +
                                      frames(0, count, {0, 4096, 1}, valueOf));
    const CheckedAudioFile checked(formats, juce::File(take.string()));
    ASSERT_EQ(checked.problem, "");
    auto& reader = *checked.reader;
    juce::AudioBuffer<float> audio(1, 5000);
    for (const int start : {count * 4096 - 3000, 0, 77 * 4096 + 5, 3 * 4096 - 1, 99 * 4096, 50 * 4096 + 4095})
    {
        SCOPED_TRACE(start);
        audio.clear();
        reader.read(&audio, 0, audio.getNumSamples(), start, true, true);
        int wrong = 0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const int at = start + i;
            const float expected = at < count * 4096 ? static_cast<float>(valueOf(at / 4096)) / 32768.0f : 0.0f;
            wrong += audio.getSample(0, i) != expected;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A stream encoder leaves the total of frames unknown (0): the take loads with the frames
// it decodes to, also where they pack more than a file of its size could hold as claimed.
TEST(HostileFlac, ATakeOfUnknownLengthLoadsWithTheFramesItDecodesTo)
{
    TempFolder folder;
    // A hit in 5 s of silence, and noise, as the framework's writer writes them.
    auto hit = kovani::test::longTake(1, 5 * 44100, {{44100, 0.8f}});
    juce::AudioBuffer<float> noise(1, 44100);
    juce::Random random(3);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample(0, i, random.nextFloat() - 0.5f);
    juce::FlacAudioFormat flac;
    for (const auto* audio : {&hit, &noise})
    {
        const auto take = folder / (audio == &hit ? "hit-total-0.flac" : "noise-total-0.flac");
        SCOPED_TRACE(take.filename().string());
        kovani::test::writeAudio(flac, take, *audio, 44100.0, 16);
        auto bytes = kovani::test::readFile(take);
        // The 36-bit total begins in the low half of the stream information's byte 13.
        bytes[8 + 13] = static_cast<char>(bytes[8 + 13] & 0xf0);
        std::memset(bytes.data() + 8 + 14, 0, 4);
        kovani::test::writeFile(take, bytes);
        for (const auto& [way, intake] : intakesOf(take))
        {
            SCOPED_TRACE(way);
            ASSERT_EQ(intake.error, "");
            ASSERT_EQ(intake.audio.front().size(), static_cast<std::size_t>(audio->getNumSamples()));
            for (int i = 0; i < audio->getNumSamples(); i += 101)
                ASSERT_NEAR(intake.audio.front()[static_cast<std::size_t>(i)], audio->getSample(0, i), 1.0f / 32768);
        }
    }
    // As the flac tool writes to a pipe.
    const auto piped = folder / "gated60-piped-total0.flac";
    fs::copy_file(kovani::test::hostileFixture("flac/gated60-piped-total0.flac"), piped);
    for (const auto& [way, intake] : intakesOf(piped))
    {
        ASSERT_EQ(intake.error, "") << way;
        EXPECT_EQ(intake.audio.front().size(), 2646000u) << way;
    }
}

// Blocks of 65,535 frames of one value on 8 channels pack billions of frames into
// megabytes: the count stops once it passes what a track may hold, whatever the total
// claims.
TEST(HostileFlac, ATakeDecodingToMoreThanATrackHoldsIsRefusedOnceItPassesTheLimit)
{
    TempFolder folder;
    const Frame wide{0, 65535, 8};
    const auto body = frames(0, 600, wide, [](int) { return 5; });
    for (const std::uint64_t total : {std::uint64_t{0}, std::uint64_t{1} << 35})
    {
        SCOPED_TRACE(total);
        const auto take = folder / fmt::format("wide-total-{}.flac", total);
        kovani::test::writeFile(take, streamInformation({44100, 8, total, 65535}) + body);
        for (const auto& [way, intake] : intakesOf(take))
            EXPECT_EQ(intake.error,
                      take.string() + " is too long to import: it decodes to more than 33554432 frames of 8 channels, "
                                      "which need more than 1024 MB of memory.")
                << way;
    }
}

// Another program rewrites the take through a mapping of it while it is read, leaving its
// size and times as they were: a reader made afterwards reads the stream as checked, and
// refuses frames unlike it, where it read the new header and its 2 channels.
TEST(HostileFlac, ATakeRewrittenThroughAMappingIsReadAsChecked)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto original = streamInformation({44100, 1, 6 * 4096}) + frames(0, 6, {0, 4096, 1}, valueOf);
    const auto rewritten = streamInformation({48000, 2, 4 * 4096}) + frames(0, 4, {0, 4096, 2}, valueOf);
    ASSERT_LT(rewritten.size(), original.size());
    const auto take = folder / "take.flac";
    kovani::test::writeFile(take, original);

    const int descriptor = ::open(take.c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0);
    auto* mapped =
        static_cast<char*>(::mmap(nullptr, original.size(), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
    ::close(descriptor);
    ASSERT_NE(mapped, MAP_FAILED);
    // Written once before the take is opened: later writes to the page change no time.
    mapped[0] = original[0];

    const CheckedAudioFile checked(formats, juce::File(take.string()));
    ASSERT_EQ(checked.problem, "");
    ASSERT_NE(checked.reader, nullptr);
    std::memcpy(mapped, rewritten.data(), rewritten.size());
    std::memset(mapped + rewritten.size(), 0, original.size() - rewritten.size());

    // Where the system noticed the change after all, no reader is made.
    if (const auto another = checked.createAnotherReader(); another != nullptr)
    {
        EXPECT_EQ(another->numChannels, 1u);
        EXPECT_EQ(another->sampleRate, 44100.0);
        EXPECT_EQ(another->bitsPerSample, 16u);
        EXPECT_EQ(another->lengthInSamples, 6 * 4096);
        juce::AudioBuffer<float> audio(2, 6 * 4096);
        try
        {
            another->read(&audio, 0, audio.getNumSamples(), 0, true, true);
            ADD_FAILURE() << "frames of 2 channels were read as the checked stream's";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()),
                      take.string() + " is damaged: its frames hold audio of 2 channels, but its stream information "
                                      "gives 1 channel.");
        }
    }
    ::munmap(mapped, original.size());
}
