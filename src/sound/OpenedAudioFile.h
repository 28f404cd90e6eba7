#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <juce_core/juce_core.h>

#include "platform/FileDescriptor.h"

// An audio file opened once for an import: its checks and every reader of it read this
// one open file, so another file renamed over its path meanwhile changes nothing. A file
// changed in place is noticed at each read, and what was read after the change is never
// handed on.
class OpenedAudioFile
{
public:
    // Opens the file without blocking: a named pipe or a device is refused, not waited for.
    explicit OpenedAudioFile(const juce::File& file);

    OpenedAudioFile(const OpenedAudioFile&) = delete;
    OpenedAudioFile& operator=(const OpenedAudioFile&) = delete;

    // False when the file could not be opened (missing, not permitted) or is no regular file.
    bool isOpen() const { return problemText.empty() && descriptor.get() >= 0; }
    // A sentence naming what the path opened when it is no regular file, else empty.
    const std::string& problem() const { return problemText; }

    // Named as the file it was opened by names it.
    juce::String getFullPathName() const { return file.getFullPathName(); }
    // The size it had when opened.
    juce::int64 getSize() const { return size; }

    // Up to count bytes from offset on, fewer only at the end of the file; -1 when the
    // file cannot be read (the system's reason is kept for readProblem), or has changed
    // since it was opened (the bytes are then not given, being no longer those the checks
    // read).
    std::int64_t read(std::int64_t offset, void* destination, std::size_t count) const;
    // "Could not read <path>: <the system's reason>." once a read of the file has failed,
    // from then on; else empty. A reader that took the failure for the end of the file
    // gave silence or less than the file holds: nothing it read is to be kept.
    std::string readProblem() const;
    // readProblem, else changedProblem when the file changed, else empty.
    std::string failure() const;
    // Throws failure(), or a sentence that the file could not be read when it is empty.
    [[noreturn]] void throwFailure() const;

    // Whether the file still holds what it held when it was opened, as far as can be seen:
    // its size and modification time, and its change time; when only the change time
    // moved (a link added or removed, a rename over its path, a change of permissions)
    // the watched bytes are read again, and it is unchanged while they are the same.
    bool unchanged() const;
    // Keeps the bytes from offset on (up to count, fewer at the end of the file) as they
    // are now, to be compared when only the change time moves. The first 64 KiB are
    // watched from the open on. Not to be called while the file is read elsewhere.
    void watch(std::int64_t offset, std::int64_t count);
    // "<path> changed while Studio was reading it."
    std::string changedProblem() const;

private:
    juce::File file;
    kovani::platform::FileDescriptor descriptor;
    std::string problemText;
    struct stat opened
    {
    };
    juce::int64 size = 0;
    struct Watched
    {
        std::int64_t offset = 0;
        std::vector<char> bytes;
    };
    std::vector<Watched> watched;
    // Whether the watched bytes are what they were, read without the change check.
    bool watchedBytesKept() const;
    // The last change time the watched bytes were found the same at.
    mutable std::mutex acceptedGuard;
    mutable timespec acceptedChange{};
    // Set once a read found the file changed: a change undone later is still a change.
    mutable std::atomic<bool> changed{false};
    // The errno of the first read the system refused, 0 while none was.
    mutable std::atomic<int> readError{0};
    void noteReadError(int error) const;
};

// The bytes of an opened file as a stream of its own position: several streams of one
// file may be read on several threads at once. After the file has changed, the stream is
// at its end and gives nothing.
class AudioFileStream : public juce::InputStream
{
public:
    // A stream that keeps the file open as long as it lives, as a framework reader's must.
    explicit AudioFileStream(std::shared_ptr<const OpenedAudioFile> file);
    // A stream of a file that outlives it.
    explicit AudioFileStream(const OpenedAudioFile& file);

    bool openedOk() const { return file.isOpen(); }
    const OpenedAudioFile& opened() const { return file; }

    juce::int64 getTotalLength() override { return file.getSize(); }
    bool isExhausted() override { return position >= file.getSize(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;
    int read(void* destination, int count) override;

private:
    std::shared_ptr<const OpenedAudioFile> owned;
    const OpenedAudioFile& file;
    juce::int64 position = 0;
};

// Throws the opened file's readProblem when the stream is an AudioFileStream and a read of
// its file failed: a decoder that took the failure for the end of its stream is not to
// pass off what it made of that as the take.
void throwOnFailedRead(juce::InputStream& stream);

// The sentence for a path that names something of this kind rather than a regular file;
// empty for a regular file and for a path that names nothing.
std::string notAFileProblem(const std::string& path, std::filesystem::file_type type);
