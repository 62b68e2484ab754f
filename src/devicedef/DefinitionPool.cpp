/*
 * Keeps one copy of equal device definition pieces, so that definitions built separately end up
 * pointing at the same objects. A hash of the content picks the candidates in a pool and an
 * equality test confirms one. The caller gets back the kept piece, or else its own (for a property
 * table, a new copy), which is then kept for the next caller. The pools hold weak pointers, so
 * they do not prolong the life of a piece. One mutex covers all pools. Nested pieces are mostly
 * matched by address, so parts have to be pooled before the containers that hold them, or equal
 * containers are not recognised.
 */
#include "devicedef/DefinitionPool.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devicedef/DeviceInfo.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/ErrorCodeList.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/Response.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/VariableBitfield.h"
#include "devicedef/Variables.h"

namespace velk {

namespace {

// Pieces by hash; entries whose piece died are dropped when the pool has doubled since the last
// sweep, so a pool never holds much more than what lives.
template <class T>
class WeakPool {
 public:
  // The hash only narrows the search: different pieces can share one, so `equal` decides. Null
  // means that no living match is kept. The caller holds PoolMutex().
  template <class Equal>
  std::shared_ptr<T> Find(size_t hash, Equal equal) {
    const auto it = entries_.find(hash);
    if (it == entries_.end()) return nullptr;
    for (const auto& weak : it->second) {
      // Locking the weak pointer first keeps the piece alive while it is compared and handed out;
      // testing expired() and locking later would leave a gap in which the last owner could let
      // go.
      std::shared_ptr<T> held = weak.lock();
      if (held != nullptr && equal(*held)) return held;
    }
    return nullptr;
  }

  // Does not look for duplicates, so a failed Find has to come first, under the same lock.
  void Add(size_t hash, const std::shared_ptr<T>& piece) {
    entries_[hash].push_back(piece);
    // The count includes pieces that died since the last sweep. The first sweep comes at 64
    // entries; if 40 of them survive, the next one comes at 2 * 40 + 64 = 144, so the cost of
    // sweeping is spread over many additions.
    if (++count_ >= 2 * swept_ + 64) Sweep();
  }

  // Counts by looking at each entry, because count_ may still include dead ones.
  size_t Live() const {
    size_t live = 0;
    for (const auto& entry : entries_) {
      for (const auto& weak : entry.second) live += weak.expired() ? 0 : 1;
    }
    return live;
  }

 private:
  // Rebuilds count_ from the survivors and makes it the base of the next threshold.
  void Sweep() {
    count_ = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto& list = it->second;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const std::weak_ptr<T>& weak) { return weak.expired(); }),
                 list.end());
      count_ += list.size();
      // Hashes left without pieces go too, or the map would grow with dead keys. erase() returns
      // the next entry, since the erased iterator can no longer be advanced.
      it = list.empty() ? entries_.erase(it) : std::next(it);
    }
    swept_ = count_;
  }

  std::unordered_map<size_t, std::vector<std::weak_ptr<T>>> entries_;
  size_t count_ = 0;
  size_t swept_ = 0;
};

// Allocated once and not freed, so the lock stays usable while other static objects are destroyed
// at exit. The mutex is not recursive: code that runs under it, such as the equality tests, must
// not call back into the pool.
std::mutex& PoolMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

// Use the returned pool only while holding PoolMutex(); WeakPool does no locking itself.
WeakPool<const PropertyTable>& TablePool() {
  static auto* const pool = new WeakPool<const PropertyTable>;
  return *pool;
}

WeakPool<Variableinformation>& VariablePool() {
  static auto* const pool = new WeakPool<Variableinformation>;
  return *pool;
}

// Weighting the key by 31 tells key and value apart: with text hashes 2 and 3, the pair gives 2 *
// 31 + 3 = 65 one way and 3 * 31 + 2 = 95 the other.
size_t HashOf(const PropertyTable& table) {
  // Order-free: the entries of an unordered map come in any order.
  size_t hash = table.size();
  std::hash<std::string> text;
  for (const auto& entry : table) hash += text(entry.first) * 31 + text(entry.second);
  return hash;
}

