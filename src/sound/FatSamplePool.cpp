#include "sound/FatSamplePool.h"

#include <algorithm>
#include <atomic>

namespace
{
// True when the pool holds the only reference. Nobody else can then take one, and the
// fence orders the memory reuse after whatever the last other holder did with it.
bool isFree(const std::shared_ptr<FatSamplePool::Block>& block)
{
    if (block.use_count() != 1)
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}
} // namespace

std::shared_ptr<FatSamplePool::Block> FatSamplePool::take(std::size_t count)
{
    // Two spare blocks cover a list the views still show while the next one is made;
    // further free blocks are released.
    constexpr int sparesKept = 2;
    std::shared_ptr<Block> chosen;
    int spares = 0;
    for (auto it = blocks.begin(); it != blocks.end();)
    {
        if (!isFree(*it))
        {
            ++it;
            continue;
        }
        if (chosen == nullptr && (*it)->capacity >= count)
        {
            chosen = *it++;
            continue;
        }
        if (spares < sparesKept)
        {
            ++spares;
            ++it;
            continue;
        }
        it = blocks.erase(it);
    }
    if (chosen == nullptr)
    {
        // Room for a few added cuts before the next block is needed.
        chosen = std::make_shared<Block>(std::max<std::size_t>(1, count + count / 8 + 8));
        blocks.push_back(chosen);
    }
    return chosen;
}

std::shared_ptr<FatSampleList> FatSamplePool::listOf(const std::shared_ptr<Block>& block, std::size_t count)
{
    auto list = std::make_shared<FatSampleList>();
    list->reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        list->emplace_back(block, &block->samples[k]);
    return list;
}
