#pragma once
// A bounded map shared by threads: each entry has a cost, the costs together stay within the
// budget, and the entry used least recently goes first to make room.
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base {

template <class V>
class LruCache {
 public:
  explicit LruCache(std::size_t budget) : budget_(budget) {}

  // A copy of the entry (hold large values behind a shared pointer), now the most recent.
  std::optional<V> Find(std::string_view key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Keeps `value` under `key` (replacing what was there); nothing is kept that alone costs more
  // than the budget.
  void Put(std::string key, V value, std::size_t cost) {
    std::lock_guard lock(mu_);
    EraseLocked(key);
    if (cost > budget_) return;
    while (used_ + cost > budget_ && !order_.empty()) EraseLocked(order_.back().key);
    order_.push_front(Entry{std::move(key), std::move(value), cost});
    index_.emplace(order_.front().key, order_.begin());
    used_ += cost;
  }

 private:
  struct Entry {
    std::string key;
    V value;
    std::size_t cost;
  };

  void EraseLocked(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    auto entry = it->second;
    index_.erase(it);
    used_ -= entry->cost;
    order_.erase(entry);
  }

  const std::size_t budget_;
  std::mutex mu_;
  std::list<Entry> order_;  // most recent first; index_ keys view these entries' keys
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
  std::size_t used_ = 0;
};

}  // namespace base
