/*
 * Joins a fixture's name onto the folder that the build supplies as KOVANI_HOSTILE_FIXTURES.
 */
#include "support/HostileFixtures.h"

namespace kovani::test
{
std::filesystem::path hostileFixture(const std::string& name)
{
    return std::filesystem::path(KOVANI_HOSTILE_FIXTURES) / name;
}
} // namespace kovani::test
