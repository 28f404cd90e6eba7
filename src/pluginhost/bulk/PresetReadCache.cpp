#include "pluginhost/bulk/PresetReadCache.h"

#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <sys/stat.h>

namespace kovani::pluginhost
{
bool PresetReadCache::Stamp::operator==(const Stamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

BulkCaptureConfiguration PresetReadCache::read(const juce::File& file)
{
    return read(file, file.getFullPathName().toStdString());
}

BulkCaptureConfiguration PresetReadCache::read(const juce::File& file, const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
    {
        entries.erase(path);
        return readPresetContent(file);
    }
    return read(file, path, status);
}

BulkCaptureConfiguration PresetReadCache::read(const juce::File& file, const std::string& path,
                                               const struct stat& status)
{
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    if (const auto kept = entries.find(path); kept != entries.end() && kept->second.stamp == stamp)
    {
        kept->second.read = true;
        return kept->second.configuration;
    }
    entries.erase(path);
    // Stamped before reading: a write during the read changes the times, and the next
    // listing reads the file again.
    const auto& kept = entries.insert_or_assign(path, Entry{stamp, readPresetContent(file), true}).first->second;
    return kept.configuration;
}

void PresetReadCache::forgetUnread()
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (!it->second.read)
            it = entries.erase(it);
        else
        {
            it->second.read = false;
            ++it;
        }
    }
}
} // namespace kovani::pluginhost
