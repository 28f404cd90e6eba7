#include <filesystem>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "fixtures/instrument/TestInstrumentLoader.h"
#include "support/TempFolder.h"

namespace
{
// No display set, or one that is not there (a stale ssh session): the app says
// why, on the standard error stream and in the log, and exits before anything else starts, so no crash session is left
// for the next start to report.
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
        EXPECT_TRUE(output.contains("[error] Kovani Studio needs a graphical display")) << "not in the log: " << output;
        EXPECT_FALSE(std::filesystem::exists(config / "kovani" / "kovanistudio" / "crash-reports"))
            << display.joinIntoString(" ");
    }
}

// The plug-in browser starts the app with the scan switch to test one plug-in
// file: it needs no display, writes what it found and starts no crash session;
// arguments it cannot use are refused with a sentence.
TEST(KovaniStudioLaunch, WithTheScanSwitchItTestsOnePluginFileAndExits)
{
    kovani::test::TempFolder folder;
    const auto result = juce::File(folder.path().string()).getChildFile("result.xml");
    const auto bundle = kovani::test::testInstrumentBundle().getFullPathName();
    struct Case
    {
        juce::String resultPath;
        juce::uint32 exitCode;
        const char* output;
    };
    const Case cases[] = {{result.getFullPathName(), 0, ""}, {"relative.xml", 64, "The plug-in scan was not started"}};
    for (const auto& c : cases)
    {
        // The test's own DISPLAY names no server: unset, the plug-in's framework would try ":0.0".
        juce::StringArray command{"/usr/bin/env",
                                  "XDG_CONFIG_HOME=" + juce::String(folder.path().string()),
                                  KOVANI_STUDIO_PATH,
                                  "--scan-plugin",
                                  "VST3",
                                  c.resultPath,
                                  bundle};
        juce::ChildProcess process;
        ASSERT_TRUE(process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE(process.waitForProcessToFinish(30000));
        EXPECT_EQ(process.getExitCode(), c.exitCode) << output;
        EXPECT_TRUE(output.contains(c.output)) << output;
    }
    EXPECT_TRUE(result.loadFileAsString().contains("name=\"KovaniTestInstrument\"")) << result.loadFileAsString();
    EXPECT_FALSE(std::filesystem::exists(folder / "kovani" / "kovanistudio" / "crash-reports"));
}
} // namespace
