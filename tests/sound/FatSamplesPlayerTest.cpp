/*
 * Plays hand-made layers through a FatSamplesPlayer and compares the rendered samples, request id
 * and level with values worked out by hand. A test hands over a set with fatSamplesUpdated, asks
 * for a sample with play, and then pulls blocks, because the audio appears only as blocks are
 * rendered. Most tests pull them on their own thread through renderBlock; the last goes through a
 * device manager and a virtual device. The replaced operator new and delete serve the whole
 * program, but count only between the switches that one test sets around the audio callback.
 */
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "platform/audio/VirtualAudioDevice.h"
#include "sound/FatSamplesPlayer.h"

// Counts the allocations made by this thread while counting is switched on.
namespace
{
// Both are per thread, so work on other threads cannot disturb a count.
thread_local bool countAllocations = false;
thread_local int allocationCount = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    // malloc may answer a request for 0 bytes with null, which would look like exhausted memory
    // here, so at least one byte is requested.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

namespace
{
// Frees go into the same counter as allocations, so one new with its delete adds 2. Deleting null
// releases nothing and is not counted.
void countedFree(void* memory) noexcept
{
    if (countAllocations && memory != nullptr)
        ++allocationCount;
    std::free(memory);
}
} // namespace

void operator delete(void* memory) noexcept
{
    countedFree(memory);
}

// The compiler may pick the sized or the unsized form for a delete. Both must end in std::free,
// since the memory came from std::malloc.
void operator delete(void* memory, std::size_t) noexcept
{
    countedFree(memory);
}

namespace
{
// A layer whose channel c holds value(c) in every sample.
std::shared_ptr<const HitLayer> constantBuffer(int channels, int length, std::vector<float> values)
{
    juce::AudioBuffer<float> buffer(channels, length);
    // JUCE leaves a new buffer's samples uninitialised, so each channel is filled whole. values
    // needs at least one entry per channel; further entries are ignored.
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), values[static_cast<std::size_t>(c)], length);
    return std::make_shared<const HitLayer>(std::move(buffer));
}

// A layer as an import makes it: frames [shared.start, shared.end) of a track whose
// sample i on channel c is (i + 1000 c) / 10000, then ownLength frames of its own holding
// the negated values that would follow.
std::shared_ptr<const HitLayer> splitLayer(int channels, juce::Range<int> shared, int ownLength)
{
    const auto value = [](int channel, int frame) { return static_cast<float>(frame + 1000 * channel) / 10000.0f; };
    // The track runs 10 frames past the shared range. A player that reads too far gets positive
    // values there, where the layer's own frames are negative, so the mistake shows.
    auto track = std::make_shared<juce::AudioBuffer<float>>(channels, shared.getEnd() + 10);
    juce::AudioBuffer<float> own(channels, ownLength);
    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < track->getNumSamples(); ++i)
            track->setSample(c, i, value(c, i));
        // The numbering carries on from the shared range: with frames [30, 130), own frame 0 of
        // channel 1 is -(130 + 1000) / 10000 = -0.113.
        for (int i = 0; i < ownLength; ++i)
            own.setSample(c, i, -value(c, shared.getEnd() + i));
    }
    return std::make_shared<const HitLayer>(track, shared.getStart(), shared.getLength(), std::move(own));
}

// A sound with one fat sample per entry, each holding the given layers.
std::shared_ptr<FatSampleList> soundOf(std::vector<std::vector<std::shared_ptr<const HitLayer>>> hits)
{
    auto list = std::make_shared<FatSampleList>();
    for (auto& layers : hits)
    {
        auto sample = std::make_shared<FatSample>();
        sample->layers = std::move(layers);
        list->push_back(sample);
    }
    return list;
}

// Renders one block of the given channel count from the player.
juce::AudioBuffer<float> renderBlock(FatSamplesPlayer& player, int channels, int length)
{
    juce::AudioBuffer<float> block(channels, length);
    // Starts from silence, so channels or frames the player leaves alone read as 0 and not as
    // uninitialised memory.
    block.clear();
    player.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, length));
    return block;
}

TEST(FatSamplesPlayer, MixesLayersIntoTheDeviceChannels)
{
    struct Case
    {
        int sourceChannels;
        int deviceChannels;
        std::vector<float> expected; // per device channel
    };
    const Case cases[] = {
        {1, 2, {0.5f, 0.5f}},            // mono sample on both sides
        {2, 1, {(0.5f + 0.25f) * 0.5f}}, // stereo on a mono device: the average
        {2, 2, {0.5f, 0.25f}},
        {2, 4, {0.5f, 0.25f, 0.0f, 0.0f}}, // only the first two channels
        {1, 1, {0.5f}},
    };
    for (const auto& c : cases)
    {
        FatSamplesPlayer player;
        // The same two values serve each case; a mono layer takes just the 0.5.
        player.fatSamplesUpdated(soundOf({{constantBuffer(c.sourceChannels, 100, {0.5f, 0.25f})}}));
        player.play(0, 0, 1.0f);
        const auto block = renderBlock(player, c.deviceChannels, 64);
        for (int ch = 0; ch < c.deviceChannels; ++ch)
            EXPECT_FLOAT_EQ(block.getSample(ch, 10), c.expected[static_cast<std::size_t>(ch)])
                << c.sourceChannels << " into " << c.deviceChannels << ", channel " << ch;
    }
}

