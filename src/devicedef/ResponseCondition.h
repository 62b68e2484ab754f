#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devicedef/Variableinformation.h"

namespace velk {

class Condition;

// The judgement of one device reply: normal or not, the condition that decided, the operation it
// belongs to, the status variables that matched, and where the reply's data lies.
class ResponseCondition {
 public:
  static constexpr int32_t kResultParseError = -1;
  static constexpr int32_t kResultNoCondition = -2;

  ResponseCondition(bool normal, std::shared_ptr<VariableList> matched,
                    std::shared_ptr<VariableList> unmatched, const std::string& statusCode = "");
  virtual ~ResponseCondition() = default;

  bool IsNormal() const { return normal_; }
  bool IsError() const { return !normal_; }
  Condition* GetCondition() const { return condition_; }
  void SetCondition(Condition* condition) { condition_ = condition; }
  int32_t GetOperationId() const { return operation_id_; }
  void SetOperationId(int32_t id) { operation_id_ = id; }
  // The reply stays owned by the caller; it must outlive this record's use of it.
  void SetResponse(const uint8_t* data, int32_t length, int32_t startAddress, int32_t frameLength);
  bool IsParseError() const { return result_code_ == kResultParseError; }
  bool IsImplicitNormal() const { return implicit_normal_; }
  void SetImplicitNormal(bool value) { implicit_normal_ = value; }
  int32_t GetResultCode() const { return result_code_; }
  void SetResultCode(int32_t code) { result_code_ = code; }
  const uint8_t* GetResponseData() const { return data_; }
  int32_t GetResponseLength() const { return length_; }
  int32_t GetStartAddress() const { return start_address_; }
  int32_t GetFrameLength() const { return frame_length_; }
  std::shared_ptr<VariableList> GetMatchedVariables() const { return matched_; }
  std::shared_ptr<VariableList> GetUnmatchedVariables() const { return unmatched_; }
  void SetMatchedVariables(std::shared_ptr<VariableList> list) { matched_ = std::move(list); }
  void SetUnmatchedVariables(std::shared_ptr<VariableList> list) { unmatched_ = std::move(list); }
  const std::string& GetStatusCode() const { return status_code_; }
  std::string ToString() const;

 private:
  bool normal_;
  Condition* condition_ = nullptr;
  int32_t operation_id_ = -1;
  std::shared_ptr<VariableList> matched_;
  std::shared_ptr<VariableList> unmatched_;
  std::string status_code_;
  bool implicit_normal_ = false;
  int32_t result_code_ = 0;
  const uint8_t* data_ = nullptr;
  int32_t length_ = 0;
  int32_t start_address_ = 0;
  int32_t frame_length_ = 0;
};

}  // namespace velk
