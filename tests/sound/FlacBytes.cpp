/*
 * Writes FLAC streams byte by byte: streamInformation gives the start of a stream, and frame or
 * verbatimFrame the frames to append to it. Both frame writers start from headerOf, which ends in
 * its CRC-8, add one subframe per channel and close with a CRC-16 over all of it. Values are not
 * checked against the widths of their fields.
 */
#include "sound/FlacBytes.h"

namespace kovani::test::flac
{
std::uint8_t crc8(const std::string& bytes)
{
    std::uint8_t crc = 0;
    for (const auto byte : bytes)
    {
        // The register starts at 0 and takes bits from the top: the single byte 0x01 gives 0x07.
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const std::string& bytes)
{
    std::uint16_t crc = 0;
    for (const auto byte : bytes)
    {
        crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

std::string bigEndian64(std::uint64_t value, int bytes)
{
    std::string out;
    // Higher bytes are dropped silently; 4095 in 2 bytes is 0F FF.
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string codedNumber(std::uint64_t n)
{
    if (n < 0x80)
        return std::string(1, static_cast<char>(n));
    int length = 2;
    // A code of length bytes carries 5 * length + 1 bits, 11 for two bytes. Seven bytes hold 36
    // bits, so n must stay below 2^36.
    while (n >= std::uint64_t{1} << (5 * length + 1))
        ++length;
    std::string tail;
    // Takes six bits at a time from the low end and leaves the rest in n for the lead byte: 300
    // becomes C4 AC.
    for (int i = 0; i < length - 1; ++i, n >>= 6)
        tail.insert(tail.begin(), static_cast<char>(0x80 | (n & 0x3f)));
    return static_cast<char>(((0xff00 >> length) & 0xff) | n) + tail;
}

std::string streamInformation(const Stream& s)
{
    // From the top: 20 bits of rate, 3 of channels less one, 5 of depth less one and 36 of total.
    const std::uint64_t packed =
        std::uint64_t{s.rate} << 44 | std::uint64_t{s.channels - 1} << 41 | std::uint64_t{15} << 36 | s.total;
    // The explicit length keeps the zero bytes inside the literal. 0x22 is the 34 bytes that
    // follow.
    return std::string("fLaC\x80\0\0\x22", 8) + bigEndian64(s.block, 2) + bigEndian64(s.block, 2) +
           std::string(6, '\0') + bigEndian64(packed, 8) + std::string(16, '\0');
}

namespace
{
// The frame header of 16-bit samples, its CRC-8 last.
std::string headerOf(const Frame& f)
{
    std::string header{'\xff', f.variable ? '\xf9' : '\xf8', static_cast<char>(7 << 4 | f.rateCode),
                       static_cast<char>((f.channels - 1) << 4 | 4 << 1)};
    header += codedNumber(f.number) + bigEndian64(f.block - 1, 2);
    return header + static_cast<char>(crc8(header));
}
} // namespace

std::string frame(const Frame& f, int value)
{
    auto bytes = headerOf(f);
    for (unsigned ch = 0; ch < f.channels; ++ch)
        bytes += '\0' + bigEndian64(static_cast<std::uint16_t>(value + static_cast<int>(ch)), 2);
    return bytes + bigEndian64(crc16(bytes), 2);
}

std::string verbatimFrame(const Frame& f, const std::function<std::int16_t(unsigned ch, unsigned i)>& sampleOf)
{
    auto bytes = headerOf(f);
    for (unsigned ch = 0; ch < f.channels; ++ch)
    {
        bytes += '\x02';
        // Channels are stored one after another, not interleaved, so sampleOf runs through a whole
        // channel before the next.
        for (unsigned i = 0; i < f.block; ++i)
            bytes += bigEndian64(static_cast<std::uint16_t>(sampleOf(ch, i)), 2);
    }
    return bytes + bigEndian64(crc16(bytes), 2);
}
} // namespace kovani::test::flac
