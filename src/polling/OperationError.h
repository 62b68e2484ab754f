#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "devicedef/Variableinformation.h"

namespace velk {

class ErrorInformation;
class RS485DeviceController;

// The error variables registered for one operation of a device, by error key.
class OperationError {
 public:
  explicit OperationError(int operationId);
  virtual ~OperationError();

  void Detect(RS485DeviceController& controller, const Variableinformation& variable);
  // As Detect, but marks the error as already reported at `timeText` (restored at start).
  void Regist(RS485DeviceController& controller, const Variableinformation& variable,
              const std::string& timeText);
  void Recover(RS485DeviceController& controller, const Variableinformation& variable);
  // Recovers every held error whose key is not among those of the list.
  void RecoverNotIn(RS485DeviceController& controller, const VariableList& errors);
  void RecoverAll(RS485DeviceController& controller);
  bool IsEmpty() const { return errors_.empty(); }
  size_t Size() const { return errors_.size(); }
  int GetOperationId() const { return operation_id_; }

  static std::string MakeKey(const Variableinformation& variable);

 private:
  // The record of the variable, created on first use; null when the variable carries no level
  // or code, or its sub device is not connected.
  std::shared_ptr<ErrorInformation> Find(RS485DeviceController& controller,
                                         const Variableinformation& variable, bool regist);

  int operation_id_;
  std::unordered_map<std::string, std::shared_ptr<ErrorInformation>> errors_;
};

}  // namespace velk
