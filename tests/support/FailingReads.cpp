/*
 * Defines the read calls of the executable itself and lets reads of one chosen file fail. The
 * constructor records the file's device and inode and the first failing byte in shared atomics,
 * which each call consults before it hands on to the system's function. The destructor disarms
 * them, after which the calls only hand on.
 */
#include "support/FailingReads.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Declared here rather than through <unistd.h>, whose declarations may name these by
// their 64-bit symbols: each is defined below under its own.
extern "C"
{
    ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset);
    ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset);
    ssize_t read(int descriptor, void* buffer, size_t count);
    off_t lseek(int descriptor, off_t offset, int whence);
}

namespace
{
std::atomic<bool> armed{false};
std::atomic<dev_t> armedDevice{0};
std::atomic<ino_t> armedInode{0};
std::atomic<std::int64_t> failingFrom{0};
std::atomic<int> failures{0};

// Whether a read of count bytes at offset of the descriptor is to fail.
bool fails(int descriptor, std::int64_t offset, size_t count)
{
    if (!armed.load())
        return false;
    struct stat status
    {
    };
    // Compares the open file rather than a path, so a descriptor opened before arming or through
    // another name counts too.
    if (::fstat(descriptor, &status) != 0 || status.st_dev != armedDevice.load() || status.st_ino != armedInode.load())
        return false;
    // A read fails whole, with no short count for the bytes before the limit. With failingFrom
    // 100, 50 bytes at offset 50 end at 100 and pass, while 51 bytes there fail.
    if (count == 0 || offset + static_cast<std::int64_t>(count) <= failingFrom.load())
        return false;
    failures.fetch_add(1);
    errno = EIO;
    return true;
}

template <typename Function> Function systemCall(const char* name)
{
    // RTLD_NEXT skips this executable's own definition; a plain lookup by name could find it again
    // and recurse without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    static const auto system = systemCall<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (fails(descriptor, offset, count))
        return -1;
    return system(descriptor, buffer, count, offset);
}

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset)
{
    static const auto system = systemCall<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (fails(descriptor, offset, count))
        return -1;
    return system(descriptor, buffer, count, offset);
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t count)
{
    static const auto system = systemCall<ssize_t (*)(int, void*, size_t)>("read");
    if (armed.load())
    {
        // A plain read has no offset argument, so the descriptor's position stands in for it.
        // Pipes and terminals have none: lseek gives -1 and the read goes to the system.
        const auto at = lseek(descriptor, 0, SEEK_CUR);
        if (at >= 0 && fails(descriptor, at, count))
            return -1;
    }
    return system(descriptor, buffer, count);
}

namespace kovani::test
{
FailingReads::FailingReads(const std::filesystem::path& file, std::int64_t from)
{
    struct stat status
    {
    };
    if (::stat(file.c_str(), &status) != 0)
        throw std::runtime_error("no file to fail the reads of: " + file.string());
    if (armed.load())
        throw std::logic_error("reads of another file fail already");
    armedDevice.store(status.st_dev);
    armedInode.store(status.st_ino);
    failingFrom.store(from);
    failures.store(0);
    // Set last, so a thread that sees it armed also sees the file, the limit and the zeroed count.
    armed.store(true);
}

FailingReads::~FailingReads()
{
    armed.store(false);
}

int FailingReads::failed()
{
    return failures.load();
}
} // namespace kovani::test
