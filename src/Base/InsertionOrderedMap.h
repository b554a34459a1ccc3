#pragma once

#include <QHashFunctions>

#include <nlohmann/detail/meta/type_traits.hpp>

#include <bit>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The object type of the application's JSON (Json::Object): keys in the order they were first
// written, as the file formats need, found through a hash index instead of a search.
//
// nlohmann's own ordered_map searches its keys one by one for every lookup and every insertion,
// so reading an object of n keys costs n² comparisons: 80,000 keys in a settings file or a reply
// took seconds. Here a lookup hashes the key with Qt's per-process seed (a file or a reply cannot
// choose keys that all land together). Small objects, which most records are, keep no index: a
// search of a few keys is quicker than hashing.
//
// Same behaviour as ordered_map otherwise: inserting a key that is present keeps the first
// position (and, through operator[], a parsed duplicate's later value); erasing is linear in the
// number of keys; iterators are those of a vector. Plugged into nlohmann::basic_json as its
// ObjectType, so the template parameters are those basic_json passes; the key is std::string.
template<class Key, class T, class IgnoredLess = std::less<Key>,
         class Allocator = std::allocator<std::pair<const Key, T>>>
class InsertionOrderedMap
{
    static_assert(std::is_same_v<Key, std::string>, "keys are UTF-8 strings");

    using Container = std::vector<std::pair<const Key, T>, Allocator>;

    // Lookups by another text type (const char *, string_view) than the key's own.
    template<class KeyType>
    using OtherKey = std::enable_if_t<
        nlohmann::detail::is_usable_as_key_type<std::equal_to<>, Key, KeyType>::value, int>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = typename Container::value_type;
    using size_type = typename Container::size_type;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using key_compare = std::equal_to<>;

    // From this many keys on, lookups go through the index.
    static constexpr size_type indexedFrom = 16;

    InsertionOrderedMap() = default;
    explicit InsertionOrderedMap(const Allocator &allocator)
        : m_items(allocator)
    {
    }
    template<class It>
    InsertionOrderedMap(It first, It last, const Allocator &allocator = Allocator())
        : m_items(allocator)
    {
        insert(first, last);
    }
    InsertionOrderedMap(std::initializer_list<value_type> init,
                        const Allocator &allocator = Allocator())
        : m_items(allocator)
    {
        insert(init.begin(), init.end());
    }

    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }
    const_iterator cbegin() const noexcept { return m_items.cbegin(); }
    const_iterator cend() const noexcept { return m_items.cend(); }
    size_type size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    size_type max_size() const noexcept { return m_items.max_size(); }

    void clear() noexcept
    {
        m_items.clear();
        m_slots.clear();
    }

    std::pair<iterator, bool> emplace(const key_type &key, T &&value)
    {
        return emplaceNew(key, std::move(value));
    }
    template<class KeyType, OtherKey<KeyType> = 0>
    std::pair<iterator, bool> emplace(KeyType &&key, T &&value)
    {
        return emplaceNew(std::forward<KeyType>(key), std::move(value));
    }

    std::pair<iterator, bool> insert(const value_type &value)
    {
        return emplaceNew(value.first, value.second);
    }
    std::pair<iterator, bool> insert(value_type &&value)
    {
        return emplaceNew(value.first, std::move(value.second));
    }
    template<class InputIt, class = std::enable_if_t<std::is_convertible_v<
                                typename std::iterator_traits<InputIt>::iterator_category,
                                std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last)
    {
        for (; first != last; ++first) {
            insert(*first);
        }
    }

    T &operator[](const key_type &key) { return emplace(key, T {}).first->second; }
    template<class KeyType, OtherKey<KeyType> = 0>
    T &operator[](KeyType &&key)
    {
        return emplace(std::forward<KeyType>(key), T {}).first->second;
    }

    iterator find(const key_type &key) { return m_items.begin() + position(key); }
    template<class KeyType, OtherKey<KeyType> = 0>
    iterator find(KeyType &&key)
    {
        return m_items.begin() + position(key);
    }
    const_iterator find(const key_type &key) const { return m_items.begin() + position(key); }
    template<class KeyType, OtherKey<KeyType> = 0>
    const_iterator find(KeyType &&key) const
    {
        return m_items.begin() + position(key);
    }

    size_type count(const key_type &key) const { return position(key) < size() ? 1 : 0; }
    template<class KeyType, OtherKey<KeyType> = 0>
    size_type count(KeyType &&key) const
    {
        return position(key) < size() ? 1 : 0;
    }

    size_type erase(const key_type &key) { return eraseKey(key); }
    template<class KeyType, OtherKey<KeyType> = 0>
    size_type erase(KeyType &&key)
    {
        return eraseKey(key);
    }
    iterator erase(iterator at) { return erase(at, std::next(at)); }
    // The keys after the range move up; linear in the number of keys.
    iterator erase(iterator first, iterator last)
    {
        const auto removed = std::distance(first, last);
        const auto offset = std::distance(m_items.begin(), first);
        if (removed == 0) {
            return first;
        }
        // The pairs hold a const key, so they cannot be assigned: each is made anew in place.
        for (auto it = first; std::next(it, removed) != m_items.end(); ++it) {
            it->~value_type();
            new (&*it) value_type {std::move(*std::next(it, removed))};
        }
        m_items.resize(m_items.size() - size_type(removed));
        rebuildIndex();
        return m_items.begin() + offset;
    }

    friend bool operator==(const InsertionOrderedMap &a, const InsertionOrderedMap &b)
    {
        return a.m_items == b.m_items;
    }

