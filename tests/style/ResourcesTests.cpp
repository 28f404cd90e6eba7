/*
 * Checks the resources compiled into the program against the files they were made from. One table
 * pairs each lookup name with its file name and drives the list, lookup and picture tests, so a
 * new resource needs a row at the matching position. The byte comparison reads the folder
 * KOVANI_RESOURCES_DIR at run time, which must therefore exist where the tests run. The remaining
 * tests cover names that must miss and the contents of the font, licence and mixer template.
 */
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>
#include <rapidjson/document.h>

#include "resources/BinaryData.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Pairs the name a lookup takes with the original file name. Hyphens are dropped and dots become
// underscores, so "rack-tom.png" is found as "racktom_png" and "clean.mix.json" as
// "clean_mix_json".
struct Entry
{
    const char* name;
    const char* fileName;
};

// Table order: the order of both name lists.
const std::vector<Entry> table = {
    {"ShareTechMonoRegular_ttf", "ShareTechMono-Regular.ttf"},
    {"ShareTechMonoOFL_txt", "ShareTechMono-OFL.txt"},
    {"snare_png", "snare.png"},
    {"kick_png", "kick.png"},
    {"hihat_png", "hihat.png"},
    {"racktom_png", "rack-tom.png"},
    {"floortom_png", "floor-tom.png"},
    {"ride_png", "ride.png"},
    {"crash_png", "crash.png"},
    {"kicksilverpearl_png", "kick-silver-pearl.png"},
    {"kickkovani_png", "kick-kovani.png"},
    {"racktomsilverpearl_png", "rack-tom-silver-pearl.png"},
    {"racktomkovani_png", "rack-tom-kovani.png"},
    {"floortomsilverpearl_png", "floor-tom-silver-pearl.png"},
    {"floortomkovani_png", "floor-tom-kovani.png"},
    {"clean_mix_json", "clean.mix.json"},
};

// A file that cannot be read gives an empty block, which the caller has to rule out before
// comparing.
juce::MemoryBlock sourceFile(const char* fileName)
{
    juce::MemoryBlock block;
    juce::File(KOVANI_RESOURCES_DIR).getChildFile(fileName).loadFileAsData(block);
    return block;
}

TEST(EmbeddedResources, ListsEveryFileInTableOrder)
{
    // Stops the test here on a mismatch, since the loop would otherwise index past the end of a
    // shorter list.
    ASSERT_EQ(BinaryData::namedResourceListSize, static_cast<int>(table.size()));
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_STREQ(BinaryData::namedResourceList[i], table[i].name);
        EXPECT_STREQ(BinaryData::originalFilenames[i], table[i].fileName);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(table[i].name), table[i].fileName);
    }
}

TEST(EmbeddedResources, LookupGivesTheFileBytesFollowedByAZero)
{
    for (const auto& entry : table)
    {
        SCOPED_TRACE(entry.name);
        // Starts at a value no resource can have, so a lookup that leaves it untouched fails the
        // size check.
        int size = -1;
        const char* data = BinaryData::getNamedResource(entry.name, size);
        ASSERT_NE(data, nullptr);
        const auto expected = sourceFile(entry.fileName);
        ASSERT_GT(expected.getSize(), 0u);
        // Must hold before memcmp, which reads the full expected length from both sides.
        ASSERT_EQ(static_cast<std::size_t>(size), expected.getSize());
        EXPECT_EQ(std::memcmp(data, expected.getData(), expected.getSize()), 0);
        // The zero lies one past the reported size and is not counted in it.
        EXPECT_EQ(data[size], '\0');
    }
    // The direct symbols are the same data.
    int size = 0;
    // For char pointers EXPECT_EQ compares addresses, so this proves that no second copy exists
    // behind the lookup.
    EXPECT_EQ(BinaryData::getNamedResource("clean_mix_json", size), BinaryData::clean_mix_json);
    EXPECT_EQ(size, BinaryData::clean_mix_jsonSize);
}

