/*
 * Keeps key and value pairs in a single vector and offers the usual std::map calls over it.
 * Lookups turn a key into an index with a binary search and then into an iterator, and find adds
 * an equality test on top. Every way of adding an entry ends in try_emplace, which asks placeOf
 * for the position, and this shared path keeps the keys ascending and without duplicates. The keys
 * are not const in the pairs, so code that changes first through an iterator breaks the order the
 * searches depend on.
 */
#pragma once

// A map kept as one vector sorted by key: walking it reads memory in order, where a
// node-based map waits on a pointer per entry. Lookups are binary searches; adding at
// the end (keys arriving in order) costs no move. Adding or removing an entry
// invalidates iterators past it, as for a vector.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

// Less is built anew for each comparison, so it must be default-constructible and cannot carry
// state. Two keys count as the same when neither is less than the other.
template <typename Key, typename Value, typename Less = std::less<Key>> class SortedVectorMap
{
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using size_type = std::size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    const_iterator cbegin() const { return entries.cbegin(); }
    const_iterator cend() const { return entries.cend(); }
    reverse_iterator rbegin() { return entries.rbegin(); }
    reverse_iterator rend() { return entries.rend(); }
    const_reverse_iterator rbegin() const { return entries.rbegin(); }
    const_reverse_iterator rend() const { return entries.rend(); }

    size_type size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    // Adding entries within the reserved count does not reallocate. A reallocation would
    // invalidate every iterator and reference, those before the new entry included.
    void reserve(size_type count) { entries.reserve(count); }

    iterator lower_bound(const Key& key) { return entries.begin() + lowerIndex(key); }
    const_iterator lower_bound(const Key& key) const { return entries.begin() + lowerIndex(key); }
    iterator upper_bound(const Key& key) { return entries.begin() + upperIndex(key); }
    const_iterator upper_bound(const Key& key) const { return entries.begin() + upperIndex(key); }

    iterator find(const Key& key)
    {
        const auto at = lower_bound(key);
        // The lower bound is the first key not less than the wanted one, so a single test the
        // other way round settles equality. With keys 2, 5 and 9, a search for 6 lands on 9, and
        // as 6 is less than 9 the result is end().
        return at != entries.end() && !Less{}(key, at->first) ? at : entries.end();
    }
    const_iterator find(const Key& key) const
    {
        const auto at = lower_bound(key);
        return at != entries.end() && !Less{}(key, at->first) ? at : entries.end();
    }
    size_type count(const Key& key) const { return find(key) != entries.end() ? 1 : 0; }
    bool contains(const Key& key) const { return find(key) != entries.end(); }

    Value& at(const Key& key)
    {
        const auto found = find(key);
        if (found == entries.end())
            throw std::out_of_range("map::at:  key not found");
        return found->second;
    }
    const Value& at(const Key& key) const
    {
        const auto found = find(key);
        if (found == entries.end())
            throw std::out_of_range("map::at:  key not found");
        return found->second;
    }

    // A missing key is added with a value-initialised Value (0 for an int), so Value needs a
    // default constructor here. Use at() or find() for a lookup that must not add.
    Value& operator[](const Key& key) { return try_emplace(key).first->second; }

    // Adds the entry unless its key is there already, as std::map does.
    template <typename... Args> std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args)
    {
        const auto at = placeOf(key);
        if (at != entries.end() && !Less{}(key, at->first))
            return {at, false};
        // The key and the value are built in place from two separate argument tuples. When the key
        // exists already this is not reached, and args are left unmoved.
        return {entries.emplace(at, std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(std::forward<Args>(args)...)),
                true};
    }
    template <typename V> std::pair<iterator, bool> emplace(const Key& key, V&& value)
    {
        return try_emplace(key, std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
    // Only the value is moved: try_emplace takes the key by const reference and copies it.
    std::pair<iterator, bool> insert(value_type&& entry) { return try_emplace(entry.first, std::move(entry.second)); }
    template <typename V> std::pair<iterator, bool> insert_or_assign(const Key& key, V&& value)
    {
        auto [at, added] = try_emplace(key, std::forward<V>(value));
        // Forwarding value a second time is fine, because try_emplace has not touched it when it
        // reports the key as present.
        if (!added)
            at->second = std::forward<V>(value);
        return {at, added};
    }

    iterator erase(const_iterator at) { return entries.erase(at); }
    iterator erase(const_iterator first, const_iterator last) { return entries.erase(first, last); }
    size_type erase(const Key& key)
    {
        const auto found = find(key);
        if (found == entries.end())
            return 0;
        entries.erase(found);
        return 1;
    }

    // Compares the entries in order with the == of Key and Value, not with Less.
    bool operator==(const SortedVectorMap& other) const = default;

private:
    std::size_t lowerIndex(const Key& key) const
    {
        return static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), key,
                                                         [](const value_type& entry, const Key& k)
                                                         { return Less{}(entry.first, k); }) -
                                        entries.begin());
    }
    // The index just past key, with the comparison's arguments the other way round from
    // lowerIndex. With keys 2, 5 and 9, key 5 gives 2 here and 1 there; key 6 gives 2 in both.
    std::size_t upperIndex(const Key& key) const
    {
        return static_cast<std::size_t>(std::upper_bound(entries.begin(), entries.end(), key,
                                                         [](const Key& k, const value_type& entry)
                                                         { return Less{}(k, entry.first); }) -
                                        entries.begin());
    }
    // Where key belongs; the end without a search when it comes after every key.
    iterator placeOf(const Key& key)
    {
        // With keys 2, 5 and 9, adding 12 costs one comparison. Adding 9 again is not past the
        // last key, so it goes on to the search, which finds the entry and lets try_emplace see
        // the duplicate.
        if (entries.empty() || Less{}(entries.back().first, key))
            return entries.end();
        return lower_bound(key);
    }

    std::vector<value_type> entries;
};
