/*
 * Gives instruments their pictures: it maps names to built-in kinds, decodes and trims embedded or
 * user pictures, and fills in the picture members of a kit. assignInstrumentImages drives the
 * repair: it takes the saved kind or a guess from the name, has copyDefaultInstrumentImage write
 * the embedded PNG beside the kit, and stores the kind and the relative path. Loading for display
 * is separate and goes through trimToVisibleContent, with built-in pictures held in a static table
 * and files in JUCE's image cache.
 */
#include "kitdocument/InstrumentPictures.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/Json.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/PictureDecoding.h"
#include "platform/AtomicFile.h"
#include "resources/BinaryData.h"

int instrumentImageRow(const juce::String& kind)
{
    for (std::size_t row = 0; row < instrumentImageKinds.size(); ++row)
        if (kind == instrumentImageKinds[row].kind)
            return static_cast<int>(row);
    return -1;
}

bool isKnownInstrumentImage(juce::StringRef kind)
{
    const juce::String text(kind);
    return text.isEmpty() || text == "none" || instrumentImageRow(text) >= 0;
}

// Compares whole words, so "Hi-Hat" becomes "hi hat" and matches, while "Kick2" does not. The
// order of the tests decides names with several matches: "Crash Ride" gives "ride" because that
// test comes first. An empty result means no guess.
juce::String guessInstrumentImage(const juce::String& instrumentName)
{
    const auto lowered = instrumentName.toLowerCase().replaceCharacter('-', ' ').replaceCharacter('_', ' ');
    juce::StringArray words;
    if (lowered.isNotEmpty())
        words.addTokens(lowered, " ", "");
    const auto has = [&](const char* word) { return words.contains(word); };

    if (has("snare"))
        return "snare";
    if (has("kick") || has("bass"))
        return "kick-silver-pearl";
    if (has("hihat") || (has("hi") && has("hat")))
        return "hihat";
    if (has("tom"))
        return has("floor") ? "floor-tom-silver-pearl" : "rack-tom-silver-pearl";
    if (has("ride"))
        return "ride";
    if (has("crash"))
        return "crash";
    return {};
}

// The two BinaryData lists run in parallel: the original file name at an index is matched, then
// the resource name at the same index fetches the bytes. The bytes belong to the program image and
// must not be freed.
std::pair<const char*, int> findEmbeddedPicture(const juce::String& kind)
{
    const auto wanted = kind + ".png";
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (wanted != BinaryData::originalFilenames[i])
            continue;
        int size = 0;
        const char* bytes = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
        return {bytes, size};
    }
    return {nullptr, 0};
}

const std::array<juce::Image, instrumentImageKinds.size()>& loadBuiltInInstrumentPictures()
{
    // Initialising a function-local static is thread-safe, so concurrent first callers wait for
    // one decoding pass.
    static const auto pictures = []
    {
        std::array<juce::Image, instrumentImageKinds.size()> decoded;
        for (std::size_t row = 0; row < instrumentImageKinds.size(); ++row)
        {
            const auto [bytes, size] = findEmbeddedPicture(instrumentImageKinds[row].kind);
            // Skipping leaves a null image in this row, which keeps the other rows aligned with
            // instrumentImageKinds.
            if (bytes == nullptr || size < 5)
                continue;
            decoded[row] = trimToVisibleContent(kovani::decodePicture(bytes, static_cast<std::size_t>(size)));
        }
        return decoded;
    }();
    return pictures;
}

// Finds the bounding box of visible pixels in one pass at two thresholds. Alpha 1 is treated as
// nearly transparent and counts just when nothing stronger exists, so a faint speck in a corner
// does not widen the box. An image without an alpha channel comes back unchanged, and a fully
// transparent one becomes a null image.
juce::Image trimToVisibleContent(juce::Image image)
{
    if (!image.isValid() || !image.hasAlphaChannel())
        return image;

    const int width = image.getWidth();
    const int height = image.getHeight();
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    const bool singleChannel = image.getFormat() == juce::Image::SingleChannel;
    const int alphaOffset = singleChannel ? 0 : 3; // PixelARGB keeps alpha in its top byte (little-endian)

    juce::Rectangle<int> bounds[2]; // alpha >= 2, alpha >= 1
    int minX[2] = {width, width}, minY[2] = {height, height}, maxX[2] = {-1, -1}, maxY[2] = {-1, -1};
    for (int y = 0; y < height; ++y)
    {
        const auto* line = pixels.getLinePointer(y);
        for (int x = 0; x < width; ++x)
        {
            const auto alpha = line[x * pixels.pixelStride + alphaOffset];
            if (alpha == 0)
                continue;
            const int level = alpha >= 2 ? 0 : 1;
            // A pixel with alpha 2 or more widens both boxes; one with alpha 1 starts at k = 1 and
            // widens the second box alone.
            for (int k = level; k < 2; ++k)
            {
                minX[k] = std::min(minX[k], x);
                maxX[k] = std::max(maxX[k], x);
                minY[k] = std::min(minY[k], y);
                maxY[k] = std::max(maxY[k], y);
            }
        }
    }
    // The maxima are inclusive, hence the + 1: minX 10 and maxX 59 give a width of 50. A maximum
    // still at -1 means no pixel reached that threshold, and the box stays empty.
    for (int k = 0; k < 2; ++k)
        if (maxX[k] >= 0)
            bounds[k] = {minX[k], minY[k], maxX[k] - minX[k] + 1, maxY[k] - minY[k] + 1};

    const auto visible = !bounds[0].isEmpty() ? bounds[0] : bounds[1];
    if (visible.isEmpty())
        return {};
    if (visible == image.getBounds())
        return image;
    // The clipped image refers to the original's pixels rather than copying them, so the full
    // picture stays in memory as long as the result lives.
    return image.getClippedImage(visible);
}

