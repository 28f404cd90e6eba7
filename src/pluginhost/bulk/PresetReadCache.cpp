/*
 * Hands back a preset's configuration from memory while its file's stamp is unchanged, and reads
 * the file again otherwise. The read overloads differ in where the stamp comes from; each looks in
 * kept first and goes on to readAndKeep when nothing is found. Successful reads and refusals are
 * both stored. A listing reads its files and then calls forgetUnread, which drops the entries not
 * asked for since the previous call. The map has no lock, so calls must not overlap.
 */
#include "pluginhost/bulk/PresetReadCache.h"

#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace kovani::pluginhost
{
template <typename Read>
const BulkCaptureConfiguration& PresetReadCache::readAndKeep(const std::string& path, const Stamp& stamp, Read&& read)
{
    try
    {
        // read() runs before the map is touched, so a throw stores nothing here. The returned
        // reference lasts until the entry is erased or assigned again; callers copy it at once.
        return entries.insert_or_assign(path, Entry{stamp, read(), std::nullopt, true}).first->second.configuration;
    }
    catch (const UnreadablePresetFile&)
    {
        // Opening or reading failed, which may pass: tried again at the next listing.
        entries.erase(path);
        throw;
    }
    catch (const std::invalid_argument& refusal)
    {
        // The empty configuration is never handed out: kept throws the refusal first.
        entries.insert_or_assign(path, Entry{stamp, {}, std::string(refusal.what()), true});
        throw;
    }
}

// The inode tells a file renamed into place from the old one, and the change time moves even when
// a writer sets the modification time back.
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
        // Without a status there is no stamp to keep a result under, so the outcome of this read
        // goes to the caller only.
        entries.erase(path);
        return readPresetContent(file);
    }
    return read(file, path, status);
}

BulkCaptureConfiguration PresetReadCache::read(const juce::File& file, const std::string& path,
                                               const struct stat& status)
{
    const auto stamp = Stamp::of(status);
    if (const auto* configuration = kept(path, stamp))
        return *configuration;
    // Stamped before reading: a write during the read changes the times, and the next
    // listing reads the file again.
    return readAndKeep(path, stamp, [&] { return readPresetContent(file); });
}

BulkCaptureConfiguration PresetReadCache::read(const juce::File& file, const std::string& path,
                                               platform::OpenedFile& opened, PresetFileReader& reader)
{
    if (opened.problem() != platform::FileReadProblem::none)
    {
        entries.erase(path);
        return reader.read(file, opened); // throws with the problem
    }
    const auto stamp = Stamp::of(opened.status());
    if (const auto* configuration = kept(path, stamp))
        return *configuration;
    return readAndKeep(path, stamp, [&] { return reader.read(file, opened); });
}

BulkCaptureConfiguration PresetReadCache::read(const juce::File& file, const std::string& path, int folder,
                                               const char* name, PresetFileReader& reader)
{
    // An unknown path skips the status call, as kept could find nothing for it.
    if (entries.contains(path))
    {
        struct stat status
        {
        };
        // With AT_SYMLINK_NOFOLLOW a link reports itself, fails S_ISREG and takes the opening path
        // below. A kept refusal is thrown from here without opening the file.
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            if (const auto* configuration = kept(path, Stamp::of(status)))
                return *configuration;
    }
    platform::OpenedFile opened(folder, name);
    return read(file, path, opened, reader);
}

PresetReadCache::Stamp PresetReadCache::Stamp::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

const BulkCaptureConfiguration* PresetReadCache::kept(const std::string& path, const Stamp& stamp)
{
    const auto found = entries.find(path);
    if (found == entries.end())
        return nullptr;
    // A stale entry goes at once, so it cannot linger if the read that follows fails.
    if (!(found->second.stamp == stamp))
    {
        entries.erase(found);
        return nullptr;
    }
    // Marked before the refusal is thrown, so refused files survive forgetUnread as well.
    found->second.read = true;
    if (found->second.refusal.has_value())
        throw std::invalid_argument(*found->second.refusal);
    return &found->second.configuration;
}

void PresetReadCache::forgetUnread()
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (!it->second.read)
            it = entries.erase(it);
        else
        {
            // Cleared for the next round: the entry stays only if it is read again before the next
            // call.
            it->second.read = false;
            ++it;
        }
    }
}
} // namespace kovani::pluginhost
