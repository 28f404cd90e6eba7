// A model test has no display to reach: started without DISPLAY it gets a name no X
// server has (the framework would try ":0.0"), and one that reaches for a display fails.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
bool runsAsChild()
{
    return std::getenv("KOVANI_NO_DISPLAY_CHILD") != nullptr;
}

// The children of the test below; each skips unless it runs as one.
TEST(NoDisplayChild, SaysItsDisplay)
{
    if (!runsAsChild())
        GTEST_SKIP() << "runs only as the child of the no-display test";
    std::printf("DISPLAY=%s\n", std::getenv("DISPLAY"));
}

TEST(NoDisplayChild, AsksForTheScreens)
{
    if (!runsAsChild())
        GTEST_SKIP() << "runs only as the child of the no-display test";
    std::printf("screens: %d\n", juce::Desktop::getInstance().getDisplays().displays.size());
}

TEST(NoDisplay, AModelTestGetsADisplayNoServerHasAndFailsWhenItReachesForOne)
{
    struct Case
    {
        const char* child;
        const char* display; // nullptr: started without DISPLAY
        int exitCode;
        std::vector<const char*> output;
    };
    const Case cases[] = {
        {"SaysItsDisplay", nullptr, 0, {"DISPLAY=/dev/null/no-display\n"}},
        {"SaysItsDisplay", "DISPLAY=", 0, {"DISPLAY=/dev/null/no-display\n"}},
        {"AsksForTheScreens",
         nullptr,
         1,
         {"screens: 0\n", "A test without the label gui reached for a graphical display"}},
    };
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.child) + (c.display != nullptr ? " with " + std::string(c.display) : ""));
        juce::StringArray command{"/usr/bin/env", "-u", "DISPLAY", "KOVANI_NO_DISPLAY_CHILD=1"};
        if (c.display != nullptr)
            command.add(c.display);
        command.addArray(juce::StringArray{self, "--gtest_filter=NoDisplayChild." + juce::String(c.child)});
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE(child.waitForProcessToFinish(60000));
        EXPECT_EQ(child.getExitCode(), static_cast<juce::uint32>(c.exitCode)) << output;
        for (const auto* expected : c.output)
            EXPECT_TRUE(output.contains(expected)) << output;
    }
}
} // namespace
