#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/Settings.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "sound/SoundFixtures.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"
#include "style/StudioPalette.h"
#include "workspace/CalculatedHits.h"
#include "workspace/VelocityColours.h"

namespace
{
using namespace kovani::test;

constexpr double rate = 44100.0;
constexpr int takeLength = 132300; // 3 s
const std::vector<int> hitStarts{22050, 44100, 66150, 88200, 110250};

template <typename T> T* findChild(juce::Component& parent, const std::function<bool(T&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && matches(*typed))
            return typed;
        if (auto* found = findChild<T>(*child, matches))
            return found;
    }
    return nullptr;
}

// The main window on the desktop at 1920×1080, the preview player on the project's
// virtual output device.
class MainSoundWorkspace : public testing::Test
{
protected:
    void SetUp() override
    {
        auto& settings = Settings::getInstance();
        writeFile(settings.configPath, std::string(R"({"audioDeviceOut": ")") +
                                           kovani::platform::VirtualAudioDeviceType::deviceName + R"("})");
        loadSettingsAndOpenAudioDevice(settings);
        // A manager of the test's own: its virtual device plays a block only when the
        // test pumps one, so a sound being played stays so while the test looks at it.
        previousManager = std::move(settings.deviceManager);
        settings.deviceManager = std::make_unique<juce::AudioDeviceManager>();
        ASSERT_TRUE(kovani::platform::openVirtualAudioDevice(*settings.deviceManager,
                                                             kovani::platform::VirtualAudioPacing::manual, rate, 256)
                        .isEmpty());
        device = kovani::platform::currentVirtualAudioDevice(*settings.deviceManager);
        ASSERT_NE(device, nullptr);
        main = std::make_shared<MainComponent>();
        main->setSize(1920, 1080);
        main->addToDesktop(0);
        main->setVisible(true);
    }

    void TearDown() override
    {
        main->messageBox.close();
        main->promptBox.close();
        if (main->importer != nullptr)
            main->importer->removeListener(&recorder);
        main->removeFromDesktop();
        main.reset();
        auto& settings = Settings::getInstance();
        settings.deviceManager->closeAudioDevice();
        if (previousManager != nullptr)
        {
            settings.deviceManager = std::move(previousManager);
            settings.deviceManager->closeAudioDevice();
        }
    }

    // Two microphones of the same five hits: a close one and a quieter, duller one.
    std::vector<std::filesystem::path> writeTakes()
    {
        const float peaks[] = {0.9f, 0.45f, 0.9f, 0.45f, 0.2f};
        std::vector<std::filesystem::path> files;
        for (int mic = 0; mic < 2; ++mic)
        {
            std::vector<TakeHit> hits;
            for (std::size_t h = 0; h < hitStarts.size(); ++h)
                hits.push_back({hitStarts[h], peaks[h] * (mic == 0 ? 1.0f : 0.4f)});
            files.push_back(folder / (mic == 0 ? "kick-in.wav" : "overheads.wav"));
            writeWav(files.back(), longTake(2, takeLength, hits, 1000.0), rate);
        }
        return files;
    }

    std::unique_ptr<juce::AudioDeviceManager> previousManager;
    kovani::platform::VirtualAudioDevice* device = nullptr;

    TracksViewComponent& view() { return main->tracksView; }
    WaveformComponent& wave(std::size_t row) { return view().trackComponents[row]->waveform; }
    juce::Point<int> atSample(std::size_t row, int sample)
    {
        return {static_cast<int>(sample / rate * wave(row).getWidth() / 3.0), 60};
    }
    int recalculations() const
    {
        return static_cast<int>(std::count(recorder.events.begin(), recorder.events.end(), "stats"));
    }
    juce::String shownBoxTitle()
    {
        pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }, std::chrono::seconds(20));
        auto* window = main->messageBox.getWindow();
        return window != nullptr ? window->getName() : juce::String();
    }

    TempFolder folder;
    std::shared_ptr<MainComponent> main;
    RecordingListener recorder;
};