// The bits of a bitfield holder; null for any other variable.
const std::vector<std::shared_ptr<VariableBit>>* BitsOf(const Variableinformation& variable) {
  const auto* holder = dynamic_cast<const VariableBitfield*>(&variable);
  return holder != nullptr ? &holder->GetBitVariables() : nullptr;
}

// Equal definitions and, for bitfield holders, the same bits.
bool SameVariable(const Variableinformation& a, const Variableinformation& b) {
  if (!a.SameDefinition(b)) return false;
  const auto* bitsA = BitsOf(a);
  const auto* bitsB = BitsOf(b);
  // Reached with a null when at least one side is no bitfield holder. The pointers are then equal
  // only if both are null, so a holder never matches a plain variable.
  if (bitsA == nullptr || bitsB == nullptr) return bitsA == bitsB;
  // Compares the bit pointers in order, not the bits behind them, so the bits have to be pooled
  // before their holder.
  return *bitsA == *bitsB;
}

// The pool of one kind of piece and the lookup shared by the kinds.
template <class T>
WeakPool<T>& PoolOf() {
  // A separate static pool for each T, so pieces of different kinds never meet even when their
  // hashes are equal.
  static auto* const pool = new WeakPool<T>;
  return *pool;
}

// Search and insertion happen under one lock; with two, threads adding equal pieces at the same
// time could both miss and both be kept. `equal` gets the kept piece first and the new one second.
// The hash is worked out by the caller before the lock is taken, which keeps the locked part
// short.
template <class T, class Equal>
std::shared_ptr<T> Share(const std::shared_ptr<T>& piece, size_t hash, Equal equal) {
  if (piece == nullptr) return piece;
  std::lock_guard<std::mutex> lock(PoolMutex());
  auto held = PoolOf<T>().Find(hash, [&](const T& kept) { return equal(kept, *piece); });
  if (held != nullptr) return held;
  PoolOf<T>().Add(hash, piece);
  return piece;
}

size_t TextHash(const std::string& text) { return std::hash<std::string>()(text); }

// Hashes addresses, in order, to agree with comparisons that go by identity. For two variables
// whose pointers hash to 5 and 7 the result is (2 * 31 + 5) * 31 + 7 = 2084; swapped, it is 2144.
size_t VariablesHash(const VariableList& list) {
  size_t hash = list.size();
  for (const auto& v : list) hash = hash * 31 + std::hash<const Variableinformation*>()(v.get());
  return hash;
}

bool SameParams(const std::shared_ptr<DefaultParams>& a, const std::shared_ptr<DefaultParams>& b) {
  // Two missing parameter sets are equal; a missing one differs from a present one, even if that
  // one holds only empty texts.
  if (a == nullptr || b == nullptr) return a == b;
  return a->baud_rate == b->baud_rate && a->data_bits == b->data_bits &&
         a->stop_bits == b->stop_bits && a->parity == b->parity &&
         a->delimiter_type == b->delimiter_type &&
         a->byte_after_delimiter == b->byte_after_delimiter &&
         a->com_time_out_err_code == b->com_time_out_err_code &&
         a->com_interval_grain == b->com_interval_grain && a->com_interval == b->com_interval &&
         a->emergency_stop_mode == b->emergency_stop_mode;
}

// Order counts: the same models listed in another order make a different device.
bool SameModels(const std::vector<DeviceModel>& a, const std::vector<DeviceModel>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].model != b[i].model || a[i].version != b[i].version ||
        a[i].dev_group != b[i].dev_group) {
      return false;
    }
  }
  return true;
}

bool SameSubDevices(const std::vector<SubDeviceInfo>& a, const std::vector<SubDeviceInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].device_no != b[i].device_no || a[i].device_type != b[i].device_type) return false;
  }
  return true;
}

}  // namespace

// A request definition matches only if its variables are the very same objects, so they should
// have gone through Variable() first. The null test comes before the hash, which reads the piece.
std::shared_ptr<QueryInfo> DefinitionPool::Query(const std::shared_ptr<QueryInfo>& info) {
  if (info == nullptr) return info;
  const size_t hash = TextHash(info->GetName()) * 31 + VariablesHash(info->GetVariables()) +
                      static_cast<size_t>(info->GetQueryId());
  return Share(info, hash, [](const QueryInfo& a, const QueryInfo& b) {
    return a.GetName() == b.GetName() && a.GetQueryId() == b.GetQueryId() &&
           a.GetVariables() == b.GetVariables();
  });
}

