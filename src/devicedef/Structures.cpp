/*
 * Computes values that need several variables of a reply and hands them to the controller.
 * Structures builds the list from XML and walks it in order; each StructureInfo picks its
 * calculation by the "StructureType" attribute. Decode runs the arithmetic and array types, while
 * the separate DecodeUnixTime path serves the "UnixTime" type and returns its result instead of
 * delivering it. Both paths read single members through ReadMember, except arrays, whose members
 * measure themselves.
 */
#include "devicedef/Structures.h"

#include <Poco/Format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/UnitUtility.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/VariableInfoCreator.h"

namespace velk {

namespace {

const char kTag[] = "StructInfo";
// An array member never holds more elements than a reply could carry.
constexpr int64_t kMaxArrayElements = 4096;

// On failure the target keeps its old value, so a caller can preset a default and ignore the
// result.
bool ReadDecimal(const std::string& text, double* value) {
  int32_t error = 0;
  const double parsed = StringUtil::ToDouble(text, &error);
  if (error != 0) return false;
  *value = parsed;
  return true;
}

// Whole numbers in base 10, with the same rule: the target is untouched on failure.
bool ReadDecimalInt(const std::string& text, int32_t* value) {
  int32_t error = 0;
  const int32_t parsed = StringUtil::ToIntBase(text, &error, 10);
  if (error != 0) return false;
  *value = parsed;
  return true;
}

}  // namespace

StructureInfo::StructureInfo(const std::string& name, int32_t structId, const VariableList& members,
                             const PropertyTable& attributes)
    : name_(name), struct_id_(structId), members_(members), attributes_(attributes) {}

std::shared_ptr<StructureInfo> StructureInfo::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:StructureInfo") return nullptr;
  if (element.attributes.count("Name") == 0 || element.attributes.count("StructId") == 0) {
    return nullptr;
  }
  VariableList members;
  for (const auto& child : element.children) {
    // Group and file name must be on the child before Create sees it.
    child->SetAttribute("DevGroup", element.GetAttribute("DevGroup"));
    child->SetAttribute("FileName", element.GetAttribute("FileName"));
    // Members are created directly and not shared through DefinitionPool, because EvaluateArray
    // changes their address and branch number while it runs.
    VariablePtr member = VariableInfoCreator::Create(*child);
    if (member != nullptr) members.push_back(member);
  }
  int32_t id = 0;
  // The id stays 0 when the text is not a whole number; the structure is still built.
  ReadDecimalInt(element.GetAttribute("StructId"), &id);
  // All attributes are copied, so later evaluation looks them up by name without the XML tree.
  PropertyTable attributes(element.attributes.begin(), element.attributes.end());
  return std::make_shared<StructureInfo>(element.GetAttribute("Name"), id, members, attributes);
}

// A missing attribute reads as empty, so callers need no separate test for the two cases.
std::string StructureInfo::GetAttribute(const std::string& name) const {
  const auto it = attributes_.find(name);
  return it == attributes_.end() ? std::string() : it->second;
}

// A result is worth computing only if it has somewhere to go: a measurement id or, with Memory
// "1", the saved values.
bool StructureInfo::Gate() const {
  return !GetAttribute("MeasurementId").empty() || GetAttribute("Memory") == "1";
}

// Gets one operand as a double. A member with Memory "1" comes from the controller's saved values
// by name and needs no bytes in this reply; it skips the conversions below. On failure the target
// is not written.
bool StructureInfo::ReadMember(DeviceOperationInterface& controller, Variableinformation& member,
                               const uint8_t* data, int32_t length, int32_t base,
                               double* value) const {
  if (member.GetMemory() == "1") {
    *value = controller.GetMemorySaveValue(member.GetName());
    return true;
  }
  // A member that lies outside this reply fails here, which makes the whole structure drop out for
  // this reply.
  if (!member.HasBytes(data, length, base)) return false;
  int32_t error = 0;
  double v = static_cast<double>(member.Decode(data, length, base, &error));
  if (error != 0) return false;
  // The conversions run in a fixed order: kilo unit, then the power ratio chosen by the member's
  // address, then the scale factor.
  v = UnitUtility::ToKiloUnit(member.GetUnit(), v);
  v = controller.ApplyPowerRatio(member.GetAddress(), v);
  *value = UnitUtility::ScaleDown(member.GetScaleFactor(), v);
  return true;
}

