/*
 * Holds the open error record in a map under one fixed key, so at most one exists. DetectError and
 * RegistError share that record, creating it when absent, and RecoverError removes it; the record
 * itself decides when a report or recovery is due.
 */
#include "outputcontrol/OutputControlRs485DeviceError.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "server/ErrorInformation.h"
#include "server/ErrorInformationInterface.h"

namespace velk {

namespace {

constexpr std::size_t kInitialBuckets = 10;

std::shared_ptr<ErrorInformation> NewRecord() {
  return std::make_shared<ErrorInformation>(0, kErrorLevel9, OutputControlRs485DeviceError::kCode,
                                            "", "", "", "");
}

}  // namespace

OutputControlRs485DeviceError::OutputControlRs485DeviceError() : errors_(kInitialBuckets) {}

OutputControlRs485DeviceError::~OutputControlRs485DeviceError() = default;

// Uses the same level and code as NewRecord; change both together, or the key no longer describes
// the record stored under it.
std::string OutputControlRs485DeviceError::Key() {
  return ErrorInformation::MakeOutputControlKey(kErrorLevel9, kCode);
}

std::shared_ptr<ErrorInformation> OutputControlRs485DeviceError::GetError() const {
  const auto found = errors_.find(Key());
  return found != errors_.end() ? found->second : nullptr;
}

void OutputControlRs485DeviceError::DetectError(ErrorInformationInterface* device) {
  const std::string key = Key();
  auto found = errors_.find(key);
  if (found == errors_.end()) {
    VELK_LOG_D(kLogTag, "Create ErrInf [" + key + "]");
    found = errors_.emplace(key, NewRecord()).first;
  }
  // Reached for a new record as well as for one found, so each detection passes through the
  // record's own elapsed check.
  found->second->NotifyIfElapsed(device);
}

void OutputControlRs485DeviceError::RegistError(ErrorInformationInterface* device,
                                                const std::string& dateText) {
  const std::string key = Key();
  auto found = errors_.find(key);
  if (found == errors_.end()) {
    VELK_LOG_D(kLogTag, "Register ErrInf [" + key + "]");
    found = errors_.emplace(key, NewRecord()).first;
  }
  found->second->Regist(device, dateText);
}

void OutputControlRs485DeviceError::RecoverError(ErrorInformationInterface* device) {
  const auto found = errors_.find(Key());
  if (found == errors_.end()) return;
  // Until the record returns true it stays in the map, and a new DetectError continues with it.
  // Erasing drops only the map's share, so a pointer from GetError stays valid.
  if (found->second->RecoverIfElapsedR9(device)) errors_.erase(found);
}

}  // namespace velk
