#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Shared by the harnesses: a scratch folder of the process, file writing, and the
// check that stops the run when a property the readers promise does not hold.
namespace kovani::fuzz
{
// A folder of this process, made on first use and removed at exit.
const std::filesystem::path& scratchFolder();

void writeBytes(const std::filesystem::path& file, std::string_view bytes);

// Reports the broken property and aborts, so both libFuzzer and the replay see a crash.
[[noreturn]] void fail(const std::string& property);

inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}
} // namespace kovani::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
