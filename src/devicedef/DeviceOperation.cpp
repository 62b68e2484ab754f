/*
 * Answers lookups in a device's operations, sequences, requests and replies, and builds the
 * cursors that step through a sequence. The tables are copied on write: they may be shared with
 * other devices after ShareDefinitions, so changes go through Own(), which first makes a private
 * copy. Since a Query can then also belong to several devices, the frames last sent for it are
 * kept here, per device, under their own mutex. The tables have no such lock, so adding to them
 * must not overlap with reading them.
 */
#include "devicedef/DeviceOperation.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "devicedef/DefinitionPool.h"
#include "devicedef/DeviceInfo.h"
#include "devicedef/ErrorCodeList.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Structures.h"
#include "devicedef/Variables.h"

namespace velk {

namespace {

const char kTag[] = "DeviceOperation";

// Drops spaces and lowers the case but keeps hyphens and other characters: "O - Control" becomes
// "o-control".
std::string NormaliseMode(const std::string& mode) {
  std::string out;
  for (char c : mode) {
    if (c == ' ') continue;
    // tolower() is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Gives null for a missing key, and unlike operator[] adds no entry, which matters for tables
// shared between devices.
template <class Map>
typename Map::mapped_type Find(const Map& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// `kept` when it holds these bytes, else a new holder of them.
std::shared_ptr<ByteDataHolder> Same(const std::shared_ptr<ByteDataHolder>& kept,
                                     const uint8_t* bytes, uint32_t size) {
  // The size is compared first, so memcmp never reads past the kept bytes, and it is skipped for
  // size 0, where the pointers may be null. Changed bytes go into a new holder instead of over the
  // old one, because earlier callers may still hold that.
  if (kept != nullptr && kept->size_ == size &&
      (size == 0 || std::memcmp(kept->data_, bytes, size) == 0)) {
    return kept;
  }
  if (size == 0) return std::make_shared<ByteDataHolder>(nullptr, 0);
  auto holder = std::make_shared<ByteDataHolder>(size);
  std::memcpy(holder->data_, bytes, size);
  return holder;
}

}  // namespace

// Keeps the text and the form derived from it in step; setting error_check_ alone would leave the
// frame format on the old check.
void DeviceOperation::SetErrorCheck(const std::string& text) {
  error_check_ = text;
  frame_format_.modbus_check = FrameFormat::ModbusCheckOf(text);
}

void DeviceOperation::SetRS485Mode(const std::string& text) {
  rs485_mode_ = text;
  frame_format_.protocol = FrameFormat::ProtocolOf(text);
}

void DeviceOperation::SetExpressionNo(const std::string& text) {
  expression_no_ = text;
  // Only the exact text "Hex" turns this on; "hex" or an empty text turns it off.
  frame_format_.hex_function = text == "Hex";
}

// Keys are ids in plain decimal, so 7 finds "7" but not an entry stored under "07".
std::shared_ptr<OperationInfo> DeviceOperation::GetOperationInfo(int32_t id) const {
  return Find(tables_->operations, std::to_string(id));
}

std::shared_ptr<OperationInfo> DeviceOperation::GetOperationInfoById(const std::string& id) const {
  return Find(tables_->operations, id);
}

std::shared_ptr<OperationSequence> DeviceOperation::GetOperationSequence(
    const std::string& id) const {
  return Find(tables_->sequences, id);
}

std::shared_ptr<QueryInfo> DeviceOperation::GetQueryInfo(const std::string& id) const {
  return Find(tables_->query_infos, id);
}

// Lends the entry without sharing ownership. The pointer must not be kept across AddQueryInfo or
// ShareDefinitions, which can replace the entry and release the object.
const QueryInfo* DeviceOperation::FindQueryInfo(const std::string& id) const {
  const auto it = tables_->query_infos.find(id);
  return it == tables_->query_infos.end() ? nullptr : it->second.get();
}

std::shared_ptr<ResponseInfo> DeviceOperation::GetResponseInfo(int32_t id) const {
  return Find(tables_->response_infos, std::to_string(id));
}

const ResponseInfo* DeviceOperation::FindResponseInfo(int32_t id) const {
  const auto it = tables_->response_infos.find(std::to_string(id));
  return it == tables_->response_infos.end() ? nullptr : it->second.get();
}

// Null is ignored, and an operation with an id already in the table replaces the earlier one.
// Own() keeps the change away from devices that share the table.
void DeviceOperation::AddOperationInfo(const std::shared_ptr<OperationInfo>& info) {
  if (info != nullptr) Own().operations[std::to_string(info->GetOperationId())] = info;
}

void DeviceOperation::AddOperationSequence(const std::shared_ptr<OperationSequence>& sequence) {
  if (sequence != nullptr) Own().sequences[std::to_string(sequence->GetSequenceId())] = sequence;
}

void DeviceOperation::AddQueryInfo(const std::shared_ptr<QueryInfo>& info) {
  if (info != nullptr) Own().query_infos[std::to_string(info->GetQueryId())] = info;
}

void DeviceOperation::AddResponseInfo(const std::shared_ptr<ResponseInfo>& info) {
  if (info != nullptr) Own().response_infos[std::to_string(info->GetResponseId())] = info;
}

// Compares normalised modes and returns the first match in table order. Sequences are looked up by
// FindSequenceByMode instead, which wants the exact text.
std::shared_ptr<OperationInfo> DeviceOperation::GetOperationInfoByMode(
    const std::string& mode) const {
  const std::string wanted = NormaliseMode(mode);
  for (const auto& entry : tables_->operations) {
    if (NormaliseMode(entry.second->GetMode()) == wanted) return entry.second;
  }
  return nullptr;
}

std::vector<int32_t> DeviceOperation::GetOperationIdList() const {
  std::vector<int32_t> ids;
  for (const auto& entry : tables_->operations) {
    int32_t id = 0;
    // Keys that do not read as an id are left out of the list.
    if (ReadDefinitionId(entry.first, &id)) ids.push_back(id);
  }
  return ids;
}

std::shared_ptr<OperationSequence> DeviceOperation::FindSequenceByMode(
    const std::string& mode) const {
  for (const auto& entry : tables_->sequences) {
    if (entry.second->GetMode() == mode) return entry.second;
  }
  return nullptr;
}

bool DeviceOperation::HasOperationSequence(const std::string& mode) const {
  if (FindSequenceByMode(mode) == nullptr) return false;
  VELK_LOG_V(kTag, "Support Operation Sequence:" + mode);
  return true;
}

// Null means there is no such sequence; a sequence without operations gives an empty list. The ids
// are copied, so the result outlives later changes to the tables.
std::shared_ptr<const std::vector<int32_t>> DeviceOperation::GetSequenceOperationIds(
    const std::string& mode) const {
  auto sequence = FindSequenceByMode(mode);
  if (sequence == nullptr) return nullptr;
  return std::make_shared<const std::vector<int32_t>>(sequence->GetOperationIds());
}

int32_t DeviceOperation::GetInitializeSequenceId() const {
  for (const auto& entry : tables_->sequences) {
    int32_t id = 0;
    // An "Initialize" sequence whose key does not read as an id is passed over and the search goes
    // on; -1 means none was found.
    if (entry.second->GetMode() == "Initialize" && ReadDefinitionId(entry.first, &id)) return id;
  }
  return -1;
}

std::shared_ptr<OperationController> DeviceOperation::ControllerOver(
    const std::shared_ptr<OperationSequence>& sequence) const {
  // A sequence without operations gives no cursor: there is nothing to hand out.
  if (sequence == nullptr || sequence->GetOperationIds().empty()) return nullptr;
  return std::make_shared<OperationController>(sequence->GetOperationIds());
}

// Sequence "1" takes precedence over operation 1. If that sequence exists but is empty, the result
// is null and operation 1 is not tried.
std::shared_ptr<OperationController> DeviceOperation::CreateDefaultOperationController() const {
  auto sequence = GetOperationSequence("1");
  if (sequence != nullptr) return ControllerOver(sequence);
  if (GetOperationInfo(1) != nullptr) {
    return std::make_shared<OperationController>(std::vector<int32_t>{1});
  }
  return nullptr;
}

std::shared_ptr<OperationController> DeviceOperation::CreateOControlController() const {
  return ControllerOver(FindSequenceByMode("O-control"));
}

std::shared_ptr<OperationController> DeviceOperation::CreateInitializeController() const {
  return ControllerOver(FindSequenceByMode("Initialize"));
}

std::shared_ptr<OperationController> DeviceOperation::CreateIgOControlController() const {
  return ControllerOver(FindSequenceByMode("IG-O-control"));
}

std::shared_ptr<OperationController> DeviceOperation::CreateOperationController(
    const std::string& mode) const {
  return ControllerOver(FindSequenceByMode(mode));
}

// Maps an operation id to the ids it can lead to, directly or through others; operations without
// actions get no entry. With 1 -> 2, 2 -> 3 and 3 -> 1, the entry of 1 becomes {2, 3}: the walk
// adds 3 by way of 2 and stops when it comes back to 1. An operation's own id appears only if it
// names itself directly.
std::map<int32_t, std::vector<int32_t>> DeviceOperation::BuildOperationGraph() const {
  std::map<int32_t, std::vector<int32_t>> graph;
  for (const auto& entry : tables_->operations) {
    int32_t id = 0;
    if (!ReadDefinitionId(entry.first, &id)) continue;
    std::vector<int32_t> targets = entry.second->GetQuery()->GetActionOperationIds();
    if (!targets.empty()) graph[id] = targets;
  }
  for (auto& entry : graph) {
    // Collected in a copy, since the walk iterates over entry.second and growing that list
    // meanwhile would invalidate its iterators.
    std::vector<int32_t> result = entry.second;
    std::function<void(const std::vector<int32_t>&, std::vector<int32_t>)> walk =
        [&](const std::vector<int32_t>& list, std::vector<int32_t> visited) {
          for (int32_t x : list) {
            // Ids already on the current path are skipped; without this a cycle would recurse
            // without end.
            if (std::find(visited.begin(), visited.end(), x) != visited.end()) continue;
            if (std::find(result.begin(), result.end(), x) == result.end()) result.push_back(x);
            const auto next = graph.find(x);
            if (next == graph.end()) continue;
            // Each branch gets its own path, so an id seen in one branch does not block its
            // siblings.
            std::vector<int32_t> deeper = visited;
            deeper.push_back(x);
            walk(next->second, deeper);
          }
        };
    walk(entry.second, {entry.first});
    // Later entries walk over this completed list. It adds nothing they could not reach anyway, so
    // their sets stay the same.
    entry.second = result;
  }
  return graph;
}

std::shared_ptr<MeasurementDevice> DeviceOperation::CreateMeasurementDevice(
    const std::string& name) const {
  auto device = std::make_shared<MeasurementDevice>(name);
  if (variables_ != nullptr) variables_->RegisterMeasurementValues(*device);
  if (structures_ != nullptr) structures_->RegisterMeasurementValues(*device);
  return device;
}

DefaultParams* DeviceOperation::GetDefaultParams() const {
  return device_info_ == nullptr ? nullptr : device_info_->default_params.get();
}

// Null means there is no device information; a device that has it but lists no sub devices gives
// an empty list.
const std::vector<SubDeviceInfo>* DeviceOperation::GetSubDeviceInfoList() const {
  return device_info_ == nullptr ? nullptr : &device_info_->sub_devices;
}

std::string DeviceOperation::GetOutputFluctuationSuppressionType() const {
  return device_info_ == nullptr ? std::string()
                                 : device_info_->output_fluctuation_suppression_type;
}

bool DeviceOperation::GetVariablesFlag() const {
  return variables_ != nullptr && variables_->HasStatusCode();
}

// Works from the inside out: the entries are swapped for pooled ones first, because the table
// comparison goes by their addresses. Swapped afterwards, two devices with equal content would
// still keep separate tables.
void DeviceOperation::ShareDefinitions() {
  DefinitionTables& tables = Own();
  for (auto& entry : tables.operations) entry.second = DefinitionPool::Operation(entry.second);
  for (auto& entry : tables.query_infos) entry.second = DefinitionPool::Query(entry.second);
  for (auto& entry : tables.response_infos) entry.second = DefinitionPool::Response(entry.second);
  for (auto& entry : tables.sequences) entry.second = DefinitionPool::Sequence(entry.second);
  tables_ = DefinitionPool::Tables(tables_);
  // Cleared even if the pool returned this very table, as it may hand it to another device from
  // now on. The next Add... call then copies it first.
  own_tables_ = false;
  device_info_ = DefinitionPool::Device(device_info_);
  error_codes_ = DefinitionPool::Codes(error_codes_);
}

// Returns a copy taken under the lock, so the caller can go on using the holders while another
// thread stores newer frames. A query without frames gives an empty result.
DeviceOperation::SentFrames DeviceOperation::GetSentFrames(const Query* query) const {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  for (const auto& entry : sent_frames_) {
    if (entry.first == query) return entry.second;
  }
  return SentFrames();
}

// The caller must hold frames_mutex_. Entries are matched by the address of the query, and one is
// added on first use.
DeviceOperation::SentFrames& DeviceOperation::FramesOf(const Query* query) {
  for (auto& entry : sent_frames_) {
    if (entry.first == query) return entry.second;
  }
  sent_frames_.emplace_back(query, SentFrames());
  return sent_frames_.back().second;
}

std::shared_ptr<ByteDataHolder> DeviceOperation::KeepSentFrames(const Query* query,
                                                                const uint8_t* request,
                                                                uint32_t requestSize,
                                                                const uint8_t* upToNumber,
                                                                uint32_t upToNumberSize) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  SentFrames& frames = FramesOf(query);
  frames.request = Same(frames.request, request, requestSize);
  // Null leaves the part kept earlier in place; it does not clear it.
  if (upToNumber != nullptr) {
    frames.up_to_number = Same(frames.up_to_number, upToNumber, upToNumberSize);
  }
  return frames.request;
}

// Replaces just this part and leaves the kept request alone.
std::shared_ptr<ByteDataHolder> DeviceOperation::KeepSentUpToNumber(const Query* query,
                                                                    const uint8_t* upToNumber,
                                                                    uint32_t size) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  SentFrames& frames = FramesOf(query);
  frames.up_to_number = Same(frames.up_to_number, upToNumber, size);
  return frames.up_to_number;
}

// The copy is shallow: the maps become this device's own, while the operations and other pieces in
// them stay shared. Changing a piece in place would therefore still reach other devices.
DefinitionTables& DeviceOperation::Own() {
  if (!own_tables_) {
    tables_ = std::make_shared<DefinitionTables>(*tables_);
    own_tables_ = true;
  }
  return *tables_;
}

namespace {

template <class Map>
bool SameInOrder(const Map& a, const Map& b) {
  // The sizes are compared first because this form of std::equal reads as many elements from b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// Entries are equal when key and piece pointer are. Order counts as well, since lookups by mode
// return the first match and a table in another order could answer differently.
bool DefinitionTables::operator==(const DefinitionTables& other) const {
  return SameInOrder(operations, other.operations) && SameInOrder(sequences, other.sequences) &&
         SameInOrder(query_infos, other.query_infos) &&
         SameInOrder(response_infos, other.response_infos);
}

}  // namespace velk
