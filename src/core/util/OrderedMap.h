#pragma once
// A string-keyed map that keeps keys in the order they were first inserted,
// as the session's maps and sets do (stored files list them in that order).
// Linear lookup: the session's maps hold a few dozen keys at most.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;
  using iterator = typename std::vector<Entry>::iterator;

  const V* find(const std::string& key) const {
    auto it = position(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  V* find(const std::string& key) {
    auto it = position(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(const std::string& key) const { return find(key) != nullptr; }

  // The value for `key`, inserted with V{} at the end when absent.
  V& operator[](const std::string& key) {
    if (V* v = find(key)) return *v;
    entries_.emplace_back(key, V{});
    return entries_.back().second;
  }
  // Replaces the value in place, or appends.
  void set(const std::string& key, V value) { (*this)[key] = std::move(value); }
  bool erase(const std::string& key) {
    auto it = position(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_) out.push_back(k);
    return out;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }

  bool operator==(const OrderedMap&) const = default;

 private:
  const_iterator position(const std::string& key) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  }
  iterator position(const std::string& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  }

  std::vector<Entry> entries_;
};

// A set of strings in insertion order.
class OrderedSet {
 public:
  bool contains(const std::string& key) const {
    return std::find(items_.begin(), items_.end(), key) != items_.end();
  }
  bool insert(const std::string& key) {
    if (contains(key)) return false;
    items_.push_back(key);
    return true;
  }
  bool erase(const std::string& key) {
    auto it = std::find(items_.begin(), items_.end(), key);
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<std::string>& items() const { return items_; }
  bool operator==(const OrderedSet&) const = default;

 private:
  std::vector<std::string> items_;
};

}  // namespace tessaly
