/*
 * Checks how mixer input identifiers map to one-based numbers, and the order of the export
 * formats.
 */
#include <gtest/gtest.h>

#include "common/MixerInputs.h"

namespace
{
using kovani::pluginhost::mixerInputIds;
using kovani::pluginhost::mixerInputIndex;

TEST(MixerInputIndex, MatchesWholeIdentifiersOnly)
{
    // Zero means no match. Case, a trailing space or a mere prefix such as "kick" is enough to
    // miss.
    const std::pair<const char*, int> cases[] = {
        {"kick-in", 1},
        {"room-cymbals", 23},
        {"over-heads-cymbals", 16},
        {"over-heads-drums", 15},
        {"", 0},
        {"KICK-IN", 0},
        {"kick-in ", 0},
        {"kick", 0},
        {"cymbals-hihat", 17},
    };
    for (const auto& [text, index] : cases)
        EXPECT_EQ(mixerInputIndex(text), index) << '"' << text << '"';
}

TEST(MixerInputIndex, EveryIdentifierMapsToItsPosition)
{
    // Position 0 gives 1, which keeps 0 free for unknown text.
    for (std::size_t i = 0; i < mixerInputIds.size(); ++i)
        EXPECT_EQ(mixerInputIndex(mixerInputIds[i]), static_cast<int>(i) + 1);
}

TEST(SoundExportFormats, ListsTheThreeFormatsInOrder)
{
    EXPECT_EQ(soundExportFormats, (std::vector<std::string>{"wav24bit", "flac16bit", "flac24bit"}));
}
} // namespace
