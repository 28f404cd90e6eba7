/*
 * Runs the same random changes on a SortedVectorMap and a std::map and requires equal results.
 * Each step picks a key and one of seven operations, compares what that operation returns, then
 * compares the full contents through expectSame. The std::map serves as the model, so both
 * containers must receive each change.
 */
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/SortedVectorMap.h"

namespace
{
using Flat = SortedVectorMap<int, std::string>;
using Reference = std::map<int, std::string>;

void expectSame(const Flat& flat, const Reference& reference, const std::string& step)
{
    // Equal sizes are needed before the loop, since the reference iterator advances without a
    // check of its own and would otherwise run past the end.
    ASSERT_EQ(flat.size(), reference.size()) << step;
    auto it = reference.begin();
    for (const auto& [key, value] : flat)
    {
        EXPECT_EQ(key, it->first) << step;
        EXPECT_EQ(value, it->second) << step;
        ++it;
    }
}
} // namespace

// Every change a map takes, in random order and with keys coming in and out of order,
// leaves the same entries in the same order as std::map, and every lookup agrees.
TEST(SortedVectorMapTest, BehavesAsAnOrderedMapUnderRandomChanges)
{
    // The fixed seed repeats the same sequence on each run, so a reported step number can be
    // reproduced.
    std::mt19937 random(7);
    // With only 81 possible keys over 4000 steps, hits, misses and repeated inserts all come up
    // often.
    std::uniform_int_distribution<int> keys(-40, 40);
    std::uniform_int_distribution<int> operations(0, 6);
    Flat flat;
    Reference reference;
    for (int step = 0; step < 4000; ++step)
    {
        const int key = keys(random);
        const std::string value = std::to_string(step);
        const int operation = operations(random);
        const std::string name = "step " + std::to_string(step) + " operation " + std::to_string(operation);
        switch (operation)
        {
        case 0:
            flat[key] = value;
            reference[key] = value;
            break;
        case 1:
        {
            // For a key already present, emplace must report false and leave the old value, unlike
            // the assignment in case 0.
            const auto [at, added] = flat.emplace(key, value);
            const auto [expectedAt, expectedAdded] = reference.emplace(key, value);
            EXPECT_EQ(added, expectedAdded) << name;
            EXPECT_EQ(at->second, expectedAt->second) << name;
            break;
        }
        case 2: EXPECT_EQ(flat.erase(key), reference.erase(key)) << name; break;
        case 3:
        {
            const auto found = flat.find(key);
            const auto expected = reference.find(key);
            ASSERT_EQ(found == flat.end(), expected == reference.end()) << name;
            // Iterators of two containers can't be compared directly, so their distance from the
            // beginning stands in for the position.
            if (found != flat.end())
                EXPECT_EQ(std::distance(flat.begin(), found), std::distance(reference.begin(), expected)) << name;
            EXPECT_EQ(flat.count(key), reference.count(key)) << name;
            break;
        }
        case 4:
        {
            // The two bounds differ only when the key is present: upper_bound lands after its
            // entry, lower_bound on it.
            const auto after = flat.upper_bound(key);
            const auto expected = reference.upper_bound(key);
            EXPECT_EQ(std::distance(flat.begin(), after), std::distance(reference.begin(), expected)) << name;
            const auto from = flat.lower_bound(key);
            EXPECT_EQ(std::distance(flat.begin(), from), std::distance(reference.begin(), reference.lower_bound(key)))
                << name;
            break;
        }
        case 5:
            if (reference.count(key) == 0)
                EXPECT_THROW(flat.at(key), std::out_of_range) << name;
            else
                EXPECT_EQ(flat.at(key), reference.at(key)) << name;
            break;
        default:
        {
            // Erasing through an iterator hands back the entry after it.
            const auto found = flat.find(key);
            // An end iterator must not be passed to erase, so an absent key ends the step.
            if (found == flat.end())
                break;
            const auto next = flat.erase(found);
            const auto expectedNext = reference.erase(reference.find(key));
            EXPECT_EQ(next == flat.end(), expectedNext == reference.end()) << name;
            if (next != flat.end())
                EXPECT_EQ(next->first, expectedNext->first) << name;
            break;
        }
        }
        expectSame(flat, reference, name);
        // Emptying both after steps 999, 1999, 2999 and 3999 makes the maps grow again from
        // nothing.
        if (step % 1000 == 999)
        {
            flat.clear();
            reference.clear();
        }
    }
}
