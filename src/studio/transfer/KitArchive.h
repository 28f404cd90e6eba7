#pragma once

#include <filesystem>
#include <functional>

#include <juce_core/juce_core.h>

namespace kovani::studio
{
namespace kit_archive_detail
{
// Feeds one file into the archive, opening it only when first asked and
// counting the bytes it delivers; refuses a file whose size changed.
class ProgressInputStream : public juce::InputStream
{
public:
    ProgressInputStream(juce::File sourceFile, juce::int64 expectedSizeInBytes,
                        std::function<void(juce::int64)> onBytesRead);

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destination, int maximumCount) override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;

private:
    void openIfNeeded();

    juce::File source;
    juce::int64 expectedSize;
    juce::int64 position = 0;
    std::function<void(juce::int64)> onRead;
    std::unique_ptr<juce::FileInputStream> input;
};
} // namespace kit_archive_detail

// True when a regular file is at the target; throws for a folder, a link or any
// other non-regular file, and when the target cannot be inspected.
bool kitArchiveTargetExists(const juce::File& archiveFile);

// Packs every file below the export folder into a ".kit-zip" archive (deflate
// level 9), written beside the target and published only when complete; an
// existing archive is replaced only with the user's consent. onProgress may
// throw to abort. The temporary is recorded in the work records folder
// (platform/WorkRecords.h), whose unfinished records go first; empty: none.
void writeKitArchive(const juce::File& exportFolder, const juce::File& archiveFile, bool overwrite, double& progress,
                     const std::function<void(double)>& onProgress, const std::filesystem::path& workRecords = {});
} // namespace kovani::studio
