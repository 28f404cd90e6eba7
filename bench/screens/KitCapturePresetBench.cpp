// Kit capture screen presets, each side in the same run, alternated, as medians
// and ranges with the load average, against reading and parsing the same preset
// files alone (goal 1.5 or less), with 500 presets in the user folder, one of
// them a 128-row preset made for the test instrument:
// - from the plug-in instance created to the screen ready: hosting it, listing
//   the presets and applying the one made for it (each step once), and beside it
//   the framework's own controls of 128 rows built bare, the part of the rows no
//   table made of those controls can go below;
// - the screen's first listing, nothing parsed before, and the store's share of
//   it, each against reading and parsing the 500 listed files;
// - choosing that preset in the chooser: reading and applying it and listing
//   every preset again.
#include "KitCapturePresetBench.h"

#include "Turns.h"
#include "TestInstrumentLoader.h"
#include "common/Json.h"
#include "platform/FileRead.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/bulk/PresetReadCache.h"
#include "pluginhost/bulk/SoundTableRules.h"
#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

using namespace kovani::pluginhost;
namespace kb = kovani::bench;

namespace
{
int turnsWanted()
{
    return kovani::bench::roundsWanted(7);
}

BulkCaptureConfiguration withRows(BulkCaptureConfiguration configuration, int rows)
{
    for (int i = 0; i < rows; ++i)
    {
        BulkCaptureInstrument row;
        row.name = "Pad " + juce::String(i + 1);
        row.midiNote = i % 128;
        configuration.instruments.push_back(row);
    }
    return configuration;
}

// 499 presets of other plug-ins with 8 rows each, and the test instrument's with 128.
juce::File writePresets(const juce::File& user, const juce::PluginDescription& instrument,
                        const std::vector<OutputBusDescription>& buses)
{
    user.createDirectory();
    for (int i = 0; i < 499; ++i)
    {
        auto other = instrument;
        other.name = "Other " + juce::String(i);
        other.fileOrIdentifier = "/plugins/other-" + juce::String(i) + ".vst3";
        other.uniqueId = other.deprecatedUid = 100000 + i;
        auto configuration = withRows(createDefaultBulkCaptureConfiguration(other, buses), 8);
        configuration.name = "Preset " + juce::String(i).paddedLeft('0', 3);
        user.getChildFile("preset-" + juce::String(i) + ".json")
            .replaceWithText(BulkCapturePresetStore::serialisePreset(configuration));
    }
    auto own = withRows(createDefaultBulkCaptureConfiguration(instrument, buses), 128);
    own.name = "Test instrument kit";
    const auto file = user.getChildFile("test-instrument.json");
    file.replaceWithText(BulkCapturePresetStore::serialisePreset(own));
    return file;
}

// The floor: every file the step reads, read and parsed, nothing else.
std::size_t parseAll(const std::vector<juce::File>& files)
{
    std::size_t members = 0;
    for (const auto& file : files)
    {
        const auto content =
            kovani::platform::readRegularFile(file.getFullPathName().toStdString(), kovani::platform::maxDocumentBytes);
        rapidjson::Document document;
        if (!parseJson(document, content.bytes, false).IsError() && document.IsObject())
            members += document.MemberCount();
    }
    return members;
}

// What the framework's own controls of one sound row cost, built bare: a row holding a
// grip, a toggle, a label, a chooser with the articulation items, a note slider with
// its text box and -/+ buttons, and three text buttons. Nothing of the table's own.
struct BareRow : juce::Component
{
    juce::Component grip;
    juce::ToggleButton toggle;
    juce::Label name;
    juce::ComboBox chooser;
    juce::Slider note{juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft};
    juce::TextButton controller, audition, remove;

    BareRow(const juce::PopupMenu& items, int index)
    {
        name.setEditable(true, true, false);
        name.setText("Pad " + juce::String(index + 1), juce::dontSendNotification);
        *chooser.getRootMenu() = items;
        chooser.setSelectedId(1, juce::dontSendNotification);
        note.setTextBoxStyle(juce::Slider::TextBoxLeft, true, 38, 34);
        note.setRange(0.0, 127.0, 1.0);
        note.setValue(index % 128, juce::dontSendNotification);
        for (juce::Component* child : std::initializer_list<juce::Component*>{&grip, &toggle, &name, &chooser, &note,
                                                                              &controller, &audition, &remove})
            addAndMakeVisible(child);
    }
};

double bareRowsSeconds(const juce::PopupMenu& items, int rows)
{
    juce::Component content;
    content.setSize(1200, rows * 40);
    std::vector<std::unique_ptr<BareRow>> built;
    built.reserve(static_cast<std::size_t>(rows));
    return kb::secondsOf(
        [&]
        {
            for (int i = 0; i < rows; ++i)
            {
                built.push_back(std::make_unique<BareRow>(items, i));
                built.back()->setBounds(0, i * 40, 1200, 40);
                content.addAndMakeVisible(*built.back());
            }
        });
}

struct Screen
{
    juce::AudioDeviceManager& manager;
    const juce::File& user;
    const juce::PluginDescription& description;
    std::unique_ptr<BulkPluginCaptureComponent> screen;

