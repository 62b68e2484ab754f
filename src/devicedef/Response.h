#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicedef/Condition.h"
#include "devicedef/DeviceProtocolUtility.h"
#include "devicedef/Variables.h"

namespace velk {

class DeviceOperation;
class DeviceOperationInterface;
class Query;
class ResponseCondition;
class XmlNode;

// The parse a reply's judging made, kept by the caller for the passes after it over the same
// reply (its status codes), which take it rather than parse the frame again. It is for one reply:
// the caller keeps it no longer than the reply's bytes, unchanged.
class JudgedReply {
 public:
  // The parse of these reply bytes for the query and start address by the definition; none when
  // it is of another.
  const ParsedResponse* Find(const DeviceOperation* definition, const Query* query,
                             int32_t startAddress, const uint8_t* reply, int32_t length) const;
  void Keep(const DeviceOperation* definition, const Query* query, int32_t startAddress,
            const uint8_t* reply, int32_t length, const ParsedResponse& parsed);

 private:
  const DeviceOperation* definition_ = nullptr;
  const Query* query_ = nullptr;
  int32_t start_address_ = 0;
  const uint8_t* reply_ = nullptr;
  int32_t length_ = 0;
  ParsedResponse parsed_;
};

// How one operation's reply is judged: the reply definition to read it with and the ordered
// conditions over its status variables and the controller's application variables.
class Response {
 public:
  Response(int32_t responseId, const std::vector<std::shared_ptr<Condition>>& conditions,
           const std::string& kind);
  virtual ~Response() = default;

  static std::shared_ptr<Response> FromXml(const XmlNode& element);

  // The query gives the start address, the expected data length and the expected function code.
  // With `judged`, the parse is kept there for the status codes of the same reply.
  std::shared_ptr<ResponseCondition> Judge(DeviceOperationInterface& controller,
                                           const uint8_t* reply, int32_t length,
                                           int32_t startAddress, const Query& query,
                                           JudgedReply* judged = nullptr);
  std::shared_ptr<ResponseCondition> JudgeTimeout(DeviceOperationInterface& controller);
  std::vector<std::map<std::string, std::string>> GetStatusCodes(
      DeviceOperationInterface& controller, const uint8_t* reply, int32_t length,
      int32_t startAddress, const Query* query = nullptr);
  // The same status codes without records. A parse `judged` holds of this reply is taken.
  void VisitStatusCodes(DeviceOperationInterface& controller, const uint8_t* reply, int32_t length,
                        int32_t startAddress, const Query* query, const StatusCodeVisitor& visit,
                        const JudgedReply* judged = nullptr);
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
