/*
 * Builds comparisons from XML elements and evaluates them. FromXml picks the class by element
 * name, and each class answers through one of three methods: MatchResponse for a variable of the
 * reply, CompareInts for two numbers, CompareBool for a flag. The reply comparisons look their
 * variable up on each call and leave the decoding to it. The number and flag comparisons get their
 * operands from the caller, which in Condition are the controller's application variables, and log
 * each result.
 */
#include "devicedef/CompareValue.h"

#include "core/LoggerLog.h"
#include "core/XmlNode.h"
#include "devicedef/Variables.h"

namespace velk {

namespace {

// The labels bring their own leading blank and colon, so they are joined without separators: "X
// result:1 value1:5 value2:3".
std::string Ints(const std::string& device, bool result, int32_t v1, int32_t v2, const char* label1,
                 const char* label2) {
  return device + " result:" + (result ? "1" : "0") + label1 + std::to_string(v1) + label2 +
         std::to_string(v2);
}

std::string Bool(const std::string& device, bool result, bool value) {
  return device + " result:" + (result ? "1" : "0") + " value:" + (value ? "1" : "0");
}

}  // namespace

CompareValue::CompareValue(const std::string& variableName, const std::string& compareText,
                           const std::vector<std::string>& appNames)
    : variable_name_(variableName), compare_text_(compareText), app_names_(appNames) {}

// A comparison asked through a method its class does not override is simply not met.
bool CompareValue::MatchResponse(Variables&, const uint8_t*, int32_t, int32_t) { return false; }
bool CompareValue::CompareInts(int32_t, int32_t, const std::string&) { return false; }
bool CompareValue::CompareBool(bool, const std::string&) { return false; }

bool CompareValueValue::MatchResponse(Variables& variables, const uint8_t* data, int32_t length,
                                      int32_t startAddress) {
  VariablePtr v = variables.FindVariable(variable_name_);
  return v != nullptr && v->EqualsValue(data, length, startAddress, compare_text_);
}

// This is not the plain negation of CompareValueValue: when the variable is unknown, both answer
// false. The null test must stay outside the negation, or a missing variable would count as a
// match.
bool CompareValueNotValue::MatchResponse(Variables& variables, const uint8_t* data, int32_t length,
                                         int32_t startAddress) {
  VariablePtr v = variables.FindVariable(variable_name_);
  return v != nullptr && !v->EqualsValue(data, length, startAddress, compare_text_);
}

bool CompareValueBit::MatchResponse(Variables& variables, const uint8_t* data, int32_t length,
                                    int32_t startAddress) {
  VariablePtr v = variables.FindVariable(variable_name_);
  return v != nullptr && v->TestBit(data, length, startAddress, compare_text_);
}

// As with CompareValueNotValue, an unknown variable gives false rather than "bit not set".
bool CompareValueNotBit::MatchResponse(Variables& variables, const uint8_t* data, int32_t length,
                                       int32_t startAddress) {
  VariablePtr v = variables.FindVariable(variable_name_);
  return v != nullptr && !v->TestBit(data, length, startAddress, compare_text_);
}

// The order of the operands matters: v1 is the variable named first in the XML, so 5 and 3 hold
// here and 3 and 5 do not.
bool CompareValueGeValue::CompareInts(int32_t v1, int32_t v2, const std::string& device) {
  const bool result = v1 >= v2;
  VELK_LOG_V("CompGeValue", Ints(device, result, v1, v2, " value1:", " value2:"));
  return result;
}

bool CompareValueGtValue::CompareInts(int32_t v1, int32_t v2, const std::string& device) {
  const bool result = v1 > v2;
  VELK_LOG_V("CompGtValue", Ints(device, result, v1, v2, " valu1:", " valu2:"));
  return result;
}

bool CompareValueLeValue::CompareInts(int32_t v1, int32_t v2, const std::string& device) {
  const bool result = v1 <= v2;
  VELK_LOG_V("CompLeValue", Ints(device, result, v1, v2, " value1:", " value2:"));
  return result;
}

bool CompareValueLtValue::CompareInts(int32_t v1, int32_t v2, const std::string& device) {
  const bool result = v1 < v2;
  VELK_LOG_V("CompLtValue", Ints(device, result, v1, v2, " value1:", " value2:"));
  return result;
}

// The flag itself is the result; the stored compare text is not consulted.
bool CompareValueBoolValue::CompareBool(bool value, const std::string& device) {
  const bool result = value;
  VELK_LOG_V("CompBlValue", Bool(device, result, value));
  return result;
}

bool CompareValueNotBoolValue::CompareBool(bool value, const std::string& device) {
  const bool result = !value;
  VELK_LOG_V("CompNotBlValue", Bool(device, result, value));
  return result;
}

std::shared_ptr<CompareValue> CompareValue::FromXml(const XmlNode& element) {
  std::string name;
  std::string text;
  std::vector<std::string> appNames;
  // A repeated name or value element overwrites the earlier one, while application names
  // accumulate in document order, which later decides the left and right operand.
  for (const auto& child : element.children) {
    if (child->name == "lggrdev:CompareVariableName") {
      name = child->text;
    } else if (child->name == "lggrdev:CompareVariableValue" ||
               child->name == "lggrdev:CompareVariableBit") {
      text = child->text;
    } else if (child->name == "lggrdev:CompareVariableInAppName") {
      appNames.push_back(child->text);
    }
  }
  const std::string& e = element.name;
  // The four reply comparisons are built without checking name or text; a name that finds no
  // variable shows up only when a reply is judged.
  if (e == "lggrdev:CompareValue") return std::make_shared<CompareValueValue>(name, text, appNames);
  if (e == "lggrdev:CompareNotValue") {
    return std::make_shared<CompareValueNotValue>(name, text, appNames);
  }
  if (e == "lggrdev:CompareBit") return std::make_shared<CompareValueBit>(name, text, appNames);
  if (e == "lggrdev:CompareNotBit") {
    return std::make_shared<CompareValueNotBit>(name, text, appNames);
  }
  // Condition takes the integer path only for exactly two names, so an ordering comparison with
  // one or three is refused here, and Condition::FromXml then leaves it out.
  const bool two = appNames.size() == 2;
  if (e == "lggrdev:CompareGeValue") {
    return two ? std::make_shared<CompareValueGeValue>(name, "", appNames) : nullptr;
  }
  if (e == "lggrdev:CompareGtValue") {
    return two ? std::make_shared<CompareValueGtValue>(name, "", appNames) : nullptr;
  }
  if (e == "lggrdev:CompareLeValue") {
    return two ? std::make_shared<CompareValueLeValue>(name, "", appNames) : nullptr;
  }
  if (e == "lggrdev:CompareLtValue") {
    return two ? std::make_shared<CompareValueLtValue>(name, "", appNames) : nullptr;
  }
  if (e == "lggrdev:CompareBoolValue") {
    // The flag is looked up by name, so an empty name is refused. The "1" here and the "0" below
    // are only kept for GetCompareText; CompareBool does not read them.
    return name.empty() ? nullptr : std::make_shared<CompareValueBoolValue>(name, "1", appNames);
  }
  if (e == "lggrdev:CompareNotBoolValue") {
    return name.empty() ? nullptr : std::make_shared<CompareValueNotBoolValue>(name, "0", appNames);
  }
  return nullptr;
}

}  // namespace velk
