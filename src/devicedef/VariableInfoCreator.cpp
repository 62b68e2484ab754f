/*
 * Builds one variable object from one XML element. The attributes are held twice: as a raw copy
 * that becomes the variable's properties, and as a working table with defaults that supplies the
 * constructor arguments and numbers. Two group filters can drop the element first. Group-specific
 * values then overwrite both tables, which is why the type and the numbers are read only
 * afterwards. The type text picks a constructor, and an exception on the way ends as a logged
 * null.
 */
#include "devicedef/VariableInfoCreator.h"

#include <exception>
#include <functional>
#include <unordered_map>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/VariableBitfield.h"
#include "devicedef/VariableChar.h"
#include "devicedef/VariableFloat.h"
#include "devicedef/VariableHexbinary.h"
#include "devicedef/VariableInt16.h"
#include "devicedef/VariableInt32.h"
#include "settings/IgnoreDeviceSettingXmlManager.h"

namespace velk {

namespace {

const char* const kTag = "VarInfC";

using Factory =
    std::function<Variableinformation*(const std::string&, const std::string&, int32_t,
                                       const std::string&, int32_t, const std::string&)>;

// T needs a constructor taking these six values in this order. The result is a bare pointer from
// new, so the caller has to take hold of it, as CreateUnchecked does with VariablePtr.
template <class T>
Factory Make() {
  return [](const std::string& name, const std::string& unit, int32_t scale, const std::string& id,
            int32_t address,
            const std::string& memory) { return new T(name, unit, scale, id, address, memory); };
}

// Built on the first call and shared afterwards. Keys match exactly, case included, and several
// texts may lead to one class: "schedule" and "uint16" both give VariableUInt16.
const std::unordered_map<std::string, Factory>& TypeTable() {
  static const std::unordered_map<std::string, Factory> table = {
      {"char", Make<VariableChar>()},
      {"int16", Make<VariableInt16>()},
      {"int32", Make<VariableInt32>()},
      {"int32S", Make<VariableInt32S>()},
      {"int64", Make<VariableInt64>()},
      {"uint16", Make<VariableUInt16>()},
      {"uint24", Make<VariableUInt24>()},
      {"uint32", Make<VariableUInt32>()},
      {"uint32S", Make<VariableUInt32S>()},
      {"uint64", Make<VariableUInt64>()},
      {"bitfield8", Make<VariableBitfield8>()},
      {"bitfield16", Make<VariableBitfield16>()},
      {"bitfield32", Make<VariableBitfield32>()},
      {"hexBinary", Make<VariableHexbinary>()},
      {"hexBinary2", Make<VariableHexbinary2>()},
      {"hexBinary3", Make<VariableHexbinary3>()},
      {"hexBinary4", Make<VariableHexbinary4>()},
      {"float", Make<VariableFloat>()},
      {"string", Make<VariableString>()},
      {"unknownbinary", Make<VariableUnknown>()},
      {"unknown", Make<VariableUnknown>()},
      {"unit", Make<VariableUnit>()},
      {"schedule", Make<VariableUInt16>()},
  };
  return table;
}

// The fallback is used only for a missing key. An attribute that is present but empty comes back
// empty.
std::string Fixed(const PropertyTable& attributes, const std::string& key,
                  const std::string& absent) {
  const auto it = attributes.find(key);
  return it == attributes.end() ? absent : it->second;
}

VariablePtr CreateUnchecked(const XmlNode& element) {
  if (element.name != "lggrdev:VariableInfo") return nullptr;
  const auto typeIt = element.attributes.find("Type");
  if (typeIt == element.attributes.end()) return nullptr;

  PropertyTable properties(element.attributes.begin(), element.attributes.end());
  PropertyTable work;
  for (const char* key : {"ScaleFactor", "Address", "Bit", "DefaultValue"}) {
    work[key] = Fixed(properties, key, "0");
  }
  work["VariableOffset"] = Fixed(properties, "VariableOffset", "0.0");
  for (const char* key : {"Name", "Unit", "MeasurementId", "Memory", "IgnoreDev", "DevGroup",
                          "FileName", "StopErr"}) {
    work[key] = Fixed(properties, key, "");
  }

  // Taken before the group replacements below, so a replacement of "Name" reaches the properties
  // but not the constructor argument.
  const std::string name = work["Name"];
  const std::vector<std::string> ignoreDev = StringUtil::Split(work["IgnoreDev"], ',');
  const std::vector<std::string> devGroups = StringUtil::Split(work["DevGroup"], ',');
  // One common group is enough to drop the variable: DevGroup "2,3" with IgnoreDev "3" is
  // discarded. The texts compared are those before any replacement.
  for (const std::string& group : devGroups) {
    if (StringUtil::Contains(ignoreDev, group)) {
      VELK_LOG_V(kTag, " name:" + name + " IgnoreDev:" + work["IgnoreDev"] +
                           " DevGroup:" + work["DevGroup"] + " discard.");
      return nullptr;
    }
  }
  if (IgnoreDeviceSettingXmlManager::GetInstance()->IsIgnored(devGroups, work["FileName"], name)) {
    VELK_LOG_V(kTag, " name:" + name + " xml:" + work["FileName"] + " IgnoreDev:" +
                         work["IgnoreDev"] + " DevGroup:" + work["DevGroup"] + " discard.");
    return nullptr;
  }

  // Example: with DevGroup "2,3" and ScaleFactor "1", a list named "ScaleFactor" holding the value
  // "10" for GroupNum "3" turns the scale into 10. Both tables are written so that the constructor
  // arguments and the stored properties agree.
  for (const auto& list : element.children) {
    if (list->name != "lggrdev:GroupValueList") continue;
    const std::string attribute = list->GetAttribute("Name");
    if (attribute.empty()) continue;
    for (const auto& value : list->children) {
      if (value->name != "lggrdev:GroupValue") continue;
      const std::string groupNum = value->GetAttribute("GroupNum");
      if (groupNum.empty()) continue;
      for (const std::string& group : devGroups) {
        if (group != groupNum) continue;
        VELK_LOG_V(kTag, "replace grp:" + group + " attr[" + attribute +
                             "]:" + Fixed(properties, attribute, "") + "->" + value->text);
        work[attribute] = value->text;
        properties[attribute] = value->text;
        // Leaves only the loop over the device's groups, so a repeated group does not replace
        // twice. Later values are still visited, and the last match in document order stays.
        break;
      }
    }
  }

  // Read after the replacements, so a group can change even the class that gets created.
  const std::string type = properties["Type"];
  const int32_t address = StringUtil::ToInt(work["Address"]);
  const int32_t bit = StringUtil::ToInt(work["Bit"]);
  const int32_t scale = StringUtil::ToInt(work["ScaleFactor"]);
  const int32_t defaultNumber = StringUtil::ToInt(work["DefaultValue"]);
  const double offset = StringUtil::ToDouble(work["VariableOffset"]);

  Variableinformation* created = nullptr;
  if (StringUtil::ICompare(type, "csv") == 0) {
    created = new VariableUnknown(name, work["Unit"], scale, work["MeasurementId"], address,
                                  work["Memory"]);
  } else {
    const auto it = TypeTable().find(type);
    if (it != TypeTable().end()) {
      created =
          it->second(name, work["Unit"], scale, work["MeasurementId"], address, work["Memory"]);
    }
  }
  if (created == nullptr) {
    LoggerLog::W(kTag, "unknown type. [" + Variableinformation::SanitizeDeviceText(type) + "]");
    return nullptr;
  }
  // Wrapped before the setters run, so the new object already has a holder if one of them throws.
  VariablePtr variable(created);
  variable->SetProperties(properties);
  variable->SetBit(bit);
  variable->SetVariableOffset(offset);
  variable->SetDefaultNumber(defaultNumber);
  return variable;
}

}  // namespace

// Callers get the same null for a filtered element, an unknown type and a caught exception, so
// they must check the result before use.
VariablePtr VariableInfoCreator::Create(const XmlNode& element) {
  try {
    return CreateUnchecked(element);
  } catch (const std::exception& e) {
    LoggerLog::W(kTag, std::string("create fail. [") + e.what() + "]");
  } catch (...) {
    LoggerLog::W(kTag, "create fail.");
  }
  return nullptr;
}

}  // namespace velk
