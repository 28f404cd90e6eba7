#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include <juce_core/juce_core.h>

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>

namespace kovani::pluginhost
{
// Presets read before, kept with their file's identity, size and times, so that a
// listing made again (after every choice in the preset chooser) parses only the
// files that changed since.
class PresetReadCache
{
public:
    // The file's configuration as readPresetContent gives it, parsed again only when
    // the file is another one or was written since. Throws like readPresetContent.
    BulkCaptureConfiguration read(const juce::File& file);
    // The same with the file's path and status as the listing already holds them.
    BulkCaptureConfiguration read(const juce::File& file, const std::string& path);
    BulkCaptureConfiguration read(const juce::File& file, const std::string& path, const struct stat& status);
    // Forgets the files that were not read since the last call.
    void forgetUnread();

private:
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        bool operator==(const Stamp& other) const;
    };

    struct Entry
    {
        Stamp stamp;
        BulkCaptureConfiguration configuration;
        bool read = true;
    };

    std::unordered_map<std::string, Entry> entries;
};
} // namespace kovani::pluginhost
