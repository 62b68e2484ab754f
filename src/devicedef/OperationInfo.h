#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "devicedef/Variables.h"

namespace velk {

class DeviceOperationInterface;
class JudgedReply;
class Query;
class ResponseCondition;
class XmlNode;

// One operation of a device model ("lggrdev:OperationInfo"): a mode, an id and its query.
class OperationInfo {
 public:
  OperationInfo(int32_t operationId, const std::string& mode, std::shared_ptr<Query> query);
  virtual ~OperationInfo() = default;

  // None for another element, missing "Mode"/"OperationId", a device group in "IgnoreDev", or no
  // query.
  static std::shared_ptr<OperationInfo> FromXml(const XmlNode& element);

  int32_t GetOperationId() const { return operation_id_; }
  const std::string& GetMode() const { return mode_; }
  Query* GetQuery() const { return query_.get(); }

  std::shared_ptr<ByteDataHolder> BuildRequest(DeviceOperationInterface& controller);
  std::vector<std::string> GetRequestVariableNames(DeviceOperationInterface& controller) const;
  std::vector<std::map<std::string, std::string>> GetStatusCodes(
      DeviceOperationInterface& controller, const ByteDataHolder& response);
  // The same status codes, in the same order, without records; with the parse `judged` kept of
  // this reply when JudgeResponse judged it.
  void VisitStatusCodes(DeviceOperationInterface& controller, const ByteDataHolder& response,
                        const StatusCodeVisitor& visit, const JudgedReply* judged = nullptr);
  bool GetLimitBatRange(DeviceOperationInterface& controller, int32_t* lower, int32_t* upper) const;
  // A present result carries this operation's id. With `judged`, the reply's parse is kept there
  // for VisitStatusCodes.
  std::shared_ptr<ResponseCondition> JudgeResponse(DeviceOperationInterface& controller,
                                                   const ByteDataHolder& response,
                                                   JudgedReply* judged = nullptr);
  std::shared_ptr<ResponseCondition> JudgeTimeout(DeviceOperationInterface& controller);

 private:
  int32_t operation_id_;
  std::string mode_;
  std::shared_ptr<Query> query_;
};

// A named list of operations ("lggrdev:OperationSequence").
class OperationSequence {
 public:
  OperationSequence(const std::string& mode, int32_t sequenceId,
                    const std::vector<int32_t>& operationIds);
  virtual ~OperationSequence() = default;

  static std::shared_ptr<OperationSequence> FromXml(const XmlNode& element);

  const std::string& GetMode() const { return mode_; }
  int32_t GetSequenceId() const { return sequence_id_; }
  const std::vector<int32_t>& GetOperationIds() const { return operation_ids_; }

 private:
  std::string mode_;
  int32_t sequence_id_;
  std::vector<int32_t> operation_ids_;
};

// Leading blanks skipped, decimal digits read, the rest ignored; false without digits.
bool ReadDefinitionId(const std::string& text, int32_t* id);

}  // namespace velk
