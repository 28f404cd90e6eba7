#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
TEST(KovaniStudioLaunch, WithoutADisplayItSaysWhyAndExits)
{
    // Start through env so the child runs with DISPLAY removed.
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(juce::StringArray{"/usr/bin/env", "-u", "DISPLAY", KOVANI_STUDIO_PATH},
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE(process.waitForProcessToFinish(10000));
    EXPECT_EQ(process.getExitCode(), 1u);
    EXPECT_TRUE(output.contains("needs a graphical display")) << output;
}
} // namespace