std::shared_ptr<ResponseInfo> DefinitionPool::Response(const std::shared_ptr<ResponseInfo>& info) {
  if (info == nullptr) return info;
  const size_t hash = TextHash(info->GetName()) * 31 + VariablesHash(info->GetVariables()) +
                      static_cast<size_t>(info->GetResponseId());
  return Share(info, hash, [](const ResponseInfo& a, const ResponseInfo& b) {
    return a.GetName() == b.GetName() && a.GetResponseId() == b.GetResponseId() &&
           a.GetVariables() == b.GetVariables();
  });
}

// The operation ids enter the hash in order, as the order in which operations run is part of what
// a sequence means.
std::shared_ptr<OperationSequence> DefinitionPool::Sequence(
    const std::shared_ptr<OperationSequence>& sequence) {
  if (sequence == nullptr) return sequence;
  size_t hash = TextHash(sequence->GetMode()) * 31 + static_cast<size_t>(sequence->GetSequenceId());
  for (int32_t id : sequence->GetOperationIds()) hash = hash * 31 + static_cast<size_t>(id);
  return Share(sequence, hash, [](const OperationSequence& a, const OperationSequence& b) {
    return a.GetMode() == b.GetMode() && a.GetSequenceId() == b.GetSequenceId() &&
           a.GetOperationIds() == b.GetOperationIds();
  });
}

std::shared_ptr<DeviceInfo> DefinitionPool::Device(const std::shared_ptr<DeviceInfo>& info) {
  if (info == nullptr) return info;
  // Only some of the compared fields are hashed. That is enough, since a collision costs one more
  // comparison; the rule to keep is that a hash uses nothing the equality ignores, or equal pieces
  // would land under different hashes.
  const size_t hash = TextHash(info->type) * 31 + TextHash(info->manufacturer) +
                      info->models.size() * 7 + info->sub_devices.size();
  return Share(info, hash, [](const DeviceInfo& a, const DeviceInfo& b) {
    return a.type == b.type && a.sub_type == b.sub_type && a.manufacturer == b.manufacturer &&
           a.rs485_mode == b.rs485_mode &&
           a.output_fluctuation_suppression_type == b.output_fluctuation_suppression_type &&
           a.expression_no == b.expression_no && SameModels(a.models, b.models) &&
           SameParams(a.default_params, b.default_params) &&
           SameSubDevices(a.sub_devices, b.sub_devices);
  });
}

std::shared_ptr<VariableTables> DefinitionPool::Tables(
    const std::shared_ptr<VariableTables>& tables) {
  if (tables == nullptr) return tables;
  // The two indexes add just their sizes: with 10 names and 3 error codes that is 10 * 7 + 3 = 73.
  // Their content is left to the comparison.
  const size_t hash = VariablesHash(tables->all) * 31 + VariablesHash(tables->errors) +
                      tables->by_name.size() * 7 + tables->by_error_code.size();
  return Share(tables, hash,
               [](const VariableTables& a, const VariableTables& b) { return a == b; });
}

std::shared_ptr<OperationInfo> DefinitionPool::Operation(
    const std::shared_ptr<OperationInfo>& info) {
  // (Query and Response name members of this class too.)
  if (info == nullptr || info->GetQuery() == nullptr) return info;
  const velk::Response* response = info->GetQuery()->GetResponse();
  // Conditions carry device state, so sharing such an operation would let one device see the state
  // of another.
  if (response != nullptr && !response->GetConditions().empty()) return info;
  const velk::Query& query = *info->GetQuery();
  const size_t hash = TextHash(info->GetMode()) * 31 + static_cast<size_t>(info->GetOperationId()) +
                      TextHash(query.GetQueryId()) * 7 + static_cast<size_t>(query.GetAddress()) +
                      TextHash(query.GetWriteData());
  return Share(info, hash, [](const OperationInfo& a, const OperationInfo& b) {
    const velk::Query& qa = *a.GetQuery();
    const velk::Query& qb = *b.GetQuery();
    const velk::Response* ra = qa.GetResponse();
    const velk::Response* rb = qb.GetResponse();
    // With a reply missing on either side, the pointers are equal only when both are missing.
    // Otherwise id and kind have to agree and neither side may have conditions.
    const bool sameResponse = (ra == nullptr || rb == nullptr)
                                  ? ra == rb
                                  : ra->GetResponseId() == rb->GetResponseId() &&
                                        ra->GetKind() == rb->GetKind() &&
                                        ra->GetConditions().empty() && rb->GetConditions().empty();
    return a.GetOperationId() == b.GetOperationId() && a.GetMode() == b.GetMode() &&
           qa.GetQueryId() == qb.GetQueryId() && qa.GetFunction() == qb.GetFunction() &&
           qa.GetAddress() == qb.GetAddress() && qa.GetAddressOffset() == qb.GetAddressOffset() &&
           qa.GetNumber() == qb.GetNumber() && qa.GetDeviceNo() == qb.GetDeviceNo() &&
           qa.GetAddressSkip() == qb.GetAddressSkip() && qa.GetWriteData() == qb.GetWriteData() &&
           sameResponse;
  });
}

