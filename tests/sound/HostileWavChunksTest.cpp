// Takes whose metadata chunks made the framework's WAV reader loop for ever, overflow
// its stack, read past a chunk or allocate what a chunk claims. The application uses
// none of that metadata: the reader goes without what it cannot parse safely, and a
// chunk larger than any take needs refuses the take.

#include <algorithm>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/DrumImporter.h"
#include "sound/PatchedInputStream.h"
#include "sound/SoundFixtures.h"
#include "sound/WavChunkScan.h"
#include "support/AddressLimit.h"
#include "support/Errors.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::entry;
using kovani::test::errorOf;
using kovani::test::fileUrls;
using kovani::test::hostileFixture;
using kovani::test::insertWavChunks;
using kovani::test::labels;
using kovani::test::littleEndian32;
using kovani::test::TempFolder;
using kovani::test::wavChunk;
using Mode = DrumImporter::TrackImportMode;
namespace fs = std::filesystem;

namespace
{
std::string loadError(const fs::path& project)
{
    DrumImporter sound(false);
    double progress = 0.0;
    return errorOf([&] { sound.loadProject(project, progress, nullptr, nullptr); });
}

const auto hit = kovani::test::decayingHit(1, 1000, 0.5f);

// A take of the hit with the chunks before its own.
fs::path takeWith(const TempFolder& folder, const std::string& name, const std::string& chunks)
{
    const auto path = folder / name;
    kovani::test::writeWav(path, hit);
    insertWavChunks(path, chunks);
    return path;
}

// The take's audio as the sound reads it, through track import and captured-sound import.
juce::AudioBuffer<float> importedAudio(const fs::path& take)
{
    DrumImporter captured(false);
    captured.planRoundRobinImport(fileUrls({take}));
    DrumImporter sound(false);
    sound.addTrack(fileUrls({take}), Mode::longWav, {});
    const auto& track = *sound.tracks->front();
    juce::AudioBuffer<float> audio(track.audio->getNumChannels(), track.numSamples);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        audio.copyFrom(ch, 0, *track.audio, ch, 0, track.numSamples);
    return audio;
}

// An element nested depth deep, never closed.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    return text;
}

bool sameAudio(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(ch, i) != b.getSample(ch, i))
                return false;
    return true;
}
} // namespace

// Load Sound, track import and captured-sound import never returned on the first take
// and died of a stack overflow on the others; the takes are silent.
TEST(HostileWavChunks, TheReportedTakesLoadAtOnceWithoutTheirXml)
{
    TempFolder folder;
    for (const std::string name : {"ixml-pi-hang", "ixml-deep-30000", "axml-deep-30000"})
    {
        SCOPED_TRACE(name);
        for (const auto* extension : {".wav", ".k-studio"})
            fs::copy_file(hostileFixture(name + extension), folder / (name + extension));
        EXPECT_EQ(loadError(folder / (name + ".k-studio")), "");

        const auto take = folder / (name + ".wav");
        EXPECT_EQ(scanWavChunks(OpenedAudioFile(juce::File(take.string()))).hiddenChunks,
                  std::vector<std::int64_t>{36});
        const auto audio = importedAudio(take);
        EXPECT_EQ(audio.getNumSamples(), 1000);
        EXPECT_EQ(audio.getMagnitude(0, 1000), 0.0f);
    }
}

