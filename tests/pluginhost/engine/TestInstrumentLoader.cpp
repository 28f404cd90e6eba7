/*
 * Forwards to the shared fixture loader and turns its error text into test expectations.
 */
#include "TestInstrumentLoader.h"

#include <gtest/gtest.h>

#include "fixtures/instrument/TestInstrumentLoader.h"

namespace kovani::test
{
juce::PluginDescription testInstrumentDescription()
{
    juce::String error;
    const auto description = findTestInstrument(&error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return description;
}

std::unique_ptr<juce::AudioPluginInstance> loadTestInstrumentVst3(const juce::String& switches, double sampleRate,
                                                                  int blockSize, juce::String* error)
{
    juce::String message;
    auto instance = createTestInstrument(switches, sampleRate, blockSize, message);
    // A caller that passes error receives the message and no expectation is raised, so it can test
    // a failed load itself and must handle a null instance.
    if (error != nullptr)
        *error = message;
    else
        EXPECT_NE(instance, nullptr) << message;
    return instance;
}
} // namespace kovani::test
