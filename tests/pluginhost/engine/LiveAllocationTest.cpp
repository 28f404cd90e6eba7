// Counts heap allocations made on the calling thread while the live device
// callback runs. The C allocator is wrapped so both operator new and JUCE's
// HeapBlock (which uses malloc) are seen.
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
}

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

void noteAllocation()
{
    if (counting)
        ++allocations;
}

// Counts what the given calls allocate on this thread.
template <typename Work> long countAllocations(Work&& work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}
} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc(pointer, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }
}

namespace
{
void playAndCount(kovani::test::SessionFixture& fixture, long& counted)
{
    auto* live = fixture.session.getRealtimeProcessor();
    ASSERT_NE(live, nullptr);
    // Warm up: the first blocks may size what the device and plug-in keep.
    for (int i = 0; i < 8; ++i)
    {
        live->addMidiMessage(juce::MidiMessage::noteOn(10, 38 + i, (juce::uint8)100));
        fixture.device->pumpBlock(256);
    }
    counted = 0;
    for (int i = 0; i < 64; ++i)
    {
        live->addMidiMessage(juce::MidiMessage::noteOn(10, 36 + (i % 12), (juce::uint8)(20 + i)));
        live->addMidiMessage(juce::MidiMessage::controllerEvent(10, 4, i * 2));
        const auto block = i % 3 == 0 ? 100 : 256; // shorter blocks too
        counted += countAllocations([&] { fixture.device->pumpBlock(block); });
        live->takeOutputLevels();
        live->takeEditorNote();
    }
}
} // namespace

TEST(LiveAllocation, CounterSeesAllocations)
{
    std::vector<int> vector;
    juce::AudioBuffer<float> buffer;
    EXPECT_GE(countAllocations(
                  [&]
                  {
                      vector.resize(100);     // operator new
                      buffer.setSize(2, 100); // HeapBlock, malloc
                  }),
              2);
}

TEST(LiveAllocation, InProcessInstrumentCallbackAllocatesNothing)
{
    kovani::test::SessionFixture fixture;
    fixture.hostInProcess();
    long counted = -1;
    playAndCount(fixture, counted);
    EXPECT_EQ(counted, 0);
    EXPECT_GT(fixture.device->takePlayedAudio().getMagnitude(0, 0, 64 * 200), 0.0f);
}

TEST(LiveAllocation, Vst3InstrumentCallbackAllocatesNothing)
{
    kovani::test::SessionFixture fixture;
    ASSERT_EQ(fixture.hostVst3(), "");
    long counted = -1;
    playAndCount(fixture, counted);
    EXPECT_EQ(counted, 0);
}
