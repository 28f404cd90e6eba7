// Kit and instrument pictures: PNG, JPEG and GIF through the app's one loader.
#include "FuzzSupport.h"
#include "platform/graphics/PictureLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto image = kovani::platform::decodePicture(data, size);
    if (image.isValid() && (image.getWidth() > static_cast<int>(kovani::platform::maxPictureSide) ||
                            image.getHeight() > static_cast<int>(kovani::platform::maxPictureSide)))
        kovani::fuzz::fail("a decoded picture is within the size limit");
    return 0;
}
