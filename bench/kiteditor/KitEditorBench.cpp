// The kit editor's costs on a kit of 100 instruments x 4 articulations: one edit
// written through to the kit file, an articulation drop made with real mouse
// events (mouse-up to the written file and the repainted panel), a rebuild of
// every pad with warm caches (with small and with 4 MB sound projects), and
// importing a 24-megapixel picture.
// Each is printed beside its floor measured in the same run: a bare
// write-fsync-rename of the same kit bytes, a bare stat of every sound project,
// and ImageMagick's `convert -resize 1024x1024` of the same picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/Json.h"
#include "common/Text.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/SoundProjectSummary.h"
#include "Turns.h"
#include "kiteditor/ArticulationPanelParts.h"
#include "kiteditor/KitComponent.h"
#include "platform/Display.h"
#include "platform/gui/X11Display.h"

namespace fs = std::filesystem;

namespace
{
// Returns the process's peak resident memory, a high-water mark that never falls, so the
// difference of two readings is growth of the peak and not memory in use.
long maxRssMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so a value of 204800 becomes 200 MB.
    return usage.ru_maxrss / 1024;
}

void writeText(const fs::path& file, const std::string& text)
{
    // The parent folders are made first because fopen creates only the file itself. makeKit relies
    // on this for its "sounds" folder.
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

// A kit folder with 400 sound projects; padding makes each project that many bytes.
fs::path makeKit(const fs::path& folder, std::size_t padding)
{
    std::string instruments;
    for (int i = 0; i < 100; ++i)
    {
        std::string articulations;
        for (int a = 0; a < 4; ++a)
        {
            // The path is relative to the kit's folder, and the same string is used twice: to
            // place the project on disk and as the articulation's soundPath.
            const auto sound = fmt::format("sounds/i{}-a{}.k-studio", i, a);
            writeText(folder / sound, fmt::format(R"({{"name": "Sound {} {}", "mixerInputs": ["OH L", "OH R"], )"
                                                  R"("padding": "{}"}})",
                                                  i, a, std::string(padding, 'x')));
            // Articulations 0 and 1 share the mapping "Snare", while 2 and 3 get "Trigger 2" and
            // "Trigger 3". Each kit so holds a shared mapping beside single ones, which is why
            // timedDrop has to go by the visible rows.
            articulations += fmt::format(R"({}{{"soundPath": "{}", "mapping": "{}"}})", a == 0 ? "" : ",", sound,
                                         a < 2 ? "Snare" : fmt::format("Trigger {}", a));
        }
        // Named so that every pad shows a built-in picture, as a real kit's pads do.
        static const char* const kinds[] = {"Snare", "Kick", "Hi-Hat", "Ride", "Crash", "Floor Tom"};
        // The kind repeats every six instruments and the index keeps the names distinct:
        // instrument 7 has 7 % 6 = 1 and becomes "Kick 7".
        instruments += fmt::format(R"({}{{"name": "{} {}", "articulations": [{}]}})", i == 0 ? "" : ",", kinds[i % 6],
                                   i, articulations);
    }
    const auto kitFile = folder / "Bench.k-studio-kit";
    writeText(kitFile, R"({"name": "Bench", "instruments": [)" + instruments + "]}");
    return kitFile;
}

// Opens a kit straight through the component's members, without a file chooser. Names, identities
// and images are filled into the document first, so that the edits timed later start from a
// complete kit.
void openKit(KitComponent& kit, const fs::path& kitFile)
{
    auto document = kitdocument::readJsonFile(kitFile);
    const juce::File file(kitFile.string());
    kit.assignInstrumentNames(document, file);
    kit.assignInstrumentIdentities(document);
    assignInstrumentImages(document, file);
    // Written before the Swap below, which exchanges contents: afterwards this local document
    // holds what the component had before, not the kit.
    kitdocument::writeKitFile(kitFile, document);
    kit.kitDocument.Swap(document);
    kit.kitPath = kitFile;
    // A fixed size gives the same layout in every run, whether or not the component is in a
    // window.
    kit.setSize(1600, 1000);
    kit.rebuildSoundComponents();
}

// The least work that replaces a file durably: the bytes go to a temporary file, fsync forces them
// to disk, and the rename then swaps the name in one step.
void bareReplace(const fs::path& file, const std::string& bytes)
{
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    const auto temporary = file.parent_path() / ".floor.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, bytes.data(), bytes.size()) < 0)
        std::perror("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), file.c_str());
}

void benchWriteThrough(const fs::path& root)
{
    KitComponent kit;
    const auto kitFile = makeKit(root / "write", 64);
    openKit(kit, kitFile);
    int step = 0;
    // Taken once, after openKit has completed the document, so that the floor writes a kit of the
    // same size as the edits do and pays nothing for making the text.
    const auto bytes = withCrLfLineEnds(jsonToString(kit.kitDocument));
    // A separate file in the kit's folder: the floor meets the same file system without
    // overwriting the kit being edited.
    const auto floorFile = root / "write" / "floor.k-studio-kit";
    const auto turns = kovani::bench::takeTimedTurns(
        31,
        [&]
        {
            // The step picks both the instrument and the colour, so no turn repeats the edit
            // before it. Step 1 gives instrument 1 the colour 0xff000001, and step 101 would come
            // back to it with 0xff000065.
            ++step;
            kit.changeInstrumentColour(static_cast<std::size_t>(step % 100),
                                       juce::Colour(0xff000000u | static_cast<juce::uint32>(step)));
        },
        [&] { bareReplace(floorFile, bytes); });
    fmt::print("{}\n", kovani::bench::compare(
                           fmt::format("write-through of one edit (100 x 4, {} KB kit)", bytes.size() / 1024), turns,
                           "write, fsync, rename of the same bytes", "reported"));
}

// Dispatches messages in slices of about 1 ms until the condition holds, and returns false once
// the timeout has passed. The condition is tested before the clock, so one that already holds
// returns true without dispatching anything. It must run on the message thread.
bool runMessagesUntil(const std::function<bool()>& condition, double timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!condition())
    {
        if (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() > timeoutMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

// Drags the first visible row of the shown instrument below its last one through the
// window's peer, as the mouse would, and times the release.
double timedDrop(KitComponent& kit)
{
    // The peer exists only while the kit is on the desktop, so benchDrop calls addToDesktop before
    // any drop.
    auto* peer = kit.getPeer();
    auto& panel = kit.articulationPanel;
    // The position is given in the coordinates of the component c and converted to the kit's, as
    // the peer belongs to the kit's window. The modifiers carry the button: left means held, none
    // means released.
    const auto send = [&](juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods)
    {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, kit.getLocalPoint(&c, p), mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    };
    // The previous drop's drag may still be ending; a new press has to wait for it.
    runMessagesUntil([&] { return !kit.isDragAndDropActive(); }, 2000);
    // Rows inside a collapsed shared mapping are hidden; the visible ones are dragged.
    auto& first = *panel.rows[static_cast<std::size_t>(panel.visibleRows.front())];
    // visibleRows holds indexes into panel.rows and must not be empty here, since front and back
    // are read unchecked.
    auto& last = *panel.rows[static_cast<std::size_t>(panel.visibleRows.back())];
    const juce::Point<float> from(60.0f, 40.0f);
    // Two pixels below the bottom edge of the last row, so the drop falls after that row and not
    // on it.
    const juce::Point<float> to(60.0f, static_cast<float>(last.getHeight()) + 2.0f);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    // The first event only brings the pointer over the row, and the second, at the same place,
    // presses the button.
    send(first, from, {});
    send(first, from, left);
    // Both ends are fixed in the kit's coordinates before the drag starts, so the path stays
    // straight even if rows shift under it.
    const auto start = kit.getLocalPoint(&first, from);
    const auto end = kit.getLocalPoint(&last, to);
    // Eight moves, step 4 being halfway and step 8 exactly on the end. The dispatch after each
    // lets the drag start and follow the pointer as it would with a real hand.
    for (int step = 1; step <= 8; ++step)
    {
        send(kit, start + (end - start) * (static_cast<float>(step) / 8.0f), left);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    // Read before the release: if the drop were handled inside send, a later reading would already
    // hold the new revision and the wait would time out.
    const auto revision = kit.revision;
    const auto began = std::chrono::steady_clock::now();
    send(kit, end, {});
    // A changed revision is the sign that the drop was taken. After 2 seconds without one, -1
    // tells benchDrop to leave this attempt out.
    if (!runMessagesUntil([&] { return kit.revision != revision; }, 2000))
        return -1.0;
    // Paints now instead of at the next paint message, so that the repaint falls inside the
    // measured time.
    peer->performAnyPendingRepaintsNow();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

void benchDrop(const fs::path& root)
{
    KitComponent kit;
    const auto kitFile = makeKit(root / "drop", 64);
    // The window comes before openKit, unlike in the other benchmarks, because the mouse events
    // need a peer and the repaint needs something to paint to.
    kit.addToDesktop(0);
    kit.setVisible(true);
    openKit(kit, kitFile);
    kit.selectedInstrument = 0;
    kit.refreshArticulationPanel();
    // Lets the messages of opening and first painting run out, so that they don't weigh on the
    // first drop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    std::vector<double> times;
    // Drops that never arrived are left out, so there may be fewer than 15 times.
    for (int i = 0; i < 15; ++i)
        if (const double ms = timedDrop(kit); ms >= 0.0)
            times.push_back(ms);
    if (times.empty())
    {
        fmt::print("articulation drop: no drop arrived\n");
        return;
    }
    // Serialised after the drops, so the floor writes the kit in its final order.
    const auto bytes = withCrLfLineEnds(jsonToString(kit.kitDocument));
    const auto floorFile = root / "drop" / "floor.k-studio-kit";
    std::vector<double> floors;
    for (int i = 0; i < 15; ++i)
        floors.push_back(kovani::bench::secondsOf([&] { bareReplace(floorFile, bytes); }) * 1e3);
    fmt::print("articulation drop between rows (100 x 4 kit, real mouse events), mouse-up to written file and "
               "repainted panel: {}; floor (write, fsync, rename of the same bytes): {}; {}\n",
               kovani::bench::describe(kovani::bench::spreadOf(times), 1.0),
               kovani::bench::describe(kovani::bench::spreadOf(floors), 1.0), kovani::bench::loadText());
}

void benchPadRebuild(const fs::path& root)
{
    // The second size is 4 << 20 = 4194304 bytes, so its 400 projects take about 1.6 GB of
    // temporary space until main removes the root.
    for (const std::size_t padding : {std::size_t(64), std::size_t(4) << 20})
    {
        // Forgets the summaries of earlier kits, so that the first open below starts cold in each
        // round.
        kitdocument::clearSoundProjectSummaries();
        KitComponent kit;
        const auto folder = root / fmt::format("rebuild-{}", padding);
        const auto kitFile = makeKit(folder, padding);
        // Covers the whole of openKit, including the reading and rewriting of the kit file, and
        // not only the pads. It also warms the caches for the turns that follow.
        const double cold = kovani::bench::secondsOf([&] { openKit(kit, kitFile); }) * 1e3;
        kit.selectedInstrument = 0;
        const auto turns = kovani::bench::takeTimedTurns(
            21, [&] { kit.rebuildSoundComponents(); },
            [&]
            {
                // The word struct is needed because the function stat hides the type of the same
                // name.
                struct stat info
                {
                };
                for (const auto& entry : fs::directory_iterator(folder / "sounds"))
                    ::stat(entry.path().c_str(), &info);
            });
        fmt::print(
            "{}; first open {:.1f} ms\n",
            kovani::bench::compare(fmt::format("pad rebuild, 100 pads, sound projects of {} bytes, warm", padding + 60),
                                   turns, "stat of the 400 projects", "reported"),
            cold);
    }
}

void benchPictureImport(const fs::path& root)
{
    KitComponent kit;
    const auto kitFile = makeKit(root / "picture", 64);
    openKit(kit, kitFile);

    // Made by ImageMagick so that writing it costs this process no memory.
    const juce::File chosen((root / "photo.jpg").string());
    const auto make = fmt::format("convert -size 6000x4000 gradient:orange-navy -quality 90 '{}'",
                                  chosen.getFullPathName().toStdString());
    // Both are checked: a shell that can't find convert gives a non-zero status, and the file must
    // really be there.
    if (std::system(make.c_str()) != 0 || !chosen.existsAsFile())
    {
        fmt::print("picture import: ImageMagick's convert is missing, skipped\n");
        return;
    }

    // Read once the kit is open and the photo made, so that only growth during the turns counts.
    // It stays 0 if the import keeps below an earlier peak.
    const long before = maxRssMb();
    std::string failure;
    // Keeps the last error only; the result line then ends with FAILED and its message.
    kit.onError = [&](const std::string&, const std::string& message) { failure = message; };
    // Each turn gives the picture to the next instrument, starting at 0, so no import replaces the
    // picture of the turn before.
    int n = 0;
    const auto command = fmt::format("convert '{}' -resize 1024x1024 '{}' 2>/dev/null",
                                     chosen.getFullPathName().toStdString(), (root / "floor.png").string());
    const auto turns = kovani::bench::takeTimedTurns(
        5,
        [&]
        {
            // Drops cached images that nothing else holds, so that a turn can't profit from
            // pictures left by the one before.
            juce::ImageCache::releaseUnusedImages();
            kit.completeInstrumentPicture(static_cast<std::size_t>(n++), chosen);
        },
        [&] { [[maybe_unused]] const int status = std::system(command.c_str()); });
    // RUSAGE_SELF leaves out child processes, so the memory of convert in the floor turns is not
    // in this figure.
    const long peak = maxRssMb();
    fmt::print("{}; peak memory +{} MB (peak {} MB){}\n",
               kovani::bench::compare(fmt::format("import of a 6000 x 4000 JPEG ({} KB)", chosen.getSize() / 1024),
                                      turns, "convert -resize 1024x1024", "reported", 1e3, "ms", 0),
               peak - before, peak, failure.empty() ? "" : " FAILED: " + failure);
}
} // namespace

int main()
{
    // Done before JUCE starts, since that is when it opens its own connection to the display.
    if (kovani::platform::hasDisplay())
        kovani::platform::prepareX11Display();
    juce::ScopedJuceInitialiser_GUI juce;
    // The process id keeps runs at the same time in separate folders.
    const auto root = fs::temp_directory_path() / fmt::format("kiteditor-bench-{}", ::getpid());
    fs::create_directories(root);
    // Goes first because peak memory is counted for the whole process: a higher peak left by
    // another benchmark would hide what the import needs.
    benchPictureImport(root);
    benchWriteThrough(root);
    benchDrop(root);
    benchPadRebuild(root);
    // With an error code, remove_all reports a failure there instead of throwing, so a failed
    // clean-up doesn't fail the run.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
