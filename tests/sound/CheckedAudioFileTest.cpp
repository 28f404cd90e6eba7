// A take that another program changes while it is read (a recorder saving again, a sync
// client): the checks and every reader of an import read the one file that was opened,
// so a file renamed over the path is never read, and a file changed in place is refused.
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"
#include "sound/SoundFixtures.h"
#include "sound/WavSampleReader.h"
#include "support/TempFolder.h"

using kovani::test::bigEndian;
using kovani::test::littleEndian32;
using kovani::test::TempFolder;
using kovani::test::wavChunk;
namespace fs = std::filesystem;

namespace
{
std::string monoFormat()
{
    return wavChunk("fmt ", littleEndian32(1 | 1u << 16) + littleEndian32(44100) + littleEndian32(88200) +
                                littleEndian32(2 | 16u << 16));
}

// Each alone is refused, or loads without what it hides; read unchecked, each crashed or
// gave noise.
// An "iXML" chunk nesting 200,000 elements: the framework's XML parser overflows the stack.
std::string deepIxmlWav()
{
    std::string xml;
    for (int i = 0; i < 200000; ++i)
        xml += "<a>";
    return kovani::test::riffWav(monoFormat() + wavChunk("iXML", xml) + wavChunk("data", std::string(8820, '\0')));
}

// A "bext" chunk claiming 4 GB.
std::string bextOf4GbWav()
{
    return kovani::test::riffWav(monoFormat() + wavChunk("bext", "", 0xfffffff0u) +
                                 wavChunk("data", std::string(8820, '\0')));
}

// An AIFF whose "COMM" chunk gives samples of 0 bits: the reader divides by the frame size.
std::string zeroBitAiff()
{
    const auto chunk = [](const std::string& id, const std::string& body)
    { return id + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body; };
    // 44100 Hz as an 80-bit float.
    const auto rate = bigEndian(16383 + 15, 2) + bigEndian(44100u << 16, 4) + std::string(4, '\0');
    const auto chunks = chunk("SSND", std::string(8 + 8820, '\0')) +
                        chunk("COMM", bigEndian(1, 2) + bigEndian(4410, 4) + bigEndian(0, 2) + rate);
    return "FORM" + bigEndian(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "AIFF" + chunks;
}

// A FLAC whose stream information says 4 bits while its frames hold 16: full-scale noise.
std::string fourBitClaimFlac(const fs::path& written)
{
    auto bytes = kovani::test::readFile(written);
    // The depth less one: the low bit of byte 20 and the high half of byte 21.
    bytes[21] = static_cast<char>((static_cast<unsigned char>(bytes[21]) & 0x0f) | 0x30);
    return bytes;
}

const juce::AudioBuffer<float>& hit()
{
    static const auto audio = kovani::test::decayingHit(1, 4410, 0.5f);
    return audio;
}

// A take written by the framework's writer of the format, dated an hour ago, as a take
// recorded before the import: a change now gives it another time, however coarse the clock.
fs::path writeTake(const TempFolder& folder, juce::AudioFormat& format, const std::string& name)
{
    const auto path = folder / name;
    kovani::test::writeAudio(format, path, hit(), 44100.0, 16);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    return path;
}

// The same of 300,000 frames of noise, which no format packs into the first 64 KiB.
fs::path writeLongTake(const TempFolder& folder, juce::AudioFormat& format, const std::string& name)
{
    juce::AudioBuffer<float> noise(1, 300000);
    juce::Random random(7);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample(0, i, random.nextFloat() - 0.5f);
    const auto path = folder / name;
    kovani::test::writeAudio(format, path, noise, 44100.0, 16);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    return path;
}

std::vector<float> samplesOf(juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio(1, static_cast<int>(reader.lengthInSamples));
    reader.read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return {audio.getReadPointer(0), audio.getReadPointer(0) + audio.getNumSamples()};
}

struct Swap
{
    std::string name;
    std::function<std::unique_ptr<juce::AudioFormat>()> format;
    // Makes what is put in the take's place, at the path given.
    std::function<void(const fs::path& take, const fs::path& path)> write;
};

std::vector<Swap> swaps()
{
    const auto bytes = [](std::function<std::string()> make)
    { return [make](const fs::path&, const fs::path& path) { kovani::test::writeFile(path, make()); }; };
    const auto wav = [] { return std::make_unique<juce::WavAudioFormat>(); };
    return {
        {"deep-ixml.wav", wav, bytes(deepIxmlWav)},
        {"bext-4gb.wav", wav, bytes(bextOf4GbWav)},
        {"comm-0-bits.aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); }, bytes(zeroBitAiff)},
        {"si-4-bits-frames-16.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); },
         [](const fs::path& take, const fs::path& path) { kovani::test::writeFile(path, fourBitClaimFlac(take)); }},
        // An open of a named pipe waits for a writer for good.
        {"fifo.wav", wav, [](const fs::path&, const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
}

// A stereo stream and a mono one chained: the reader read the mono one past its buffers.
std::string stereoThenMonoOgg(const TempFolder& folder)
{
    juce::OggVorbisAudioFormat ogg;
    std::string chain;
    for (const int channels : {2, 1})
    {
        const auto path = folder / "stream.ogg";
        kovani::test::writeAudio(ogg, path, kovani::test::decayingHit(channels, 4410, 0.5f), 44100.0, 16);
        chain += kovani::test::readFile(path);
        fs::remove(path);
    }
    return chain;
}

struct BasicFormats : juce::AudioFormatManager
{
    BasicFormats() { registerBasicFormats(); }
};

// The take held mapped for writing, as another program may hold it: what is written
// through the mapping changes the file without a write call.
class SharedMapping
{
public:
    explicit SharedMapping(const fs::path& path) : size(fs::file_size(path))
    {
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(descriptor, 0);
        bytes = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
        ::close(descriptor);
        EXPECT_NE(bytes, MAP_FAILED);
    }
    ~SharedMapping() { ::munmap(bytes, size); }
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    void write(std::size_t offset, const std::string& value)
    {
        std::memcpy(bytes + offset, value.data(), value.size());
    }
    std::string read(std::size_t offset, std::size_t count) const { return {bytes + offset, count}; }

private:
    std::size_t size;
    char* bytes = nullptr;
};

// Where a field of a chunk lies in a take: the offset of the chunk's first name plus the
// body's field.
std::size_t fieldOf(const fs::path& take, const std::string& chunk, std::size_t field)
{
    const auto at = kovani::test::readFile(take).find(chunk);
    EXPECT_NE(at, std::string::npos) << chunk;
    return at + 8 + field;
}

// A header change that crashed the framework's reader of a later range: samples of 0 bits.
struct HeaderChange
{
    std::string take;
    std::function<std::unique_ptr<juce::AudioFormat>()> format;
    std::string chunk;
    std::size_t field;
    std::string value;
};

std::vector<HeaderChange> zeroDepths()
{
    return {
        {"take.aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); }, "COMM", 6, std::string(2, '\0')},
        {"take.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, "fmt ", 14, std::string(2, '\0')},
    };
}

void restoreTimes(const fs::path& path, const struct stat& before)
{
    const timespec times[] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
} // namespace

// A long take is read by a reader per range, made after the first: a file renamed over the
// take's path between them is not the file they read.
TEST(CheckedAudioFile, AFileRenamedOverTheTakeBetweenItsRangesChangesNothing)
{
    TempFolder folder;
    BasicFormats formats;
    for (const auto& swap : swaps())
    {
        SCOPED_TRACE(swap.name);
        const auto format = swap.format();
        const auto take = writeTake(folder, *format, "take" + fs::path(swap.name).extension().string());
        const auto expected = samplesOf(*CheckedAudioFile(formats, juce::File(take.string())).reader);

        const CheckedAudioFile checked(formats, juce::File(take.string()));
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        const auto aside = folder / swap.name;
        swap.write(take, aside);
        fs::rename(aside, take);
        const auto another = checked.createAnotherReader();
        ASSERT_NE(another, nullptr);
        EXPECT_EQ(samplesOf(*another), expected);
        EXPECT_EQ(samplesOf(*checked.reader), expected);
        EXPECT_EQ(checked.changeProblem(), "");
        fs::remove(take);
    }
}

// The same between the checks and the first reader: the reader reads what was checked.
TEST(CheckedAudioFile, AFileRenamedOverTheTakeAfterItsChecksIsNotRead)
{
    TempFolder folder;
    BasicFormats formats;
    for (const auto& swap : swaps())
    {
        SCOPED_TRACE(swap.name);
        const auto format = swap.format();
        const auto take = writeTake(folder, *format, "take" + fs::path(swap.name).extension().string());
        const auto expected = samplesOf(*CheckedAudioFile(formats, juce::File(take.string())).reader);

        const auto aside = folder / swap.name;
        const CheckedAudioFile checked(formats, juce::File(take.string()),
                                       {[&]
                                        {
                                            swap.write(take, aside);
                                            fs::rename(aside, take);
                                        }});
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        EXPECT_EQ(samplesOf(*checked.reader), expected);
        fs::remove(take);
    }
}

// A take rewritten in place (a recorder saving it again) between its checks and its first
// reader, or before a later range's reader, is refused and none of it is read again.
TEST(CheckedAudioFile, ATakeChangedInPlaceWhileItIsReadIsRefused)
{
    TempFolder folder;
    BasicFormats formats;
    juce::OggVorbisAudioFormat ogg;
    const auto stereoThenMono = stereoThenMonoOgg(folder);
    struct Rewrite
    {
        fs::path take;
        std::string bytes;
    };
    std::vector<Rewrite> rewrites;
    // A chain of streams of different kinds, which the reader read past its buffers.
    rewrites.push_back({writeTake(folder, ogg, "take.ogg"), stereoThenMono});
    for (const auto& swap : swaps())
    {
        if (swap.name == "fifo.wav")
            continue;
        const auto format = swap.format();
        const auto take = writeTake(folder, *format, swap.name);
        swap.write(take, folder / "hostile");
        rewrites.push_back({take, kovani::test::readFile(folder / "hostile")});
    }
    for (const auto& rewrite : rewrites)
    {
        const auto& take = rewrite.take;
        const auto& bytes = rewrite.bytes;
        SCOPED_TRACE(take.filename().string());
        const auto refusal = take.string() + " changed while Studio was reading it.";
        const auto original = kovani::test::readFile(take);
        const auto rewriteInPlace = [&] { kovani::test::writeFile(take, bytes); };
        {
            const CheckedAudioFile checked(formats, juce::File(take.string()), {rewriteInPlace});
            EXPECT_EQ(checked.problem, refusal);
            EXPECT_EQ(checked.reader, nullptr);
        }
        kovani::test::writeFile(take, original);
        const CheckedAudioFile checked(formats, juce::File(take.string()));
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        rewriteInPlace();
        EXPECT_EQ(checked.createAnotherReader(), nullptr);
        EXPECT_EQ(checked.changeProblem(), refusal);
    }
}

// The direct reader of a plain WAV reads the file that was checked, and stops at a change.
TEST(CheckedAudioFile, TheDirectWavReaderReadsTheCheckedFileAndStopsAtAChange)
{
    TempFolder folder;
    BasicFormats formats;
    juce::WavAudioFormat wav;
    const auto take = writeTake(folder, wav, "take.wav");
    const CheckedAudioFile checked(formats, juce::File(take.string()));
    ASSERT_NE(checked.reader, nullptr);
    const auto direct = WavSampleReader::open(checked.opened(), *checked.reader);
    ASSERT_NE(direct, nullptr);
    std::vector<float> samples(4410);
    float* channels[] = {samples.data()};
    kovani::test::writeFile(folder / "other.wav", bextOf4GbWav());
    fs::rename(folder / "other.wav", take);
    direct->read(channels, 0, 4410);
    EXPECT_EQ(samples, samplesOf(*checked.reader));

    const auto again = writeTake(folder, wav, "again.wav");
    const CheckedAudioFile second(formats, juce::File(again.string()));
    const auto secondDirect = WavSampleReader::open(second.opened(), *second.reader);
    ASSERT_NE(secondDirect, nullptr);
    kovani::test::writeFile(again, deepIxmlWav());
    try
    {
        secondDirect->read(channels, 0, 4410);
        ADD_FAILURE() << "a changed file was read";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), again.string() + " changed while Studio was reading it.");
    }
}

// A named pipe at the path is refused at once: opening it would wait for a writer for good.
TEST(CheckedAudioFile, ANamedPipeIsRefusedWithoutWaiting)
{
    TempFolder folder;
    BasicFormats formats;
    const auto pipe = folder / "take.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const CheckedAudioFile checked(formats, juce::File(pipe.string()));
    EXPECT_EQ(checked.problem, pipe.string() + " is a named pipe, not an audio file.");
    EXPECT_EQ(checked.reader, nullptr);
}

// A program holding the take mapped rewrites its header, which changes no time: every reader
// reads the samples where the checks found them, as they were checked, or the take is
// refused. A reader of the changed header divided by its frame size of 0.
TEST(CheckedAudioFile, AHeaderRewrittenThroughAMappingIsNeverRead)
{
    TempFolder folder;
    BasicFormats formats;
    for (const auto& change : zeroDepths())
        for (const bool beforeTheFirstReader : {true, false})
        {
            SCOPED_TRACE(change.take + (beforeTheFirstReader ? " before the first reader" : " before a later one"));
            const auto format = change.format();
            const auto take = writeTake(folder, *format, change.take);
            const auto expected = samplesOf(*CheckedAudioFile(formats, juce::File(take.string())).reader);
            SharedMapping mapping(take);
            const auto field = fieldOf(take, change.chunk, change.field);
            // The first write through a mapping may date the file; later ones do not.
            mapping.write(field, mapping.read(field, change.value.size()));
            const auto rewrite = [&] { mapping.write(field, change.value); };

            const CheckedAudioFile checked(formats, juce::File(take.string()),
                                           {beforeTheFirstReader ? rewrite : std::function<void()>()});
            if (!beforeTheFirstReader)
                rewrite();
            if (!checked.problem.empty())
            {
                EXPECT_EQ(checked.problem, take.string() + " changed while Studio was reading it.");
                continue;
            }
            // The framework's WAV reader declines samples of 0 bits: nothing of the file is read.
            if (checked.reader == nullptr)
                continue;
            EXPECT_EQ(checked.reader->bitsPerSample, 16u);
            EXPECT_EQ(samplesOf(*checked.reader), expected);
            const auto another = checked.createAnotherReader();
            if (another == nullptr)
            {
                EXPECT_EQ(checked.changeProblem(), take.string() + " changed while Studio was reading it.");
                continue;
            }
            EXPECT_EQ(another->bitsPerSample, 16u);
            EXPECT_EQ(samplesOf(*another), expected);
        }
}

// A WAV file of samples whose format chunk was rewritten, after the checks, to say the data
// is an Ogg Vorbis stream, which the framework's WAV reader hands to its Ogg reader: what the
// checks found is not what the reader read, and the take is refused as changed.
TEST(CheckedAudioFile, AWavTakeTheReaderReadsAsOggAfterItsChecksIsRefusedAsChanged)
{
    TempFolder folder;
    BasicFormats formats;
    juce::OggVorbisAudioFormat ogg;
    const auto stream = folder / "stream.ogg";
    kovani::test::writeAudio(ogg, stream, kovani::test::decayingHit(2, 44100, 0.5f), 44100.0, 16);
    auto data = kovani::test::readFile(stream);
    data.resize((data.size() + 3) / 4 * 4, '\0');
    const auto wavOf = [&](std::uint32_t tag)
    {
        return kovani::test::riffWav(wavChunk("fmt ", littleEndian32(tag | 2u << 16) + littleEndian32(44100) +
                                                          littleEndian32(176400) + littleEndian32(4 | 16u << 16)) +
                                     wavChunk("data", data));
    };
    const auto take = folder / "take.wav";
    kovani::test::writeFile(take, wavOf(1));
    fs::last_write_time(take, fs::last_write_time(take) - std::chrono::hours(1));
    SharedMapping mapping(take);
    const auto tag = fieldOf(take, "fmt ", 0);
    // The first write through a mapping may date the file; later ones do not.
    mapping.write(tag, mapping.read(tag, 2));
    const CheckedAudioFile checked(formats, juce::File(take.string()),
                                   {[&] { mapping.write(tag, wavOf(0x6750).substr(tag, 2)); }});
    EXPECT_EQ(checked.problem, take.string() + " changed while Studio was reading it.");
    EXPECT_EQ(checked.reader, nullptr);
}

// A change shown by no time of its own but by the change time is seen in what the checks
// parsed: a hard link added and the header rewritten in place with the time put back, or
// the same without the link, is refused, and no reader of it is made.
TEST(CheckedAudioFile, AHeaderRewrittenInPlaceWithItsTimePutBackIsRefused)
{
    TempFolder folder;
    BasicFormats formats;
    for (const auto& change : zeroDepths())
        for (const bool linked : {true, false})
        {
            SCOPED_TRACE(change.take + (linked ? " with a link" : ""));
            const auto format = change.format();
            const auto take = writeTake(folder, *format, change.take);
            const auto field = fieldOf(take, change.chunk, change.field);
            const CheckedAudioFile checked(formats, juce::File(take.string()));
            ASSERT_EQ(checked.problem, "");
            struct stat before
            {
            };
            ASSERT_EQ(::stat(take.c_str(), &before), 0);
            if (linked)
                fs::create_hard_link(take, folder / "link");
            {
                std::fstream file(take, std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(static_cast<std::streamoff>(field));
                file.write(change.value.data(), static_cast<std::streamsize>(change.value.size()));
            }
            restoreTimes(take, before);
            EXPECT_EQ(checked.createAnotherReader(), nullptr);
            EXPECT_EQ(checked.changeProblem(), take.string() + " changed while Studio was reading it.");
            fs::remove(folder / "link");
        }
}

// A link added or removed, or the permissions changed, while a take is read move its
// change time alone: the take is read, from its checks to its last range.
TEST(CheckedAudioFile, OnlyTheChangeTimeMovingKeepsTheTake)
{
    TempFolder folder;
    BasicFormats formats;
    juce::OggVorbisAudioFormat ogg;
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> moves{
        {"a link added and removed",
         [&](const fs::path& take)
         {
             fs::create_hard_link(take, folder / "link");
             fs::remove(folder / "link");
         }},
        {"a link added", [&](const fs::path& take) { fs::create_hard_link(take, folder / "link"); }},
        {"chmod 600",
         [](const fs::path& take) { fs::permissions(take, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const auto& swap : swaps())
    {
        if (swap.name == "fifo.wav")
            continue;
        for (const auto& [name, moveTime] : moves)
            for (const bool beforeTheFirstReader : {true, false})
            {
                const auto move = moveTime;
                SCOPED_TRACE(swap.name + ", " + name + (beforeTheFirstReader ? " before the first reader" : ""));
                const auto format = swap.format();
                const auto take = writeTake(folder, *format, "take" + fs::path(swap.name).extension().string());
                const auto expected = samplesOf(*CheckedAudioFile(formats, juce::File(take.string())).reader);
                const CheckedAudioFile checked(
                    formats, juce::File(take.string()),
                    {beforeTheFirstReader ? std::function<void()>([&] { move(take); }) : std::function<void()>()});
                if (!beforeTheFirstReader)
                    move(take);
                ASSERT_EQ(checked.problem, "");
                ASSERT_NE(checked.reader, nullptr);
                EXPECT_EQ(samplesOf(*checked.reader), expected);
                const auto another = checked.createAnotherReader();
                ASSERT_NE(another, nullptr);
                EXPECT_EQ(samplesOf(*another), expected);
                EXPECT_EQ(checked.changeProblem(), "");
                fs::remove(folder / "link");
                fs::remove(take);
            }
    }
}

// A header is bounded by the size of the file that was opened and read, not of the one the
// path names by then: a cut take renamed over by the whole one right after the open is
// refused, and the whole take renamed over by the cut one loads.
TEST(CheckedAudioFile, AHeaderIsBoundedByTheSizeOfTheOpenedFile)
{
    TempFolder folder;
    BasicFormats formats;
    // 10 minutes of mono 16-bit audio at 44.1 kHz, cut to its first 8,874 bytes.
    constexpr std::uint32_t frames = 26460000;
    const auto chunk = [](const std::string& id, const std::string& body, std::uint32_t claimed)
    { return id + bigEndian(claimed, 4) + body; };
    const auto rate = bigEndian(16383 + 15, 2) + bigEndian(44100u << 16, 4) + std::string(4, '\0');
    const auto common = chunk("COMM", bigEndian(1, 2) + bigEndian(frames, 4) + bigEndian(16, 2) + rate, 18);
    const std::uint32_t soundBytes = 8 + frames * 2;
    const auto header = common + chunk("SSND", std::string(8, '\0'), soundBytes);
    const auto form = "FORM" + bigEndian(static_cast<std::uint32_t>(4 + header.size() + soundBytes - 8), 4) + "AIFF";
    const auto writeWhole = [&](const fs::path& path)
    {
        kovani::test::writeFile(path, form + header);
        fs::resize_file(path, form.size() + header.size() + soundBytes - 8); // a file of holes
    };
    const auto writeCut = [&](const fs::path& path)
    {
        auto bytes = form + header;
        bytes.resize(8874, '\1');
        kovani::test::writeFile(path, bytes);
    };

    struct Case
    {
        std::string name;
        std::function<void(const fs::path&)> opened;
        std::function<void(const fs::path&)> renamedOver;
        std::string problem;
    };
    const auto take = folder / "take.aiff";
    const std::vector<Case> cases{
        {"cut, renamed over by the whole take", writeCut, writeWhole,
         take.string() + " is damaged: its header claims 52920000 bytes of audio, but the file holds only 8874 bytes."},
        {"whole, renamed over by the cut take", writeWhole, writeCut, ""},
    };
    for (const auto& [name, opened, renamedOverBy, problem] : cases)
    {
        const auto renamedOver = renamedOverBy;
        SCOPED_TRACE(name);
        opened(take);
        const auto aside = folder / "aside.aiff";
        const CheckedAudioFile checked(formats, juce::File(take.string()),
                                       {[&]
                                        {
                                            renamedOver(aside);
                                            fs::rename(aside, take);
                                        }});
        ASSERT_EQ(checked.problem, "");
        ASSERT_NE(checked.reader, nullptr);
        EXPECT_EQ(checked.reader->lengthInSamples, frames);
        EXPECT_EQ(checked.boundsProblem(), problem);
    }
}

// Two bytes at the offset from the start (from the end when negative) rewritten, and the
// file's times put back.
void rewriteWithTimesPutBack(const fs::path& take, std::int64_t offset)
{
    struct stat before
    {
    };
    ASSERT_EQ(::stat(take.c_str(), &before), 0);
    std::fstream file(take, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset >= 0 ? offset : static_cast<std::int64_t>(fs::file_size(take)) + offset);
    file.write("\x7f\x7f", 2);
    file.close();
    restoreTimes(take, before);
}

// What a time shows stays a change: a take cut, grown, touched, or with its header or its
// last bytes rewritten and its time put back, is refused before its first reader or before
// a later one, short or long.
TEST(CheckedAudioFile, ChangesATimeShowsAreRefused)
{
    TempFolder folder;
    BasicFormats formats;
    struct Change
    {
        std::string name;
        std::function<void(const fs::path&)> make;
        // Whether it is seen in a long WAV or AIFF take, whose samples alone are not watched
        // (they are read where they were checked to be, and can only be other samples).
        bool seenAmongPlainSamples = true;
    };
    const std::vector<Change> changes{
        {"cut", [](const fs::path& take) { fs::resize_file(take, fs::file_size(take) - 2); }},
        {"grown", [](const fs::path& take) { fs::resize_file(take, fs::file_size(take) + 2); }},
        {"touched", [](const fs::path& take) { fs::last_write_time(take, fs::file_time_type::clock::now()); }},
        {"its header rewritten, its time put back", [](const fs::path& take) { rewriteWithTimesPutBack(take, 20); }},
        {"its last bytes rewritten, its time put back",
         [](const fs::path& take) { rewriteWithTimesPutBack(take, -100); }, false},
    };
    for (const auto& swap : swaps())
    {
        if (swap.name == "fifo.wav")
            continue;
        for (const auto& [name, changeOf, seenAmongPlainSamples] : changes)
            for (const bool beforeTheFirstReader : {true, false})
                for (const bool longTake : {false, true})
                {
                    const auto change = changeOf;
                    const auto extension = fs::path(swap.name).extension().string();
                    if (longTake && !seenAmongPlainSamples && (extension == ".wav" || extension == ".aiff"))
                        continue;
                    SCOPED_TRACE(swap.name + ", " + name + (beforeTheFirstReader ? " before the first reader" : "") +
                                 (longTake ? ", a long take" : ""));
                    const auto format = swap.format();
                    const auto take = longTake ? writeLongTake(folder, *format, "take" + extension)
                                               : writeTake(folder, *format, "take" + extension);
                    const auto refusal = take.string() + " changed while Studio was reading it.";
                    const CheckedAudioFile checked(formats, juce::File(take.string()),
                                                   {beforeTheFirstReader ? std::function<void()>([&] { change(take); })
                                                                         : std::function<void()>()});
                    if (beforeTheFirstReader)
                    {
                        EXPECT_EQ(checked.problem, refusal);
                        EXPECT_EQ(checked.reader, nullptr);
                        continue;
                    }
                    ASSERT_EQ(checked.problem, "");
                    change(take);
                    EXPECT_EQ(checked.createAnotherReader(), nullptr);
                    EXPECT_EQ(checked.changeProblem(), refusal);
                }
    }
}
