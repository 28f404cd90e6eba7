// The kit sound preview in the real main window: sounds saved by the sound model,
// loaded on the job thread and played through the project's virtual audio device.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "kitdocument/KitDocument.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "sound/SoundFixtures.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

namespace
{
using namespace kovani::test;

// Plays a kit of four pads into a virtual device: 0 Snare, 1 Tom, 2 Empty, 3 Broken. Loading moves
// on only while messages are pumped for its completion, and sound is recorded only while
// playedPeak() pumps the device, so each test decides when either happens.
class KitPreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A manager of the test's own: its virtual device is pumped by hand and
        // records what it plays.
        previousManager = std::move(Settings::getInstance().deviceManager);
        // Has to be in place before the main window is made, so that the window works with this
        // manager from the start.
        Settings::getInstance().deviceManager = std::make_unique<juce::AudioDeviceManager>();
        auto& manager = *Settings::getInstance().deviceManager;
        // The call answers with an error text; an empty one means that the device is open.
        ASSERT_TRUE(kovani::platform::openVirtualAudioDevice(manager, kovani::platform::VirtualAudioPacing::manual,
                                                             48000.0, 256)
                        .isEmpty());
        // The manager owns the device. Closing the device destroys it, and this pointer must then
        // be fetched again before the next use.
        device = kovani::platform::currentVirtualAudioDevice(manager);
        ASSERT_NE(device, nullptr);
        writeSnare("snare", -6.0);
        writeSnare("tom", 0.0);
        // A sound saved without tracks: its file is well formed, but there is nothing in it to
        // play. It fails at another point than broken.k-studio, which cannot be parsed.
        DrumImporter empty(false);
        empty.name = "empty";
        empty.projectFolder = (kitFile.parent_path() / "sounds").string();
        empty.projectPath = soundPath("empty").string();
        ASSERT_TRUE(empty.save());
        writeFile(kitFile.parent_path() / "sounds" / "broken.k-studio", "{ not json");
        writeFile(kitFile, R"({"name": "Kit", "instruments": [
            {"name": "Snare", "image": "none", "articulations": [{"soundPath": "sounds/snare.k-studio", "mapping": ""}]},
            {"name": "Tom", "image": "none", "articulations": [{"soundPath": "sounds/tom.k-studio", "mapping": ""}]},
            {"name": "Empty", "image": "none", "articulations": [{"soundPath": "sounds/empty.k-studio", "mapping": ""}]},
            {"name": "Broken", "image": "none", "articulations": [{"soundPath": "sounds/broken.k-studio", "mapping": ""}]}]})");
        main = std::make_shared<MainComponent>();
        main->setSize(1400, 900);
        main->showKitEditor(true);
        auto document = kitdocument::readJsonFile(kitFile);
        kit().kitDocument.Swap(document);
        kit().kitPath = kitFile;
        kit().rebuildSoundComponents();
    }

    void TearDown() override
    {
        // The window goes while its manager still exists; the assignment after it destroys the
        // test's manager and gives the application's own back.
        main.reset();
        Settings::getInstance().deviceManager = std::move(previousManager);
    }

    // Three hits of nearly one level on two tracks (close mic and room).
    void writeSnare(const std::string& name, double roomPregain)
    {
        const auto folder = kitFile.parent_path() / "sounds" / name;
        std::vector<std::filesystem::path> close, room;
        for (int i = 1; i <= 3; ++i)
        {
            close.push_back(folder / ("close_" + std::to_string(i) + ".wav"));
            room.push_back(folder / ("room_" + std::to_string(i) + ".wav"));
            // The close hits get levels 0.79, 0.78 and 0.77, the room hits 0.39, 0.38 and 0.37.
            // That is near enough for one round-robin group, yet the steps are far above the
            // tests' tolerance of 1e-4, so a peak tells which hit was played.
            kovani::test::writeWav(close.back(), decayingHit(1, 6000, 0.80f - 0.01f * static_cast<float>(i), 300.0));
            kovani::test::writeWav(room.back(), decayingHit(1, 6000, 0.40f - 0.01f * static_cast<float>(i), 300.0));
        }
        DrumImporter sound(false);
        // The order matters: the close mics become track 0 and the room track 1, which the pregain
        // below and the layer numbers in the tests rely on.
        sound.addTrack(fileUrls(close), DrumImporter::TrackImportMode::individualWavs, {});
        sound.addTrack(fileUrls(room), DrumImporter::TrackImportMode::individualWavs, {});
        sound.tracks->at(1)->pregain = roomPregain;
        sound.name = name;
        sound.projectFolder = (kitFile.parent_path() / "sounds").string();
        sound.projectPath = (kitFile.parent_path() / "sounds" / (name + ".k-studio")).string();
        ASSERT_TRUE(sound.save());
    }

    KitComponent& kit() { return main->kitComponent; }
    std::filesystem::path soundPath(const std::string& name) const
    {
        return kitFile.parent_path() / "sounds" / (name + ".k-studio");
    }

    // Sets the editor's selected instrument and each pad's own flag together, so the two agree. An
    // index that no pad has, such as 99, leaves every pad unselected.
    void selectPad(std::size_t index)
    {
        kit().selectedInstrument = index;
        kit().selectedArticulation = -1;
        for (auto& pad : kit().soundComponents)
            pad->setSelected(pad->instrumentIndex == index);
    }

    bool loaded(const std::string& name)
    {
        // Looks the entry up with find, since operator[] would add one and spoil the tests that
        // expect an empty cache.
        const auto entry = main->kitPreviewCache.find(soundPath(name));
        return entry != main->kitPreviewCache.end() && entry->second.sound != nullptr && !entry->second.loading;
    }

    // The loudest sample the device played since the last call.
    float playedPeak()
    {
        // 40 blocks of 256 are 10240 samples, about 0.21 s at 48 kHz. Taking the recording
        // afterwards empties it for the next call.
        for (int i = 0; i < 40; ++i)
            device->pumpBlock(256);
        const auto played = device->takePlayedAudio();
        return played.getNumSamples() > 0 ? played.getMagnitude(0, 0, played.getNumSamples()) : 0.0f;
    }

    juce::String shownBoxTitle()
    {
        pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }, std::chrono::seconds(20));
        auto* window = main->messageBox.getWindow();
        return window != nullptr ? window->getName() : juce::String();
    }

    TempFolder folder;
    std::filesystem::path kitFile = folder / "Kit" / "Kit.k-studio-kit";
    std::shared_ptr<MainComponent> main;
    kovani::platform::VirtualAudioDevice* device = nullptr;
    std::unique_ptr<juce::AudioDeviceManager> previousManager;
};