private:
    static std::size_t hash(std::string_view key)
    {
        return qHashBits(key.data(), key.size(), QHashSeed::globalSeed());
    }

    // The key's position, or size() when it is absent.
    size_type position(std::string_view key) const
    {
        if (m_slots.empty()) {
            size_type at = 0;
            while (at < m_items.size() && m_items[at].first != key) {
                ++at;
            }
            return at;
        }
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = hash(key) & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
            if (m_items[m_slots[slot] - 1].first == key) {
                return m_slots[slot] - 1;
            }
        }
        return m_items.size();
    }

    template<class KeyArg, class ValueArg>
    std::pair<iterator, bool> emplaceNew(KeyArg &&key, ValueArg &&value)
    {
        const size_type at = position(key);
        if (at < m_items.size()) {
            return {m_items.begin() + at, false};
        }
        m_items.emplace_back(std::forward<KeyArg>(key), std::forward<ValueArg>(value));
        indexLast();
        return {std::prev(m_items.end()), true};
    }

    size_type eraseKey(std::string_view key)
    {
        const size_type at = position(key);
        if (at == m_items.size()) {
            return 0;
        }
        erase(m_items.begin() + at);
        return 1;
    }

    void indexLast()
    {
        if (m_items.size() < indexedFrom) {
            return;
        }
        // At most half the slots are taken, so that a search stops at an empty one soon.
        if (m_slots.size() < 2 * m_items.size()) {
            rebuildIndex();
            return;
        }
        place(m_items.size() - 1);
    }

    void rebuildIndex()
    {
        m_slots.clear();
        if (m_items.size() < indexedFrom) {
            return;
        }
        // Room for as many keys again before the next rebuild, so that building an object key
        // by key rehashes each key a bounded number of times.
        m_slots.assign(std::bit_ceil(4 * m_items.size()), 0);
        for (size_type at = 0; at < m_items.size(); ++at) {
            place(at);
        }
    }

    void place(size_type at)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = hash(m_items[at].first) & mask;
        while (m_slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = at + 1;
    }

    Container m_items;
    // Open addressing: position + 1 of a key, 0 for an empty slot. Empty below indexedFrom keys;
    // otherwise a power of two at least twice the number of keys.
    std::vector<size_type> m_slots;
};
