// AIFF and AIFF-C files that crashed the framework's AIFF reader, looped it for ever,
// gave uninitialised samples or made it allocate and parse metadata out of proportion to
// the file. The application uses none of that metadata: the reader goes without it, and
// a header whose samples cannot be read refuses the file with a sentence.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "sound/AiffChunkScan.h"
#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/AddressLimit.h"
#include "support/Errors.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::bigEndian;
using kovani::test::errorOf;
using kovani::test::fileUrls;
using kovani::test::intakesOf;
using kovani::test::TempFolder;
using Mode = DrumImporter::TrackImportMode;
namespace fs = std::filesystem;

namespace
{
// A chunk: its name, its size (the body's, or the one claimed), the body and a pad
// byte after a body of odd size.
std::string chunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> claimed = {})
{
    return id + bigEndian(claimed.value_or(static_cast<std::uint32_t>(body.size())), 4) + body +
           ((body.size() & 1) != 0 ? std::string(1, '\0') : "");
}

// A sample rate as the 80-bit float of a "COMM" chunk.
std::string extended(unsigned rate)
{
    int exponent = 0;
    while ((rate >> (exponent + 1)) != 0)
        ++exponent;
    return bigEndian(static_cast<std::uint32_t>(16383 + exponent), 2) + bigEndian(rate << (31 - exponent), 4) +
           std::string(4, '\0');
}

std::string common(int channels, std::uint32_t frames, int bits, unsigned rate = 44100,
                   const std::string& compression = "")
{
    return chunk("COMM", bigEndian(static_cast<std::uint32_t>(channels), 2) + bigEndian(frames, 4) +
                             bigEndian(static_cast<std::uint32_t>(bits), 2) + extended(rate) + compression);
}

std::string sound(const std::string& samples, std::uint32_t offset = 0)
{
    return chunk("SSND", bigEndian(offset, 4) + bigEndian(0, 4) + samples);
}

std::string form(const std::string& chunks, const std::string& type = "AIFF")
{
    return "FORM" + bigEndian(static_cast<std::uint32_t>(chunks.size() + 4), 4) + type + chunks;
}

fs::path writeAiff(const TempFolder& folder, const std::string& name, const std::string& bytes)
{
    const auto path = folder / name;
    kovani::test::writeFile(path, bytes);
    return path;
}

// Four mono frames: +0.5, -0.5, +0.25 and 0, as each depth stores them.
const std::vector<float> fourFrames{0.5f, -0.5f, 0.25f, 0.0f};

std::string integerFrames(int bits, bool littleEndian = false)
{
    std::string samples;
    for (const auto value : fourFrames)
    {
        const auto full = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::ldexp(value, 31)));
        const auto stored = bigEndian(full >> (32 - bits), bits / 8);
        samples += littleEndian ? std::string(stored.rbegin(), stored.rend()) : stored;
    }
    return samples;
}

std::string floatFrames()
{
    std::string samples;
    for (const auto value : fourFrames)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        samples += bigEndian(bits, 4);
    }
    return samples;
}

// The take's first channel as track import reads it.
std::vector<float> importedSamples(const fs::path& take)
{
    DrumImporter sound(false);
    sound.addTrack(fileUrls({take}), Mode::longWav, {});
    return kovani::test::trackAudio(sound).at(0);
}

std::string loadError(const fs::path& project)
{
    DrumImporter sound(false);
    double progress = 0.0;
    return errorOf([&] { sound.loadProject(project, progress, nullptr, nullptr); });
}

// Every way a take comes in refuses it with the message.
void expectEveryWayInRefuses(const fs::path& take, const std::string& message)
{
    const auto intakes = intakesOf(take);
    EXPECT_EQ(intakes.size(), 4u);
    for (const auto& [way, intake] : intakes)
        EXPECT_EQ(intake.error, message) << way;
}

