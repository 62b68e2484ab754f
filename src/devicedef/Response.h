#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicedef/Condition.h"
#include "devicedef/Variables.h"

namespace velk {

class DeviceOperationInterface;
class Query;
class ResponseCondition;
class XmlNode;

// How one operation's reply is judged: the reply definition to read it with and the ordered
// conditions over its status variables and the controller's application variables.
class Response {
 public:
  Response(int32_t responseId, const std::vector<std::shared_ptr<Condition>>& conditions,
           const std::string& kind);
  virtual ~Response() = default;

  static std::shared_ptr<Response> FromXml(const XmlNode& element);

  // The query gives the start address, the expected data length and the expected function code.
  std::shared_ptr<ResponseCondition> Judge(DeviceOperationInterface& controller,
                                           const uint8_t* reply, int32_t length,
                                           int32_t startAddress, const Query& query);
  std::shared_ptr<ResponseCondition> JudgeTimeout(DeviceOperationInterface& controller);
  std::vector<std::map<std::string, std::string>> GetStatusCodes(
      DeviceOperationInterface& controller, const uint8_t* reply, int32_t length,
      int32_t startAddress, const Query* query = nullptr);
  // The same status codes without records.
  void VisitStatusCodes(DeviceOperationInterface& controller, const uint8_t* reply, int32_t length,
                        int32_t startAddress, const Query* query, const StatusCodeVisitor& visit);
  std::vector<int32_t> GetActionOperationIds() const;

  int32_t GetResponseId() const { return response_id_; }
  const std::string& GetKind() const { return kind_; }
  const std::vector<std::shared_ptr<Condition>>& GetConditions() const { return conditions_; }

 private:
  int32_t response_id_;
  std::vector<std::shared_ptr<Condition>> conditions_;
  std::string kind_;
};

}  // namespace velk
