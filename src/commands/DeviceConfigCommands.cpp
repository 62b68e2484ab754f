/*
 * Stores, lists, reads and deletes device-definition files, and passes a device change on to the
 * server. The file work goes through two factories, one for plain device definitions and one for
 * ECHONET Lite, and where both can apply the plain one is tried first. Listing and deleting share
 * FilesInUse, which reads the live settings at the moment of the call. A stored definition takes
 * effect through a restart of logging, so the write has to succeed before logging is stopped.
 */
#include "commands/DeviceConfigCommands.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>

#include <set>
#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperationFactory.h"
#include "echonet/EchonetDeviceOperationFactory.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "messages/ResponseDataXmlElement.h"
#include "messages/XmlNodeDataElement.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannelList.h"

namespace velk {

namespace {

const char kChangeTag[] = "DevChgRqCmd";
const char kDevicesRoot[] = "lggrdev:Devices";

// The first child element of requestData with that qualified name; null for none.
const Poco::XML::Element* ChildNamed(const Poco::XML::Node* requestData, const std::string& name) {
  // A request without requestData finds no child, so the caller takes its failure branch without a
  // null check of its own.
  if (requestData == nullptr) return nullptr;
  for (Poco::XML::Node* child = requestData->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    // The type test has to come before the cast, because text and comment nodes are siblings too.
    // The name is compared with its prefix, as literal text.
    if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE && child->nodeName() == name)
      return static_cast<const Poco::XML::Element*>(child);
  }
  return nullptr;
}

// A deep copy, for a reply that takes its tree over.
std::unique_ptr<XmlNode> CopyTree(const XmlNode& node) {
  // Children are copied recursively, so the result shares no node with the source, which stays
  // with its holder.
  auto copy = std::make_unique<XmlNode>(node.name);
  copy->attributes = node.attributes;
  copy->text = node.text;
  for (const auto& child : node.children) copy->children.push_back(CopyTree(*child));
  return copy;
}

// The device-definition files in use by the devices of the live settings.
std::set<std::string> FilesInUse() {
  // Without a channel list the set is empty: the listing then marks its files "0" and the delete
  // command finds no match.
  const auto channels = SystemSettingXmlManager::GetInstance()->GetChannelList();
  return channels ? channels->GetDeviceSettingFiles() : std::set<std::string>();
}

}  // namespace

std::shared_ptr<SendReplyCommand> AddDeviceRequestCommand::Execute() {
  bool written = false;
  // The received element is written as it was parsed, without a copy.
  if (const Poco::XML::Element* devices = ChildNamed(request_data_, kDevicesRoot)) {
    written = DeviceOperationFactory::GetInstance()->WriteDevXml(devices);
  } else if (const Poco::XML::Element* echonet =
                 ChildNamed(request_data_, EchonetDeviceOperationFactory::kRootName)) {
    written = EchonetDeviceOperationFactory::WriteDeviceXml(echonet);
  } else {
    // With neither element present the reply is a bare failure carrying only the id; a failed
    // write, by contrast, carries a reply code and a text.
    return std::make_shared<SendReplyCommand>(
        CreateCommandResponseDocument(false, id_, nullptr, nullptr));
  }
  if (!written) return CreateErrorReply(kReplyCode401, "Xml write error.");
  // Reached only after a successful write, so a refused definition leaves the running logging
  // untouched.
  DaemonServices::Get().StopLogging();
  DaemonServices::Get().StartLogging();
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> GetDeviceConfigListCommand::Execute() {
  const std::set<std::string> inUse = FilesInUse();
  auto data = std::make_shared<ResponseDataElement>();
  for (const std::string& name : DeviceOperationFactory::GetInstance()->GetDevXmlFileList()) {
    auto record = std::make_shared<RecordDataElement>(name, 1);
    // A file named by a device of the settings gets "1", another gets "0"; the set is read once
    // before the loop, so the records agree with one state of the settings.
    record->SetAttribute("use", inUse.count(name) != 0 ? "1" : "0");
    data->AddChild(record);
  }
  return CreateSuccessReply(data);
}

std::shared_ptr<SendReplyCommand> GetDeviceConfigCommand::Execute() {
  const std::string fileName = GetParameter("1");
  std::unique_ptr<XmlNode> root;
  // The kind of the file is not known from the request. The ECHONET Lite reader is asked only when
  // the first loader returns null, and a name neither can read ends in the 500 reply below.
  if (const auto devices = DeviceOperationFactory::GetInstance()->LoadDevXml(fileName)) {
    root = CopyTree(*devices);
  } else {
    root = EchonetDeviceOperationFactory::GetDeviceXmlText(fileName);
  }
  if (!root) return CreateErrorReply(kReplyCode500, "Could not read file. [" + fileName + "]");
  return CreateSuccessReply(std::make_shared<ResponseDataXmlElement>(std::move(root)));
}

std::shared_ptr<SendReplyCommand> DeleteDeviceConfigCommand::Execute() {
  const std::string fileName = GetParameter("1");
  // The use check must come before the deletion, since a definition still named by the settings is
  // needed when the channels are built.
  if (FilesInUse().count(fileName) != 0) {
    return CreateErrorReply(kReplyCode401, "Can not be deleted because it is used");
  }
  if (!DeviceOperationFactory::GetInstance()->DeleteDevXml(fileName)) {
    return CreateErrorReply(kReplyCode500, "Failed to delete. [" + fileName + "]");
  }
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> DeviceChangeRequestCommand::Execute() {
  // In another state nothing is sent, and the tool still gets a success reply without data.
  if (SystemSettingXmlManager::GetInstance()->GetCommunicationState() != kConnectedState) {
    return CreateSuccessReply();
  }
  // The send takes ownership of a tree, so a request without requestData passes on an empty
  // element of that name instead of null.
  auto requestData = request_data_ != nullptr ? std::make_unique<XmlNode>(nullptr, request_data_)
                                              : std::make_unique<XmlNode>("requestData");
  const std::shared_ptr<SendRequestResult> result =
      ServerSendManager::GetInstance()->SendRelocateDevice(std::move(requestData)).get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kChangeTag, "Send RelocateDevice fail.");
    return CreateErrorReply(kReplyCode500, "Send RelocateDevice failed.");
  }
  // An answer without data is still a success; only a missing or unsuccessful result gives the 500
  // reply above.
  std::unique_ptr<XmlNode> data = result->GetResponseData("");
  if (!data) return CreateSuccessReply();
  return CreateSuccessReply(std::make_shared<XmlNodeDataElement>(std::move(data)));
}

}  // namespace velk
