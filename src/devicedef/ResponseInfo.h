/*
 * Keeps one reply definition, its name, id and ordered variables, and parses reply frames with
 * them.
 */
#pragma once

#include <memory>
#include <string>

#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceOperationInterface;
struct ParsedResponse;
class XmlNode;

// A reply definition ("lggrdev:ResponseInfo"): the variables of a reply frame in order.
class ResponseInfo {
 public:
  ResponseInfo(const std::string& name, int32_t responseId, const VariableList& variables);
  virtual ~ResponseInfo() = default;

  // Null for another element or one without "Name" or "ResponseId".
  static std::shared_ptr<ResponseInfo> FromXml(const XmlNode& element);

  // Null when the controller has no current operation. The definition itself stays unchanged, so
  // one can serve many replies.
  std::shared_ptr<ParsedResponse> ParseResponse(DeviceOperationInterface& controller,
                                                const uint8_t* reply, int32_t length,
                                                int32_t startAddress) const;

  const std::string& GetName() const { return name_; }
  int32_t GetResponseId() const { return response_id_; }
  const VariableList& GetVariables() const { return variables_; }

 private:
  std::string name_;
  int32_t response_id_;
  // FromXml fills this with pooled variables, so they must not be changed through this list.
  VariableList variables_;
};

}  // namespace velk
