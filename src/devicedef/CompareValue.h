/*
 * Declares the comparison base class and, through one macro, its ten concrete classes. The base
 * answers false to every evaluation, and each concrete class overrides the one method that fits
 * its kind of operand. The caller therefore has to choose the method: Condition does so from the
 * application names and the variable name, not from the class. The objects hold only what the XML
 * gave them and get the reply or the operands with each call, so judging does not change them.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velk {

class Variables;
class XmlNode;

// One comparison of a response condition: a status variable of the reply against a value or a
// bit, or application variables of the controller against each other or as a flag.
class CompareValue {
 public:
  // The strings and the list are copied, so the arguments need not outlive the call.
  CompareValue(const std::string& variableName, const std::string& compareText,
               const std::vector<std::string>& appNames);
  virtual ~CompareValue() = default;

  virtual bool MatchResponse(Variables& variables, const uint8_t* data, int32_t length,
                             int32_t startAddress);
  // `value1` is the left operand. In this method and CompareBool the device name goes only into
  // the log line.
  virtual bool CompareInts(int32_t value1, int32_t value2, const std::string& deviceName);
  virtual bool CompareBool(bool value, const std::string& deviceName);
  // False for the plain base and true for the concrete classes; Condition asks it before taking a
  // status code from a match.
  virtual bool IsValid() const { return false; }

  const std::string& GetVariableName() const { return variable_name_; }
  const std::string& GetCompareText() const { return compare_text_; }
  const std::vector<std::string>& GetAppNames() const { return app_names_; }

  // One of the ten comparison elements; none for another element or an incomplete one.
  static std::shared_ptr<CompareValue> FromXml(const XmlNode& element);

 protected:
  std::string variable_name_;
  std::string compare_text_;
  // A size of exactly two sends the comparison down the integer path in Condition, ahead of any
  // lookup by variable name.
  std::vector<std::string> app_names_;
};

// Makes a class that inherits the base constructor and overrides a single evaluation method, whose
// body stands in CompareValue.cpp. The commas of the signature sit inside its parentheses, so it
// arrives as one macro argument.
#define VELK_COMPARE_VALUE_CLASS(Name, Method, ...) \
  class Name : public CompareValue {                \
   public:                                          \
    using CompareValue::CompareValue;               \
    Method override;                                \
    bool IsValid() const override { return true; }  \
  };

VELK_COMPARE_VALUE_CLASS(CompareValueValue,
                         bool MatchResponse(Variables& variables, const uint8_t* data,
                                            int32_t length, int32_t startAddress))
VELK_COMPARE_VALUE_CLASS(CompareValueNotValue,
                         bool MatchResponse(Variables& variables, const uint8_t* data,
                                            int32_t length, int32_t startAddress))
VELK_COMPARE_VALUE_CLASS(CompareValueBit,
                         bool MatchResponse(Variables& variables, const uint8_t* data,
                                            int32_t length, int32_t startAddress))
VELK_COMPARE_VALUE_CLASS(CompareValueNotBit,
                         bool MatchResponse(Variables& variables, const uint8_t* data,
                                            int32_t length, int32_t startAddress))
VELK_COMPARE_VALUE_CLASS(CompareValueGeValue, bool CompareInts(int32_t value1, int32_t value2,
                                                               const std::string& deviceName))
VELK_COMPARE_VALUE_CLASS(CompareValueGtValue, bool CompareInts(int32_t value1, int32_t value2,
                                                               const std::string& deviceName))
VELK_COMPARE_VALUE_CLASS(CompareValueLeValue, bool CompareInts(int32_t value1, int32_t value2,
                                                               const std::string& deviceName))
VELK_COMPARE_VALUE_CLASS(CompareValueLtValue, bool CompareInts(int32_t value1, int32_t value2,
                                                               const std::string& deviceName))
VELK_COMPARE_VALUE_CLASS(CompareValueBoolValue,
                         bool CompareBool(bool value, const std::string& deviceName))
VELK_COMPARE_VALUE_CLASS(CompareValueNotBoolValue,
                         bool CompareBool(bool value, const std::string& deviceName))

#undef VELK_COMPARE_VALUE_CLASS

}  // namespace velk
