#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "sound/DrumImporter.h"

// Plays one hit of one track of a sound on the audio device. The message thread
// posts requests into a one-slot mailbox; the audio thread only try-locks it, and
// never allocates, frees or waits: its previous sample set is parked in the mailbox
// and released on the message thread.
class FatSamplesPlayer : public juce::AudioSource, public DrumImporter::Listener
{
public:
    // [sample][track]: the audio of each layer of each fat sample.
    using SampleSet = std::vector<std::vector<std::shared_ptr<const HitLayer>>>;

    struct PlayRequest
    {
        std::uint64_t id = 0;
        int trackIndex = -1;
        int sampleIndex = -1;
        float gain = 1.0f;
        bool play = false;
    };

    FatSamplesPlayer();
    ~FatSamplesPlayer() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;

    void fatSamplesUpdated(const std::shared_ptr<FatSampleList>& fatSamples) override;
    void play(int trackIndex, int sampleIndex, float gain);

    juce::AudioSourcePlayer audioSourcePlayer;
    // Called on the message thread after each play request, so the owner can say
    // why nothing is heard (no audio device open).
    std::function<void()> onPlay;

    std::atomic<std::uint64_t> playingRequestId{0};
    std::atomic<int> playingTrackIndex{-1};
    std::atomic<float> outputLevel{0.0f};

private:
    void stopPlaying();

    std::mutex requestMutex;
    std::shared_ptr<const SampleSet> latestSampleSet;
    std::shared_ptr<const SampleSet> pendingSampleSet;
    PlayRequest pendingRequest;
    std::uint64_t requestCounter = 0;
    bool hasPendingRequest = false;

    // Audio thread only.
    std::shared_ptr<const SampleSet> currentSampleSet;
    PlayRequest currentRequest;
    int playPosition = 0;
    float playGain = 1.0f;
    bool playing = false;
};
