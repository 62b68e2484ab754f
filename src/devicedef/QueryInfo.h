#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceOperation;
class DeviceOperationInterface;
class Query;
class XmlNode;

// A request definition ("lggrdev:QueryInfo"): the variables of a request frame in order.
class QueryInfo {
 public:
  QueryInfo(const std::string& name, int32_t queryId, const VariableList& variables);
  virtual ~QueryInfo() = default;

  // None for another element or one without "Name" or "QueryId".
  static std::shared_ptr<QueryInfo> FromXml(const XmlNode& element);

  // Writes the request frame of the query in the definition's protocol into `out`
  // (DeviceProtocolUtility::kMaxRequestSize bytes); with upToNumber it ends after the "Number"
  // field. Returns the bytes used, 0 when no frame could be built.
  uint32_t WriteRequest(DeviceOperationInterface& controller, const DeviceOperation& definition,
                        const Query& query, bool upToNumber, uint8_t* out) const;
  std::vector<std::string> GetVariableNames() const;
  bool GetLimitBatRange(int32_t* lower, int32_t* upper) const;

  const std::string& GetName() const { return name_; }
  int32_t GetQueryId() const { return query_id_; }
  const VariableList& GetVariables() const { return variables_; }

 private:
  std::string name_;
  int32_t query_id_;
  VariableList variables_;
};

}  // namespace velk
