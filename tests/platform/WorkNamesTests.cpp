// The names work entries are made under: a child forked from the application draws
// names of its own, never the very names its parent draws next.
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/SaveTemporaries.h"
#include "platform/WorkNames.h"

namespace
{
namespace wp = kovani::platform;

// The name a forked child draws, and the one the parent draws after the fork.
std::pair<std::string, std::string> drawnInChildAndParent(const std::function<std::string()>& draw)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        const auto name = draw();
        const bool written = ::write(pipe[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    const auto parentName = draw();
    std::string childName;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        childName.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return {childName, parentName};
}

TEST(WorkNames, AForkedChildDrawsNamesOfItsOwn)
{
    const std::pair<const char*, std::function<std::string()>> draws[] = {
        {"a hex work name", [] { return wp::randomHexName(".kovani-kit-save-", 32); }},
        {"a save's temporary", [] { return wp::randomTemporaryName("Rock.k-studio-kit", wp::saveTemporaryShape); }},
    };
    for (const auto& [what, draw] : draws)
    {
        SCOPED_TRACE(what);
        // Drawn once before the fork, as a running application has.
        const auto before = draw();
        const auto [child, parent] = drawnInChildAndParent(draw);
        EXPECT_EQ(child.size(), before.size());
        EXPECT_EQ(parent.size(), before.size());
        EXPECT_NE(child, parent);
    }
}

TEST(WorkNames, NamesHaveTheirShape)
{
    const auto name = wp::randomHexName("work-", 32);
    EXPECT_TRUE(wp::isPrefixAndHexName(name, "work-", 32)) << name;
    const auto temporary = wp::randomTemporaryName("Kit", wp::saveTemporaryShape);
    EXPECT_TRUE(wp::isSaveTemporaryOf(temporary, "Kit")) << temporary;
    const auto letters = wp::randomName("", 2000, "ab");
    EXPECT_NE(letters.find('a'), std::string::npos);
    EXPECT_NE(letters.find('b'), std::string::npos);
    EXPECT_EQ(letters.find_first_not_of("ab"), std::string::npos);
}
} // namespace
