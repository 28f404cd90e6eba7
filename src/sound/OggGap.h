#pragma once

#include <cstdint>

// Audio of a Vorbis stream lost between two of its pages (pages damaged, or missing by
// their sequence numbers), and where the frames after it may go. The reference decoder
// skips a loss: the frames after it follow those before, the first packet after it lapped
// with the last before it. A position given after the loss places the frames elsewhere only
// as far as the pages lost could have held audio: each ends at most 255 packets of at most
// half a long block each, and the pages lost are those the sequence numbers miss, no more
// than the bytes skipped could hold besides one page removed whole.
class OggGap
{
public:
    // end: where the frames placed before the loss end; lastBlock: the block of the last
    // packet before it (0 when none); longBlock: the stream's long block.
    OggGap(std::int64_t end, long lastBlock, std::int64_t missingPages, std::int64_t lostBytes, long longBlock);

    // More pages lost before any audio after the first loss.
    void widen(std::int64_t missingPages, std::int64_t lostBytes);

    std::int64_t end() const { return placedEnd; }
    // Where the frames after the loss go on when no position is believed: after the frames
    // the first packet after it (of the block) gives the reference decoder.
    std::int64_t counted(long firstBlock) const;
    // Whether the frames after the first packet after the loss may begin at the position.
    bool holds(std::int64_t position, long firstBlock) const;

private:
    std::int64_t placedEnd = 0;
    long lastBlock = 0;
    long longBlock = 0;
    std::int64_t lostPages = 0;
};
