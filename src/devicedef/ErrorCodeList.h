#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "devicedef/ErrorCode.h"

namespace velk {

class XmlNode;

using ErrorCodeVector = std::vector<std::shared_ptr<ErrorCode>>;

// The error-code tables ("lggrdev:ErrCodeList") of one device definition, by list id.
class ErrorCodeList {
 public:
  ErrorCodeList() = default;
  virtual ~ErrorCodeList() = default;

  // The codes of one "lggrdev:ErrCodeList", in document order; other children are ignored.
  // Codes are never changed: equal ones are shared between definitions.
  static ErrorCodeVector ParseCodes(const XmlNode& element);
  // Replaces an earlier list of the id; an empty list is not stored.
  void Add(const std::string& id, const ErrorCodeVector& codes);
  // Empty when the id is unknown.
  ErrorCodeVector Find(const std::string& id) const;
  size_t Size() const { return lists_.size(); }
  const std::unordered_map<std::string, ErrorCodeVector>& Lists() const { return lists_; }

 private:
  std::unordered_map<std::string, ErrorCodeVector> lists_;
};

}  // namespace velk
