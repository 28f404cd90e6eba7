#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/DrumImporter.h"

namespace kovani::test
{
// Writes the buffer as a WAV file through JUCE's own writer.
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
std::string littleEndian32(std::uint32_t value);
// RIFF, its size, WAVE and the chunks; what follows is past the RIFF end.
std::string riffWav(const std::string& chunks, const std::string& after = "");
// Puts the chunks before the first chunk of the WAV file at path.
void insertWavChunks(const std::filesystem::path& path, const std::string& chunks);

juce::URL fileUrl(const std::filesystem::path& path);
juce::Array<juce::URL> fileUrls(const std::vector<std::filesystem::path>& paths);

float gainToDb(float gain);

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
} // namespace kovani::test
