#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kovani::studio::crash
{
// SHA-256 (FIPS 180-4). Uses the processor's SHA instructions when it has them:
// the executable is hashed before the main window appears, and the portable code
// alone would add a noticeable pause.
class Sha256
{
public:
    using Digest = std::array<std::uint8_t, 32>;

    enum class Engine
    {
        automatic,
        portable
    };

    explicit Sha256(Engine engine = Engine::automatic);

    void update(std::span<const std::uint8_t> bytes);
    Digest finish();

    // True when this machine's processor runs the accelerated code.
    static bool hasHardwareSupport();

private:
    using Compress = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

    std::array<std::uint32_t, 8> state;
    std::array<std::uint8_t, 64> pending{};
    std::size_t pendingSize = 0;
    std::uint64_t totalBytes = 0;
    Compress compress;
};

// The digest of a file's bytes; none when it cannot be opened or read.
std::optional<Sha256::Digest> sha256OfFile(const std::filesystem::path& file,
                                           Sha256::Engine engine = Sha256::Engine::automatic);

std::string toLowerHex(std::span<const std::uint8_t> bytes);
} // namespace kovani::studio::crash
