#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/FatSample.h"

// Makes the fat samples of each recalculation in one block and reuses a block once no
// list shows its samples any more. A reused sample keeps the capacity of its vectors,
// so a recalculation allocates nothing per hit; only a block that nobody outside the
// pool holds is reused, so a holder of an older list keeps it unchanged.
class FatSamplePool
{
public:
    struct Block
    {
        explicit Block(std::size_t size) : capacity(size), samples(new FatSample[size]) {}

        std::uint64_t run = 0; // the recalculation that filled it last
        std::size_t capacity = 0;
        std::unique_ptr<FatSample[]> samples;
    };

    // A block of at least count samples for the given run: a free one when there is
    // one, else a new one. Its samples hold whatever they held before.
    std::shared_ptr<Block> take(std::size_t count, std::uint64_t run);

    // The earliest run whose samples a list may still show; run itself when none.
    std::uint64_t earliestShownRun(std::uint64_t run) const;

    // A list of shared pointers to samples [0, count) of the block, each keeping the block alive.
    static std::shared_ptr<FatSampleList> listOf(const std::shared_ptr<Block>& block, std::size_t count);

private:
    std::vector<std::shared_ptr<Block>> blocks;
};
