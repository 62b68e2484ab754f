#pragma once

#include <memory>
#include <string>

namespace velk {

class XmlNode;

// One entry ("lggrdev:Code") of an error-code table of a device definition: the value that
// means the error, and the error's code, level and description.
class ErrorCode {
 public:
  ErrorCode(const std::string& value, const std::string& desc, const std::string& errCode,
            const std::string& errLevel)
      : value_(value), desc_(desc), err_code_(errCode), err_level_(errLevel) {}
  virtual ~ErrorCode() = default;

  // None for an element other than "lggrdev:Code".
  static std::shared_ptr<ErrorCode> FromXml(const XmlNode& element);

  const std::string& GetValue() const { return value_; }
  const std::string& GetDesc() const { return desc_; }
  const std::string& GetErrCode() const { return err_code_; }
  const std::string& GetErrLevel() const { return err_level_; }

 private:
  std::string value_;
  std::string desc_;
  std::string err_code_;
  std::string err_level_;
};

}  // namespace velk
