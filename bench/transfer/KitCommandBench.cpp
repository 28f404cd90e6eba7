// "Send Kit to kovani" and "Export Kit" of a 500 MB kit through the main window's
// commands, against curl sending the same 1 MiB PUTs to the same device stand-in
// and `zip -9 -r` of the same folder, all measured in the same run.
//
//   xvfb-run -a kit_command_bench            a kit of about 500 MB
//   xvfb-run -a kit_command_bench --quick    a kit of about 65 MB
//   xvfb-run -a kit_command_bench --sounds   only the sound phase, loading and rendering timed apart
//   xvfb-run -a kit_command_bench --send     only Send Kit against curl, twelve runs each
//
// The kit is made of drum takes (bench/sound/DrumTakes), one sound per
// instrument. The send is timed from the command to its result box, and its
// upload share (from the moment the sounds are exported) on its own: curl does
// only that share's work. Export Kit goes through the job entry the command
// hands its lists to, the file chooser left out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "DrumTakes.h"
#include "TransferBenchFloors.h"
#include "Turns.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "common/Parallel.h"
#include "platform/Display.h"
#include "platform/gui/X11Display.h"
#include "studio/transfer/CleanMix.h"
#include "studio/transfer/KitInstrumentExport.h"
#include "studio/transfer/KitLayout.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t folderBytes(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& [name, size] : kovani::bench::kitFiles(folder))
        bytes += size;
    return bytes;
}

// One sound project of drum takes per instrument, and the kit file naming them.
fs::path writeKit(const fs::path& kitFolder, int sounds, double seconds)
{
    std::string instruments;
    for (int s = 0; s < sounds; ++s)
    {
        const auto name = fmt::format("Sound {}", s + 1);
        const auto folder = kitFolder / "sounds" / name;
        DrumTakes takes;
        takes.seconds = seconds;
        // A tone per sound with a little noise, so the archive has real work to do.
        juce::Random random(s + 1);
        writeDrumTakes(takes, folder / "takes",
                       [&](int i, int channel)
                       {
                           return std::sin(static_cast<float>(i) * 0.02f * static_cast<float>(1 + s % 5 + channel)) *
                                      0.97f +
                                  0.03f * (random.nextFloat() - 0.5f);
                       });
        auto sound = importDrumTakes(takes);
        sound->name = name;
        sound->projectFolder = folder.string();
        sound->projectPath = (folder / (name + ".k-studio")).string();
        if (!sound->save())
            throw std::runtime_error("could not save " + name);
        instruments += fmt::format(R"({}{{"name": "{}", "articulations": [{{"soundPath": "sounds/{}/{}.k-studio", )"
                                   R"("mapping": ""}}]}})",
                                   s == 0 ? "" : ", ", name, name, name);
    }
    const auto kitFile = kitFolder / "Bench.k-studio-kit";
    std::ofstream(kitFile) << R"({"name": "Bench", "instruments": [)" << instruments << "]}";
    return kitFile;
}

// CPU seconds of the whole process (every thread), user and system.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct SoundPhaseTimes
{
    double load = 0;
    double render = 0;
    double loadCpu = 0;
    double renderCpu = 0;
};

