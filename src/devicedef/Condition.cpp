/*
 * Reads one response condition from XML and judges replies against it. FromXml collects the mode,
 * the comparisons and the action; Judge then picks the evaluation by mode, and JudgeTimeout serves
 * the TIMEOUT mode alone. A null result means the condition does not apply, and any other result
 * is handed this object's address through SetCondition. The modes Judge knows also leave their
 * outcome in held_, which GetAppVariables reads, so the variables must be fetched after the
 * judging they belong to and before the next one.
 */
#include "devicedef/Condition.h"

#include <Poco/NumberParser.h>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/Variables.h"

namespace velk {

namespace {

// A decimal integer, leading blanks skipped and trailing text ignored (-1 without digits).
int32_t LeadingDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // At most nine digits are taken, which keeps the number within int32_t and std::stol from
  // throwing: "12ab" gives 12, and "1234567890" gives 123456789.
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 9) ++i;
  if (i == digits) return -1;
  return static_cast<int32_t>(std::stol(text.substr(start, i - start)));
}

}  // namespace

Condition::Condition(const std::string& kind, const std::string& mode, bool isDefault)
    : kind_(kind), mode_(mode), default_(isDefault) {}

std::shared_ptr<Condition> Condition::FromXml(const XmlNode& element) {
  if (element.name == "lggrdev:UndefinedStatus") {
    if (element.text != "Error") return nullptr;
    // This kind has no "lggrdev:" prefix, so IsNormal is false. With no comparisons the OR judging
    // never matches, so callers have to recognise this condition by IsDefault.
    return std::make_shared<Condition>("Error", "OR", true);
  }
  if (element.name != "lggrdev:Normal" && element.name != "lggrdev:Error") return nullptr;
  auto condition = std::make_shared<Condition>(element.name, "", false);
  for (const auto& child : element.children) {
    if (child->name == "lggrdev:Condition") {
      // With several Condition elements the last mode wins, while the comparisons of all of them
      // add up.
      condition->mode_ = child->GetAttribute("Mode");
      for (const auto& compare : child->children) {
        auto value = CompareValue::FromXml(*compare);
        // A comparison that is unknown or incomplete is left out, and the rest of the condition is
        // still built.
        if (value != nullptr) condition->compares_.push_back(value);
      }
    } else if (child->name == "lggrdev:Action") {
      for (const auto& item : child->children) {
        if (item->name == "lggrdev:OperationId") {
          condition->action_operation_id_ = LeadingDecimal(item->text);
        } else if (item->name == "lggrdev:SetVariableInApp") {
          const std::string name = item->GetAttribute("Name");
          const std::string value = item->GetAttribute("Value");
          int parsed = 0;
          // The spelling must match exactly: "True" stores 1, "12" stores 12, and "true" stores
          // nothing.
          if (value == "True") {
            condition->app_variables_[name] = 1;
          } else if (value == "False") {
            condition->app_variables_[name] = 0;
          } else if (Poco::NumberParser::tryParse(value, parsed)) {
            condition->app_variables_[name] = parsed;
          }
          // A value that is none of these sets nothing.
        } else if (item->name == "lggrdev:SequenceId") {
          const int32_t id = LeadingDecimal(item->text);
          // Text without digits reads as -1 and is dropped here, while id 0 is kept.
          if (id >= 0) condition->app_variables_["SequenceId"] = id;
        }
      }
    }
  }
  return condition;
}

std::shared_ptr<ResponseCondition> Condition::Judge(DeviceOperationInterface& controller,
                                                    Variables* variables, const uint8_t* data,
                                                    int32_t length, int32_t startAddress) {
  std::shared_ptr<ResponseCondition> result;
  if (mode_.empty() || mode_ == "OR") {
    result = JudgeOr(controller, variables, data, length, startAddress);
  } else if (mode_ == "AND") {
    result = JudgeAnd(controller, variables, data, length, startAddress);
  } else if (mode_ == "TRUE") {
    // Holds whatever the reply contains: the comparisons are not looked at, and the result has
    // null lists instead of empty ones.
    held_ = true;
    result = std::make_shared<ResponseCondition>(IsNormal(), nullptr, nullptr);
  } else if (mode_ == "FALSE") {
    held_ = false;
  }
  if (result != nullptr) result->SetCondition(this);
  return result;
}

