/*
 * Builds small Mach-O and ELF images byte by byte and checks which UUID and architecture the
 * readers find in them. The put helpers append little-endian numbers, machO() and elf64() assemble
 * whole images from commands or notes, and optional arguments let a header lie about its counts,
 * offsets and sizes. Tables of well-formed images come first, then tables of damaged ones that
 * must not lead a reader past the end of its bytes. The remaining tests cover the running
 * executable, the length limit of bundle identifiers and the crash report folders.
 */
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/ExecutableIdentity.h"
#include "platform/process/NativeReportFolders.h"

using kovani::platform::readElfIdentity;
using kovani::platform::readMachOIdentity;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Lowest byte first whatever the host's byte order: 0xfeedfacf is stored as cf fa ed fe.
void put32(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put16(Bytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put64(Bytes& bytes, std::uint64_t value)
{
    // The low half goes first, so the eight bytes together are little-endian as well.
    put32(bytes, static_cast<std::uint32_t>(value));
    put32(bytes, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::uint32_t magic64 = 0xfeedfacf;
constexpr std::uint32_t magic32 = 0xfeedface;
constexpr std::uint32_t x86_64 = 0x01000007;
constexpr std::uint32_t arm64 = 0x0100000c;
constexpr std::uint32_t lcUuid = 0x1b;
constexpr std::uint32_t lcSegment64 = 0x19;

// declaredSize is written as it stands and never compared with the payload, which lets a case
// claim any length. A truthful value is the payload plus 8 bytes for type and size.
struct Command
{
    std::uint32_t type;
    std::uint32_t declaredSize; // what the command says about itself
    Bytes payload;              // bytes after type and size
};

// The bytes a0 to af, which expectedUuid spells out in upper-case hex with dashes. Change both
// together.
Bytes uuidPayload()
{
    Bytes payload;
    for (std::uint8_t i = 0; i < 16; ++i)
        payload.push_back(static_cast<std::uint8_t>(0xa0 + i));
    return payload;
}

// A Mach-O header followed by commands; count and size of commands default to the truth.
Bytes machO(std::uint32_t magic, std::uint32_t cpu, const std::vector<Command>& commands,
            std::optional<std::uint32_t> count = {}, std::optional<std::uint32_t> commandsSize = {})
{
    // The commands are laid out first because the header in front of them has to state their total
    // size.
    Bytes body;
    for (const auto& command : commands)
    {
        put32(body, command.type);
        put32(body, command.declaredSize);
        body.insert(body.end(), command.payload.begin(), command.payload.end());
    }
    Bytes bytes;
    put32(bytes, magic);
    put32(bytes, cpu);
    put32(bytes, 3);
    put32(bytes, 2);
    put32(bytes, count.value_or(static_cast<std::uint32_t>(commands.size())));
    put32(bytes, commandsSize.value_or(static_cast<std::uint32_t>(body.size())));
    put32(bytes, 0);
    // The 64-bit header ends with one more reserved word, making it 32 bytes instead of 28. A
    // reader that used one length for both would start the command walk 4 bytes off.
    if (magic == magic64)
        put32(bytes, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

const std::string expectedUuid = "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF";
// 24 is 8 bytes of type and size plus the 16 of the UUID.
const Command uuidCommand{lcUuid, 24, uuidPayload()};
// A filler command whose size is truthful (8 + 8 = 16), so a walk can step over it to the next
// command.
const Command segmentCommand{lcSegment64, 16, Bytes(8, 0)};
} // namespace

TEST(MachOIdentity, ReadsUuidAndArchitectureFromWellFormedImages)
{
    struct Case
    {
        const char* name;
        Bytes image;
        std::optional<std::string> uuid;
        std::optional<std::string> architecture;
    };
    // UUID and architecture are expected separately: an image without a usable UUID still reports
    // its CPU, and an unlisted CPU gives "unknown". Both stay empty when the magic is wrong or the
    // header is incomplete, as in the 8-byte case that does hold a full magic and CPU type.
    const std::vector<Case> cases = {
        {"64-bit x86_64 after another command", machO(magic64, x86_64, {segmentCommand, uuidCommand}), expectedUuid,
         "x86_64"},
        {"32-bit header of 28 bytes", machO(magic32, x86_64, {uuidCommand}), expectedUuid, "x86_64"},
        {"arm64", machO(magic64, arm64, {uuidCommand}), expectedUuid, "arm64"},
        {"other CPU type", machO(magic64, 7, {uuidCommand}), expectedUuid, "unknown"},
        {"no LC_UUID", machO(magic64, arm64, {segmentCommand}), std::nullopt, "arm64"},
        {"LC_UUID of 23 bytes is no UUID", machO(magic64, x86_64, {{lcUuid, 23, Bytes(15, 1)}}), std::nullopt,
         "x86_64"},
        {"wrong magic", machO(0xcafebabe, x86_64, {uuidCommand}), std::nullopt, std::nullopt},
        {"byte-swapped magic", machO(0xcffaedfe, x86_64, {uuidCommand}), std::nullopt, std::nullopt},
        {"no header at all", Bytes{}, std::nullopt, std::nullopt},
        {"header cut short", Bytes{0xcf, 0xfa, 0xed, 0xfe, 7, 0, 0, 1}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto identity = readMachOIdentity(c.image);
        EXPECT_EQ(identity.uuid, c.uuid) << c.name;
        EXPECT_EQ(identity.architecture, c.architecture) << c.name;
        // The image bytes yield no bundle identifier, so that field must stay empty here.
        EXPECT_FALSE(identity.bundleIdentifier) << c.name;
    }
}

// The header is intact in each case, so the architecture must still be read while the UUID must
// not be found.
TEST(MachOIdentity, HostileSizesAndCountsEndTheWalkInsideTheBytes)
{
    struct Case
    {
        const char* name;
        Bytes image;
    };
    // Most images do contain a valid UUID command, placed where the walk must not get to it. With
    // 16 + 23 the declared area holds the 16-byte segment command but is one byte too short for
    // the 24-byte UUID command. A count of 1 likewise ends the walk after the segment.
    const std::vector<Case> cases = {
        {"command size below 8 stops before the UUID",
         machO(magic64, x86_64, {{lcSegment64, 4, Bytes(8, 0)}, uuidCommand})},
        {"command size 0 would loop forever", machO(magic64, x86_64, {{lcSegment64, 0, {}}, uuidCommand})},
        {"command larger than what remains", machO(magic64, x86_64, {{lcSegment64, 0x7fffffff, {}}, uuidCommand})},
        {"count of commands stops the walk", machO(magic64, x86_64, {segmentCommand, uuidCommand}, 1)},
        {"size of commands stops the walk", machO(magic64, x86_64, {segmentCommand, uuidCommand}, {}, 16 + 23)},
        {"UUID command cut by the end of the bytes",
         []
         {
             // The declared command size is no limit here, so the real length of the image has to
             // be. Dropping the last byte leaves 23 of the 24 bytes that the command claims.
             auto image = machO(magic64, x86_64, {uuidCommand}, {}, 0xffffffff);
             image.resize(image.size() - 1);
             return image;
         }()},
        {"huge count over a small image", machO(magic64, x86_64, {segmentCommand}, 0xffffffff, 0xffffffff)},
    };
    for (const auto& c : cases)
    {
        const auto identity = readMachOIdentity(c.image);
        EXPECT_FALSE(identity.uuid) << c.name;
        EXPECT_EQ(identity.architecture, "x86_64") << c.name;
    }
}

namespace
{
// A 64-bit little-endian ELF file with one note segment.
Bytes elf64(std::uint16_t machine, const Bytes& notes, std::uint64_t noteAlign = 4, std::uint16_t phnum = 1,
            std::uint64_t phoff = 64, std::uint64_t noteSizeOverride = 0)
{
    // After the ELF magic come 2 for 64-bit, 1 for little-endian and 1 for the version. The resize
    // fills the identification up to its fixed 16 bytes.
    Bytes bytes = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    bytes.resize(16, 0);
    put16(bytes, 3);       // type: shared object
    put16(bytes, machine); // machine
    put32(bytes, 1);       // version
    put64(bytes, 0);       // entry
    put64(bytes, phoff);   // program headers
    put64(bytes, 0);       // section headers
    put32(bytes, 0);       // flags
    put16(bytes, 64);      // header size
    put16(bytes, 56);      // program header size
    // The count is written as given, but just one program header follows, so a larger value points
    // the reader at bytes that are not headers.
    put16(bytes, phnum);
    put16(bytes, 0);
    put16(bytes, 0);
    put16(bytes, 0);
    // Notes start right behind the 64-byte file header and the single 56-byte program header, at
    // 120. That is a multiple of 8, so notes with either alignment start aligned.
    const std::uint64_t noteOffset = 64 + 56;
    put32(bytes, 4); // PT_NOTE
    put32(bytes, 4);
    put64(bytes, noteOffset);
    put64(bytes, noteOffset);
    put64(bytes, noteOffset);
    // Zero means "use the true size"; another value replaces the size in the file, while the size
    // in memory on the next line stays true.
    put64(bytes, noteSizeOverride != 0 ? noteSizeOverride : notes.size());
    put64(bytes, notes.size());
    put64(bytes, noteAlign);
    bytes.insert(bytes.end(), notes.begin(), notes.end());
    return bytes;
}

// Builds one note: three 32-bit words, the name with its closing zero, then the descriptor. The
// size words leave out the padding, so a reader has to round up itself. "GNU" with 20 bytes and
// alignment 4 takes 12 + 4 + 20 = 36 bytes; with alignment 8 it is padded to 40.
Bytes note(const std::string& name, std::uint32_t type, const Bytes& desc, std::size_t align = 4)
{
    Bytes bytes;
    put32(bytes, static_cast<std::uint32_t>(name.size() + 1));
    put32(bytes, static_cast<std::uint32_t>(desc.size()));
    put32(bytes, type);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    // Padding is counted from the start of the note, which matches the segment's alignment only if
    // the note itself starts aligned.
    while (bytes.size() % align != 0)
        bytes.push_back(0);
    bytes.insert(bytes.end(), desc.begin(), desc.end());
    while (bytes.size() % align != 0)
        bytes.push_back(0);
    return bytes;
}

// Counts up from 0x10, so each byte's place shows in the UUID; with 20 bytes, 20 to 23 must not
// appear in it.
Bytes sequence(std::size_t count)
{
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x10 + i));
    return bytes;
}

// Takes a by value, so the caller's bytes stay as they were. Since note() pads its end, the second
// note starts aligned.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(ElfIdentity, BuildIdNoteGivesTheUuidFromItsFirstSixteenBytes)
{
    // A note to be stepped over: 12 + 4 + 16 = 32 bytes, so the build id note behind it starts at
    // offset 32 of the segment.
    const auto property = note("GNU", 5, Bytes(16, 0), 8);
    struct Case
    {
        const char* name;
        Bytes file;
        std::optional<std::string> uuid;
        std::optional<std::string> architecture;
    };
    // A build id needs both the vendor "GNU" and type 3, and the cases change one of these at a
    // time. Longer ids are cut to 16 bytes and shorter ones filled with zeros: 8 bytes give 10 to
    // 17 followed by eight zero bytes.
    const std::vector<Case> cases = {
        {"20-byte SHA-1 build id", elf64(62, note("GNU", 3, sequence(20))), "10111213-1415-1617-1819-1A1B1C1D1E1F",
         "x86_64"},
        {"8-byte id padded with zeros", elf64(183, note("GNU", 3, sequence(8))), "10111213-1415-1617-0000-000000000000",
         "arm64"},
        {"after an 8-aligned property note", elf64(62, concat(property, note("GNU", 3, sequence(16), 8)), 8),
         "10111213-1415-1617-1819-1A1B1C1D1E1F", "x86_64"},
        {"other note types are passed over",
         elf64(62, concat(note("GNU", 1, sequence(16)), note("GNU", 3, sequence(16)))),
         "10111213-1415-1617-1819-1A1B1C1D1E1F", "x86_64"},
        {"another vendor's note", elf64(62, note("Go", 3, sequence(16))), std::nullopt, "x86_64"},
        {"other machine", elf64(40, note("GNU", 3, sequence(20))), "10111213-1415-1617-1819-1A1B1C1D1E1F", "unknown"},
        {"not ELF", Bytes{'M', 'Z', 0, 0}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto identity = readElfIdentity(c.file);
        EXPECT_EQ(identity.uuid, c.uuid) << c.name;
        EXPECT_EQ(identity.architecture, c.architecture) << c.name;
    }
}

TEST(ElfIdentity, HostileHeadersAndNotesStayInsideTheBytes)
{
    // In 32-bit arithmetic, 0xfffffff0 + 20 wraps to 4 and would seem to fit, so the sizes must be
    // checked without overflow.
    Bytes hugeName;
    put32(hugeName, 0xfffffff0);
    put32(hugeName, 20);
    put32(hugeName, 3);
    // The name is a valid "GNU", so the reader gets as far as the descriptor size. Rounding
    // 0xffffffff up to a multiple of 4 in 32 bits would give 0.
    Bytes hugeDesc;
    put32(hugeDesc, 4);
    put32(hugeDesc, 0xffffffff);
    put32(hugeDesc, 3);
    hugeDesc.insert(hugeDesc.end(), {'G', 'N', 'U', 0});

    struct Case
    {
        const char* name;
        Bytes file;
        bool hasUuid;
    };
    // The offset 0xfffffffffffffff0 plus a 56-byte header wraps to 40 in 64 bits, which would look
    // like a place inside the file. The architecture sits in the file header and must be read in
    // each case.
    const std::vector<Case> cases = {
        {"program headers beyond the file", elf64(62, note("GNU", 3, sequence(20)), 4, 1, 1u << 30), false},
        {"program header offset near the top of the range",
         elf64(62, note("GNU", 3, sequence(20)), 4, 1, 0xfffffffffffffff0ull), false},
        // The first header is real, the rest lie beyond the bytes.
        {"many program headers over a short file", elf64(62, note("GNU", 3, sequence(20)), 4, 0xffff, 64), true},
        {"note segment larger than the file", elf64(62, note("GNU", 3, sequence(20)), 4, 1, 64, 1u << 20), false},
        {"name size near 4 GiB", elf64(62, hugeName), false},
        {"descriptor size near 4 GiB", elf64(62, hugeDesc), false},
        {"note cut short",
         []
         {
             // This leaves 16 of the 20 descriptor bytes, enough to fill a UUID, yet none may be
             // reported because the note is incomplete.
             auto file = elf64(62, note("GNU", 3, sequence(20)));
             file.resize(file.size() - 4);
             return file;
         }(),
         false},
    };
    for (const auto& c : cases)
    {
        const auto identity = readElfIdentity(c.file);
        EXPECT_EQ(identity.architecture, "x86_64") << c.name;
        EXPECT_EQ(identity.uuid.has_value(), c.hasUuid) << c.name;
    }
}

TEST(ElfIdentity, RunningExecutableHasItsBuildIdAndArchitecture)
{
    // Reads the test program itself, so it must be linked with a build id or the ASSERT below
    // fails.
    const auto identity = kovani::platform::currentExecutableIdentity();
    ASSERT_TRUE(identity.uuid);
    EXPECT_TRUE(
        std::regex_match(*identity.uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
#if defined(__x86_64__)
    EXPECT_EQ(identity.architecture, "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(identity.architecture, "arm64");
#endif
    EXPECT_FALSE(identity.bundleIdentifier);
}

// An identifier of 1023 bytes comes back unchanged; one byte more is refused outright rather than
// shortened.
TEST(BundleIdentifier, FitsIn1023Utf8Bytes)
{
    EXPECT_EQ(kovani::platform::acceptBundleIdentifier(std::string(1023, 'a')), std::string(1023, 'a'));
    EXPECT_FALSE(kovani::platform::acceptBundleIdentifier(std::string(1024, 'a')));
    EXPECT_FALSE(kovani::platform::acceptBundleIdentifier(std::nullopt));
}

TEST(NativeReportFolders, MacOSLayoutAndNoneOnLinux)
{
    const auto folders = kovani::platform::macOSCrashReportFolders("/Users/someone");
    // Comparing vectors fixes the order too: the user's folders come before the system-wide ones.
    const std::vector<std::filesystem::path> expected = {
        "/Users/someone/Library/Logs/DiagnosticReports", "/Users/someone/Library/Logs/DiagnosticReports/Retired",
        "/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports/Retired"};
    EXPECT_EQ(folders, expected);
#if defined(__linux__)
    EXPECT_TRUE(kovani::platform::nativeCrashReportFolders("/home/someone").empty());
#endif
}
