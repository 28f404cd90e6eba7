/*
 * Covers how the catalog lists and creates plug-ins through the formats it is given, and how a
 * session refuses work away from the JUCE message thread. The first test registers an effect and
 * an instrument, then creates the listed instrument. The second calls the session from a worker
 * thread and checks the outcomes after joining it.
 */
#include "SessionFixture.h"
#include "pluginhost/engine/PluginCatalog.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kovani;

TEST(PluginCatalog, HostsThroughTheInjectedFormatsAndListsInstrumentsOnly)
{
    EXPECT_EQ(pluginhost::createDefaultPluginFormats().size(), 1u); // VST3 only on this platform

    std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats;
    formats.push_back(std::make_unique<juce::VST3PluginFormat>());
    pluginhost::PluginCatalog catalog(std::move(formats));
    ASSERT_EQ(catalog.getFormatManager().getNumFormats(), 1);

    const auto instrument = test::testInstrumentDescription();
    EXPECT_TRUE(instrument.isInstrument);
    auto effect = instrument;
    effect.name = "An effect";
    effect.isInstrument = false;
    // The path must differ from the instrument's, because the known list replaces an entry with
    // the same file and identifiers. Registering a type does not load it, so the file need not
    // exist.
    effect.fileOrIdentifier = "/nowhere/effect.vst3";
    catalog.getKnownPlugins().addType(effect);
    catalog.getKnownPlugins().addType(instrument);
    const auto instruments = catalog.instrumentPlugins();
    ASSERT_EQ(instruments.size(), 1);
    EXPECT_EQ(instruments[0].name, "KovaniTestInstrument");

    juce::String error;
    auto instance = catalog.createInstance(instruments[0], 48000.0, 256, error);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_EQ(instance->getBusCount(false), 4);

    // Without formats nothing can create the same description, so the call returns null and fills
    // in the error.
    pluginhost::PluginCatalog empty(std::vector<std::unique_ptr<juce::AudioPluginFormat>>{});
    EXPECT_EQ(empty.createInstance(instruments[0], 48000.0, 256, error), nullptr);
    EXPECT_TRUE(error.isNotEmpty());
}

TEST(PluginCatalog, SessionOperationsRefuseOtherThreads)
{
    test::SessionFixture fixture;
    juce::String hostError;
    bool batchThrew = false;
    std::thread other(
        [&]
        {
            std::unique_ptr<juce::AudioPluginInstance> none;
            // The instance is null, yet the thread error is expected, so the thread check has to
            // come first.
            hostError = fixture.session.hostPlugin(none);
            try
            {
                fixture.session.captureBatch({test::hitRequest(100)}, {});
            }
            catch (const std::logic_error& error)
            {
                batchThrew = juce::String(error.what()) ==
                             "Hosted plug-in capture batch request must run on the JUCE message thread";
            }
        });
    // The worker writes both results by reference, so they may be read only after the join.
    other.join();
    EXPECT_EQ(hostError, "Hosted plug-in loading must run on the JUCE message thread");
    EXPECT_TRUE(batchThrew);
}
