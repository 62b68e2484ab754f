#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicedef/CompareValue.h"

namespace velk {

class DeviceOperationInterface;
class ResponseCondition;
class Variables;
class XmlNode;

// One condition of a response ("lggrdev:Normal", "lggrdev:Error", or the default condition of
// "lggrdev:UndefinedStatus"): comparisons combined by its mode, and the action it names.
class Condition {
 public:
  Condition(const std::string& kind, const std::string& mode, bool isDefault);
  virtual ~Condition() = default;

  // The default condition for "lggrdev:UndefinedStatus" with text "Error"; a condition for
  // "lggrdev:Normal" / "lggrdev:Error"; none for anything else.
  static std::shared_ptr<Condition> FromXml(const XmlNode& element);

  std::shared_ptr<ResponseCondition> Judge(DeviceOperationInterface& controller,
                                           Variables* variables, const uint8_t* data,
                                           int32_t length, int32_t startAddress);
  std::shared_ptr<ResponseCondition> JudgeTimeout();

  bool IsNormal() const { return kind_ == "lggrdev:Normal"; }
  bool IsDefault() const { return default_; }
  int32_t GetActionOperationId() const { return action_operation_id_; }
  // The application variables when the condition held at its last judging, else none.
  std::map<std::string, int32_t> GetAppVariables() const;
  const std::string& GetKind() const { return kind_; }
  const std::string& GetMode() const { return mode_; }
  const std::vector<std::shared_ptr<CompareValue>>& GetComparisons() const { return compares_; }
  std::string ToString() const;

 private:
  std::shared_ptr<ResponseCondition> JudgeOr(DeviceOperationInterface& controller,
                                             Variables* variables, const uint8_t* data,
                                             int32_t length, int32_t startAddress);
  std::shared_ptr<ResponseCondition> JudgeAnd(DeviceOperationInterface& controller,
                                              Variables* variables, const uint8_t* data,
                                              int32_t length, int32_t startAddress);

  std::string kind_;
  std::vector<std::shared_ptr<CompareValue>> compares_;
  std::string mode_;
  int32_t action_operation_id_ = -1;
  bool held_ = true;
  std::map<std::string, int32_t> app_variables_;
  bool default_;
};

}  // namespace velk
