// An index of operations by key (ordered, equal keys in insertion order)
// and by operation, each operation at most once. Used by trackers (step
// parameters) and the timer (expiry ticks).
#pragma once
#include <map>

#include "kit/async_op.h"

namespace QAVAPI {

template <typename Key>
class TwoWayMap {
 public:
  using KeyIndex = std::multimap<Key, SmartPtr<AsyncOp>>;
  using iterator = typename KeyIndex::iterator;

  explicit TwoWayMap(bool allowDuplicateKeys = true) : allowDuplicates_(allowDuplicateKeys) {}

  bool Insert(Key key, SmartPtr<AsyncOp> op) {
    if (!allowDuplicates_ && byKey_.count(key) != 0) return false;
    if (byOp_.count(op.get()) != 0) return false;
    // upper_bound keeps entries with equal keys in insertion order.
    auto it = byKey_.insert(byKey_.upper_bound(key), {key, op});
    byOp_.emplace(op.get(), it);
    return true;
  }

  iterator Find(AsyncOp* op) {
    auto it = byOp_.find(op);
    return it == byOp_.end() ? byKey_.end() : it->second;
  }

  iterator Erase(iterator position) {
    byOp_.erase(position->second.get());
    return byKey_.erase(position);
  }

  bool Erase(AsyncOp* op) {
    auto it = Find(op);
    if (it == byKey_.end()) return false;
    Erase(it);
    return true;
  }

  void Merge(const TwoWayMap& other) {
    allowDuplicates_ = other.allowDuplicates_;
    for (const auto& entry : other.byKey_) Insert(entry.first, entry.second);
  }

  void Clear() {
    byOp_.clear();
    byKey_.clear();
  }

  iterator begin() { return byKey_.begin(); }
  iterator end() { return byKey_.end(); }
  bool empty() const { return byKey_.empty(); }
  size_t size() const { return byKey_.size(); }

 private:
  bool allowDuplicates_;
  KeyIndex byKey_;
  std::map<AsyncOp*, iterator> byOp_;
};

}  // namespace QAVAPI
