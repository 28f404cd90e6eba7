/*
 * Tests the picture side of a kit: guessing a picture kind from an instrument's name, the embedded
 * pictures behind the kinds, cropping transparent borders, filling in the image members of a kit's
 * JSON, and reading sizes from or decoding picture bytes. Test pictures are painted in memory, and
 * the kit folder lives in a TempFolder. The repair test builds on the name guesses and embedded
 * bytes that the earlier tests check by themselves, and the decoding test feeds encoded pictures
 * back through the size reader and the decoder.
 */
#include <gtest/gtest.h>

#include "common/Json.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/PictureDecoding.h"
#include "kitdocument/KitFixtures.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

namespace
{
using kovani::test::errorOf;
using kovani::test::parse;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

std::string pngBytes(const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream(image, stream);
    // The length is passed along because PNG data contains zero bytes, at which a plain C string
    // would end.
    return std::string(static_cast<const char*>(stream.getData()), stream.getDataSize());
}

// An ARGB picture, transparent except a block of the given alpha.
juce::Image pictureWithBlock(int width, int height, juce::Rectangle<int> block, juce::uint8 alpha)
{
    // The last argument clears the new image, so pixels outside the block start with alpha 0.
    juce::Image image(juce::Image::ARGB, width, height, true);
    // getBottom() and getRight() lie one past the last pixel: {3, 2, 5, 4} paints columns 3 to 7
    // and rows 2 to 5, and an empty rectangle paints nothing.
    for (int y = block.getY(); y < block.getBottom(); ++y)
        for (int x = block.getX(); x < block.getRight(); ++x)
            image.setPixelAt(x, y, juce::Colours::red.withAlpha(alpha));
    return image;
}

TEST(InstrumentPictures, GuessesKindsFromNames)
{
    struct Case
    {
        const char* name;
        const char* kind;
    };
    // Whole words count, in any case and split at spaces, hyphens or underscores: "TOM" is a tom
    // but "Tom1" is nothing. "Hi" needs its "hat", in either order. When two kinds fit, one has
    // precedence: snare over tom, ride over crash.
    for (const auto& [name, kind] : std::initializer_list<Case>{{"Snare Top", "snare"},
                                                                {"Kick_In", "kick-silver-pearl"},
                                                                {"Bass Drum", "kick-silver-pearl"},
                                                                {"Hi-Hat Open", "hihat"},
                                                                {"HiHat", "hihat"},
                                                                {"hat hi", "hihat"},
                                                                {"Hi", ""},
                                                                {"Floor Tom 2", "floor-tom-silver-pearl"},
                                                                {"Rack-Tom", "rack-tom-silver-pearl"},
                                                                {"TOM", "rack-tom-silver-pearl"},
                                                                {"Tom1", ""},
                                                                {"Snare Tom", "snare"},
                                                                {"Crash Ride", "ride"},
                                                                {"Crash  2", "crash"},
                                                                {"", ""}})
        EXPECT_EQ(guessInstrumentImage(name), juce::String(kind)) << name;

    // The empty kind and "none" are accepted as well as real kinds. The check is case-sensitive,
    // so "Snare" fails, and "custom" is not on the list although the repair below writes it as an
    // image value.
    for (const auto* known : {"", "none", "snare", "floor-tom-kovani"})
        EXPECT_TRUE(isKnownInstrumentImage(known)) << known;
    for (const auto* unknown : {"custom", "Snare", "cowbell"})
        EXPECT_FALSE(isKnownInstrumentImage(unknown)) << unknown;
}

TEST(InstrumentPictures, EveryKindHasItsEmbeddedPicture)
{
    const auto& pictures = loadBuiltInInstrumentPictures();
    // One row number indexes both lists, so the loaded pictures need an entry for every kind.
    for (std::size_t row = 0; row < instrumentImageKinds.size(); ++row)
    {
        const auto [bytes, size] = findEmbeddedPicture(instrumentImageKinds[row].kind);
        // A fatal assertion, because the size reader below would otherwise be handed a null
        // pointer.
        ASSERT_NE(bytes, nullptr) << instrumentImageKinds[row].kind;
        const auto picture = kovani::readPictureSize(bytes, static_cast<std::size_t>(size));
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, 384);
        EXPECT_EQ(picture->height, 384);
        EXPECT_TRUE(pictures[row].isValid()) << instrumentImageKinds[row].kind;
    }
    // A name that is not a built-in kind gives a null pointer instead of an error.
    EXPECT_EQ(findEmbeddedPicture("clean.mix").first, nullptr);
    EXPECT_EQ(findEmbeddedPicture("custom").first, nullptr);
}

TEST(InstrumentPictures, TrimmingCropsToTheVisiblePart)
{
    // The visible block spans columns 3 to 7 and rows 2 to 5, so the result is 5 x 4 and starts
    // again at 0, 0.
    const auto cropped = trimToVisibleContent(pictureWithBlock(20, 10, {3, 2, 5, 4}, 255));
    EXPECT_EQ(cropped.getBounds(), juce::Rectangle<int>(0, 0, 5, 4));
    // With nothing visible there is nothing to crop to, and the result is an invalid image, which
    // callers have to check for.
    EXPECT_FALSE(trimToVisibleContent(pictureWithBlock(20, 10, {}, 0)).isValid());
    // Only alpha-1 pixels: cropped to them; alpha-1 pixels beside visible ones are ignored.
    EXPECT_EQ(trimToVisibleContent(pictureWithBlock(20, 10, {1, 1, 2, 2}, 1)).getWidth(), 2);
    // If the faint pixel at 0, 0 counted, the crop would reach to column 11 and row 6 and be 12 x
    // 7; the expected 2 x 2 is the strong block alone.
    auto mixed = pictureWithBlock(20, 10, {10, 5, 2, 2}, 200);
    mixed.setPixelAt(0, 0, juce::Colours::red.withAlpha(static_cast<juce::uint8>(1)));
    EXPECT_EQ(trimToVisibleContent(mixed).getBounds(), juce::Rectangle<int>(0, 0, 2, 2));
    // RGB pixels carry no alpha, so the whole picture counts as visible even though it is all
    // black.
    juce::Image opaque(juce::Image::RGB, 7, 3, true);
    EXPECT_EQ(trimToVisibleContent(opaque).getWidth(), 7);
}

