#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kovani::platform
{
// What identifies the running executable image for crash-report matching. Each
// member is present only when its source is available.
struct ExecutableIdentity
{
    std::optional<std::string> uuid;         // build id as 8-4-4-4-12 uppercase hex digits
    std::optional<std::string> architecture; // "x86_64", "arm64" or "unknown"
    std::optional<std::string> bundleIdentifier;
};

// Formats 16 bytes as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string formatBuildUuid(std::span<const std::uint8_t, 16> bytes);

// Walks a Mach-O image header and its load commands as they lie in memory. Safe on
// hostile input: the walk never reads past `image`, stops after the header's command
// count and never goes beyond its size of commands. Gives "uuid" from an LC_UUID
// command of at least 24 bytes and "architecture" from the CPU type; neither when the
// magic number is not MH_MAGIC or MH_MAGIC_64.
ExecutableIdentity readMachOIdentity(std::span<const std::uint8_t> image);

// Reads the identity from the start of an ELF file: the architecture from the
// machine field and the GNU build id note from the note segments that lie inside
// `file`. The build id gives "uuid" from its first 16 bytes (zero-padded when
// shorter), the way crash tools on Linux turn a build id into a module id.
ExecutableIdentity readElfIdentity(std::span<const std::uint8_t> file);

// The bundle identifier as stored: unavailable when its UTF-8 form does not fit in
// 1023 bytes (the buffer the platform query fills holds 1024 with the terminator).
std::optional<std::string> acceptBundleIdentifier(std::optional<std::string> utf8);

// The identity of this process's main executable image. On Linux: the ELF build id
// and machine of /proc/self/exe, no bundle identifier.
ExecutableIdentity currentExecutableIdentity();
} // namespace kovani::platform