std::shared_ptr<ErrorCode> DefinitionPool::Code(const std::shared_ptr<ErrorCode>& code) {
  if (code == nullptr) return code;
  const size_t hash = TextHash(code->GetValue()) * 31 + TextHash(code->GetErrCode()) +
                      TextHash(code->GetDesc()) * 7 + TextHash(code->GetErrLevel());
  return Share(code, hash, [](const ErrorCode& a, const ErrorCode& b) {
    return a.GetValue() == b.GetValue() && a.GetDesc() == b.GetDesc() &&
           a.GetErrCode() == b.GetErrCode() && a.GetErrLevel() == b.GetErrLevel();
  });
}

std::shared_ptr<ErrorCodeList> DefinitionPool::Codes(const std::shared_ptr<ErrorCodeList>& list) {
  if (list == nullptr) return list;
  size_t hash = list->Size();
  // Added up rather than chained, so the hash does not depend on the order in which the lists are
  // visited.
  for (const auto& entry : list->Lists()) hash += TextHash(entry.first) + entry.second.size();
  return Share(list, hash, [](const ErrorCodeList& a, const ErrorCodeList& b) {
    return a.Lists() == b.Lists();
  });
}

std::shared_ptr<DefinitionTables> DefinitionPool::Tables(
    const std::shared_ptr<DefinitionTables>& tables) {
  if (tables == nullptr) return tables;
  size_t hash =
      tables->sequences.size() * 7 + tables->query_infos.size() * 3 + tables->response_infos.size();
  // Chained in table order and by address. Equal tables therefore share a hash only after their
  // entries were replaced by pooled ones, as DeviceOperation::ShareDefinitions does before it
  // calls this.
  for (const auto& entry : tables->query_infos) {
    hash = hash * 31 + std::hash<const QueryInfo*>()(entry.second.get());
  }
  for (const auto& entry : tables->response_infos) {
    hash = hash * 31 + std::hash<const ResponseInfo*>()(entry.second.get());
  }
  return Share(tables, hash,
               [](const DefinitionTables& a, const DefinitionTables& b) { return a == b; });
}

std::shared_ptr<const PropertyTable> DefinitionPool::Properties(const PropertyTable& table) {
  const size_t hash = HashOf(table);
  std::lock_guard<std::mutex> lock(PoolMutex());
  auto held = TablePool().Find(hash, [&table](const PropertyTable& t) { return t == table; });
  if (held != nullptr) return held;
  // The table is copied only on a miss, so the pool does not depend on the caller's table, which
  // may change or go away afterwards.
  auto made = std::make_shared<const PropertyTable>(table);
  TablePool().Add(hash, made);
  return made;
}

VariablePtr DefinitionPool::Variable(const VariablePtr& variable) {
  if (variable == nullptr) return variable;
  size_t hash = variable->DefinitionHash();
  // Mixes in the addresses of the bits, matching SameVariable. The holder must have all its bits
  // by now: one added later would leave it filed under an outdated hash.
  if (const auto* bits = BitsOf(*variable)) {
    for (const auto& bit : *bits) hash = hash * 31 + std::hash<const VariableBit*>()(bit.get());
  }
  std::lock_guard<std::mutex> lock(PoolMutex());
  auto held = VariablePool().Find(
      hash, [&variable](const Variableinformation& v) { return SameVariable(v, *variable); });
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
