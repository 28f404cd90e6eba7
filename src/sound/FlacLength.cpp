#include "sound/FlacLength.h"

#include <algorithm>
#include <array>

namespace
{
// A FLAC file may begin with ID3v2 tags, which the decoder skips.
std::int64_t afterId3Tags(juce::InputStream& in)
{
    std::int64_t position = 0;
    std::array<unsigned char, 10> tag{};
    while (in.setPosition(position) && in.read(tag.data(), static_cast<int>(tag.size())) == 10 && tag[0] == 'I' &&
           tag[1] == 'D' && tag[2] == '3')
    {
        const std::int64_t size =
            (tag[6] & 0x7f) << 21 | (tag[7] & 0x7f) << 14 | (tag[8] & 0x7f) << 7 | (tag[9] & 0x7f);
        position += 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
    }
    return position;
}

// Bytes of a file read through another stream, with the total of frames cleared.
class FlacLengthHidingStream : public juce::InputStream
{
public:
    FlacLengthHidingStream(std::unique_ptr<juce::InputStream> source, juce::int64 totalOffset)
        : file(std::move(source)), offset(totalOffset)
    {
    }

    juce::int64 getTotalLength() override { return file->getTotalLength(); }
    bool isExhausted() override { return file->isExhausted(); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool setPosition(juce::int64 position) override { return file->setPosition(position); }

    int read(void* destination, int count) override
    {
        const auto start = file->getPosition();
        const int got = file->read(destination, count);
        auto* bytes = static_cast<unsigned char*>(destination);
        for (auto at = std::max(offset, start); at < std::min(offset + 5, start + got); ++at)
            bytes[at - start] = at == offset ? bytes[at - start] & 0xf0 : 0;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> file;
    const juce::int64 offset;
};
} // namespace

std::optional<FlacClaimedLength> findUnbelievableFlacLength(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return std::nullopt;
    const auto start = afterId3Tags(in);
    // "fLaC", then the first metadata block, which is the stream information: its
    // header, 10 bytes of block and frame sizes, then rate, channels, depth and total.
    std::array<unsigned char, 4 + 4 + 18> head{};
    if (!in.setPosition(start) || in.read(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size()))
        return std::nullopt;
    if (head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C' || (head[4] & 0x7f) != 0)
        return std::nullopt;
    const unsigned char* info = head.data() + 8;
    const unsigned channels = ((info[12] >> 1) & 7) + 1;
    std::uint64_t frames = info[13] & 0x0f;
    for (int i = 14; i < 18; ++i)
        frames = frames << 8 | info[i];
    const long double samples = static_cast<long double>(frames) * channels;
    if (samples <= 16.0L * static_cast<long double>(std::max<juce::int64>(1, file.getSize())))
        return std::nullopt;
    return FlacClaimedLength{start + 8 + 13, frames};
}

std::unique_ptr<juce::InputStream> hideFlacLength(std::unique_ptr<juce::InputStream> file,
                                                  const FlacClaimedLength& claim)
{
    return std::make_unique<FlacLengthHidingStream>(std::move(file), claim.offset);
}

void keepDecodedFlacLength(juce::AudioFormatReader& reader, const FlacClaimedLength& claim)
{
    reader.lengthInSamples = std::min<juce::int64>(reader.lengthInSamples, static_cast<juce::int64>(claim.frames));
}
