// Sound projects and audio files made to break the reader: lying WAV headers,
// values beyond float range, FIFOs, devices and huge files in place of documents.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "sound/AudioFileBounds.h"
#include "sound/WavChunkScan.h"
#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/Errors.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

using kovani::test::errorOf;
using kovani::test::hostileFixture;
using kovani::test::TempFolder;
using testing::HasSubstr;
using Mode = DrumImporter::TrackImportMode;

namespace
{
// Returns the sentence the load was refused with, or an empty string when the project loaded. A
// new importer is made for every call, so nothing from an earlier load can affect the result.
std::string loadError(const std::filesystem::path& project)
{
    DrumImporter sound(false);
    double progress = 0.0;
    return errorOf([&] { sound.loadProject(project, progress, nullptr, nullptr); });
}

// The members are spliced in after the fixed ones, so they are passed without a leading or
// trailing comma. A member given here that is also among the fixed ones, such as "silenceDb",
// stands twice in the text, and the later value wins. audioFiles is raw JSON: a flat list of
// names, a list of lists, or "[]" for a project that needs no audio on disk.
std::string projectText(const std::string& members, const std::string& audioFiles = R"(["kick.wav"])")
{
    return R"({"name": "Kick", "transientAttack": 0.01, "transientDuration": 0.05, "separationDb": 2.0,
        "silenceDb": -60.0, "sampleFadeOutMs": 20, "audioFiles": )" +
           audioFiles + (members.empty() ? "" : ", " + members) + "}";
}

// A file that says it is a regular WAV of the given size without taking the disk space.
void writeSparseWav(const std::filesystem::path& path, std::uint32_t dataBytes, int channels)
{
    kovani::test::writeLyingWavHeader(path, 16, dataBytes, channels);
    // The header takes 44 bytes, so the file ends exactly where its claim does: 0x7FFFFFF0 bytes
    // of audio make a file of 2147483676 bytes. Were it shorter, the refusal would be for a false
    // claim and not for the length of the audio.
    std::filesystem::resize_file(path, 44 + static_cast<std::uintmax_t>(dataBytes));
}
} // namespace

TEST(HostileAudio, HeadersThatCannotBeTrueAreRefusedBeforeAnyBufferIsMade)
{
    TempFolder folder;
    const auto liar = hostileFixture("liar.wav");
    // The audio size is that of 100 frames of 16-bit samples on 1791 channels, so it agrees with
    // the channel count, and the count alone is what the message must name.
    kovani::test::writeLyingWavHeader(folder / "channels.wav", 16, 1791 * 2 * 100, 1791);
    // One channel past the cap of 64.
    kovani::test::writeLyingWavHeader(folder / "65.wav", 16, 65 * 2 * 100, 65);
    // Honest, 2 GB: its samples would need 4 GB as floats.
    writeSparseWav(folder / "long.wav", 0x7FFFFFF0u, 2);
    kovani::test::writeWav(folder / "good.wav", kovani::test::decayingHit(1, 1000, 0.5f));

    struct Case
    {
        std::filesystem::path file;
        std::string message;
    };
    // The frames named for long.wav follow from its header: 2147483632 bytes at 2 channels of 2
    // bytes are 536870908 frames. As floats they need 8 bytes a frame, 4294967264 in all, against
    // a limit of 1024 MB.
    const std::vector<Case> cases{
        {liar, liar.string() + " is damaged: its header claims 4160767208 bytes of audio, but the file holds only 44 "
                               "bytes."},
        {folder / "channels.wav",
         (folder / "channels.wav").string() + " has 1791 audio channels; a track can have at most 64."},
        {folder / "65.wav", (folder / "65.wav").string() + " has 65 audio channels; a track can have at most 64."},
        {folder / "long.wav", (folder / "long.wav").string() +
                                  " is too long to import: its 536870908 frames of 2 channels need more than 1024 MB "
                                  "of memory."},
    };
    for (const auto& c : cases)
    {
        // Each file gets its own importer, so tracks left over from one case cannot hide or cause
        // a failure in the next.
        DrumImporter sound(false);
        EXPECT_EQ(errorOf([&] { sound.addTrack(kovani::test::fileUrls({c.file}), Mode::longWav, {}); }), c.message);
        // Among other files of an individual-WAV track it is refused the same way.
        EXPECT_EQ(
            errorOf(
                [&] {
                    // The good file comes first, so the refusal must name the file at fault, not
                    // simply the first of the list.
                    sound.addTrack(kovani::test::fileUrls({folder / "good.wav", c.file}), Mode::individualWavs, {});
                }),
            c.message);
        // Checked after both refusals: neither may leave a track behind, not even one holding only
        // the good file.
        EXPECT_TRUE(sound.tracks->empty());
    }
}