TEST(EmbeddedResources, OnlyAnExactNameFindsAResource)
{
    // "lJck_png" has the same 31-based string hash as "kick_png".
    const char* misses[] = {"kick.png", "Kick_png", "kick_pn", "kick_png ", "", "lJck_png", "clean.mix.json"};
    // The colliding names differ only in their first two letters, and 107 * 31 + 105 = 108 * 31 +
    // 74 = 3422. A lookup that compared hashes alone would return the kick picture here.
    for (const auto* name : misses)
    {
        SCOPED_TRACE(name);
        // The odd starting value shows that a miss really sets the size to 0.
        int size = 99;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(name), nullptr);
    }
    int size = 99;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(nullptr), nullptr);
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("racktomkovani_png"), "rack-tom-kovani.png");
}

TEST(EmbeddedResources, PicturesAre384SquareEightBitRgbaAndAllDifferent)
{
    std::vector<juce::MemoryBlock> pictures;
    for (const auto& entry : table)
    {
        if (!juce::String(entry.fileName).endsWith(".png"))
            continue;
        SCOPED_TRACE(entry.name);
        int size = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(BinaryData::getNamedResource(entry.name, size));
        // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the reads up to offset
        // 25 stay inside the data.
        ASSERT_GT(size, 33);
        // IHDR: width and height big-endian at 16 and 20, bit depth at 24, colour type 6 (RGBA) at 25.
        const auto readBigEndian = [data](int at)
        { return (data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]; };
        // 384 is stored as the bytes 0, 0, 1, 128, that is 1 * 256 + 128.
        EXPECT_EQ(readBigEndian(16), 384);
        EXPECT_EQ(readBigEndian(20), 384);
        EXPECT_EQ(data[24], 8);
        EXPECT_EQ(data[25], 6);

        // Decoding goes beyond the header, which could be right while the pixel data is damaged.
        const auto image = juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 384);
        EXPECT_TRUE(image.hasAlphaChannel());
        // Drawn on a transparent ground.
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);

        // Comparing with the earlier pictures only is enough for each pair to be compared once.
        for (const auto& other : pictures)
            EXPECT_NE(other, juce::MemoryBlock(data, static_cast<size_t>(size)));
        pictures.emplace_back(data, static_cast<size_t>(size));
    }
    // The table's 16 rows less the font, the licence and the mixer template.
    EXPECT_EQ(pictures.size(), 13u);
}

TEST(EmbeddedResources, FontLicenceAndMixerTemplateAreWhatTheyClaim)
{
    // A font with TrueType outlines opens with the version bytes 0, 1, 0, 0.
    const auto* font = reinterpret_cast<const unsigned char*>(BinaryData::ShareTechMonoRegular_ttf);
    EXPECT_EQ(font[0], 0x00);
    EXPECT_EQ(font[1], 0x01);
    EXPECT_EQ(font[2], 0x00);
    EXPECT_EQ(font[3], 0x00);

    // Built without a length, so it relies on the zero that follows the embedded bytes.
    const std::string licence(BinaryData::ShareTechMonoOFL_txt);
    EXPECT_NE(licence.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);

    rapidjson::Document mix;
    mix.Parse(BinaryData::clean_mix_json, static_cast<size_t>(BinaryData::clean_mix_jsonSize));
    // These are assertions because HasMember needs an object and operator[] needs the member to
    // exist.
    ASSERT_FALSE(mix.HasParseError());
    ASSERT_TRUE(mix.IsObject());
    ASSERT_TRUE(mix.HasMember("inputs"));
    ASSERT_TRUE(mix.HasMember("outputs"));
    ASSERT_TRUE(mix.HasMember("recorder"));
    EXPECT_TRUE(mix["inputs"].IsArray());
    EXPECT_TRUE(mix["outputs"].IsArray());
    EXPECT_TRUE(mix["recorder"].IsObject());
}
} // namespace