// Blocks that end inside the shared frames and inside the layer's own frames play every
// frame once, in order, on every channel layout.
TEST(FatSamplesPlayer, PlaysALayerSplitBetweenItsTrackAndItsOwnFrames)
{
    for (const auto& [sourceChannels, deviceChannels] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}})
    {
        SCOPED_TRACE(testing::Message() << sourceChannels << " into " << deviceChannels);
        // 100 frames shared with the track and 50 of its own make 150 in all.
        const auto layer = splitLayer(sourceChannels, {30, 130}, 50);
        FatSamplesPlayer player;
        player.fatSamplesUpdated(soundOf({{layer}}));
        player.play(0, 0, 2.0f);
        std::vector<std::vector<float>> played(static_cast<std::size_t>(deviceChannels));
        // Blocks start at frames 0, 48, 96 and 144, so the third crosses the join at frame 100 and
        // the fourth crosses the end at 150.
        for (int round = 0; round < 4; ++round)
        {
            const auto block = renderBlock(player, deviceChannels, 48);
            for (int ch = 0; ch < deviceChannels; ++ch)
                for (int i = 0; i < 48; ++i)
                    played[static_cast<std::size_t>(ch)].push_back(block.getSample(ch, i));
        }
        // Frame i of source channel c: (30 + i + 1000 c) / 10000, negated in the own frames.
        const auto source = [](int c, int i)
        { return (i < 100 ? 1.0f : -1.0f) * static_cast<float>(30 + i + 1000 * c) / 10000.0f; };
        for (int ch = 0; ch < deviceChannels; ++ch)
            for (int i = 0; i < 192; ++i)
            {
                float expected = 0.0f;
                if (i < 150)
                    expected = sourceChannels == 2 && deviceChannels == 1
                                   ? (source(0, i) + source(1, i)) * 0.5f * 2.0f
                                   : source(std::min(ch, sourceChannels - 1), i) * 2.0f;
                // Exact equality holds because the factors 0.5 and 2 are powers of two and add no
                // rounding. Frame 100 of channel 1 in stereo, for example, is -0.113 * 2 = -0.226.
                ASSERT_EQ(played[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)], expected)
                    << "channel " << ch << " frame " << i;
            }
        EXPECT_EQ(player.playingRequestId.load(), 0u);
    }
}

TEST(FatSamplesPlayer, OnlyTheLastOfTwoRequestsBeforeABlockPlays)
{
    FatSamplesPlayer player;
    player.fatSamplesUpdated(soundOf({{constantBuffer(1, 100, {0.1f})}, {constantBuffer(1, 100, {0.2f})}}));
    player.play(0, 0, 1.0f);
    player.play(0, 1, 1.0f);
    // Read before any block is rendered: play itself publishes the id. The 100 frames outlast the
    // block of 32, so the id must still be the same afterwards.
    const auto second = player.playingRequestId.load();
    EXPECT_FLOAT_EQ(renderBlock(player, 1, 32).getSample(0, 0), 0.2f);
    EXPECT_EQ(player.playingRequestId.load(), second);
}

TEST(FatSamplesPlayer, ASampleEndsInsideItsLastBlock)
{
    FatSamplesPlayer player;
    player.fatSamplesUpdated(soundOf({{constantBuffer(1, 40, {0.3f})}}));
    player.play(0, 0, 2.0f);
    // play sets the track index at once, before a block is rendered.
    EXPECT_EQ(player.playingTrackIndex.load(), 0);
    const auto block = renderBlock(player, 2, 64);
    EXPECT_FLOAT_EQ(block.getSample(1, 39), 0.6f);
    // Frame 39 is the last of the 40, so silence begins at frame 40 within the same block.
    EXPECT_FLOAT_EQ(block.getSample(1, 40), 0.0f);
    EXPECT_EQ(player.playingRequestId.load(), 0u);
    // The level is back at 0 after the block in which the sample ends, although that block still
    // held 40 audible frames.
    EXPECT_EQ(player.outputLevel.load(), 0.0f);
}

TEST(FatSamplesPlayer, LevelStaysWithinFullScaleWhilePlaying)
{
    FatSamplesPlayer player;
    player.fatSamplesUpdated(soundOf({{constantBuffer(1, 1000, {0.8f})}}));
    player.play(0, 0, 4.0f);
    renderBlock(player, 2, 64);
    EXPECT_NE(player.playingRequestId.load(), 0u);
    // 0.8 at gain 4 would be 3.2; the published level is capped at 1.
    EXPECT_FLOAT_EQ(player.outputLevel.load(), 1.0f);
}