TEST(HostileAudio, AProjectWithALyingWavGivesTheSentence)
{
    TempFolder folder;
    std::filesystem::copy_file(hostileFixture("sound-with-lying-wav.k-studio"), folder / "Liar.k-studio");
    // Names in a project are looked up in the project's own folder, so the audio has to be copied
    // beside it. Without it the load would fail for a missing file instead of the false header.
    std::filesystem::copy_file(hostileFixture("liar.wav"), folder / "liar.wav");
    EXPECT_THAT(loadError(folder / "Liar.k-studio"), HasSubstr("liar.wav is damaged: its header claims"));
}

// The framework's reader allocated and parsed metadata by the size a chunk claims: the
// first never finished (2^31 - 1 loops of a 2 GB "smpl"), the second asked for 4 GB.
TEST(HostileAudio, MetadataChunksClaimingMoreThanTheFileAreRefusedOnEveryPathThatOpensATake)
{
    TempFolder folder;
    for (const char* name : {"smpl-chunk-too-long.wav", "bext-chunk-too-long.wav",
                             "sound-with-smpl-chunk-too-long.k-studio", "sound-with-bext-chunk-too-long.k-studio"})
        std::filesystem::copy_file(hostileFixture(name), folder / name);
    kovani::test::writeWav(folder / "good.wav", kovani::test::decayingHit(1, 1000, 0.5f));
    const auto smpl = folder / "smpl-chunk-too-long.wav";
    const auto bext = folder / "bext-chunk-too-long.wav";
    const auto smplMessage =
        smpl.string() +
        " is damaged: its \"smpl\" chunk claims 2147483632 bytes, but only 36 bytes of the file follow it.";
    const auto bextMessage =
        bext.string() +
        " is damaged: its \"bext\" chunk claims 4294967295 bytes, but only 16 bytes of the file follow it.";

    // The import cases all use this one importer, one after the other, so its tracks must still be
    // empty after each. The two load cases make importers of their own inside loadError.
    DrumImporter sound(false);
    // Turns an action into a function that runs it later and returns its error. The action is
    // copied into the result because the parameter is gone once this returns; what the action
    // itself refers to, such as the importer and the paths, must outlive the table of cases.
    const auto thrown = [&](std::function<void()> open) { return [open] { return errorOf(open); }; };
    struct Case
    {
        const char* path;
        std::function<std::string()> error;
        std::string message;
    };
    // Where a list of several files is imported, the damaged take stands behind a good one, so it
    // is caught only if every file is checked and not just the first.
    const std::vector<Case> cases{
        {"load, long WAV", [&] { return loadError(folder / "sound-with-smpl-chunk-too-long.k-studio"); }, smplMessage},
        {"load, individual WAVs", [&] { return loadError(folder / "sound-with-bext-chunk-too-long.k-studio"); },
         bextMessage},
        {"track import, long WAV", thrown([&] { sound.addTrack(kovani::test::fileUrls({smpl}), Mode::longWav, {}); }),
         smplMessage},
        {"track import, individual WAVs",
         thrown(
             [&] {
                 sound.addTrack(kovani::test::fileUrls({folder / "good.wav", bext}), Mode::individualWavs, {});
             }),
         bextMessage},
        {"captured-sound import",
         thrown(
             [&] {
                 sound.planRoundRobinImport(kovani::test::fileUrls({folder / "good.wav", smpl}));
             }),
         smplMessage},
        {"captured-sound import", thrown([&] { sound.planRoundRobinImport(kovani::test::fileUrls({bext})); }),
         bextMessage},
    };
    for (const auto& c : cases)
    {
        // The case's import or load runs here, not when the table is built.
        EXPECT_EQ(c.error(), c.message) << c.path;
        EXPECT_TRUE(sound.tracks->empty()) << c.path;
    }
}

