#pragma once

#include <filesystem>
#include <string>

namespace kovani::test
{
// A file of tests/fixtures/hostile: small inputs that once crashed, hung or
// corrupted data in a reader.
std::filesystem::path hostileFixture(const std::string& name);

// A file of tests/fixtures/pictures: small pictures made by other programs.
std::filesystem::path pictureFixture(const std::string& name);
} // namespace kovani::test
