// Kit upload to the device stand-in against curl sending the same 1 MiB PUTs,
// and the kit archive against `zip -9 -r`.
//
//   transfer_bench            a 20 MB kit of 30 files (seconds)
//   transfer_bench --full     a 200 MB kit of 300 files (or KOVANI_BENCH_FULL=1)
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <juce_events/juce_events.h>

#include "DeviceStandIn.h"
#include "TransferBenchFloors.h"
#include "Turns.h"
#include "common/Parallel.h"
#include "studio/transfer/KitArchive.h"
#include "studio/transfer/KitNetworkTransfer.h"

namespace fs = std::filesystem;
using kovani::studio::KitNetworkTransfer;

namespace
{
// Filled once by prepare() and shared by the runs of both sides, so each sends or packs the same
// bytes. Everything on disk lies below root, which lets main clean up with a single removal.
struct Setup
{
    fs::path root;
    fs::path kit;
    std::uint64_t totalBytes = 0;
    std::vector<std::pair<std::string, std::uint64_t>> files; // sorted relative path, size
    std::unique_ptr<kovani::test::DeviceStandIn> device;
    kovani::bench::CurlUpload curl;
};

Setup setup;

// The highest resident size so far, which never falls, in kilobytes on Linux. RUSAGE_SELF leaves
// out child processes, so the memory of curl and zip is not counted.
long maxResidentKB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sample-like content: a decaying tone with noise, 24-bit little-endian, so the
// archive has real compression work to do.
std::string sampleBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 2000.0);
    // Writes whole 3-byte samples only; of 10 bytes the last stays zero. The seed picks one of
    // seven pitches and fixes the noise, so the same seed gives the same content. The peak of
    // 3,000,000 plus noise stays well inside the 24-bit limit of 8,388,607.
    for (std::size_t i = 0; i + 2 < size; i += 3)
    {
        const double t = static_cast<double>(i / 3);
        const auto value =
            static_cast<int>(3000000.0 * std::exp(-t / 200000.0) * std::sin(t * 0.05 * (1 + seed % 7)) + noise(random));
        bytes[i] = static_cast<char>(value & 0xFF);
        bytes[i + 1] = static_cast<char>((value >> 8) & 0xFF);
        bytes[i + 2] = static_cast<char>((value >> 16) & 0xFF);
    }
    return bytes;
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void prepare(bool full)
{
    const int fileCount = full ? 300 : 30;
    const std::uint64_t target = full ? 200'000'000ull : 20'000'000ull;
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kovani-transfer-bench-XXXXXX";
    setup.root = ::mkdtemp(pattern);
    setup.kit = setup.root / "kit";

    // Sizes vary around the mean, as the samples of a real kit do.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> spread(0.2, 1.8);
    std::vector<std::uint64_t> sizes(fileCount);
    double sum = 0;
    // First only relative weights from 200 to 1799, summed so that the next loop can scale them to
    // the target.
    for (auto& size : sizes)
        sum += static_cast<double>(size = static_cast<std::uint64_t>(spread(random) * 1000));
    for (int i = 0; i < fileCount; ++i)
    {
        // A weight of 1,000 in a sum of 30,000 gets 666,666 bytes of the 20,000,000. Rounding down
        // leaves the total slightly under the target, so the sizes really written are added up for
        // the throughput.
        const auto size = static_cast<std::uint64_t>(static_cast<double>(sizes[i]) / sum * static_cast<double>(target));
        // Ten files to a folder: number 23 becomes sound-2/hit-v3.wav.
        const auto name = "sound-" + std::to_string(i / 10) + "/hit-v" + std::to_string(i % 10) + ".wav";
        writeBytes(setup.kit / name, sampleBytes(size, static_cast<unsigned>(i)));
        setup.files.emplace_back(name, size);
        setup.totalBytes += size;
    }
    writeBytes(setup.kit / "all.preset.json", "{\"sounds\":[]}");
    // The length of the JSON text just written; the two must change together, since the throughput
    // is worked out from this total. The preset also makes the kit one file larger than fileCount.
    setup.files.emplace_back("all.preset.json", 13);
    setup.totalBytes += 13;
    std::sort(setup.files.begin(), setup.files.end());

    // The same 1 MiB chunks for curl, cut once.
    setup.curl = kovani::bench::prepareCurlUpload(setup.kit, setup.root);

    setup.device = std::make_unique<kovani::test::DeviceStandIn>(setup.root / "device");
    setup.device->start();
}