std::string depthMessage(const fs::path& take, int bits)
{
    return take.string() + " has samples of " + std::to_string(bits) +
           " bits, a depth Studio cannot read; it reads AIFF files of 8, 16, 24 or 32 bits per sample.";
}
} // namespace

// Each killed the app (division by zero), looped for ever, gave different samples on
// every load or took seconds and tens of megabytes for a file of a few kilobytes.
TEST(HostileAiffChunks, TheReportedFilesAreRefusedWithASentenceOrLoadAtOnce)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        std::function<std::string(const fs::path&)> message; // empty: the file loads
    };
    const auto depth = [](int bits) { return [bits](const fs::path& take) { return depthMessage(take, bits); }; };
    const auto loads = [](const fs::path&) { return std::string{}; };
    const std::vector<Case> cases{
        {"aiff-comm-bits0-no-ssnd.aiff", depth(0)},
        {"aiff-comm-bits0-ssnd-first.aiff", depth(0)},
        {"aiff-comm-bits12.aiff", depth(12)},
        {"aiff-comm-bits32767-2ch.aiff", depth(32767)},
        {"aiff-comm-bits65535-ssnd-first.aiff", depth(65535)},
        // The claim hides the sound behind it from the reader.
        {"aiff-inst-ffffffff.aiff",
         [](const fs::path& take)
         {
             return take.string() + " is damaged: its \"INST\" chunk claims 4294967295 bytes, but only 8842 bytes of "
                                    "the file follow it.";
         }},
        {"aiff-mark-65535-empty.aiff", loads},
        {"aiff-mark-many-chunks-20.aiff", loads},
        {"aiff-cate-5-uppercase.aiff", loads},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / c.name;
        fs::copy_file(kovani::test::hostileFixture(std::string("chunks/") + c.name), take);
        const auto message = c.message(take);
        const auto first = intakesOf(take);
        const auto second = intakesOf(take);
        ASSERT_EQ(first.size(), 4u);
        for (std::size_t i = 0; i < first.size(); ++i)
        {
            const auto& [way, intake] = first[i];
            SCOPED_TRACE(way);
            EXPECT_EQ(intake.error, message);
            if (message.empty())
            {
                ASSERT_FALSE(intake.audio.empty());
                EXPECT_EQ(intake.audio.front().size(), 4410u);
                EXPECT_EQ(intake.audio, second[i].second.audio);
            }
        }
    }
}

// The sound project of the report, beside the file it names: Load Sound died of SIGFPE.
TEST(HostileAiffChunks, TheReportedSoundProjectGivesTheSentence)
{
    TempFolder folder;
    for (const std::string name : {"project-naming-aiff-bits0.k-studio", "aiff-comm-bits0-no-ssnd.aiff"})
        fs::copy_file(kovani::test::hostileFixture("chunks/" + name), folder / name);
    EXPECT_EQ(loadError(folder / "project-naming-aiff-bits0.k-studio"),
              depthMessage(folder / "aiff-comm-bits0-no-ssnd.aiff", 0));
}

