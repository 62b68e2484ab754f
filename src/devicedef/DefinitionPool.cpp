#include "devicedef/DefinitionPool.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devicedef/VariableBitfield.h"

namespace velk {

namespace {

// Pieces by hash; entries whose piece died are dropped when the pool has doubled since the last
// sweep, so a pool never holds much more than what lives.
template <class T>
class WeakPool {
 public:
  template <class Equal>
  std::shared_ptr<T> Find(size_t hash, Equal equal) {
    const auto it = entries_.find(hash);
    if (it == entries_.end()) return nullptr;
    for (const auto& weak : it->second) {
      std::shared_ptr<T> held = weak.lock();
      if (held != nullptr && equal(*held)) return held;
    }
    return nullptr;
  }

  void Add(size_t hash, const std::shared_ptr<T>& piece) {
    entries_[hash].push_back(piece);
    if (++count_ >= 2 * swept_ + 64) Sweep();
  }

  size_t Live() const {
    size_t live = 0;
    for (const auto& entry : entries_) {
      for (const auto& weak : entry.second) live += weak.expired() ? 0 : 1;
    }
    return live;
  }

 private:
  void Sweep() {
    count_ = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto& list = it->second;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const std::weak_ptr<T>& weak) { return weak.expired(); }),
                 list.end());
      count_ += list.size();
      it = list.empty() ? entries_.erase(it) : std::next(it);
    }
    swept_ = count_;
  }

  std::unordered_map<size_t, std::vector<std::weak_ptr<T>>> entries_;
  size_t count_ = 0;
  size_t swept_ = 0;
};

std::mutex& PoolMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

WeakPool<const PropertyTable>& TablePool() {
  static auto* const pool = new WeakPool<const PropertyTable>;
  return *pool;
}

WeakPool<Variableinformation>& VariablePool() {
  static auto* const pool = new WeakPool<Variableinformation>;
  return *pool;
}

size_t HashOf(const PropertyTable& table) {
  // Order-free: the entries of an unordered map come in any order.
  size_t hash = table.size();
  std::hash<std::string> text;
  for (const auto& entry : table) hash += text(entry.first) * 31 + text(entry.second);
  return hash;
}

bool IsBitfieldHolder(const Variableinformation& variable) {
  return dynamic_cast<const VariableBitfield8*>(&variable) != nullptr ||
         dynamic_cast<const VariableBitfield16*>(&variable) != nullptr ||
         dynamic_cast<const VariableBitfield32*>(&variable) != nullptr;
}

}  // namespace

std::shared_ptr<const PropertyTable> DefinitionPool::Properties(const PropertyTable& table) {
  const size_t hash = HashOf(table);
  std::lock_guard<std::mutex> lock(PoolMutex());
  auto held = TablePool().Find(hash, [&table](const PropertyTable& t) { return t == table; });
  if (held != nullptr) return held;
  auto made = std::make_shared<const PropertyTable>(table);
  TablePool().Add(hash, made);
  return made;
}

VariablePtr DefinitionPool::Variable(const VariablePtr& variable) {
  if (variable == nullptr || IsBitfieldHolder(*variable)) return variable;
  const size_t hash = variable->DefinitionHash();
  std::lock_guard<std::mutex> lock(PoolMutex());
  auto held = VariablePool().Find(
      hash, [&variable](const Variableinformation& v) { return v.SameDefinition(*variable); });
  if (held != nullptr) return held;
  VariablePool().Add(hash, variable);
  return variable;
}

size_t DefinitionPool::PropertyTableCount() {
  std::lock_guard<std::mutex> lock(PoolMutex());
  return TablePool().Live();
}

size_t DefinitionPool::VariableCount() {
  std::lock_guard<std::mutex> lock(PoolMutex());
  return VariablePool().Live();
}

}  // namespace velk
