#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kitdocument/PictureDecoding.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

namespace
{
using kovani::decodePicture;
using kovani::decodePictureFile;
using kovani::test::TempFolder;

juce::MemoryBlock encoded(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    EXPECT_TRUE(format.writeImageToStream(image, stream));
    return stream.getMemoryBlock();
}

juce::Image testImage(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y,
                             juce::Colour::fromRGBA(static_cast<juce::uint8>(x * 40), 120,
                                                    static_cast<juce::uint8>(y * 60), x == 0 ? 128 : 255));
    return image;
}

// On intact files the framework's loaders work: the pixels must be theirs.
TEST(PictureDecoding, DecodesPngAndJpegAsTheFrameworkDoes)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.9f);
    for (auto* format : std::initializer_list<juce::ImageFileFormat*>{&png, &jpeg})
    {
        const auto bytes = encoded(*format, testImage(5, 3));
        const auto expected = juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getSize());
        const auto decoded = decodePicture(bytes.getData(), bytes.getSize());
        ASSERT_TRUE(decoded.isValid()) << format->getFormatName();
        ASSERT_EQ(decoded.getBounds(), expected.getBounds());
        // JPEG decoders may round their transforms apart by a step or two.
        const int tolerance = format == &png ? 0 : 3;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const auto a = decoded.getPixelAt(x, y);
                const auto b = expected.getPixelAt(x, y);
                EXPECT_NEAR(a.getRed(), b.getRed(), tolerance) << format->getFormatName() << " " << x << "," << y;
                EXPECT_NEAR(a.getGreen(), b.getGreen(), tolerance) << format->getFormatName() << " " << x << "," << y;
                EXPECT_NEAR(a.getBlue(), b.getBlue(), tolerance) << format->getFormatName() << " " << x << "," << y;
                EXPECT_EQ(a.getAlpha(), b.getAlpha()) << format->getFormatName() << " " << x << "," << y;
            }
    }
}

TEST(PictureDecoding, DecodesGifWithTransparencyAndInterlacing)
{
    const auto small = decodePictureFile(kovani::test::pictureFixture("rgb-3x2.gif"));
    ASSERT_EQ(small.getBounds(), juce::Rectangle<int>(0, 0, 3, 2));
    const juce::Colour expected[2][3] = {
        {juce::Colours::red, juce::Colour(0xff00ff00), juce::Colours::blue},
        {juce::Colours::white, juce::Colours::black, juce::Colours::transparentBlack},
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(small.getPixelAt(x, y), expected[y][x]) << x << "," << y;

    // The same picture saved as PNG by another program.
    const auto interlaced = decodePictureFile(kovani::test::pictureFixture("interlaced-9x10.gif"));
    const auto reference = decodePictureFile(kovani::test::pictureFixture("interlaced-9x10.png"));
    ASSERT_EQ(interlaced.getBounds(), juce::Rectangle<int>(0, 0, 9, 10));
    ASSERT_EQ(reference.getBounds(), interlaced.getBounds());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(interlaced.getPixelAt(x, y), reference.getPixelAt(x, y)) << x << "," << y;
}

TEST(PictureDecoding, DamagedOrOversizedPicturesGiveNoImage)
{
    TempFolder folder;
    // JUCE's own PNG loader crashes on this one.
    EXPECT_FALSE(decodePictureFile(kovani::test::hostileFixture("png-64x64-truncated.png")).isValid());

    juce::JPEGImageFormat jpeg;
    const auto jpegBytes = encoded(jpeg, testImage(16, 16));
    for (const auto length : {jpegBytes.getSize() / 2, std::size_t{3}})
        EXPECT_FALSE(decodePicture(jpegBytes.getData(), length).isValid()) << length;

    const auto gif = kovani::test::readFile(kovani::test::pictureFixture("interlaced-9x10.gif"));
    for (const auto length : {gif.size() - 2, std::size_t{20}, std::size_t{6}})
        EXPECT_FALSE(decodePicture(gif.data(), length).isValid()) << length;

    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    kovani::test::writeFile(folder / "text.png", "not a picture");
    EXPECT_FALSE(decodePictureFile(folder / "fifo.png").isValid());
    EXPECT_FALSE(decodePictureFile(folder / "text.png").isValid());
    EXPECT_FALSE(decodePictureFile(folder / "missing.png").isValid());
}
} // namespace
