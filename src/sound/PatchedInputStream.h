#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

// A few bytes of a file as a reader is to see them: each read byte at offset + i
// becomes (byte & keep[i]) | value[i].
struct BytePatch
{
    std::int64_t offset = 0;
    std::vector<std::uint8_t> keep;
    std::vector<std::uint8_t> value;
};

// The bytes of another stream with the patches applied, so a framework reader skips or
// ignores what it must not parse without the file being copied or changed. A read costs
// nothing for the patches it does not touch, however many there are; patches must not
// overlap.
class PatchedInputStream : public juce::InputStream
{
public:
    PatchedInputStream(std::unique_ptr<juce::InputStream> source, std::vector<BytePatch> bytePatches);

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override { return source->setPosition(position); }
    int read(void* destination, int count) override;

private:
    static std::int64_t endOf(const BytePatch& patch)
    {
        return patch.offset + static_cast<std::int64_t>(patch.value.size());
    }

    std::unique_ptr<juce::InputStream> source;
    std::vector<BytePatch> patches;
};
