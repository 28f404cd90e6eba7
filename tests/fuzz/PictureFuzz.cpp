// Kit and instrument pictures: PNG, JPEG and GIF through the app's one loader.
#include "FuzzSupport.h"
#include "kitdocument/PictureDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string refusal;
    const auto image = kovani::decodePicture(data, size, &refusal);
    if (image.isValid() && static_cast<std::int64_t>(image.getWidth()) * image.getHeight() > kovani::maxPicturePixels)
        kovani::fuzz::fail("a decoded picture is within the size limit");
    return 0;
}
