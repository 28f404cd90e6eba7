#include "platform/BulkMemory.h"

#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{
constexpr std::size_t alignment = 64;
[[maybe_unused]] constexpr std::size_t hugePage = std::size_t{2} << 20;
// Below this a block would waste most of a huge page; the heap serves it.
[[maybe_unused]] constexpr std::size_t smallestMapped = std::size_t{1} << 20;

std::size_t roundUp(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}
} // namespace

BulkMemory::BulkMemory(std::size_t size) : bytes(size)
{
    if (size == 0)
        return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= smallestMapped)
    {
        // One spare huge page lets the block begin on a huge-page boundary; the spare
        // part is never touched, so it costs address space only.
        mappedBytes = roundUp(size, hugePage) + hugePage;
        void* mapped = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        mapping = mapped;
        start = reinterpret_cast<void*>(roundUp(reinterpret_cast<std::uintptr_t>(mapped), hugePage));
        // Only advice: without huge pages the memory works the same, only slower to fault in.
        ::madvise(start, roundUp(size, hugePage), MADV_HUGEPAGE);
        return;
    }
#endif
    start = ::operator new (roundUp(size, alignment), std::align_val_t{alignment});
}

BulkMemory::~BulkMemory()
{
    release();
}

BulkMemory::BulkMemory(BulkMemory&& other) noexcept
    : start(std::exchange(other.start, nullptr)), bytes(std::exchange(other.bytes, 0)),
      mapping(std::exchange(other.mapping, nullptr)), mappedBytes(std::exchange(other.mappedBytes, 0))
{
}

BulkMemory& BulkMemory::operator=(BulkMemory&& other) noexcept
{
    if (this != &other)
    {
        release();
        start = std::exchange(other.start, nullptr);
        bytes = std::exchange(other.bytes, 0);
        mapping = std::exchange(other.mapping, nullptr);
        mappedBytes = std::exchange(other.mappedBytes, 0);
    }
    return *this;
}

void BulkMemory::release() noexcept
{
#if defined(__linux__)
    if (mapping != nullptr)
        ::munmap(mapping, mappedBytes);
    else
#endif
        if (start != nullptr)
        ::operator delete (start, std::align_val_t{alignment});
    start = nullptr;
    mapping = nullptr;
    bytes = 0;
    mappedBytes = 0;
}
