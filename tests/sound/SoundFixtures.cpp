/*
 * Builds audio takes, well formed and deliberately odd, and reads back what the importer makes of
 * them. One group writes files through JUCE's writers; another assembles WAV and Ogg bytes by hand
 * as strings, where a size field can differ from the body it describes. The Ogg helpers that
 * recompute a page's checksum share one routine and zero the field before calling it. The last
 * group sends a take through several import routes, each on a DrumImporter of its own, and
 * collects the error or else the samples, with the flac tool's decoding as a reference to compare
 * against.
 */
#include "sound/SoundFixtures.h"

#include <functional>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "support/Errors.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

namespace kovani::test
{
void writeAudio(juce::AudioFormat& format, const std::filesystem::path& path, const juce::AudioBuffer<float>& audio,
                double sampleRate, int bitsPerSample)
{
    std::filesystem::create_directories(path.parent_path());
    const juce::File file(juce::String(path.string()));
    // JUCE opens an existing file for output at its end, so an old take would keep its bytes in
    // front of the new one. Deleting it first makes the write start from nothing.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    // The stream stays owned here while the writer is made, because createWriterFor takes it over
    // only when it returns a writer. On null, the unique_ptr still deletes it as the exception
    // leaves.
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned>(audio.getNumChannels()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error(format.getFormatName().toStdString() + " makes no writer of " +
                                 std::to_string(audio.getNumChannels()) + " channels, " +
                                 std::to_string(bitsPerSample) + " bits at " + std::to_string(sampleRate) + " Hz for " +
                                 path.string());
    // From here the writer owns the stream; without the release both would delete it. The writer
    // completes the file when it is destroyed at the end of the function.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

void writeWav(const std::filesystem::path& path, const juce::AudioBuffer<float>& audio, double sampleRate,
              int bitsPerSample)
{
    juce::WavAudioFormat format;
    writeAudio(format, path, audio, sampleRate, bitsPerSample);
}

juce::AudioBuffer<float> decayingHit(int channels, int length, float peak, double halfLife)
{
    juce::AudioBuffer<float> buffer(channels, length);
    // With peak 0.5 and halfLife 200, sample 0 is 0.5, sample 200 is 0.25 and sample 400 is 0.125.
    // The loops set each sample, so the buffer needs no clearing first.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample(ch, i, peak * static_cast<float>(std::pow(0.5, i / halfLife)));
    return buffer;
}

juce::AudioBuffer<float> longTake(int channels, int length, const std::vector<TakeHit>& hits, double halfLife)
{
    juce::AudioBuffer<float> buffer(channels, length);
    // A new JUCE buffer holds uninitialised samples, and the hits below are added to what is
    // there, so the silence has to be written first.
    buffer.clear();
    for (const auto& hit : hits)
        for (int ch = 0; ch < channels; ++ch)
            for (int i = hit.position; i < length; ++i)
            {
                const double value = hit.peak * std::pow(0.5, (i - hit.position) / halfLife);
                // Ends a tail once it is negligible, which spares walking the rest of a long take:
                // a peak of 0.5 with halfLife 200 gets there after about 4450 samples.
                if (value < 1.0e-7)
                    break;
                // Adding instead of assigning lets a hit ring on under the next one when their
                // tails overlap.
                buffer.setSample(ch, i, buffer.getSample(ch, i) + static_cast<float>(value));
            }
    return buffer;
}

void writeLyingWavHeader(const std::filesystem::path& path, int bitsPerSample, std::uint32_t dataBytes, int channels)
{
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    // 36 is "WAVE" (4), the whole format chunk (24) and the data chunk's name and size (8). It
    // leaves dataBytes out, whatever the header claims further down.
    out.writeInt(36);
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort(static_cast<short>(channels));
    out.writeInt(44100);
    out.writeInt(44100 * channels * bitsPerSample / 8);
    out.writeShort(static_cast<short>(channels * bitsPerSample / 8));
    out.writeShort(static_cast<short>(bitsPerSample));
    out.write("data", 4);
    out.writeInt(static_cast<int>(dataBytes));
    // Two zero bytes follow the 44-byte header, so the file is 46 bytes long however much data it
    // claims. Tests quote that 46 in the messages they expect.
    out.writeShort(0);
    std::filesystem::create_directories(path.parent_path());
    juce::File(juce::String(path.string())).replaceWithData(out.getData(), out.getDataSize());
}

// 44100 is 0xAC44, so two bytes give AC 44 and four give 00 00 AC 44. Bits above the requested
// bytes are dropped, and bytes must be at most 4 for the shift to stay inside the 32-bit value.
std::string bigEndian(std::uint32_t value, int bytes)
{
    std::string text;
    for (int i = bytes - 1; i >= 0; --i)
        text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

std::string littleEndian32(std::uint32_t value)
{
    // The braces build the string from a list of chars, so zero bytes are kept: 16 becomes 10 00
    // 00 00, four chars long.
    return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
            static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)};
}

std::string wavChunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> claimed)
{
    // The claim changes only the size field; the padding follows the real body. A 3-byte body
    // claimed as 100 is written as 100, the 3 bytes and one zero. A claim of 0 is written as 0, as
    // it counts as given.
    return id + littleEndian32(claimed.value_or(static_cast<std::uint32_t>(body.size()))) + body +
           (body.size() % 2 == 1 ? std::string(1, '\0') : "");
}

std::string entry(const std::string& id, const std::string& body, std::optional<std::uint32_t> claimed)
{
    return id + littleEndian32(claimed.value_or(static_cast<std::uint32_t>(body.size()))) + body;
}

std::string labels(const std::string& entries)
{
    // The size covers "adtl" as well: 13 bytes of entries give a size of 17, and the odd total
    // brings one pad byte after the list.
    return wavChunk("LIST", "adtl" + entries);
}

std::string riffWav(const std::string& chunks, const std::string& after)
{
    // The size counts "WAVE" and the chunks but not the 8 bytes before it, nor what comes after
    // the RIFF end.
    return "RIFF" + littleEndian32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks + after;
}

std::string oggInsideWav(const std::string& ogg, int channels)
{
    // Each littleEndian32 here can carry two 16-bit fields, the low half landing first. For two
    // channels, 0x6750 | 2 << 16 becomes 50 67 02 00: the format tag, then the channel count. The
    // last value packs the frame size and 16 bits the same way.
    const auto format = littleEndian32(0x6750 | static_cast<std::uint32_t>(channels) << 16) + littleEndian32(44100) +
                        littleEndian32(44100 * 2u * static_cast<std::uint32_t>(channels)) +
                        littleEndian32(2u * static_cast<std::uint32_t>(channels) | 16u << 16);
    return riffWav(wavChunk("fmt ", format) + wavChunk("data", ogg));
}

void insertWavChunks(const std::filesystem::path& path, const std::string& chunks)
{
    std::string bytes = readFile(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0)
        throw std::runtime_error(path.string() + " is no RIFF file");
    // The first 12 bytes are "RIFF", the size and "WAVE", so offset 12 is where the first chunk
    // begins. The new chunks go in as they are and must bring their own padding.
    bytes.insert(12, chunks);
    // Done after the insertion so that the new length is counted, less the 8 bytes of name and
    // size. Bytes that lay past the RIFF end are counted in too.
    bytes.replace(4, 4, littleEndian32(static_cast<std::uint32_t>(bytes.size() - 8)));
    writeFile(path, bytes);
}

namespace
{
// An Ogg page's checksum: the polynomial 0x04c11db7, unreflected, over the page with its
// checksum field zeroed.
std::uint32_t oggPageChecksum(std::string_view page)
{
    std::uint32_t crc = 0;
    for (const char byte : page)
    {
        // Each byte enters at the top and is shifted out bit by bit. A lone byte 0x01 reaches the
        // top bit after seven shifts, and the eighth leaves exactly 0x04c11db7. The register
        // starts at 0 and is not inverted at the end, as Ogg requires.
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}
} // namespace

std::string withLastOggGranule(std::string ogg, std::uint64_t granule)
{
    const auto last = ogg.rfind("OggS");
    if (last == std::string::npos)
        throw std::invalid_argument("no Ogg page");
    // The position is the 8-byte field at offset 6 of the page, low byte first.
    for (int i = 0; i < 8; ++i)
        ogg[last + 6 + i] = static_cast<char>((granule >> (8 * i)) & 0xff);
    // The checksum at offset 22 is computed over a page that holds zeros there, so the old one
    // must go before the sum is taken. The page is taken to run to the end of the string.
    ogg.replace(last + 22, 4, std::string(4, '\0'));
    const auto checksum = oggPageChecksum(std::string_view(ogg).substr(last));
    for (int i = 0; i < 4; ++i)
        ogg[last + 22 + i] = static_cast<char>((checksum >> (8 * i)) & 0xff);
    return ogg;
}

namespace
{
// Calls change(start, end) for each page of the stream, in order.
void forEachOggPage(const std::string& ogg, const std::function<void(std::size_t, std::size_t)>& change)
{
    // A page header is 27 bytes and a table of segment lengths, whose sum is the body. Two
    // segments of 255 and 10 make a page of 27 + 2 + 265 = 294 bytes. Fewer than 27 bytes left
    // over at the end are passed by without an error.
    for (std::size_t page = 0; page + 27 <= ogg.size();)
    {
        const std::size_t segments = static_cast<unsigned char>(ogg[page + 26]);
        std::size_t end = page + 27 + segments;
        // The second condition keeps the walk inside a table that is cut short; end is then
        // already past the stream, so the check below throws.
        for (std::size_t i = 0; i < segments && page + 27 + i < ogg.size(); ++i)
            end += static_cast<unsigned char>(ogg[page + 27 + i]);
        if (ogg.compare(page, 4, "OggS") != 0 || end > ogg.size())
            throw std::invalid_argument("no whole Ogg page");
        // Callers change the very string being walked. That works because end is known before the
        // call and they replace bytes without changing the length.
        change(page, end);
        page = end;
    }
}
} // namespace

std::string withOggSerial(std::string ogg, std::uint32_t serial)
{
    forEachOggPage(ogg,
                   [&](std::size_t page, std::size_t end)
                   {
                       ogg.replace(page + 14, 4, littleEndian32(serial));
                       ogg.replace(page + 22, 4, std::string(4, '\0'));
                       ogg.replace(page + 22, 4,
                                   littleEndian32(oggPageChecksum(std::string_view(ogg).substr(page, end - page))));
                   });
    return ogg;
}

std::string withEverySecondOggPageDamaged(std::string ogg)
{
    int audioPages = 0;
    forEachOggPage(ogg,
                   [&](std::size_t page, std::size_t)
                   {
                       // Pages whose position is 0, such as the stream's headers, are skipped, and
                       // the short circuit leaves them uncounted. Of four counted pages, the
                       // second and fourth have a checksum byte inverted, which is sure to differ
                       // from the right one.
                       if (ogg.compare(page + 6, 8, std::string(8, '\0')) != 0 && audioPages++ % 2 == 1)
                           ogg[page + 22] = static_cast<char>(ogg[page + 22] ^ 0xff);
                   });
    return ogg;
}

std::vector<std::string> oggPagesOf(const std::string& ogg)
{
    std::vector<std::string> pages;
    forEachOggPage(ogg, [&](std::size_t page, std::size_t end) { pages.push_back(ogg.substr(page, end - page)); });
    return pages;
}

std::string withOggChecksum(std::string page)
{
    page.replace(22, 4, std::string(4, '\0'));
    page.replace(22, 4, littleEndian32(oggPageChecksum(page)));
    return page;
}

std::string oggPage(std::uint32_t serial, std::uint32_t sequence, std::uint64_t granule, std::uint8_t flags,
                    const std::string& body, bool packetEnds)
{
    // The table holds a 255 for each full 255 bytes, and a value below 255 ends the packet. A body
    // of 600 gives 255, 255, 90; one of 510 that ends gives 255, 255, 0, where the 0 is what marks
    // the end.
    std::string lacing(body.size() / 255, '\xff');
    if (packetEnds)
        lacing += static_cast<char>(body.size() % 255);
    // The table's length is stored in one byte, so a packet that ends here can have at most 65024
    // bytes and one that goes on 65025.
    if (lacing.size() > 255 || (!packetEnds && body.size() % 255 != 0))
        throw std::invalid_argument("a body no Ogg page holds so");
    // The explicit length keeps the zero after "OggS", which is the version byte; without it the
    // string would stop at four chars.
    std::string page("OggS\0", 5);
    page += static_cast<char>(flags);
    for (int i = 0; i < 8; ++i)
        page += static_cast<char>((granule >> (8 * i)) & 0xff);
    page += littleEndian32(serial) + littleEndian32(sequence) + std::string(4, '\0');
    page += static_cast<char>(lacing.size());
    page += lacing + body;
    const auto checksum = oggPageChecksum(page);
    for (int i = 0; i < 4; ++i)
        page[22 + static_cast<std::size_t>(i)] = static_cast<char>((checksum >> (8 * i)) & 0xff);
    return page;
}

juce::URL fileUrl(const std::filesystem::path& path)
{
    return juce::URL(juce::File(juce::String(path.string())));
}

juce::Array<juce::URL> fileUrls(const std::vector<std::filesystem::path>& paths)
{
    juce::Array<juce::URL> urls;
    for (const auto& path : paths)
        urls.add(fileUrl(path));
    return urls;
}

float gainToDb(float gain)
{
    // A gain of 1 is 0 dB and 0.5 is about -6.02 dB; a gain of 0 gives minus infinity.
    return 20.0f * std::log10(gain);
}

std::vector<std::vector<float>> trackAudio(const DrumImporter& sound)
{
    std::vector<std::vector<float>> audio;
    if (sound.tracks->empty())
        return audio;
    const auto& track = *sound.tracks->front();
    for (int ch = 0; ch < track.audio->getNumChannels(); ++ch)
    {
        const float* samples = track.audio->getReadPointer(ch);
        // Copies numSamples and not the whole buffer, which can be longer where a track was padded
        // to match others.
        audio.emplace_back(samples, samples + track.numSamples);
    }
    return audio;
}

Intake intakeOf(const std::function<void(DrumImporter&)>& action)
{
    DrumImporter sound(false);
    Intake intake;
    intake.error = errorOf([&] { action(sound); });
    // An empty error text stands for success. After an error the audio stays empty, so whatever
    // the failed action left in the sound is not reported.
    if (intake.error.empty())
        intake.audio = trackAudio(sound);
    return intake;
}

std::vector<Way> waysIn(const std::filesystem::path& take)
{
    using Mode = DrumImporter::TrackImportMode;
    // The project sits in the take's folder because it names the take by file name alone. It is
    // written once, when the list is made, and has to stay there until the "Load Sound" way has
    // run.
    const auto project = take.parent_path() / (take.stem().string() + ".k-studio");
    writeFile(project, R"({"name": "Take", "transientAttack": 0.01, "transientDuration": 0.05,
        "separationDb": 3.0, "silenceDb": -60.0, "sampleFadeOutMs": 10, "audioFiles": [")" +
                           take.filename().string() + R"("]})");
    return {
        {"Add Track", [take](DrumImporter& sound) { sound.addTrack(fileUrls({take}), Mode::longWav, {}); }},
        {"Add Track of individual files",
         [take](DrumImporter& sound) { sound.addTrack(fileUrls({take}), Mode::individualWavs, {}); }},
        {"Load Sound",
         [project](DrumImporter& sound)
         {
             double progress = 0.0;
             sound.loadProject(project, progress, nullptr, nullptr);
         }},
        {"captured-sound import",
         [take](DrumImporter& sound)
         {
             // The plan's result is not used; the call is made so that the import after it runs on
             // a sound that has already planned the same files.
             sound.planRoundRobinImport(fileUrls({take}));
             sound.addTrack(fileUrls({take}), Mode::individualWavs, {});
         }},
    };
}

std::vector<std::pair<std::string, Intake>> intakesOf(const std::filesystem::path& take)
{
    std::vector<std::pair<std::string, Intake>> intakes;
    for (const auto& [name, way] : waysIn(take))
        intakes.emplace_back(name, intakeOf(way));
    return intakes;
}

void deliverPendingNotifications()
{
    // Posted messages are delivered in order: a marker posted last means all came through.
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    pumpMessagesUntil([&reached] { return reached; });
}

// What the flac tool decodes the take to, reading past damage: each channel's samples as
// a take's floats.
std::vector<std::vector<float>> flacToolDecode(const std::filesystem::path& take, unsigned takeChannels)
{
    const auto raw = std::filesystem::path(take.string() + ".raw");
    juce::ChildProcess flac;
    // It reports the damage and fails; what it decoded is in the raw file.
    if (!flac.start(juce::StringArray{"flac", "-s", "-d", "-F", "--force-raw-format", "--endian=little",
                                      "--sign=signed", "-f", "-o", raw.string(), take.string()},
                    0))
        throw std::runtime_error("flac could not be started");
    // Waits without a time limit, and the exit code is not looked at, since a damaged take makes
    // the tool fail after writing what it could.
    flac.waitForProcessToFinish(-1);
    const auto bytes = readFile(raw);
    std::filesystem::remove(raw);
    std::vector<std::vector<float>> audio(takeChannels);
    // A frame is 2 bytes per channel, and an incomplete last one is dropped: 10 bytes of stereo
    // give 2 frames.
    const auto frames = bytes.size() / (2 * takeChannels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned ch = 0; ch < takeChannels; ++ch)
        {
            std::int16_t sample = 0;
            std::memcpy(&sample, bytes.data() + 2 * (i * takeChannels + ch), 2);
            // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
            audio[ch].push_back(static_cast<float>(sample) / 32768.0f);
        }
    return audio;
}

// The frames at which two takes differ, as "first-last" stretches.
std::string differences(const std::vector<std::vector<float>>& loaded, const std::vector<std::vector<float>>& expected,
                        float tolerance)
{
    std::string out;
    std::int64_t from = -1;
    // Only the frames both takes have are compared, so a difference in length has to be checked
    // separately. Both need at least one channel, and loaded needs as many as expected.
    const auto length = std::min(loaded.front().size(), expected.front().size());
    // The extra step at i == length never differs, which closes a stretch that runs to the last
    // frame. Frames 3 to 5 differing give "3-5 ", written when i is 6; an empty result means no
    // difference.
    for (std::size_t i = 0; i <= length; ++i)
    {
        bool differs = false;
        for (std::size_t ch = 0; i < length && ch < expected.size(); ++ch)
            differs = differs || std::abs(loaded[ch][i] - expected[ch][i]) > tolerance;
        if (differs && from < 0)
            from = static_cast<std::int64_t>(i);
        if (!differs && from >= 0)
        {
            out += fmt::format("{}-{} ", from, i - 1);
            from = -1;
        }
    }
    return out;
}
} // namespace kovani::test
