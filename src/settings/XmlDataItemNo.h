#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One `itemNo` of VrmSetting.xml: a measured value (value id and branch number) that the VRM
// value log writes.
class XmlDataItemNo {
 public:
  XmlDataItemNo(int32_t no, const std::string& valueId, const std::string& branchNo)
      : no_(no), value_id_(valueId), branch_no_(branchNo) {}
  virtual ~XmlDataItemNo() = default;

  // Null when the element is not `itemNo`, its `no` is missing or outside 1..100, or it lacks a
  // value id or a branch number.
  static std::shared_ptr<const XmlDataItemNo> Parse(const XmlNode& node);

  int32_t GetNo() const { return no_; }
  const std::string& GetValueId() const { return value_id_; }
  const std::string& GetBranchNo() const { return branch_no_; }

 private:
  int32_t no_;
  std::string value_id_;
  std::string branch_no_;
};

}  // namespace velk
