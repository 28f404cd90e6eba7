/*
 * Builds paths below the folder that the build passes in as KOVANI_FIXTURES, without checking that
 * the file exists.
 */
#include "support/Fixtures.h"

namespace kovani::test
{
std::filesystem::path hostileFixture(const std::string& name)
{
    return std::filesystem::path(KOVANI_FIXTURES) / "hostile" / name;
}

std::filesystem::path pictureFixture(const std::string& name)
{
    return std::filesystem::path(KOVANI_FIXTURES) / "pictures" / name;
}
} // namespace kovani::test
