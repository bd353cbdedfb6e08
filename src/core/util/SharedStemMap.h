#pragma once
// A map from stem key to an immutable, shared value, in insertion order.
// Copying the map shares every value; `mutableValue` clones one value, and
// only when another map still shares it. Snapshots of the session (the undo
// history, the clean baselines, autosave copies) are plain copies of it.
//
// Writers on one thread only; copies may be read on other threads.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/util/OrderedMap.h"

namespace tessaly {

template <class V>
class SharedStemMap {
 public:
  using Shared = std::shared_ptr<V>;

  const V* find(const std::string& key) const {
    const Shared* p = values_.find(key);
    return p ? p->get() : nullptr;
  }
  bool contains(const std::string& key) const { return values_.contains(key); }

  // The value for writing; created empty when absent, cloned first when shared.
  V& mutableValue(const std::string& key) {
    Shared& p = values_[key];
    if (!p)
      p = std::make_shared<V>();
    else if (p.use_count() != 1)
      p = std::make_shared<V>(std::as_const(*p));
    return *p;
  }

  void set(const std::string& key, V value) { values_.set(key, std::make_shared<V>(std::move(value))); }
  // Shares `other`'s value for `key` (or removes `key` when `other` lacks it).
  void shareFrom(const SharedStemMap& other, const std::string& key) {
    if (const Shared* p = other.values_.find(key))
      values_.set(key, *p);
    else
      values_.erase(key);
  }
  bool erase(const std::string& key) { return values_.erase(key); }
  void clear() { values_.clear(); }

  // True when both maps hold the very same value object for `key`.
  bool sharesValue(const std::string& key, const SharedStemMap& other) const {
    const Shared* a = values_.find(key);
    const Shared* b = other.values_.find(key);
    return a && b && *a == *b;
  }

  std::vector<std::string> keys() const { return values_.keys(); }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  template <class F>
  void forEach(F&& f) const {
    for (const auto& [key, value] : values_) f(key, *value);
  }

 private:
  OrderedMap<Shared> values_;
};

}  // namespace tessaly