void removeKitOnDevice(const std::string& name)
{
    fs::remove_all(setup.device->kitFolder(name));
}

double uploadSeconds(KitNetworkTransfer& transfer, int run)
{
    const auto name = "bench-" + std::to_string(run);
    const double seconds = kovani::bench::secondsOf([&] { transfer.sendKit(setup.kit, name, {}, {}); });
    removeKitOnDevice(name);
    return seconds;
}

double curlSeconds(int run)
{
    const auto name = "curl-" + std::to_string(run);
    const double seconds = kovani::bench::curlUploadSeconds(setup.curl, setup.device->address(), name);
    // Throwing keeps the -1 out of the recorded times, where it would pull down the median; main
    // catches it and ends the measurements.
    if (seconds < 0)
        throw std::runtime_error("curl failed");
    removeKitOnDevice(name);
    return seconds;
}

// Prints the comparison of the times first and then the same medians as throughput, which is the
// figure the goal is set in.
void printThroughput(const std::string& label, const kovani::bench::Turns& turns, const std::string& floorName,
                     const std::string& goal)
{
    std::printf("%s\n", kovani::bench::compare(label, turns, floorName, "see the throughput line").c_str());
    kovani::bench::printThroughputRatio(label + " throughput (medians)", static_cast<double>(setup.totalBytes),
                                        turns.projectSpread().median, turns.floorSpread().median, goal);
}
} // namespace

int main(int argc, char** argv)
{
    // Being set is enough, whatever the value: KOVANI_BENCH_FULL=0 also selects the full kit.
    bool full = std::getenv("KOVANI_BENCH_FULL") != nullptr;
    for (int i = 1; i < argc; ++i)
        full = full || std::strcmp(argv[i], "--full") == 0;
    juce::ScopedJuceInitialiser_GUI juce;
    prepare(full);
    std::printf("kit: %zu files, %.1f MB\n", setup.files.size(), static_cast<double>(setup.totalBytes) / 1e6);

    try
    {
        // Each side takes turns with its floor, the one going first changing every pair.
        KitNetworkTransfer transfer(setup.device->address());
        // One counter serves both sides, so each run sends its kit under a number not used before.
        int run = 0;
        const auto upload = kovani::bench::takeTurns(
            full ? 6 : 8, [&] { return uploadSeconds(transfer, run++); }, [&] { return curlSeconds(run++); });
        printThroughput("upload", upload, "curl", ">= 0.8 x curl");

        const juce::File archive((setup.root / "kit.kit-zip").string());
        // Read after the uploads, so a peak they reached is already included and the difference
        // printed below is only what archiving adds on top.
        const auto before = maxResidentKB();
        const auto archiving = kovani::bench::takeTurns(
            full ? 5 : 8,
            [&]
            {
                double progress = 0;
                return kovani::bench::secondsOf(
                    [&]
                    { kovani::studio::writeKitArchive(juce::File(setup.kit.string()), archive, true, progress, {}); });
            },
            [&]
            {
                const double seconds = kovani::bench::zipSeconds(setup.kit, setup.root / "kit.zip");
                if (seconds < 0)
                    throw std::runtime_error("zip failed");
                return seconds;
            });
        printThroughput("archive", archiving, "zip -9 -r",
                        "throughput >= 2.0 x zip -9 -r on 4 cores, >= 1.0 on 1 core; " +
                            std::to_string(usableCoreCount()) + " cores here");
        // Both sizes are read from the archives that the last runs left in root, so this has to
        // come before the cleanup.
        std::printf("archive %.1f MB, zip's %.1f MB; peak memory growth of the archive runs %.1f MB\n",
                    static_cast<double>(archive.getSize()) / 1e6,
                    static_cast<double>(fs::file_size(setup.root / "kit.zip")) / 1e6,
                    static_cast<double>(maxResidentKB() - before) / 1024.0);
    }
    catch (const std::exception& error)
    {
        // A failed tool or transfer ends the measurements here, and the cleanup below still runs.
        std::fprintf(stderr, "transfer_bench: %s\n", error.what());
    }

    setup.device->stop();
    std::error_code ignored;
    fs::remove_all(setup.root, ignored);
    return 0;
}
