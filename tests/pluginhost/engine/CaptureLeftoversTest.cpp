// What captures killed with kill -9 leave in a sound's folder and in a kit, against
// what a live capture holds and what a sound or a kit has taken over.
#include <gtest/gtest.h>

#include "platform/WorkEntries.h"
#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace kovani::pluginhost;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// The capture_holder fixture: a second Studio in the middle of a capture.
using CaptureHolder = kovani::test::CaptureHolderProcess;

bool anyName(std::string_view)
{
    return true;
}

bool drumCaptures(std::string_view name)
{
    return name.starts_with("drum-plugin-capture");
}

juce::String text(const fs::path& path)
{
    return juce::String(path.string());
}

TEST(CaptureLeftovers, KilledSweepsWorkFoldersGoWhileLiveOnesStay)
{
    TempFolder folder;
    CaptureHolder live;
    const auto liveWork = live.start(CAPTURE_HOLDER_PATH, {"sweep", text(folder.path())});
    ASSERT_FALSE(liveWork.empty());
    CaptureHolder killed;
    const auto killedWork = killed.start(CAPTURE_HOLDER_PATH, {"sweep", text(folder.path())});
    ASSERT_FALSE(killedWork.empty());
    EXPECT_EQ(killedWork.filename(), ".capture-tmp-2");
    killed.kill();

    // A sweep of this process: its lock holds against its own clean-up too.
    AutomaticSamplingSettings settings;
    settings.highestVelocity = 2;
    settings.lowestVelocity = 1;
    auto sampler = std::make_shared<AutomaticPluginSampler>(juce::File(text(folder / "drum-plugin-capture")),
                                                            PluginOutputMapping{}, nullptr, settings);
    const fs::path ownWork = sampler->getWorkingDirectory().getFullPathName().toStdString();
    EXPECT_EQ(ownWork.filename(), ".capture-tmp-3") << "the killed sweep's folder still takes its name";

    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_TRUE(fs::exists(liveWork / "01-Main" / "001-v127.wav")) << "a live sweep's folder was removed";
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_TRUE(fs::is_directory(ownWork));

    live.kill();
    sampler.reset();
    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_FALSE(fs::exists(liveWork));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// A published capture is the sound's once the sound references it, the user's once
// told where it is (no mark); only an unreferenced marked one nobody holds goes.
TEST(CaptureLeftovers, PublishedCapturesGoOnlyWhenNoSoundTookThemOver)
{
    TempFolder folder;
    CaptureHolder killed;
    ASSERT_EQ(killed.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "drum-plugin-capture")}),
              folder / "drum-plugin-capture");
    killed.kill();
    CaptureHolder referenced;
    ASSERT_FALSE(referenced.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "drum-plugin-capture2")}).empty());
    referenced.kill();
    writeFile(folder / "drum.k-studio", R"({"audioFiles": [["drum-plugin-capture2/01-Main/001-v127.wav"]]})");
    CaptureHolder live;
    ASSERT_FALSE(live.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "drum-plugin-capture3")}).empty());
    writeFile(folder / "drum-plugin-capture4" / "01-Main" / "001-v127.wav", "the user's");
    CaptureHolder otherSound;
    ASSERT_FALSE(otherSound.start(CAPTURE_HOLDER_PATH, {"published", text(folder / "snare-plugin-capture")}).empty());
    otherSound.kill();

    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_FALSE(fs::exists(folder / "drum-plugin-capture"));
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture2" / "01-Main" / "001-v127.wav"));
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture3")) << "a capture being handed over was removed";
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture4" / "01-Main" / "001-v127.wav"));
    EXPECT_TRUE(fs::exists(folder / "snare-plugin-capture")) << "another sound's capture is not this sound's";

    // A sound that cannot be read may reference anything.
    live.kill();
    writeFile(folder / "drum.k-studio", "{ not json");
    removeStaleCaptureWork(folder.path(), drumCaptures);
    EXPECT_TRUE(fs::exists(folder / "drum-plugin-capture3"));
}

// The bulk runner's sound folders in a kit: killed before the kit took them over, they
// go and give their names back; referenced, unmarked or held ones stay.
TEST(CaptureLeftovers, KitSoundFoldersGoOnlyWhenTheKitNeverTookThemOver)
{
    TempFolder kit;
    const auto start = [&](CaptureHolder& holder, const char* name) {
        return holder.start(CAPTURE_HOLDER_PATH, {"sound", text(kit.path()), name});
    };
    CaptureHolder killed, committed, live;
    ASSERT_EQ(start(killed, "Pad 1"), kit / "Pad 1");
    ASSERT_EQ(start(committed, "Pad 2"), kit / "Pad 2");
    ASSERT_EQ(start(live, "Pad 3"), kit / "Pad 3");
    killed.kill();
    committed.kill();
    writeFile(kit / "Rock.k-studio-kit",
              R"({"name": "Rock", "instruments": [{"articulations": [{"soundPath": "Pad 2/Pad 2.k-studio"}]}]})");
    writeFile(kit / "Pad 4" / "Pad 4.k-studio", "{}");

    removeStaleCaptureWork(kit.path(), anyName);
    EXPECT_FALSE(fs::exists(kit / "Pad 1"));
    EXPECT_TRUE(fs::exists(kit / "Pad 2" / "capture"));
    EXPECT_TRUE(fs::exists(kit / "Pad 3")) << "a live run's sound folder was removed";
    EXPECT_TRUE(fs::exists(kit / "Pad 4" / "Pad 4.k-studio"));

    CaptureHolder next;
    EXPECT_EQ(start(next, "Pad 1"), kit / "Pad 1") << "the name is free again";
}
} // namespace