TEST_F(KitPreview, RepeatedPreviewsStepThroughTheRoundRobinHitsOnThePadsChannel)
{
    selectPad(0);
    EXPECT_TRUE(main->previewSelectedKitSound());
    // Checked before messages are pumped, while the completion cannot have been delivered yet. The
    // call answers true although it has only started a load: true means handled, not heard.
    EXPECT_TRUE(main->kitPreviewLoading);
    EXPECT_EQ(main->getProgressText(), "loading preview: snare.k-studio ... ");
    ASSERT_TRUE(pumpMessagesUntil([&] { return loaded("snare"); }));
    EXPECT_FALSE(main->getProgressBar().isVisible());
    const auto sound = main->kitPreviewCache[soundPath("snare")].sound;
    const auto list = kitPreviewSampleList(*sound);
    ASSERT_EQ(list.size(), 3u) << "one round-robin group of three hits";

    // Works out the peak from the loaded sound itself: the list maps a turn in the round robin to
    // a sample, the layer picks the track, and the gain is linear.
    const auto expectedPeak = [&](std::size_t hit, int layer, float gain)
    {
        const auto& buffer = *(*sound->fatSamples)[list[hit]]->layers[static_cast<std::size_t>(layer)];
        return buffer.getMagnitude(0, 0, buffer.getNumSamples()) * gain;
    };
    // The completion played the first hit; then the second, the third, the first again.
    EXPECT_NEAR(playedPeak(), expectedPeak(0, 0, 1.0f), 1e-4f);
    // Hit 0 has been played by the completion, so turn 0 at the end shows the wrap-around and
    // leaves hit 1 as the next.
    for (const std::size_t hit : {1u, 2u, 0u})
    {
        EXPECT_TRUE(main->previewSelectedKitSound());
        EXPECT_NEAR(playedPeak(), expectedPeak(hit, 0, 1.0f), 1e-4f) << hit;
    }

    // The pad's channel: the room track at its -6 dB pregain; a channel past the
    // layers plays the last layer.
    kit().soundComponents[0]->setPreviewChannels({"close", "room"});
    kit().soundComponents[0]->setSelectedPreviewChannel(1);
    EXPECT_TRUE(main->previewSelectedKitSound());
    // The round robin goes on across the change of channel, hence hit 1. The gain for -6 dB is 10
    // to the power of -0.3, about 0.501.
    EXPECT_NEAR(playedPeak(), expectedPeak(1, 1, std::pow(10.0f, -6.0f * 0.05f)), 1e-4f);
    // Set directly on the pad, since 7 is no channel of a pad with two. The last layer is 1, so
    // the room track plays again, now with hit 2.
    kit().soundComponents[0]->selectedPreviewChannel = 7;
    EXPECT_TRUE(main->previewSelectedKitSound());
    EXPECT_NEAR(playedPeak(), expectedPeak(2, 1, std::pow(10.0f, -6.0f * 0.05f)), 1e-4f);

    // Nothing selected: not handled, so Space goes on.
    selectPad(99);
    EXPECT_FALSE(main->previewSelectedKitSound());
}

