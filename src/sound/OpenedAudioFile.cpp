/*
 * Reads an audio file through one descriptor for a whole import and reports when that file changed
 * or could not be read. The constructor opens it, records its status and watches its first bytes.
 * Each read fetches bytes by offset, then asks unchanged() before handing them on; a refusal or
 * change is remembered, and failure() turns it into a sentence. AudioFileStream adds its own
 * position over the shared file and shows a failed read as the end of the stream, so
 * throwOnFailedRead must be asked afterwards to tell the two apart.
 */
#include "sound/OpenedAudioFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace
{
std::filesystem::file_type typeOf(mode_t mode)
{
    namespace fs = std::filesystem;
    if (S_ISREG(mode))
        return fs::file_type::regular;
    if (S_ISDIR(mode))
        return fs::file_type::directory;
    if (S_ISFIFO(mode))
        return fs::file_type::fifo;
    if (S_ISSOCK(mode))
        return fs::file_type::socket;
    if (S_ISBLK(mode))
        return fs::file_type::block;
    if (S_ISCHR(mode))
        return fs::file_type::character;
    return fs::file_type::unknown;
}

bool sameTime(const timespec& a, const timespec& b)
{
    // Both parts count: two writes within one second differ only in the nanoseconds.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Watched from the open on: the headers of most takes lie within them.
constexpr std::int64_t watchedAtOpen = 64 * 1024;

// Up to count bytes at offset, fewer only at the end of the file; -1 when it cannot be read.
std::int64_t readPlainly(int descriptor, std::int64_t offset, char* destination, std::size_t count)
{
    // pread may give fewer bytes than asked, so it is repeated from where it stopped until count
    // is reached or it gives 0, the end of the file. It takes its own offset and leaves the
    // descriptor's position alone, which lets several streams share one descriptor.
    std::size_t done = 0;
    while (done < count)
    {
        const auto got = ::pread(descriptor, destination + done, count - done,
                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}
} // namespace

std::string notAFileProblem(const std::string& path, std::filesystem::file_type type)
{
    namespace fs = std::filesystem;
    switch (type)
    {
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none: return {};
    case fs::file_type::directory: return fmt::format("{} is a folder, not an audio file.", path);
    // A FIFO would block the reader and a device would never end.
    case fs::file_type::fifo: return fmt::format("{} is a named pipe, not an audio file.", path);
    case fs::file_type::socket: return fmt::format("{} is a socket, not an audio file.", path);
    case fs::file_type::block:
    case fs::file_type::character: return fmt::format("{} is a device, not an audio file.", path);
    default: return fmt::format("{} is not a regular file.", path);
    }
}

OpenedAudioFile::OpenedAudioFile(const juce::File& audioFile)
    : file(audioFile),
      descriptor(::open(audioFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
{
    // problemText stays empty here, so a failed open shows as isOpen() false with an empty
    // problem().
    if (descriptor.get() < 0)
        return;
    if (::fstat(descriptor.get(), &opened) != 0)
    {
        // Closed because no problem text is set on this path: the descriptor alone has to make
        // isOpen() false.
        descriptor.close();
        return;
    }
    problemText = notAFileProblem(file.getFullPathName().toStdString(), typeOf(opened.st_mode));
    // Set before watch() below, which cuts its range to size.
    size = opened.st_size;
    acceptedChange = opened.st_ctim;
    if (isOpen())
        watch(0, watchedAtOpen);
}

void OpenedAudioFile::watch(std::int64_t offset, std::int64_t count)
{
    if (!isOpen() || offset < 0 || offset >= size || count <= 0)
        return;
    // Cut to the size at opening: with size 100000, offset 65536 and count 65536, 34464 bytes are
    // kept.
    Watched kept{offset, std::vector<char>(static_cast<std::size_t>(std::min<std::int64_t>(count, size - offset)))};
    const auto got = readPlainly(descriptor.get(), offset, kept.bytes.data(), kept.bytes.size());
    if (got < 0)
    {
        noteReadError(errno);
        return;
    }
    // A file that shrank since fstat gives fewer bytes; only those really read are kept for
    // comparison.
    kept.bytes.resize(static_cast<std::size_t>(got));
    watched.push_back(std::move(kept));
}

bool OpenedAudioFile::watchedBytesKept() const
{
    std::vector<char> now;
    for (const auto& [offset, bytes] : watched)
    {
        now.resize(bytes.size());
        const auto got = readPlainly(descriptor.get(), offset, now.data(), now.size());
        if (got < 0)
            noteReadError(errno);
        // A failed read (-1) and a shorter one both differ from the kept length, so neither passes
        // as unchanged.
        if (got != static_cast<std::int64_t>(bytes.size()) || now != bytes)
            return false;
    }
    return true;
}

bool OpenedAudioFile::unchanged() const
{
    if (changed.load())
        return false;
    struct stat now
    {
    };
    if (descriptor.get() < 0 || ::fstat(descriptor.get(), &now) != 0)
        return false;
    if (now.st_size != opened.st_size || !sameTime(now.st_mtim, opened.st_mtim))
        return false;
    if (sameTime(now.st_ctim, opened.st_ctim))
        return true;
    // Only the change time moved: what was parsed is read again, once for each new time.
    const std::lock_guard lock(acceptedGuard);
    // Say the file was opened at change time T0 and a chmod moved it to T1: the first reader here
    // compares the bytes and accepts T1, later ones return at this line. The lock keeps readers on
    // other threads from touching acceptedChange meanwhile.
    if (sameTime(now.st_ctim, acceptedChange))
        return true;
    if (!watchedBytesKept())
        return false;
    acceptedChange = now.st_ctim;
    return true;
}

std::string OpenedAudioFile::changedProblem() const
{
    return fmt::format("{} changed while Studio was reading it.", getFullPathName().toStdString());
}

void OpenedAudioFile::noteReadError(int error) const
{
    int none = 0;
    // Only the first error is stored, as the exchange succeeds just while the value is 0. An error
    // of 0 becomes EIO, since 0 means that no read failed.
    readError.compare_exchange_strong(none, error == 0 ? EIO : error);
}

std::string OpenedAudioFile::readProblem() const
{
    const auto error = readError.load();
    if (error == 0)
        return {};
    return fmt::format("Could not read {}: {}.", getFullPathName().toStdString(),
                       std::generic_category().message(error));
}

std::string OpenedAudioFile::failure() const
{
    if (auto problem = readProblem(); !problem.empty())
        return problem;
    return unchanged() ? std::string() : changedProblem();
}

void OpenedAudioFile::throwFailure() const
{
    const auto problem = failure();
    throw std::runtime_error(problem.empty() ? fmt::format("Could not read {}.", getFullPathName().toStdString())
                                             : problem);
}

std::int64_t OpenedAudioFile::read(std::int64_t offset, void* destination, std::size_t count) const
{
    if (!isOpen() || offset < 0)
        return -1;
    const auto done = readPlainly(descriptor.get(), offset, static_cast<char*>(destination), count);
    if (done < 0)
    {
        noteReadError(errno);
        return -1;
    }
    // Asked after the bytes are in: a write they show changed the file's times before them.
    if (!unchanged())
    {
        changed.store(true);
        return -1;
    }
    return done;
}

void throwOnFailedRead(juce::InputStream& stream)
{
    if (const auto* opened = dynamic_cast<AudioFileStream*>(&stream))
        if (auto problem = opened->opened().readProblem(); !problem.empty())
            throw std::runtime_error(problem);
}

// file refers to *owned, not *opened, because opened has been moved from by then; owned must
// therefore stay declared before file.
AudioFileStream::AudioFileStream(std::shared_ptr<const OpenedAudioFile> opened) : owned(std::move(opened)), file(*owned)
{
}

AudioFileStream::AudioFileStream(const OpenedAudioFile& opened) : file(opened) {}

bool AudioFileStream::setPosition(juce::int64 newPosition)
{
    position = std::clamp<juce::int64>(newPosition, 0, file.getSize());
    return true;
}

int AudioFileStream::read(void* destination, int count)
{
    if (count <= 0 || position >= file.getSize())
        return 0;
    // With 100 bytes left and a count of 4096, 100 are asked for. The result never exceeds count,
    // so it fits the int returned below.
    const auto wanted = static_cast<std::size_t>(std::min<juce::int64>(count, file.getSize() - position));
    const auto got = file.read(position, destination, wanted);
    if (got < 0)
    {
        // Nothing more: a reader stops as at the end of a file.
        position = file.getSize();
        return 0;
    }
    position += got;
    return static_cast<int>(got);
}
