#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include <juce_graphics/juce_graphics.h>
#include <rapidjson/document.h>

// Instrument pictures: the built-in kinds, the guess from an instrument name,
// the embedded pictures, loading and trimming picture files, and the repair of
// every instrument's "image" and "imagePath". No user interface here.

struct InstrumentImageKind
{
    const char* kind;
    const char* label;
    const char* baseKind; // empty for a base kind
};

inline constexpr std::array<InstrumentImageKind, 13> instrumentImageKinds{{
    {"snare", "Snare", ""},
    {"kick", "Kick", ""},
    {"hihat", "Hi-hat", ""},
    {"rack-tom", "Rack tom", ""},
    {"floor-tom", "Floor tom", ""},
    {"ride", "Ride", ""},
    {"crash", "Crash", ""},
    {"kick-silver-pearl", "Silver pearl", "kick"},
    {"kick-kovani", "Kovani", "kick"},
    {"rack-tom-silver-pearl", "Silver pearl", "rack-tom"},
    {"rack-tom-kovani", "Kovani", "rack-tom"},
    {"floor-tom-silver-pearl", "Silver pearl", "floor-tom"},
    {"floor-tom-kovani", "Kovani", "floor-tom"},
}};

// The row of a table kind; -1 for anything else.
int instrumentImageRow(const juce::String& kind);

// True for an empty kind, "none" and the table kinds (exact comparison).
bool isKnownInstrumentImage(juce::StringRef kind);

juce::String guessInstrumentImage(const juce::String& instrumentName);

// The embedded picture of a kind: {bytes, size}, or {nullptr, 0}.
std::pair<const char*, int> findEmbeddedPicture(const juce::String& kind);

// The decoded and trimmed built-in pictures in table order (null where missing),
// built once per process on first use.
const std::array<juce::Image, instrumentImageKinds.size()>& loadBuiltInInstrumentPictures();

// The image without its fully or nearly transparent margins.
juce::Image trimToVisibleContent(juce::Image image);

// A PNG, JPEG or GIF file through the process-wide image cache, trimmed; null
// when it cannot be read, is no such picture, shows nothing or is beyond the
// pixel cap (then refusal, when given, holds the sentence).
juce::Image loadPictureFile(const juce::File& file, std::string* refusal = nullptr);

// Makes sure "images/default/<kind>.png" exists beside the kit file; returns
// that relative path, empty for an empty kind or "none". Throws std::runtime_error.
juce::String copyDefaultInstrumentImage(const juce::String& kind, const juce::File& kitFile);

void setStringMember(rapidjson::Value& object, const char* name, const std::string& text,
                     rapidjson::Document::AllocatorType& allocator);

// Repairs "image" and "imagePath" of every instrument; true when anything changed.
bool assignInstrumentImages(rapidjson::Document& kit, const juce::File& kitFile);

// The picture file an "imagePath" names, by the kit's one path rule.
juce::File resolvePicturePath(const std::string& imagePath, const std::filesystem::path& kitFile);
