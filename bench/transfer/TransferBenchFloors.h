#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// What the transfer benchmarks share: the floors they measure against (curl
// sending a kit folder's 1 MiB PUTs, `zip -9 -r` of a folder) and the ratio line.
namespace kovani::bench
{
// Every file below the folder as a sorted relative path with its size.
std::vector<std::pair<std::string, std::uint64_t>> kitFiles(const std::filesystem::path& kitFolder);

// The folder's files cut into 1 MiB chunks once, in the order curl sends them.
struct CurlUpload
{
    std::filesystem::path kitFolder;
    std::filesystem::path chunkFolder;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::uint64_t totalBytes = 0;
};
CurlUpload prepareCurlUpload(const std::filesystem::path& kitFolder, const std::filesystem::path& workFolder);

// Sends the kit to the stand-in as the client does (create, every chunk as a PUT
// by one curl process, complete); returns the seconds taken, -1 when curl failed.
double curlUploadSeconds(const CurlUpload& upload, const std::string& deviceAddress, const std::string& kitName);

// `zip -9 -r -q` of the folder's content into a fresh archive; seconds, -1 on failure.
double zipSeconds(const std::filesystem::path& folder, const std::filesystem::path& archive);

// "label: a MB/s against b MB/s, ratio r (goal ...)", from byte counts and seconds.
void printThroughputRatio(const std::string& label, double bytes, double ourSeconds, double toolSeconds,
                          const std::string& goal);
} // namespace kovani::bench
