/*
 * Checks SHA-256 digests against the published vectors and against JUCE's own implementation, from
 * memory and from a file. Each digest comparison runs once for the automatic engine and once for
 * the portable one, so both have to give the same result. hashHex feeds its text in slices and
 * randomBytes supplies the input, so a digest that depended on how the data was split would show
 * up as a mismatch.
 */
#include <random>

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include "studio/crash/Sha256.h"
#include "support/TempFolder.h"

using kovani::studio::crash::Sha256;
using kovani::studio::crash::toLowerHex;

namespace
{
std::string hashHex(const std::string& text, Sha256::Engine engine, std::size_t pieces = 1)
{
    Sha256 hash(engine);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    // A step of zero would never advance the loop, so one byte is the minimum. The division rounds
    // down and the rest goes in as an extra update: 1000 bytes in 3 pieces become 333, 333, 333
    // and 1. Empty text makes no update call at all.
    const std::size_t step = std::max<std::size_t>(1, text.size() / pieces);
    for (std::size_t offset = 0; offset < text.size(); offset += step)
        hash.update(std::span(data + offset, std::min(step, text.size() - offset)));
    return toLowerHex(hash.finish());
}

std::string randomBytes(std::size_t count, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so the same count and seed give the same bytes
    // on each run and a failing length can be repeated.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

const Sha256::Engine engines[] = {Sha256::Engine::automatic, Sha256::Engine::portable};
} // namespace

TEST(Sha256, StandardVectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto engine : engines)
        for (const auto& [text, digest] : vectors)
            EXPECT_EQ(hashHex(text, engine), digest) << text.size() << " bytes";
}

TEST(Sha256, SameDigestAsTheFrameworkForEveryLengthAndSplit)
{
    // Padding adds at least 9 bytes to the last 64-byte block: 55 bytes still fit in one block
    // while 56 need a second, and 119 and 120 meet the same limit one block later.
    for (const auto engine : engines)
        for (std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65537})
            for (std::size_t pieces : {1, 3, 64})
            {
                const auto bytes = randomBytes(length, static_cast<unsigned>(length));
                const auto expected = juce::SHA256(bytes.data(), bytes.size()).toHexString().removeCharacters(" ");
                EXPECT_EQ(hashHex(bytes, engine, pieces), expected.toStdString()) << length << " in " << pieces;
            }
}

TEST(Sha256, FileDigestMatchesTheFrameworkAndMissingFileGivesNone)
{
    const kovani::test::TempFolder folder;
    const auto bytes = randomBytes(3 * 1024 * 1024 + 17, 7);
    kovani::test::writeFile(folder / "binary", bytes);
    const juce::File file(juce::String((folder / "binary").string()));
    const auto expected = juce::SHA256(file).toHexString().removeCharacters(" ").toStdString();
    for (const auto engine : engines)
    {
        const auto digest = kovani::studio::crash::sha256OfFile(folder / "binary", engine);
        ASSERT_TRUE(digest);
        EXPECT_EQ(toLowerHex(*digest), expected);
    }
    EXPECT_FALSE(kovani::studio::crash::sha256OfFile(folder / "missing"));
    // A folder exists but has no content to hash, so it gives no digest, just like a missing file.
    EXPECT_FALSE(kovani::studio::crash::sha256OfFile(folder.path()));
}