// Sends the result to the controller, scaled up by the structure's own "ScaleFactor". That scale
// is passed along with the value so that the receiver knows it.
void StructureInfo::Deliver(DeviceOperationInterface& controller, double value) const {
  double result = value;
  int32_t scale = 0;
  const std::string scaleText = GetAttribute("ScaleFactor");
  // Text that is not a whole number counts as no scaling: the value goes out as computed, with
  // scale 0.
  if (!scaleText.empty() && ReadDecimalInt(scaleText, &scale)) {
    result = UnitUtility::ScaleUp(scale, result);
  } else {
    scale = 0;
  }
  const std::string id = GetAttribute("MeasurementId");
  const std::string unit = GetAttribute("Unit");
  const std::string memory = GetAttribute("Memory");
  controller.SetMeasurementValue("00", id, scale, result, unit, name_, memory);
  // Two ids are delivered twice: 113202 again as 114202, and 603202 again as 604202, each with the
  // same value, scale, unit, name and memory flag.
  if (id == "113202")
    controller.SetMeasurementValue("00", "114202", scale, result, unit, name_, memory);
  if (id == "603202")
    controller.SetMeasurementValue("00", "604202", scale, result, unit, name_, memory);
}

// Treats one member as the first of several like registers. For each element the member is moved
// to that element's address, numbered from 1 and told to measure itself. The member is altered
// meanwhile, so one structure must not be evaluated by two threads at once.
void StructureInfo::EvaluateArray(DeviceOperationInterface& controller, const uint8_t* data,
                                  int32_t length, int32_t base) {
  for (const auto& member : members_) {
    if (member->GetMeasurementId().empty() || member->GetNumber().empty()) continue;
    int32_t count = 0;
    if (!ReadDecimalInt(member->GetNumber(), &count) || count <= 0) continue;
    const int32_t address = member->GetAddress();
    // Addresses count 16-bit registers, so a 4-byte member advances by 2 and a 2-byte member by 1.
    // A 1-byte member has step 0 and is therefore measured once only.
    const int32_t step = member->GetSize() / 2;
    // The count is bounded by the data: elements beyond the reply could never be read.
    const int64_t room = step > 0 ? static_cast<int64_t>(length) / (2 * step) + 1 : 1;
    // With 20 data bytes and step 2, room is 20 / 4 + 1 = 6, so a "Number" of 10 is cut to 6. The
    // extra one covers a partial element; Measure gets the data length with each call.
    const int64_t n = std::min<int64_t>({count, room, kMaxArrayElements});
    for (int64_t i = 0; i < n; ++i) {
      member->SetAddress(static_cast<int32_t>(address + i * step));
      member->SetBranchNumber(static_cast<int32_t>(i + 1));
      member->Measure(controller, data, length, base);
    }
    // Without this the next evaluation would start at the last element's address instead of the
    // first.
    member->SetAddress(address);
    member->SetBranchNumber(0);
  }
}