TEST(InstrumentPictures, RepairGivesEveryInstrumentAKindAndAPath)
{
    TempFolder folder;
    const juce::File kit((folder / "Kit.k-studio-kit").string());
    // This file occupies the default path before the repair runs; its odd content shows later
    // whether it was overwritten.
    writeFile(folder / "images" / "default" / "snare.png", "not the embedded picture");
    auto document = parse(R"({"instruments": [
        {"name": "Kick"},
        {"name": "Cowbell"},
        {"image": "custom"},
        {"imagePath": "images/custom/a.png"},
        {"imagePath": ""},
        {"image": "ride", "imagePath": "elsewhere.png"},
        {"name": "Snare 2"}]})");
    // True means the document was changed. The second call below returns false, since the first
    // left nothing to fill in.
    EXPECT_TRUE(assignInstrumentImages(document, kit));
    const auto& instruments = document["instruments"];
    const auto member = [&](int i, const char* name) { return std::string(instruments[i][name].GetString()); };
    EXPECT_EQ(member(0, "image"), "kick-silver-pearl");
    EXPECT_EQ(member(0, "imagePath"), "images/default/kick-silver-pearl.png");
    const auto [bytes, size] = findEmbeddedPicture("kick-silver-pearl");
    // The repair also writes the picture file beside the kit, byte for byte as embedded, so the
    // relative imagePath leads somewhere.
    EXPECT_EQ(readFile(folder / "images" / "default" / "kick-silver-pearl.png"),
              std::string(bytes, static_cast<std::size_t>(size)));
    EXPECT_EQ(member(1, "image"), "none");
    EXPECT_EQ(member(1, "imagePath"), "");
    // A custom image without a path gets an empty path, not a default picture.
    EXPECT_EQ(member(2, "image"), "custom");
    EXPECT_EQ(member(2, "imagePath"), "");
    // Without a kind, a nonempty path means the picture is custom; with an empty path and no name
    // to guess from, instrument 4 becomes "none".
    EXPECT_EQ(member(3, "image"), "custom");
    EXPECT_EQ(member(4, "image"), "none");
    // A path that is already there is kept, even when the kind has a default picture.
    EXPECT_EQ(member(5, "imagePath"), "elsewhere.png");
    EXPECT_EQ(member(6, "imagePath"), "images/default/snare.png");
    EXPECT_EQ(readFile(folder / "images" / "default" / "snare.png"), "not the embedded picture");
    EXPECT_FALSE(assignInstrumentImages(document, kit));

    EXPECT_EQ(errorOf([&] { copyDefaultInstrumentImage("cowbell", kit); }), "Unknown instrument image.");
    // A plain file named "images" makes it impossible to create the folder of that name.
    writeFile(folder / "blocked" / "images", "a file where the folder belongs");
    EXPECT_EQ(
        errorOf([&]
                { copyDefaultInstrumentImage("ride", juce::File((folder / "blocked" / "K.k-studio-kit").string())); }),
        "Cannot create the instrument image folder.");
}

TEST(PictureDecoding, ReadsSizesFromHeadersAndRefusesHugePicturesBeforeDecoding)
{
    const auto png = pngBytes(pictureWithBlock(5, 3, {0, 0, 5, 3}, 255));
    auto size = kovani::readPictureSize(png.data(), png.size());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 5);
    EXPECT_EQ(size->height, 3);

    juce::MemoryOutputStream jpegStream;
    juce::JPEGImageFormat().writeImageToStream(juce::Image(juce::Image::RGB, 40, 30, true), jpegStream);
    size = kovani::readPictureSize(jpegStream.getData(), jpegStream.getDataSize());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 40);
    EXPECT_EQ(size->height, 30);

    // The length of 10 keeps the zero bytes in the string. GIF stores its sizes low byte first, so
    // 10 00 is 16 and 08 00 is 8.
    const std::string gif("GIF89a\x10\x00\x08\x00", 10);
    size = kovani::readPictureSize(gif.data(), gif.size());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 16);
    EXPECT_EQ(size->height, 8);

    // A valid small PNG whose header claims 20000 x 20000: refused with a sentence.
    auto hostile = png;
    // In a PNG the width is at byte 16 and the height at byte 20, high byte first; 0x4e20 is
    // 20000. That claims 400 megapixels, well over the limit of 50.
    const unsigned char claimed[] = {0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20};
    std::memcpy(hostile.data() + 16, claimed, sizeof claimed);
    std::string refusal;
    EXPECT_FALSE(kovani::decodePicture(hostile.data(), hostile.size(), &refusal).isValid());
    EXPECT_EQ(refusal, "The picture is 20000 x 20000 pixels; pictures of at most 50 megapixels can be used.");

    EXPECT_FALSE(kovani::decodePicture(png.data(), 20).isValid()); // truncated before its size
    EXPECT_FALSE(kovani::decodePicture("text", 4).isValid());
    EXPECT_EQ(kovani::decodePicture(png.data(), png.size()).getWidth(), 5);
    // The device never reaches an end, so a decoder that read until end of file would not return.
    EXPECT_FALSE(kovani::decodePictureFile("/dev/zero").isValid());
}
} // namespace
