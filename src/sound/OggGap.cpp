#include "sound/OggGap.h"

#include <algorithm>

namespace
{
constexpr std::int64_t packetsAPage = 255;
// The header of a page holding one byte of one packet, its smallest.
constexpr std::int64_t smallestPageBytes = 28;

std::int64_t pagesHeld(std::int64_t missingPages, std::int64_t lostBytes)
{
    return std::clamp<std::int64_t>(missingPages, 1, 1 + std::max<std::int64_t>(0, lostBytes) / smallestPageBytes);
}
} // namespace

OggGap::OggGap(std::int64_t end, long last, std::int64_t missingPages, std::int64_t lostBytes, long longest)
    : placedEnd(end), lastBlock(last), longBlock(longest), lostPages(pagesHeld(missingPages, lostBytes))
{
}

void OggGap::widen(std::int64_t missingPages, std::int64_t lostBytes)
{
    lostPages += pagesHeld(missingPages, lostBytes);
}

std::int64_t OggGap::counted(long firstBlock) const
{
    return placedEnd + (lastBlock > 0 && firstBlock > 0 ? lastBlock / 4 + firstBlock / 4 : 0);
}

bool OggGap::holds(std::int64_t position, long firstBlock) const
{
    // The packet that ran into the lost pages is lost with them.
    const auto mostLost = (lostPages * packetsAPage + 1) * (longBlock / 2);
    std::int64_t past = 0;
    return position >= placedEnd && !__builtin_sub_overflow(position, counted(firstBlock), &past) && past <= mostLost;
}
