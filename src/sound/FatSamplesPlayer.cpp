/*
 * Plays a chosen hit by handing it from the message thread to the audio callback through one
 * pending slot. fatSamplesUpdated and play fill the slot under the mutex, and a newer post
 * replaces one not yet taken. getNextAudioBlock takes it at the start of a block, mixes the hit
 * into the output and moves playPosition on until the layer ends.
 */
#include "sound/FatSamplesPlayer.h"

#include <algorithm>
#include <cmath>

FatSamplesPlayer::FatSamplesPlayer()
{
    audioSourcePlayer.setSource(this);
}

FatSamplesPlayer::~FatSamplesPlayer()
{
    // Detached first, so that no device callback reaches members already being destroyed.
    audioSourcePlayer.setSource(nullptr);
}

void FatSamplesPlayer::prepareToPlay(int, double) {}

void FatSamplesPlayer::releaseResources() {}

void FatSamplesPlayer::fatSamplesUpdated(const std::shared_ptr<FatSampleList>& fatSamples)
{
    auto set = std::make_shared<SampleSet>();
    if (fatSamples != nullptr)
    {
        set->reserve(fatSamples->size());
        for (const auto& sample : *fatSamples)
        {
            // A null sample keeps an empty entry, so indices still match the list; playing it
            // fails the track check and stops.
            if (sample == nullptr)
                set->emplace_back();
            else
                set->push_back(sample->layers);
        }
    }

    // Declared outside the locked scope, so the old set is freed after the mutex is released.
    std::shared_ptr<const SampleSet> released;
    {
        std::lock_guard lock(requestMutex);
        latestSampleSet = set;
        released = std::exchange(pendingSampleSet, set);
        // A request with play off makes the audio thread take the new set and fall silent.
        pendingRequest = {++requestCounter, -1, -1, 1.0f, false};
        hasPendingRequest = true;
        playingTrackIndex = -1;
        outputLevel = 0.0f;
        playingRequestId = 0;
    }
}

void FatSamplesPlayer::play(int trackIndex, int sampleIndex, float gain)
{
    {
        // Declared before the lock, hence destroyed after it: freeing a set must not hold up the
        // audio thread's try-lock.
        std::shared_ptr<const SampleSet> released;
        std::lock_guard lock(requestMutex);
        // The slot may hold the older set the audio thread handed back, so the latest one is
        // posted again with each request.
        released = std::exchange(pendingSampleSet, latestSampleSet);
        pendingRequest = {++requestCounter, trackIndex, sampleIndex, gain, true};
        hasPendingRequest = true;
        playingTrackIndex = trackIndex;
        outputLevel = 0.0f;
        playingRequestId = pendingRequest.id;
    }
    // Called without the mutex, which is not recursive, so the callback may itself call play.
    if (auto callback = onPlay)
        callback();
}

void FatSamplesPlayer::stopPlaying()
{
    playing = false;
    // Clears the id only if it is still the one being played: when request 7 ends just as 8 is
    // posted, the exchange fails and 8 stays.
    auto expected = currentRequest.id;
    if (playingRequestId.compare_exchange_strong(expected, 0))
        outputLevel = 0.0f;
}

void FatSamplesPlayer::getNextAudioBlock(const juce::AudioSourceChannelInfo& block)
{
    {
        // If the lock is taken, the current hit goes on and the request waits for a later block.
        std::unique_lock lock(requestMutex, std::try_to_lock);
        if (lock.owns_lock() && hasPendingRequest)
        {
            // The previous set goes back to the mailbox, to be released by the message thread.
            std::swap(currentSampleSet, pendingSampleSet);
            currentRequest = pendingRequest;
            playGain = pendingRequest.gain;
            playing = pendingRequest.play;
            playPosition = 0;
            hasPendingRequest = false;
        }
    }

    if (!playing)
        return;

    const auto& set = currentSampleSet;
    const int sampleIndex = currentRequest.sampleIndex;
    const int trackIndex = currentRequest.trackIndex;
    if (set == nullptr || sampleIndex < 0 || trackIndex < 0 || static_cast<std::size_t>(sampleIndex) >= set->size() ||
        static_cast<std::size_t>(trackIndex) >= (*set)[static_cast<std::size_t>(sampleIndex)].size())
    {
        stopPlaying();
        return;
    }
    const auto& source = (*set)[static_cast<std::size_t>(sampleIndex)][static_cast<std::size_t>(trackIndex)];
    if (source == nullptr || source->getNumChannels() < 1 || playPosition >= source->getNumSamples())
    {
        stopPlaying();
        return;
    }

    auto* buffer = block.buffer;
    if (buffer == nullptr || buffer->getNumChannels() < 1 || block.numSamples < 1 || block.startSample < 0 ||
        block.startSample >= buffer->getNumSamples())
        return;

    // With 300 frames left and a block of 512, 300 are mixed and the hit then stops.
    const int count = std::min(
        {buffer->getNumSamples() - block.startSample, block.numSamples, source->getNumSamples() - playPosition});
    const int outputs = buffer->getNumChannels();
    const int inputs = source->getNumChannels();
    float peak = 0.0f;

    // The layer's frames lie in up to two buffers (the track's and its own faded end).
    source->visitFrames(playPosition, count,
                        [&](const HitLayer::Span& span, int position)
                        {
                            auto add = [&](int channel, auto&& sampleAt)
                            {
                                auto* out = buffer->getWritePointer(channel, block.startSample + position);
                                for (int i = 0; i < span.length; ++i)
                                {
                                    const float value = sampleAt(i) * playGain;
                                    out[i] += value;
                                    peak = std::max(peak, std::abs(value));
                                }
                            };

                            const float* left = span.audio->getReadPointer(0, span.offset);
                            // Stereo is averaged into a mono output, and a mono hit goes to the
                            // first two outputs; further channels are left untouched.
                            if (inputs >= 2 && outputs == 1)
                            {
                                const float* right = span.audio->getReadPointer(1, span.offset);
                                add(0, [&](int i) { return (left[i] + right[i]) * 0.5f; });
                            }
                            else if (inputs == 1)
                            {
                                add(0, [&](int i) { return left[i]; });
                                if (outputs >= 2)
                                    add(1, [&](int i) { return left[i]; });
                            }
                            else
                            {
                                const float* right = span.audio->getReadPointer(1, span.offset);
                                add(0, [&](int i) { return left[i]; });
                                add(1, [&](int i) { return right[i]; });
                            }
                        });

    playPosition += count;
    outputLevel = std::clamp(peak, 0.0f, 1.0f);
    if (playPosition >= source->getNumSamples())
        stopPlaying();
}
