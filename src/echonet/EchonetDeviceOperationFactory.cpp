/*
 * Reads ECHONET device definitions from XML into device objects and writes definition files. Load
 * parses a file and turns a parse failure into a logged null; LoadDeviceXml and GetDeviceXmlText
 * both go through it. CreateENDev walks the resulting tree, fills in the device data and builds a
 * property for each usable entry. A property of type "unit" gets its scale factor from a value
 * read from the device through EchonetLite, so building a device can depend on its answer.
 */
#include "echonet/EchonetDeviceOperationFactory.h"

#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>

#include <exception>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperationFactory.h"

namespace velk {

namespace {

const char kTag[] = "ENDevOpeF";

using Device = EchonetDeviceOperationFactory::EchonetDevice;
using Property = Device::EchonetProperty;

const XmlNode* FirstChildElement(const XmlNode& node) {
  return node.children.empty() ? nullptr : node.children.front().get();
}

// Drops the error result, so a caller that must tell a bad text from a number uses the form with
// an error argument.
int32_t ToInt(const std::string& text) { return StringUtil::ToInt(text); }

// The attribute when it is a valid integer text, else "" (an invalid one is logged).
std::string NumberAttribute(const XmlNode& node, const std::string& name) {
  const std::string text = node.GetAttribute(name);
  return EchonetDeviceOperationFactory::IsValidNumber(text) ? text : std::string();
}

void ReadDeviceInfo(const XmlNode& info, Device& device) {
  for (const auto& child : info.children) {
    if (child->name == "lggrdev:Type") {
      device.type_ = child->text;
    } else if (child->name == "lggrdev:Model") {
      device.model_ = child->text;
      device.version_ = child->GetAttribute("Version");
    } else if (child->name == "lggrdev:ClassGroup") {
      // The cast keeps the low eight bits: a text of 258 would be stored as 2.
      device.class_group_code_ = static_cast<uint8_t>(ToInt(child->text));
    } else if (child->name == "lggrdev:Class") {
      device.class_code_ = static_cast<uint8_t>(ToInt(child->text));
    } else if (child->name == "lggrdev:ErrorType") {
      device.error_type_ =
          EchonetDeviceOperationFactory::IsValidNumber(child->text) ? child->text : "";
    }
  }
}

}  // namespace

// The conversion is done only for its error result. An empty text is refused without a log line,
// as an absent attribute is normal.
bool EchonetDeviceOperationFactory::IsValidNumber(const std::string& text) {
  if (text.empty()) return false;
  int32_t error = 0;
  StringUtil::ToInt(text, &error);
  if (error != 0) {
    VELK_LOG_D(kTag, text + " value is out of range.");
    return false;
  }
  return true;
}

std::unique_ptr<XmlNode> EchonetDeviceOperationFactory::Load(const std::string& path) {
  try {
    std::unique_ptr<XmlNode> root = DeviceOperationFactory::ParseDefinitionFile(path);
    // Well-formed XML with another root is refused without a log line, unlike a file that fails to
    // parse.
    if (root->name != kRootName) return nullptr;
    return root;
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag, "ENDXML Load err. file name:[" + RootPath::Strip(path) + "] msg:[" +
                           e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::W(
        kTag, "ENDXML Load err. file name:[" + RootPath::Strip(path) + "] msg:[" + e.what() + "]");
  }
  return nullptr;
}

std::shared_ptr<XmlNode> EchonetDeviceOperationFactory::LoadDeviceXml(const std::string& path) {
  return std::shared_ptr<XmlNode>(Load(path));
}

std::unique_ptr<XmlNode> EchonetDeviceOperationFactory::GetDeviceXmlText(
    const std::string& fileName) {
  // The name comes from a request: only a plain name inside the directory is read.
  if (!DeviceOperationFactory::IsPlainFileName(fileName)) return nullptr;
  return Load(FileUtil::GetInstance()->GetDeviceXmlDir() + "/" + fileName);
}

std::shared_ptr<Device> EchonetDeviceOperationFactory::CreateENDev(
    const std::shared_ptr<XmlNode>& root,
    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& info) {
  if (!root) {
    VELK_LOG_D(kTag, "CreateENDev : There is no argument content");
    return nullptr;
  }
  auto device = std::shared_ptr<Device>(new Device());
  // Only the first child of the root is looked at, so the device element must come first.
  const XmlNode* deviceNode = FirstChildElement(*root);
  if (deviceNode == nullptr) return nullptr;
  if (deviceNode->name != "lggrdev:Device") {
    VELK_LOG_D(kTag, "CreateENDev : dev tag is not found.");
    return nullptr;
  }
  for (const auto& child : deviceNode->children) {
    if (child->name == "lggrdev:DeviceInfo") {
      ReadDeviceInfo(*child, *device);
    } else if (child->name == "lggrdev:Properties") {
      for (const auto& group : child->children) {
        // Only the first child of a group is used as the container of property entries, and
        // neither name is checked. Groups without a child are skipped.
        const XmlNode* container = FirstChildElement(*group);
        if (container == nullptr) continue;
        for (const auto& entry : container->children) {
          // An entry without a usable Epc gives null and is left out; the others are kept.
          auto property = CreateProperty(*entry, *container, info);
          if (property) device->properties_->push_back(std::move(property));
        }
      }
    }
  }
  return device;
}

// Optional attributes that are absent leave the property's default in place. The container is
// passed along because the entries that explain a unit are siblings of this one.
std::shared_ptr<Property> EchonetDeviceOperationFactory::CreateProperty(
    const XmlNode& entry, const XmlNode& container,
    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& info) {
  auto property = std::shared_ptr<Property>(new Property());
  property->name_ = entry.GetAttribute("Name");
  property->type_ = entry.GetAttribute("Type");
  const std::string epc = entry.GetAttribute("Epc");
  int32_t error = 0;
  const int32_t epcValue = StringUtil::ToInt(epc, &error);
  // The property code is the one attribute a property cannot do without.
  if (epc.empty() || error != 0) return nullptr;
  property->epc_ = static_cast<uint16_t>(epcValue);
  property->timing_ = entry.GetAttribute("Timing");
  const std::string size = entry.GetAttribute("Size");
  if (!size.empty()) property->size_ = static_cast<uint16_t>(ToInt(size));
  property->unit_ = entry.GetAttribute("Unit");
  if (property->type_ == "unit") {
    property->scale_factor_ = ResolveScaleFactor(property->epc_, &container, info);
  } else {
    const std::string scale = entry.GetAttribute("ScaleFactor");
    if (!scale.empty()) property->scale_factor_ = static_cast<int16_t>(ToInt(scale));
  }
  // These four stay texts; one that is no valid integer becomes "", the same as an absent one.
  property->measurement_id_ = NumberAttribute(entry, "MeasurementId");
  property->err_code_ = NumberAttribute(entry, "ErrCode");
  property->err_level_ = NumberAttribute(entry, "ErrLevel");
  property->err_bit_ = NumberAttribute(entry, "ErrBit");
  return property;
}

// Looks for the sibling entry whose Target is this property and whose value matches what the
// device now answers for the entry's own Epc. If the answer's value text is "01", an entry with
// value "0x01" and sf "10" gives 10. The result is 0 when nothing matches.
int16_t EchonetDeviceOperationFactory::ResolveScaleFactor(
    uint16_t epc, const XmlNode* container,
    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& info) {
  if (epc == 0 || container == nullptr || !info) return 0;
  EchonetLite el;
  for (const auto& unit : container->children) {
    const std::string value = unit->GetAttribute("value");
    const std::string sf = unit->GetAttribute("sf");
    const std::string target = unit->GetAttribute("Target");
    // Entries lacking one of the three attributes are ordinary properties, not unit definitions,
    // and are passed over before any read.
    if (value.empty() || sf.empty() || target.empty() || ToInt(target) != epc) continue;
    const std::string unitEpc = unit->GetAttribute("Epc");
    if (unitEpc.empty()) continue;
    // Each candidate entry costs a read of its own, even where several name the same Epc.
    const auto answer = el.el_host_read_rt(info, {static_cast<uint8_t>(ToInt(unitEpc) & 0xFF)});
    // A missing answer, or one with other than a single value, ends the search at once instead of
    // trying the next entry.
    if (!answer || answer->size() != 1) return 0;
    // The value text is lower-case hex, so only a lower-case `value` can match.
    if ("0x" + answer->front()->value_text_ == value) return static_cast<int16_t>(ToInt(sf));
  }
  return 0;
}

bool EchonetDeviceOperationFactory::WriteDeviceXml(const Poco::XML::Element* element) {
  if (element == nullptr) return false;
  const std::string fileName = element->getAttribute("FileName");
  if (fileName.empty()) {
    LoggerLog::W(kTag, "WriteDeviceXml FileName tag not found.");
    return false;
  }
  // The name is taken from the element and becomes part of the path below, so one that is not a
  // plain file name is refused before anything is written.
  if (!DeviceOperationFactory::IsPlainFileName(fileName)) return false;
  VELK_LOG_D(kTag, "Write DevXml Version[" + element->getAttribute("Version") + "] Name[" +
                       fileName + "]");
  // The result is that of the write itself, which is given the size limit for definition files.
  return XmlNode::WriteDomNodeToFile(DeviceOperationFactory::WritableDirectory() + "/" + fileName,
                                     element, DeviceOperationFactory::kMaxFileBytes);
}

}  // namespace velk
