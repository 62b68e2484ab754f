#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk {

class ErrorCodeList;
class QueryInfo;
class ResponseInfo;
class Variables;

// The parsed definition of one device model: protocol, check code, the request and reply
// definitions by id and the status variables. Owned by the controller that drives the device.
class DeviceOperation {
 public:
  DeviceOperation() = default;
  virtual ~DeviceOperation() = default;

  const std::string& GetDeviceKey() const { return device_key_; }
  void SetDeviceKey(const std::string& key) { device_key_ = key; }
  const std::string& GetErrorCheck() const { return error_check_; }
  void SetErrorCheck(const std::string& text) { error_check_ = text; }
  const std::string& GetRS485Mode() const { return rs485_mode_; }
  void SetRS485Mode(const std::string& text) { rs485_mode_ = text; }
  const std::string& GetDeviceType() const { return device_type_; }
  void SetDeviceType(const std::string& text) { device_type_ = text; }
  const std::string& GetExpressionNo() const { return expression_no_; }
  void SetExpressionNo(const std::string& text) { expression_no_ = text; }

  std::shared_ptr<QueryInfo> GetQueryInfo(const std::string& id) const;
  std::shared_ptr<ResponseInfo> GetResponseInfo(int32_t id) const;
  void AddQueryInfo(const std::shared_ptr<QueryInfo>& info);
  void AddResponseInfo(const std::shared_ptr<ResponseInfo>& info);

  Variables* GetVariables() const { return variables_.get(); }
  void SetVariables(std::shared_ptr<Variables> variables) { variables_ = std::move(variables); }
  ErrorCodeList* GetErrorCodeList() const { return error_codes_.get(); }
  void SetErrorCodeList(std::shared_ptr<ErrorCodeList> list) { error_codes_ = std::move(list); }
  // True when some status variable carries a "StatusCode".
  bool GetVariablesFlag() const;
  bool IsAvailable() const { return true; }

 private:
  std::string device_key_;
  std::string error_check_;
  std::string rs485_mode_;
  std::string device_type_;
  std::string expression_no_;
  std::unordered_map<std::string, std::shared_ptr<QueryInfo>> query_infos_;
  std::unordered_map<std::string, std::shared_ptr<ResponseInfo>> response_infos_;
  std::shared_ptr<Variables> variables_;
  std::shared_ptr<ErrorCodeList> error_codes_;
};

}  // namespace velk