// Real takes carry iXML and axml chunks, often several: their audio is read as it
// is without them, whatever they hold.
TEST(HostileWavChunks, TheAudioOfATakeIsReadWithoutItsXmlChunks)
{
    TempFolder folder;
    const auto plain = importedAudio(takeWith(folder, "plain.wav", ""));
    const std::string bwf = R"(<?xml version="1.0"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Drums</PROJECT>)"
                            R"(<ASWG><project>Kit</project></ASWG></BWFXML>)";
    struct Case
    {
        const char* name;
        std::string chunks;
        std::size_t hidden;
    };
    const std::vector<Case> cases{
        {"processing instruction",
         wavChunk("iXML", "<BWFXML><?"
                          "?>\""),
         1},
        {"iXML 30000 deep", wavChunk("iXML", nested(30000)), 1},
        {"axml 30000 deep", wavChunk("axml", nested(30000)), 1},
        {"a recorder's iXML and an EBU axml",
         wavChunk("iXML", bwf) + wavChunk("axml", "<ebucore:ebuCoreMain><ebucore:coreMetadata/></ebucore:ebuCoreMain>"),
         2},
        {"empty iXML", wavChunk("iXML", ""), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = takeWith(folder, "take.wav", c.chunks);
        EXPECT_EQ(scanWavChunks(OpenedAudioFile(juce::File(take.string()))).hiddenChunks.size(), c.hidden);
        EXPECT_TRUE(sameAudio(importedAudio(take), plain));
    }
}

// The framework reads the text of a label shorter than its fields, or one running past
// its chunk, up to the end of the file, once per label; an entry header cut by the end
// of the file it reads for ever. Such a label list is hidden; a sound one is read.
TEST(HostileWavChunks, ALabelListTheFrameworkWouldReadPastItsChunkIsHidden)
{
    TempFolder folder;
    const auto plain = importedAudio(takeWith(folder, "plain.wav", ""));
    const std::string soundLabels =
        entry("labl", std::string("\1\0\0\0Kick\0\0", 10)) + entry("note", std::string("\1\0\0\0soft", 8)) +
        entry("ltxt", std::string(20, '\0') + std::string("rgn\0", 4)) + entry("file", "abcd");
    struct Case
    {
        const char* name;
        std::string before; // chunks before the take's own
        std::string after;  // bytes appended to the file, past the take's chunks
        bool hidden;
    };
    const std::vector<Case> cases{
        {"labels, notes and a region", labels(soundLabels), "", false},
        {"information", wavChunk("LIST", "INFOISFT" + littleEndian32(4) + std::string("Kit\0", 4)), "", false},
        {"labels without identifier", labels(entry("labl", "") + entry("labl", "") + entry("note", "ab")), "", true},
        {"region without its fields", labels(entry("ltxt", std::string(12, '\0'))), "", true},
        {"note past its chunk", labels(entry("note", std::string("\1\0\0\0", 4), 4000)), "", true},
        {"entry header past its chunk", labels(soundLabels + "lab"), "", true},
        // Left out of the RIFF size by the writer; the framework reads to the end of the file.
        {"entry header cut by the end of the file", "", "LIST" + littleEndian32(7) + std::string("adtlab\0", 7), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = takeWith(folder, "take.wav", c.before);
        if (!c.after.empty())
        {
            auto bytes = kovani::test::readFile(take) + c.after;
            bytes.replace(4, 4, littleEndian32(static_cast<std::uint32_t>(bytes.size() - 8)));
            kovani::test::writeFile(take, bytes);
        }
        EXPECT_EQ(scanWavChunks(OpenedAudioFile(juce::File(take.string()))).hiddenChunks.size(), c.hidden ? 1u : 0u);
        EXPECT_TRUE(sameAudio(importedAudio(take), plain));
    }
}

namespace
{
// A take of four frames followed by a chunk claiming claimed bytes, in a sparse file
// long enough to hold them: the chunk lies within the file.
fs::path sparseTakeWithChunk(const TempFolder& folder, const std::string& id, std::uint32_t claimed)
{
    const auto path = folder / (id.substr(0, 3) + "-sparse.wav");
    const std::string format =
        wavChunk("fmt ", std::string("\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16));
    std::string bytes = "RIFF" + littleEndian32(0xFFFFFFFF) + "WAVE" + format +
                        wavChunk("data", std::string(8, '\x10')) + id + littleEndian32(claimed);
    kovani::test::writeFile(path, bytes);
    fs::resize_file(path, bytes.size() + claimed);
    return path;
}
} // namespace

// Runs as the address-limited child of the test below: Add Track of the take.
TEST(HostileWavChunksChild, AddTrackWithinOneMoreGiB)
{
    if (!kovani::test::answerWithinOneMoreGiB(
            [](const std::vector<std::string>& arguments)
            {
                DrumImporter sound(false);
                return errorOf([&] { sound.addTrack(fileUrls({arguments.at(0)}), Mode::longWav, {}); });
            }))
        GTEST_SKIP() << "runs only as the child of the address-limited take tests";
}

// A "bext" chunk of 4 GB inside a sparse file of that size passed the check that a
// chunk lies within its file, and the framework's reader allocated all of it: under
// a 4 GiB address-space limit the load died. Every chunk it copies is capped.
TEST(HostileWavChunks, AMetadataChunkIsCappedWhateverTheLengthOfTheFile)
{
    TempFolder folder;
    const std::uint32_t claimed = 0xFFFFFF00;
    for (const std::string id : {"bext", "inst", "Trkn", "iXML", "axml", "smpl", "cue ", "LIST"})
    {
        SCOPED_TRACE(id);
        const auto take = sparseTakeWithChunk(folder, id, claimed);
        const auto message =
            take.string() + " has a \"" + id + "\" chunk of 4294967040 bytes; a take's metadata may hold at most 1 MB.";
        EXPECT_EQ(
            kovani::test::resultWithinOneMoreGiB("HostileWavChunksChild.AddTrackWithinOneMoreGiB", {take.string()}),
            message);
        fs::remove(take);
    }

    // A megabyte is taken; a byte more is not.
    const auto megabyte = takeWith(folder, "megabyte.wav", wavChunk("bext", std::string(1024 * 1024, ' ')));
    EXPECT_EQ(importedAudio(megabyte).getNumSamples(), 1000);
    const auto more = takeWith(folder, "more.wav", wavChunk("Trkn", std::string(1024 * 1024 + 1, ' ')));
    EXPECT_EQ(errorOf([&] { importedAudio(more); }),
              more.string() + " has a \"Trkn\" chunk of 1048577 bytes; a take's metadata may hold at most 1 MB.");
}

// An entry of another name is skipped by its size padded in 32 bits: 0xFFFFFFF7 and
// 0xFFFFFFF8 and the 8 bytes of its header made 0, and the scan never ended.
TEST(HostileWavChunks, ALabelEntryOfAnySizeIsSteppedOver)
{
    TempFolder folder;
    const auto plain = importedAudio(takeWith(folder, "plain.wav", ""));
    for (const std::uint32_t size : {0xFFFFFFF8u, 0xFFFFFFF7u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu})
    {
        SCOPED_TRACE(size);
        const auto take = takeWith(folder, "take.wav", labels(entry("xxxx", "", size)));
        EXPECT_TRUE(scanWavChunks(OpenedAudioFile(juce::File(take.string()))).problem.empty());
        EXPECT_TRUE(sameAudio(importedAudio(take), plain));
    }
}

namespace
{
std::string littleEndian64(std::uint64_t value)
{
    return littleEndian32(static_cast<std::uint32_t>(value)) + littleEndian32(static_cast<std::uint32_t>(value >> 32));
}

// An RF64 take of 100 frames of 16-bit mono whose "ds64" chunk gives dataSize, with
// the chunks behind its "data" chunk.
std::string rf64Take(std::uint64_t dataSize, const std::string& behind)
{
    const std::string format =
        wavChunk("fmt ", std::string("\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16));
    const auto rest = format + wavChunk("data", std::string(200, '\x10')) + behind;
    const auto ds64 = [&](std::uint64_t riffSize)
    {
        return wavChunk("ds64",
                        littleEndian64(riffSize) + littleEndian64(dataSize) + littleEndian64(100) + littleEndian32(0));
    };
    const auto riffSize = 4 + ds64(0).size() + rest.size();
    return "RF64" + littleEndian32(0xFFFFFFFF) + "WAVE" + ds64(riffSize) + rest;
}
} // namespace

// The reader takes the ds64 data size as signed: from 2^63 on it skips the "data" chunk
// by its 32-bit size and reads the chunks behind it, which the scan, stopping at "data",
// never saw. A size that overflows the reader's position arithmetic is refused.
TEST(HostileWavChunks, AnRf64TakeIsScannedAsTheReaderWalksIt)
{
    TempFolder folder;
    const auto take = folder / "take.wav";
    const std::string hang = wavChunk("iXML", "<BWFXML><?"
                                              "?>\"");
    const std::uint64_t negative = std::uint64_t{1} << 63;
    const auto scanOf = [&](const std::string& bytes)
    {
        kovani::test::writeFile(take, bytes);
        return scanWavChunks(OpenedAudioFile(juce::File(take.string())));
    };
    // Behind the "data" chunk (at 72, 200 bytes): the iXML chunk, hidden from the reader.
    EXPECT_EQ(scanOf(rf64Take(negative + 200, hang)).hiddenChunks, std::vector<std::int64_t>{280});
    EXPECT_EQ(scanOf(rf64Take(~std::uint64_t{0}, hang)).hiddenChunks, std::vector<std::int64_t>{280});
    EXPECT_EQ(scanOf(rf64Take(negative, wavChunk("bext", std::string(1024 * 1024 + 1, ' ')))).problem,
              take.string() + " has a \"bext\" chunk of 1048577 bytes; a take's metadata may hold at most 1 MB.");
    for (const std::uint64_t size : {negative - 1, negative - 81})
    {
        SCOPED_TRACE(size);
        EXPECT_EQ(scanOf(rf64Take(size, "")).problem,
                  fmt::format("{} is damaged: its \"ds64\" chunk gives an audio size of {} bytes, but the file holds "
                              "only 280 bytes.",
                              take.string(), size));
    }
    // Short of the overflow, a size beyond the end is the header's lie, refused by the import.
    EXPECT_EQ(scanOf(rf64Take(negative - 82, "")).problem, "");
    DrumImporter sound(false);
    EXPECT_EQ(errorOf([&] { sound.addTrack(fileUrls({take}), Mode::longWav, {}); }),
              take.string() + " is damaged: its header claims 9223372036854775808 bytes of audio, but the file holds "
                              "only 280 bytes.");

    // An honest RF64 take loads.
    scanOf(rf64Take(200, ""));
    DrumImporter honest(false);
    honest.addTrack(fileUrls({take}), Mode::longWav, {});
    EXPECT_EQ(honest.tracks->front()->numSamples, 100);
    EXPECT_EQ(honest.tracks->front()->audio->getSample(0, 99), static_cast<float>(0x1010) / 32768.0f);
}

// Ten label lists under the cap of one chunk took 25 s and 374 MB: the chunks the reader
// copies are bounded together, in bytes and in the entries it turns one by one into text.
// Chunks of entries beyond the bound are hidden from it; hidden chunks cost it nothing.
TEST(HostileWavChunks, TheMetadataOfATakeIsBoundedAsAWhole)
{
    TempFolder folder;
    const std::string half(512 * 1024, ' ');
    struct Refusal
    {
        const char* name;
        std::string chunks;
        std::uint64_t refusedAt; // the bytes counted when refused, or 0
    };
    const std::vector<Refusal> refusals{
        {"two halves", wavChunk("bext", half) + wavChunk("Trkn", half), 0},
        {"two halves and a byte", wavChunk("bext", half) + wavChunk("Trkn", half) + wavChunk("inst", " "), 1048577},
        {"hidden XML", wavChunk("iXML", half + half) + wavChunk("axml", half + half) + wavChunk("bext", half + half),
         0},
    };
    for (const auto& c : refusals)
    {
        SCOPED_TRACE(c.name);
        const auto take = takeWith(folder, "take.wav", c.chunks);
        const auto problem = scanWavChunks(OpenedAudioFile(juce::File(take.string()))).problem;
        if (c.refusedAt == 0)
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem, fmt::format("{} has {} bytes of metadata in its chunks; a take's metadata may hold at "
                                           "most 1 MB.",
                                           take.string(), c.refusedAt));
    }

    const auto plain = importedAudio(takeWith(folder, "plain.wav", ""));
    const auto cues = [](std::uint32_t count)
    { return wavChunk("cue ", littleEndian32(count) + std::string(count * std::size_t{24}, '\0')); };
    std::string labelList;
    for (std::uint32_t i = 0; i < 400; ++i)
        labelList += entry("labl", littleEndian32(i));
    const auto labelLists = [&labelList](int count)
    {
        std::string lists;
        for (int i = 0; i < count; ++i)
            lists += labels(labelList);
        return lists;
    };
    struct Hiding
    {
        const char* name;
        std::string chunks;
        std::size_t hidden;
    };
    const std::vector<Hiding> hidings{
        {"4096 cue points", cues(4096), 0},
        {"4096 cue points and a label", cues(4096) + labels(entry("labl", littleEndian32(1))), 1},
        {"ten lists of 400 labels", labelLists(10), 0},
        {"eleven lists of 400 labels", labelLists(11), 1},
        {"a megabyte of information items", wavChunk("LIST", "INFO" + std::string(1024 * 1024 - 4, 'x')), 1},
        {"a megabyte of loops", wavChunk("smpl", std::string(1024 * 1024, '\0')), 1},
    };
    for (const auto& c : hidings)
    {
        SCOPED_TRACE(c.name);
        const auto take = takeWith(folder, "take.wav", c.chunks);
        EXPECT_EQ(scanWavChunks(OpenedAudioFile(juce::File(take.string()))).hiddenChunks.size(), c.hidden);
        EXPECT_TRUE(sameAudio(importedAudio(take), plain));
    }
}

namespace
{
// count chunks of the name, each with the body, one after another.
std::string repeated(const std::string& id, const std::string& body, int count)
{
    const auto one = wavChunk(id, body);
    std::string chunks;
    chunks.reserve(one.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        chunks += one;
    return chunks;
}

// A mono 16-bit take of 300 frames: its "fmt " and "data", with the chunks before its "data".
std::string takeBytes(const std::string& before, const std::string& after = "")
{
    const auto format =
        littleEndian32(1 | 1u << 16) + littleEndian32(44100) + littleEndian32(88200) + littleEndian32(2 | 16u << 16);
    return kovani::test::riffWav(wavChunk("fmt ", format) + before + wavChunk("data", std::string(600, '\x10')) +
                                 after);
}
} // namespace

// 200,000 empty iXML chunks gave no answer in two minutes, a million tiny chunks took
// 10 to 17 s: the reader walks at most as many chunks as an AIFF file may have.
TEST(HostileWavChunks, ATakeOfMoreChunksThanAnyRealOneIsRefused)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        std::string bytes;
        bool refused;
    };
    // The take's own "fmt " and "data" are two of the chunks.
    const std::vector<Case> cases{
        {"as many chunks as a take may have", takeBytes(repeated("JUNK", "ab", maxWavChunks - 2)), false},
        {"as many, hidden XML among them",
         takeBytes(repeated("iXML", "<a/>", maxWavChunks / 2), repeated("JUNK", "ab", maxWavChunks / 2 - 2)), false},
        {"one more", takeBytes(repeated("JUNK", "ab", maxWavChunks - 1)), true},
        {"200,000 empty iXML", takeBytes(repeated("iXML", "", 200000)), true},
        {"200,000 axml after the audio", takeBytes("", repeated("axml", "<a/>", 200000)), true},
        {"a million tiny chunks",
         takeBytes(repeated("junk", "ab", 250000) + repeated("acid", "", 250000) + repeated("bext", "a", 250000) +
                   repeated("data", "", 250000)),
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = folder / "take.wav";
        kovani::test::writeFile(take, c.bytes);
        const auto message =
            c.refused ? take.string() + fmt::format(" is damaged: it has more than {} chunks.", maxWavChunks) : "";
        for (const auto& [way, intake] : kovani::test::intakesOf(take))
        {
            SCOPED_TRACE(way);
            EXPECT_EQ(intake.error, message);
            if (!c.refused)
            {
                EXPECT_EQ(intake.audio.at(0).size(), 300u);
            }
        }
    }
}

// The reader is to see the file with its hidden chunks renamed, however many there are
// and however its reads fall across them.
TEST(HostileWavChunks, APatchedStreamGivesEveryByteAsPatched)
{
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    std::vector<BytePatch> patches;
    std::string expected = bytes;
    // Some touching, the first at 0 and the last at the end, given out of order.
    std::vector<std::int64_t> offsets{0, 4, 8, 99996, 50000, 50004};
    for (std::int64_t offset = 101; offset < 99000; offset += 13)
        offsets.push_back(offset);
    std::mt19937 random(5);
    std::shuffle(offsets.begin(), offsets.end(), random);
    for (const auto offset : offsets)
    {
        patches.push_back({offset, {0x0f, 0, 0xff, 0}, {0x40, 'J', 0, 'K'}});
        for (std::size_t i = 0; i < 4; ++i)
        {
            auto& byte = expected[static_cast<std::size_t>(offset) + i];
            byte =
                static_cast<char>((static_cast<std::uint8_t>(byte) & patches.back().keep[i]) | patches.back().value[i]);
        }
    }
    for (const int readSize : {1, 3, 4, 5, 4096, 100000})
    {
        SCOPED_TRACE(readSize);
        PatchedInputStream stream(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false),
                                  patches);
        std::string seen(bytes.size(), '\0');
        // From the start, then from places read before.
        for (int pass = 0; pass < 2; ++pass)
        {
            stream.setPosition(pass == 0 ? 0 : static_cast<juce::int64>(random() % bytes.size()));
            for (auto at = stream.getPosition(); at < static_cast<juce::int64>(bytes.size()); at = stream.getPosition())
                if (stream.read(seen.data() + at, readSize) <= 0)
                    break;
        }
        EXPECT_TRUE(seen == expected);
    }
    auto overlapping = patches;
    overlapping.push_back({50002, {0}, {0}});
    EXPECT_THROW(
        PatchedInputStream(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false), overlapping),
        std::invalid_argument);
}
