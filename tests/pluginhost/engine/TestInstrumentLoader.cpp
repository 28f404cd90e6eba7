#include "TestInstrumentLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kovani::test
{
juce::PluginDescription testInstrumentDescription()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, KOVANI_TEST_INSTRUMENT_BUNDLE);
    EXPECT_EQ(found.size(), 1) << "no plug-in found in " << KOVANI_TEST_INSTRUMENT_BUNDLE;
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> loadTestInstrumentVst3(const juce::String& switches, double sampleRate,
                                                                  int blockSize, juce::String* error)
{
    static const auto description = testInstrumentDescription();
    juce::AudioPluginFormatManager manager;
    manager.addFormat(new juce::VST3PluginFormat());
    ::setenv("KOVANI_TEST_INSTRUMENT", switches.toRawUTF8(), 1);
    juce::String message;
    auto instance = manager.createPluginInstance(description, sampleRate, blockSize, message);
    ::unsetenv("KOVANI_TEST_INSTRUMENT");
    if (error != nullptr)
        *error = message;
    else
        EXPECT_NE(instance, nullptr) << message;
    return instance;
}
} // namespace kovani::test