// On a cache hit refusal is left untouched, as it is handed to the decoder alone. Null results are
// not cached, so a later call tries the file again.
juce::Image loadPictureFile(const juce::File& file, std::string* refusal)
{
    // The cache holds the trimmed picture, so a pad rebuild neither decodes nor trims again.
    const auto key = file.getFullPathName().hashCode64();
    if (auto cached = juce::ImageCache::getFromHashCode(key); cached.isValid())
        return cached;
    auto image = trimToVisibleContent(kovani::decodePictureFile(file.getFullPathName().toStdString(), refusal));
    if (image.isValid())
        juce::ImageCache::addImageToCache(image, key);
    return image;
}

juce::String copyDefaultInstrumentImage(const juce::String& kind, const juce::File& kitFile)
{
    if (kind.isEmpty() || kind == "none")
        return {};
    // The kind becomes part of a file name below, so text outside the table must stop here.
    if (!isKnownInstrumentImage(kind))
        throw std::runtime_error("Unknown instrument image.");

    const auto relative = "images/default/" + kind + ".png";
    const auto target = kitFile.getParentDirectory().getChildFile(relative);
    // An existing file is kept as it is, whatever its content, so repeated calls do not rewrite
    // it.
    if (target.existsAsFile())
        return relative;
    if (!target.getParentDirectory().createDirectory())
        throw std::runtime_error("Cannot create the instrument image folder.");

    const auto [bytes, size] = findEmbeddedPicture(kind);
    if (bytes == nullptr || size <= 0)
        throw std::runtime_error("Cannot save the default instrument image.");
    const auto result = kovani::platform::replaceFileContent(target.getFullPathName().toStdString(),
                                                             std::string_view(bytes, static_cast<std::size_t>(size)));
    if (result.status != kovani::platform::ReplaceStatus::done)
        throw std::runtime_error("Cannot save the default instrument image.");
    return relative;
}

// Replaces the value in place when the member exists, since AddMember would append a second member
// of the same name. The allocator must be that of the document owning the object, because the name
// is copied into its memory.
void setStringMember(rapidjson::Value& object, const char* name, const std::string& text,
                     rapidjson::Document::AllocatorType& allocator)
{
    if (auto found = object.FindMember(name); found != object.MemberEnd())
        found->value = jsonString(text, allocator);
    else
        object.AddMember(rapidjson::Value(name, allocator), jsonString(text, allocator), allocator);
}

// Afterwards each instrument object has both members and a nonempty "image", so running it again
// on the result changes nothing. An instrument that already has "imagePath" keeps it and gets at
// most a missing "image"; the others get both members.
bool assignInstrumentImages(rapidjson::Document& kit, const juce::File& kitFile)
{
    auto* instruments = kitdocument::instrumentsOf(kit);
    if (instruments == nullptr)
        return false;
    bool changed = false;
    auto& allocator = kit.GetAllocator();
    for (auto& instrument : instruments->GetArray())
    {
        if (!instrument.IsObject())
            continue;
        if (const auto* imagePath = findJsonMember(instrument, "imagePath"))
        {
            if (!jsonTextMember(instrument, "image").empty())
                continue;
            // Worked out before setStringMember runs, because adding a member can move the
            // object's members and leave imagePath dangling.
            const bool hasPath = imagePath->IsString() && imagePath->GetStringLength() > 0;
            setStringMember(instrument, "image", hasPath ? "custom" : "none", allocator);
            changed = true;
            continue;
        }
        auto kind = juce::String::fromUTF8(jsonTextMember(instrument, "image").c_str());
        if (kind.isEmpty())
            kind = guessInstrumentImage(juce::String::fromUTF8(jsonTextMember(instrument, "name").c_str()));
        if (kind.isEmpty())
            kind = "none";
        // An unknown kind keeps its text and gets an empty path, which avoids the exception for
        // unknown kinds. The copy comes before either member is set, so a failed copy leaves this
        // instrument as it was.
        const auto path = isKnownInstrumentImage(kind) ? copyDefaultInstrumentImage(kind, kitFile) : juce::String();
        setStringMember(instrument, "image", kind.toStdString(), allocator);
        setStringMember(instrument, "imagePath", path.toStdString(), allocator);
        changed = true;
    }
    return changed;
}

juce::File resolvePicturePath(const std::string& imagePath, const std::filesystem::path& kitFile)
{
    const auto resolved = kitdocument::resolveKitFilePath(imagePath, kitFile);
    return juce::File(juce::String::fromUTF8(resolved.c_str()));
}