TEST(FatSamplesPlayer, InvalidIndicesAndEmptySetsPlayNothing)
{
    struct Case
    {
        std::shared_ptr<FatSampleList> sound;
        int track;
        int sample;
    };
    // In turn: a track out of range, a sample out of range, a negative track, a sample whose only
    // layer is null, and no list at all.
    const Case cases[] = {
        {soundOf({{constantBuffer(1, 100, {0.5f})}}), 3, 0},
        {soundOf({{constantBuffer(1, 100, {0.5f})}}), 0, 2},
        {soundOf({{constantBuffer(1, 100, {0.5f})}}), -1, 0},
        {soundOf({{nullptr}}), 0, 0},
        {nullptr, 0, 0},
    };
    for (const auto& c : cases)
    {
        FatSamplesPlayer player;
        player.fatSamplesUpdated(c.sound);
        player.play(c.track, c.sample, 1.0f);
        const auto block = renderBlock(player, 2, 32);
        EXPECT_EQ(block.getMagnitude(0, 32), 0.0f);
        // Checked after a block, so it holds whether play turns the request down or the callback
        // drops it.
        EXPECT_EQ(player.playingRequestId.load(), 0u) << "track " << c.track << " sample " << c.sample;
    }
}

TEST(FatSamplesPlayer, ASampleUpdateStopsPlaybackAtTheNextBlock)
{
    FatSamplesPlayer player;
    const auto sound = soundOf({{constantBuffer(1, 1000, {0.5f})}});
    player.fatSamplesUpdated(sound);
    player.play(0, 0, 1.0f);
    renderBlock(player, 1, 32);
    // Handing over the very same list counts as an update too. The id is 0 before another block
    // runs, and the 968 frames left are not heard.
    player.fatSamplesUpdated(sound);
    EXPECT_EQ(player.playingRequestId.load(), 0u);
    EXPECT_EQ(renderBlock(player, 1, 32).getMagnitude(0, 32), 0.0f);
}

TEST(FatSamplesPlayer, TheAudioCallbackNeitherAllocatesNorFrees)
{
    FatSamplesPlayer player;
    player.fatSamplesUpdated(soundOf({{splitLayer(2, {0, 200}, 100)}}));
    // Made before counting starts, because constructing the buffer allocates.
    juce::AudioBuffer<float> block(2, 128);
    juce::AudioSourceChannelInfo info(&block, 0, 128);

    // The counter sees this thread's allocations.
    countAllocations = true;
    // Shows that the replaced operators are in use: without this, a counter that saw nothing would
    // pass the checks for 0 below.
    delete new int(1);
    countAllocations = false;
    ASSERT_EQ(allocationCount, 2);
    allocationCount = 0;

    player.play(0, 0, 1.0f);
    countAllocations = true;
    // 512 frames for a layer of 300: the counted blocks cover the join at frame 200, the end in
    // the third block and an idle fourth.
    for (int i = 0; i < 4; ++i)
        player.getNextAudioBlock(info);
    countAllocations = false;
    EXPECT_EQ(allocationCount, 0);

    // A new set while playing: the old one is parked for the message thread.
    player.fatSamplesUpdated(soundOf({{constantBuffer(1, 300, {0.1f})}}));
    player.play(0, 0, 1.0f);
    countAllocations = true;
    player.getNextAudioBlock(info);
    countAllocations = false;
    // The counter is not reset after the first check, so anything counted there shows up here as
    // well.
    EXPECT_EQ(allocationCount, 0);
}

TEST(FatSamplesPlayer, PlaysThroughTheSharedDeviceManager)
{
    juce::AudioDeviceManager manager;
    // With manual pacing the test drives the device itself, one pumpBlock at a time. An empty
    // string means that opening succeeded.
    ASSERT_TRUE(
        kovani::platform::openVirtualAudioDevice(manager, kovani::platform::VirtualAudioPacing::manual, 48000.0, 64)
            .isEmpty());
    auto* device = kovani::platform::currentVirtualAudioDevice(manager);
    ASSERT_NE(device, nullptr);

    auto player = std::make_shared<FatSamplesPlayer>();
    manager.addAudioCallback(&player->audioSourcePlayer);
    player->fatSamplesUpdated(soundOf({{constantBuffer(1, 100, {0.5f})}}));
    player->play(0, 0, 0.5f);
    // 192 frames are pumped, so the 100-frame sample ends in the second block.
    for (int i = 0; i < 3; ++i)
        device->pumpBlock(64);

    const auto played = device->takePlayedAudio();
    // player is declared after manager and so destroyed first; the manager must let go of its
    // callback before that.
    manager.removeAudioCallback(&player->audioSourcePlayer);
    ASSERT_GE(played.getNumSamples(), 192);
    EXPECT_FLOAT_EQ(played.getSample(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(played.getSample(1, 99), 0.25f);
    EXPECT_FLOAT_EQ(played.getSample(0, 100), 0.0f);
    EXPECT_EQ(player->playingRequestId.load(), 0u);
}
} // namespace