void StructureInfo::Evaluate(DeviceOperationInterface& controller, const uint8_t* data,
                             int32_t length, int32_t base) {
  const std::string type = GetAttribute("StructureType");
  if (type.empty() || members_.empty()) return;
  if (type == "Array") {
    EvaluateArray(controller, data, length, base);
    return;
  }
  // A date has no single value to deliver here; it is fetched through DecodeUnixTime.
  if (type == "UnixTime") {
    LoggerLog::W(kTag, "Not summary type:" + type);
    return;
  }
  const bool add = type == "Add";
  const bool mul = type == "Mul";
  const bool divide = type == "Divide";
  const bool exp = type == "Exp";
  if (!(add || mul || divide || exp) || !Gate()) return;

  std::vector<double> values;
  for (const auto& member : members_) {
    double v = 0.0;
    // One unreadable member ends the evaluation, so a sum or product of only some members is never
    // delivered.
    if (!ReadMember(controller, *member, data, length, base, &v)) return;
    values.push_back(v);
  }
  const std::string targetText = GetAttribute("TargetValue");
  // Without "TargetValue" exactly two members are needed, mantissa then exponent: 25 and -1 give
  // 2.5. With it there is one member and the text is the fixed exponent: 25 with "2" gives 2500.
  if (exp) {
    double result = 0.0;
    if (targetText.empty()) {
      if (values.size() != 2) return;
      result = values[0] * std::pow(10.0, values[1]);
      VELK_LOG_V(kTag, "Exp val:" + std::to_string(result) +
                           " = val1:" + std::to_string(values[0]) +
                           " * 10 exp val2:" + std::to_string(values[1]));
    } else {
      double target = 0.0;
      if (values.size() != 1 || !ReadDecimal(targetText, &target)) return;
      result = values[0] * std::pow(10.0, target);
      VELK_LOG_V(kTag, "Exp target val:" + std::to_string(result) +
                           " = val1:" + std::to_string(values[0]) + " * 10 exp val:" + targetText);
    }
    Deliver(controller, result);
    return;
  }
  if (divide) {
    // Zeros are only logged here, the dividend included. The loop below passes over a zero
    // divisor, so no division by zero takes place.
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] == 0.0) LoggerLog::W(kTag, "Zero Divide name:" + members_[i]->GetName());
    }
  }
  // The last operand starts as the neutral one, 0 for a sum and 1 for a product or quotient, and
  // "TargetValue" replaces it when it parses. Members 10 and 20 with target 5 add up to 35;
  // members 100 and 4 with target 5 divide to 5.
  double last = add ? 0.0 : 1.0;
  double target = 0.0;
  if (ReadDecimal(targetText, &target)) last = target;
  values.push_back(last);
  const char* op = add ? "+" : mul ? "*" : "/";
  double result = values[0];
  std::string operands = Poco::format("%f", values[0]);
  for (size_t i = 1; i < values.size(); ++i) {
    if (add) {
      result += values[i];
    } else if (mul) {
      result *= values[i];
    } else if (values[i] != 0.0) {
      result /= values[i];
    }
    operands += op + Poco::format("%f", values[i]);
  }
  VELK_LOG_V(kTag, Poco::format("%s %f = %s", type, result, operands));
  Deliver(controller, result);
}