// The depths the reader reads are read exactly; those it leaves uninitialised, or
// divides by, or loops on, are refused.
TEST(HostileAiffChunks, OnlyTheDepthsTheReaderReadsAreTaken)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message; // empty: the four frames are read
    };
    const std::string floatDepth = " has floating-point samples of 16 bits, a depth Studio cannot read; it reads "
                                   "floating-point AIFF files of 32 bits per sample.";
    const std::vector<Case> cases{
        {"8 bits", form(common(1, 4, 8) + sound(integerFrames(8))), ""},
        {"16 bits", form(common(1, 4, 16) + sound(integerFrames(16))), ""},
        {"24 bits", form(common(1, 4, 24) + sound(integerFrames(24))), ""},
        {"32 bits", form(common(1, 4, 32) + sound(integerFrames(32))), ""},
        {"AIFF-C, 16 bits", form(common(1, 4, 16, 44100, "NONE") + sound(integerFrames(16)), "AIFC"), ""},
        {"AIFF-C, 16 bits little-endian",
         form(common(1, 4, 16, 44100, "sowt") + sound(integerFrames(16, true)), "AIFC"), ""},
        {"AIFF-C, 32-bit float", form(common(1, 4, 32, 44100, "fl32") + sound(floatFrames()), "AIFC"), ""},
        {"AIFF-C, 32-bit float, upper case", form(common(1, 4, 32, 44100, "FL32") + sound(floatFrames()), "AIFC"), ""},
        {"sound before its header", form(sound(integerFrames(16)) + common(1, 4, 16)), ""},
        {"4 bits", form(common(1, 4, 4) + sound(std::string(2, '\x11'))), "4"},
        {"12 bits", form(common(1, 4, 12) + sound(std::string(6, '\x11'))), "12"},
        {"40 bits", form(common(1, 4, 40) + sound(std::string(20, '\x11'))), "40"},
        {"0 bits", form(common(2, 4, 0) + sound("")), "0"},
        {"AIFF-C, 16-bit float", form(common(1, 4, 16, 44100, "fl32") + sound(integerFrames(16)), "AIFC"), "float"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = writeAiff(folder, "take.aiff", c.bytes);
        if (c.message.empty())
            EXPECT_EQ(importedSamples(take), fourFrames);
        else if (c.message == "float")
            expectEveryWayInRefuses(take, take.string() + floatDepth);
        else
            expectEveryWayInRefuses(take, depthMessage(take, std::stoi(c.message)));
    }
}

