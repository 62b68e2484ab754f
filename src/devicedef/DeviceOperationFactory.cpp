/*
 * Turns device-definition XML files into DeviceOperation objects and handles those files in their
 * directory. A path goes through ParseDefinitionFile, which yields an XmlNode tree or throws;
 * CreateDevOpe picks the device element out of it and CreateDevOpeFromNode builds the object in
 * several passes, because operations, variables and stamped attributes depend on the device
 * information and the error codes. Select searches the directory by manufacturer, model and
 * version and then builds what matched through the same path. The public loaders log parse
 * failures and return null, so callers see no exception from a broken file.
 */
#include "devicedef/DeviceOperationFactory.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>
#include <sys/stat.h>

#include <cstring>

#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceInfo.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/ErrorCodeList.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Structures.h"
#include "devicedef/Variables.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "settings/XmlDataChannelList.h"

namespace velk {

VELK_SINGLETON_DEFINE(DeviceOperationFactory)

namespace {

const char kTag[] = "DevOpeF";

std::string Directory() { return FileUtil::GetInstance()->GetDeviceXmlDir(); }

// Paths pass through here before they go into an exception text or a log line, so messages carry
// the path as RootPath::Strip leaves it.
std::string Shown(const std::string& path) { return RootPath::Strip(path); }

// The text of the first element at the path of qualified names below `node`.
const XmlNode* FirstChild(const XmlNode& node, const std::string& name) {
  // Looks at direct children only and compares the whole qualified name, prefix included. The
  // result still belongs to `node`, so it is valid only while that tree lives; null means no such
  // child.
  for (const auto& child : node.children) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

// Puts the device group and the file name on an element as attributes. It must run before the
// element goes to its FromXml or ParseCodes, since those get nothing but the element.
void Stamp(XmlNode& element, const std::string& devGroup, const std::string& fileName) {
  element.SetAttribute("DevGroup", devGroup);
  element.SetAttribute("FileName", fileName);
}

std::string DeviceKeyOf(int32_t channel, int32_t address) {
  char text[16];
  // Two digits is the minimum width, not a limit: channel 1 with address 5 gives "0105", channel
  // 100 with address 5 gives "10005".
  std::snprintf(text, sizeof(text), "%02d%02d", channel, address);
  return text;
}

}  // namespace

DeviceOperationFactory::DeviceOperationFactory() = default;
DeviceOperationFactory::~DeviceOperationFactory() = default;

bool DeviceOperationFactory::IsPlainFileName(const std::string& fileName) {
  if (fileName.empty() || fileName == "." || fileName == "..") return false;
  // Without a '/' the name cannot leave the directory it is appended to: "../a.xml" is refused
  // here. A NUL would end the path early once it is passed on as a C string.
  return fileName.find('/') == std::string::npos && fileName.find('\0') == std::string::npos;
}

// Unlike Directory(), this touches the disk. Reading, listing and deleting use Directory() and
// create nothing.
std::string DeviceOperationFactory::WritableDirectory() {
  const std::string directory = Directory();
  FileUtil::CreateDirectories(directory, true);
  return directory;
}

std::unique_ptr<XmlNode> DeviceOperationFactory::ParseDefinitionFile(const std::string& path) {
  struct stat info {};
  // Follows symbolic links, so the type and size checked below are those of the target.
  if (::stat(path.c_str(), &info) != 0) {
    throw Poco::FileNotFoundException(Shown(path));
  }
  // A FIFO or device must not block the caller, and a huge file is no definition.
  if (!S_ISREG(info.st_mode)) throw Poco::FileException("not a regular file", Shown(path));
  // A file of exactly kMaxFileBytes (1048576 bytes) passes, one byte more throws. The limit also
  // goes to ParseFileTree below, as the file may change between this check and the reading.
  if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
    throw Poco::DataFormatException("file too large", Shown(path));
  }
  Poco::XML::DOMParser parser;
  // Applies to documents that declare no encoding of their own.
  parser.setEncoding("UTF-8");
  // Both features are on so that names keep their prefix: the code here compares full names such
  // as "lggrdev:Device", not local names.
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
  std::unique_ptr<XmlNode> root = XmlNode::ParseFileTree(parser, path, kMaxFileBytes, "");
  if (!root) throw Poco::DataFormatException("no document element", Shown(path));
  return root;
}

std::shared_ptr<XmlNode> DeviceOperationFactory::LoadDevXml(const std::string& fileName) {
  if (!IsPlainFileName(fileName)) {
    LoggerLog::W(kTag, "LoadDevXml file name refused. [" +
                           Variableinformation::SanitizeDeviceText(fileName) + "]");
    return nullptr;
  }
  try {
    std::unique_ptr<XmlNode> root = ParseDefinitionFile(Directory() + "/" + fileName);
    // A well-formed file with another root element gives null without a log line, unlike a file
    // that fails to parse.
    if (root->name != "lggrdev:Devices") return nullptr;
    return std::shared_ptr<XmlNode>(std::move(root));
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag,
                 "DevXMl Load err. file name:[" + fileName + "] msg:[" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::W(kTag, "DevXMl Load err. file name:[" + fileName + "] msg:[" + e.what() + "]");
  }
  return nullptr;
}

bool DeviceOperationFactory::WriteDevXml(const Poco::XML::Element* element) {
  if (element == nullptr) return false;
  // A missing attribute reads as an empty string, which IsPlainFileName refuses, so one check
  // covers both a missing and an unusable name.
  const std::string fileName = element->getAttribute("FileName");
  if (!IsPlainFileName(fileName)) {
    LoggerLog::W(kTag, "WriteDevXml FileName tag not found.");
    return false;
  }
  VELK_LOG_D(kTag, "Write DevXml Version[" + element->getAttribute("Version") + "] Name[" +
                       fileName + "]");
  // The file is written whole to a temporary file and renamed over the old one.
  return XmlNode::WriteDomNodeToFile(WritableDirectory() + "/" + fileName, element, kMaxFileBytes);
}

bool DeviceOperationFactory::DeleteDevXml(const std::string& fileName) {
  if (!IsPlainFileName(fileName)) {
    LoggerLog::W(kTag, "DeleteDevXml file name refused. [" +
                           Variableinformation::SanitizeDeviceText(fileName) + "]");
    return false;
  }
  return FileUtil::DeleteFile(Directory() + "/" + fileName, false);
}

// Returns bare names, not paths, so an entry can be handed to LoadDevXml or DeleteDevXml as it is.
std::vector<std::string> DeviceOperationFactory::GetDevXmlFileList() {
  std::vector<std::string> files;
  for (const std::string& name : FileUtil::ListDirectory(Directory())) {
    if (StringUtil::EndsWith(name, ".xml")) files.push_back(name);
  }
  return files;
}

std::shared_ptr<DeviceOperation> DeviceOperationFactory::CreateDevOpeByFileName(
    const std::string& deviceKey, const std::string& fileName, bool appendXml) {
  const std::string name = appendXml ? fileName + ".xml" : fileName;
  // Both texts are checked because the suffix can hide a bad name: an empty fileName becomes
  // ".xml" and "." becomes "..xml", which would both pass as plain names.
  if (!IsPlainFileName(name) || !IsPlainFileName(fileName)) {
    LoggerLog::W(kTag, "CreateDevOpeByFileName file name refused. [" +
                           Variableinformation::SanitizeDeviceText(fileName) + "]");
    return nullptr;
  }
  return CreateDevOpe(deviceKey, Directory() + "/" + name);
}

std::shared_ptr<DeviceOperation> DeviceOperationFactory::CreateDevOpe(const std::string& deviceKey,
                                                                      const std::string& path) {
  try {
    std::unique_ptr<XmlNode> root = ParseDefinitionFile(path);
    if (root->name != "lggrdev:Devices") return nullptr;
    // Only the first device element of a file is built; further ones are ignored.
    const XmlNode* device = FirstChild(*root, "lggrdev:Device");
    if (device == nullptr) return nullptr;
    const std::string baseName = StringUtil::GetBaseName(path);
    VELK_LOG_V(kTag, "XML:" + baseName);
    // Called inside the try block, so an exception thrown while building also ends as a log line
    // and a null result.
    return CreateDevOpeFromNode(deviceKey, *device, baseName);
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag, "CreateDevOpe: dev xml Load err. file name:[" + Shown(path) + "] msg:[" +
                           e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::W(kTag, "CreateDevOpe: dev xml Load err. file name:[" + Shown(path) + "] msg:[" +
                           e.what() + "]");
  }
  return nullptr;
}

// Builds the object from a parsed device element. Although `deviceNode` is const, its descendants
// are changed: Stamp writes attributes on them, so a caller that reuses the tree finds them there.
// An empty deviceKey skips the settings lookup, which leaves model and device id empty and keeps
// only operations of sub device 0.
std::shared_ptr<DeviceOperation> DeviceOperationFactory::CreateDevOpeFromNode(
    const std::string& deviceKey, const XmlNode& deviceNode, const std::string& fileBaseName) {
  auto operation = std::make_shared<DeviceOperation>();
  operation->SetDeviceKey(deviceKey);
  auto codes = std::make_shared<ErrorCodeList>();

  // The device's model and id from the settings.
  std::string model;
  std::string deviceId;
  const auto channels = SystemSettingXmlManager::GetInstance()->GetChannelList();
  if (channels != nullptr && !deviceKey.empty()) {
    // The first address whose key equals deviceKey wins; the flag carries the inner break out to
    // the channel loop. With no match, model and deviceId stay empty.
    bool found = false;
    for (const auto& channel : channels->GetChannels()) {
      if (channel == nullptr) continue;
      for (const auto& address : channel->GetAddressList()) {
        if (address != nullptr && DeviceKeyOf(channel->no_, address->no_) == deviceKey) {
          model = address->model_;
          deviceId = address->device_id_;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }

  // Device pass: identity, device group and the enabled sub devices.
  std::shared_ptr<DeviceInfo> info;
  std::string devGroup;
  // Sub device "0" is always allowed; others are added only when the settings report them as
  // connected.
  std::vector<std::string> allowed = {"0"};
  std::string enabled;
  for (const auto& child : deviceNode.children) {
    if (child->name != "lggrdev:DeviceInfo") continue;
    info = DeviceInfo::FromXml(*child);
    allowed = {"0"};
    enabled.clear();
    for (const DeviceModel& m : info->models) {
      // No break here: when several entries name the same model, the last one sets the group.
      if (m.model == model) devGroup = m.dev_group;
    }
    if (channels != nullptr) {
      for (const SubDeviceInfo& sub : info->sub_devices) {
        if (!deviceId.empty() && SystemSettingXmlManager::GetInstance()->GetConnectedDeviceValue(
                                     deviceId, sub.device_no)) {
          allowed.push_back(sub.device_no);
          enabled += sub.device_no + ",";
        }
      }
    }
  }
  if (devGroup.empty()) devGroup = "0";
  // The result is a comma-separated list with the model's group first and the daemon's own second.
  // A model in group "3" gives "3," and then the daemon's group; a model without one starts with
  // "0,".
  devGroup += "," + DaemonServices::Get().GetDevGroup();
  VELK_LOG_V(kTag, "[" + deviceKey + "]" + " model:" + model + " DevGroup:" + devGroup);

  // Error-code lists first: the variables take their codes from them.
  for (const auto& child : deviceNode.children) {
    if (child->name != "lggrdev:Properties") continue;
    for (const auto& property : child->children) {
      if (property->name != "lggrdev:Property") continue;
      for (const auto& element : property->children) {
        if (element->name != "lggrdev:ErrCodeList") continue;
        Stamp(*element, devGroup, fileBaseName);
        codes->Add(element->GetAttribute("Id"), ErrorCodeList::ParseCodes(*element));
      }
    }
  }

  // Main pass. Device information and error codes are complete by now, so the sections may stand
  // in any order in the file.
  for (const auto& child : deviceNode.children) {
    const std::string& name = child->name;
    if (name == "lggrdev:Operations") {
      for (const auto& element : child->children) {
        Stamp(*element, devGroup, fileBaseName);
        if (element->name == "lggrdev:OperationSequence") {
          operation->AddOperationSequence(OperationSequence::FromXml(*element));
        } else if (element->name == "lggrdev:OperationInfo") {
          auto op = OperationInfo::FromXml(*element);
          if (op == nullptr) continue;
          // The number is compared as decimal text. If the file lists sub devices "1" and "2" and
          // only "2" is connected, `allowed` is {"0", "2"}: an operation with device number 1 is
          // dropped, those with 0 and 2 stay.
          const std::string sub = std::to_string(op->GetQuery()->GetDeviceNo());
          if (!StringUtil::Contains(allowed, sub)) {
            VELK_LOG_D(kTag, "discard OperationInfo:" + std::to_string(op->GetOperationId()) +
                                 " sub:" + sub + " enable[" + enabled + "]");
            continue;
          }
          operation->AddOperationInfo(op);
        }
      }
    } else if (name == "lggrdev:Properties") {
      for (const auto& property : child->children) {
        if (property->name != "lggrdev:Property") continue;
        for (const auto& element : property->children) {
          Stamp(*element, devGroup, fileBaseName);
          if (element->name == "lggrdev:Variables") {
            auto variables = Variables::FromXml(*element, codes.get());
            // Modbus replies are read without changing the variables; an ASCII reply sets
            // text values and units on them, so those stay the device's own.
            if (variables != nullptr && info != nullptr &&
                (info->rs485_mode == "ModbusRTU" || info->rs485_mode == "ModbusTCP")) {
              variables->ShareDefinitions();
            }
            // A later Variables element replaces an earlier one, while operations, queries and
            // responses accumulate.
            if (variables != nullptr) operation->SetVariables(variables);
          } else if (element->name == "lggrdev:Structures") {
            auto structures = Structures::FromXml(*element);
            if (structures != nullptr) operation->SetStructures(structures);
          }
        }
      }
    } else if (name == "lggrdev:Queries") {
      for (const auto& element : child->children) {
        Stamp(*element, devGroup, fileBaseName);
        operation->AddQueryInfo(QueryInfo::FromXml(*element));
      }
    } else if (name == "lggrdev:Responses") {
      for (const auto& element : child->children) {
        Stamp(*element, devGroup, fileBaseName);
        operation->AddResponseInfo(ResponseInfo::FromXml(*element));
      }
    } else if (name == "lggrdev:ErrorCheck") {
      operation->SetErrorCheck(child->text);
    }
  }
  // Set even when no code list was found, so the built operation has a list object, if an empty
  // one.
  operation->SetErrorCodeList(codes);
  if (info != nullptr) {
    operation->SetRS485Mode(info->rs485_mode);
    operation->SetDeviceType(info->type);
    operation->SetExpressionNo(info->expression_no);
    operation->SetDeviceInfo(info);
  }
  // A plant has many devices of one model: they hold one copy of what never changes.
  operation->ShareDefinitions();
  // Additions belong before the sharing above: a later Add call makes the operation copy its
  // shared tables first.
  return operation;
}

void DeviceOperationFactory::Select(std::vector<std::shared_ptr<DeviceOperation>>& list,
                                    const std::string& manufacturer, const std::string& model,
                                    const std::string& version, bool first) {
  const std::string directory = Directory();
  // Entries are tried whatever their extension; one that does not parse is logged and skipped, and
  // the search goes on.
  for (const std::string& entry : FileUtil::ListDirectory(directory)) {
    const std::string path = directory + "/" + entry;
    bool matches = false;
    try {
      std::unique_ptr<XmlNode> root = ParseDefinitionFile(path);
      if (root->name != "lggrdev:Devices") continue;
      const XmlNode* device = FirstChild(*root, "lggrdev:Device");
      const XmlNode* info = device ? FirstChild(*device, "lggrdev:DeviceInfo") : nullptr;
      const XmlNode* maker = info ? FirstChild(*info, "lggrdev:Manufacturer") : nullptr;
      if (maker == nullptr || maker->text != manufacturer) continue;
      // Only a list request may leave out the model: an empty model and version then match every
      // file of the manufacturer. Otherwise a Model element must equal `model`, and its Version
      // too unless `version` is empty.
      if (!first && model.empty() && version.empty()) {
        matches = true;
      } else {
        for (const auto& child : info->children) {
          if (child->name == "lggrdev:Model" && child->text == model &&
              (version.empty() || child->GetAttribute("Version") == version)) {
            matches = true;
            break;
          }
        }
      }
    } catch (const Poco::Exception& e) {
      LoggerLog::W(kTag, "GetDevOpe DevXML Load err. file name:[" + Shown(path) + "] msg:[" +
                             e.displayText() + "]");
      continue;
    } catch (const std::exception& e) {
      LoggerLog::W(kTag, "GetDevOpe DevXML Load err. file name:[" + Shown(path) + "] msg:[" +
                             e.what() + "]");
      continue;
    }
    if (!matches) continue;
    // Parses the file a second time, now to build it. The empty key means that no configured
    // device stands behind the result.
    auto operation = CreateDevOpeByFileName("", entry, false);
    if (first) {
      // The first matching file decides, even when it does not build.
      list.push_back(operation);
      return;
    }
    if (operation != nullptr) list.push_back(operation);
  }
}

std::shared_ptr<DeviceOperation> DeviceOperationFactory::GetDevOpe(const std::string& manufacturer,
                                                                   const std::string& model,
                                                                   const std::string& version) {
  std::vector<std::shared_ptr<DeviceOperation>> list;
  Select(list, manufacturer, model, version, true);
  // The front entry can itself be null when the first matching file did not build; later matches
  // are not tried.
  return list.empty() ? nullptr : list.front();
}

void DeviceOperationFactory::GetDevOpes(std::vector<std::shared_ptr<DeviceOperation>>& list,
                                        const std::string& manufacturer, const std::string& model,
                                        const std::string& version) {
  // Appends to `list` without clearing it; files that do not build are left out, so no null
  // entries are added.
  Select(list, manufacturer, model, version, false);
}

}  // namespace velk
