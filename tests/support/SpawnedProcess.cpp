/*
 * Ties a child process to an object's lifetime: the constructor spawns it with its output sent to
 * the log, and the destructor asks it to end and waits, which also leaves no zombie.
 */
#include "support/SpawnedProcess.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kovani::test
{
SpawnedProcess::SpawnedProcess(std::vector<std::string> command, const std::filesystem::path& log, int descriptor)
{
    std::vector<char*> arguments;
    for (auto& argument : command)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added: descriptor 1 must be the log before 2 is copied from
    // it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (descriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, descriptor, 3);
    if (::posix_spawnp(&id, arguments[0], &actions, nullptr, arguments.data(), environ) != 0)
        id = 0;
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedProcess::~SpawnedProcess()
{
    // The check for a positive id matters: kill with 0 would signal the test's own process group.
    if (id > 0 && ::kill(id, SIGTERM) == 0)
        ::waitpid(id, nullptr, 0);
}
} // namespace kovani::test
