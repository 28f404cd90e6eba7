/*
 * Extracts a build id and an architecture name from the bytes of a Mach-O or ELF image. Both
 * parsers read integers through ByteReader, test each range before reading it, and return whatever
 * they have found when the data ends or makes no sense. Mach-O load commands carry the id
 * directly, while for ELF the program headers lead to note segments that findBuildIdInNotes()
 * searches. Both ids end in formatBuildUuid(). currentExecutableIdentity() feeds the ELF parser
 * with the start of the running file.
 */
#include "platform/process/ExecutableIdentity.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace kovani::platform
{
namespace
{
constexpr std::uint32_t machMagic32 = 0xfeedface;
constexpr std::uint32_t machMagic64 = 0xfeedfacf;
constexpr std::uint32_t cpuTypeX86_64 = 0x01000007;
constexpr std::uint32_t cpuTypeArm64 = 0x0100000c;
constexpr std::uint32_t loadCommandUuid = 0x1b;

constexpr std::uint16_t elfMachineX86_64 = 62;
constexpr std::uint16_t elfMachineAarch64 = 183;
constexpr std::uint32_t elfSegmentNote = 4;
constexpr std::uint32_t gnuBuildIdNote = 3;

// Reads integers of either byte order; every read is checked against the span.
struct ByteReader
{
    std::span<const std::uint8_t> bytes;
    bool bigEndian = false;

    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        // Subtracting from the size instead of adding offset and length keeps huge values from
        // wrapping round to a range that seems to fit.
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }

    // Does no range check itself, so callers establish the range with has() or an equivalent bound
    // first. The most significant byte is taken first: the little-endian bytes 3e 00 give 0x003e,
    // which is 62.
    std::uint64_t read(std::uint64_t offset, unsigned width) const
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
        {
            const unsigned index = bigEndian ? i : width - 1 - i;
            value = (value << 8) | bytes[static_cast<std::size_t>(offset + index)];
        }
        return value;
    }
};

std::string architectureName(bool isX86_64, bool isArm64)
{
    if (isX86_64)
        return "x86_64";
    if (isArm64)
        return "arm64";
    return "unknown";
}

// Walks the notes of one segment and returns the first GNU build id. The caller must have checked
// that offset and size lie inside the reader's bytes, and alignment must not be zero because align
// divides by it. With alignment 4, a 4-byte name at 12 ends at 16, so a 20-byte descriptor fills
// 16 to 36 and the next note starts at 36.
std::optional<std::string> findBuildIdInNotes(const ByteReader& reader, std::uint64_t offset, std::uint64_t size,
                                              std::uint64_t alignment)
{
    const auto align = [alignment](std::uint64_t value) { return (value + alignment - 1) / alignment * alignment; };
    std::uint64_t position = 0;
    while (size - position >= 12)
    {
        const std::uint64_t nameSize = reader.read(offset + position, 4);
        const std::uint64_t descSize = reader.read(offset + position + 4, 4);
        const std::uint64_t type = reader.read(offset + position + 8, 4);
        // Name and descriptor start at the segment's alignment, counted from its start.
        const std::uint64_t nameStart = position + 12;
        if (nameSize > size - nameStart)
            return std::nullopt;
        const std::uint64_t descStart = align(nameStart + nameSize);
        // Rounding up can pass the end: in a 14-byte segment a 1-byte name ends at 13 and aligns
        // to 16. Testing that first keeps the subtraction from wrapping.
        if (descStart > size || descSize > size - descStart)
            return std::nullopt;

        const auto* name = reader.bytes.data() + offset + nameStart;
        // The name size of 4 counts the terminating zero, which the comparison with the literal
        // covers too.
        if (type == gnuBuildIdNote && nameSize == 4 && std::equal(name, name + 4, "GNU") && descSize > 0)
        {
            std::array<std::uint8_t, 16> id{};
            const auto* desc = reader.bytes.data() + offset + descStart;
            // A 20-byte build id loses its last 4 bytes here; an 8-byte one leaves the second half
            // of the array zero.
            std::copy_n(desc, std::min<std::uint64_t>(descSize, id.size()), id.begin());
            return formatBuildUuid(id);
        }
        const std::uint64_t next = align(descStart + descSize);
        // Keeps position below size, on which the unsigned subtraction in the loop condition
        // depends.
        if (next >= size)
            return std::nullopt;
        position = next;
    }
    return std::nullopt;
}
} // namespace

