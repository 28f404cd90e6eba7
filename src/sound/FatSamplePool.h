#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "sound/FatSample.h"

// Makes the fat samples of each recalculation in one block and reuses a block once no
// list shows its samples any more. A reused sample keeps the capacity of its vectors
// and the layers it held, so a recalculation allocates nothing per hit and touches the
// counts of changed layers only. Only a block that nobody outside the pool holds is
// reused, so a holder of an older list keeps it unchanged; a free block keeps its
// layers alive until it is reused or released.
class FatSamplePool
{
public:
    struct Block
    {
        explicit Block(std::size_t size) : capacity(size), samples(new FatSample[size]) {}

        std::size_t capacity = 0;
        std::unique_ptr<FatSample[]> samples;
    };

    // A block of at least count samples: a free one when there is one, else a new
    // one. Its samples hold whatever they held before.
    std::shared_ptr<Block> take(std::size_t count);

    // Lets go of every block; lists still shown keep their own. The samples of a spare
    // block hold layers, and through them their tracks' audio.
    void clear() { blocks.clear(); }

    // A list of shared pointers to samples [0, count) of the block, each keeping the block alive.
    static std::shared_ptr<FatSampleList> listOf(const std::shared_ptr<Block>& block, std::size_t count);

private:
    std::vector<std::shared_ptr<Block>> blocks;
};
