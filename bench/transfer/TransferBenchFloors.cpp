/*
 * Times command-line tools doing the same work as the project's own transfer code, so the
 * benchmarks have a speed to compare with. An upload has two stages: prepareCurlUpload lists the
 * kit and cuts it into numbered chunk files once, untimed, and curlUploadSeconds then sends that
 * result as often as wanted, repeating the same numbering to pair each chunk with its URL. The
 * sorted file list ties the two together, since a file's position in it becomes its number in the
 * URLs. zipSeconds stands alone. Both timings return -1 when the tool exits with an error.
 */
#include "TransferBenchFloors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <juce_core/juce_core.h>

#include "studio/transfer/KitNetworkTransfer.h"

namespace fs = std::filesystem;
using kovani::studio::KitNetworkTransfer;

namespace kovani::bench
{
namespace
{
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

std::vector<std::pair<std::string, std::uint64_t>> kitFiles(const fs::path& kitFolder)
{
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(kitFolder))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().lexically_relative(kitFolder).generic_string(), entry.file_size());
    // Directory iteration has no defined order, and the position in this list later names the file
    // in curl's URLs, so it must be the same each time.
    std::sort(files.begin(), files.end());
    return files;
}

CurlUpload prepareCurlUpload(const fs::path& kitFolder, const fs::path& workFolder)
{
    CurlUpload upload;
    upload.kitFolder = kitFolder;
    upload.chunkFolder = workFolder / "chunks";
    upload.files = kitFiles(kitFolder);
    fs::create_directories(upload.chunkFolder);
    int chunk = 0;
    // Chunk numbers run on across files: with 1 MiB chunks, a first file of 2,500,000 bytes
    // becomes chunks 0, 1 and 2, the last of 402,848 bytes, and the next file starts at 3. An
    // empty file gets no chunk but keeps its place in the list.
    for (const auto& [name, size] : upload.files)
    {
        upload.totalBytes += size;
        std::ifstream in(kitFolder / name, std::ios::binary);
        for (std::uint64_t offset = 0; offset < size; offset += KitNetworkTransfer::chunkBytes)
        {
            std::string bytes(std::min<std::uint64_t>(KitNetworkTransfer::chunkBytes, size - offset), '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // The temporary stream closes at the end of the statement, so each chunk is on disk
            // before the next is read.
            std::ofstream(upload.chunkFolder / std::to_string(chunk++), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    return upload;
}

double curlUploadSeconds(const CurlUpload& upload, const std::string& deviceAddress, const std::string& kitName)
{
    KitNetworkTransfer transfer(deviceAddress);
    const auto start = std::chrono::steady_clock::now();
    // The same create and complete requests as the client; curl sends the chunks.
    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty("kitName", juce::String(kitName));
    juce::Array<juce::var> entries;
    for (const auto& [path, size] : upload.files)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("path", juce::String(path));
        // juce::var has no unsigned 64-bit form, hence the cast.
        entry->setProperty("size", static_cast<juce::int64>(size));
        entries.add(juce::var(entry.release()));
    }
    body->setProperty("files", entries);
    auto created = transfer.requestJson("POST", KitNetworkTransfer::transfersPath,
                                        KitNetworkTransfer::jsonBody(juce::var(body.release())), "application/json", {},
                                        10000, false);
    KitNetworkTransfer::checkStatus(created, 201, false);
    const auto id = KitNetworkTransfer::parseJsonBody(created)["id"].toString().toStdString();
    const auto transferUrl = deviceAddress + KitNetworkTransfer::transfersPath + "/" + id;

    // Lies beside the chunk folder and is overwritten by each run; writing it counts towards the
    // measured time.
    const auto config = upload.chunkFolder.parent_path() / "curl.config";
    {
        std::ofstream out(config);
        // The empty Expect header stops curl from announcing a large body and waiting for the
        // server's go-ahead before sending it.
        out << "silent\nshow-error\nfail\nheader = \"Expect:\"\nheader = \"Accept: application/json\"\n"
               "header = \"Content-Type: application/octet-stream\"\n";
        int chunk = 0;
        // Must walk files and offsets exactly as prepareCurlUpload does, or a chunk number would
        // name the bytes of another URL.
        for (std::size_t index = 0; index < upload.files.size(); ++index)
            for (std::uint64_t offset = 0; offset < upload.files[index].second;
                 offset += KitNetworkTransfer::chunkBytes)
            {
                out << "url = \"" << transferUrl << "/files/" << index << "?offset=" << offset << "\"\n";
                out << "upload-file = \"" << (upload.chunkFolder / std::to_string(chunk++)).string() << "\"\n";
                out << "output = \"/dev/null\"\n";
            }
    }
    const auto command = "curl --config '" + config.string() + "'";
    if (std::system(command.c_str()) != 0)
        return -1.0;
    auto completed =
        transfer.requestJson("POST", KitNetworkTransfer::transfersPath + std::string("/") + id + "/complete",
                             {'{', '}'}, "application/json", {}, 300000, false);
    KitNetworkTransfer::checkStatus(completed, 200, false);
    return secondsSince(start);
}

double zipSeconds(const fs::path& folder, const fs::path& archive)
{
    // zip updates an archive that already exists, so an old one would change the work being timed.
    fs::remove(archive);
    const auto start = std::chrono::steady_clock::now();
    // The cd happens in the shell that std::system starts, so this process keeps its own
    // directory. A relative archive path would be resolved inside the folder.
    const auto command = "cd '" + folder.string() + "' && zip -9 -r -q '" + archive.string() + "' .";
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return secondsSince(start);
}

void printThroughputRatio(const std::string& label, double bytes, double ourSeconds, double toolSeconds,
                          const std::string& goal)
{
    // Catches the -1 of a failed run as well as a zero that could not be divided by. Otherwise the
    // ratio is tool time over our time: 20 MB in 0.5 s against 1 s prints 40.0 MB/s, 20.0 MB/s and
    // ratio 2.00, so above 1 means we are faster.
    if (ourSeconds <= 0 || toolSeconds <= 0)
    {
        std::printf("%s: not measured\n", label.c_str());
        return;
    }
    std::printf("%s: %.1f MB/s against %.1f MB/s, ratio %.2f (goal %s)\n", label.c_str(), bytes / ourSeconds / 1e6,
                bytes / toolSeconds / 1e6, toolSeconds / ourSeconds, goal.c_str());
}
} // namespace kovani::bench
