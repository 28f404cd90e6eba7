#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/bulk/PresetFileReader.h"
#include "platform/FileRead.h"

#include <juce_core/juce_core.h>

#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>

namespace kovani::pluginhost
{
// Presets read before, kept with their file's identity, size and times, so that a
// listing made again (after every choice in the preset chooser) parses only the
// files that changed since. A file refused for its content or size is kept with its
// refusal the same way: a large file that is no preset is not read at every listing.
class PresetReadCache
{
public:
    // The file's configuration as readPresetContent gives it, parsed again only when
    // the file is another one or was written since. Throws like readPresetContent.
    BulkCaptureConfiguration read(const juce::File& file);
    // The same with the file's path, or its path and status, as the caller holds them.
    BulkCaptureConfiguration read(const juce::File& file, const std::string& path);
    BulkCaptureConfiguration read(const juce::File& file, const std::string& path, const struct stat& status);
    // The same for a file the listing has opened: its stamp is the open file's status,
    // and it is read through that descriptor only when it changed.
    BulkCaptureConfiguration read(const juce::File& file, const std::string& path, platform::OpenedFile& opened,
                                  PresetFileReader& reader);
    // The same for a file named in an open folder: one read before is told unchanged
    // from its status alone; a new or changed one is opened and stamped as above.
    BulkCaptureConfiguration read(const juce::File& file, const std::string& path, int folder, const char* name,
                                  PresetFileReader& reader);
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
        static Stamp of(const struct stat& status);
    };

    struct Entry
    {
        Stamp stamp;
        BulkCaptureConfiguration configuration;
        std::optional<std::string> refusal; // the reader's sentence when the file was refused
        bool read = true;
    };

    // The kept configuration when the stamp is still the file's, else nothing;
    // throws the kept refusal of a refused file.
    const BulkCaptureConfiguration* kept(const std::string& path, const Stamp& stamp);
    // Reads the file through the callable and keeps the outcome under the stamp.
    template <typename Read>
    const BulkCaptureConfiguration& readAndKeep(const std::string& path, const Stamp& stamp, Read&& read);

    std::unordered_map<std::string, Entry> entries;
};
} // namespace kovani::pluginhost