// Builds a time from five members that each hold one date part, told apart by their unit and not
// by their order. Every failure returns 0, which callers take as "no time".
int64_t StructureInfo::DecodeUnixTime(DeviceOperationInterface& controller, const uint8_t* data,
                                      int32_t length, int32_t base) {
  const std::string id = GetAttribute("MeasurementId");
  if (!Gate()) {
    VELK_LOG_V(kTag,
               Poco::format("len:%d, mem:%s", static_cast<int>(id.size()), GetAttribute("Memory")));
    return 0;
  }
  if (members_.size() != 5) {
    VELK_LOG_V(kTag, Poco::format("size:%d", static_cast<int>(members_.size())));
    return 0;
  }
  std::map<std::string, int> parts;
  for (const auto& member : members_) {
    const std::string unit = member->GetUnit();
    if (unit != "year" && unit != "month" && unit != "day" && unit != "hour" && unit != "minute") {
      VELK_LOG_V(kTag, Poco::format("con name:%s", member->GetName()));
      continue;
    }
    double value = 0.0;
    if (!ReadMember(controller, *member, data, length, base, &value)) {
      VELK_LOG_V(kTag, Poco::format("val name:%s", member->GetName()));
      return 0;
    }
    // Adding one half before the cut rounds to the nearest whole number, so 6.9999 becomes 7 and
    // not 6.
    const int whole = static_cast<int>(value + 0.5);
    parts[unit] = whole;
    VELK_LOG_V(kTag, Poco::format("[%s]:%d %f", unit, whole, value));
  }
  // Five members are not yet five parts: a repeated unit overwrites its earlier value and an
  // unknown one was skipped, and either leaves a key missing.
  for (const char* key : {"year", "month", "day", "hour", "minute"}) {
    if (parts.count(key) == 0) {
      LoggerLog::E(kTag, Poco::format("key:%s", std::string(key)));
      return 0;
    }
  }
  const int year = parts["year"];
  const int month = parts["month"];
  const int day = parts["day"];
  const int hour = parts["hour"];
  const int minute = parts["minute"];
  // The offset is in whole hours and stays 0 when the attribute cannot be read.
  int32_t utc = 0;
  ReadDecimalInt(GetAttribute("UTC"), &utc);
  int64_t result = 0;
  // The lambda captures by reference, so it logs the result as it stands at the call: 0 on the
  // failure paths.
  auto finalLog = [&]() {
    VELK_LOG_V(kTag,
               Poco::format("unix time:%d, utc:%d  %d/%d/%d %d:%d:%d", static_cast<int>(result),
                            static_cast<int>(utc), year, month, day, hour, minute, 0));
  };
  // The year must be written in full: 2024 passes, 24 is rejected. Each field is checked on its
  // own, not the day against the month.
  const struct {
    const char* name;
    int value;
    int low;
    int high;
  } ranges[] = {{"year", year, 2020, 2100},
                {"month", month, 1, 12},
                {"day", day, 1, 31},
                {"hour", hour, 0, 23},
                {"minute", minute, 0, 59}};
  for (const auto& range : ranges) {
    if (range.value < range.low || range.value > range.high) {
      LoggerLog::E(kTag, Poco::format("out of range. %s:%d", std::string(range.name), range.value));
      finalLog();
      return 0;
    }
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  errno = 0;
  // The device's clock fields are taken as UTC first; "UTC" then moves them to real UTC. timegm
  // does not depend on the process's time zone.
  const std::time_t seconds = timegm(&tm);
  // As a time, -1 would be the last second of 1969, which the year range rules out, so here it can
  // only mean failure.
  if (seconds == static_cast<std::time_t>(-1)) {
    LoggerLog::E(kTag, Poco::format("mktime err %d", errno));
    finalLog();
    return 0;
  }
  // A clock ahead of UTC is moved back: 2024-01-01 09:00 with "UTC" 9 is 1704099600 - 32400 =
  // 1704067200, midnight UTC.
  result = static_cast<int64_t>(seconds) - static_cast<int64_t>(utc) * 3600;
  finalLog();
  return result;
}

// Null for another element. Children that StructureInfo rejects are left out; an empty list is
// still a valid result.
std::shared_ptr<Structures> Structures::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:Structures") return nullptr;
  std::vector<std::shared_ptr<StructureInfo>> list;
  for (const auto& child : element.children) {
    auto info = StructureInfo::FromXml(*child);
    if (info != nullptr) list.push_back(info);
  }
  return std::make_shared<Structures>(list);
}

void Structures::Decode(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                        int32_t base) {
  // Each structure is evaluated independently, so one that drops out does not stop those after it.
  for (const auto& info : list_) info->Evaluate(controller, data, length, base);
}

int64_t Structures::DecodeUnixTime(DeviceOperationInterface& controller, const uint8_t* data,
                                   int32_t length, int32_t base) {
  for (const auto& info : list_) {
    if (info->GetAttribute("StructureType") != "UnixTime") continue;
    const int64_t time = info->DecodeUnixTime(controller, data, length, base);
    // The first structure that yields a time wins; a failed one lets the next be tried.
    if (time != 0) return time;
  }
  return 0;
}

// Registers one value per structure, whatever its type, using the same "00", measurement id and
// unit that Deliver later sends.
void Structures::RegisterMeasurementValues(MeasurementDevice& device) const {
  device.ReserveValues(list_.size());
  for (const auto& info : list_) {
    device.AddValue(std::make_shared<MeasurementValue>(
        device.GetName(), "00", info->GetAttribute("MeasurementId"), info->GetAttribute("Unit")));
  }
}

}  // namespace velk
