/*
 * Picks a decoder by the leading signature bytes and turns the result into a JUCE image. PNG and
 * GIF both arrive as straight RGBA rows and share one conversion that premultiplies them; JPEG
 * arrives as RGB rows and fills an image without alpha. Each path checks the dimensions against
 * the pixel limit before it allocates pixels, and reports a failure as a null image.
 */
#include "platform/graphics/PictureLoader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/graphics/GifDecoder.h"

namespace kovani::platform
{
namespace
{
bool startsWith(const void* data, std::size_t size, const char* signature, std::size_t length)
{
    return size >= length && std::memcmp(data, signature, length) == 0;
}

// The limit on each side keeps the later casts to int in range, and two such sides multiply to
// less than 2^62, which fits the 64-bit product.
bool fits(std::uint32_t width, std::uint32_t height, std::int64_t maxPixels)
{
    return width > 0 && height > 0 && width <= 0x7fffffffu && height <= 0x7fffffffu &&
           static_cast<std::int64_t>(width) * height <= maxPixels;
}

// Straight 8-bit RGBA rows into a premultiplied ARGB image.
juce::Image imageFromRgba(const std::vector<std::uint8_t>& pixels, int width, int height)
{
    // Left uncleared, because the loop below writes every pixel.
    juce::Image image(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* source = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; ++x, source += 4)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
            pixel->setARGB(source[3], source[0], source[1], source[2]);
            // JUCE's ARGB pixels hold colour already scaled by alpha: red 200 at alpha 128 is
            // stored as about 100.
            pixel->premultiply();
        }
    }
    return image;
}

// libpng's simplified reader keeps its error handling to itself: a damaged file ends
// in a failed call, never in a jump through a stale buffer.
juce::Image decodePng(const void* data, std::size_t size, std::int64_t maxPixels)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, data, size) == 0)
        return {};
    if (!fits(png.width, png.height, maxPixels))
    {
        png_image_free(&png);
        return {};
    }
    // Must be set between the two read calls: it decides both the buffer size computed next and
    // the layout the second call converts to. The row stride of 0 passed there means tightly
    // packed rows.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        png_image_free(&png);
        return {};
    }
    return imageFromRgba(pixels, static_cast<int>(png.width), static_cast<int>(png.height));
}

// manager has to stay the first member, because jpegFailed casts libjpeg's pointer to it back to
// the whole struct.
struct JpegError
{
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

// libjpeg requires that its error_exit never returns, so this jumps back to the setjmp in
// decodeJpeg.
void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Replaces the default handler, which prints to stderr.
void jpegMessage(j_common_ptr) {}

// Nothing with a destructor lives between setjmp and a longjmp: the pixels are a
// plain buffer owned outside, the decompressor is destroyed on both paths.
bool decodeJpegInto(jpeg_decompress_struct& jpeg, const void* data, std::size_t size, std::int64_t maxPixels,
                    std::vector<std::uint8_t>& rgb, std::uint32_t& width, std::uint32_t& height)
{
    jpeg_mem_src(&jpeg, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK)
        return false;
    jpeg.out_color_space = JCS_RGB;
    // Fills in the output size before decompression starts, so that an oversized picture is
    // refused before the buffer is allocated.
    jpeg_calc_output_dimensions(&jpeg);
    width = jpeg.output_width;
    height = jpeg.output_height;
    if (!fits(width, height, maxPixels))
        return false;
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    jpeg_start_decompress(&jpeg);
    // The buffer has room for exactly three bytes a pixel; rows with more components would run
    // past it.
    if (jpeg.output_components != 3)
        return false;
    while (jpeg.output_scanline < jpeg.output_height)
    {
        // output_scanline moves on with each row read, so the target is worked out afresh from it.
        JSAMPROW row = rgb.data() + static_cast<std::size_t>(jpeg.output_scanline) * width * 3;
        jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    return true;
}

juce::Image decodeJpeg(const void* data, std::size_t size, std::int64_t maxPixels)
{
    // Zeroed so that jpeg_destroy_decompress can be called even when creation itself fails. The
    // error manager is attached first, since creation may already report through it.
    jpeg_decompress_struct jpeg{};
    JpegError error;
    jpeg.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.output_message = jpegMessage;
    std::vector<std::uint8_t> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool decoded = false;
    // A longjmp comes back here with a non-zero value and skips the block. decoded is then still
    // false, as it is assigned only after decodeJpegInto has returned; width and height may hold
    // anything by then and are not read.
    if (setjmp(error.jump) == 0)
    {
        jpeg_create_decompress(&jpeg);
        decoded = decodeJpegInto(jpeg, data, size, maxPixels, rgb, width, height);
    }
    jpeg_destroy_decompress(&jpeg);
    if (!decoded)
        return {};

    juce::Image image(juce::Image::RGB, static_cast<int>(width), static_cast<int>(height), false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        const auto* source = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, source += 3)
            reinterpret_cast<juce::PixelRGB*>(bitmap.getPixelPointer(static_cast<int>(x), static_cast<int>(y)))
                ->setARGB(0xff, source[0], source[1], source[2]);
    }
    return image;
}
} // namespace

juce::Image decodePictureBytes(const void* data, std::size_t size, std::int64_t maxPixels)
{
    if (data == nullptr || size == 0)
        return {};
    if (startsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        return decodePng(data, size, maxPixels);
    if (startsWith(data, size, "\xFF\xD8\xFF", 3))
        return decodeJpeg(data, size, maxPixels);
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6))
    {
        const auto gif = decodeGif(static_cast<const std::uint8_t*>(data), size, maxPixels);
        if (!gif)
            return {};
        return imageFromRgba(gif->pixels, static_cast<int>(gif->width), static_cast<int>(gif->height));
    }
    return {};
}
} // namespace kovani::platform
