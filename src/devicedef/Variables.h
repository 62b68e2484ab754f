#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceOperationInterface;
class ErrorCodeList;
class MeasurementDevice;
class ResponseCondition;
class XmlNode;

// The status and measured variables of one device definition ("lggrdev:Variables"): measures a
// judged reply into the controller and derives device errors, status codes and stop states.
// Error variables for new codes at a coded register are created while judging.
class Variables {
 public:
  // Error variables created for new code values at one coded register, at most.
  static constexpr size_t kMaxCreatedErrorsPerAddress = 256;

  explicit Variables(const VariableList& variables);
  virtual ~Variables() = default;

  // None for an element other than "lggrdev:Variables". With a code list, a variable naming an
  // "ErrCodeList" gets that list's codes.
  static std::shared_ptr<Variables> FromXml(const XmlNode& element,
                                            const ErrorCodeList* codes = nullptr);

  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base, bool all);
  void EvaluateErrors(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                      int32_t base, ResponseCondition& condition);
  std::vector<std::map<std::string, std::string>> GetStatusCodes(
      DeviceOperationInterface& controller, const uint8_t* data, int32_t length, int32_t base);
  std::map<std::string, bool> GetStopErrStates(DeviceOperationInterface& controller,
                                               const uint8_t* data, int32_t length, int32_t base);
  VariablePtr FindVariable(const std::string& name) const;
  // Empty when no variable sits at the address.
  VariableList FindVariableByAddress(int32_t address) const;
  VariablePtr GetOrCreateErrorVariable(const std::string& level, const std::string& code,
                                       const std::string& baseCode);
  void RegisterMeasurementValues(MeasurementDevice& device) const;
  void ClearTexts();
  bool HasStatusCode() const { return has_status_code_; }

  const VariableList& GetAll() const { return all_; }
  const VariableList& GetErrorVariables() const { return errors_; }
  const VariableList& GetMeasuredVariables() const { return measured_; }
  const VariableList& GetStatusCodeVariables() const { return status_codes_; }
  const VariableList& GetStopErrVariables() const { return stop_errs_; }

  // Registers a bitfield variable set aside during parsing (a later one at a holder's address).
  void AddExtra(const VariablePtr& variable);
  // Takes, for each variable, an equal one that other definitions hold (the devices of one
  // model). Only for a definition whose variables are never changed while judging: a Modbus
  // one (an ASCII reply sets text values and units on the variables).
  void ShareDefinitions();
  // The key a variable is measured under; empty: not measured.
  static std::string MeasurementKey(const Variableinformation& variable);

 private:
  bool Test(const VariablePtr& variable, const uint8_t* data, int32_t length, int32_t base);

  VariableList all_;
  std::unordered_map<std::string, VariablePtr> by_name_;
  VariableList errors_;
  VariableList measured_;
  std::map<int32_t, VariableList> by_address_;
  VariableList status_codes_;
  std::unordered_map<std::string, VariablePtr> by_error_code_;
  std::set<int32_t> coded_addresses_;
  std::map<int32_t, VariablePtr> coded_base_;
  VariableList stop_errs_;
  bool has_status_code_ = false;
  // Codes created at run time per coded address (bounded).
  std::map<int32_t, size_t> created_count_;
  std::set<int32_t> cap_logged_;
};

}  // namespace velk
