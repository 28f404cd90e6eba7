#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/DrumImporter.h"

namespace kovani::test
{
// Writes the buffer as a file of the format through JUCE's own writer; throws when the
// file cannot be created or the format makes no writer of that rate, depth and channels.
void writeAudio(juce::AudioFormat& format, const std::filesystem::path& path, const juce::AudioBuffer<float>& audio,
                double sampleRate = 44100.0, int bitsPerSample = 24);
// writeAudio in the WAV format.
void writeWav(const std::filesystem::path& path, const juce::AudioBuffer<float>& audio, double sampleRate = 44100.0,
              int bitsPerSample = 24);

// A hit that starts at peak and halves every halfLife samples, on every channel.
juce::AudioBuffer<float> decayingHit(int channels, int length, float peak, double halfLife = 200.0);

struct TakeHit
{
    int position;
    float peak;
};

// A long take of silence with decaying hits at the given positions.
juce::AudioBuffer<float> longTake(int channels, int length, const std::vector<TakeHit>& hits, double halfLife = 200.0);

// A WAV header that claims dataBytes of sample data, without the data.
void writeLyingWavHeader(const std::filesystem::path& path, int bitsPerSample, std::uint32_t dataBytes,
                         int channels = 1);

// The bytes of WAV files no writer makes. A chunk: its name, its size (the body's, or
// the one claimed), the body and a pad byte after a body of odd size.
std::string wavChunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> claimed = {});
// An entry of a label list: its name, its size (the body's, or the one claimed) and the
// body, without padding.
std::string entry(const std::string& id, const std::string& body, std::optional<std::uint32_t> claimed = {});
// A label list ("LIST" of "adtl") of the entries.
std::string labels(const std::string& entries);
std::string littleEndian32(std::uint32_t value);
// The low bytes of value, most significant first, as AIFF writes its fields.
std::string bigEndian(std::uint32_t value, int bytes);
// RIFF, its size, WAVE and the chunks; what follows is past the RIFF end.
std::string riffWav(const std::string& chunks, const std::string& after = "");
// The Ogg stream as the data of a WAV file whose format chunk says Ogg Vorbis (0x6750).
std::string oggInsideWav(const std::string& ogg, int channels);
// Puts the chunks before the first chunk of the WAV file at path.
void insertWavChunks(const std::filesystem::path& path, const std::string& chunks);

// The bytes of an Ogg file whose last page gives this position (the frames the stream
// claims), with the page's checksum made anew.
std::string withLastOggGranule(std::string ogg, std::uint64_t granule);
// The bytes of an Ogg stream with every page given this serial number, their checksums
// made anew: copies of one stream chained with serials of their own are a chain of streams.
std::string withOggSerial(std::string ogg, std::uint32_t serial);
// The bytes of an Ogg stream with every second page of audio (a page giving a position)
// failing its checksum, as a damaged copy of a take reads.
std::string withEverySecondOggPageDamaged(std::string ogg);

// The whole pages of an Ogg stream, in order.
std::vector<std::string> oggPagesOf(const std::string& ogg);
// The page with its checksum made anew.
std::string withOggChecksum(std::string page);

// One Ogg page of a stream, with its checksum: the body is one packet, which ends on the
// page when packetEnds, else goes on past it (then the body is a multiple of 255 bytes).
std::string oggPage(std::uint32_t serial, std::uint32_t sequence, std::uint64_t granule, std::uint8_t flags,
                    const std::string& body, bool packetEnds);

juce::URL fileUrl(const std::filesystem::path& path);
juce::Array<juce::URL> fileUrls(const std::vector<std::filesystem::path>& paths);

float gainToDb(float gain);

// What one way in made of a take: its error, else the audio of its track.
struct Intake
{
    std::string error;
    std::vector<std::vector<float>> audio;
};

// The samples of the sound's first track, channel by channel; none without a track.
std::vector<std::vector<float>> trackAudio(const DrumImporter& sound);

// What the action made of a new sound.
Intake intakeOf(const std::function<void(DrumImporter&)>& action);

using Way = std::pair<std::string, std::function<void(DrumImporter&)>>;

// The ways a take comes in, by name: Add Track as a long take and as individual files,
// Load Sound of a sound project naming it (written beside it) and the captured-sound import.
std::vector<Way> waysIn(const std::filesystem::path& take);

// What each way in makes of the take, by the way's name.
std::vector<std::pair<std::string, Intake>> intakesOf(const std::filesystem::path& take);

// Counts the notifications a sound delivers, in order.
class RecordingListener : public DrumImporter::Listener
{
public:
    void infoUpdated(DrumImporter*) override { events.push_back("info"); }
    void samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& stats,
                             const std::shared_ptr<DrumImporter::TrackList>&, const DrumImporter::DbRanges&,
                             double fade, double) override
    {
        events.push_back("stats");
        lastStats = stats;
        lastFadeSeconds = fade;
    }
    void tracksLoaded(const std::shared_ptr<DrumImporter::TrackList>& tracks, int length) override
    {
        events.push_back("tracks");
        lastTracks = tracks;
        lastLength = length;
    }
    void fatSamplesUpdated(const std::shared_ptr<FatSampleList>& samples) override
    {
        events.push_back("fat");
        lastFatSamples = samples;
    }

    std::vector<std::string> events;
    std::shared_ptr<std::vector<DrumImporter::Stat>> lastStats;
    std::shared_ptr<DrumImporter::TrackList> lastTracks;
    std::shared_ptr<FatSampleList> lastFatSamples;
    double lastFadeSeconds = -1.0;
    int lastLength = -1;
};

// Runs the message loop until the posted notifications have been delivered.
void deliverPendingNotifications();

// What the flac tool decodes the take to, reading past damage (`flac -d -F`): each
// channel's 16-bit samples as a take's floats.
std::vector<std::vector<float>> flacToolDecode(const std::filesystem::path& take, unsigned takeChannels);
// The frames at which two takes differ by more than the tolerance, as "first-last" stretches.
std::string differences(const std::vector<std::vector<float>>& loaded, const std::vector<std::vector<float>>& expected,
                        float tolerance = 0.0f);
} // namespace kovani::test
