#include "devicedef/DeviceOperation.h"

#include "devicedef/ErrorCodeList.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Variables.h"

namespace velk {

std::shared_ptr<QueryInfo> DeviceOperation::GetQueryInfo(const std::string& id) const {
  const auto it = query_infos_.find(id);
  return it == query_infos_.end() ? nullptr : it->second;
}

std::shared_ptr<ResponseInfo> DeviceOperation::GetResponseInfo(int32_t id) const {
  const auto it = response_infos_.find(std::to_string(id));
  return it == response_infos_.end() ? nullptr : it->second;
}

void DeviceOperation::AddQueryInfo(const std::shared_ptr<QueryInfo>& info) {
  if (info != nullptr) query_infos_[std::to_string(info->GetQueryId())] = info;
}

void DeviceOperation::AddResponseInfo(const std::shared_ptr<ResponseInfo>& info) {
  if (info != nullptr) response_infos_[std::to_string(info->GetResponseId())] = info;
}

bool DeviceOperation::GetVariablesFlag() const {
  return variables_ != nullptr && variables_->HasStatusCode();
}

}  // namespace velk
