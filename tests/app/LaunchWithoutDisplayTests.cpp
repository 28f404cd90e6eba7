#include <filesystem>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "support/TempFolder.h"

namespace
{
// No display set, or one that is not there (a stale ssh session): the app says
// why and exits before anything else starts, so no crash session is left for the
// next start to report.
TEST(KovaniStudioLaunch, WithoutAReachableDisplayItSaysWhyAndExits)
{
    const std::vector<juce::StringArray> displays{{"-u", "DISPLAY"}, {"DISPLAY=:4711"}, {"DISPLAY=nowhere.invalid:0"}};
    for (const auto& display : displays)
    {
        kovani::test::TempFolder config;
        juce::StringArray command{"/usr/bin/env"};
        command.addArray(display);
        command.add("XDG_CONFIG_HOME=" + juce::String(config.path().string()));
        command.add(KOVANI_STUDIO_PATH);

        juce::ChildProcess process;
        ASSERT_TRUE(process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE(process.waitForProcessToFinish(10000));
        EXPECT_EQ(process.getExitCode(), 1u) << display.joinIntoString(" ");
        EXPECT_TRUE(output.contains("needs a graphical display, and none can be reached")) << output;
        EXPECT_FALSE(std::filesystem::exists(config / "kovani" / "kovanistudio" / "crash-reports"))
            << display.joinIntoString(" ");
    }
}
} // namespace
