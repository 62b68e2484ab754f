/*
 * Turns the error-code elements of a device definition into shared records and keeps the resulting
 * lists by id, so that a parsed list reaches its readers through Add and Find.
 */
#include "devicedef/ErrorCodeList.h"

#include "core/XmlNode.h"
#include "devicedef/DefinitionPool.h"

namespace velk {

std::shared_ptr<ErrorCode> ErrorCode::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:Code") return nullptr;
  return std::make_shared<ErrorCode>(element.GetAttribute("Value"), element.GetAttribute("Desc"),
                                     element.GetAttribute("ErrCode"),
                                     element.GetAttribute("ErrLevel"));
}

ErrorCodeVector ErrorCodeList::ParseCodes(const XmlNode& element) {
  ErrorCodeVector codes;
  for (const auto& child : element.children) {
    auto code = ErrorCode::FromXml(*child);
    // The code just parsed serves to look up the pool: the list holds what the pool returns, not
    // this object.
    if (code != nullptr) codes.push_back(DefinitionPool::Code(code));
  }
  return codes;
}

void ErrorCodeList::Add(const std::string& id, const ErrorCodeVector& codes) {
  // An earlier list of the same id stays in place here.
  if (codes.empty()) return;
  lists_[id] = codes;
}

ErrorCodeVector ErrorCodeList::Find(const std::string& id) const {
  const auto it = lists_.find(id);
  return it == lists_.end() ? ErrorCodeVector() : it->second;
}

}  // namespace velk