// A new user's whole path: New Sound, two long takes, cuts by right clicks, the chart
// and the properties panel following, a chart boundary dragged, a property changed,
// a group previewed through the audio device.
TEST_F(MainSoundWorkspace, MakesASoundFromTwoTakesWithTheWorkspaceAlone)
{
    main->newButtonClicked();
    ASSERT_TRUE(pumpMessagesUntil([&] { return view().isVisible(); }, std::chrono::seconds(20)));
    EXPECT_EQ(main->promptBox.getWindow(), nullptr) << "an empty sound has nothing to save";
    main->importer->addListener(&recorder);

    main->addChosenTracks(fileUrls(writeTakes()), DrumImporter::TrackImportMode::longWav);
    deliverPendingNotifications();
    ASSERT_EQ(view().getNumRows(), 2u);
    ASSERT_EQ(main->importer->tracks->size(), 2u);
    EXPECT_EQ(main->trackImportMode, DrumImporter::TrackImportMode::longWav);
    EXPECT_EQ(Settings::getInstance().lastSoundFolder, folder.path().string());
    for (std::size_t row = 0; row < 2; ++row)
    {
        EXPECT_TRUE((*main->importer->tracks)[row]->chops->empty()) << "an import never chops a long take";
        EXPECT_TRUE(view().trackComponents[row]->isStereo);
        EXPECT_TRUE(wave(row).hasAudio());
    }
    EXPECT_EQ(view().trackComponents[1]->nameLabel.getText(), "OVERHEADS");

    // The calculated hits of both microphones are the five hits.
    for (std::size_t row = 0; row < 2; ++row)
    {
        auto& hits = wave(row).renderer.hits;
        hits.update();
        ASSERT_EQ(hits.hits.size(), hitStarts.size()) << "row " << row;
        for (std::size_t h = 0; h < hitStarts.size(); ++h)
            EXPECT_NEAR(hits.hits[h], hitStarts[h], hits.blockSize) << "row " << row;
    }

    // A right click just before each hit in the first row cuts every row there.
    recorder.events.clear();
    for (const int start : hitStarts)
    {
        rightClickAt(wave(0), atSample(0, start - 300));
        deliverPendingNotifications();
    }
    EXPECT_EQ(recalculations(), 5);
    for (std::size_t row = 0; row < 2; ++row)
        EXPECT_EQ((*main->importer->tracks)[row]->chops->size(), 5u);
    EXPECT_EQ(wave(1).markers.size(), 5u);
    // The header follows on the view's timer.
    EXPECT_TRUE(pumpMessagesUntil([&] { return view().summaryLabel.getText() == "2 TRACKS  /  5 CHOPS"; },
                                  std::chrono::seconds(20)))
        << view().summaryLabel.getText();

    // The chart shows the groups the sound formed: loud, middle and soft hits.
    auto& chart = view().chart;
    ASSERT_NE(chart.stats, nullptr);
    ASSERT_EQ(chart.groupBars.size(), main->importer->samplesStats->size());
    ASSERT_GE(chart.groupBars.size(), 2u);
    EXPECT_TRUE(chart.selectionLabel.getText().startsWith("RR 1 / "));
    EXPECT_EQ(view().info.importer, main->importer.get());

    // Dragging the first boundary to the far left moves every marker of that group up.
    const auto velocitiesBefore = [&]
    {
        std::vector<int> v;
        for (const auto& [key, marker] : wave(1).markers)
            v.push_back(marker->velocity);
        return v;
    }();
    const int boundaryX = static_cast<int>(std::round(chart.xOf(ChartComponent::levelOf(chart.dbRanges[0].second))));
    dragFrom(chart, {boundaryX, chart.getHeight() - 40}, {chart.mirrored ? chart.getWidth() : 0, 100});
    EXPECT_TRUE(chart.rangesEdited);
    EXPECT_TRUE(chart.resetButton.isEnabled());
    EXPECT_NEAR(chart.dbRanges[0].second, 40.0f * std::log10(0.5f / 127.0f), 0.01f);
    EXPECT_EQ(main->importer->alternativeSampleDbRanges, chart.dbRanges);
    std::vector<int> velocitiesAfter;
    for (const auto& [key, marker] : wave(1).markers)
    {
        velocitiesAfter.push_back(marker->velocity);
        EXPECT_EQ(marker->colour, marker->groupIndex < 0 ? StudioPalette::textMuted : velocityColour(marker->velocity));
    }
    EXPECT_NE(velocitiesAfter, velocitiesBefore);

    // A drag of "Silence-Db" recalculates once, with the value at release, and drops
    // the edited ranges.
    auto* silence =
        findChild<juce::PropertyComponent>(view().info, [](auto& p) { return p.getName() == "Silence-Db"; });
    ASSERT_NE(silence, nullptr);
    auto* silenceSlider = findChild<juce::Slider>(*silence, [](auto&) { return true; });
    ASSERT_NE(silenceSlider, nullptr);
    recorder.events.clear();
    const auto centre = silenceSlider->getLocalBounds().getCentre();
    dragFrom(*silenceSlider, centre, centre + juce::Point<int>(40, 0), 8);
    deliverPendingNotifications();
    EXPECT_EQ(recalculations(), 1);
    EXPECT_NE(main->importer->silenceDb, -85.0f);
    EXPECT_FLOAT_EQ(main->importer->silenceDb, static_cast<float>(silenceSlider->getValue()));
    EXPECT_TRUE(main->importer->alternativeSampleDbRanges.empty());
    EXPECT_FALSE(chart.rangesEdited);

    // A click on a loud hit selects the row and its group; space plays the group's
    // members in turn through the audio device, and the row's meter shows the level.
    clickAt(wave(0), atSample(0, hitStarts[0] + 2000));
    ASSERT_TRUE(view().hasSelectedRow());
    EXPECT_EQ(view().selectedIndex, 0u);
    ASSERT_FALSE(wave(0).groupMembers.empty());
    const auto requests = main->soundPlayer->playingRequestId.load();
    EXPECT_TRUE(pressKey(*main, juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_EQ(MarkerComponent::flashingMarker, wave(0).markers.at(wave(0).groupMembers[0].key).get());
    // Blocks are played until the member sounds; the next block never comes while the
    // meter is looked at, so the member is still playing then, however slow the machine.
    const auto sounding = [&]
    { return main->soundPlayer->playingRequestId.load() > requests && main->soundPlayer->outputLevel.load() > 0.0f; };
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            if (!sounding())
                device->pumpBlock(256);
            return sounding();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(
        pumpMessagesUntil([&] { return view().trackComponents[0]->meter.level > 0.0f; }, std::chrono::seconds(20)));
    EXPECT_EQ(view().trackComponents[1]->meter.level, 0.0f);

    // The Hits and Cuts menus act on the rows: zoom in and out, and the selected row's keys.
    main->menuItemSelected(14, 0);
    EXPECT_EQ(wave(0).zoom, 2.0);
    EXPECT_EQ(wave(1).zoom, 2.0);
    main->menuItemSelected(15, 0);
    EXPECT_EQ(wave(1).zoom, 1.0);
    main->menuItemSelected(5, 0); // next hit: every row's cursor moves to it
    EXPECT_GE(wave(0).cursorSample, 0);
    EXPECT_EQ(wave(1).cursorSample, wave(0).cursorSample);

    writeSnapshot(*main, "sound-workspace");
}

// New Sound over an edited sound asks first; Cancel keeps it, Don't Save empties it.
TEST_F(MainSoundWorkspace, NewSoundAsksBeforeDroppingUnsavedEdits)
{
    main->newButtonClicked();
    main->addChosenTracks(fileUrls({writeTakes()[0]}), DrumImporter::TrackImportMode::longWav);
    deliverPendingNotifications();
    ASSERT_TRUE(main->importer->hasUnsavedChanges());

    const auto answer = [&](const juce::String& button)
    {
        main->newButtonClicked();
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return main->promptBox.getWindow() != nullptr; }, std::chrono::seconds(20)));
        auto* box = main->promptBox.getWindow();
        EXPECT_EQ(box->getName(), "Unsaved changes");
        auto* target = findChild<juce::TextButton>(*box, [&](auto& b) { return b.getButtonText() == button; });
        ASSERT_NE(target, nullptr);
        clickAt(*target, target->getLocalBounds().getCentre());
        pumpMessagesFor(std::chrono::milliseconds(50));
    };
    answer("Cancel");
    EXPECT_EQ(view().getNumRows(), 1u);
    EXPECT_EQ(main->trackImportMode, DrumImporter::TrackImportMode::longWav);

    answer("Don't Save");
    EXPECT_EQ(view().getNumRows(), 0u);
    EXPECT_TRUE(main->importer->tracks == nullptr || main->importer->tracks->empty());
    EXPECT_FALSE(main->trackImportMode.has_value());
    EXPECT_EQ(view().titleLabel.getText(), "Untitled sound");
}

