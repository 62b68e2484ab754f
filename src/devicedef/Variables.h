#pragma once

#include <functional>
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

// Called for each status code a reply shows: the variable's "StatusCode" and "DeviceNumber"
// (references that hold for the call).
using StatusCodeVisitor =
    std::function<void(const std::string& statusCode, const std::string& deviceNumber)>;

// The lists and indexes of a definition's variables. Nothing changes them once they are shared
// between definitions; a Variables that must change them takes a copy of its own first.
struct VariableTables {
  VariableList all;
  std::unordered_map<std::string, VariablePtr> by_name;
  VariableList errors;
  VariableList measured;
  std::map<int32_t, VariableList> by_address;
  VariableList status_codes;
  std::unordered_map<std::string, VariablePtr> by_error_code;
  std::set<int32_t> coded_addresses;
  std::map<int32_t, VariablePtr> coded_base;
  VariableList stop_errs;
  bool has_status_code = false;

  // Equal lists of the same variables (compared by identity).
  bool operator==(const VariableTables& other) const;
};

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
  // The same status codes, in the same order, without records.
  void VisitStatusCodes(const uint8_t* data, int32_t length, int32_t base,
                        const StatusCodeVisitor& visit);
  std::map<std::string, bool> GetStopErrStates(DeviceOperationInterface& controller,
                                               const uint8_t* data, int32_t length, int32_t base);
  VariablePtr FindVariable(const std::string& name) const;
  // Empty when no variable sits at the address.
  VariableList FindVariableByAddress(int32_t address) const;
  VariablePtr GetOrCreateErrorVariable(const std::string& level, const std::string& code,
                                       const std::string& baseCode);
  void RegisterMeasurementValues(MeasurementDevice& device) const;
  void ClearTexts();
  bool HasStatusCode() const { return tables_->has_status_code; }

  const VariableList& GetAll() const { return tables_->all; }
  const VariableList& GetErrorVariables() const { return tables_->errors; }
  const VariableList& GetMeasuredVariables() const { return tables_->measured; }
  const VariableList& GetStatusCodeVariables() const { return tables_->status_codes; }
  const VariableList& GetStopErrVariables() const { return tables_->stop_errs; }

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

  // Own tables for a change: copies shared ones first.
  VariableTables& Own();

  // Shared with the devices of the same model once ShareDefinitions ran, until one changes them.
  std::shared_ptr<VariableTables> tables_;
  bool own_tables_ = true;
  // Codes created at run time per coded address (bounded).
  std::map<int32_t, size_t> created_count_;
  std::set<int32_t> cap_logged_;
};

}  // namespace velk
