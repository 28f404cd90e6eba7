#pragma once

#include <cstddef>

// Storage for a large array that is written in full before it is read: never cleared,
// and where the system offers it, backed by huge pages, so the first writes to fresh
// memory fault once per 2 MiB instead of once per 4 KiB (on a virtual machine, most of
// the cost of filling it). A small block comes from the ordinary heap.
class BulkMemory
{
public:
    BulkMemory() = default;
    explicit BulkMemory(std::size_t bytes);
    ~BulkMemory();

    BulkMemory(BulkMemory&& other) noexcept;
    BulkMemory& operator=(BulkMemory&& other) noexcept;
    BulkMemory(const BulkMemory&) = delete;
    BulkMemory& operator=(const BulkMemory&) = delete;

    // Aligned to at least 64 bytes; null for an empty block.
    void* data() const { return start; }
    std::size_t size() const { return bytes; }

private:
    void release() noexcept;

    void* start = nullptr;
    std::size_t bytes = 0;
    void* mapping = nullptr; // what to unmap, when the block is mapped
    std::size_t mappedBytes = 0;
};