namespace
{
using kovani::test::littleEndian32;
using kovani::test::riffWav;
using kovani::test::wavChunk;

// The length 16 is given because the bytes contain zeros: built from the literal alone, the string
// would end before the first zero and hold a single byte.
const std::string monoFormat =
    wavChunk("fmt ", std::string("\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16));
// Eight bytes at two per frame of 16-bit mono make the four frames that each accepted layout must
// import as.
const std::string fourFrames = wavChunk("data", std::string(8, '\x10'));
} // namespace

// Layouts that real writers make must pass the chunk check; a chunk the framework
// would read past the end must not.
TEST(HostileAudio, EveryChunkTheFrameworkReadsMustLieWithinTheFile)
{
    TempFolder folder;
    // Put together by hand so that the chunk keeps its odd size of 5 with no pad byte after
    // "INFOx".
    const std::string unevenTail = riffWav(monoFormat + fourFrames + "LIST" + littleEndian32(5) + "INFOx");
    const std::string unprintableId("\x01\xff"
                                    "ab");
    const auto rf64Wav = [](const std::string& after)
    {
        // The sizes are 64-bit values, written as a low and a high half. The first counts
        // everything after the first 8 bytes of the file: with a 16-byte "LIST" chunk behind the
        // audio it is 4 + 36 + 24 + 16 + 16 = 96. Then come the 8 bytes of audio, its 4 frames and
        // an empty table. A change to the chunks below must be carried over here.
        const std::string sizes =
            littleEndian32(static_cast<std::uint32_t>(4 + 36 + monoFormat.size() + 16 + after.size())) +
            littleEndian32(0) + littleEndian32(8) + littleEndian32(0) + littleEndian32(4) + littleEndian32(0) +
            littleEndian32(0);
        // The third argument of wavChunk is the size the chunk claims, whatever it really holds.
        // Here the audio claims 0xFFFFFFFF while 8 bytes follow, so a scan that took the claim
        // literally would refuse a valid file.
        return "RF64" + littleEndian32(0xFFFFFFFF) + "WAVE" + wavChunk("ds64", sizes) + monoFormat +
               wavChunk("data", std::string(8, '\x10'), 0xFFFFFFFF) + after;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string problem; // after the file's path; empty when accepted
    };
    // The bytes said to follow a chunk count everything behind its 8-byte header up to the end,
    // other chunks included: after the unprintable chunk comes only the audio chunk, 8 bytes of
    // header and 8 of samples, so 16. The sizes past the metadata limit exceed it by 2, not 1,
    // which keeps them even and the pad byte out of the case.
    const std::vector<Case> cases{
        {"plain", riffWav(monoFormat + fourFrames), ""},
        {"metadata after the audio", riffWav(monoFormat + fourFrames + wavChunk("LIST", "INFOISFT")), ""},
        // Writers commonly leave out the pad byte of a last chunk of odd size.
        {"uneven last chunk", unevenTail, ""},
        // The framework stops at the RIFF end; tags appended after it are not its concern.
        {"tag after the RIFF end", riffWav(monoFormat + fourFrames, "id3 " + littleEndian32(0xFFFFFFFF)), ""},
        {"metadata after the audio claiming too much",
         riffWav(monoFormat + fourFrames + wavChunk("LIST", "INFO", 0x10000)),
         " is damaged: its \"LIST\" chunk claims 65536 bytes, but only 4 bytes of the file follow it."},
        {"unprintable chunk name", riffWav(monoFormat + wavChunk(unprintableId, "", 99) + fourFrames),
         " is damaged: its \"??ab\" chunk claims 99 bytes, but only 16 bytes of the file follow it."},
        // RF64 gives the sizes in its "ds64" chunk: the audio's, not the 0xFFFFFFFF of its header, is skipped.
        {"RF64", rf64Wav(wavChunk("LIST", "INFOISFT")), ""},
        {"RF64 metadata after the audio claiming too much", rf64Wav(wavChunk("LIST", "INFO", 0x10000)),
         " is damaged: its \"LIST\" chunk claims 65536 bytes, but only 4 bytes of the file follow it."},
        {"a megabyte of loops", riffWav(monoFormat + fourFrames + wavChunk("smpl", std::string(1024 * 1024, '\0'))),
         ""},
        {"more than a megabyte of loops",
         riffWav(monoFormat + fourFrames + wavChunk("smpl", std::string(1024 * 1024 + 2, '\0'))),
         " has a \"smpl\" chunk of 1048578 bytes; a take's metadata may hold at most 1 MB."},
        {"more than a megabyte of cue points",
         riffWav(monoFormat + wavChunk("cue ", std::string(1024 * 1024 + 2, '\0')) + fourFrames),
         " has a \"cue \" chunk of 1048578 bytes; a take's metadata may hold at most 1 MB."},
        // A chunk of odd size without its pad byte, then the audio: the reader reads the
        // audio's name one byte late and never finds it.
        {"pad byte left out before the audio", riffWav(monoFormat + "LIST" + littleEndian32(5) + "INFOx" + fourFrames),
         " is damaged: a chunk of odd size before its \"data\" chunk lacks its pad byte, so that chunk is read one "
         "byte late."},
        // After the audio the reader stops where that takes it.
        {"pad byte left out after the audio",
         riffWav(monoFormat + "data" + littleEndian32(9) + std::string(9, '\x10') + "LIST" + littleEndian32(4) +
                 "INFO"),
         ""},
        {"format chunk claiming too much", riffWav(wavChunk("fmt ", "", 0xFFFFFFF0)),
         " is damaged: its \"fmt \" chunk claims 4294967280 bytes, but only 0 bytes of the file follow it."},
    };
    for (const auto& c : cases)
    {
        const auto path = folder / "take.wav";
        kovani::test::writeFile(path, c.bytes);
        // The scan is called by itself first, so its verdict is tested apart from the checks the
        // importer makes.
        const auto problem = scanWavChunks(OpenedAudioFile(juce::File(path.string()))).problem;
        EXPECT_EQ(problem, c.problem.empty() ? "" : path.string() + c.problem) << c.name;
        if (!c.problem.empty())
            continue;
        // An accepted file imports as its four frames.
        DrumImporter sound(false);
        // Passing the scan is not enough: the importer must also find the audio. That holds for
        // the chunk of 9 audio bytes too, which contains four whole frames and one byte over.
        sound.addTrack(kovani::test::fileUrls({path}), Mode::longWav, {});
        EXPECT_EQ(sound.tracks->front()->numSamples, 4) << c.name;
    }
}

TEST(HostileSoundProject, ValuesBeyondFloatRangeAreRefusedWithTheMembersMessage)
{
    TempFolder folder;
    // The audio named by projectText exists, so a missing file cannot be the reason for a refusal.
    kovani::test::writeWav(folder / "kick.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    kovani::test::writeWav(folder / "good.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    std::filesystem::copy_file(hostileFixture("sound-float-overflow.k-studio"), folder / "fixture.k-studio");

    struct Case
    {
        std::string members;
        std::string message;
    };
    // The values are ordinary JSON numbers that fit a double but not a float, whose largest is
    // about 3.4028235e38. They lie beyond the range on both sides, 3.5e38 above and -1e39 below.
    // For a nested member the message must also give the index of the entry.
    const std::vector<Case> cases{
        // The fixture repeats "separationDb": the last value counts, as in every JSON reader.
        {"", "separationDb: must be a float"},
        {R"("transientAttack": 3.5e38)", "transientAttack: must be a float"},
        {R"("transientDuration": -1e39)", "transientDuration: must be a float"},
        {R"("silenceDb": 1e300)", "silenceDb: must be a float"},
        {R"("chokeTime": 3.5e38)", "chokeTime: must be a float"},
        {R"("alternativeSampleDbRanges": [{"min": -1e39, "max": 0}])",
         "alternativeSampleDbRanges[0] ->  min: must be a float"},
    };
    for (const auto& c : cases)
    {
        // A case without members loads the copied fixture as it is; the others overwrite
        // case.k-studio with their own text.
        auto project = folder / "fixture.k-studio";
        if (!c.members.empty())
        {
            project = folder / "case.k-studio";
            kovani::test::writeFile(project, projectText(c.members));
        }
        EXPECT_THAT(loadError(project), HasSubstr(c.message)) << c.members;
    }
    // The largest float still loads.
    kovani::test::writeFile(folder / "largest.k-studio", projectText(R"("chokeTime": 3.4028234e38)"));
    // Together with 3.5e38 refused above, this pins the limit from both sides: a check that was
    // too strict would fail here.
    EXPECT_EQ(loadError(folder / "largest.k-studio"), "");
}

TEST(HostileSoundProject, ASaveThatWouldNotOpenAgainLeavesTheGoodFileAlone)
{
    TempFolder folder;
    // This take and the project are the only files put in the folder. The count of two at the end
    // relies on that, so another file added here must be counted there.
    kovani::test::writeWav(folder / "kick.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    const auto project = folder / "Kick.k-studio";
    kovani::test::writeFile(project, projectText(""));
    DrumImporter sound(false);
    double progress = 0.0;
    sound.loadProject(project, progress, nullptr, nullptr);

    // Infinity and NaN have no form in JSON, while 1e39 can be written but would be refused on
    // loading as beyond float range. A save must catch both kinds.
    for (const double value : {std::numeric_limits<double>::infinity(), std::nan(""), 1e39})
    {
        // Set directly on the loaded sound, past the range check of the load, so only the check
        // made on saving can stop the value.
        sound.chokeTime = value;
        EXPECT_THAT(sound.writeProjectFile().toStdString(),
                    HasSubstr("The sound project was not saved, it would not open again: "));
        // Compared after each value and against the whole text, so a save that emptied, shortened
        // or rewrote the file shows at once.
        EXPECT_EQ(kovani::test::readFile(project), projectText(""));
    }
    // No temporary file is left beside it either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

// A file nested 499 deep loaded, slowly, and saved as a text that grew with the square
// of its depth, past the size the reader takes: the next load refused the sound.
TEST(HostileSoundProject, NestingPastTheCapIsRefusedAndNestingUpToItSavesAsATextThatOpensAgain)
{
    TempFolder folder;
    std::filesystem::copy_file(hostileFixture("sound-nested-499-deep.k-studio"), folder / "Kick.k-studio");
    EXPECT_EQ(loadError(folder / "Kick.k-studio"),
              (folder / "Kick.k-studio").string() +
                  " nests its values deeper than 64 levels; no document of this application goes that deep.");

    // Members nested to the cap survive a save, in a text that grows with the value only.
    const std::string deep = std::string(63, '[') + "1" + std::string(63, ']');
    // The project's own object is one level and the 63 arrays of each deep value are the rest,
    // which makes exactly the 64 that are allowed. One more bracket would turn this into a
    // refusal.
    std::string members;
    // Every pair ends in a comma, so the text needs one more member behind it: the "chokeTime"
    // added below.
    for (int i = 0; i < 70; ++i)
        members += fmt::format(R"("deep{}": {}, "wide{}": [[[[[[[[[[1,2,3]]]]]]]]]], )", i, deep, i);
    const auto project = folder / "Deep.k-studio";
    kovani::test::writeFile(project, projectText(members + R"("chokeTime": 0.0)", "[]"));
    DrumImporter sound(false);
    double progress = 0.0;
    sound.loadProject(project, progress, nullptr, nullptr);
    // Taken before the save, which replaces this same file.
    const auto before = std::filesystem::file_size(project);
    EXPECT_EQ(sound.writeProjectFile().toStdString(), "");
    // The factor leaves room for a different layout but not for indentation by depth: at even one
    // space a level, the brackets of a deep value would take 2 * (1 + ... + 63) = 4032 characters
    // of indentation, against the 127 it has in the source.
    EXPECT_LT(std::filesystem::file_size(project), 8 * before);
    EXPECT_EQ(loadError(project), "");
    rapidjson::Document written;
    ASSERT_FALSE(parseJson(written, kovani::test::readFile(project)).IsError());
    // All the deep members are compared with the first, and the last is then compared with the
    // source, so together the two checks show that every one of them kept its value.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(jsonToString(written[fmt::format("deep{}", i).c_str()]), jsonToString(written["deep0"]));
    rapidjson::Document source;
    ASSERT_FALSE(parseJson(source, deep).IsError());
    EXPECT_TRUE(written["deep69"] == source);
}

// The check before a save replaces the file has every refusal of the reader: a text past
// its size cap once replaced a good file with one that never opened again.
TEST(HostileSoundProject, ASaveIsCheckedAgainstTheReadersSizeCap)
{
    // reopenProblem works on the text alone, so no sound has to be loaded and no file of this size
    // written.
    auto text = projectText("", "[]");
    EXPECT_EQ(DrumImporter::reopenProblem(text), "");
    // Spaces after the closing brace are valid JSON, so only the size changes. Exactly 64 MB,
    // 67108864 bytes, is still accepted, and the single space added next is what tips it over.
    text.resize(64 * 1024 * 1024, ' ');
    EXPECT_EQ(DrumImporter::reopenProblem(text), "");
    text += ' ';
    EXPECT_EQ(DrumImporter::reopenProblem(text), "The sound project is larger than 64 MB.");
}

TEST(HostileSoundProject, OnlyRegularFilesOfBoundedSizeAreRead)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "kick.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    // Opening a named pipe for reading normally waits until something opens it for writing.
    // Nothing does here, so a load that opened the file before checking its kind would hang rather
    // than fail.
    ASSERT_EQ(::mkfifo((folder / "fifo.k-studio").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    // The device is reached through a link, so the kind that counts is that of the link's target,
    // while the message names the link. Reading it would never come to an end.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.k-studio");
    std::filesystem::create_symlink("/dev/zero", folder / "zero.wav");
    kovani::test::writeFile(folder / "huge.k-studio", projectText(""));
    // One byte past the cap. The file is extended without writing its contents, so the test stays
    // quick.
    std::filesystem::resize_file(folder / "huge.k-studio", 64 * 1024 * 1024 + 1);
    // One project lists its audio flat and the next in a nested list, so the check is shown to
    // cover both forms.
    kovani::test::writeFile(folder / "fifo-audio.k-studio", projectText("", R"(["fifo.wav"])"));
    kovani::test::writeFile(folder / "zero-audio.k-studio", projectText("", R"([["zero.wav"]])"));

    struct Case
    {
        const char* project;
        std::string message;
    };
    // A project that is no regular file gets one general sentence, whereas audio is refused by its
    // kind, pipe or device, and by the path of the audio file, not that of the project.
    for (const auto& c : {
             Case{"fifo.k-studio", (folder / "fifo.k-studio").string() + " is not a regular file."},
             Case{"zero.k-studio", (folder / "zero.k-studio").string() + " is not a regular file."},
             Case{"huge.k-studio", (folder / "huge.k-studio").string() + " is larger than 64 MB."},
             Case{"fifo-audio.k-studio", (folder / "fifo.wav").string() + " is a named pipe, not an audio file."},
             Case{"zero-audio.k-studio", (folder / "zero.wav").string() + " is a device, not an audio file."},
         })
        EXPECT_EQ(loadError(folder / c.project), c.message) << c.project;
}

TEST(HostileSoundProject, AByteOrderMarkIsAcceptedAndANameThatIsNoTextIsNamed)
{
    TempFolder folder;
    kovani::test::writeWav(folder / "kick.wav", kovani::test::decayingHit(1, 2000, 0.5f));
    // The three bytes are the UTF-8 byte order mark, which is not part of JSON, so the load has to
    // get past them before it parses the text.
    kovani::test::writeFile(folder / "marked.k-studio", "\xEF\xBB\xBF" + projectText(""));
    EXPECT_EQ(loadError(folder / "marked.k-studio"), "");

    // In UTF-8 the byte E9 must be followed by two continuation bytes, and a full stop is not one,
    // so the name is not valid text. It stands second in the first list, behind a valid name,
    // which is why the message must say [0][1]. The literal is not a raw one, as the escape would
    // then stay as typed.
    kovani::test::writeFile(folder / "latin1.k-studio", projectText("", "[[\"kick.wav\", \"caf\xE9.wav\"]]"));
    EXPECT_THAT(loadError(folder / "latin1.k-studio"), HasSubstr("audioFiles[0][1] is not a file name in UTF-8"));
}
