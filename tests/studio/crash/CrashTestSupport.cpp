/*
 * Helpers for the crash tests: they read ZIP files through two separate readers, build JSON values
 * and run a second process. ChildProcess starts its program in the constructor with standard
 * output on a pipe; readLine gathers bytes from that pipe in a buffer and hands out whole lines.
 * killAndWait and wait both collect the ended process and set pid back to -1, so whichever comes
 * first settles the result, and the destructor kills a child that neither has collected.
 * lockIsFree is built on this class.
 */
#include "CrashTestSupport.h"

#include <array>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kovani::test
{
juce::File toFile(const std::filesystem::path& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

std::vector<std::string> zipEntryNames(const juce::File& zip)
{
    juce::ZipFile file(zip);
    std::vector<std::string> names;
    for (int i = 0; i < file.getNumEntries(); ++i)
        names.push_back(file.getEntry(i)->filename.toStdString());
    return names;
}

std::string zipEntryText(const juce::File& zip, const std::string& name)
{
    juce::ZipFile file(zip);
    const auto* entry = file.getEntry(juce::String(name));
    if (entry == nullptr)
        return {};
    std::unique_ptr<juce::InputStream> stream(file.createStreamForEntry(*entry));
    if (stream == nullptr)
        return {};
    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock(bytes);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

std::vector<std::string> unzipListing(const juce::File& zip)
{
    const auto command = "unzip -Z1 '" + zip.getFullPathName().toStdString() + "'";
    std::vector<std::string> names;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return names;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr)
    {
        std::string text(line.data());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        names.push_back(text);
    }
    ::pclose(pipe);
    return names;
}

juce::var jsonObject(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once, so the object is owned before
    // any property is set.
    juce::var result(object);
    for (const auto& [name, value] : members)
        object->setProperty(name, value);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    // Both pipe ends close when the child starts its program. The dup2 action below gives the
    // child a copy as descriptor 1, and that copy stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The first argument is used as a path as it stands, without a search through PATH. After a
    // failure pid is set to -1, so the other methods see that there is no child.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent has closed its own write end, so a read can report the end of output once the
    // child is gone.
    output = pipeEnds[0];
}

ChildProcess::~ChildProcess()
{
    if (pid > 0)
        killAndWait(SIGKILL);
    if (output >= 0)
        ::close(output);
}

std::string ChildProcess::readLine(int timeoutMs)
{
    // One deadline covers the whole call, so a child that sends bytes without a line end cannot
    // extend the wait.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    for (;;)
    {
        // Lines already buffered are served before the clock or the pipe is looked at. If one read
        // brings "a\nb\n", this call returns "a" and the next returns "b".
        if (const auto end = buffered.find('\n'); end != std::string::npos)
        {
            auto line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            return line;
        }
        const auto now = juce::Time::getMillisecondCounter();
        // Leaving at the deadline also keeps the unsigned subtraction below from wrapping round.
        if (output < 0 || now >= deadline)
            return {};
        pollfd descriptor{output, POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(deadline - now)) <= 0)
            return {};
        char chunk[512];
        const auto count = ::read(output, chunk, sizeof(chunk));
        if (count <= 0)
            return {};
        buffered.append(chunk, static_cast<std::size_t>(count));
    }
}

int ChildProcess::killAndWait(int signal)
{
    // This check matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid <= 0)
        return 0;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Once collected, the number may be given to another process, so it must not be used again.
    pid = -1;
    // A child that had already ended by itself gives 0, whatever signal was sent.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int ChildProcess::wait()
{
    if (pid <= 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool lockIsFree(const std::string& lockHolder, const juce::File& lockFile)
{
    // The attempt is made from another process. A helper that cannot start or does not answer in
    // time gives an empty line, which counts as not free.
    ChildProcess child({lockHolder, lockFile.getFullPathName().toStdString(), "try"});
    const auto answer = child.readLine();
    child.wait();
    return answer == "acquired";
}
} // namespace kovani::test