// The kit folder as the job builds it, kept for curl and zip.
SoundPhaseTimes stageKitFolder(const fs::path& kitFile, const fs::path& folder)
{
    rapidjson::Document document;
    std::ifstream in(kitFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    document.Parse(text.c_str());
    const auto instruments = kovani::studio::buildKitInstrumentExports(document, kitFile);
    kovani::studio::ExportedSoundNames names;
    std::vector<kovani::studio::ExportedKitSound> sounds;
    SoundPhaseTimes times;
    fs::create_directories(folder);
    // As on the job's thread: its parallel steps share one set of helpers.
    ParallelWorkers workers(usableCoreCount());
    for (const auto& file : kovani::studio::collectKitSoundFiles(instruments))
    {
        // What the job's exportKitSound does, with its two halves timed apart.
        double progress = 0;
        auto start = Clock::now();
        auto cpu = processCpuSeconds();
        auto sound = std::make_shared<DrumImporter>(false);
        sound->loadProject(file, progress, {}, {});
        kovani::studio::registerExportedSoundName(names, file, sound->name);
        times.load += secondsSince(start);
        times.loadCpu += processCpuSeconds() - cpu;
        start = Clock::now();
        cpu = processCpuSeconds();
        auto result = kovani::studio::exportSoundIntoKitFolder(*sound, folder, progress, {});
        times.render += secondsSince(start);
        times.renderCpu += processCpuSeconds() - cpu;
        sounds.push_back(*result.sound);
    }
    kovani::studio::writeKitLayoutFiles(folder, "Bench", {}, sounds, names, instruments, cleanmix::embeddedTemplate());
    return times;
}

// The device stand-in in a process of its own, as the device is another machine:
// in this process its threads would share one memory map with the sending job, and
// its thread starts and buffer releases would slow the send that curl, another
// process, does not share.
class StandInProcess
{
public:
    explicit StandInProcess(const fs::path& storage) : folder(storage)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            throw std::runtime_error("no pipe for the device stand-in");
        pid = ::fork();
        if (pid == 0)
        {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::execl(KOVANI_DEVICE_STANDIN, "device_standin", storage.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        // It says "listening <port>" once it accepts connections.
        std::FILE* output = ::fdopen(fromChild[0], "r");
        int listening = 0;
        if (pid < 0 || output == nullptr || std::fscanf(output, "listening %d", &listening) != 1)
            throw std::runtime_error("the device stand-in did not start");
        std::fclose(output);
        port = listening;
    }
    ~StandInProcess()
    {
        // It stops when its standard input closes.
        ::close(input);
        ::waitpid(pid, nullptr, 0);
    }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
    fs::path kitFolder(const std::string& kitName) const { return folder / "kits" / kitName; }

private:
    fs::path folder;
    pid_t pid = -1;
    int input = -1;
    int port = 0;
};

// Removes the folder with everything in it at the end of its scope.
struct FolderRemoval
{
    fs::path folder;
    ~FolderRemoval()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

struct CommandTimes
{
    double total = 0;   // from the command to the result box
    double upload = -1; // from the end of the sound phase to the result box
    double ending = -1; // from the job's last progress step to the result box
};

// Runs the message loop until the main window shows its result box.
CommandTimes waitForResult(MainComponent& main, Clock::time_point start, const char* expectedTitle)
{
    std::optional<Clock::time_point> uploadStart, lastStep;
    while (main.messageBox.getWindow() == nullptr)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        const double progress = main.sharedProgress != nullptr ? main.sharedProgress->load() : 0.0;
        if (!uploadStart && main.sendingToDevice && progress >= 0.6)
            uploadStart = Clock::now();
        if (!lastStep && progress >= 1.0)
            lastStep = Clock::now();
        if (secondsSince(start) > 1800)
            throw std::runtime_error("no result within 30 minutes");
    }
    CommandTimes times;
    times.total = secondsSince(start);
    if (uploadStart)
        times.upload = secondsSince(*uploadStart);
    if (lastStep)
        times.ending = secondsSince(*lastStep);
    const auto title = main.messageBox.getWindow()->getName();
    if (title != expectedTitle)
        throw std::runtime_error(
            fmt::format("'{}': {}", title.toStdString(), main.messageBox.getMessage().toStdString()));
    main.messageBox.close();
    return times;
}
} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    bool soundsOnly = false;
    bool sendOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        soundsOnly = soundsOnly || std::strcmp(argv[i], "--sounds") == 0;
        sendOnly = sendOnly || std::strcmp(argv[i], "--send") == 0;
    }
    const auto root = fs::temp_directory_path() / fmt::format("kit-command-bench-{}", ::getpid());
    const FolderRemoval removeRoot{root}; // on every way out, after the window, the stand-in and JUCE
    fs::create_directories(root / "config");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    if (!kovani::platform::hasDisplay())
    {
        std::fprintf(stderr, "kit_command_bench drives the main window: run it under xvfb-run\n");
        return 1;
    }
    kovani::platform::prepareX11Display();
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        try
        {
            auto& settings = Settings::getInstance();
            settings.deviceManager = std::make_unique<juce::AudioDeviceManager>();
            fs::create_directories(settings.configPath.parent_path());
            std::ofstream(settings.configPath) << "{}";

            // About 46 MB of takes per sound, which render to about 32 MB: 16 make a 500 MB kit.
            const int soundCount = quick ? 2 : 16;
            const auto kitFolder = root / "kit";
            const auto kitFile = writeKit(kitFolder, soundCount, 20.0);
            const auto staged = root / "staged" / "Bench";
            const auto phase = stageKitFolder(kitFile, staged);
            const auto kitBytes = static_cast<double>(folderBytes(staged));
            std::printf("kit: %d sounds, %.1f MB of sound projects, %.1f MB exported; %d cores\n", soundCount,
                        static_cast<double>(folderBytes(kitFolder)) / 1e6, kitBytes / 1e6, usableCoreCount());
            std::printf("sound phase (one sound after another): loading %.2f s (cpu %.2f s), rendering into the kit "
                        "folder %.2f s (cpu %.2f s)\n",
                        phase.load, phase.loadCpu, phase.render, phase.renderCpu);
            if (soundsOnly)
            {
                std::vector<double> load{phase.load}, loadCpu{phase.loadCpu}, render{phase.render},
                    renderCpu{phase.renderCpu};
                for (int run = 0; run < 5; ++run)
                {
                    fs::remove_all(staged);
                    const auto again = stageKitFolder(kitFile, staged);
                    load.push_back(again.load);
                    loadCpu.push_back(again.loadCpu);
                    render.push_back(again.render);
                    renderCpu.push_back(again.renderCpu);
                }
                using kovani::bench::describe;
                using kovani::bench::spreadOf;
                std::printf("loading %s (cpu %s); rendering %s (cpu %s); %s\n",
                            describe(spreadOf(load), 1.0, "s").c_str(), describe(spreadOf(loadCpu), 1.0, "s").c_str(),
                            describe(spreadOf(render), 1.0, "s").c_str(),
                            describe(spreadOf(renderCpu), 1.0, "s").c_str(), kovani::bench::loadText().c_str());
                return 0;
            }

            std::optional<StandInProcess> device;
            device.emplace(root / "device");
            settings.kovaniEndpoint = device->address();

            auto main = std::make_shared<MainComponent>();
            main->setSize(1400, 900);
            main->loadKit(kitFile);
            if (main->currentKitPath != kitFile)
                throw std::runtime_error("the kit did not open");

            // Sends and curl runs take turns, the one going first changing every run (the
            // first of a pair was seen to run faster), so load and order fall on both alike.
            const int runs = sendOnly ? 12 : 4;
            const auto chunks = kovani::bench::prepareCurlUpload(staged, root / "curl");
            std::vector<double> sendTotal, sendUpload, curl;
            for (int run = 0; run < runs; ++run)
            {
                // Each side starts with nothing waiting to be written back, so neither pays
                // for the data the other (or the set-up) left in the page cache.
                const auto curlRun = [&]
                {
                    ::sync();
                    curl.push_back(kovani::bench::curlUploadSeconds(chunks, device->address(), "Bench"));
                    fs::remove_all(device->kitFolder("Bench"));
                };
                if (run % 2 == 1)
                    curlRun();
                ::sync();
                const auto start = Clock::now();
                main->exportKitToKovaniButtonClicked(false);
                const auto times = waitForResult(*main, start, "Kit sent to kovani");
                sendTotal.push_back(times.total);
                sendUpload.push_back(times.upload);
                fs::remove_all(device->kitFolder("Bench"));
                if (run % 2 == 0)
                    curlRun();
                std::printf("run %d (%s first): send %.2f s, its upload share %.2f s (of which %.2f s after the "
                            "upload: temporary folder removed, result shown); curl %.2f s\n",
                            run + 1, run % 2 == 1 ? "curl" : "send", times.total, times.upload, times.ending,
                            curl.back());
            }
            device.reset();

            // The headline is the median: the fastest run alone says what a quiet machine can do, not what a
            // user meets.
            kovani::bench::Turns upload{sendUpload, curl};
            kovani::bench::Turns whole{sendTotal, curl};
            std::printf("%s\n", kovani::bench::compare("send kit, its upload share (from the sounds exported to the "
                                                       "result box)",
                                                       upload, "curl's 1 MiB PUTs of the same folder",
                                                       "throughput >= 0.8 x curl, ratio <= 1.25", 1.0, "s")
                                    .c_str());
            kovani::bench::printThroughputRatio("send upload share vs curl (medians)", kitBytes,
                                                upload.projectSpread().median, upload.floorSpread().median,
                                                ">= 0.8 x curl");
            std::printf("%s\n", kovani::bench::compare("whole send (command to result box: sound export + upload)",
                                                       whole, "curl", "reported, curl does no export", 1.0, "s")
                                    .c_str());
            if (sendOnly)
                return 0;

            std::vector<double> exportKit, zipExported, zipSource;
            const auto archive = root / "out" / "Bench.kit-zip";
            fs::create_directories(archive.parent_path());
            // Export and the two zips take turns, the one going first changing every run.
            for (int run = 0; run < 4; ++run)
            {
                const auto zips = [&]
                {
                    zipExported.push_back(kovani::bench::zipSeconds(staged, root / "out" / "staged.zip"));
                    zipSource.push_back(kovani::bench::zipSeconds(kitFolder, root / "out" / "source.zip"));
                };
                if (run % 2 == 1)
                    zips();
                auto instruments = kovani::studio::buildKitInstrumentExports(main->kitComponent.kitDocument,
                                                                             main->kitComponent.kitPath);
                auto soundFiles = kovani::studio::collectKitSoundFiles(instruments);
                const auto start = Clock::now();
                main->startKitExport(std::move(soundFiles), {}, archive, "Bench", "Bench", true, std::move(instruments),
                                     nullptr);
                exportKit.push_back(waitForResult(*main, start, "Kit exported").total);
                if (run % 2 == 0)
                    zips();
            }
            main.reset();

            const auto exportSpread = kovani::bench::spreadOf(exportKit);
            std::printf("export kit (job entry to result box): %s, archive %.1f MB; zip -9 -r of the exported folder "
                        "%s, of the kit's own folder %s; %s\n",
                        kovani::bench::describe(exportSpread, 1.0, "s").c_str(),
                        static_cast<double>(fs::file_size(archive)) / 1e6,
                        kovani::bench::describe(kovani::bench::spreadOf(zipExported), 1.0, "s").c_str(),
                        kovani::bench::describe(kovani::bench::spreadOf(zipSource), 1.0, "s").c_str(),
                        kovani::bench::loadText().c_str());
            kovani::bench::printThroughputRatio("export kit vs zip -9 -r of the exported folder (medians)", kitBytes,
                                                exportSpread.median, kovani::bench::spreadOf(zipExported).median,
                                                ">= 1.0");
            kovani::bench::printThroughputRatio("export kit vs zip -9 -r of the kit's folder (medians)", kitBytes,
                                                exportSpread.median, kovani::bench::spreadOf(zipSource).median,
                                                ">= 1.0");
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "kit_command_bench: %s\n", error.what());
            status = 1;
        }
    }
    return status;
}