// A failed import leaves the rows and the mode as they were and says why.
TEST_F(MainSoundWorkspace, ImportFailuresLeaveTheRowsAsTheyWere)
{
    main->newButtonClicked();
    const auto takes = writeTakes();
    const auto broken = folder / "broken.wav";
    writeFile(broken, "not a wave file");

    // The second of three long takes cannot be read: the first stays, the third is not tried.
    main->addChosenTracks(fileUrls({takes[0], broken, takes[1]}), DrumImporter::TrackImportMode::longWav);
    deliverPendingNotifications();
    EXPECT_EQ(shownBoxTitle(), "Loading error");
    EXPECT_EQ(view().getNumRows(), 1u);
    EXPECT_EQ(main->importer->tracks->size(), 1u);
    main->messageBox.close();

    // Individual WAVs cannot join long takes.
    main->addChosenTracks(fileUrls({takes[1]}), DrumImporter::TrackImportMode::individualWavs);
    EXPECT_EQ(shownBoxTitle(), "Loading error");
    EXPECT_EQ(view().getNumRows(), 1u);
    EXPECT_EQ(main->trackImportMode, DrumImporter::TrackImportMode::longWav);
}
} // namespace

namespace
{
// With more rows than fit, the wheel over a row's gain slider scrolls the list and
// leaves the gain alone.
TEST_F(MainSoundWorkspace, TheWheelOverAGainSliderScrollsTheRowsNotTheGain)
{
    main->setSize(1280, 720);
    main->newButtonClicked();
    ASSERT_TRUE(pumpMessagesUntil([&] { return view().isVisible(); }, std::chrono::seconds(20)));
    std::vector<std::filesystem::path> takes;
    for (int mic = 0; mic < 6; ++mic)
    {
        takes.push_back(folder / ("mic-" + std::to_string(mic) + ".wav"));
        writeWav(takes.back(), longTake(1, 44100, {{4410, 0.5f}}, 1000.0), rate);
    }
    main->addChosenTracks(fileUrls(takes), DrumImporter::TrackImportMode::longWav);
    deliverPendingNotifications();
    ASSERT_EQ(view().getNumRows(), 6u);
    auto& viewport = view().trackViewport;
    ASSERT_GT(viewport.getViewedComponent()->getHeight(), viewport.getHeight()) << "the rows must overflow";
    ASSERT_EQ(viewport.getViewPositionY(), 0);

    auto& row = *view().trackComponents[1];
    auto& slider = row.gainSlider;
    // Over the slider's track, then over its text box.
    for (const auto& at : {juce::Point<int>(20, slider.getHeight() / 2),
                           juce::Point<int>(slider.getWidth() - 20, slider.getHeight() / 2)})
    {
        const int before = viewport.getViewPositionY();
        wheelAt(slider, at, -0.5f);
        deliverPendingNotifications();
        EXPECT_EQ(slider.getValue(), 0.0);
        EXPECT_EQ((*main->importer->tracks)[1]->pregain, 0.0);
        EXPECT_GT(viewport.getViewPositionY(), before) << "the list scrolls down";
        if (viewport.getViewPositionY() >= viewport.getViewedComponent()->getHeight() - viewport.getHeight())
            break;
    }
}
} // namespace
