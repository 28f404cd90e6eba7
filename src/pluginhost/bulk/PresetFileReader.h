#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/bulk/PresetTexts.h"
#include "platform/FileRead.h"

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

namespace kovani::pluginhost
{
// Reads preset files one after another, keeping the text's buffer and the parsed
// document's memory from one file to the next: a listing reads hundreds of them.
class PresetFileReader
{
public:
    PresetFileReader();

    // What readPresetContent gives for the file, read through the caller's open
    // descriptor; throws like it.
    BulkCaptureConfiguration read(const juce::File& file, platform::OpenedFile& opened);

private:
    static constexpr std::size_t poolBytes = 256 * 1024;

    std::string text;
    std::unique_ptr<char[]> pool;
    rapidjson::MemoryPoolAllocator<> allocator;
    PresetTexts texts;
};
} // namespace kovani::pluginhost