std::string formatBuildUuid(std::span<const std::uint8_t, 16> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        // A dash before bytes 4, 6, 8 and 10 yields groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

ExecutableIdentity readMachOIdentity(std::span<const std::uint8_t> image)
{
    ExecutableIdentity identity;
    const ByteReader reader{image, false};
    if (!reader.has(0, 4))
        return identity;

    // Read as little-endian, so an image in the other byte order shows a swapped magic number and
    // yields an empty identity.
    const auto magic = static_cast<std::uint32_t>(reader.read(0, 4));
    if (magic != machMagic32 && magic != machMagic64)
        return identity;
    const std::uint64_t headerSize = magic == machMagic64 ? 32 : 28;
    if (!reader.has(0, headerSize))
        return identity;

    const auto cpuType = static_cast<std::uint32_t>(reader.read(4, 4));
    const std::uint64_t commandCount = reader.read(16, 4);
    const std::uint64_t commandsSize = reader.read(20, 4);

    std::uint64_t offset = headerSize;
    // Capped by the bytes really present, so a header that claims more commands than the image
    // holds cannot lead the walk outside it.
    std::uint64_t remaining = std::min<std::uint64_t>(commandsSize, image.size() - headerSize);
    for (std::uint64_t i = 0; i < commandCount && remaining >= 8; ++i)
    {
        const std::uint64_t command = reader.read(offset, 4);
        const std::uint64_t commandSize = reader.read(offset + 4, 4);
        // A size of 0 would keep the walk on the same command, and one above remaining would make
        // the subtraction below wrap.
        if (commandSize < 8 || commandSize > remaining)
            break;
        // The 16 id bytes follow the 8 bytes of command and size, hence at least 24.
        if (command == loadCommandUuid && commandSize >= 24)
        {
            identity.uuid = formatBuildUuid(std::span<const std::uint8_t, 16>(image.data() + offset + 8, 16));
            break;
        }
        offset += commandSize;
        remaining -= commandSize;
    }
    // Set even when the walk stopped early or found no id, since the CPU type comes from the
    // header alone.
    identity.architecture = architectureName(cpuType == cpuTypeX86_64, cpuType == cpuTypeArm64);
    return identity;
}

ExecutableIdentity readElfIdentity(std::span<const std::uint8_t> file)
{
    ExecutableIdentity identity;
    ByteReader reader{file, false};
    if (!reader.has(0, 16) || file[0] != 0x7f || file[1] != 'E' || file[2] != 'L' || file[3] != 'F')
        return identity;
    const bool is64 = file[4] == 2;
    if ((file[4] != 1 && !is64) || (file[5] != 1 && file[5] != 2))
        return identity;
    // Must be set before the first multi-byte read; the checks above look at single bytes only.
    reader.bigEndian = file[5] == 2;
    const std::uint64_t headerSize = is64 ? 64 : 52;
    if (!reader.has(0, headerSize))
        return identity;

    const auto machine = static_cast<std::uint16_t>(reader.read(18, 2));
    identity.architecture = architectureName(machine == elfMachineX86_64, machine == elfMachineAarch64);

    const std::uint64_t tableOffset = is64 ? reader.read(32, 8) : reader.read(28, 4);
    const std::uint64_t entrySize = reader.read(is64 ? 54 : 42, 2);
    const std::uint64_t entryCount = reader.read(is64 ? 56 : 44, 2);
    const std::uint64_t minimumEntrySize = is64 ? 56 : 32;
    if (entrySize < minimumEntrySize)
        return identity;

    for (std::uint64_t i = 0; i < entryCount; ++i)
    {
        const std::uint64_t entry = tableOffset + i * entrySize;
        // Entry size and count are 16-bit values, so their product stays below 2^32. With the
        // table offset held to the file size as well, a wrapped sum cannot pass for a valid entry.
        if (tableOffset > file.size() || !reader.has(entry, minimumEntrySize))
            break;
        if (reader.read(entry, 4) != elfSegmentNote)
            continue;
        const std::uint64_t offset = is64 ? reader.read(entry + 8, 8) : reader.read(entry + 4, 4);
        const std::uint64_t size = is64 ? reader.read(entry + 32, 8) : reader.read(entry + 16, 4);
        const std::uint64_t alignment = is64 ? reader.read(entry + 48, 8) : reader.read(entry + 28, 4);
        // Skips only this segment, as a later note segment may still lie inside the bytes given.
        if (!reader.has(offset, size))
            continue;
        // Anything but 8 is treated as 4, including 0, which would otherwise be a division by zero
        // in the note walk.
        if (auto uuid = findBuildIdInNotes(reader, offset, size, alignment == 8 ? 8 : 4))
        {
            identity.uuid = std::move(uuid);
            break;
        }
    }
    return identity;
}

std::optional<std::string> acceptBundleIdentifier(std::optional<std::string> utf8)
{
    // A text of 1023 bytes passes and one of 1024 does not; an empty text counts as present.
    if (!utf8 || utf8->size() > 1023)
        return std::nullopt;
    return utf8;
}

ExecutableIdentity currentExecutableIdentity()
{
    // The ELF header, the program headers and the build id note sit at the start of
    // the file; 64 KiB holds them for any executable a linker writes.
    std::vector<std::uint8_t> start(64 * 1024);
    std::ifstream stream("/proc/self/exe", std::ios::binary);
    stream.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    // A file shorter than the buffer sets the stream's fail state but still reports its count. If
    // the file could not be opened the count is 0, and the parser returns an empty identity.
    start.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    return readElfIdentity(start);
}
} // namespace kovani::platform
