#pragma once
// The object type of cv::Json: keys in insertion order (replies and files
// come out in the order the code builds them) with a hash index, so a store
// of 100,000 keys parses and looks up in near-linear time. Small objects (the
// records, most replies) search their few keys linearly and carry no index.
//
// It is the ObjectType of nlohmann::basic_json, with the interface the
// library calls: iteration in insertion order, find/count/emplace/operator[]
// by any string-like key, erase keeping the order of the rest (which, as in
// nlohmann's own ordered map, is linear in the object's size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace cv::json {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap {
    static_assert(std::is_convertible_v<const Key&, std::string_view>,
                  "IndexedMap keys are strings");

  public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using allocator_type = Allocator;
    using Container = std::vector<value_type, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using reverse_iterator = typename Container::reverse_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    // Transparent: nlohmann looks keys up by string_view without a copy.
    using key_compare = std::equal_to<>;

    IndexedMap() = default;
    explicit IndexedMap(const Allocator& alloc) : items_(alloc) {}
    template <class It>
    IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : items_(alloc) {
        insert(first, last);
    }
    IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
        : items_(alloc) {
        insert(init.begin(), init.end());
    }

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_iterator cbegin() const noexcept { return items_.cbegin(); }
    const_iterator cend() const noexcept { return items_.cend(); }
    reverse_iterator rbegin() noexcept { return items_.rbegin(); }
    reverse_iterator rend() noexcept { return items_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return items_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return items_.rend(); }

    size_type size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    size_type max_size() const noexcept {
        return std::min<size_type>(items_.max_size(), std::numeric_limits<uint32_t>::max() - 1);
    }
    void reserve(size_type n) {
        items_.reserve(n);
        if (n > kLinear) grow_index(n);
    }

    void clear() noexcept {
        items_.clear();
        slots_.clear();
    }

    iterator find(std::string_view key) {
        return items_.begin() + static_cast<difference_type>(position(key));
    }
    const_iterator find(std::string_view key) const {
        return items_.begin() + static_cast<difference_type>(position(key));
    }
    size_type count(std::string_view key) const { return position(key) < items_.size() ? 1 : 0; }
    bool contains(std::string_view key) const { return position(key) < items_.size(); }

    T& at(std::string_view key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }
    const T& at(std::string_view key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }

    // Inserts at the end unless the key is there; `key` and `args` are left
    // untouched when it is.
    template <class K, class... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        const std::string_view k(key);
        uint32_t h = 0;
        if (slots_.empty()) {
            if (size_type at = linear_position(k); at < items_.size())
                return {items_.begin() + static_cast<difference_type>(at), false};
        } else {
            h = hash(k);
            if (size_type at = indexed_position(k, h); at < items_.size())
                return {items_.begin() + static_cast<difference_type>(at), false};
        }
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        index_added(h);
        return {std::prev(items_.end()), true};
    }

    template <class K>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key)).first->second;
    }
    const T& operator[](std::string_view key) const { return at(key); }

    std::pair<iterator, bool> insert(const value_type& value) {
        return emplace(value.first, value.second);
    }
    std::pair<iterator, bool> insert(value_type&& value) {
        return emplace(value.first, std::move(value.second));
    }
    template <class It>
    requires std::is_convertible_v<typename std::iterator_traits<It>::iterator_category,
                                   std::input_iterator_tag>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace(first->first, first->second);
    }

    size_type erase(std::string_view key) {
        size_type at = position(key);
        if (at >= items_.size()) return 0;
        erase(items_.begin() + static_cast<difference_type>(at));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto offset = first - items_.cbegin();
        const auto count = last - first;
        if (count == 0) return items_.begin() + offset;
        // The keys are const: rebuild each moved element in place.
        auto to = items_.begin() + offset;
        for (auto from = to + count; from != items_.end(); ++to, ++from) {
            to->~value_type();
            ::new (static_cast<void*>(std::addressof(*to))) value_type(std::move(*from));
        }
        items_.resize(items_.size() - static_cast<size_type>(count));
        rebuild_index();
        return items_.begin() + offset;
    }

    friend bool operator==(const IndexedMap& a, const IndexedMap& b) {
        return a.items_ == b.items_;
    }
    friend bool operator<(const IndexedMap& a, const IndexedMap& b) { return a.items_ < b.items_; }

  private:
    // Up to this many keys a linear search beats hashing.
    static constexpr size_type kLinear = 8;

    // Slot: index + 1 of the entry (0 = empty) and 32 bits of its key's hash.
    struct Slot {
        uint32_t entry = 0;
        uint32_t hash = 0;
    };

    static uint32_t hash(std::string_view key) {
        const size_t h = std::hash<std::string_view>{}(key);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    size_type linear_position(std::string_view key) const {
        const size_type n = items_.size();
        for (size_type i = 0; i < n; ++i)
            if (std::string_view(items_[i].first) == key) return i;
        return n;
    }

    size_type indexed_position(std::string_view key, uint32_t h) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == 0) return items_.size();
            if (s.hash == h && std::string_view(items_[s.entry - 1].first) == key)
                return s.entry - 1;
        }
    }

    size_type position(std::string_view key) const {
        return slots_.empty() ? linear_position(key) : indexed_position(key, hash(key));
    }

    void place(uint32_t entry, uint32_t h) {
        const size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        while (slots_[i].entry != 0) i = (i + 1) & mask;
        slots_[i] = Slot{entry, h};
    }

    // The last entry was just appended; `h` is its hash when the index exists.
    void index_added(uint32_t h) {
        const size_type n = items_.size();
        if (slots_.empty()) {
            if (n > kLinear) grow_index(n);
            return;
        }
        // At most half full: short probe runs.
        if (n * 2 > slots_.size())
            grow_index(n);
        else
            place(static_cast<uint32_t>(n), h);
    }

    void grow_index(size_type n) {
        size_t cap = 16;
        while (cap < n * 2) cap *= 2;
        if (cap <= slots_.size()) return;
        slots_.assign(cap, Slot{});
        for (size_type i = 0; i < items_.size(); ++i)
            place(static_cast<uint32_t>(i + 1), hash(items_[i].first));
    }

    void rebuild_index() {
        slots_.clear();
        if (items_.size() > kLinear) grow_index(items_.size());
    }

    Container items_;
    std::vector<Slot> slots_;  // empty while the object has kLinear keys or fewer
};

}  // namespace cv::json
