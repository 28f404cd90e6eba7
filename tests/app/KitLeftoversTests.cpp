// What runs killed on the way leave in and beside a saved kit, cleaned when the kit is
// opened: the kit file's save temporaries, captures the kit never took over and Save
// As folders beside it; what a live process holds, what the kit references and what
// the user made stay.
#include <gtest/gtest.h>

#include "app/KitLeftovers.h"
#include "support/LockHolder.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace kovani::test;

juce::String text(const fs::path& path)
{
    return juce::String(path.string());
}

TEST(KitLeftovers, OpeningASavedKitClearsItsStaleWork)
{
    TempFolder parent;
    const auto kitFolder = parent / "Rock";
    const auto kitFile = kitFolder / "Rock.k-studio-kit";
    writeFile(kitFile, R"({"name": "Rock", "instruments": [{"articulations": [)"
                       R"({"soundPath": "Kick/Kick.k-studio"}, {"soundPath": ".capture-tmp/Tom/Tom.k-studio"}]}]})");
    writeFile(kitFolder / "Kick" / "Kick.k-studio", "{}");

    // A kit capture and a sweep killed on the way, one whose folder the kit references.
    CaptureHolderProcess killedRun, killedSweep, referencedSweep, liveRun;
    const auto killedSound = killedRun.start(CAPTURE_HOLDER_PATH, {"sound", text(kitFolder), "Pad 1"});
    const auto referenced = referencedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(kitFolder)});
    const auto killedWork = killedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", text(kitFolder / "Kick")});
    const auto liveSound = liveRun.start(CAPTURE_HOLDER_PATH, {"sound", text(kitFolder), "Pad 2"});
    ASSERT_EQ(killedSound, kitFolder / "Pad 1");
    ASSERT_EQ(referenced, kitFolder / ".capture-tmp");
    ASSERT_EQ(killedWork, kitFolder / "Kick" / ".capture-tmp");
    ASSERT_FALSE(liveSound.empty());
    killedRun.kill();
    killedSweep.kill();
    referencedSweep.kill();
    writeFile(referenced / "Tom" / "Tom.k-studio", "{}");
    writeFile(kitFolder / ".capture-tmp-2" / "mine.wav", "the user's");

    // A kit save and a Save As killed on the way, and a save still writing.
    const auto killedSave = kitFolder / ".Rock.k-studio-kit.tmp-0123456789ab";
    writeFile(killedSave, "{\"half");
    const auto liveSave = kitFolder / ".Rock.k-studio-kit.tmp-ba9876543210";
    writeFile(liveSave, "{\"half");
    LockHolderProcess saving;
    ASSERT_EQ(saving.start(LOCK_HOLDER_PATH, liveSave, "claim"), "locked");
    const auto killedSaveAs = parent / ".kovani-kit-save-0123456789abcdef0123456789abcdef";
    writeFile(killedSaveAs / "Rock.k-studio-kit", "{}");

    kovani::studio::removeStaleWorkOfKit(kitFile);
    EXPECT_FALSE(fs::exists(killedSound));
    EXPECT_FALSE(fs::exists(killedWork));
    EXPECT_FALSE(fs::exists(killedSave));
    EXPECT_FALSE(fs::exists(killedSaveAs));
    EXPECT_TRUE(logContains("Removed " + killedSaveAs.string() + ": the work folder of a kit save"));
    EXPECT_TRUE(fs::exists(referenced / "Tom" / "Tom.k-studio")) << "what the kit references was removed";
    EXPECT_TRUE(fs::exists(kitFolder / ".capture-tmp-2" / "mine.wav")) << "the user's folder was removed";
    EXPECT_TRUE(fs::exists(liveSound)) << "a live capture was removed";
    EXPECT_TRUE(fs::exists(liveSave)) << "a live save's temporary was removed";
    EXPECT_TRUE(fs::exists(kitFolder / "Kick" / "Kick.k-studio"));
    EXPECT_TRUE(fs::exists(kitFile));
}
} // namespace