TEST_F(KitPreview, OneLoadAtATimeAndLateResultsAreDropped)
{
    selectPad(0);
    EXPECT_TRUE(main->previewSelectedKitSound());
    // Another sound while the first loads: dropped, not queued.
    selectPad(1);
    EXPECT_TRUE(main->previewSelectedKitSound());
    // The press was handled, but no entry for the tom exists, so nothing will load it later unless
    // it is asked for again.
    EXPECT_EQ(main->kitPreviewCache.count(soundPath("tom")), 0u);
    // The first finishes while another sound is selected: cached, not played.
    ASSERT_TRUE(pumpMessagesUntil([&] { return loaded("snare"); }));
    EXPECT_EQ(playedPeak(), 0.0f);
    EXPECT_TRUE(main->previewSelectedKitSound());
    ASSERT_TRUE(pumpMessagesUntil([&] { return loaded("tom"); }));
    // The tom stayed selected until its load was done, so the completion played it, unlike the
    // snare before.
    EXPECT_GT(playedPeak(), 0.5f);

    // Cancelled before its completion arrives: nothing is cached, the strip is reset,
    // and the next preview loads afresh.
    selectPad(0);
    // This first cancel empties the cache, which still holds the snare from above; without it the
    // next preview would play at once and leave no load to cancel.
    main->cancelKitPreviewSound();
    EXPECT_TRUE(main->previewSelectedKitSound());
    main->cancelKitPreviewSound();
    // Gives the cancelled job time to deliver its late result; the cache staying empty after that
    // shows that the result was dropped.
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(main->kitPreviewCache.empty());
    EXPECT_FALSE(main->getProgressBar().isVisible());
    EXPECT_TRUE(main->previewSelectedKitSound());
    ASSERT_TRUE(pumpMessagesUntil([&] { return loaded("snare"); }));

    // A sound leaving the kit while it loads cancels that load.
    main->cancelKitPreviewSound();
    selectPad(1);
    EXPECT_TRUE(main->previewSelectedKitSound());
    kit().onSoundRemoved(soundPath("tom"));
    EXPECT_FALSE(main->kitPreviewLoading);
    EXPECT_FALSE(main->getProgressBar().isVisible());
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(main->kitPreviewCache.empty());
}