    void build()
    {
        screen = std::make_unique<BulkPluginCaptureComponent>(
            manager, user.getSiblingFile("Rock.k-studio-kit"), std::make_shared<PluginCatalog>(), description,
            [](auto&&...) { return juce::Result::ok(); }, [] {}, BulkCapturePresetStore(user, {}), nullptr);
        screen->setSize(1400, 900);
    }
};
} // namespace

void benchKitCapturePresets(const juce::File& folder)
{
    juce::AudioDeviceManager manager;
    if (const auto error =
            kovani::platform::openVirtualAudioDevice(manager, kovani::platform::VirtualAudioPacing::ownThread);
        error.isNotEmpty())
    {
        std::printf("kit capture presets: no audio device: %s\n", error.toRawUTF8());
        return;
    }
    juce::String error;
    const auto description = kovani::test::findTestInstrument(&error);
    auto probe = kovani::test::createTestInstrument({}, 44100.0, 512, error);
    if (probe == nullptr)
    {
        std::printf("kit capture presets: no test instrument: %s\n", error.toRawUTF8());
        return;
    }
    const auto user = folder.getChildFile("bulk-capture-presets");
    const auto own = writePresets(user, description, describeOutputBuses(*probe));
    probe.reset();
    user.getSiblingFile("Rock.k-studio-kit").replaceWithText(R"({"name":"Rock","instruments":[]})");
    std::vector<juce::File> listed;
    for (const auto& entry : juce::RangedDirectoryIterator(user, false, "*.json"))
        listed.push_back(entry.getFile());
    auto listedAndChosen = listed;
    listedAndChosen.push_back(own);

    Screen s{manager, user, description, nullptr};
    std::size_t sink = 0;
    bool readyWithPreset = true;
    const auto ready = kb::takeTurns(
        turnsWanted(),
        [&]
        {
            s.build();
            auto instance = kovani::test::createTestInstrument({}, 44100.0, 512, error);
            const auto seconds = kb::secondsOf(
                [&] { s.screen->pluginInstanceCreated(s.screen->loadGeneration, std::move(instance), {}); });
            readyWithPreset = readyWithPreset && s.screen->loadedPresetFile == own &&
                              s.screen->configuration.instruments.size() == 128 && s.screen->presets.size() == 500;
            s.screen.reset();
            return seconds;
        },
        [&] { return kb::secondsOf([&] { sink += parseAll(listedAndChosen); }); });
    std::printf("%s\n", kb::compare("Kit capture screen, plug-in created to ready (500 presets, 128 rows)", ready,
                                    "reading and parsing the 501 files", "1.5 or less")
                            .c_str());

    // The steps of the load on a new screen, one after the other as the load takes them.
    std::vector<double> coldListing, hosting, finding, firstApplying, colouring;
    for (int i = 0; i < turnsWanted(); ++i)
    {
        s.build();
        coldListing.push_back(kb::secondsOf([&] { s.screen->rebuildPresetList(juce::File()); }));
        auto instance = kovani::test::createTestInstrument({}, 44100.0, 512, error);
        juce::String refusal;
        hosting.push_back(kb::secondsOf([&] { refusal = s.screen->session.hostPlugin(instance); }));
        if (refusal.isNotEmpty())
            std::printf("  hosting failed: %s\n", refusal.toRawUTF8());
        std::optional<std::size_t> match;
        finding.push_back(kb::secondsOf([&] { match = s.screen->findPresetForPlugin(); }));
        if (match)
        {
            auto configuration = s.screen->presets[*match].configuration;
            const auto rows = configuration.instruments;
            firstApplying.push_back(kb::secondsOf([&] { s.screen->applyConfiguration(configuration); }));
            std::map<juce::String, juce::Colour> colours;
            colouring.push_back(kb::secondsOf([&] { assignPadColours(colours, rows); }));
        }
        s.screen.reset();
    }
    std::printf("  of which hosting the plug-in %s, the first listing (nothing parsed before) %s, finding the "
                "preset made for the plug-in %s\n",
                kb::describe(kb::spreadOf(hosting)).c_str(), kb::describe(kb::spreadOf(coldListing)).c_str(),
                kb::describe(kb::spreadOf(finding)).c_str());
    if (!firstApplying.empty())
        std::printf("  of which putting its 128 rows on the new screen %s, in which giving the 128 pads their "
                    "colours %s (done alone)\n",
                    kb::describe(kb::spreadOf(firstApplying)).c_str(), kb::describe(kb::spreadOf(colouring)).c_str());
    // The framework's part of putting the rows on the screen, alone: with the bare parse,
    // it is what any table built of these controls must take.
    s.build();
    const auto articulationItems = s.screen->noteTable.articulationItems;
    s.screen.reset();
    std::vector<double> bare;
    for (int i = 0; i < turnsWanted(); ++i)
        bare.push_back(bareRowsSeconds(articulationItems, 128));
    std::printf("  for comparison, the framework's own controls of 128 sound rows built bare %s\n",
                kb::describe(kb::spreadOf(bare)).c_str());
    const auto coldListingTurns = kb::takeTurns(
        turnsWanted(),
        [&]
        {
            s.build();
            const auto seconds = kb::secondsOf([&] { s.screen->rebuildPresetList(juce::File()); });
            s.screen.reset();
            return seconds;
        },
        [&] { return kb::secondsOf([&] { sink += parseAll(listed); }); });
    // The store's share of that listing: its folder listed with a new read cache.
    const auto storeListing = kb::takeTurns(
        turnsWanted(),
        [&]
        {
            const BulkCapturePresetStore store(user, {});
            PresetReadCache cache;
            ListedPresetFiles files;
            std::vector<BulkCapturePreset> presets;
            const auto seconds =
                kb::secondsOf([&] { store.loadPresetsFrom(store.userDirectory, false, files, presets, &cache); });
            sink += presets.size();
            return seconds;
        },
        [&] { return kb::secondsOf([&] { sink += parseAll(listed); }); });
    std::printf("%s\n", kb::compare("The screen's first listing (500 presets, nothing parsed before)", coldListingTurns,
                                    "reading and parsing the 500 files", "none of its own (a share of the load's 1.5)")
                            .c_str());
    std::printf("%s\n", kb::compare("  of which the store listing the folder", storeListing,
                                    "reading and parsing the 500 files", "none of its own (a share of the load's 1.5)")
                            .c_str());

    s.build();
    s.screen->pluginInstanceCreated(s.screen->loadGeneration,
                                    kovani::test::createTestInstrument({}, 44100.0, 512, error), {});
    const auto choosing = kb::takeTimedTurns(
        turnsWanted(),
        [&]
        {
            s.screen->presetChooser.setSelectedId(0, juce::dontSendNotification);
            s.screen->presetChooser.setSelectedId(1, juce::dontSendNotification);
            for (std::size_t i = 0; i < s.screen->presets.size(); ++i)
                if (s.screen->presets[i].file == own)
                    s.screen->presetChooser.setSelectedId(static_cast<int>(i) + 1, juce::dontSendNotification);
            s.screen->presetChosen();
        },
        [&] { sink += parseAll(listedAndChosen); });
    readyWithPreset = readyWithPreset && s.screen->loadedPresetFile == own;
    // Where the time of a choice goes, the table's rows already there.
    std::vector<double> listing, applying, refreshing;
    for (int i = 0; i < turnsWanted(); ++i)
    {
        listing.push_back(kb::secondsOf([&] { s.screen->rebuildPresetList(own); }));
        auto configuration = BulkCapturePresetStore::readPreset(own);
        applying.push_back(kb::secondsOf([&] { s.screen->applyConfiguration(configuration); }));
        refreshing.push_back(kb::secondsOf([&] { s.screen->updateControls(); }));
    }
    std::printf("  of which listing the presets again %s, applying the configuration %s, refreshing the controls %s\n",
                kb::describe(kb::spreadOf(listing)).c_str(), kb::describe(kb::spreadOf(applying)).c_str(),
                kb::describe(kb::spreadOf(refreshing)).c_str());
    std::printf("%s\n", kb::compare("Choosing the 128-row preset (lists 500 again)", choosing,
                                    "reading and parsing the 501 files", "1.5 or less")
                            .c_str());
    s.screen.reset();
    manager.closeAudioDevice();
    if (!readyWithPreset)
        std::printf("  the screen did not end with the 128-row preset applied\n");
    if (sink == 0)
        std::printf("  the floor parsed nothing\n");
}
