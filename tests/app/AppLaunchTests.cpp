#include <csignal>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <juce_core/juce_core.h>

#include "support/MessageLoop.h"
#include "support/TempFolder.h"

namespace
{
// Waits up to 20 s for a window of the process whose title matches the pattern.
bool waitForWindow(pid_t pid, const juce::String& titlePattern)
{
    return kovani::test::pumpMessagesUntil(
        [&]
        {
            juce::ChildProcess search;
            return search.start(juce::StringArray{"xdotool", "search", "--all", "--pid", juce::String(pid), "--name",
                                                  titlePattern}) &&
                   search.readAllProcessOutput().trim().isNotEmpty();
        },
        std::chrono::seconds(20));
}

// Starts the real executable and waits for its own window on the X display.
TEST(KovaniStudioLaunch, OpensItsWindow)
{
    char* const arguments[] = {const_cast<char*>(KOVANI_STUDIO_PATH), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KOVANI_STUDIO_PATH, nullptr, nullptr, arguments, environ), 0);

    EXPECT_TRUE(waitForWindow(pid, "^Kovani Studio \\(2\\.2\\.3\\)$"))
        << "no window titled \"Kovani Studio (2.2.3)\" from the started process";

    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the app is still running";
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A first start in an empty settings folder, then a quit request: the start-up
// steps log in their order, the files are made, and the crash session ends cleanly.
TEST(KovaniStudioLaunch, StartsInOrderAndShutsDownCleanly)
{
    kovani::test::TempFolder home;
    const auto config = home / "config";
    const auto log = home / "stdout.txt";
    const auto appData = config / "kovani" / "kovanistudio";
    std::filesystem::create_directories(appData);
    // A configured output device: start-up lists the devices and opens it.
    kovani::test::writeFile(appData / "config.json",
                            R"({"audioDeviceOut": "Kovani Virtual Output", "lastFolder": "/music"})");

    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + config.string()};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string(*variable).rfind("XDG_CONFIG_HOME=", 0) != 0)
            environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* const arguments[] = {const_cast<char*>(KOVANI_STUDIO_PATH), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KOVANI_STUDIO_PATH, &actions, nullptr, arguments, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    ASSERT_TRUE(waitForWindow(pid, "Kovani Studio"));

    // SIGINT is a quit request: with nothing open the app closes at once.
    ::kill(pid, SIGINT);
    int status = 0;
    const bool ended = kovani::test::pumpMessagesUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                                       std::chrono::seconds(20));
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the app did not quit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The console log shows the steps in start-up order.
    const auto output = kovani::test::readFile(log);
    const std::vector<std::string> steps{"[info] logs level is set to: debug", "[info] audio devices available:",
                                         "[info] -- device name: Kovani Virtual Output",
                                         "[info] trying to set: in:  out: Kovani Virtual Output buffer: 64"};
    std::size_t at = 0;
    for (const auto& step : steps)
    {
        const auto found = output.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << output;
        at = found;
    }
    EXPECT_EQ(kovani::test::readFile(appData / "config.json"),
              "{\n    \"kovaniEndpoint\": \"http://kovani.local\",\n    \"lastFolder\": \"/music\",\n"
              "    \"lastSoundFolder\": \"/music\",\n    \"lastKitFolder\": \"/music\",\n"
              "    \"audioDevice\": \"Kovani Virtual Output\",\n    \"audioDeviceOut\": \"Kovani Virtual Output\",\n"
              "    \"sampleRate\": 44100,\n    \"bufferSize\": 64,\n"
              "    \"outputChannels\": 2,\n    \"inputChannels\": 0,\n    \"alsaPeriods\": 4\n}");
    EXPECT_TRUE(std::filesystem::exists(appData / "clean.mix.json"));
    const auto sessions = appData / "crash-reports" / "Sessions";
    EXPECT_TRUE(!std::filesystem::exists(sessions) || std::filesystem::is_empty(sessions))
        << "a clean shutdown removes its session";
}
} // namespace