// Each comparison is resolved in a fixed order: two application names compare as integers, a name
// the controller knows is read as a flag, and anything else is a variable of the reply. The loop
// does not stop at the first match, because the remaining reply variables still have to be sorted
// into the matched and unmatched lists.
std::shared_ptr<ResponseCondition> Condition::JudgeOr(DeviceOperationInterface& controller,
                                                      Variables* variables, const uint8_t* data,
                                                      int32_t length, int32_t startAddress) {
  bool matched = false;
  auto matchedList = std::make_shared<VariableList>();
  auto unmatchedList = std::make_shared<VariableList>();
  std::string statusCode;
  bool statusTaken = false;
  for (const auto& compare : compares_) {
    const auto& names = compare->GetAppNames();
    if (names.size() == 2) {
      if (compare->CompareInts(controller.GetInAppNameValue(names[0]),
                               controller.GetInAppNameValue(names[1]), controller.GetName())) {
        matched = true;
      }
      continue;
    }
    const std::string& name = compare->GetVariableName();
    if (controller.ContainInAppNameValue(name)) {
      if (compare->CompareBool(controller.GetInAppNameValue(name) != 0, controller.GetName())) {
        matched = true;
      }
      continue;
    }
    // Without reply variables only the application comparisons can match.
    if (variables == nullptr) continue;
    VariablePtr variable = variables->FindVariable(name);
    if (variable == nullptr) continue;
    if (compare->MatchResponse(*variables, data, length, startAddress)) {
      matchedList->push_back(variable);
      matched = true;
      // Only the first matching reply variable of a Normal condition supplies the status code;
      // later matches join the list only.
      if (variables->HasStatusCode() && IsNormal() && !statusTaken && compare->IsValid()) {
        statusCode = variable->GetStatusCode();
        statusTaken = true;
      }
    } else {
      unmatchedList->push_back(variable);
    }
  }
  // Set before the early return, so a failed judging also withdraws the application variables of
  // an earlier success.
  held_ = matched;
  if (!matched) return nullptr;
  return std::make_shared<ResponseCondition>(IsNormal(), matchedList, unmatchedList, statusCode);
}

std::shared_ptr<ResponseCondition> Condition::JudgeAnd(DeviceOperationInterface& controller,
                                                       Variables* variables, const uint8_t* data,
                                                       int32_t length, int32_t startAddress) {
  bool all = true;
  bool anyStatus = false;
  auto matchedList = std::make_shared<VariableList>();
  std::string statusCode;
  bool statusTaken = false;
  for (const auto& compare : compares_) {
    const auto& names = compare->GetAppNames();
    if (names.size() == 2) {
      if (!compare->CompareInts(controller.GetInAppNameValue(names[0]),
                                controller.GetInAppNameValue(names[1]), controller.GetName())) {
        // A failed application comparison ends the judging at once, whereas a failed reply
        // comparison below only clears `all` and the loop goes on.
        all = false;
        break;
      }
      continue;
    }
    const std::string& name = compare->GetVariableName();
    if (controller.ContainInAppNameValue(name)) {
      if (!compare->CompareBool(controller.GetInAppNameValue(name) != 0, controller.GetName())) {
        all = false;
        break;
      }
      continue;
    }
    if (variables == nullptr) continue;
    VariablePtr variable = variables->FindVariable(name);
    // A comparison whose variable is not found is passed over: it neither fails the condition nor
    // counts as a match.
    if (variable == nullptr) continue;
    if (compare->MatchResponse(*variables, data, length, startAddress)) {
      matchedList->push_back(variable);
      anyStatus = true;
      if (variables->HasStatusCode() && IsNormal() && !statusTaken && compare->IsValid()) {
        statusCode = variable->GetStatusCode();
        statusTaken = true;
      }
    } else {
      all = false;
    }
  }
  held_ = all;
  // A result needs at least one matched reply variable. If the only comparison is 5 >= 3 between
  // application variables, held_ becomes true and GetAppVariables delivers, yet null is returned.
  if (!all || !anyStatus) return nullptr;
  return std::make_shared<ResponseCondition>(IsNormal(), matchedList,
                                             std::make_shared<VariableList>(), statusCode);
}

std::shared_ptr<ResponseCondition> Condition::JudgeTimeout() {
  // held_ is not touched here, nor by Judge in this mode, so it keeps its initial true and the
  // application variables of a timeout condition stay available.
  if (mode_ != "TIMEOUT") return nullptr;
  auto result = std::make_shared<ResponseCondition>(IsNormal(), nullptr, nullptr);
  result->SetCondition(this);
  return result;
}

std::map<std::string, int32_t> Condition::GetAppVariables() const {
  return held_ ? app_variables_ : std::map<std::string, int32_t>();
}

std::string Condition::ToString() const {
  return " ConditionType [" + kind_ + "] Action[" + std::to_string(action_operation_id_) + "]";
}

}  // namespace velk
