#pragma once
// A list whose items are shared between copies until one copy changes them.
// Copying a CowList copies one pointer per item; `mutableAt` clones only the
// item it returns, and only when another list still shares it. The edit
// history relies on this: a snapshot of a stem costs one pointer per note, and
// an edit after it costs the edited note.
//
// Every change gives a list a new generation, unique in the process, which
// its copies keep: two lists of one generation hold the same items, so a
// view built from a list is stale only when the generation differs.
//
// Single-threaded writers: change a list on one thread only. Other threads
// may hold and read copies at the same time (the shared items stay immutable
// while shared).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace tessaly {

template <class T>
class CowList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    explicit const_iterator(typename std::vector<std::shared_ptr<T>>::const_iterator it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto copy = *this;
      ++it_;
      return copy;
    }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      it_ += n;
      return *this;
    }
    const_iterator operator+(difference_type n) const { return const_iterator(it_ + n); }
    difference_type operator-(const const_iterator& o) const { return it_ - o.it_; }
    reference operator[](difference_type n) const { return *it_[n]; }
    bool operator==(const const_iterator&) const = default;
    auto operator<=>(const const_iterator&) const = default;

   private:
    typename std::vector<std::shared_ptr<T>>::const_iterator it_;
  };

  CowList() = default;
  CowList(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }

  // 0 for a list never changed (empty); see above.
  std::uint64_t generation() const { return generation_; }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return *items_[i]; }
  const T& at(std::size_t i) const { return *items_.at(i); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

  // The item for writing; cloned first when another list shares it.
  T& mutableAt(std::size_t i) {
    std::shared_ptr<T>& item = items_.at(i);
    if (item.use_count() != 1) item = std::make_shared<T>(std::as_const(*item));
    changed();
    return *item;
  }

  void push_back(T item) {
    items_.push_back(std::make_shared<T>(std::move(item)));
    changed();
  }
  void reserve(std::size_t n) { items_.reserve(n); }
  void erase(std::size_t i) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    changed();
  }
  void clear() {
    items_.clear();
    changed();
  }

  // True when item i of this list and item j of `other` are one shared object,
  // which makes them equal without looking inside.
  bool sharesItem(std::size_t i, const CowList& other, std::size_t j) const {
    return items_[i] == other.items_[j];
  }

 private:
  void changed() {
    static std::atomic<std::uint64_t> lastGeneration{0};
    generation_ = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::vector<std::shared_ptr<T>> items_;
  std::uint64_t generation_ = 0;
};

}  // namespace tessaly