TEST_F(KitPreview, FailuresAreShownAndForgotten)
{
    selectPad(3);
    EXPECT_TRUE(main->previewSelectedKitSound());
    EXPECT_EQ(shownBoxTitle(), "Cannot preview: broken.k-studio");
    EXPECT_TRUE(main->kitPreviewCache.empty());

    // The old box has to go first: shownBoxTitle() returns at once for any open box and would read
    // the previous title.
    main->messageBox.close();
    selectPad(2);
    EXPECT_TRUE(main->previewSelectedKitSound());
    EXPECT_EQ(shownBoxTitle(), "Cannot preview sound");
    EXPECT_TRUE(main->kitPreviewCache.empty());

    // A hit index past the sound's samples is never played.
    main->messageBox.close();
    selectPad(0);
    EXPECT_TRUE(main->previewSelectedKitSound());
    ASSERT_TRUE(pumpMessagesUntil([&] { return loaded("snare"); }));
    // Takes the hit played by the completion out of the recording, so that the last check hears
    // only the previews of the loop.
    playedPeak();
    auto& sound = *main->kitPreviewCache[soundPath("snare")].sound;
    // Keeps only the first of the three samples in the cached sound. Three previews make one full
    // round, so the remaining hit gets its turn wherever the round robin stands.
    sound.fatSamples = std::make_shared<FatSampleList>(sound.fatSamples->begin(), sound.fatSamples->begin() + 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(main->previewSelectedKitSound());
    EXPECT_GT(playedPeak(), 0.0f) << "the one hit still there plays";
}
TEST_F(KitPreview, WithoutAnAudioDeviceSpaceSaysWhyOnce)
{
    // From here the fixture's device pointer is stale, until it is fetched again below.
    Settings::getInstance().deviceManager->closeAudioDevice();
    selectPad(0);
    const juce::KeyPress space(' ', {}, ' ');
    EXPECT_TRUE(main->keyPressed(space, main.get()));
    // The load needs no device and ends as usual; only the playing finds that there is none.
    ASSERT_TRUE(pumpMessagesUntil([&] { return loaded("snare"); }));
    ASSERT_EQ(shownBoxTitle(), "No audio device");
    EXPECT_EQ(main->messageBox.getMessage(), "Nothing can be heard: no audio output device is open. Choose one in "
                                             "File > Audio and press Apply to keep it.");
    main->messageBox.close();

    // Said once: the next previews stay quiet.
    EXPECT_TRUE(main->keyPressed(space, main.get()));
    EXPECT_TRUE(main->keyPressed(space, main.get()));
    // A box would come up through the message loop, so its absence means something only after
    // pumping.
    pumpMessagesFor(std::chrono::milliseconds(200));
    EXPECT_EQ(main->messageBox.getWindow(), nullptr);

    // With a device again the preview is heard, and a later loss is said again.
    auto& manager = *Settings::getInstance().deviceManager;
    ASSERT_TRUE(
        kovani::platform::openVirtualAudioDevice(manager, kovani::platform::VirtualAudioPacing::manual, 48000.0, 256)
            .isEmpty());
    device = kovani::platform::currentVirtualAudioDevice(manager);
    // The snare is in the cache by now, so this press plays it directly with no load to wait for.
    // Being heard also makes the notice due again, which the second loss of the device below
    // relies on.
    EXPECT_TRUE(main->keyPressed(space, main.get()));
    EXPECT_GT(playedPeak(), 0.0f);
    pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_EQ(main->messageBox.getWindow(), nullptr);
    manager.closeAudioDevice();
    EXPECT_TRUE(main->keyPressed(space, main.get()));
    EXPECT_EQ(shownBoxTitle(), "No audio device");
}
} // namespace
