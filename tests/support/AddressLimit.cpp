/*
 * Runs one test in a second process of the same executable whose address space may grow by only 1
 * GiB, and returns its answer as text. The parent, resultWithinOneMoreGiB, writes the arguments
 * into a temporary folder, names that folder in an environment variable and starts the child with
 * a filter for the one test. There answerWithinOneMoreGiB finds the variable, sets the limit, runs
 * the action and leaves the result in the folder. The parent reads it only after the child has
 * ended with status 0.
 */
#include "support/AddressLimit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempFolder.h"

extern char** environ;

namespace kovani::test
{
namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Names the folder through which the parent and its child exchange arguments and result.
constexpr const char* exchangeVariable = "KOVANI_ADDRESS_LIMITED_CHILD";

// This process's environment with the exchange folder named.
std::vector<std::string> childEnvironment(const fs::path& exchange)
{
    // The "=" belongs to the prefix, so a variable whose longer name merely begins the same way is
    // kept. An inherited value is left out, as getenv could otherwise find it before the new one.
    const std::string prefix = std::string(exchangeVariable) + "=";
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, prefix.c_str(), prefix.size()) != 0)
            variables.emplace_back(*variable);
    variables.push_back(prefix + exchange.string());
    return variables;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the given
// strings, which must outlive the result and stay unchanged.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Its last few lines are what tell why a child failed.
std::string endOfOutput(const fs::path& output)
{
    const auto text = readFile(output);
    // Counted in bytes: of a 5000-byte output the last 3000 are kept, from offset 2000 on.
    constexpr std::size_t kept = 3000;
    return "\nIts output ended with:\n" + (text.size() > kept ? text.substr(text.size() - kept) : text);
}

// Waits for the child until the deadline; true when it ended.
bool ended(pid_t child, int& status, std::chrono::seconds deadline)
{
    // A steady clock keeps the deadline unaffected by changes to the system time.
    const auto end = Clock::now() + deadline;
    for (;;)
    {
        // WNOHANG makes this return 0 at once while the child still runs, which leads on to the
        // deadline check.
        const pid_t reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == child)
            return true;
        // When the child can no longer be waited for, it counts as ended with status 0, and the
        // caller then judges by whether a result file exists.
        if (reaped < 0 && errno != EINTR)
        {
            status = 0;
            return true;
        }
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Caps the whole process for good, so it may run only in the child: with the hard limit lowered
// too, an ordinary process cannot raise it again.
void limitAddressSpace()
{
#if !defined(KOVANI_ADDRESS_SANITIZER)
    // The sanitizer's shadow memory cannot live under a limit.
    std::ifstream statm("/proc/self/statm");
    // The first number in statm is the process's total size in pages. With 50000 pages of 4096
    // bytes the limit becomes 204800000 + 1073741824 = 1278541824 bytes. The count stays 0 if the
    // file cannot be read, which is treated as a failure below.
    std::uint64_t pages = 0;
    statm >> pages;
    const auto limit =
        static_cast<rlim_t>(pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{1} << 30));
    const rlimit addressSpace{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
        throw std::runtime_error("The child could not limit its address space: " + std::string(std::strerror(errno)));
#endif
}
} // namespace

// Failures come back through the same string as answers: a child that cannot start, overruns,
// crashes or gives no answer yields a sentence saying so.
std::string resultWithinOneMoreGiB(const std::string& childTest, const std::vector<std::string>& arguments,
                                   std::chrono::seconds deadline)
{
    const TempFolder exchange;
    // Each argument is followed by a zero byte, so "a" and "bc" become five bytes and empty
    // arguments survive. An argument must not contain a zero byte itself.
    std::string joined;
    for (const auto& argument : arguments)
        joined += argument + '\0';
    writeFile(exchange / "arguments", joined);
    const auto output = exchange / "output";
    const auto result = exchange / "result";

    std::vector<std::string> command{fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + childTest};
    auto environment = childEnvironment(exchange.path());
    auto commandPointers = pointersTo(command);
    auto environmentPointers = pointersTo(environment);
    // Descriptor 1 is opened on the output file first and then copied to 2, so both streams land
    // in one file. In the other order errors would go to the parent's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    // posix_spawn returns the error number itself, which is why strerror gets this value and not
    // errno.
    const int started = ::posix_spawn(&child, command[0].c_str(), &actions, nullptr, commandPointers.data(),
                                      environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    const std::string named = "The address-limited child " + childTest;
    if (started != 0)
        return named + " could not be started: " + std::strerror(started) + ".";

    int status = 0;
    // On a timeout the child is killed and then waited for, so no zombie remains and its output is
    // complete when read.
    if (!ended(child, status, deadline))
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return named + " did not end within " + std::to_string(deadline.count()) + " s, so it was killed." +
               endOfOutput(output);
    }
    // Tested before the exit status, which has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(status))
        return named + " died of signal " + std::to_string(WTERMSIG(status)) + "." + endOfOutput(output);
    if (WEXITSTATUS(status) != 0)
        return named + " exited with status " + std::to_string(WEXITSTATUS(status)) + "." + endOfOutput(output);
    // Reached, for example, when the child's test passes without calling answerWithinOneMoreGiB.
    if (!fs::exists(result))
        return named + " ended without an answer." + endOfOutput(output);
    return readFile(result);
}

// Returns false without running the action when the process is not such a child, and true once an
// answer is written, even if that answer is an exception's message.
bool answerWithinOneMoreGiB(const LimitedAction& action)
{
    const char* exchange = std::getenv(exchangeVariable);
    if (exchange == nullptr)
        return false;
    const fs::path folder(exchange);
    std::vector<std::string> arguments;
    const auto joined = readFile(folder / "arguments");
    for (std::size_t start = 0; start < joined.size();)
    {
        // If no zero byte is left, min turns npos into the end of the text. For "a" and "bc" the
        // starts are 0 and 2, and the loop stops at 5.
        const auto end = std::min(joined.find('\0', start), joined.size());
        arguments.push_back(joined.substr(start, end - start));
        start = end + 1;
    }

    std::string answer;
    try
    {
        // Set after the arguments are read and right before the action, so the spare 1 GiB is left
        // for the action.
        limitAddressSpace();
        answer = action(arguments);
    }
    catch (const std::exception& error)
    {
        answer = error.what();
    }
    // Written whole and then named, so the parent never reads half an answer.
    writeFile(folder / "answer.part", answer);
    fs::rename(folder / "answer.part", folder / "result");
    return true;
}
} // namespace kovani::test