// Real files carry markers, comments, an instrument and more: their sound is read as it
// is without them, and the reader parses none of them.
TEST(HostileAiffChunks, TheSoundIsReadWithoutTheMetadataChunks)
{
    TempFolder folder;
    const auto header = common(1, 4, 16);
    const auto samples = sound(integerFrames(16));
    const auto marker = bigEndian(1, 2) + bigEndian(2, 4) + "\x04Kick" + std::string(1, '\0');
    const std::string metadata =
        chunk("MARK", bigEndian(1, 2) + marker) +
        chunk("COMT", bigEndian(1, 2) + bigEndian(0, 4) + bigEndian(1, 2) + bigEndian(4, 2) + "soft") +
        chunk("INST", std::string("\x3c\x00\x00\x7f\x01\x7f", 6) + std::string(14, '\0')) +
        chunk("basc", std::string(84, '\0')) + chunk("cate", std::string(4, '\0') + "Drums" + std::string(45, '\0'));
    struct Case
    {
        const char* name;
        std::string bytes;
        std::size_t hidden;
    };
    const std::vector<Case> cases{
        {"plain", form(header + samples), 0},
        {"metadata before the sound", form(header + metadata + samples), 5},
        {"metadata after the sound", form(header + samples + metadata), 5},
        {"an annotation and an application chunk",
         form(header + chunk("ANNO", "take 1") + chunk("APPL", "abcd") + samples), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = writeAiff(folder, "take.aiff", c.bytes);
        EXPECT_EQ(scanAiffChunks(OpenedAudioFile(juce::File(take.string()))).hiddenChunks.size(), c.hidden);
        EXPECT_EQ(importedSamples(take), fourFrames);
    }
}

// Headers whose sound the reader would read from nowhere, or from wherever an
// uninitialised value points, and walks it would take seconds over.
TEST(HostileAiffChunks, HeadersThatCannotBeReadAreRefused)
{
    TempFolder folder;
    const auto header = common(1, 4, 16);
    const auto samples = sound(integerFrames(16));
    std::string manyEmpty;
    for (int i = 0; i < maxAiffChunks - 2; ++i)
        manyEmpty += chunk("ANNO", "");
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message; // after the path; empty: the file loads
    };
    const std::vector<Case> cases{
        {"frames without sound", form(header),
         " is damaged: its header gives 4 frames, but it has no \"SSND\" chunk "
         "of sound."},
        {"no frames and no sound", form(common(1, 0, 16)), " holds no audio: there is no sound in it to import."},
        {"sound starting before its chunk", form(header + sound(integerFrames(16), 0xFFFFFF00)),
         " is damaged: its sound starts before its \"SSND\" chunk."},
        {"header cut by the end of the file", "FORM" + bigEndian(26, 4) + "AIFFCOMM" + bigEndian(18, 4) + "\0\1",
         " is damaged: its \"COMM\" chunk is cut short by the end of the file."},
        {"500 Hz", form(common(1, 4, 16, 500) + samples),
         " has a sample rate of 500 Hz; Studio reads audio files of 1000 to 1000000 Hz."},
        {"2 MHz", form(common(1, 4, 16, 2000000) + samples),
         " has a sample rate of 2000000 Hz; Studio reads audio files of 1000 to 1000000 Hz."},
        {"8 kHz", form(common(1, 4, 16, 8000) + samples), ""},
        {"65 channels", form(common(65, 4, 16) + samples), " has 65 audio channels; a track can have at most 64."},
        {"as many chunks as a file may have", form(header + samples + manyEmpty), ""},
        {"one more", form(header + samples + manyEmpty + chunk("ANNO", "")),
         " is damaged: it has more than 4096 chunks."},
        // The reader reads the sound's name one byte late and never finds it.
        {"pad byte left out before the sound", form(header + "ANNO" + bigEndian(5, 4) + "take1" + samples),
         " is damaged: a chunk of odd size before its \"SSND\" chunk lacks its pad byte, so that chunk is read one "
         "byte late."},
        // The reader stops at the first chunk after the version, header and sound.
        {"many chunks after a version",
         form(chunk("FVER", bigEndian(0xa2805140, 4)) + header + samples + manyEmpty + manyEmpty, "AIFC"), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = writeAiff(folder, "take.aiff", c.bytes);
        const auto message = c.message.empty() ? "" : take.string() + c.message;
        EXPECT_EQ(errorOf([&] { DrumImporter(false).addTrack(fileUrls({take}), Mode::longWav, {}); }), message);
    }
}

namespace
{
// A file of the four frames followed by a chunk claiming claimed bytes, in a sparse
// file long enough to hold them: the chunk lies within the file.
fs::path sparseFileWithChunk(const TempFolder& folder, const std::string& id, std::uint32_t claimed, std::uint64_t size)
{
    const auto path = folder / "sparse.aiff";
    const auto chunks = common(1, 4, 16) + sound(integerFrames(16)) + id + bigEndian(claimed, 4);
    kovani::test::writeFile(path, form(chunks));
    fs::resize_file(path, size);
    return path;
}
} // namespace

// Runs as the address-limited child of the test below: whether track import reads the four frames.
TEST(HostileAiffChunksChild, SamplesWithinOneMoreGiB)
{
    if (!kovani::test::answerWithinOneMoreGiB(
            [](const std::vector<std::string>& arguments) {
                return importedSamples(arguments.at(0)) == fourFrames ? std::string("read")
                                                                      : std::string("other samples");
            }))
        GTEST_SKIP() << "runs only as the child of the address-limited take tests";
}

// The reader stops at a rate below 2 Hz or beyond 2^30 and declines the samples of any
// AIFF-C form but plain integers and 32-bit floats, with no word of why.
TEST(HostileAiffChunks, ARateOrFormTheReaderDoesNotTakeSaysWhich)
{
    TempFolder folder;
    const auto samples = sound(integerFrames(16));
    const auto withRate = [&](const std::string& rate)
    { return form(chunk("COMM", bigEndian(1, 2) + bigEndian(4, 4) + bigEndian(16, 2) + rate) + samples); };
    const auto aifc = [&](const std::string& type) { return form(common(1, 4, 16, 44100, type) + samples, "AIFC"); };
    const std::string range = "; Studio reads audio files of 1000 to 1000000 Hz.";
    const std::string readable = "; Studio reads uncompressed PCM, 32-bit float, FLAC and Ogg Vorbis.";
    const auto form = [](const std::string& type)
    {
        return " stores its samples as \"" + type +
               "\", which Studio cannot read; an AIFF-C file must store them as \"NONE\", \"twos\", \"sowt\" or "
               "\"fl32\".";
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message; // after the path
    };
    const std::vector<Case> cases{
        {"0 Hz", withRate(std::string(10, '\0')), " has a sample rate of 0 Hz" + range},
        {"1 Hz", withRate(extended(1)), " has a sample rate of 1 Hz" + range},
        {"-44100 Hz", withRate(std::string(1, '\xc0') + extended(44100).substr(1)),
         " has a sample rate of -44100 Hz" + range},
        {"2^31 Hz", withRate("\x40\x1e" + bigEndian(0x80000000u, 4) + std::string(4, '\0')),
         " has a sample rate of 2147483648 Hz" + range},
        {"infinity", withRate("\x7f\xff" + bigEndian(0x80000000u, 4) + std::string(4, '\0')),
         " has an infinite sample rate" + range},
        {"NaN", withRate("\x7f\xff" + bigEndian(0xc0000000u, 4) + std::string(4, '\0')),
         " has a sample rate that is not a number" + range},
        {"ulaw", aifc("ulaw"), " is compressed as µ-law" + readable},
        {"alaw", aifc("alaw"), " is compressed as A-law" + readable},
        {"ima4", aifc("ima4"), " is compressed as IMA ADPCM" + readable},
        {"fl64", aifc("fl64"),
         " has floating-point samples of 64 bits, a depth Studio cannot read; it reads floating-point AIFF files of "
         "32 bits per sample."},
        {"in24", aifc("in24"), form("in24")},
        {"in32", aifc("in32"), form("in32")},
        {"unprintable",
         aifc(std::string("\x01\x02"
                          "ab",
                          4)),
         form("??ab")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = writeAiff(folder, "take.aiff", c.bytes);
        expectEveryWayInRefuses(take, take.string() + c.message);
    }
}

// An "INST" chunk of 4 GB inside a sparse file of that size made the reader allocate
// all of it, and a "cate" chunk of size 0 made it copy the rest of a 1 GB file; 16 MB of
// zero bytes in the "FORM" made it walk two million empty chunks.
TEST(HostileAiffChunks, LargeFilesCostNoMoreThanTheirSound)
{
    TempFolder folder;
    const auto base = static_cast<std::uint64_t>(form(common(1, 4, 16) + sound(integerFrames(16))).size());
    struct Case
    {
        const char* name;
        std::string id;
        std::uint32_t claimed;
        std::uint64_t size;
    };
    const std::vector<Case> cases{
        {"INST of 4 GB", "INST", 0xFFFFFF00, base + 8 + 0xFFFFFF00},
        {"INST of 2 GB", "INST", 0x7FFFFFF0, base + 8 + 0x7FFFFFF0},
        {"cate of 0 bytes in 1 GB", "cate", 0, std::uint64_t{1} << 30},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = sparseFileWithChunk(folder, c.id, c.claimed, c.size);
        EXPECT_EQ(
            kovani::test::resultWithinOneMoreGiB("HostileAiffChunksChild.SamplesWithinOneMoreGiB", {take.string()}),
            "read");
        fs::remove(take);
    }

    // A valid header, then 16 MB of zero bytes within the "FORM".
    const auto zeros = folder / "zeros.aiff";
    auto bytes = form(common(1, 4, 16) + sound(integerFrames(16)));
    const std::uint32_t formLength = (16u << 20) - 8;
    bytes.replace(4, 4, bigEndian(formLength, 4));
    kovani::test::writeFile(zeros, bytes);
    fs::resize_file(zeros, 16u << 20);
    expectEveryWayInRefuses(zeros, zeros.string() + " is damaged: it has more than 4096 chunks.");
}
